// vq end to end, side by side in one run:
//   one device: `fortios.firewall.policies.where(action == "accept").length` against a simulated
//     device serving N policies in the captured shape (default 10,000), a fresh vq each round,
//     beside the same answer read by hand through the host library (a fresh provider each round,
//     the policies field, then the action of every policy: what any host must ask for), once one
//     request at a time and once at its best: 8 requests at once on 3 connections, as vq reads
//     the fields of a list's children ahead;
//   a fleet: an inventory of D simulated devices (default 200, one fortios-sim process per
//     device) of M policies each (default 1,000) run with --parallel P (default 50), beside
//     D / P runs of one device; with vq's peak memory (its provider included).
//
//   bench_query_e2e [--vq PATH] [--provider PATH] [--sim PATH] [--policies N] [--rounds R]
//                   [--devices D] [--fleet-policies M] [--parallel P]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "llx/convert.h"
#include "providers-sdk/v1/plugin/host/session.h"
#include "tools/fortios-sim/sim.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
const char kQuery[] = "fortios.firewall.policies.where(action == \"accept\").length";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Child {
  int status = -1;
  double ms = 0;
  long maxrss_kb = 0;  // the largest of the process and what it waited for
  std::string out;
};

// Runs argv to its end with standard output captured.
Child RunChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {}) {
  int out[2];
  if (::pipe(out) != 0) return {};
  auto start = Clock::now();
  int pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    ::execv(a[0], a.data());
    _exit(127);
  }
  ::close(out[1]);
  Child c;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) c.out.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int ws = 0;
  struct rusage ru {};
  ::wait4(pid, &ws, 0, &ru);
  c.ms = Ms(Clock::now() - start);
  c.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  c.maxrss_kb = ru.ru_maxrss;
  return c;
}

// The answer read by hand through the host library: a fresh provider, the policies, the action of
// each, asked for by `threads` threads at once over `connections` connections (one request at a
// time with 1 and 1).
double ByHand(const std::string& provider, const std::string& address, const std::string& token, size_t threads,
              size_t connections, long* accept) {
  auto start = Clock::now();
  plugin::host::LaunchOptions launch;
  launch.binary = provider;
  launch.mutual_tls = true;
  launch.private_socket_dir = true;
  auto p = plugin::host::Provider::Start(launch);
  if (!p) {
    std::fprintf(stderr, "%s\n", p.error().Message().c_str());
    std::exit(1);
  }
  plugin::host::Flags flags;
  flags["hostname"] = llx::StringData(address)->Result().Data;
  flags["token"] = llx::StringData(token)->Result().Data;
  flags["insecure"] = llx::BoolData(true)->Result().Data;
  auto asset = (*p)->ParseCLI("fortios", flags);
  auto conn = asset ? (*p)->Connect(*asset) : utils::Expected<plugin::host::pb::ConnectRes>(asset.error());
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().Message().c_str());
    std::exit(1);
  }
  plugin::host::pb::DataReq req;
  plugin::host::pb::DataRes res;
  req.Connection = conn->Id;
  req.Resource = "fortios.firewall";
  (void)(*p)->client().GetData(req, &res);
  req.ResourceId = res.Data ? res.Data->Value.str() : "";
  req.Field = "policies";
  res = {};
  (void)(*p)->client().GetData(req, &res);
  std::vector<std::unique_ptr<plugin::host::ProviderClient>> more;
  for (size_t i = 1; i < connections; ++i) more.push_back((*p)->NewClient());
  std::atomic<long> accepted{0};
  std::atomic<size_t> next{0};
  auto read = [&](plugin::host::ProviderClient& client) {
    if (!res.Data) return;
    for (size_t i; (i = next++) < res.Data->Array.size();) {
      const auto& e = res.Data->Array[i];
      if (!e) continue;
      plugin::host::pb::DataReq f;
      f.Connection = conn->Id;
      f.Resource = "fortios.firewall.policy";
      f.ResourceId = e->Value.str();
      f.Field = "action";
      plugin::host::pb::DataRes v;
      (void)client.GetData(f, &v);
      if (v.Data && v.Data->Value.view() == "accept") ++accepted;
    }
  };
  std::vector<std::thread> readers;
  for (size_t t = 0; t < threads; ++t) {
    readers.emplace_back([&, t] { read(t % connections == 0 ? (*p)->client() : *more[t % connections - 1]); });
  }
  for (auto& r : readers) r.join();
  *accept = accepted;
  more.clear();
  (void)(*p)->Close();
  return Ms(Clock::now() - start);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A fortios-sim process serving `policies` captured-shape policies; its address.
