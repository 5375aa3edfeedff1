// testhost: starts a provider binary the way the host does, turns flags into a connection
// (ParseCLI), connects, then creates every FortiOS resource type and reads all of its fields,
// following list fields to every child and its fields. Prints one block per resource instance,
// one "name = value" line per field, then stops the plugin.
//
//   testhost [--log-level LEVEL] [--provider-output] [--summary] PROVIDER [--FLAG VALUE]...
//   testhost --help
//
// --log-level is handed to the provider; --provider-output copies the provider's log output to
// standard error at the end; --summary prints the number of instances of each resource and one
// instance in full instead of every instance. The flags after PROVIDER go to ParseCLI: "insecure"
// and "enable-forti-sdk-logs" as bool values ("true" or "false"), every other flag as text.
// Exit status: 0 when the provider connected (field errors are printed as values), 1 when
// starting, ParseCLI or Connect failed, 2 for a bad command line.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "llx/convert.h"
#include "llx/rawdata.h"
#include "project_version.h"
#include "providers-sdk/v1/plugin/host/cleanup.h"
#include "providers-sdk/v1/plugin/host/client.h"
#include "providers-sdk/v1/plugin/host/process.h"
#include "types/types.h"
#include "utils/strconv.h"

namespace {

namespace pb = brastel::providers::v1;
using namespace std::chrono_literals;

// The host's view of the FortiOS provider's resources: their fields, in the provider's order.
// `top` resources are created directly; the others are reached through list and reference fields.
struct ResourceInfo {
  const char* name;
  bool top;
  std::vector<const char*> fields;
};

// The provider's vocabulary, read from the same table the provider is made from. A resource that
// no field refers to is top.
const std::vector<ResourceInfo>& Resources() {
  static const std::vector<ResourceInfo> r = [] {
    std::vector<ResourceInfo> all;
    std::set<std::string> referenced;
#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule) all.push_back({Name, true, {}});
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read) \
  all.back().fields.push_back(#field);                        \
  referenced.insert(#Elem);
#define FORTIOS_END(Suffix)
#include "providers/fortios/vocabulary/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_FIELD
#undef FORTIOS_END
    size_t i = 0;
#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule) all[i++].top = !referenced.count(#Suffix);
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read)
#define FORTIOS_END(Suffix)
#include "providers/fortios/vocabulary/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_FIELD
#undef FORTIOS_END
    return all;
  }();
  return r;
}

const ResourceInfo* Find(const std::string& name) {
  for (const auto& r : Resources()) {
    if (name == r.name) return &r;
  }
  return nullptr;
}

// The first byte of a type.
constexpr char kNull = static_cast<char>(types::KindNull.code);
constexpr char kInt = static_cast<char>(types::KindInt.code);
constexpr char kString = static_cast<char>(types::KindString.code);
constexpr char kArray = static_cast<char>(types::KindArray.code);
constexpr char kResource = static_cast<char>(types::KindResource.code);

std::string Scalar(const vesk::llx::Primitive& p) {
  const std::string& t = p.Type;
  if (t.empty()) return "(no type)";
  switch (t[0]) {
    case kNull:
      return "null";
    case kInt: {
      if (p.Value.empty()) return "(no value)";
      auto v = llx::bytes2int(p.Value.view());
      return v ? std::to_string(*v) : "(bad int: " + v.error().Message() + ")";
    }
    case kString:
      return utils::Quote(p.Value.view());
    case kResource:
      return t.substr(1) + " " + utils::Quote(p.Value.view());
    default:
      return llx::RawDataOf(p)->String();
  }
}

struct Ref {
  std::string name, id;
};

// A field answer as text; the resources it refers to are appended to `refs`.
std::string Show(const pb::DataRes& res, std::vector<Ref>* refs) {
  std::string text;
  if (!res.Data) {
    text = res.Error.empty() ? "(unset)" : "";
  } else {
    const auto& p = *res.Data;
    if (!p.Type.empty() && p.Type[0] == kArray && (p.Type.size() > 1 || !p.Array.empty())) {
      if (p.Value.empty() && p.Array.empty() && !res.Error.empty()) {
        text = "";
      } else {
        bool resources = p.Type.size() > 1 && p.Type[1] == kResource;
        text = "[";
        for (size_t i = 0; i < p.Array.size(); ++i) {
          if (i) text += ", ";
          const auto& e = p.Array[i];
          if (!e) {
            text += "(absent)";
            continue;
          }
          text += resources ? utils::Quote(e->Value.view()) : Scalar(*e);
          if (resources) refs->push_back({p.Type.substr(2), e->Value.str()});
        }
        text += "]";
        if (resources) text += " (" + std::to_string(p.Array.size()) + " " + p.Type.substr(2) + ")";
      }
    } else if (!p.Type.empty() && p.Type[0] == kResource && !p.Value.empty()) {
      text = Scalar(p);
      refs->push_back({p.Type.substr(1), p.Value.str()});
    } else if (p.Value.empty() && !res.Error.empty()) {
      text = "";
    } else {
      text = Scalar(p);
    }
  }
  if (!res.Error.empty()) text += (text.empty() ? "error: " : "  error: ") + res.Error;
  return text;
}

pb::DataReq Req(uint32_t conn, const std::string& resource, const std::string& id, const std::string& field) {
  pb::DataReq r;
  r.Connection = conn;
  r.Resource = resource;
  r.ResourceId = id;
  r.Field = field;
  return r;
}

// One resource instance as read: its header line and one line per field.
struct Instance {
  std::string name, id, text;
};

class Reader {
 public:
  // With `keep`, instances are kept for a summary instead of printed as they are read.
  Reader(plugin::host::ProviderClient& client, uint32_t conn, bool keep) : client_(client), conn_(conn), keep_(keep) {}

