// vq end to end, side by side in one run:
//   one device: `fortios.firewall.policies.where(action == "accept").length` against a simulated
//     device serving N policies in the captured shape (default 10,000), a fresh vq each round,
//     beside the same answer read by hand through the host library (a fresh provider each round,
//     the policies field, then the action of every policy: what any host must ask for), once one
//     request at a time and once at its best: 8 requests at once on 3 connections, as vq reads
//     the fields of a list's children ahead;
//   a fleet: the same query over an inventory of D simulated devices (default 200, one fortios-sim
//     process per device, each on its own port) of M policies each (default 1,000) run with
//     --parallel P (default 50), beside the same work by hand: the host library reading the same
//     table of the same devices, P devices at once, one request at a time per device (in a child
//     process of its own, so that both are counted alike); with the processor time per device and
//     the peak memory of each, the provider's included (from the rusage of the child, which waits
//     for its provider);
//   the same fleet with 20 of its devices dead (a closed port) and 20 hanging (a port that accepts
//     and never answers), run with --timeout T (default 40 s): how many of the healthy ones
//     answer, and when the run ends against T + 2 s. The bad devices come first in the inventory,
//     so that the last deadline is T from the start.
//
//   bench_query_e2e [--vq PATH] [--provider PATH] [--sim PATH] [--policies N] [--rounds R]
//                   [--devices D] [--fleet-policies M] [--parallel P] [--fault-timeout T]
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "llx/convert.h"
#include "bench/query_e2e/sim_process.h"
#include "providers-sdk/v1/plugin/host/session.h"
#include "tools/fortios-sim/raw_device.h"
#include "tools/fortios-sim/sim.h"

namespace {

using bench_e2e::SimProcess;
using bench_e2e::StartSimProcess;

// The read of one policy's action, as any host must ask for it.
plugin::host::pb::DataReq ActionRequest(uint32_t connection, std::string id) {
  plugin::host::pb::DataReq f;
  f.Connection = connection;
  f.Resource = "fortios.firewall.policy";
  f.ResourceId = std::move(id);
  f.Field = "action";
  return f;
}

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
const char kQuery[] = "fortios.firewall.policies.where(action == \"accept\").length";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Child {
  int status = -1;
  double ms = 0;
  double cpu_ms = 0;     // user and system time of the process and what it waited for
  long maxrss_kb = 0;    // the largest of the process and what it waited for
  bool killed = false;  // it outlasted its limit
  std::string out;
};

double CpuMs(const struct rusage& ru) {
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(ru.ru_utime) + ms(ru.ru_stime);
}

// Runs argv to its end with standard output captured; killed when it outlasts `limit`.
Child RunChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
               std::chrono::seconds limit = std::chrono::hours(1)) {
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
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      c.out.append(buf, static_cast<size_t>(n));
    }
    if (!c.killed && Clock::now() - start > limit) {
      ::kill(pid, SIGKILL);  // its provider ends with it
      c.killed = true;
    }
  }
  ::close(out[0]);
  int ws = 0;
  struct rusage ru {};
  ::wait4(pid, &ws, 0, &ru);
  c.ms = Ms(Clock::now() - start);
  c.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  c.cpu_ms = CpuMs(ru);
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
      plugin::host::pb::DataRes v;
      (void)client.GetData(ActionRequest(conn->Id, e->Value.str()), &v);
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



