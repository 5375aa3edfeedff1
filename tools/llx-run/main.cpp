// llx-run: a query runner. Runs block 1 of a compiled bundle against a fake host and prints, once
// the run has settled, one line per callback point of block 1: the code id, a TAB and the JSON
// form of the last value reported under it.
//
// Exit statuses: 0 settled; 1 the run was aborted (a programming error of the compiled code),
// its text on standard error; 2 bad usage or a file that cannot be read or parsed; 3 timeout,
// the code ids never reported on standard error.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "llx.vt.h"
#include "llx/builtins/builtins.h"
#include "llx/builtins/startup.h"
#include "llx/exec/executor.h"
#include "llx/exec/testing/fake_host.h"
#include "llx/json_form.h"
#include "logger/logger.h"
#include "project_version.h"
#include "utils/json.h"
#include "utils/sync.h"

namespace {

// Printed verbatim by --help; the limits it states (a timeout above 0 and at most 86400 seconds,
// default 10, and the 20 ms late answers) are the ones run checks and sets, so a change to one
// needs the same change to the other.
const char kUsage[] = R"(usage: llx-run [--props FILE] [--host FILE] [--late] [--timeout SECONDS] BUNDLE
       llx-run --builtins | --version | --help

Runs block 1 of the compiled query in BUNDLE (a CodeBundle in its protobuf JSON form, or its
binary encoding when the file name ends in .pb) and prints, once the run has settled, one line per
callback point of block 1 (entrypoints, then datapoints): the code id, a TAB, and the JSON form of
the last value reported under it.

Options:
  --props FILE       a JSON object: property name to Primitive in its protobuf JSON form
                     (default: no properties)
  --host FILE        the resources the fake host serves, format below (default: an empty host)
  --late             the host answers every field read from another thread after 20 ms
                     (default: at once, on the reading thread)
  --timeout SECONDS  how long the run may take, computing and waiting for the host together
                     (default 10, at most 86400)
  --builtins         lists the bound-function table, then the global functions, and exits
  --version          prints the version and the commit it was built from, and exits
  -h, --help         prints this text and exits

Host file:
  {
    "schema":    {"RESOURCE": {"FIELD": "TYPE", ...}, ...},
    "resources": [{"name": "RESOURCE", "id": "ID", "fields": {"FIELD": VALUE, ...}}, ...]
  }
  TYPE: bool, int, float, string, regex, version, time, dict, []TYPE, map[string]TYPE, or a
  resource name (the VALUE is then the id of that resource). "silent": ["RESOURCE.FIELD", ...]
  lists fields whose reads are never answered. VALUEs are plain JSON of the type; a
  time is a number of Unix seconds. A global call of a name that is no global function creates a
  resource of that name (its "id" argument, if any, is the id).

Environment: none is read.

Exit status:
  0  the run settled; its lines are on standard output
  1  the run was aborted (compiled code that breaks the executor's rules, or blocks nested too
     deeply); the reason on standard error
  2  bad usage, or an input file that cannot be read or parsed
  3  the time limit passed; the code ids never reported on standard error
)";

const char kSeeHelp[] = "; see llx-run --help";

// Every error path ends here and never returns; both streams are flushed by hand because _exit
// skips the flushing a normal return from main would do, which would lose lines already written to
// standard output.
[[noreturn]] void fail(int status, const std::string& text) {
  std::cerr << "llx-run: " << text << "\n";
  std::cerr.flush();
  std::cout.flush();
  // Host threads may still be delivering answers: leave without running destructors under them.
  _exit(status);
}

// Reads the whole file as bytes, binary mode keeping a .pb encoding unchanged; a file that cannot
// be opened exits 2 with the system's reason, a read that fails midway exits 2 without one.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(2, "cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) fail(2, "cannot read " + path);
  return s.str();
}

