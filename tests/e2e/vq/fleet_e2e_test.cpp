// A fleet with a bad device in it: each bad kind of device sits in an inventory beside a healthy
// simulated device, and `vq run --timeout` must answer the healthy one, fail the bad one with a
// reason of its own, and end in bounded time, leaving no socket folder behind.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "providers-sdk/v1/plugin/host/process.h"
#include "tools/fortios-sim/raw_device.h"
#include "tools/fortios-sim/sim.h"

namespace {

using namespace std::chrono_literals;
using fortios_sim::Fault;

const std::string kFleetToken = "tok-Fl33tHx4Pq";

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The reason without what differs from one run to the next (ports, milliseconds, tries).
std::string Shape(const std::string& reason) {
  std::string out;
  for (char c : reason) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      if (out.empty() || out.back() != '#') out += '#';
    } else {
      out += c;
    }
  }
  return out;
}

std::string Asset(const std::string& name, const std::string& address, const std::string& token) {
  const auto colon = address.rfind(':');
  return "    - name: " + name + "\n      connections:\n        - type: fortios\n          host: " +
         address.substr(0, colon) + "\n          port: " + address.substr(colon + 1) +
         "\n          insecure: true\n          credentials:\n            - type: bearer\n              password: " +
         token + "\n";
}

// One vq run of the table and what it left.
struct FleetRun {
  int status = -1;
  std::string out, err;
  std::chrono::steady_clock::duration took{};
  std::map<std::string, nlohmann::json> answers;  // by asset: its JSON line
  std::vector<std::string> left;                  // what stayed in the run's TMPDIR
};

TEST(VqFleet, BadDeviceFailsAloneWithItsOwnReason) {
  fortios_sim::Options o;
  o.token = kFleetToken;
  auto healthy = fortios_sim::Simulator::Start(o);
  ASSERT_TRUE(healthy) << healthy.error().Message();

  struct Case {
    const char* name;
    Fault fault;
    std::vector<std::string> names_one_of;  // the reason in lower case holds one of these
    // Only a device that is slow is worth a longer --timeout (unset: either way).
    std::optional<bool> advises_timeout;
    // Its reason differs from every other case's. Within a --timeout shorter than the provider's
    // connect limit, a device that accepts and stays silent looks like one that answers slowly:
    // both are "no answer in time".
    bool distinct = true;
  } cases[] = {
      {"closed", Fault::kClosed, {"connect", "refused"}, false},
      {"silent", Fault::kSilent, {}, std::nullopt, false},
      {"plain-http", Fault::kPlainHttp, {"tls", "ssl"}, false},
      {"slow", Fault::kSlow, {}, true},
  };
  constexpr int kTimeout = 4;
  // Every run ends in bounded time. Under the sanitizers on two busy cores a run takes about
  // kTimeout + 2 s; the bound is twice that, which still catches a bad device that keeps the run
  // past its --timeout (the provider goes on trying for far longer). How close to its deadline
  // each device stops is measured by the end-to-end benchmark, not here.
  constexpr auto kBound = 2 * std::chrono::seconds(kTimeout + 2);

  std::vector<std::unique_ptr<fortios_sim::RawDevice>> devices;
  for (const auto& c : cases) {
    auto dev = fortios_sim::RawDevice::Start(c.fault);
    ASSERT_TRUE(dev) << dev.error().Message();
    devices.push_back(std::move(*dev));
  }

  // The runs go side by side, each its own vq with its own inventory and TMPDIR.
  std::vector<FleetRun> runs(std::size(cases));
  std::vector<std::string> dirs;
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string t = "/tmp/vq-fleet-XXXXXX";
    dirs.push_back(::mkdtemp(t.data()));
    ::mkdir((dirs[i] + "/tmp").c_str(), 0700);
    std::ofstream(dirs[i] + "/inventory.yaml")
        << "spec:\n  assets:\n" + Asset("fw-healthy", (*healthy)->address(), kFleetToken) +
               Asset(std::string("fw-") + cases[i].name, devices[i]->address(), kFleetToken);
  }
  std::vector<std::thread> threads;
  for (size_t i = 0; i < std::size(cases); ++i) {
    threads.emplace_back([&, i] {
      plugin::host::LaunchOptions l;
      l.binary = VQ_PROGRAM;
      l.args = {"run", "--provider", FORTIOS_PROVIDER, "--inventory", dirs[i] + "/inventory.yaml", "--parallel", "2",
                "--timeout", std::to_string(kTimeout), "--format", "json", "--bundle",
                std::string(VQ_TESTDATA) + "/hostname.json"};
      l.with_cookie = false;
      l.env = {{"TMPDIR", dirs[i] + "/tmp"}};
      const auto start = std::chrono::steady_clock::now();
      // Well past the bound, so that a run that overstays fails here rather than hangs the suite.
      auto r = plugin::host::RunToExit(l, std::chrono::seconds(kTimeout + 30));
      runs[i].took = std::chrono::steady_clock::now() - start;
      runs[i].status = r.status;
      runs[i].out = r.out;
      runs[i].err = r.err;
    });
  }
  for (auto& t : threads) t.join();

  for (size_t i = 0; i < std::size(cases); ++i) {
    std::istringstream lines(runs[i].out);
    for (std::string line; std::getline(lines, line);) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object() && j.contains("asset") && j["asset"].is_string()) runs[i].answers[j["asset"].get<std::string>()] = j;
    }
    if (DIR* d = ::opendir((dirs[i] + "/tmp").c_str())) {
      while (auto* e = ::readdir(d))
        if (e->d_name[0] != '.') runs[i].left.push_back(e->d_name);
      ::closedir(d);
    }
    (void)std::system(("rm -rf '" + dirs[i] + "'").c_str());
  }

  std::map<std::string, std::string> shapes;  // reason shape -> the case that gave it
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    auto& run = runs[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_LT(run.took, kBound)
        << std::chrono::duration_cast<std::chrono::milliseconds>(run.took).count() << " ms";
    EXPECT_EQ(run.left, std::vector<std::string>{});
    EXPECT_EQ(run.answers.size(), 2u) << run.out << run.err;
    const auto& good = run.answers["fw-healthy"];
    EXPECT_EQ(good.contains("value") ? good["value"].dump() : "", "\"FG\"") << good.dump();

    const auto& bad = run.answers[std::string("fw-") + c.name];
    const bool failed = bad.is_object() && bad.contains("error") && bad["error"].is_string();
    EXPECT_TRUE(failed) << bad.dump();
    if (!failed) continue;
    const std::string reason = bad["error"].get<std::string>();
    if (!c.names_one_of.empty()) {
      EXPECT_TRUE(std::any_of(c.names_one_of.begin(), c.names_one_of.end(),
                              [&](const std::string& w) { return Lower(reason).find(w) != std::string::npos; }))
          << reason;
    }
    if (c.advises_timeout) {
      EXPECT_EQ(reason.find("--timeout") != std::string::npos, *c.advises_timeout) << reason;
    }
    if (c.distinct) {
      auto [seen, fresh] = shapes.emplace(Shape(reason), c.name);
      EXPECT_TRUE(fresh) << "the same reason as " << seen->second << ": " << reason;
    }
    EXPECT_EQ(run.out.find(kFleetToken), std::string::npos);
  }
}

}  // namespace