struct SimProcess {
  int pid = -1;
  std::string address;
};
SimProcess StartSimProcess(const std::string& sim, size_t policies) {
  int out[2];
  SimProcess s;
  if (::pipe(out) != 0) return s;
  s.pid = ::fork();
  if (s.pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    std::string n = std::to_string(policies);
    ::execl(sim.c_str(), sim.c_str(), "--policies", n.c_str(), "--policy-shape", "captured", nullptr);
    _exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  if (line.rfind("listening on ", 0) == 0) s.address = line.substr(13);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string vq = DEFAULT_VQ, provider = DEFAULT_PROVIDER, simProgram = DEFAULT_SIM;
  size_t policies = 10000, devices = 200, fleetPolicies = 1000, parallel = 50;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--vq") vq = v;
    else if (a == "--provider") provider = v;
    else if (a == "--sim") simProgram = v;
    else if (a == "--policies") policies = std::stoul(v);
    else if (a == "--rounds") rounds = std::stoi(v);
    else if (a == "--devices") devices = std::stoul(v);
    else if (a == "--fleet-policies") fleetPolicies = std::stoul(v);
    else if (a == "--parallel") parallel = std::stoul(v);
  }
  ::setenv("VQ_BENCH_TOKEN", "sim-token", 1);

  // ---- one device ----
  fortios_sim::Options so;
  auto sim = fortios_sim::Simulator::Start(so);
  if (!sim) return std::fprintf(stderr, "%s\n", sim.error().Message().c_str()), 1;
  auto table = fortios_sim::GenerateCapturedPolicies(policies, so.fixtures_dir);
  if (!table) return std::fprintf(stderr, "%s\n", table.error().Message().c_str()), 1;
  (*sim)->SetBody("/api/v2/cmdb/firewall/policy", std::move(*table));
  std::vector<double> vqMs, handMs, bestMs;
  long vqRss = 0;
  for (int r = 0; r < rounds; ++r) {
    auto c = RunChild({vq, "run", "--provider", provider, "--hostname", (*sim)->address(), "--token-env",
                       "VQ_BENCH_TOKEN", "--insecure", "--format", "json", kQuery});
    if (c.status != 0) return std::fprintf(stderr, "vq failed (%d): %s\n", c.status, c.out.c_str()), 1;
    vqMs.push_back(c.ms);
    vqRss = std::max(vqRss, c.maxrss_kb);
    long accept = 0, best = 0;
    handMs.push_back(ByHand(provider, (*sim)->address(), "sim-token", 1, 1, &accept));
    bestMs.push_back(ByHand(provider, (*sim)->address(), "sim-token", 8, 3, &best));
    if (r == 0) {
      std::string value = c.out.substr(c.out.rfind(':') + 2);
      value = value.substr(0, value.find('}'));
      std::printf("answer: vq %s, by hand %ld and %ld\n", value.c_str(), accept, best);
    }
  }
  double v = Median(vqMs), h = Median(handMs), b = Median(bestMs);
  std::printf("one device, %zu policies, median of %d: vq %.0f ms; by hand one request at a time %.0f ms, "
              "ratio %.2f; by hand 8 requests at once on 3 connections %.0f ms, ratio %.2f (aim <= 1.2); "
              "peak memory %.1f MB\n",
              policies, rounds, v, h, v / h, b, v / b, vqRss / 1024.0);
  (*sim)->Stop();

  // ---- a fleet ----
  if (devices == 0) return 0;
  std::vector<SimProcess> sims;
  for (size_t i = 0; i < devices; ++i) {
    sims.push_back(StartSimProcess(simProgram, fleetPolicies));
    if (sims.back().address.empty()) return std::fprintf(stderr, "fortios-sim %zu did not start\n", i), 1;
  }
  char path[] = "/tmp/vq-bench-XXXXXX.yaml";
  int fd = ::mkstemps(path, 5);
  std::string inv = "spec:\n  assets:\n";
  for (size_t i = 0; i < devices; ++i) {
    auto colon = sims[i].address.rfind(':');
    inv += "    - name: fw-" + std::to_string(i) + "\n      connections:\n        - type: fortios\n          host: " +
           sims[i].address.substr(0, colon) + "\n          port: " + sims[i].address.substr(colon + 1) +
           "\n          insecure: true\n          credentials:\n            - type: bearer\n              password: "
           "sim-token\n";
  }
  (void)!::write(fd, inv.data(), inv.size());
  ::close(fd);
  auto one = RunChild({vq, "run", "--provider", provider, "--hostname", sims[0].address, "--token-env",
                       "VQ_BENCH_TOKEN", "--insecure", kQuery});
  auto fleet = RunChild({vq, "run", "--provider", provider, "--inventory", path, "--parallel",
                         std::to_string(parallel), "--format", "json", kQuery});
  ::unlink(path);
  size_t answered = 0;
  for (size_t p = 0; (p = fleet.out.find("\"value\"", p)) != std::string::npos; ++p) ++answered;
  double perBatch = static_cast<double>(devices) / static_cast<double>(parallel);
  std::printf("fleet, %zu devices x %zu policies, --parallel %zu: %.0f ms (%zu answered, exit %d), "
              "%.0f x one device %.0f ms = %.0f ms, ratio %.2f (aim <= 1.5); peak memory %.1f MB\n",
              devices, fleetPolicies, parallel, fleet.ms, answered, fleet.status, perBatch, one.ms, perBatch * one.ms,
              fleet.ms / (perBatch * one.ms), fleet.maxrss_kb / 1024.0);
  if (answered < devices) {
    auto e = fleet.out.find("\"error\"");
    if (e != std::string::npos) std::printf("first error: %s\n", fleet.out.substr(e, fleet.out.find('\n', e) - e).c_str());
  }
  for (auto& s : sims) {
    ::kill(s.pid, SIGTERM);
    ::waitpid(s.pid, nullptr, 0);
  }
  return 0;
}