  // Reads one instance and, after it, every instance its fields refer to.
  void Print(const std::string& name, const std::string& id) {
    if (!printed_.insert(name + '\0' + id).second) return;
    const ResourceInfo* info = Find(name);
    std::ostringstream out;
    out << "\n" << name;
    if (!id.empty() && id != name) out << " " << utils::Quote(id);
    out << "\n";
    if (!info) {
      out << "  (a resource this host does not know)\n";
      emit({name, id, out.str()});
      return;
    }
    std::vector<Ref> refs;
    for (const char* field : info->fields) {
      pb::DataRes res;
      auto st = client_.GetData(Req(conn_, name, id, field), &res);
      ++fields_;
      out << "  " << field << " = ";
      if (!st.ok()) {
        out << "call failed: " << st.error_message() << "\n";
        ++failures_;
        continue;
      }
      if (!res.Error.empty()) ++fieldErrors_;
      out << Show(res, &refs) << "\n";
    }
    emit({name, id, out.str()});
    for (const auto& r : refs) Print(r.name, r.id);
  }

  // Creates a resource without id and prints it.
  void Create(const std::string& name) {
    pb::DataRes made;
    auto st = client_.GetData(Req(conn_, name, "", ""), &made);
    if (!st.ok()) {
      emit({name, "", "\n" + name + "\n  cannot create: " + st.error_message() + "\n"});
      ++failures_;
      return;
    }
    std::string id = made.Data ? made.Data->Value.str() : std::string();
    Print(name, id);
  }

