// A list read again inside a block run per element, side by side in one run: through the host
// library against a simulated device serving N captured-shape policies (2,000 and 5,000 by
// default),
//   fortios.firewall.policies.where(policyid > fortios.firewall.policies.length)
// beside the same filter with a constant, `where(policyid > 2000)`, the same pair in the map form,
// and the filter that reads one field of each child once (`where(action == "accept")`). Each
// query runs in a process of its own, a fresh provider each round, so that its time and peak
// memory are its own; the time is the query's run (the device's table read included), the peak
// memory the host's and, apart, its provider's.
//
//   bench_field_store [--provider PATH] [--sim PATH] [--policies N[,N...]] [--rounds R]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "llx/compiler/compiler.h"
#include "llx/convert.h"
#include "logger/logger.h"
#include "providers-sdk/v1/plugin/host/exec_runtime.h"
#include "bench/query_e2e/sim_process.h"
#include "providers-sdk/v1/plugin/host/session.h"
#include "providers/fortios/resources/catalogue.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace host = plugin::host;

struct Query {
  const char* name;
  const char* text;
};
const Query kQueries[] = {
    {"where, constant", "fortios.firewall.policies.where(policyid > 2000)"},
    {"where, length", "fortios.firewall.policies.where(policyid > fortios.firewall.policies.length)"},
    {"map, constant", "fortios.firewall.policies.map(policyid > 2000)"},
    {"map, length", "fortios.firewall.policies.map(policyid > fortios.firewall.policies.length)"},
    {"each child once", "fortios.firewall.policies.where(action == \"accept\").length"},
};

// The child's side: runs one query against the device and prints "MS HOST_KB PROVIDER_KB".
int RunOne(const std::string& provider, const std::string& address, const std::string& text) {
  host::LaunchOptions launch;
  launch.binary = provider;
  launch.mutual_tls = true;
  launch.private_socket_dir = true;
  auto p = host::Provider::Start(launch);
  if (!p) return std::fprintf(stderr, "%s\n", p.error().Message().c_str()), 1;
  host::Flags flags;
  flags["hostname"] = llx::StringData(address)->Result().Data;
  flags["token"] = llx::StringData("sim-token")->Result().Data;
  flags["insecure"] = llx::BoolData(true)->Result().Data;
  auto asset = (*p)->ParseCLI("fortios", flags);
  auto conn = asset ? (*p)->Connect(*asset) : utils::Expected<host::pb::ConnectRes>(asset.error());
  if (!conn) return std::fprintf(stderr, "%s\n", conn.error().Message().c_str()), 1;
  resources::Catalogue catalogue{fortios::resources::Catalogue()};
  llx::compiler::Options copts;
  copts.schema = &catalogue;
  auto compiled = llx::compiler::Compile(text, copts);
  if (!compiled.bundle) return std::fprintf(stderr, "the query does not compile\n"), 1;

  auto start = Clock::now();
  auto deadline = std::chrono::system_clock::now() + std::chrono::minutes(10);
  auto runtime = std::make_shared<host::ProviderRuntime>(
      (*p)->client(), conn->Id, &catalogue, deadline,
      [&p](size_t slot) { return (*p)->SpareClient(slot); }, 8);
  host::QueryAnswers answers = host::RunQuery(runtime, *compiled.bundle);
  runtime->StopReadingAhead();
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  runtime.reset();
  for (const auto& s : answers.statements) {
    if (!s.error.empty()) return std::fprintf(stderr, "%s\n", s.error.c_str()), 1;
  }
  (*p)->Disconnect(conn->Id);
  (void)(*p)->Close();
  struct rusage self {}, children {};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  std::printf("%.1f %ld %ld\n", ms, self.ru_maxrss, children.ru_maxrss);
  return 0;
}

struct Measured {
  double ms = 0;
  long hostKb = 0;
  long providerKb = 0;
};

// Runs this program as the child of one query; its figures, or none when it failed.
bool Measure(const std::string& self, const std::string& provider, const std::string& address, const char* text,
             Measured* m) {
  int out[2];
  if (::pipe(out) != 0) return false;
  int pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execl(self.c_str(), self.c_str(), "--run", text, "--address", address.c_str(), "--provider", provider.c_str(),
            nullptr);
    _exit(127);
  }
  ::close(out[1]);
  std::string line;
  char buf[256];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) line.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) return false;
  std::istringstream in(line);
  return static_cast<bool>(in >> m->ms >> m->hostKb >> m->providerKb);
}

using bench_e2e::SimProcess;
using bench_e2e::StartSimProcess;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string provider = DEFAULT_PROVIDER, simProgram = DEFAULT_SIM, run, address, sizes = "2000,5000";
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--provider") provider = v;
    else if (a == "--sim") simProgram = v;
    else if (a == "--policies") sizes = v;
    else if (a == "--rounds") rounds = std::max(1, std::stoi(v));
    else if (a == "--run") run = v;
    else if (a == "--address") address = v;
  }
  if (!run.empty()) {
    logger::SetGlobalLevel(logger::Level::Warn);  // as vq runs
    return RunOne(provider, address, run);
  }

  char self[4096];
  ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return std::fprintf(stderr, "cannot find this program\n"), 1;
  self[len] = '\0';

  std::istringstream list(sizes);
  for (std::string item; std::getline(list, item, ',');) {
    size_t policies = std::stoul(item);
    SimProcess sim = StartSimProcess(simProgram, policies);
    if (sim.address.empty()) return std::fprintf(stderr, "fortios-sim did not start\n"), 1;
    std::vector<Measured> results;
    for (const Query& q : kQueries) {
      std::vector<double> ms;
      Measured peak;
      for (int r = 0; r < rounds; ++r) {
        Measured m;
        if (!Measure(self, provider, sim.address, q.text, &m)) {
          std::fprintf(stderr, "%s failed\n", q.text);
          ::kill(sim.pid, SIGTERM);
          return 1;
        }
        ms.push_back(m.ms);
        peak.hostKb = std::max(peak.hostKb, m.hostKb);
        peak.providerKb = std::max(peak.providerKb, m.providerKb);
      }
      peak.ms = Median(ms);
      results.push_back(peak);
      std::printf("%zu policies, %-16s %8.0f ms (median of %d), peak memory host %.1f MB, provider %.1f MB\n",
                  policies, q.name, peak.ms, rounds, peak.hostKb / 1024.0, peak.providerKb / 1024.0);
      std::fflush(stdout);
    }
    std::printf("%zu policies: length / constant, where %.2f, map %.2f (aim <= 1.5)\n", policies,
                results[1].ms / results[0].ms, results[3].ms / results[2].ms);
    ::kill(sim.pid, SIGTERM);
    ::waitpid(sim.pid, nullptr, 0);
  }
  return 0;
}
