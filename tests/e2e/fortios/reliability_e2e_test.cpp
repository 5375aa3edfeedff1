// The provider binary against devices and hosts that misbehave: connects that fail over and over,
// a device that echoes the token in its status line, headers and bodies, a device too slow to
// finish its header block, and a host that stops the provider while a read is in flight.
#include <dirent.h>

#include <fstream>
#include <sstream>

#include "tests/e2e/fortios/session.h"
#include "tools/fortios-sim/raw_device.h"

namespace fortios_e2e {
namespace {

const char* kStatus = "/api/v2/monitor/system/status";
const char* kFirmware = "/api/v2/monitor/system/firmware";
const char* kPolicy = "/api/v2/cmdb/firewall/policy";

std::string Fixture(const std::string& name) {
  std::ifstream in("tests/fixtures/fortios/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The open files of a process.
int OpenFiles(int pid) {
  DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!d) return -1;
  int n = 0;
  while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n;
}

std::map<std::string, vt::Ptr<vesk::llx::Primitive>> RawFlags(const fortios_sim::RawDevice& dev, const std::string& token) {
  return {{"hostname", Str(dev.address())},
          {"token", Str(token)},
          {"insecure", Bool(true)},
          {"enable-forti-sdk-logs", Bool(true)}};
}

// A Connect whose platform detection fails leaves nothing behind: no runtime under its id, no
// socket to the device, no client of the host's callback server.
TEST(FortiosReliability, FailedConnectsLeaveNothingBehind) {
  auto s = Launch();
  ASSERT_TRUE(s);
  fortios_sim::Response page;
  page.status = 500;
  page.content_type = "text/html";
  page.body = "<html><body>Internal error</body></html>";
  s->sim->SetResponse(kFirmware, page);

  auto failConnect = [&] {
    pb::ParseCLIRes parsed;
    ASSERT_TRUE(s->Parse(s->Flags(), &parsed).ok());
    pb::ConnectRes res;
    auto st = s->Connect(parsed.Asset, &res);
    EXPECT_EQ(st.error_message(), "could not detect asset platform");
  };
  constexpr int kWarmUp = 3, kMore = 40;
  for (int i = 0; i < kWarmUp; ++i) failConnect();
  const int before = OpenFiles(s->proc->pid());
  ASSERT_GT(before, 0);
  for (int i = 0; i < kMore; ++i) failConnect();
  // Channels close on gRPC's own threads: give them a moment.
  int after = OpenFiles(s->proc->pid());
  for (int i = 0; i < 100 && after > before + 2; ++i) {
    std::this_thread::sleep_for(20ms);
    after = OpenFiles(s->proc->pid());
  }
  EXPECT_LE(after, before + 2) << "open files grew from " << before << " to " << after;

  // Every failed id is unknown; the next good connect is served.
  for (uint32_t id : {1u, 2u, static_cast<uint32_t>(kWarmUp + kMore)}) {
    grpc::Status st;
    s->Get(id, "fortios.system.global", "", "hostname", &st);
    EXPECT_EQ(st.error_message(), "connection " + std::to_string(id) + " not found");
  }
  s->sim->ClearOverrides();
  auto good = s->ParseAndConnect(s->Flags());
  EXPECT_EQ(good.Id, static_cast<uint32_t>(kWarmUp + kMore + 1));
  s->Get(good.Id, "fortios.system.global", "", "");
}

// Whatever the device echoes, in its reason phrase, its headers or its bodies, the token reaches
// neither the process's standard error, nor the standard-I/O stream, nor any answer to the host,
// at the default level and at trace level.
TEST(FortiosReliability, EchoedTokenIsMaskedInLogsAndErrors) {
  const std::string token = "echoed-token-7f3b2d91";
  const std::string html = "<html><body>Rejected Bearer " + token + "</body></html>";
  for (const char* level : {"", "trace"}) {
    SCOPED_TRACE(*level ? level : "default level");
    LaunchSettings settings;
    if (*level) settings.args = {"--log-level", level};
    auto s = Launch(settings);
    ASSERT_TRUE(s);
    auto dev = fortios_sim::RawDevice::Start();
    ASSERT_TRUE(dev) << dev.error().Message();
    std::string errors;

    fortios_sim::RawAnswer refused;
    refused.head = "HTTP/1.1 401 Rejected Bearer " + token + "\r\nWWW-Authenticate: Bearer " + token + "\r\n";
    refused.body = html;
    (*dev)->Answer(kStatus, refused);
    pb::ParseCLIRes parsed;
    ASSERT_TRUE(s->Parse(RawFlags(**dev, token), &parsed).ok());
    pb::ConnectRes res;
    auto st = s->Connect(parsed.Asset, &res);
    EXPECT_EQ(st.error_message(), "authentication failed: 401 Rejected Bearer ********");
    errors += st.error_message() + "\n";

    fortios_sim::RawAnswer ok;
    ok.head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Echo: Bearer " + token + "\r\n";
    ok.body = R"({"results":{"hostname":")" + token + R"("},"serial":")" + token + R"("})";
    (*dev)->Answer(kStatus, ok);
    fortios_sim::RawAnswer failing;
    failing.head = "HTTP/1.1 500 Rejected Bearer " + token + "\r\nContent-Type: text/html\r\nX-Echo: " + token + "\r\n";
    failing.body = html;
    (*dev)->Answer(kFirmware, failing);
    st = s->Connect(parsed.Asset, &res);
    EXPECT_EQ(st.error_message(), "could not detect asset platform");
    errors += st.error_message() + "\n";

    fortios_sim::RawAnswer firmware;
    firmware.body = Fixture("monitor-system-firmware-v745-synth.json");
    (*dev)->Answer(kFirmware, firmware);
    (*dev)->Answer(kPolicy, failing);
    st = s->Connect(parsed.Asset, &res);
    ASSERT_TRUE(st.ok()) << st.error_message();
    s->Get(res.Id, "fortios.firewall", "", "");
    grpc::Status get;
    auto policies = s->Get(res.Id, "fortios.firewall", "fortios.firewall", "policies", &get);
    errors += get.error_message() + "\n" + policies.Error + "\n";
    EXPECT_NE(errors.find("FortiOS answered 500 Rejected Bearer ********: invalid JSON"), std::string::npos)
        << errors;

    ASSERT_TRUE(s->proc->WaitForProcessErr("FortiOS answered the read with an error status", 5s))
        << s->proc->ProcessErr();
    std::string all = s->proc->ProcessErr() + s->proc->StdioErr() + s->proc->StdioOut();
    EXPECT_NE(all.find("Rejected Bearer ********"), std::string::npos) << all;
    EXPECT_EQ(all.find(token), std::string::npos) << all;
    EXPECT_EQ(errors.find(token), std::string::npos) << errors;
    (*dev)->Stop();
  }
}

// The host's stop ends the process at once, whatever device read is in flight.
TEST(FortiosReliability, ShutdownDoesNotWaitForADeviceRead) {
  auto s = Launch();
  ASSERT_TRUE(s);
  auto dev = fortios_sim::RawDevice::Start();
  ASSERT_TRUE(dev) << dev.error().Message();
  fortios_sim::RawAnswer slow;
  slow.head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Slow: " + std::string(100, 's') + "\r\n";
  slow.body = "{}";
  slow.byte_interval = 200ms;  // about half a minute for the head
  (*dev)->Answer(kStatus, slow);
  pb::ParseCLIRes parsed;
  ASSERT_TRUE(s->Parse(RawFlags(**dev, "slow-device-token"), &parsed).ok());
  grpc::Status connect_status;
  std::thread connecting([&] {
    pb::ConnectRes res;
    connect_status = s->Connect(parsed.Asset, &res);
  });
  for (int i = 0; i < 250 && (*dev)->RequestCount(kStatus) == 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ((*dev)->RequestCount(kStatus), 1u);

  auto stopping = std::chrono::steady_clock::now();
  EXPECT_FALSE(s->proc->Shutdown());
  auto status = s->proc->Wait(5s);
  auto took = std::chrono::steady_clock::now() - stopping;
  connecting.join();
  ASSERT_TRUE(status.has_value()) << "the provider still runs 5 s after the host stopped it";
  EXPECT_EQ(*status, 0);
  EXPECT_LT(took, 3s);
  EXPECT_FALSE(connect_status.ok());
  (*dev)->Stop();
}

// A device that answers a byte at a time is tried once, and the read ends at its limit.
TEST(FortiosReliability, SlowDeviceIsTriedOnceWithinTheLimit) {
  LaunchSettings settings;
  settings.env["FORTIOS_TEST_REQUEST_LIMIT_MS"] = "500";
  auto s = Launch(settings);
  ASSERT_TRUE(s);
  auto dev = fortios_sim::RawDevice::Start();
  ASSERT_TRUE(dev) << dev.error().Message();
  fortios_sim::RawAnswer slow;
  slow.head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Slow: " + std::string(100, 's') + "\r\n";
  slow.body = "{}";
  slow.byte_interval = 50ms;
  (*dev)->Answer(kStatus, slow);
  pb::ParseCLIRes parsed;
  ASSERT_TRUE(s->Parse(RawFlags(**dev, "slow-device-token"), &parsed).ok());
  pb::ConnectRes res;
  auto st = s->Connect(parsed.Asset, &res);
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.error_message().find("timed out"), std::string::npos) << st.error_message();
  EXPECT_EQ((*dev)->RequestCount(kStatus), 1u);
  (*dev)->Stop();
}

}  // namespace
}  // namespace fortios_e2e
