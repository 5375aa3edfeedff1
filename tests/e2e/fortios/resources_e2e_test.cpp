// Every FortiOS resource and field through the provider binary: the whole vocabulary read by the
// test host program against the simulated device, typed answers, preloading with StoreData,
// replayed recordings, and list fields read once per container even under concurrent first reads.
#include <fstream>
#include <latch>
#include <sstream>
#include <thread>

#include "tests/e2e/fortios/session.h"

namespace fortios_e2e {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size())) {
    text.replace(p, from.size(), to);
  }
  return text;
}

// The test host program reads every resource and field of a v7 device; its output is compared
// line by line with the reviewed transcript in testdata (the device's address written as HOST).
TEST(FortiosResources, EveryResourceAndFieldThroughTheTestHost) {
  // The simulator starts with default options. The request-count loop at the end of this test
  // checks it against the V7 profile's fixtures.
  auto sim = fortios_sim::Simulator::Start({});
  ASSERT_TRUE(sim) << sim.error().Message();
  testhost::LaunchOptions o;
  o.binary = TESTHOST_PROGRAM;
  o.with_cookie = false;
  // The test host program takes the provider binary as its first argument, followed by the
  // provider's connection flags.
  o.args = {FORTIOS_PROVIDER, "--hostname", (*sim)->address(), "--token", "sim-token", "--insecure", "true"};
  auto run = testhost::RunToExit(o, 120s);
  ASSERT_EQ(run.status, 0) << run.err;
  // The simulator's address changes from run to run, so it is rewritten as HOST before the output
  // is compared with the transcript.
  std::string got = ReplaceAll(run.out, (*sim)->address(), "HOST");
  std::string want = ReadFile("tests/e2e/fortios/testdata/testhost-v7.txt");
  ASSERT_FALSE(want.empty());
  std::istringstream g(got), w(want);
  std::string gl, wl;
  int line = 0;
  // Both streams are read in step. The loop ends only when both are exhausted, and ASSERT_EQ stops
  // the test at the first line where one stream has ended and the other has not. EXPECT_EQ on each
  // line lets every differing line be reported, not just the first.
  while (true) {
    bool more_g = static_cast<bool>(std::getline(g, gl));
    bool more_w = static_cast<bool>(std::getline(w, wl));
    ++line;
    if (!more_g && !more_w) break;
    ASSERT_EQ(more_g, more_w) << "line " << line << ": output and transcript differ in length";
    EXPECT_EQ(gl, wl) << "line " << line;
  }
  // Every table was read once.
  for (const auto& [path, file] : fortios_sim::DefaultFixtures(fortios_sim::Profile::V7)) {
    SCOPED_TRACE(path);
    // The firmware table is fetched twice: once by platform detection during Connect and once when
    // the firmware resource itself is read. Every other fixture path is fetched exactly once.
    size_t want_count = path == "/api/v2/monitor/system/firmware" ? 2 : 1;  // detection and the resource
    EXPECT_EQ((*sim)->RequestCount(path), want_count);
  }
}

