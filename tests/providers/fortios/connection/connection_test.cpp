// The device connection against the simulated device: the health check and its texts, the wire
// form of requests, retries of transport failures, certificate failures, the standard log output
// and the token's absence from it, the firmware read.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "logger/logger.h"
#include "providers-sdk/v1/plugin/connection.h"
#include "providers/fortios/connection/connection.h"
#include "providers/fortios/connection/rest_client.h"
#include "providers/fortios/connection/stdlog.h"
#include "providers/fortios/resources/fortios_firmware.h"
#include "tools/fortios-sim/sim.h"

namespace {

namespace pb = brastel::providers::v1;
using namespace std::chrono_literals;

// Drives fortios connections and their REST client against the simulator and against hand-made
// sockets, checking the texts and counts each outcome produces. The fixture starts a fresh
// simulator for every test and shortens the retry pause to 1 ms, putting back 1000 ms afterwards,
// so the retry tests finish quickly. Asset builds the asset whose first connection config Connect
// hands to NewFortiosConnection. Connecting sends the status health check at once, so tests that
// count requests either clear the records first or allow for that one request. LogCapture routes
// the standard log output into a locked vector for as long as an instance lives.
const char* kStatus = "/api/v2/monitor/system/status";
// The firmware read's path, used both to check the request it sends and to set the simulator's
// canned answers for it.
const char* kFirmware = "/api/v2/monitor/system/firmware";

// Collects the standard log output's lines (and turns the output on again).
struct LogCapture {
  // Guards lines, since the output callback and Lines or Count may run at the same time.
  std::mutex mu;
  std::vector<std::string> lines;
  LogCapture() {
    // The callback captures this, which is why the destructor replaces it before the members are
    // destroyed.
    fortios::stdlog::SetOutputForTest([this](std::string_view l) {
      std::lock_guard<std::mutex> lock(mu);
      lines.emplace_back(l);
    });
  }
  ~LogCapture() { fortios::stdlog::SetOutputForTest(nullptr); }
  // Hands back a copy taken under the lock, so callers iterate without holding it.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu);
    return lines;
  }
  // Counts matching lines, not matches: a line holding the needle twice still adds one, as the
  // bool converts to 0 or 1.
  size_t Count(const std::string& needle) {
    size_t n = 0;
    for (const auto& l : Lines()) n += l.find(needle) != std::string::npos;
    return n;
  }
};

class ConnectionTest : public ::testing::Test {
 protected:
  // The pause is set before the simulator starts; a failed start ends the test through the ASSERT
  // here.
  void SetUp() override {
    fortios::SetRetryPause(1ms);
    auto sim = fortios_sim::Simulator::Start({});
    ASSERT_TRUE(sim) << sim.error().Message();
    sim_ = std::move(*sim);
  }
  // Puts the pause back so later tests in the process see the 1000 ms value again.
  void TearDown() override { fortios::SetRetryPause(1000ms); }

  // Options default to insecure=true because the simulator's certificate fails verification, as
  // the certificate test shows; an empty token adds no credential at all, which is how the
  // missing-credentials case is built.
  static std::shared_ptr<pb::Asset> Asset(const std::string& host, const std::string& token,
                                          std::map<std::string, std::string> options = {{"insecure", "true"}}) {
    auto asset = std::make_shared<pb::Asset>();
    auto& conf = asset->Connections.emplace_back().emplace();
    conf.Type = "fortios";
    conf.Host = host;
    conf.Options = std::move(options);
    if (!token.empty()) {
      auto& cred = conf.Credentials.emplace_back().emplace();
      cred.Type = pb::CredentialType::bearer;
      cred.Password = token;
    }
    return asset;
  }

  // Always uses the asset's first connection config; the id defaults to 1.
  utils::Expected<std::shared_ptr<fortios::FortiosConnection>> Connect(std::shared_ptr<pb::Asset> asset, uint32_t id = 1) {
    pb::Config* conf = asset->Connections[0].get();
    return fortios::NewFortiosConnection(id, asset, conf);
  }

  std::unique_ptr<fortios_sim::Simulator> sim_;
};

