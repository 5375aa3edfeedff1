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
//     ondemand_pass.h; the parser is made once and reused) that extracts the fields the provider
//     makes of each policy: the floor for decoding;
// and the provider process's peak memory growth over the read against the body's size. Every
// read starts a fresh provider process, so that it is a first read and the peak is its own.
//
//   bench_fortios_tables [--provider PATH] [--counts 1000,10000,50000] [--rounds N]
//                        [--fixtures DIR]
#include <curl/curl.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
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

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// ---- the provider's read ----

struct Read {
  double ms = 0;
  long long growth = 0;
  size_t children = 0;
};

bool ReadOnce(const std::string& provider, const fortios_sim::Simulator& sim, Read* out) {
  testhost::LaunchOptions o;
  o.binary = provider;
  auto proc = testhost::PluginProcess::Start(o);
  if (!proc) {
    std::fprintf(stderr, "cannot start %s: %s\n", provider.c_str(), proc.error().Message().c_str());
    return false;
  }
  testhost::ProviderClient client((*proc)->channel());
  testhost::RecordingCallback callback;
  auto cb = (*proc)->ServeCallback(&callback);
  pb::ParseCLIReq parse;
  parse.Connector = "fortios";
  parse.Flags["hostname"] = llx::StringData(sim.address())->Result().Data;
  parse.Flags["token"] = llx::StringData(sim.token())->Result().Data;
  parse.Flags["insecure"] = llx::BoolData(true)->Result().Data;
  pb::ParseCLIRes parsed;
  pb::ConnectReq creq;
  pb::ConnectRes conn;
  bool ok = cb && client.ParseCLI(parse, &parsed).ok();
  if (ok) {
    creq.Asset = parsed.Asset;
    creq.CallbackServer = *cb;
    auto st = client.Connect(creq, &conn);
    ok = st.ok();
    if (!ok) std::fprintf(stderr, "connect: %s\n", st.error_message().c_str());
  }
  pb::DataReq req;
  req.Connection = conn.Id;
  req.Resource = "fortios.firewall";
  pb::DataRes res;
  ok = ok && client.GetData(req, &res).ok();
  if (ok) {
    req.ResourceId = "fortios.firewall";
    req.Field = "policies";
    long long rss_before = StatusBytes((*proc)->pid(), "VmRSS");
    auto t0 = Clock::now();
    auto st = client.GetData(req, &res);
    auto t1 = Clock::now();
    long long hwm_after = StatusBytes((*proc)->pid(), "VmHWM");
    ok = st.ok() && res.Data && res.Error.empty();
    if (!ok) std::fprintf(stderr, "read: %s %s\n", st.error_message().c_str(), res.Error.c_str());
    out->ms = Ms(t1 - t0);
    out->growth = hwm_after - rss_before;
    out->children = res.Data ? res.Data->Array.size() : 0;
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
  double read = 0, fetch = 0, ondemand = 0, growth = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string provider = DEFAULT_PROVIDER;
  std::vector<size_t> counts = {1000, 10000, 50000};
  int rounds = 3;
  fortios_sim::Options sim_opts;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string f = argv[i];
    if (f == "--provider") provider = argv[i + 1];
    else if (f == "--counts") counts = ParseCounts(argv[i + 1]);
    else if (f == "--rounds") rounds = std::max(1, std::stoi(argv[i + 1]));
    else if (f == "--fixtures") sim_opts.fixtures_dir = argv[i + 1];
  }

  logger::SetGlobalLevel(logger::Level::Warn);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto sim = fortios_sim::Simulator::Start(sim_opts);
  if (!sim) {
    std::fprintf(stderr, "simulator: %s\n", sim.error().Message().c_str());
    return 1;
  }
  OnDemandPass on_demand;
  std::printf("simdjson On-Demand built for: %s\n", on_demand.Implementation().c_str());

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

    std::vector<double> read_ms, fetch_ms, od_ms, growth;
    std::string fetched;
    fetched.reserve(body.size());
    for (int i = 0; i < rounds; ++i) {
      // Alternating, so that all three see the same machine state.
      Read r;
      if (!ReadOnce(provider, **sim, &r)) return 1;
      if (r.children != count) {
        std::fprintf(stderr, "expected %zu policies, read %zu\n", count, r.children);
        return 1;
      }
      read_ms.push_back(r.ms);
      growth.push_back(static_cast<double>(r.growth));

      double ms = 0;
      if (!FetchOnce(**sim, &fetched, &ms)) return 1;
      if (fetched != body) {
        std::fprintf(stderr, "the fetch did not answer the body\n");
        return 1;
      }
      fetch_ms.push_back(ms);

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
    rows.push_back(row);
    std::fprintf(stderr, "%zu policies done\n", count);
  }
  (*sim)->Stop();

  std::printf("rounds: %d per size, medians; every read on a fresh provider process\n", rounds);
  std::printf("%9s %9s | %10s | %10s %7s | %10s %7s | %12s\n", "policies", "body MB", "read ms", "fetch ms",
              "ratio", "OnDemand", "ratio", "peak growth");
  for (const Row& r : rows) {
    std::printf("%9zu %9.1f | %10.1f | %10.1f %6.2fx | %10.1f %6.2fx | %10.2fx body\n", r.count, r.body_mb,
                r.read, r.fetch, r.read / r.fetch, r.ondemand, r.read / r.ondemand, r.growth);
  }
  std::printf("goals: read within 1.5x the fetch and within 3x On-Demand\n");
  curl_global_cleanup();
  return 0;
}