// The size check comes first so the offset given to compare cannot wrap: for "a.pb" and ".pb" it
// is 1, while "pb" fails the check before any compare.
bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A name ending in .pb is taken as the binary encoding as is; any other file is converted from
// protobuf JSON to that encoding first, so that one UnmarshalVT decodes both forms, and either
// failure exits 2.
vesk::llx::CodeBundle readBundle(const std::string& path) {
  std::string data = readFile(path);
  std::string bytes;
  if (endsWith(path, ".pb")) {
    bytes = std::move(data);
  } else if (auto err = vt::BytesFromJson(vesk::llx::CodeBundle::kFullName, data, &bytes)) {
    fail(2, "cannot parse " + path + ": " + err.Message());
  }
  vesk::llx::CodeBundle b;
  if (auto err = b.UnmarshalVT(bytes)) fail(2, "cannot parse " + path + ": " + err.Message());
  return b;
}

// Each top-level value is written back to JSON text and converted as a Primitive on its own, so an
// error names the property it came from; a top level that is no object, or any bad value, exits 2.
llx::exec::PropsMap readProps(const std::string& path) {
  auto doc = utils::ParseJSON(readFile(path));
  if (!doc) fail(2, "cannot parse " + path + ": " + doc.error().Message());
  if (!doc->IsObject()) fail(2, "cannot parse " + path + ": a JSON object of properties expected");
  llx::exec::PropsMap props;
  for (const auto& [name, value] : doc->AsObject()) {
    auto text = utils::WriteJSON(value);
    std::string bytes;
    utils::Error err = text ? vt::BytesFromJson(vesk::llx::Primitive::kFullName, *text, &bytes) : text.error();
    vesk::llx::Primitive p;
    if (!err) err = p.UnmarshalVT(bytes);
    if (err) fail(2, "cannot parse " + path + ": property " + utils::JSONString(name) + ": " + err.Message());
    props[name] = std::move(p);
  }
  return props;
}

// The last value reported under each code id, from any thread.
struct Reports {
  utils::Mutex mu;
  // Keyed by code id; a later report under the same id replaces the earlier, and the stored data
  // may be null, which run prints as null.
  std::map<std::string, llx::RawDataPtr> last SYNC_GUARDED_BY(mu);

  void Add(const llx::RawResult& r) {
    utils::MutexLock l(mu);
    last[r.CodeID] = r.Data;
  }
  // Returns the wanted ids that have no report yet, in the order given; an id listed twice is
  // returned twice while missing.
  std::vector<std::string> Missing(const std::vector<std::string>& wanted) {
    utils::MutexLock l(mu);
    std::vector<std::string> out;
    for (const auto& w : wanted)
      if (!last.count(w)) out.push_back(w);
    return out;
  }
};

