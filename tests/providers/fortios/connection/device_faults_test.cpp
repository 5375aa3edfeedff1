// The REST client against a device that misbehaves below the body: a reason phrase that echoes
// the token, headers sent a byte at a time, a header block no client should hold, a refused
// host name far too long to repeat. What is retried, what is masked, and how long it may take.
#include <gtest/gtest.h>

#include <mutex>

#include "logger/logger.h"
#include "providers/fortios/connection/connection.h"
#include "providers/fortios/connection/rest_client.h"
#include "providers/fortios/connection/stdlog.h"
#include "tools/fortios-sim/raw_device.h"

namespace {

namespace pb = brastel::providers::v1;
using namespace std::chrono_literals;

const char* kStatus = "/api/v2/monitor/system/status";
const char* kPolicy = "/api/v2/cmdb/firewall/policy";
const std::string kToken = "raw-device-token-5a1c9e";

// Everything the process logs while it lives: the structured logger at trace level and the
// standard log output.
class Logs {
 public:
  Logs() : previous_(logger::Get()), level_(logger::GlobalLevel()) {
    logger::SetLogger(logger::NewConsoleWriter(memory_, true));
    logger::SetGlobalLevel(logger::Level::Trace);
    fortios::stdlog::SetOutputForTest([this](std::string_view l) { memory_.Write(l); });
  }
  ~Logs() {
    fortios::stdlog::SetOutputForTest(nullptr);
    logger::SetLogger(previous_);
    logger::SetGlobalLevel(level_);
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(memory_.mu);
    return memory_.text;
  }

 private:
  struct Memory final : logger::Writer {
    std::mutex mu;
    std::string text;
    logger::WriteResult Write(std::string_view p) override {
      std::lock_guard<std::mutex> lock(mu);
      text.append(p);
      return {p.size(), {}};
    }
  } memory_;
  decltype(logger::Get()) previous_;
  logger::Level level_;
};

class DeviceFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    fortios::SetRetryPause(1ms);
    auto dev = fortios_sim::RawDevice::Start();
    ASSERT_TRUE(dev) << dev.error().Message();
    dev_ = std::move(*dev);
    fortios_sim::RawAnswer ok;
    ok.body = R"({"status":"success","results":{"hostname":"fw"}})";
    dev_->Answer(kStatus, ok);
  }
  void TearDown() override {
    dev_->Stop();
    fortios::SetRetryPause(1000ms);
  }

  utils::Expected<std::shared_ptr<fortios::RestClient>> Client(std::chrono::milliseconds limit = 120s) {
    fortios::RestClientOptions o;
    o.host = dev_->address();
    o.token = kToken;
    o.insecure = true;
    o.total_timeout = limit;
    return fortios::NewRestClient(o);
  }

  utils::Expected<std::shared_ptr<fortios::FortiosConnection>> Connect() {
    auto asset = std::make_shared<pb::Asset>();
    auto& conf = asset->Connections.emplace_back().emplace();
    conf.Type = "fortios";
    conf.Host = dev_->address();
    conf.Options = {{"insecure", "true"}, {"enable-forti-sdk-logs", "true"}};
    auto& cred = conf.Credentials.emplace_back().emplace();
    cred.Type = pb::CredentialType::bearer;
    cred.Password = kToken;
    return fortios::NewFortiosConnection(1, asset, asset->Connections[0].get());
  }

  std::unique_ptr<fortios_sim::RawDevice> dev_;
};