// The fleet by hand through the host library (the anchor of vq's fleet; run as a child process):
// one provider, `parallel` threads, each taking the next device of the list and reading the
// policies and the action of each, one request at a time. The threads share the provider's first
// connection and eight more, as vq's do. Prints "answered N accepted M".
int ByHandFleet(const std::string& provider, const std::string& list, size_t parallel) {
  std::vector<std::string> addresses;
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) addresses.push_back(line);
  plugin::host::LaunchOptions launch;
  launch.binary = provider;
  launch.mutual_tls = true;
  launch.private_socket_dir = true;
  launch.die_with_host = true;
  auto p = plugin::host::Provider::Start(launch);
  if (!p) return std::fprintf(stderr, "%s\n", p.error().Message().c_str()), 1;
  std::atomic<size_t> next{0}, answered{0};
  std::atomic<long> accepted{0};
  auto work = [&](size_t worker) {
    std::shared_ptr<plugin::host::ProviderClient> spare;
    if (worker % 9) spare = (*p)->SpareClient(worker % 9 - 1);
    plugin::host::ProviderClient& client = spare ? *spare : (*p)->client();
    for (size_t i; (i = next++) < addresses.size();) {
      const auto deadline = std::chrono::system_clock::now() + 120s;
      plugin::host::Flags flags;
      flags["hostname"] = llx::StringData(addresses[i])->Result().Data;
      flags["token"] = llx::StringData("sim-token")->Result().Data;
      flags["insecure"] = llx::BoolData(true)->Result().Data;
      auto asset = (*p)->ParseCLI("fortios", flags, deadline);
      if (!asset) continue;
      auto conn = (*p)->Connect(*asset, deadline);
      if (!conn) continue;
      plugin::host::pb::DataReq req;
      plugin::host::pb::DataRes res;
      req.Connection = conn->Id;
      req.Resource = "fortios.firewall";
      bool ok = client.GetData(req, &res, deadline).ok() && res.Data;
      req.ResourceId = ok ? res.Data->Value.str() : "";
      req.Field = "policies";
      res = {};
      ok = ok && client.GetData(req, &res, deadline).ok() && res.Data;
      for (size_t k = 0; ok && k < res.Data->Array.size(); ++k) {
        const auto& e = res.Data->Array[k];
        if (!e) continue;
        plugin::host::pb::DataRes v;
        ok = client.GetData(ActionRequest(conn->Id, e->Value.str()), &v, deadline).ok();
        if (v.Data && v.Data->Value.view() == "accept") ++accepted;
      }
      answered += ok;
      (*p)->Disconnect(conn->Id);
    }
  };
  std::vector<std::thread> workers;
  for (size_t w = 0; w < std::max<size_t>(1, parallel); ++w) workers.emplace_back(work, w);
  for (auto& w : workers) w.join();
  (void)(*p)->Close();
  std::printf("answered %zu accepted %ld\n", answered.load(), accepted.load());
  return 0;
}

