// `vq run`: compiles the query, starts the provider once, and runs the query against one device
// (--hostname) or every asset of an inventory (--inventory, at most --parallel at once). Each
// asset's answers are printed and flushed as a whole when it finishes: text (a header line, then one
// "label: value" line per statement) or JSON lines. The token is read from a file or an
// environment variable and handed to the provider inside its ParseCLI request: never on a
// command line, in a log line or an error text, and never written anywhere.
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>

#include "cli/theme/colors/colors.h"
#include "llx/compiler/compiler.h"
#include "llx/convert.h"
#include "llx/json_form.h"
#include "logger/logger.h"
#include "providers/fortios/connection/rest_client.h"
#include "providers/fortios/resources/catalogue.h"
#include "providers-sdk/v1/plugin/host/cleanup.h"
#include "providers-sdk/v1/plugin/host/exec_runtime.h"
#include "providers-sdk/v1/plugin/host/session.h"
#include "tools/vq/commands.h"
#include "tools/vq/input.h"
#include "tools/vq/run.h"
#include "utils/json.h"
#include "utils/sync.h"
#include "utils/thread.h"

namespace vq {
namespace {

using namespace std::chrono_literals;
namespace host = plugin::host;

struct RunFlags {
  std::string hostname;
  int port = 0;
  std::string tokenFile;
  std::string tokenEnv;
  bool insecure = false;
  std::string inventory;
  int parallel = 16;
  std::string format = "text";
  double timeout = 120;
  std::string queryFile;
  std::string query;
  std::string provider;
  std::string schema;
  std::string logLevel;
  std::string bundleFile;  // a compiled bundle in place of query text (tests)
  std::vector<std::string> tokenGiven;  // --token: refused, never echoed
  CLI::Option* tokenOption = nullptr;
};

// Set when a stop signal arrived: the provider is being ended, and what fails because of that is
// not printed as answers.
std::atomic<bool> stopping{false};

// Exit statuses.
constexpr int kAnswered = 0, kFailed = 1, kBadInput = 2;

int badInput(const std::string& text) {
  std::cerr << "vq run: " << text << "\n";
  return kBadInput;
}

utils::Expected<std::string> readFile(const std::string& path, size_t maxBytes) {
  auto text = ReadInput(path, maxBytes);
  if (!text) return utils::Error::New("cannot read " + path + ": " + text.error().Message());
  return text;
}

// A CodeBundle in its protobuf JSON form.
utils::Expected<vesk::llx::CodeBundle> readBundle(const std::string& path) {
  ::vt::gen::Register_llx_proto();
  auto text = readFile(path, kMaxQueryBytes);
  if (!text) return text.error();
  std::string bytes;
  if (auto err = ::vt::BytesFromJson(vesk::llx::CodeBundle::kFullName, *text, &bytes))
    return utils::Error::New("cannot parse " + path + ": " + err.Message());
  vesk::llx::CodeBundle b;
  if (auto err = b.UnmarshalVT(bytes)) return utils::Error::New("cannot parse " + path + ": " + err.Message());
  return b;
}

// The token without the blanks and line ends around it.
std::string trimToken(std::string t) {
  const auto space = [](char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
  while (!t.empty() && space(t.back())) t.pop_back();
  size_t b = 0;
  while (b < t.size() && space(t[b])) ++b;
  return t.substr(b);
}

// Whether --hostname already carries a port: host:port, or [v6]:port.
bool hasPort(const std::string& h) {
  if (!h.empty() && h.front() == '[') return h.find("]:") != std::string::npos;
  return std::count(h.begin(), h.end(), ':') == 1;
}

// What the terminal shows while an inventory runs: done/total, failures, elapsed; redrawn in
// place, on standard error only when that is a terminal.
class Progress {
 public:
  Progress(size_t total, bool on) : total_(total), on_(on), start_(std::chrono::steady_clock::now()) {}
  // Starts redrawing the line every half second (when shown at all).
  utils::Error Start() {
    if (!on_) return {};
    auto t = utils::StartThread([this] { tick(); });
    if (!t) return t.error();
    ticker_ = std::move(*t);
    return {};
  }
  ~Progress() { Stop(); }
  // Stops redrawing and clears the line.
  void Stop() SYNC_EXCLUDES(mu_) {
    {
      utils::MutexLock l(mu_);
      if (stop_) return;
      stop_ = true;
    }
    cv_.notify_all();
    if (ticker_.joinable()) ticker_.join();
    if (on_) std::cerr << "\r\033[K" << std::flush;
  }
  // Prints an asset's block above the progress line, flushed at once (into a pipe too, so a
  // reader sees each asset as it finishes). False when standard output is gone (its reader
  // left): nothing more can be shown.
  bool Print(const std::string& block, bool failed) SYNC_EXCLUDES(mu_) {
    utils::MutexLock l(mu_);
    if (stopping) return true;
    if (on_) std::cerr << "\r\033[K" << std::flush;
    if (!writeFailed_) {
      errno = 0;
      std::cout << block << std::flush;
      if (!std::cout) {
        writeFailed_ = true;
        outputGone_ = errno == EPIPE;
        std::cerr << "vq run: cannot write the answers to standard output\n";
      }
    }
    ++done_;
    if (failed) ++failed_;
    draw();
    return !outputGone_;
  }
  bool WriteFailed() SYNC_EXCLUDES(mu_) {
    utils::MutexLock l(mu_);
    return writeFailed_;
  }

 private:
  void draw() SYNC_REQUIRES(mu_) {
    if (!on_) return;
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char line[128];
    std::snprintf(line, sizeof line, "[%zu/%zu] %zu failed, %.0f s", done_, total_, failed_, secs);
    std::cerr << "\r\033[K" << line << std::flush;
  }
  void tick() SYNC_EXCLUDES(mu_) {
    utils::UniqueLock l(mu_);
    while (!stop_) {
      draw();
      const auto next = std::chrono::steady_clock::now() + 500ms;
      while (!stop_) {
        if (cv_.wait_until(l.Native(), next) == std::cv_status::timeout) break;
      }
    }
  }
  const size_t total_;
  size_t done_ SYNC_GUARDED_BY(mu_) = 0;
  size_t failed_ SYNC_GUARDED_BY(mu_) = 0;
  bool on_;
  std::chrono::steady_clock::time_point start_;
  utils::Mutex mu_;
  std::condition_variable cv_;
  bool stop_ SYNC_GUARDED_BY(mu_) = false;
  bool writeFailed_ SYNC_GUARDED_BY(mu_) = false;
  bool outputGone_ SYNC_GUARDED_BY(mu_) = false;
  std::thread ticker_;
};

std::string textBlock(const AssetAnswers& a) {
  const auto& head = colors::Slot(1);
  const auto& label = colors::Slot(3);
  const auto& bad = colors::Slot(4);
  std::string out = head.Render(a.name);
  out += a.platform.empty() ? (a.error.empty() ? "" : " " + bad.Render("(not connected)")) : " (" + a.platform + ")";
  out += "\n";
  for (const auto& s : a.statements) {
    out += "  " + label.Render(s.label) + ": ";
    out += s.error.empty() ? s.json : bad.Render("error: " + s.error);
    out += "\n";
  }
  return out;
}

std::string jsonLines(const AssetAnswers& a) {
  std::string out;
  for (const auto& s : a.statements) {
    out += "{\"asset\": " + utils::JSONString(a.name) + ", \"label\": " + utils::JSONString(s.label) +
           ", \"codeId\": " + utils::JSONString(s.codeId) + ", ";
    out += s.error.empty() ? "\"value\": " + s.json : "\"error\": " + utils::JSONString(s.error);
    out += "}\n";
  }
  return out;
}

// Leaves once gRPC has run: short of threads, gRPC's own shutdown (run by the destructors and at
// exit) can wait for ever for a thread of its own that never started. The provider is gone by now,
// its folder with it.
[[noreturn]] void leave(int status) {
  std::cout << std::flush;
  std::cerr << std::flush;
  std::fflush(nullptr);
  ::_exit(status);
}

// Ends a provider as the clean-up on a stop signal does (SIGTERM, then SIGKILL after a short grace)
// but leaves it to be reaped by its Provider, which then removes its socket folder.
void EndWithoutReaping(pid_t pid) {
  if (pid <= 0 || ::kill(pid, SIGTERM) != 0) return;
  const auto until = std::chrono::steady_clock::now() + 500ms;
  while (std::chrono::steady_clock::now() < until) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid)
      return;
    std::this_thread::sleep_for(5ms);
  }
  ::kill(pid, SIGKILL);
}

// The connections to the provider beside its first one, which the field reads made ahead of every
// target share (see host::FieldReadAhead): a fleet's reads go out on several at once, each target's
// on one or two of them.
constexpr size_t kSpareConnections = 8;

// Connects to one target, runs the query and disconnects. Its reads made ahead go out from
// `readAhead` threads on the spare connections from `spare` on (one per thread, two at most).
AssetAnswers runTarget(host::Provider& provider, const Target& t, const InventoryPlan& plan,
                       const vesk::llx::CodeBundle& bundle, const resources::ResourcesSchema* schema, double timeout,
                       size_t readAhead, size_t spare) {
  AssetAnswers a;
  a.name = t.name.empty() ? t.host : t.name;
  a.statements = host::Statements(bundle);
  auto fail = [&](const std::string& why) {
    a.error = why;
    for (auto& s : a.statements) s.error = why;
    return a;
  };
  if (!t.error.empty()) return fail(t.error);
  const auto span = std::chrono::duration<double>(timeout);
  auto deadline =
      std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(span);
  // The secret is read within the asset's time too, beside the other assets' reads.
  std::string token = t.token;
  if (!t.secretId.empty()) {
    auto steadyDeadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(span);
    auto tok = ReadSecretToken(*plan.store, plan.storeName, t.secretId, steadyDeadline, timeout);
    if (!tok) return fail(tok.error().Message());
    token = std::move(*tok);
  }
  host::Flags flags;
  flags["hostname"] = llx::StringData(t.host)->Result().Data;
  flags["token"] = llx::StringData(token)->Result().Data;
  flags["insecure"] = llx::BoolData(t.insecure)->Result().Data;
  auto asset = provider.ParseCLI("fortios", flags, deadline);
  if (!asset) return fail(asset.error().Message());
  auto conn = provider.Connect(*asset, deadline);
  if (!conn) return fail(conn.error().Message());
  if (conn->Asset && conn->Asset->Platform) {
    const auto& p = *conn->Asset->Platform;
    a.platform = (p.Title.empty() ? p.Name : p.Title) + (p.Version.empty() ? "" : " " + p.Version);
  }
  auto runtime = std::make_shared<host::ProviderRuntime>(
      provider.client(), conn->Id, schema, deadline,
      [&provider, spare](size_t slot) { return provider.SpareClient((spare + slot) % kSpareConnections); }, readAhead);
  a.statements = host::RunQuery(runtime, bundle).statements;
  // Reads made ahead that are still on their way end before the connection does.
  runtime->StopReadingAhead();
  provider.Disconnect(conn->Id);
  return a;
}

int run(const RunFlags& f) {
  if (f.tokenOption && f.tokenOption->count() > 0)
    return badInput("vq takes no token on its command line; use --token-file FILE or --token-env VAR");
  if (f.hostname.empty() == f.inventory.empty())
    return badInput("give one target: --hostname HOST (with --token-file FILE or --token-env VAR) or --inventory FILE");
  if (!f.inventory.empty() && (f.port || !f.tokenFile.empty() || !f.tokenEnv.empty() || f.insecure))
    return badInput("--port, --token-file, --token-env and --insecure go with --hostname, not with --inventory");
  if (f.port && hasPort(f.hostname))
    return badInput("--hostname " + f.hostname + " names a port and so does --port " + std::to_string(f.port) +
                    "; give the port once");
  if ((f.queryFile.empty() == f.query.empty()) == f.bundleFile.empty())
    return badInput("give the query as an argument or with -f FILE");

  std::string text = f.query;
  if (!f.queryFile.empty()) {
    auto q = readFile(f.queryFile, kMaxQueryBytes);
    if (!q) return badInput(q.error().Message());
    text = *q;
  }

  std::string dir = SelfDir();
  std::string schemaPath = f.schema.empty() ? DefaultSchemaPath() : f.schema;
  // Without an installed schema file and none named, the provider's own vocabulary serves.
  resources::Catalogue catalogue;
  if (schemaPath.empty()) {
    catalogue = resources::Catalogue(fortios::resources::Catalogue());
  } else if (auto err = LoadSchema(schemaPath, catalogue)) {
    return badInput("cannot load the resource schema " + schemaPath + ": " + err.Message() +
                    " (give another with --schema FILE)");
  }
  llx::compiler::Result compiled;
  if (!f.bundleFile.empty()) {
    auto b = readBundle(f.bundleFile);
    if (!b) return badInput(b.error().Message());
    compiled.bundle = std::move(*b);
  } else {
    llx::compiler::Options copts;
    copts.schema = &catalogue;
    compiled = llx::compiler::Compile(text, copts);
  }
  if (!compiled.errors.empty() || !compiled.bundle) {
    for (const auto& d : compiled.errors) std::cerr << llx::compiler::FormatDiagnostic(d);
    if (compiled.errors.empty()) std::cerr << "vq run: the query did not compile\n";
    return kBadInput;
  }
  const vesk::llx::CodeBundle& bundle = *compiled.bundle;

  InventoryPlan plan;
  std::vector<Target>& targets = plan.targets;
  if (!f.hostname.empty()) {
    Target t;
    t.host = HostWithPort(f.hostname, f.port);
    t.insecure = f.insecure;
    // The provider's own rule, told here as bad input rather than as the device's failure.
    if (auto err = fortios::ValidateHost(t.host)) return badInput(err.Message());
    if (!f.tokenFile.empty() == !f.tokenEnv.empty())
      return badInput("--hostname needs the token from exactly one of --token-file FILE and --token-env VAR");
    // A blank token is refused here, from a file as from a variable, before the provider starts.
    if (!f.tokenFile.empty()) {
      auto tok = ReadInput(f.tokenFile, kMaxTokenBytes);
      if (!tok) return badInput("cannot read the token file " + f.tokenFile + ": " + tok.error().Message());
      t.token = trimToken(*tok);
      if (t.token.empty()) return badInput("the token file " + f.tokenFile + " is empty");
    } else {
      const char* v = std::getenv(f.tokenEnv.c_str());
      if (!v) return badInput("the environment variable " + f.tokenEnv + " that should hold the token is not set");
      if (std::strlen(v) > kMaxTokenBytes)
        return badInput("the environment variable " + f.tokenEnv + " holds more than " + SizeText(kMaxTokenBytes));
      t.token = trimToken(v);
      if (t.token.empty())
        return badInput("the environment variable " + f.tokenEnv + " that should hold the token is empty");
    }
    targets.push_back(std::move(t));
  } else {
    auto inv = LoadInventory(f.inventory);
    if (!inv) return badInput(inv.error().Message());
    auto ts = InventoryTargets(std::move(*inv), f.inventory);
    if (!ts) return badInput(ts.error().Message());
    plan = std::move(*ts);
    if (targets.empty()) return badInput("the inventory " + f.inventory + " has no assets");
  }

  host::LaunchOptions launch;
  launch.binary = f.provider.empty() ? dir + "/fortios" : f.provider;
  if (!f.logLevel.empty()) {
    launch.args = {"--log-level", f.logLevel};
    // The provider's log lines reach standard error as they arrive, not held until the end.
    launch.on_log_line = [](std::string_view line) {
      static std::mutex mu;
      std::lock_guard<std::mutex> lock(mu);
      std::cerr << line << '\n' << std::flush;
    };
  }
  launch.mutual_tls = true;
  launch.private_socket_dir = true;
  launch.die_with_host = true;
  auto provider = host::Provider::Start(launch);
  if (!provider) {
    std::cerr << "vq run: " << provider.error().Message() << "\n";
    leave(kFailed);
  }

  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  bool json = f.format == "json";
  Progress progress(targets.size(), !f.inventory.empty() && ::isatty(2));
  // A run that cannot go on before any asset is asked: the provider ends, and so does vq.
  const auto cannotRun = [&provider, &progress](const utils::Error& err) -> int {
    progress.Stop();
    std::cerr << "vq run: " << err.Message() << "\n" << std::flush;
    (void)(*provider)->Close();
    leave(kFailed);
  };
  if (auto err = progress.Start()) return cannotRun(err);
  size_t n = std::max<size_t>(1, std::min(targets.size(), static_cast<size_t>(f.parallel)));
  // The provider serves every target: the threads that read ahead are shared out, one each from 8
  // targets at once on, and the targets' connections spread over the spare ones.
  const size_t readAhead = std::max<size_t>(1, 8 / n);
  const size_t perTarget = host::ProviderRuntime::ReadAheadConnections(readAhead);
  // Once standard output is gone no answer can be shown: no more assets are taken, and the
  // runs on their way end with the provider, stopped as a stop signal stops it.
  std::atomic<bool> outputGone{false};
  const pid_t providerPid = (*provider)->process().pid();
  const auto endRuns = [&outputGone, providerPid] {
    if (!outputGone.exchange(true)) EndWithoutReaping(providerPid);
  };
  // The workers take assets once all have started: when one cannot start, none is asked.
  std::promise<bool> allStarted;
  std::shared_future<bool> go = allStarted.get_future().share();
  auto work = [&] {
    if (!go.get()) return;
    llx::ScopedJSONNumbers numbers(json ? llx::JSONNumbers::kStrict : llx::JSONNumbers::kBareWords);
    for (size_t i; !outputGone && (i = next++) < targets.size();) {
      AssetAnswers a =
          runTarget(**provider, targets[i], plan, bundle, &catalogue, f.timeout, readAhead, perTarget * i);
      if (!a.ok()) failed = true;
      if (!progress.Print(json ? jsonLines(a) : textBlock(a), !a.ok())) endRuns();
    }
  };
  // Every worker is a thread of its own, the first too: a thread's heap keeps the room made ready
  // for a large answer (see vt::grpcglue::Deserialize), the main thread's gives it back.
  std::vector<std::thread> workers;
  utils::Error startErr;
  for (size_t i = 0; i < n && !startErr; ++i) {
    auto w = utils::StartThread(work);
    if (w) {
      workers.push_back(std::move(*w));
    } else {
      startErr = w.error();
    }
  }
  allStarted.set_value(!startErr);
  for (auto& w : workers) w.join();
  if (startErr) return cannotRun(startErr);

  (void)(*provider)->Close();
  // What the provider wrote through the standard-I/O stream (its log lines came as they arrived).
  if (!f.logLevel.empty()) std::cerr << (*provider)->StdioOutput();
  progress.Stop();
  leave(failed || progress.WriteFailed() ? kFailed : kAnswered);
}

}  // namespace