  // Instances per resource, in the order first read, then one instance in full: the first
  // firewall policy, the record a reader of a firewall looks at first, else the first instance.
  void Summary(std::ostream& out) const {
    std::vector<std::pair<std::string, int>> counts;
    for (const auto& i : kept_) {
      auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == i.name; });
      if (it == counts.end()) {
        counts.push_back({i.name, 1});
      } else {
        ++it->second;
      }
    }
    out << "\nread " << kept_.size() << " resources of " << counts.size() << " types, " << fields_ << " fields ("
        << fieldErrors_ << " answered an error):\n";
    size_t width = 0;
    for (const auto& c : counts) width = std::max(width, c.first.size());
    for (const auto& c : counts) out << "  " << c.first << std::string(width + 2 - c.first.size(), ' ') << c.second << "\n";
    if (kept_.empty()) return;
    const Instance* example = &kept_.front();
    for (const auto& i : kept_) {
      if (i.name == "fortios.firewall.policy") {
        example = &i;
        break;
      }
    }
    out << "\none of them:\n" << example->text.substr(1);
  }

  int failures() const { return failures_; }

 private:
  void emit(Instance i) {
    if (keep_) {
      kept_.push_back(std::move(i));
    } else {
      std::cout << i.text;
    }
  }

  plugin::host::ProviderClient& client_;
  uint32_t conn_;
  bool keep_;
  std::set<std::string> printed_;
  std::vector<Instance> kept_;
  int failures_ = 0;
  int fields_ = 0;
  int fieldErrors_ = 0;
};

vt::Ptr<vesk::llx::Primitive> FlagValue(const std::string& name, const std::string& value, bool* ok) {
  *ok = true;
  if (name == "insecure" || name == "enable-forti-sdk-logs") {
    if (value != "true" && value != "false") {
      *ok = false;
      return {};
    }
    return llx::BoolData(value == "true")->Result().Data;
  }
  return llx::StringData(value)->Result().Data;
}

const char kHelp[] =
    "Usage: testhost [--log-level LEVEL] [--provider-output] PROVIDER [--FLAG VALUE]...\n"
    "\n"
    "The host half of the plugin protocol: starts the provider program PROVIDER as a host does (cookie, handshake,\n"
    "mutual TLS, broker), hands the flags after PROVIDER to its ParseCLI, connects, reads every resource and field\n"
    "and prints them, then stops the provider.\n"
    "\n"
    "Options (before PROVIDER):\n"
    "  --log-level LEVEL   the provider's log level: trace, debug, info, warn, error, fatal, panic, disabled\n"
    "                      (default: the provider's own, warn)\n"
    "  --provider-output   copy the provider's log output to standard error at the end (default: off)\n"
    "  --summary           print how many instances of each resource were read and one of them in full,\n"
    "                      instead of every instance (default: off)\n"
    "  -h, --help          this text\n"
    "  --version           the version and commit\n"
    "\n"
    "Flags after PROVIDER go to ParseCLI: \"insecure\" and \"enable-forti-sdk-logs\" take true or false, every\n"
    "other flag a text; for FortiOS: --hostname HOST[:PORT] (required), --token TOKEN, --insecure true|false\n"
    "(default false), --enable-forti-sdk-logs true|false (default false).\n"
    "\n"
    "Environment: TMPDIR (where the provider's socket folder is made, default /tmp); the provider also reads\n"
    "FORTIOS_TEST_RETRY_PAUSE_MS and FORTIOS_TEST_REQUEST_LIMIT_MS (test hooks).\n"
    "\n"
    "Exit status: 0 the provider connected (field errors are printed as values), 1 starting the provider,\n"
    "ParseCLI or Connect failed, 2 a bad command line, 130 or 143 stopped by SIGINT or SIGTERM (the provider is\n"
    "ended too).\n";

