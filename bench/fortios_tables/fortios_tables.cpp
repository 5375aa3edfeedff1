// The first read of "policies" of "fortios.firewall" for tables of 1,000, 10,000 and 50,000
// policies shaped like a real device's (every key of the captured full policy record, about
// 5.4 KB each), served by the simulated device, through the real provider binary started by the
// test host: from the field request to its answer (device request over HTTPS, body, decoding,
// the child instances, the answer's encoding). Beside each read, in the same run and alternating
// with it:
//   - a bare fetch of the same body from the same device with libcurl and the provider's TLS
//     settings (a fresh handle and connection each time, the body kept in memory, nothing
//     decoded): the transfer floor;
//   - a simdjson On-Demand pass over the same body (compiled for this machine's CPU, see
//     ondemand_pass.h, and checked against the kernel simdjson picks at run time; the parser is
//     made once and reused) that extracts the fields the provider makes of each policy: the floor
//     for decoding;
// and the provider process's peak memory growth and processor time over the read. Every read
// starts a fresh provider process, so that it is a first read and the peak is its own. Each row
// prints its ratios with their goals.
//
// For the sizes named by --connection-counts (10,000 by default), the same first read is also
// made by several connections of one provider process at once (4 by default, as a host reading a
// fleet does: each connection from a thread of its own), from the start signal to the last answer,
// against one connection's read. That row needs as many free cores as the reads at once use.
//
//   bench_fortios_tables [--provider PATH] [--counts 1000,10000,50000] [--rounds N]
//                        [--fixtures DIR] [--connections N] [--connection-counts 10000]
#include <curl/curl.h>
#include <grpcpp/support/status.h>
#include <simdjson.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <iterator>
#include <vector>

#include "bench/fortios_tables/ondemand_pass.h"
#include "llx/convert.h"
#include "logger/logger.h"
#include "tools/fortios-sim/sim.h"
#include "tools/testhost/host.h"
#include "tools/testhost/provider_client.h"

namespace {

namespace pb = brastel::providers::v1;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kPolicyPath[] = "/api/v2/cmdb/firewall/policy";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A "Vm..." line of /proc/PID/status, in bytes.
long long StatusBytes(int pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  size_t n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') {
      return std::stoll(line.substr(n + 1)) * 1024;
    }
  }
  return -1;
}

// The processor time a process has used so far (user and system), in milliseconds.
double CpuMs(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in parentheses and may hold blanks.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(f);
  }
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// ---- the provider's read ----

struct Read {
  double ms = 0;
  long long growth = 0;
  double cpu_ms = 0;    // the provider's processor time over the read
  std::vector<double> each_ms;  // when each connection had its answer, in order
  size_t children = 0;  // the fewest any connection read
};

// A connection of the provider to the simulated device, with the firewall resource made on it.
struct Connected {
  testhost::RecordingCallback callback;
  pb::DataReq req;
};