// An inventory of the devices at `addresses`, fw-0 on, in a file of its own; its path.
std::string WriteInventory(const std::vector<std::string>& addresses) {
  char path[] = "/tmp/vq-bench-XXXXXX.yaml";
  int fd = ::mkstemps(path, 5);
  std::string inv = "spec:\n  assets:\n";
  for (size_t i = 0; i < addresses.size(); ++i) {
    auto colon = addresses[i].rfind(':');
    inv += "    - name: fw-" + std::to_string(i) + "\n      connections:\n        - type: fortios\n          host: " +
           addresses[i].substr(0, colon) + "\n          port: " + addresses[i].substr(colon + 1) +
           "\n          insecure: true\n          credentials:\n            - type: bearer\n              password: "
           "sim-token\n";
  }
  (void)!::write(fd, inv.data(), inv.size());
  ::close(fd);
  return path;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  std::string vq = DEFAULT_VQ, provider = DEFAULT_PROVIDER, simProgram = DEFAULT_SIM;
  std::string byHandFleet;
  size_t policies = 10000, devices = 200, fleetPolicies = 1000, parallel = 50;
  int rounds = 5, faultTimeout = 40;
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
    else if (a == "--fault-timeout") faultTimeout = std::stoi(v);
    else if (a == "--by-hand-fleet") byHandFleet = v;
  }
  if (!byHandFleet.empty()) return ByHandFleet(provider, byHandFleet, parallel);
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
  auto stopSims = [&sims] {
    for (auto& s : sims) {
      ::kill(s.pid, SIGTERM);
      ::waitpid(s.pid, nullptr, 0);
    }
  };
  std::vector<std::string> addresses;
  for (size_t i = 0; i < devices; ++i) {
    sims.push_back(StartSimProcess(simProgram, fleetPolicies));
    if (sims.back().address.empty()) return std::fprintf(stderr, "fortios-sim %zu did not start\n", i), stopSims(), 1;
    addresses.push_back(sims.back().address);
  }
  // Whatever a run does, the benchmark ends.
  const auto fleetLimit = std::chrono::minutes(10);
  std::string inv = WriteInventory(addresses);
  auto fleet = RunChild({vq, "run", "--provider", provider, "--inventory", inv, "--parallel",
                         std::to_string(parallel), "--format", "json", kQuery},
                        {}, fleetLimit);
  ::unlink(inv.c_str());
  char list[] = "/tmp/vq-bench-XXXXXX.list";
  int fd = ::mkstemps(list, 5);
  std::string lines;
  for (const auto& a : addresses) lines += a + "\n";
  (void)!::write(fd, lines.data(), lines.size());
  ::close(fd);
  auto hand = RunChild({"/proc/self/exe", "--provider", provider, "--parallel", std::to_string(parallel),
                        "--by-hand-fleet", list},
                       {}, fleetLimit);
  ::unlink(list);
  const size_t answered = Count(fleet.out, "\"value\"");
  const double n = static_cast<double>(devices);
  std::printf("fleet, %zu devices x %zu policies, --parallel %zu: vq %.0f ms (%zu answered, exit %d%s), processor "
              "%.0f ms per device, peak memory %.1f MB; by hand through the host library %.0f ms (%s), processor "
              "%.0f ms per device, peak memory %.1f MB; ratio %.2f (aim <= 1.5)\n",
              devices, fleetPolicies, parallel, fleet.ms, answered, fleet.status, fleet.killed ? ", killed" : "",
              fleet.cpu_ms / n,
              fleet.maxrss_kb / 1024.0, hand.ms, hand.out.empty() ? "failed" : hand.out.substr(0, hand.out.find('\n')).c_str(),
              hand.cpu_ms / n, hand.maxrss_kb / 1024.0, fleet.ms / hand.ms);
  if (answered < devices) {
    auto e = fleet.out.find("\"error\"");
    if (e != std::string::npos) std::printf("first error: %s\n", fleet.out.substr(e, fleet.out.find('\n', e) - e).c_str());
  }

  // ---- the same fleet with dead and hanging devices ----
  const size_t bad = std::min<size_t>(20, devices / 10);
  std::vector<std::unique_ptr<fortios_sim::RawDevice>> faulty;
  std::vector<std::string> mixed = addresses;
  std::vector<bool> healthy(devices, true);
  for (size_t k = 0; k < 2 * bad; ++k) {
    auto dev = fortios_sim::RawDevice::Start(k < bad ? fortios_sim::Fault::kSilent : fortios_sim::Fault::kClosed);
    if (!dev) return std::fprintf(stderr, "%s\n", dev.error().Message().c_str()), stopSims(), 1;
    mixed[k] = (*dev)->address();
    healthy[k] = false;
    faulty.push_back(std::move(*dev));
  }
  inv = WriteInventory(mixed);
  auto mixedRun = RunChild({vq, "run", "--provider", provider, "--inventory", inv, "--parallel",
                            std::to_string(parallel), "--timeout", std::to_string(faultTimeout), "--format", "json",
                            kQuery},
                           {}, std::chrono::seconds(faultTimeout + 120));
  ::unlink(inv.c_str());
  size_t healthyAnswered = 0, badFailed = 0;
  for (size_t i = 0; i < devices; ++i) {
    const std::string head = "{\"asset\": \"fw-" + std::to_string(i) + "\"";
    auto at = mixedRun.out.find(head);
    const std::string line = at == std::string::npos ? "" : mixedRun.out.substr(at, mixedRun.out.find('\n', at) - at);
    if (healthy[i]) healthyAnswered += line.find("\"value\"") != std::string::npos;
    else badFailed += line.find("\"error\"") != std::string::npos;
  }
  const double bound = (faultTimeout + 2) * 1000.0;
  std::printf("fleet with %zu dead and %zu hanging (first in the inventory), --timeout %d: %zu of %zu healthy "
              "answered, %zu of %zu bad failed, exit %d%s; ended in %.0f ms, bound %.0f ms: %s\n",
              bad, bad, faultTimeout, healthyAnswered, devices - 2 * bad, badFailed, 2 * bad, mixedRun.status,
              mixedRun.killed ? " (killed)" : "", mixedRun.ms, bound, mixedRun.ms <= bound ? "within" : "over");
  faulty.clear();
  stopSims();
  return 0;
}