TEST(FortiosResources, TypedAnswers) {
  auto s = Launch();
  ASSERT_TRUE(s);
  uint32_t conn = s->ParseAndConnect(s->Flags()).Id;
  // The first connect in a freshly launched process is given id 1.
  ASSERT_EQ(conn, 1u);
  // Creating each resource with an empty id and field returns data whose type is "\x1b" followed
  // by the resource name.
  for (const char* r : {"fortios.system.firmware", "fortios.system.global", "fortios.firewall"}) {
    auto made = s->Get(conn, r, "", "");
    ASSERT_TRUE(made.Data);
    EXPECT_EQ(made.Data->Type, std::string("\x1b") + r);
  }
  const std::string kVersionInfo = "fortios.system.firmware.versionInfo";
  // An empty value skips the byte comparison. The elements field is the expected Array size. A
  // non-empty error means r.Error must equal it and no Data may be returned.
  struct Case {
    const char* resource;
    const char* id;
    const char* field;
    std::string type;
    std::string value;   // the value bytes (ints compared separately)
    size_t elements = 0;
    std::string error;
  } cases[] = {
      {"fortios.system.global", "", "hostname", "\x07", "FG", 0, ""},
      {"fortios.system.global", "", "adminSshPort", "\x05", "", 0, ""},
      {"fortios.system.firmware", "", "current", "\x1b" + kVersionInfo, "current", 0, ""},
      {"fortios.system.firmware", "", "available", "\x19\x1b" + kVersionInfo, "", 2, ""},
      {"fortios.firewall", "fortios.firewall", "policies", "\x19\x1b" "fortios.firewall.policy", "", 3, ""},
      {"fortios.firewall.policy", "2", "srcintf", "\x19\x07", "", 2, ""},
      {"fortios.system.global", "", "Hostname", "", "", 0,
       "cannot find 'Hostname' in resource 'fortios.system.global'"},
      {"fortios.system.global", "", "__id", "", "", 0, "cannot find '__id' in resource 'fortios.system.global'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.resource) + "." + c.field);
    // A field-level failure comes back in DataRes.Error while the gRPC status is still OK, so
    // Get's default check still passes for the error cases.
    auto r = s->Get(conn, c.resource, c.id, c.field);
    EXPECT_EQ(r.Error, c.error);
    if (!c.error.empty()) {
      EXPECT_FALSE(r.Data);
      continue;
    }
    ASSERT_TRUE(r.Data);
    EXPECT_EQ(r.Data->Type, c.type);
    if (!c.value.empty()) {
      EXPECT_EQ(r.Data->Value.str(), c.value);
    }
    EXPECT_EQ(r.Data->Array.size(), c.elements);
  }
  // The port comes back as raw value bytes, so IntOf decodes it before it is compared with 22.
  EXPECT_EQ(IntOf(s->Get(conn, "fortios.system.global", "", "adminSshPort")), 22);

  grpc::Status st;
  s->Get(conn, "fortios.system.foo", "", "", &st);
  EXPECT_EQ(st.error_message(), "cannot find resource fortios.system.foo in this provider");
  // An unknown resource name and a missing instance both fail the gRPC status itself, not just
  // DataRes.Error.
  s->Get(conn, "fortios.firewall.policy", "999", "name", &st);
  EXPECT_EQ(st.error_message(), "resource 'fortios.firewall.policy' (id: 999) doesn't exist");
}

// Wraps the Result of a raw data value in a Ptr, the form that resource field maps take in
// StoreData requests and recordings.
vt::Ptr<vesk::llx::Result> Res(const llx::RawDataPtr& v) { return vt::Ptr<vesk::llx::Result>(v->Result()); }

// One StoreReq mixes a valid field, a type mismatch and an unknown field on global with a new
// address instance. The call returns UNKNOWN, but its message names only the two bad fields, and
// the valid field and the address are still stored.
TEST(FortiosResources, StoreDataTypeMismatchesAndUnknownFields) {
  auto s = Launch();
  ASSERT_TRUE(s);
  uint32_t conn = s->ParseAndConnect(s->Flags()).Id;
  s->Get(conn, "fortios.system.global", "", "");
  // This is the number of device requests after global's first read. The test compares against it
  // at the end to show that storing and reading preloaded data send nothing to the device.
  size_t before = s->sim->Requests().size();

  pb::StoreReq store;
  store.Connection = conn;
  auto& global = store.Resources.emplace_back().emplace();
  global.Name = "fortios.system.global";
  global.Id = "";
  global.Fields["admintimeout"] = Res(llx::IntData(9));
  // Here an int is given to hostname, which the device reports as a string, so this field is
  // rejected as a type mismatch.
  global.Fields["hostname"] = Res(llx::IntData(5));
  global.Fields["nope"] = Res(llx::StringData("x"));
  auto& addr = store.Resources.emplace_back().emplace();
  addr.Name = "fortios.firewall.address";
  addr.Id = "stored";
  addr.Fields["name"] = Res(llx::StringData("stored"));
  addr.Fields["subnet"] = Res(llx::StringData("10.9.0.0 255.255.0.0"));
  pb::StoreRes sres;
  auto st = s->client->StoreData(store, &sres);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::UNKNOWN);
  const std::string msg = st.error_message();
  EXPECT_NE(msg.find("failed to add cached fortios.system.global (id: ), field error: [fortios] cannot set 'hostname' "
                     "in resource 'fortios.system.global', type does not match"),
            std::string::npos)
      << msg;
  EXPECT_NE(msg.find("failed to add cached fortios.system.global (id: ), field error: [fortios] cannot set 'nope' in "
                     "resource 'fortios.system.global', field not found"),
            std::string::npos)
      << msg;
  // The accepted field and the other resource must not appear in the error text at all.
  EXPECT_EQ(msg.find("admintimeout"), std::string::npos) << msg;
  EXPECT_EQ(msg.find("stored"), std::string::npos) << msg;

  // The stored 9 is read back in place of whatever value the device reports for admintimeout.
  EXPECT_EQ(IntOf(s->Get(conn, "fortios.system.global", "", "admintimeout")), 9);
  auto subnet = s->Get(conn, "fortios.firewall.address", "stored", "subnet");
  ASSERT_TRUE(subnet.Data);
  EXPECT_EQ(subnet.Data->Value.str(), "10.9.0.0 255.255.0.0");
  // A list stored before its first read takes the place of the device's table.
  pb::StoreReq lists;
  lists.Connection = conn;
  auto& fw = lists.Resources.emplace_back().emplace();
  fw.Name = "fortios.firewall";
  fw.Id = "fortios.firewall";
  // The list is given a type but no elements, so it is stored as an empty list.
  auto& pol = fw.Fields["policies"].emplace().Data.emplace();
  pol.Type = "\x19\x1b" "fortios.firewall.policy";
  ASSERT_TRUE(s->client->StoreData(lists, &sres).ok());
  auto policies = s->Get(conn, "fortios.firewall", "fortios.firewall", "policies");
  ASSERT_TRUE(policies.Data);
  // Zero elements shows the stored list was served rather than the device's policy table.
  EXPECT_EQ(policies.Data->Array.size(), 0u);
  EXPECT_EQ(s->sim->Requests().size(), before) << "preloading asks the device nothing";
}