// Starts a fresh provider process, connects it `n` times to the device (as a host does with a
// fleet: each connection its own id and callback server) and makes the firewall resource on each;
// then reads the policies of all of them at once, one thread each, from one start signal to the
// last answer. Every read is thus a first read of a fresh process.
bool ReadOnce(const std::string& provider, const fortios_sim::Simulator& sim, size_t n, Read* out) {
  testhost::LaunchOptions o;
  o.binary = provider;
  auto proc = testhost::PluginProcess::Start(o);
  if (!proc) {
    std::fprintf(stderr, "cannot start %s: %s\n", provider.c_str(), proc.error().Message().c_str());
    return false;
  }
  testhost::ProviderClient client((*proc)->channel());
  std::vector<std::unique_ptr<Connected>> conns;
  bool ok = true;
  for (size_t i = 0; i < n && ok; ++i) {
    auto& c = *conns.emplace_back(std::make_unique<Connected>());
    auto cb = (*proc)->ServeCallback(&c.callback);
    pb::ParseCLIReq parse;
    parse.Connector = "fortios";
    parse.Flags["hostname"] = llx::StringData(sim.address())->Result().Data;
    parse.Flags["token"] = llx::StringData(sim.token())->Result().Data;
    parse.Flags["insecure"] = llx::BoolData(true)->Result().Data;
    pb::ParseCLIRes parsed;
    pb::ConnectReq creq;
    pb::ConnectRes conn;
    ok = cb && client.ParseCLI(parse, &parsed).ok();
    if (ok) {
      creq.Asset = parsed.Asset;
      creq.CallbackServer = *cb;
      auto st = client.Connect(creq, &conn);
      ok = st.ok();
      if (!ok) std::fprintf(stderr, "connect: %s\n", st.error_message().c_str());
    }
    c.req.Connection = conn.Id;
    c.req.Resource = "fortios.firewall";
    pb::DataRes res;
    ok = ok && client.GetData(c.req, &res).ok();
    c.req.ResourceId = "fortios.firewall";
    c.req.Field = "policies";
  }
  if (ok) {
    std::vector<pb::DataRes> answers(n);
    std::vector<grpc::Status> statuses(n);
    std::vector<Clock::time_point> done_at(n);
    std::mutex mu;
    std::condition_variable cv;
    bool go = false;
    std::vector<std::thread> readers;
    for (size_t i = 0; i < n; ++i) {
      readers.emplace_back([&, i] {
        {
          std::unique_lock<std::mutex> lock(mu);
          cv.wait(lock, [&] { return go; });
        }
        statuses[i] = client.GetData(conns[i]->req, &answers[i]);
        done_at[i] = Clock::now();
      });
    }
    long long rss_before = StatusBytes((*proc)->pid(), "VmRSS");
    double cpu_before = CpuMs((*proc)->pid());
    auto t0 = Clock::now();
    {
      std::lock_guard<std::mutex> lock(mu);
      go = true;
    }
    cv.notify_all();
    for (auto& t : readers) t.join();
    auto t1 = Clock::now();
    long long hwm_after = StatusBytes((*proc)->pid(), "VmHWM");
    out->cpu_ms = CpuMs((*proc)->pid()) - cpu_before;
    out->ms = Ms(t1 - t0);
    for (auto at : done_at) out->each_ms.push_back(Ms(at - t0));
    std::sort(out->each_ms.begin(), out->each_ms.end());
    out->growth = hwm_after - rss_before;
    out->children = SIZE_MAX;
    for (size_t i = 0; i < n; ++i) {
      const pb::DataRes& res = answers[i];
      if (!statuses[i].ok() || !res.Data || !res.Error.empty()) {
        std::fprintf(stderr, "read: %s %s\n", statuses[i].error_message().c_str(), res.Error.c_str());
        ok = false;
      }
      out->children = std::min(out->children, res.Data ? res.Data->Array.size() : 0);
    }
  }
  (void)(*proc)->Shutdown();
  (*proc)->Wait(10s);
  return ok;
}

// ---- the bare fetch ----

size_t Keep(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// One GET of the table with libcurl as the provider's client sets it up for an insecure device
// (HTTPS, no certificate check, HTTP/1.1, bearer token), on a fresh handle and connection.
bool FetchOnce(const fortios_sim::Simulator& sim, std::string* body, double* ms) {
  body->clear();
  const std::string url = "https://" + sim.address() + kPolicyPath + "?vdom=root";
  const std::string auth = "Authorization: Bearer " + sim.token();
  auto t0 = Clock::now();
  CURL* h = curl_easy_init();
  if (!h) return false;
  curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Keep);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, body);
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  *ms = Ms(Clock::now() - t0);
  if (rc != CURLE_OK || status != 200) {
    std::fprintf(stderr, "fetch: %s, status %ld\n", curl_easy_strerror(rc), status);
    return false;
  }
  return true;
}

std::vector<size_t> ParseCounts(const std::string& text) {
  std::vector<size_t> counts;
  std::stringstream ss(text);
  std::string part;
  while (std::getline(ss, part, ',')) counts.push_back(std::stoul(part));
  return counts;
}

struct Row {
  size_t count = 0;
  double body_mb = 0;
  double read = 0, fetch = 0, ondemand = 0, growth = 0, cpu = 0;
  double fleet = 0, fleet_cpu = 0;  // the reads of every connection at once, 0 when not measured
  double fleet_fetch = 0;           // as many bare fetches at once
};

// The goals: the read against each anchor, and the connections' reads at once against one.
constexpr double kFetchGoal = 1.1;
constexpr double kOnDemandGoal = 1.5;
constexpr double kFleetGoal = 1.3;