TEST_F(ConnectionTest, HealthCheckSendsOneRequestOfTheDevicesForm) {
  auto asset = Asset(sim_->address(), "sim-token");
  // A parent id of 7 checks that ParentID is taken from the config rather than left at zero.
  asset->Connections[0]->ParentConnectionId = 7;
  auto conn = Connect(asset, 3);
  ASSERT_TRUE(conn) << conn.error().Message();
  EXPECT_EQ((*conn)->ID(), 3u);
  EXPECT_EQ((*conn)->ParentID(), 7u);
  EXPECT_EQ((*conn)->Name(), "fortios");
  EXPECT_EQ((*conn)->Asset(), asset);
  EXPECT_EQ(&(*conn)->Conf(), asset->Connections[0].get());

  // Connecting alone recorded exactly one request: the status GET with bearer authorization, JSON
  // content type and an empty query.
  auto reqs = sim_->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, kStatus);
  EXPECT_EQ(reqs[0].query, "");
  EXPECT_EQ(reqs[0].authorization, "Bearer sim-token");
  EXPECT_EQ(reqs[0].content_type, "application/json");

  // Table reads carry the virtual domain and answer the body whatever the status.
  sim_->ClearRequests();
  // Reads carry the virtual domain as the vdom query parameter and answer the body even for error
  // statuses, as the 404 and 500 cases below show.
  auto body = (*conn)->Client().JsonRequest("GET", "/api/v2/cmdb/system/dns", "root");
  ASSERT_TRUE(body) << body.error().Message();
  EXPECT_NE(body->find("\"results\""), std::string::npos);
  reqs = sim_->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].query, "vdom=root");
  auto missing = (*conn)->Client().JsonRequest("GET", "/api/v2/cmdb/system/nothing", "root");
  ASSERT_TRUE(missing) << missing.error().Message();
  EXPECT_NE(missing->find("\"http_status\":404"), std::string::npos) << *missing;
  fortios_sim::Response err500;
  err500.status = 500;
  err500.body = "{\"status\":\"error\"}";
  // SetResponse replaces the simulator's answer for that one path only.
  sim_->SetResponse("/api/v2/cmdb/system/ha", err500);
  auto failed = (*conn)->Client().JsonRequest("GET", "/api/v2/cmdb/system/ha", "root");
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, "{\"status\":\"error\"}");
}

// A read the device answers with an error status logs a warning that names the status.
TEST_F(ConnectionTest, ErrorStatusOfAReadIsLogged) {
  // Collects the structured logger's output; reporting the full size with no error lets the logger
  // treat each write as complete.
  struct Memory final : logger::Writer {
    std::mutex mu;
    std::string text;
    logger::WriteResult Write(std::string_view p) override {
      std::lock_guard<std::mutex> lock(mu);
      text.append(p);
      return {p.size(), {}};
    }
  } memory;
  // The previous logger and level are saved here and put back before the assertions on the
  // captured text.
  auto previous = logger::Get();
  auto level = logger::GlobalLevel();
  logger::SetLogger(logger::NewConsoleWriter(memory, true));
  logger::SetGlobalLevel(logger::Level::Warn);
  auto conn = Connect(Asset(sim_->address(), "sim-token"));
  ASSERT_TRUE(conn) << conn.error().Message();
  ASSERT_TRUE((*conn)->Client().JsonRequest("GET", "/api/v2/cmdb/system/dns", "root"));
  // A successful read writes nothing at warn level, so the later lines come only from the 404
  // read.
  EXPECT_EQ(memory.text, "");
  ASSERT_TRUE((*conn)->Client().JsonRequest("GET", "/api/v2/cmdb/system/nothing", "root"));
  logger::SetLogger(previous);
  logger::SetGlobalLevel(level);
  EXPECT_NE(memory.text.find("FortiOS answered the read with an error status"), std::string::npos) << memory.text;
  EXPECT_NE(memory.text.find("404 Not Found"), std::string::npos) << memory.text;
  EXPECT_NE(memory.text.find("/api/v2/cmdb/system/nothing"), std::string::npos) << memory.text;
}

