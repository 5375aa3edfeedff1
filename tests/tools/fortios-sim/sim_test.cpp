// The simulated device answers as a device does: token checked, captures served, requests
// recorded, faults injected.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tools/fortios-sim/sim.h"

namespace {

httplib::Result Get(fortios_sim::Simulator& sim, const std::string& path, const std::string& token) {
  httplib::SSLClient cli("127.0.0.1", sim.port());
  cli.enable_server_certificate_verification(false);
  cli.set_read_timeout(5, 0);
  httplib::Headers h = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
  return cli.Get(path + "?vdom=root", h);
}

TEST(FortiosSim, ServesRecordsAndInjects) {
  auto sim = fortios_sim::Simulator::Start({});
  ASSERT_TRUE(sim) << sim.error().Message();
  auto& s = **sim;

  auto ok = Get(s, "/api/v2/cmdb/system/global", s.token());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_NE(ok->body.find("\"hostname\""), std::string::npos);

  auto denied = Get(s, "/api/v2/cmdb/system/global", "wrong");
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 401);
  EXPECT_NE(denied->body.find("<html"), std::string::npos);

  auto missing = Get(s, "/api/v2/cmdb/nothing/here", s.token());
  EXPECT_EQ(missing->status, 404);

  auto reqs = s.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].query, "vdom=root");
  EXPECT_EQ(reqs[0].authorization, "Bearer " + s.token());
  EXPECT_EQ(reqs[0].content_type, "application/json");
  EXPECT_EQ(s.RequestCount("/api/v2/cmdb/system/global"), 2u);

  fortios_sim::Response fault;
  fault.status = 500;
  fault.body = "<html>oops</html>";
  s.SetResponse("/api/v2/cmdb/system/dns", fault);
  EXPECT_EQ(Get(s, "/api/v2/cmdb/system/dns", s.token())->status, 500);

  fortios_sim::Response drop;
  drop.drop = true;
  drop.body = "{}";
  s.SetResponse("/api/v2/cmdb/system/ntp", drop);
  auto dropped = Get(s, "/api/v2/cmdb/system/ntp", s.token());
  EXPECT_FALSE(dropped && dropped->body == "{}");

  s.SetBody("/api/v2/cmdb/firewall/policy", fortios_sim::GeneratePolicies(3));
  auto gen = Get(s, "/api/v2/cmdb/firewall/policy", s.token());
  EXPECT_NE(gen->body.find("\"policyid\":3"), std::string::npos);
}

}  // namespace

namespace {

TEST(FortiosSim, CapturedPolicyShape) {
  const std::string dir = fortios_sim::Options().fixtures_dir;
  auto capture = nlohmann::ordered_json::parse(
      [&] {
        std::ifstream in(dir + "/" + fortios_sim::kCapturedPolicyFixture);
        return std::string(std::istreambuf_iterator<char>(in), {});
      }());
  std::vector<std::string> want_keys;
  for (auto it = capture["results"][0].begin(); it != capture["results"][0].end(); ++it) want_keys.push_back(it.key());

  auto table = fortios_sim::GenerateCapturedPolicies(20, dir);
  ASSERT_TRUE(table) << table.error().Message();
  auto doc = nlohmann::ordered_json::parse(*table);
  EXPECT_EQ(doc["version"], "v7.4.5");
  ASSERT_EQ(doc["results"].size(), 20u);
  std::set<std::string> names, uuids;
  for (size_t i = 0; i < 20; ++i) {
    const auto& r = doc["results"][i];
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, want_keys) << "record " << i;
    EXPECT_EQ(r["policyid"], i + 1);
    EXPECT_EQ(r["q_origin_key"], i + 1);
    names.insert(r["name"].get<std::string>());
    uuids.insert(r["uuid"].get<std::string>());
  }
  EXPECT_EQ(names.size(), 20u);
  EXPECT_EQ(uuids.size(), 20u);
  EXPECT_GE(want_keys.size(), 130u);
  // About 5.4 KB per record in the device's layout.
  EXPECT_GT(table->size(), 20u * 5000);
  EXPECT_LT(table->size(), 20u * 6000);

  EXPECT_FALSE(fortios_sim::GenerateCapturedPolicies(1, "/nonexistent"));
}

}  // namespace

namespace {

// A profile is one device: its status answer and its firmware answer name the same firmware.
TEST(FortiosSim, EachProfileIsOneFirmware) {
  const std::string dir = fortios_sim::Options().fixtures_dir;
  auto read = [&](const std::string& file) {
    std::ifstream in(dir + "/" + file);
    return nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
  };
  struct Case {
    fortios_sim::Profile profile;
    const char* version;
    int build;
  } cases[] = {
      {fortios_sim::Profile::V600, "v6.0.0", 76},
      {fortios_sim::Profile::V624, "v6.2.4", 1112},
      {fortios_sim::Profile::V7, "v7.4.5", 2702},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    auto files = fortios_sim::DefaultFixtures(c.profile);
    auto status = read(files.at("/api/v2/monitor/system/status"));
    auto firmware = read(files.at("/api/v2/monitor/system/firmware"));
    ASSERT_FALSE(status.is_discarded());
    ASSERT_FALSE(firmware.is_discarded());
    EXPECT_EQ(status["version"], c.version);
    EXPECT_EQ(status["build"], c.build);
    EXPECT_EQ(firmware["version"], c.version);
    EXPECT_EQ(firmware["build"], c.build);
    EXPECT_EQ(firmware["serial"], status["serial"]);
    EXPECT_EQ(firmware["results"]["current"]["version"], c.version);
    EXPECT_EQ(firmware["results"]["current"]["build"], c.build);
  }
}

}  // namespace
