// The first read of "policies" of "fortios.firewall" for a table of 10,000 realistic policies
// served by the simulated device, through the real provider binary started by the test host:
// from the field request to its answer (device request over HTTPS, body, decoding, 10,000 child
// instances, the answer's encoding). Beside it, in the same run, a bare simdjson parse of the
// same body, and the provider process's peak memory growth over the read against the body's
// size. Each round starts a fresh provider process so that every read is a first read and the
// peak is the read's own.
//
//   bench_fortios_tables [--provider PATH] [--policies N] [--rounds N]
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "llx/convert.h"
#include "logger/logger.h"
#include "providers/fortios/connection/connection.h"
#include "tools/fortios-sim/sim.h"
#include "tools/testhost/host.h"
#include "tools/testhost/provider_client.h"

namespace {

namespace pb = brastel::providers::v1;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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

struct Round {
  double read_ms = 0;
  long long growth = 0;
  size_t children = 0;
};

bool ReadOnce(const std::string& provider, const fortios_sim::Simulator& sim, Round* out) {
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
    out->read_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    out->growth = hwm_after - rss_before;
    out->children = res.Data ? res.Data->Array.size() : 0;
  }
  (void)(*proc)->Shutdown();
  (*proc)->Wait(10s);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string provider = DEFAULT_PROVIDER;
  size_t policies = 10000;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string f = argv[i];
    if (f == "--provider") provider = argv[i + 1];
    else if (f == "--policies") policies = std::stoul(argv[i + 1]);
    else if (f == "--rounds") rounds = std::max(1, std::stoi(argv[i + 1]));
  }

  logger::SetGlobalLevel(logger::Level::Warn);
  auto sim = fortios_sim::Simulator::Start({});
  if (!sim) {
    std::fprintf(stderr, "simulator: %s\n", sim.error().Message().c_str());
    return 1;
  }
  std::string body = fortios_sim::GeneratePolicies(policies);
  (*sim)->SetBody("/api/v2/cmdb/firewall/policy", body);

  // The bare parse: a whole-document simdjson parse of the same body, fresh parser each time.
  std::vector<double> parse_ms;
  simdjson::padded_string padded(body);
  size_t parsed_records = 0;
  for (int i = 0; i < std::max(rounds, 5); ++i) {
    simdjson::dom::parser parser;
    auto t0 = Clock::now();
    simdjson::dom::element doc;
    if (parser.parse(padded).get(doc) != simdjson::SUCCESS) {
      std::fprintf(stderr, "the generated body does not parse\n");
      return 1;
    }
    simdjson::dom::array results;
    if (doc["results"].get(results) == simdjson::SUCCESS) parsed_records = results.size();
    parse_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }

  // The device request alone, through the provider's REST client in this process: HTTPS, the
  // body read whole, nothing decoded.
  std::vector<double> fetch_ms;
  {
    auto asset = std::make_shared<pb::Asset>();
    auto& conf = asset->Connections.emplace_back().emplace();
    conf.Host = (*sim)->address();
    conf.Options["insecure"] = "true";
    auto& cred = conf.Credentials.emplace_back().emplace();
    cred.Password = (*sim)->token();
    auto conn = fortios::NewFortiosConnection(1, asset, &conf);
    if (!conn) {
      std::fprintf(stderr, "connection: %s\n", conn.error().Message().c_str());
      return 1;
    }
    for (int i = 0; i < std::max(rounds, 5); ++i) {
      auto t0 = Clock::now();
      auto got = (*conn)->Client().JsonRequest("GET", "/api/v2/cmdb/firewall/policy", "root");
      fetch_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (!got || got->size() != body.size()) {
        std::fprintf(stderr, "the device request did not answer the body\n");
        return 1;
      }
    }
  }

  std::vector<double> read_ms, growth;
  size_t children = 0;
  for (int i = 0; i < rounds; ++i) {
    Round r;
    if (!ReadOnce(provider, **sim, &r)) return 1;
    read_ms.push_back(r.read_ms);
    growth.push_back(static_cast<double>(r.growth));
    children = r.children;
  }
  if (children != policies || parsed_records != policies) {
    std::fprintf(stderr, "expected %zu policies, read %zu, parsed %zu\n", policies, children, parsed_records);
    return 1;
  }

  double body_mb = body.size() / 1e6;
  double read = Median(read_ms), parse = Median(parse_ms), peak = Median(growth);
  std::printf("policies: %zu, body: %.1f MB, rounds: %d (medians)\n", policies, body_mb, rounds);
  std::printf("first read of fortios.firewall.policies through the provider: %8.1f ms\n", read);
  std::printf("bare simdjson parse of the same body:                         %8.1f ms\n", parse);
  std::printf("  of which the device request alone (HTTPS, body read whole):  %8.1f ms\n", Median(fetch_ms));
  std::printf("ratio read / parse: %.2fx (goal: within 3x)\n", read / parse);
  std::printf("provider peak memory growth over the read: %.1f MB = %.2fx the body (goal: within 3x)\n", peak / 1e6,
              peak / static_cast<double>(body.size()));
  return 0;
}