int usage(const std::string& why) {
  std::cerr << "testhost: " << why << "\n"
            << "Usage: testhost [--log-level LEVEL] [--provider-output] PROVIDER [--FLAG VALUE]...\n"
            << "Run testhost --help for more information.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  plugin::host::InstallTerminationCleanup();
  plugin::host::LaunchOptions launch;
  launch.private_socket_dir = true;
  launch.die_with_host = true;
  bool provider_output = false;
  bool summary = false;
  std::string log_level;

  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (!rest.empty()) {
      rest.push_back(a);
    } else if (a == "-h" || a == "--help") {
      std::cout << kHelp;
      return 0;
    } else if (a == "--version") {
      std::cout << PROJECT_VERSION_LINE("testhost") "\n";
      return 0;
    } else if (a == "--provider-output") {
      provider_output = true;
    } else if (a == "--summary") {
      summary = true;
    } else if (a == "--log-level" || a.rfind("--log-level=", 0) == 0) {
      if (a == "--log-level") {
        if (i + 1 >= argc) return usage("--log-level needs a value (trace, debug, info, warn, error)");
        log_level = argv[++i];
      } else {
        log_level = a.substr(std::strlen("--log-level="));
      }
    } else if (a.rfind("-", 0) == 0) {
      return usage("unknown option " + a + " before PROVIDER");
    } else {
      rest.push_back(a);
    }
  }
  if (rest.empty()) return usage("PROVIDER is required: the path of the provider program, such as build/bin/fortios");
  if (!log_level.empty()) launch.args = {"--log-level", log_level};
  launch.binary = rest[0];

  pb::ParseCLIReq parse;
  parse.Connector = "fortios";
  for (size_t i = 1; i < rest.size(); i += 2) {
    const std::string& a = rest[i];
    if (a.rfind("--", 0) != 0 || a.size() == 2) return usage("expected --FLAG VALUE after PROVIDER, got " + utils::Quote(a));
    if (i + 1 >= rest.size()) return usage("flag " + a + " needs a value");
    std::string name = a.substr(2);
    bool ok = false;
    parse.Flags[name] = FlagValue(name, rest[i + 1], &ok);
    if (!ok) return usage("flag --" + name + " takes true or false");
  }

  auto proc = plugin::host::PluginProcess::Start(launch);
  if (!proc) {
    std::cerr << "testhost: " << proc.error().Message() << "\n";
    return 1;
  }
  plugin::host::ProviderClient client((*proc)->channel());
  plugin::host::RecordingCallback callback;
  auto callback_id = (*proc)->ServeCallback(&callback);
  int status = 0;
  auto finish = [&](int st) {
    (void)(*proc)->Shutdown();
    (*proc)->Wait(10s);
    if (provider_output) std::cerr << (*proc)->ProcessErr() << (*proc)->StdioErr();
    return st;
  };
  if (!callback_id) {
    std::cerr << "testhost: " << callback_id.error().Message() << "\n";
    return finish(1);
  }

  pb::ParseCLIRes parsed;
  auto st = client.ParseCLI(parse, &parsed);
  if (!st.ok()) {
    std::cerr << "testhost: ParseCLI failed: " << st.error_message() << "\n";
    return finish(1);
  }
  pb::ConnectReq connect;
  connect.Asset = parsed.Asset;
  connect.CallbackServer = *callback_id;
  pb::ConnectRes connected;
  st = client.Connect(connect, &connected);
  if (!st.ok()) {
    std::cerr << "testhost: Connect failed: " << st.error_message() << "\n";
    return finish(1);
  }

  std::cout << "connected: connection " << connected.Id << " to " << utils::Quote(connected.Name) << "\n";
  if (connected.Asset) {
    const auto& a = *connected.Asset;
    std::cout << "asset: id " << utils::Quote(a.Id) << ", name " << utils::Quote(a.Name) << "\n";
    if (a.Platform) {
      const auto& p = *a.Platform;
      std::cout << "platform: " << p.Name << " (" << p.Title << ", " << p.Kind << "), version " << p.Version
                << ", build " << p.Build << ", runtime " << utils::Quote(p.Runtime) << "\n";
    }
    for (const auto& id : a.PlatformIds) std::cout << "platform id: " << id << "\n";
  }

  Reader reader(client, connected.Id, summary);
  for (const auto& r : Resources()) {
    if (r.top) reader.Create(r.name);
  }
  if (summary) reader.Summary(std::cout);
  if (reader.failures() > 0) status = 1;
  return finish(status);
}