TEST_F(ConnectionTest, HealthCheckAnswers) {
  std::string html401 = "<html><head><title>401 Unauthorized</title></head></html>";
  struct Case {
    const char* name;
    int status;
    std::string body;
    // Only a prefix of the message is compared, so cases such as the HTML body check the fixed
    // part while the parser's own detail may vary.
    std::string error;  // empty: connects
  } cases[] = {
      {"401 with an HTML page", 401, html401, "authentication failed: 401 Unauthorized"},
      {"403 with an HTML page", 403, "<html>403 Forbidden</html>", "authentication failed: 403 Forbidden"},
      {"404", 404, "{}", "unexpected response from FortiOS: 404 Not Found"},
      {"429 lockout", 429, "<html></html>", "unexpected response from FortiOS: 429 Too Many Requests"},
      {"500", 500, "", "unexpected response from FortiOS: 500 Internal Server Error"},
      {"redirects are not followed", 302, "", "unexpected response from FortiOS: 302 Found"},
      {"200 with an empty body", 200, "", "could not parse system status response: unexpected end of JSON input"},
      {"200 with HTML", 200, "<html></html>", "could not parse system status response: "},
      {"200 with an empty results object", 200, "{\"results\":{}}", ""},
      {"200 with text after the JSON value", 200, "{\"results\":{}} trailing", ""},
      {"200 with any JSON value", 200, "[1,2]", ""},
  };
  // Each case sets the status answer and clears the records before connecting, so RequestCount
  // sees only this connection's attempts.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fortios_sim::Response r;
    r.status = c.status;
    r.body = c.body;
    sim_->SetResponse(kStatus, r);
    sim_->ClearRequests();
    auto conn = Connect(Asset(sim_->address(), "sim-token"));
    if (c.error.empty()) {
      EXPECT_TRUE(conn) << conn.error().Message();
    } else {
      ASSERT_FALSE(conn);
      EXPECT_EQ(conn.error().Message().substr(0, c.error.size()), c.error) << conn.error().Message();
    }
    // Every HTTP answer, whether error, redirect or unparsable body, ends the health check after
    // one request.
    EXPECT_EQ(sim_->RequestCount(kStatus), 1u) << "an HTTP answer is never retried";
  }
}

TEST_F(ConnectionTest, WrongTokenAndMissingCredentials) {
  auto wrong = Connect(Asset(sim_->address(), "not-the-token"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Message(), "authentication failed: 401 Unauthorized");

  auto none = Connect(Asset(sim_->address(), ""));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "no credentials provided for FortiOS connection");
  // The single status request is the wrong-token attempt: missing credentials are refused before
  // anything is sent.
  EXPECT_EQ(sim_->RequestCount(kStatus), 1u);

  // A host carrying a path is refused by host validation before any request.
  auto bad_host = Connect(Asset("127.0.0.1/evil", "sim-token"));
  ASSERT_FALSE(bad_host);
  EXPECT_NE(bad_host.error().Message().find("invalid hostname \"127.0.0.1/evil\""), std::string::npos);
}

TEST_F(ConnectionTest, SelfSignedCertificateFailsAtOnceUnlessInsecureIsExactlyTrue) {
  LogCapture log;
  // Only the exact value "true" skips verification; the empty entry leaves the option out, and
  // every listed value fails.
  for (const char* value : {"", "false", "TRUE", "1", "yes"}) {
    SCOPED_TRACE(value);
    std::map<std::string, std::string> opts = {{"enable-forti-sdk-logs", "true"}};
    if (*value) opts["insecure"] = value;
    auto conn = Connect(Asset(sim_->address(), "sim-token", opts));
    ASSERT_FALSE(conn);
    std::string want = "TLS certificate verification failed for \"" + sim_->address() +
                       "\". Configure a trusted certificate on the device or use --insecure (-k) to skip "
                       "verification: Error found: Get \"https://" +
                       sim_->address() + kStatus + "\": ";
    EXPECT_EQ(conn.error().Message().substr(0, want.size()), want) << conn.error().Message();
    // The typed transport error carries libcurl's code; 60 is its code for a peer certificate that
    // failed verification.
    const auto* te = conn.error().As<fortios::TransportError>();
    ASSERT_NE(te, nullptr);
    EXPECT_TRUE(te->Certificate());
    EXPECT_EQ(te->CurlCode(), 60);
  }
  EXPECT_EQ(log.Count("will resend again"), 0u) << "certificate failures are not retried";
  // No request reaches the simulator because the TLS handshake fails first, and the absent resend
  // lines show no retry happened.
  EXPECT_EQ(sim_->RequestCount(kStatus), 0u);

  auto insecure = Connect(Asset(sim_->address(), "sim-token", {{"insecure", "true"}}));
  EXPECT_TRUE(insecure) << insecure.error().Message();
}