// Builds a Result holding a list of resource references. The list's type is "\x19\x1b" plus the
// name, and each element is typed "\x1b" plus the name, with the id as its value. For example,
// ("fortios.firewall.policy", {"7"}) yields one element whose value is "7".
vt::Ptr<vesk::llx::Result> ResourceList(const std::string& name, const std::vector<std::string>& ids) {
  vt::Ptr<vesk::llx::Result> r = vt::Ptr<vesk::llx::Result>::Make();
  auto& d = r->Data.emplace();
  d.Type = "\x19\x1b" + name;
  for (const auto& id : ids) {
    auto& e = d.Array.emplace_back().emplace();
    e.Type = "\x1b" + name;
    e.Value = id;
  }
  return r;
}

TEST(FortiosResources, RecordingsReplayWithoutDeviceRequests) {
  auto s = Launch();
  ASSERT_TRUE(s);
  pb::ResourceData firewall;
  firewall.Name = "fortios.firewall";
  firewall.Id = "fortios.firewall";
  firewall.Fields["policies"] = ResourceList("fortios.firewall.policy", {"7"});
  // Recordings are registered on the callback before Connect, and Connect is then sent with
  // HasRecording set, so the provider can replay them.
  s->callback.AddRecording(firewall);
  pb::ResourceData policy;
  policy.Name = "fortios.firewall.policy";
  policy.Id = "7";
  policy.Fields["__id"] = Res(llx::StringData("7"));
  policy.Fields["policyid"] = Res(llx::IntData(7));
  policy.Fields["name"] = Res(llx::StringData("recorded"));
  s->callback.AddRecording(policy);
  pb::ResourceData address;
  address.Name = "fortios.firewall.address";
  address.Id = "rec-addr";
  address.Fields["__id"] = Res(llx::StringData("rec-addr"));
  address.Fields["name"] = Res(llx::StringData("rec-addr"));
  address.Fields["subnet"] = Res(llx::StringData("10.0.0.0 255.0.0.0"));
  s->callback.AddRecording(address);

  uint32_t conn = s->ParseAndConnect(s->Flags(), /*recording=*/true).Id;
  // Clearing requests here drops the platform detection done by Connect, so the final check counts
  // only what the field reads cause.
  s->sim->ClearRequests();

  auto made = s->Get(conn, "fortios.firewall", "", "");
  ASSERT_TRUE(made.Data);
  auto policies = s->Get(conn, "fortios.firewall", "fortios.firewall", "policies");
  ASSERT_TRUE(policies.Data) << policies.Error;
  ASSERT_EQ(policies.Data->Array.size(), 1u);
  EXPECT_EQ(policies.Data->Array[0]->Value.str(), "7");
  auto name = s->Get(conn, "fortios.firewall.policy", "7", "name");
  ASSERT_TRUE(name.Data);
  EXPECT_EQ(name.Data->Value.str(), "recorded");
  EXPECT_EQ(IntOf(s->Get(conn, "fortios.firewall.policy", "7", "policyid")), 7);
  // An instance the cache lacks is rebuilt from the recording.
  auto subnet = s->Get(conn, "fortios.firewall.address", "rec-addr", "subnet");
  ASSERT_TRUE(subnet.Data);
  EXPECT_EQ(subnet.Data->Value.str(), "10.0.0.0 255.0.0.0");
  // The streamed message is evaluated only when the expectation fails, so front() is reached only
  // when Requests() is non-empty.
  EXPECT_TRUE(s->sim->Requests().empty()) << s->sim->Requests().front().path;
}