// Whatever the device echoes, in its status line, its headers or its body, reaches no log line
// and no error.
TEST_F(DeviceFaults, EchoedTokenIsMaskedEverywhere) {
  Logs logs;
  const std::string html = "<html><body>Rejected Bearer " + kToken + "</body></html>";
  fortios_sim::RawAnswer refused;
  refused.head = "HTTP/1.1 401 Rejected Bearer " + kToken + "\r\nWWW-Authenticate: Bearer " + kToken + "\r\n";
  refused.body = html;
  dev_->Answer(kStatus, refused);
  auto conn = Connect();
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().Message(), "authentication failed: 401 Rejected Bearer ********");

  fortios_sim::RawAnswer ok;
  ok.head = "HTTP/1.1 200 OK\r\nX-Echo: " + kToken + "\r\n";
  ok.body = R"({"results":{"hostname":")" + kToken + R"("}})";
  dev_->Answer(kStatus, ok);
  conn = Connect();
  ASSERT_TRUE(conn) << conn.error().Message();

  fortios_sim::RawAnswer failing;
  failing.head = "HTTP/1.1 500 Rejected Bearer " + kToken + "\r\nContent-Type: text/html\r\n";
  failing.body = html;
  dev_->Answer(kPolicy, failing);
  auto res = (*conn)->Client().JsonResponse("GET", kPolicy, "root");
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->status_text, "500 Rejected Bearer ********");
  EXPECT_EQ(fortios::AnsweredWith(*res), "FortiOS answered 500 Rejected Bearer ********: ");

  std::string all = logs.Text();
  EXPECT_NE(all.find("FortiOS answered the read with an error status"), std::string::npos) << all;
  EXPECT_NE(all.find("500 Rejected Bearer ********"), std::string::npos) << all;
  EXPECT_NE(all.find("FOS-fortios response1"), std::string::npos) << all;
  EXPECT_EQ(all.find(kToken), std::string::npos) << all;
}

// A long reason phrase is cut, and the cut never leaves part of a token behind.
TEST_F(DeviceFaults, LongStatusTextIsCut) {
  fortios_sim::RawAnswer failing;
  failing.head = "HTTP/1.1 500 " + std::string(fortios::kMaxStatusText - 10, 'x') + kToken + "\r\n";
  dev_->Answer(kPolicy, failing);
  auto client = Client();
  ASSERT_TRUE(client) << client.error().Message();
  auto res = (*client)->JsonResponse("GET", kPolicy, "root");
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_LE(res->status_text.size(), fortios::kMaxStatusText + 3);
  EXPECT_EQ(res->status_text.find(kToken.substr(0, 6)), std::string::npos) << res->status_text;
}

// A header block beyond the limit fails its request at once with a clear text, whether it comes
// as many lines or as one line too long for libcurl itself.
TEST_F(DeviceFaults, HeaderBlockTooLargeIsNotRetried) {
  std::string many;
  for (int i = 0; i < 300; ++i) many += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
  const std::vector<std::pair<const char*, std::string>> heads = {
      {"many lines", "HTTP/1.1 200 OK\r\n" + many},
      {"one line", "HTTP/1.1 200 OK\r\nX-Filler: " + std::string(300 * 1024, 'a') + "\r\n"},
  };
  auto client = Client();
  ASSERT_TRUE(client) << client.error().Message();
  for (const auto& [name, head] : heads) {
    SCOPED_TRACE(name);
    fortios_sim::RawAnswer huge;
    huge.head = head;
    huge.body = "{}";
    const std::string path = std::string(kPolicy) + "/" + (name[0] == 'm' ? "many" : "one");
    dev_->Answer(path, huge);
    auto res = (*client)->JsonRequest("GET", path, "root");
    ASSERT_FALSE(res);
    EXPECT_NE(res.error().Message().find("header too large"), std::string::npos) << res.error().Message();
    EXPECT_EQ(res.error().Message().find("Out of memory"), std::string::npos) << res.error().Message();
    EXPECT_EQ(dev_->RequestCount(path), 1u);
  }
}

// A device that took the request and then dribbles its header block is slow, not unreachable:
// the request ends at its overall limit after one attempt.
TEST_F(DeviceFaults, DribblingHeadersEndAtTheLimitWithoutRetries) {
  fortios_sim::RawAnswer slow;
  slow.head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Slow: " + std::string(200, 's') + "\r\n";
  slow.body = "{}";
  slow.byte_interval = 20ms;  // about 5 s for the whole head
  dev_->Answer(kPolicy, slow);
  auto client = Client(400ms);
  ASSERT_TRUE(client) << client.error().Message();
  auto started = std::chrono::steady_clock::now();
  auto res = (*client)->JsonRequest("GET", kPolicy, "root");
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().Message().find("timed out"), std::string::npos) << res.error().Message();
  EXPECT_EQ(dev_->RequestCount(kPolicy), 1u);
  EXPECT_LT(took, 4s);
}