int run(int argc, char** argv) {
  logger::SetGlobalLevel(logger::Level::Warn);
  std::string propsPath, hostPath, bundlePath;
  bool late = false;
  double timeout = 10;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) fail(2, a + " needs a value" + kSeeHelp);
      return argv[++i];
    };
    // The informational options print and return 0 at once, so arguments after them are never
    // examined.
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--version") {
      std::cout << PROJECT_VERSION_LINE("llx-run") "\n";
      return 0;
    } else if (a == "--builtins") {
      llx::builtins::WriteTables(llx::builtins::BoundFunctions(), llx::builtins::GlobalFunctions(), std::cout);
      return 0;
    } else if (a == "--props") {
      propsPath = next();
    } else if (a == "--host") {
      hostPath = next();
    } else if (a == "--late") {
      late = true;
    } else if (a == "--timeout") {
      std::string v = next();
      char* end = nullptr;
      timeout = std::strtod(v.c_str(), &end);
      // strtod must consume the whole text: "1.5" passes, "10s" stops at the s; !(timeout > 0)
      // also rejects NaN, which compares false with everything.
      if (v.empty() || *end != '\0' || !(timeout > 0) || timeout > 86400)
        fail(2, "invalid --timeout " + v + ": a number of seconds above 0 and at most 86400 expected");
    } else if (!a.empty() && a[0] == '-') {
      fail(2, "unknown option " + a + kSeeHelp);
    } else if (bundlePath.empty()) {
      bundlePath = a;
    } else {
      fail(2, std::string("only one bundle can be run") + kSeeHelp);
    }
  }
  if (bundlePath.empty()) fail(2, std::string("no bundle given") + kSeeHelp);

  // Registered before any input is read: the JSON conversions below name their types by full name,
  // as the generated JSON methods also register before converting.
  vt::gen::Register_llx_proto();
  auto bundle = std::make_shared<vesk::llx::CodeBundle>(readBundle(bundlePath));
  llx::exec::PropsMap props = propsPath.empty() ? llx::exec::PropsMap() : readProps(propsPath);
  llx::exec::testing::FakeHost::Options opts;
  opts.late = late;
  opts.pauseMs = 20;
  std::shared_ptr<llx::exec::testing::FakeHost> host;
  if (hostPath.empty()) {
    host = std::make_shared<llx::exec::testing::FakeHost>(opts);
  } else {
    auto loaded = llx::exec::testing::LoadHostJSON(readFile(hostPath), opts);
    if (!loaded) fail(2, "cannot parse " + hostPath + ": " + loaded.error().Message());
    host = *loaded;
  }

  // A bundle without CodeV2 runs as empty code, which the next check rejects with status 1.
  auto code = std::make_shared<const vesk::llx::CodeV2>(bundle->CodeV2 ? *bundle->CodeV2 : vesk::llx::CodeV2());
  // The ref Run takes for block 1, held in the first entry of Blocks: 1 in the upper 32 bits, 1 <<
  // 32 = 4294967296, the number the error prints.
  const uint64_t blockRef = uint64_t{1} << 32;
  if (code->Blocks.empty() || !code->Blocks[0]) fail(1, "cannot find block " + std::to_string(blockRef));
  const auto& block = *code->Blocks[0];
  // The callback points in block order; a ref in both lists is printed twice.
  std::vector<std::string> points;
  // A ref without a checksum is listed as an empty id, which is then waited for like any other.
  for (const auto* list : {&block.Entrypoints, &block.Datapoints})
    for (uint64_t ref : *list) {
      auto it = code->Checksums.find(ref);
      points.push_back(it == code->Checksums.end() ? std::string() : it->second);
    }
  if (points.empty()) return 0;  // nothing to report: the run is complete at once

  auto reports = std::make_shared<Reports>();
  auto exec = llx::exec::VeskExecutorV2::New(host, code, std::move(props));
  // The run computes on a thread of its own, so that the time limit holds while it does.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  std::atomic<bool> started{false};
  std::string runErr;  // written by the runner before `started`
  std::thread runner([&] {
    // Run may return before the host has answered; the callback holds its own shared pointer to
    // reports and records values reported during and after Run.
    if (auto err = exec->Run(blockRef, [reports](const llx::RawResult& r) { reports->Add(r); }))
      runErr = err.Message();
    started.store(true, std::memory_order_release);
  });
  for (;;) {
    // Each 2 ms pass checks in this order: an abort exits 1 first, then an error returned by Run;
    // the loop ends only once Run has returned, no host answer is pending and every point has a
    // report.
    if (auto text = exec->AbortText()) fail(1, *text);
    bool ran = started.load(std::memory_order_acquire);
    if (ran && !runErr.empty()) fail(1, runErr);
    if (ran && host->Pending() == 0 && reports->Missing(points).empty()) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      std::string ids;
      for (const auto& m : reports->Missing(points)) ids += "\n" + m;
      // Every point may already be reported while host answers are still due; the message then
      // says so instead of listing no ids.
      if (ids.empty()) ids = "\n(answers of the host still pending)";
      fail(3, "timeout; code ids never reported:" + ids);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The loop ends only after the runner set started, so the join waits at most for the thread's
  // exit.
  runner.join();
  // An abort raised between the loop's last check and its end still exits 1 here.
  if (auto text = exec->AbortText()) fail(1, *text);

  std::string out;
  {
    // All lines are built under the lock and written in one go; every point has a report by now.
    utils::MutexLock l(reports->mu);
    for (const auto& p : points) {
      const auto& v = reports->last[p];
      out += p + "\t" + (v ? llx::JSON(*v, p, bundle.get()) : std::string("null")) + "\n";
    }
  }
  std::cout << out;
  std::cout.flush();
  exec->Unregister();
  host.reset();  // joins the host's threads, all finished by now
  return 0;
}

}  // namespace

// The tables are built before run, since --builtins prints them; an exception out of run exits 1
// with its text through fail.
int main(int argc, char** argv) {
  llx::builtins::BuildTables();
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    fail(1, e.what());
  }
}