TEST(FortiosResources, ListsAreReadOncePerContainerUnderConcurrentFirstReads) {
  auto s = Launch();
  ASSERT_TRUE(s);
  uint32_t conn = s->ParseAndConnect(s->Flags()).Id;
  // The policy table is replaced with 200 generated policies, which the count at the end of this
  // test checks.
  s->sim->SetBody("/api/v2/cmdb/firewall/policy", fortios_sim::GeneratePolicies(200));
  struct List {
    const char* container;
    const char* field;
    const char* path;
  } lists[] = {
      {"fortios.firewall", "policies", "/api/v2/cmdb/firewall/policy"},
      {"fortios.firewall", "addresses", "/api/v2/cmdb/firewall/address"},
      {"fortios.firewall", "addressGroups", "/api/v2/cmdb/firewall/addrgrp"},
      {"fortios.firewall", "serviceCustoms", "/api/v2/cmdb/firewall.service/custom"},
      {"fortios.router", "staticRoutes", "/api/v2/cmdb/router/static"},
      {"fortios.network", "interfaces", "/api/v2/cmdb/system/interface"},
  };
  // Each container is created beforehand, so the threads race only on the first read of the list
  // field.
  for (const char* c : {"fortios.firewall", "fortios.router", "fortios.network"}) s->Get(conn, c, "", "");
  for (const auto& l : lists) {
    SCOPED_TRACE(l.field);
    constexpr int kThreads = 16;
    // The latch releases all 16 threads together once every one has arrived, so their first reads
    // overlap as much as possible.
    std::latch start(kThreads);
    // Each thread writes only its own preallocated slot, so no lock is needed; join gives the main
    // thread the results.
    std::vector<pb::DataRes> answers(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        answers[i] = s->Get(conn, l.container, l.container, l.field);
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_TRUE(answers[0].Data);
    EXPECT_FALSE(answers[0].Data->Array.empty());
    // Every concurrent reader must get exactly the same answer as the first.
    for (const auto& a : answers) EXPECT_EQ(a, answers[0]);
    // One more sequential read after the race must also be served from the cache, so the device
    // request count stays at 1.
    s->Get(conn, l.container, l.container, l.field);
    EXPECT_EQ(s->sim->RequestCount(l.path), 1u);
  }
  auto policies = s->Get(conn, "fortios.firewall", "fortios.firewall", "policies");
  EXPECT_EQ(policies.Data->Array.size(), 200u);
}

}  // namespace
}  // namespace fortios_e2e