// Attempts against a closed port stop when the request's one limit has passed, however many of
// the 17 are left.
TEST_F(DeviceFaults, OneLimitCoversEveryAttemptAndPause) {
  dev_->Stop();
  fortios::SetRetryPause(100ms);
  fortios::RestClientOptions o;
  o.host = dev_->address();
  o.insecure = true;
  o.total_timeout = 350ms;
  auto client = fortios::NewRestClient(o);
  ASSERT_TRUE(client) << client.error().Message();
  std::mutex mu;
  int resends = 0;
  fortios::stdlog::SetOutputForTest([&](std::string_view l) {
    std::lock_guard<std::mutex> lock(mu);
    resends += l.find("will resend again") != std::string_view::npos;
  });
  auto res = (*client)->JsonRequest("GET", kPolicy, "root");
  fortios::stdlog::SetOutputForTest(nullptr);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Message().rfind("cannot send request Error found: Get ", 0), 0u) << res.error().Message();
  EXPECT_GE(resends, 1);
  EXPECT_LE(resends, 4);
}

// A device that does not answer says so while the attempts go on, and how many it took in the end.
TEST_F(DeviceFaults, UnreachableDeviceReportsItsAttempts) {
  dev_->Stop();
  Logs logs;
  fortios::RestClientOptions o;
  o.host = dev_->address();
  o.insecure = true;
  auto client = fortios::NewRestClient(o);
  ASSERT_TRUE(client) << client.error().Message();
  auto res = (*client)->Send("GET", kStatus, "");
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Message().rfind("Error found: Get ", 0), 0u) << res.error().Message();
  const std::string text = logs.Text();
  EXPECT_NE(text.find("FortiOS device not reachable, trying again: up to 17 attempts, 1ms apart"), std::string::npos)
      << text;
  EXPECT_NE(text.find("FortiOS device not reachable: gave up after 17 attempts in "), std::string::npos) << text;
}

TEST(HostValidation, RefusalsNameTheProblemAndTheForm) {
  const std::string form = " (expected a host name or IP address with an optional port, as in 192.0.2.1:8443)";
  struct Case {
    std::string host;
    std::string want;  // the text between the quoted host and the expected form
  } cases[] = {
      {"https://192.0.2.1:8443", ": a URL is not a host name: give the host alone, \"192.0.2.1:8443\""},
      {"https://fw.example/api/v2", ": a URL is not a host name: give the host alone, \"fw.example\""},
      {"http://admin:pw@fw.example", ": a URL is not a host name: give the host alone"},
      {"fe80::1", ": an IPv6 address must be written in brackets"},
      {"[fe80::1", ": the IPv6 address has no closing bracket"},
      {"fw.example:0", ": the port is not a number from 1 to 65535"},
  };
  for (const auto& c : cases) {
    auto err = fortios::ValidateHost(c.host);
    ASSERT_TRUE(err) << c.host;
    EXPECT_EQ(err.Message(), "invalid hostname \"" + c.host + "\"" + c.want + form);
  }
}

TEST(HostValidation, OverlongHostIsNotEchoedWhole) {
  const std::string host = std::string(100000, 'a') + "/path";
  auto err = fortios::ValidateHost(host);
  ASSERT_TRUE(err);
  EXPECT_LT(err.Message().size(), 600u) << err.Message().size();
  EXPECT_NE(err.Message().find("(100005 bytes)"), std::string::npos) << err.Message().substr(0, 600);
  // Short ones are still repeated whole.
  auto short_err = fortios::ValidateHost("fw.example/x");
  ASSERT_TRUE(short_err);
  EXPECT_EQ(short_err.Message().rfind("invalid hostname \"fw.example/x\": ", 0), 0u) << short_err.Message();
}

}  // namespace