const char* Verdict(double ratio, double goal) { return ratio <= goal ? "met" : "MISSED"; }

// The goals name the first reads of 10,000 and 50,000 policies; smaller tables are shown for scale.
constexpr size_t kGoalFrom = 10000;

// The same bare fetch from n threads at once: how far the simulator and the machine let n
// transfers of this size overlap, the floor of the connections row.
bool FetchTogether(const fortios_sim::Simulator& sim, size_t n, double* ms) {
  std::vector<std::string> bodies(n);
  std::vector<double> each(n);
  std::vector<char> ok(n, 0);
  std::vector<std::thread> threads;
  auto t0 = Clock::now();
  for (size_t i = 0; i < n; ++i)
    threads.emplace_back([&, i] { ok[i] = FetchOnce(sim, &bodies[i], &each[i]) ? 1 : 0; });
  for (auto& t : threads) t.join();
  *ms = Ms(Clock::now() - t0);
  return std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
}

}  // namespace

int main(int argc, char** argv) {
  std::string provider = DEFAULT_PROVIDER;
  std::vector<size_t> counts = {1000, 10000, 50000};
  int rounds = 3;
  size_t fleet = 4;
  std::vector<size_t> fleet_counts = {10000};
  fortios_sim::Options sim_opts;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string f = argv[i];
    if (f == "--provider") provider = argv[i + 1];
    else if (f == "--counts") counts = ParseCounts(argv[i + 1]);
    else if (f == "--rounds") rounds = std::max(1, std::stoi(argv[i + 1]));
    else if (f == "--fixtures") sim_opts.fixtures_dir = argv[i + 1];
    else if (f == "--connections") fleet = std::max<size_t>(2, std::stoul(argv[i + 1]));
    else if (f == "--connection-counts") fleet_counts = ParseCounts(argv[i + 1]);
  }

  logger::SetGlobalLevel(logger::Level::Warn);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto sim = fortios_sim::Simulator::Start(sim_opts);
  if (!sim) {
    std::fprintf(stderr, "simulator: %s\n", sim.error().Message().c_str());
    return 1;
  }
  OnDemandPass on_demand;
  const std::string best = OnDemandPass::BestImplementation();
  std::printf("simdjson On-Demand built for: %s; the kernel simdjson picks on this CPU: %s\n",
              on_demand.Implementation().c_str(), best.c_str());
  if (on_demand.Implementation() != best) {
    std::printf("warning: the On-Demand pass is not built for this CPU's best kernel; its figures are not the floor\n");
  }

  std::vector<Row> rows;
  for (size_t count : counts) {
    auto table = fortios_sim::GenerateCapturedPolicies(count, sim_opts.fixtures_dir);
    if (!table) {
      std::fprintf(stderr, "policies: %s\n", table.error().Message().c_str());
      return 1;
    }
    const std::string body = std::move(*table);
    (*sim)->SetBody(kPolicyPath, body);
    const simdjson::padded_string padded(body);

    const bool with_fleet = std::find(fleet_counts.begin(), fleet_counts.end(), count) != fleet_counts.end();
    std::vector<double> read_ms, fetch_ms, od_ms, growth, fleet_ms, cpu_ms, fleet_cpu_ms, fleet_fetch_ms;
    std::string fetched;
    fetched.reserve(body.size());
    for (int i = 0; i < rounds; ++i) {
      // Alternating, so that all three see the same machine state.
      Read r;
      if (!ReadOnce(provider, **sim, 1, &r)) return 1;
      if (r.children != count) {
        std::fprintf(stderr, "expected %zu policies, read %zu\n", count, r.children);
        return 1;
      }
      read_ms.push_back(r.ms);
      cpu_ms.push_back(r.cpu_ms);
      growth.push_back(static_cast<double>(r.growth));

      if (with_fleet) {
        Read f;
        if (!ReadOnce(provider, **sim, fleet, &f)) return 1;
        if (f.children != count) {
          std::fprintf(stderr, "expected %zu policies on every connection, one read %zu\n", count, f.children);
          return 1;
        }
        fleet_ms.push_back(f.ms);
        fleet_cpu_ms.push_back(f.cpu_ms);
        // Reads served one after the other would end one read apart.
        std::fprintf(stderr, "%zu connections at once: answers after", fleet);
        for (double ms : f.each_ms) std::fprintf(stderr, " %.0f", ms);
        std::fprintf(stderr, " ms; one connection alone: %.0f ms\n", r.ms);
      }

      double ms = 0;
      if (!FetchOnce(**sim, &fetched, &ms)) return 1;
      if (fetched != body) {
        std::fprintf(stderr, "the fetch did not answer the body\n");
        return 1;
      }
      fetch_ms.push_back(ms);
      if (with_fleet) {
        double together = 0;
        if (!FetchTogether(**sim, fleet, &together)) return 1;
        fleet_fetch_ms.push_back(together);
      }

      Extracted ex;
      auto t0 = Clock::now();
      bool parsed = on_demand.Run(padded, &ex);
      od_ms.push_back(Ms(Clock::now() - t0));
      if (!parsed || ex.records != count || ex.id_sum != static_cast<int64_t>(count * (count + 1) / 2)) {
        std::fprintf(stderr, "the On-Demand pass did not extract %zu policies\n", count);
        return 1;
      }
    }
    Row row;
    row.count = count;
    row.body_mb = static_cast<double>(body.size()) / 1e6;
    row.read = Median(read_ms);
    row.fetch = Median(fetch_ms);
    row.ondemand = Median(od_ms);
    row.growth = Median(growth) / static_cast<double>(body.size());
    row.cpu = Median(cpu_ms);
    if (with_fleet) {
      row.fleet = Median(fleet_ms);
      row.fleet_cpu = Median(fleet_cpu_ms);
      row.fleet_fetch = Median(fleet_fetch_ms);
    }
    rows.push_back(row);
    std::fprintf(stderr, "%zu policies done\n", count);
  }
  (*sim)->Stop();

  std::printf("rounds: %d per size, medians; every read on a fresh provider process\n", rounds);
  std::printf("%9s %9s | %10s | %10s %7s %6s %-6s | %10s %7s %6s %-6s | %12s | %12s\n", "policies", "body MB", "read ms",
              "fetch ms", "ratio", "goal", "", "OnDemand", "ratio", "goal", "", "peak growth", "provider CPU");
  for (const Row& r : rows) {
    double to_fetch = r.read / r.fetch, to_od = r.read / r.ondemand;
    std::printf("%9zu %9.1f | %10.1f | %10.1f %6.2fx %5.2fx %-6s | %10.1f %6.2fx %5.2fx %-6s | %10.2fx body | %9.1f ms\n", r.count,
                r.body_mb, r.read, r.fetch, to_fetch, kFetchGoal, r.count >= kGoalFrom ? Verdict(to_fetch, kFetchGoal) : "-",
                r.ondemand, to_od, kOnDemandGoal, r.count >= kGoalFrom ? Verdict(to_od, kOnDemandGoal) : "-", r.growth,
                r.cpu);
  }
  // No read can end before its body has arrived: the fetch is the floor of both ratios.
  for (const Row& r : rows) {
    std::printf("%zu policies: the fetch alone is %.2fx On-Demand\n", r.count, r.fetch / r.ondemand);
  }
  for (const Row& r : rows) {
    if (r.fleet <= 0) continue;
    double ratio = r.fleet / r.read;
    std::printf("%zu connections each reading %zu policies at once: %.1f ms against one connection's read %.1f ms: "
                "%.2fx, goal %.2fx %s (provider CPU %.1f ms against %.1f ms)\n",
                fleet, r.count, r.fleet, r.read, ratio, kFleetGoal, Verdict(ratio, kFleetGoal), r.fleet_cpu, r.cpu);
    std::printf("  the same %zu bare fetches at once: %.1f ms against one fetch %.1f ms: %.2fx\n", fleet, r.fleet_fetch,
                r.fetch, r.fleet_fetch / r.fetch);
  }
  std::printf("goals: read at most %.1fx the fetch and at most %.1fx On-Demand from %zu policies up; %zu connections "
              "reading at once at most %.1fx one connection's read\n",
              kFetchGoal, kOnDemandGoal, kGoalFrom, fleet, kFleetGoal);
  curl_global_cleanup();
  return 0;
}