// A port where something accepts connections and closes them at once.
class SlammingListener {
 public:
  // Binding with a zero port lets the kernel choose a free loopback port, which getsockname then
  // reads back.
  SlammingListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The 20 ms poll timeout lets the loop recheck stop_ regularly; each accepted connection is
    // closed at once, so every attempt fails after connecting.
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        int c = ::accept(fd_, nullptr, nullptr);
        if (c >= 0) {
          ++accepted_;
          ::close(c);
        }
      }
    });
  }
  // Setting stop_ before join means the thread leaves within about one poll timeout.
  ~SlammingListener() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  // Atomic because the listener thread writes it while the test reads it.
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// Finds a port with no listener by binding to port zero, reading the assigned port and closing the
// socket; connections to it are refused unless something else takes the port meanwhile.
int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(ConnectionTest, TransportFailuresAreRetriedSeventeenTimes) {
  {
    LogCapture log;
    // Each of the attempts against this port is refused, giving a transport failure every time.
    std::string host = "127.0.0.1:" + std::to_string(ClosedPort());
    auto conn = Connect(Asset(host, "sim-token", {{"insecure", "true"}, {"enable-forti-sdk-logs", "true"}}));
    ASSERT_FALSE(conn);
    std::string url = "https://" + host + kStatus;
    std::string want = "Error found: Get \"" + url + "\": ";
    EXPECT_EQ(conn.error().Message().substr(0, want.size()), want) << conn.error().Message();
    auto lines = log.Lines();
    // Seventeen attempts give 16 lines: each failure that is followed by another attempt logs one,
    // and the last failure gives up without one.
    ASSERT_EQ(lines.size(), 16u);
    for (size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(lines[i]);
      // "YYYY/MM/DD hh:mm:ss " then the line.
      ASSERT_GT(lines[i].size(), 20u);
      EXPECT_EQ(lines[i][4], '/');
      std::string body = lines[i].substr(20);
      EXPECT_EQ(body.substr(0, want.size()), want);
      // Each line ends with the URL and the resend count, starting from 0 on the first line.
      std::string tail = ", will resend again " + url + ", " + std::to_string(i) + "\n";
      ASSERT_GE(body.size(), tail.size());
      EXPECT_EQ(body.substr(body.size() - tail.size()), tail);
    }
  }
  SlammingListener slam;
  auto conn = Connect(Asset("127.0.0.1:" + std::to_string(slam.port()), "sim-token"));
  ASSERT_FALSE(conn);
  // The listener counts one accepted connection per attempt, so the count must equal kMaxAttempts
  // exactly.
  EXPECT_EQ(slam.accepted(), fortios::kMaxAttempts);
}

TEST_F(ConnectionTest, StandardLogOutputTurnsOffForGood) {
  LogCapture log;
  fortios_sim::Response broken;
  broken.status = 200;
  // The token appears twice, once alone and once inside a longer string, to check both are masked.
  broken.body = "{\"token\":\"sim-token\",\"again\":\"xsim-tokenx\"}";
  sim_->SetResponse("/api/v2/cmdb/system/global", broken);

  auto loud = Connect(Asset(sim_->address(), "sim-token", {{"insecure", "true"}, {"enable-forti-sdk-logs", "true"}}));
  ASSERT_TRUE(loud) << loud.error().Message();
  ASSERT_TRUE((*loud)->Client().JsonRequest("GET", "/api/v2/cmdb/system/global", "root"));
  ASSERT_EQ(log.Count("FOS-fortios response1: "), 1u);
  for (const auto& l : log.Lines()) EXPECT_EQ(l.find("sim-token"), std::string::npos) << l;
  // Both occurrences read as eight asterisks, with the surrounding characters of the embedded one
  // kept.
  EXPECT_EQ(log.Count("FOS-fortios response1: {\"token\":\"********\",\"again\":\"x********x\"}"), 1u);

  // A connection without the option switches the output off, also for the first connection,
  // and a later connection with the option does not switch it on again.
  auto quiet = Connect(Asset(sim_->address(), "sim-token", {{"insecure", "true"}}));
  ASSERT_TRUE(quiet);
  // The switch is process-wide: the quiet connection turned it off for the loud one too.
  EXPECT_FALSE(fortios::stdlog::Enabled());
  auto loud_again = Connect(Asset(sim_->address(), "sim-token", {{"insecure", "true"}, {"enable-forti-sdk-logs", "true"}}));
  ASSERT_TRUE(loud_again);
  ASSERT_TRUE((*loud)->Client().JsonRequest("GET", "/api/v2/cmdb/system/global", "root"));
  ASSERT_TRUE((*loud_again)->Client().JsonRequest("GET", "/api/v2/cmdb/system/global", "root"));
  // Still one: neither connection's later reads log, so the later option did not turn the output
  // on again.
  EXPECT_EQ(log.Count("FOS-fortios response1: "), 1u);
}