bool AssetAnswers::ok() const {
  if (!error.empty()) return false;
  for (const auto& s : statements)
    if (!s.error.empty()) return false;
  return true;
}

std::string HostWithPort(const std::string& host, int port) {
  if (port == 0 || port == 443) return host;
  bool v6 = host.find(':') != std::string::npos && host.front() != '[';
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

Command AddRunCommand(CLI::App& app) {
  auto f = std::make_shared<RunFlags>();
  auto* cmd = app.add_subcommand("run", "run a query against a FortiOS device or an inventory");
  cmd->description(
      "Runs a query against a FortiOS device or every asset of an inventory.\n"
      "vq run [TARGET] [--format text|json] [--timeout SECONDS] ( QUERY | -f FILE )\n"
      "  TARGET: --hostname HOST[:PORT] [--port N] (--token-file FILE | --token-env VAR) [-k]\n"
      "        | --inventory FILE [--parallel N]");
  cmd->add_option("query", f->query, "the query text");
  cmd->add_option("-f,--file", f->queryFile, "read the query from FILE (- for standard input; a pipe works)");
  auto* hostname = cmd->add_option("--hostname", f->hostname,
                                   "the FortiOS device: host name or IP address, with :PORT or with --port");
  cmd->add_option("--port", f->port, "the device's HTTPS port (default 443)")->check(CLI::Range(1, 65535));
  cmd->add_option("--token-file", f->tokenFile, "a file holding the device's API token");
  cmd->add_option("--token-env", f->tokenEnv, "an environment variable holding the device's API token");
  cmd->add_flag("-k,--insecure", f->insecure, "do not verify the device's certificate");
  auto* inventory = cmd->add_option("--inventory", f->inventory, "an inventory file (YAML): run against every asset");
  cmd->add_option("--parallel", f->parallel, "how many assets of an inventory run at once")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  cmd->add_option("--format", f->format, "text, or json (one object per statement and asset, one per line)")
      ->check(CLI::IsMember({"text", "json"}))
      ->capture_default_str();
  cmd->add_option("--timeout", f->timeout, "seconds each asset may take, its secret and connect included")
      ->check(CLI::Range(0.001, 86400.0))
      ->capture_default_str();
  cmd->add_option("--provider", f->provider, "the provider program (default: fortios beside vq)");
  cmd->add_option("--schema", f->schema,
                  "the resource schema (default: fortios.schema.json beside vq, else in "
                  "../share/fortios-provider/ from vq's folder, else the provider's own vocabulary)");
  cmd->add_option("--log-level", f->logLevel,
                  "the provider's log level (trace, debug, info, warn, error); its log lines then go to standard "
                  "error as they arrive (default: none shown)");
  cmd->add_option("--bundle", f->bundleFile, "a compiled CodeBundle (protobuf JSON) to run instead of query text")
      ->group("");
  // Taken only to refuse it without repeating its value.
  f->tokenOption = cmd->add_option("--token", f->tokenGiven)->group("")->allow_extra_args(false)->expected(0, 1);
  hostname->excludes(inventory);
  cmd->footer(
      "The token is read from the file or the variable and handed to the provider in its request; it is never "
      "put on a command line.\n"
      "Exit status: 0 every statement of every asset answered, 1 a statement or an asset failed (or the answers "
      "could not be written), 2 bad input.\n"
      "See vq(1) for the inventory, the exit statuses and the environment (NO_COLOR, CLICOLOR, CLICOLOR_FORCE, "
      "TMPDIR, HTTPS_PROXY, NO_PROXY).");
  return [f] {
    plugin::host::InstallTerminationCleanup([](int) { stopping = true; });
    logger::SetGlobalLevel(logger::Level::Warn);
    return run(*f);
  };
}

}  // namespace vq