TEST_F(ConnectionTest, BodyCutShortIsAReadFailureNotARetry) {
  auto conn = Connect(Asset(sim_->address(), "sim-token"));
  ASSERT_TRUE(conn);
  fortios_sim::Response drop;
  drop.body = "{\"results\":[";
  // The simulator sends part of the body and drops the connection, which must surface as a failed
  // read after a single request.
  drop.drop = true;
  sim_->SetResponse("/api/v2/cmdb/firewall/policy", drop);
  auto r = (*conn)->Client().JsonRequest("GET", "/api/v2/cmdb/firewall/policy", "root");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message().rfind("cannot get response body ", 0), 0u) << r.error().Message();
  EXPECT_EQ(sim_->RequestCount("/api/v2/cmdb/firewall/policy"), 1u);

  // An unsupported method is refused by the client with a message naming it.
  auto other = (*conn)->Client().Send("DELETE", "/api/v2/cmdb/firewall/policy", "root");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Message(), "unsupported method \"DELETE\"");
}

TEST_F(ConnectionTest, ConcurrentRequestsShareOneClient) {
  auto conn = Connect(Asset(sim_->address(), "sim-token"));
  ASSERT_TRUE(conn);
  sim_->SetBody("/api/v2/cmdb/firewall/policy", fortios_sim::GeneratePolicies(50));
  std::string want = fortios_sim::GeneratePolicies(50);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  // Sixteen threads of four reads each make the 64 good answers expected; each must return the
  // whole body unchanged.
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 4; ++j) {
        auto b = (*conn)->Client().JsonRequest("GET", "/api/v2/cmdb/firewall/policy", "root");
        if (b && *b == want) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 64);
}

TEST_F(ConnectionTest, FetchFirmwareInfo) {
  auto conn = Connect(Asset(sim_->address(), "sim-token"));
  ASSERT_TRUE(conn);
  plugin::RuntimeOptions o;
  o.connection = *conn;
  auto rt = plugin::NewRuntime(o);
  // ConnectionOf recovers the very connection object the runtime was built with.
  EXPECT_EQ(&fortios::ConnectionOf(*rt), conn->get());

  auto fw = fortios::resources::FetchFirmwareInfo(*rt);
  ASSERT_TRUE(fw) << fw.error().Message();
  EXPECT_EQ(fw->Results.Current.Version, "v7.4.5");
  auto reqs = sim_->Requests();
  // The firmware read is the latest request, so back() is checked for its path and vdom query.
  EXPECT_EQ(reqs.back().path, kFirmware);
  EXPECT_EQ(reqs.back().query, "vdom=root");

  struct Case {
    const char* name;
    fortios_sim::Response answer;
    std::string error;
  } cases[] = {
      {"empty body", {200, ""}, "could not parse firmware information: empty response"},
      {"403 HTML page names the status", {403, "<html>403 Forbidden</html>", "text/html"},
       "could not parse firmware information: FortiOS answered 403 Forbidden: json: "},
      {"HTML page with 200", {200, "<html>hi</html>", "text/html"}, "could not parse firmware information: json: "},
      {"build as text", {200, R"({"results":{"current":{"build":"x"}}})"},
       "could not parse firmware information: json: cannot read a string into results.current.build (int64)"},
      {"404 JSON envelope without results", {404, R"({"status":"error","http_status":404})"}, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim_->SetResponse(kFirmware, c.answer);
    auto r = fortios::resources::FetchFirmwareInfo(*rt);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().Message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message().substr(0, c.error.size()), c.error) << r.error().Message();
    }
  }

  // With the simulator stopped, the read fails at transport level and the message includes the
  // full URL with its query.
  sim_->Stop();
  auto gone = fortios::resources::FetchFirmwareInfo(*rt);
  ASSERT_FALSE(gone);
  std::string want = "error requesting firmare information: cannot send request Error found: Get \"https://" +
                     sim_->address() + kFirmware + "?vdom=root\": ";
  EXPECT_EQ(gone.error().Message().substr(0, want.size()), want) << gone.error().Message();
}

TEST(ConnectionOf, RefusesAnotherKindOfConnection) {
  plugin::RuntimeOptions o;
  // A basic connection is not a fortios one, so ConnectionOf refuses it by throwing.
  o.connection = std::make_shared<plugin::BasicConnection>(1, 0);
  auto rt = plugin::NewRuntime(o);
  EXPECT_THROW(fortios::ConnectionOf(*rt), std::logic_error);
}

}  // namespace
