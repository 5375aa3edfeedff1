// The host library's provider session against the provider binary: the connection ids it
// chooses, the reasons it gives for devices that cannot be reached, and a stop that a device
// still being checked does not hold up.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "providers-sdk/v1/plugin/host/session.h"
#include "tests/e2e/fortios/session.h"
#include "tools/fortios-sim/raw_device.h"

namespace fortios_e2e {
namespace {

using plugin::host::Provider;

// A loopback port that misbehaves: it takes connections and says nothing, or answers in plain
// text as a web server on the wrong port would.
class FaultPort {
 public:
  enum class Mode { Silent, Plain };
  explicit FaultPort(Mode mode) : mode_(mode) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~FaultPort() {
    stop_ = true;
    thread_.join();
    for (int c : open_) ::close(c);
    ::close(fd_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  bool WaitForConnection(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [this] { return accepted_ > 0; });
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      if (mode_ == Mode::Plain) {
        char buf[4096];
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 2000) > 0) (void)!::read(c, buf, sizeof buf);
        const std::string answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!::write(c, answer.data(), answer.size());
        ::close(c);
      } else {
        open_.push_back(c);
      }
      std::lock_guard<std::mutex> lock(mu_);
      ++accepted_;
      cv_.notify_all();
    }
  }

  Mode mode_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<int> open_;  // the receiving thread's only
  std::mutex mu_;
  std::condition_variable cv_;
  int accepted_ = 0;
  std::thread thread_;
};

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

std::unique_ptr<Provider> StartProvider(std::map<std::string, std::string> env = {}) {
  plugin::host::LaunchOptions o;
  o.binary = FORTIOS_PROVIDER;
  o.env = std::move(env);
  o.private_socket_dir = true;
  auto p = Provider::Start(o);
  if (!p) {
    ADD_FAILURE() << p.error().Message();
    return nullptr;
  }
  return std::move(*p);
}

plugin::host::Deadline In(std::chrono::milliseconds d) { return std::chrono::system_clock::now() + d; }

// ParseCLI, then Connect, each within the same deadline.
utils::Expected<pb::ConnectRes> ConnectTo(Provider& p, const std::string& host, const std::string& token,
                                          plugin::host::Deadline deadline, bool insecure = true) {
  auto asset = p.ParseCLI("fortios", {{"hostname", Str(host)}, {"token", Str(token)}, {"insecure", Bool(insecure)}},
                          deadline);
  if (!asset) return asset.error();
  return p.Connect(*asset, deadline);
}

// While one device is being checked and does not answer, another connects and is read: each
// connection has an id the host chose, built outside the provider's table lock.
TEST(HostSession, ConnectionsDoNotWaitForEachOther) {
  auto sim = fortios_sim::Simulator::Start({});
  ASSERT_TRUE(sim) << sim.error().Message();
  FaultPort silent(FaultPort::Mode::Silent);
  auto p = StartProvider();
  ASSERT_TRUE(p);
  auto stuck = std::async(std::launch::async, [&] { return ConnectTo(*p, silent.address(), "silent-token", In(60s)); });
  ASSERT_TRUE(silent.WaitForConnection(20s));

  // Far less time than the stuck check holds on for.
  auto good = ConnectTo(*p, (*sim)->address(), (*sim)->token(), In(20s));
  ASSERT_TRUE(good) << good.error().Message();
  EXPECT_EQ(good->Id, 2u);  // the stuck connect has 1
  ASSERT_TRUE(good->Asset && good->Asset->Platform);
  ASSERT_EQ(good->Asset->Connections.size(), 1u);
  EXPECT_EQ(good->Asset->Connections[0]->Id, 2u);
  EXPECT_EQ(good->Asset->Connections[0]->Options.at("disable-delayed-discovery"), "true");
  EXPECT_EQ(good->Asset->Platform->Title, "FortiOS");
  pb::DataReq read;
  read.Connection = good->Id;
  read.Resource = "fortios.system.global";
  pb::DataRes res;
  auto st = p->client().GetData(read, &res, In(20s));
  EXPECT_TRUE(st.ok()) << st.error_message();
  EXPECT_TRUE(res.Data);

  // An asset that already has an id keeps it.
  pb::Asset again = *good->Asset;
  auto reused = p->Connect(again, In(20s));
  ASSERT_TRUE(reused) << reused.error().Message();
  EXPECT_EQ(reused->Id, 2u);

  (void)p->Close();
  EXPECT_FALSE(stuck.get());
}

// Each device that cannot be reached fails with its own reason as soon as the provider's first
// attempt has failed, beside a healthy device that answers; only a device that says nothing is
// one that more time might help.
TEST(HostSession, UnreachableDevicesSayWhy) {
  auto sim = fortios_sim::Simulator::Start({});
  ASSERT_TRUE(sim) << sim.error().Message();
  FaultPort silent(FaultPort::Mode::Silent);
  FaultPort plain(FaultPort::Mode::Plain);
  auto trickle = fortios_sim::RawDevice::Start();
  ASSERT_TRUE(trickle) << trickle.error().Message();
  fortios_sim::RawAnswer slow;
  slow.byte_interval = 1s;
  (*trickle)->Answer("/api/v2/monitor/system/status", slow);
  const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
  const std::string retrying = " (the provider was still trying again when this device's time ran out)";
  const std::string slowText = "no answer in time (raise --timeout for slow devices)";

  struct Case {
    const char* name;
    std::string host;
    std::string want;  // a prefix of the error; empty: connects
    std::string end;   // how the error ends
    bool insecure = true;
  } cases[] = {
      {"healthy", (*sim)->address(), "", ""},
      {"closed port", closed, "cannot reach the device: connection refused (Failed to connect to 127.0.0.1 port ",
       retrying},
      {"plain text answer", plain.address(), "cannot reach the device: not a TLS answer (is it the device's HTTPS port?) (",
       retrying},
      {"untrusted certificate", (*sim)->address(),
       "TLS certificate verification failed for \"" + (*sim)->address() + "\". Configure a trusted certificate", "",
       false},
      {"silent", silent.address(), slowText, slowText},
      {"one byte a second", (*trickle)->address(), slowText, slowText},
  };
  // The retries go on at their usual pace, well past the deadline.
  auto p = StartProvider();
  ASSERT_TRUE(p);
  std::vector<std::future<utils::Expected<pb::ConnectRes>>> results;
  for (const auto& c : cases) {
    const std::string token = c.host == (*sim)->address() ? (*sim)->token() : std::string("device-token");
    results.push_back(std::async(std::launch::async, [&p, host = c.host, token, insecure = c.insecure] {
      return ConnectTo(*p, host, token, In(3s), insecure);
    }));
  }
  std::set<std::string> texts;
  for (size_t i = 0; i < results.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    auto r = results[i].get();
    if (c.want.empty()) {
      EXPECT_TRUE(r) << r.error().Message();
      continue;
    }
    ASSERT_FALSE(r);
    const std::string text = r.error().Message();
    EXPECT_EQ(text.rfind(c.want, 0), 0u) << text;
    EXPECT_EQ(text.size() >= c.end.size() ? text.substr(text.size() - c.end.size()) : text, c.end) << text;
    texts.insert(text.substr(0, c.want.size()));
  }
  EXPECT_EQ(texts.size(), 4u);  // refused, not TLS, certificate, silent or slow
  (void)p->Close();

  // When the provider gives up first, its own final text follows the reason.
  auto quick = StartProvider({{"FORTIOS_TEST_RETRY_PAUSE_MS", "20"}});
  ASSERT_TRUE(quick);
  auto r = ConnectTo(*quick, closed, "device-token", In(20s));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message().rfind("cannot reach the device: connection refused: Error found: Get \"https://" + closed +
                                          "/api/v2/monitor/system/status\": ",
                                      0),
            0u)
      << r.error().Message();
}

// The provider's log lines the host reads its reasons from, and the reasons it tells apart.
TEST(HostSession, FirstFailureLines) {
  const std::string msg = "! FortiOS device not reachable, trying again: up to 17 attempts, 1s apart ";
  struct Case {
    const char* name;
    std::string line;
    std::string host;  // empty: not such a line
    std::string text;
    bool slow;
  } cases[] = {
      {"refused",
       msg + "error=\"Get \\\"https://10.0.0.1:8443/api/v2/monitor/system/status\\\": Failed to connect to 10.0.0.1 port "
             "8443 after 0 ms: Couldn't connect to server\" curl_code=7 url=https://10.0.0.1:8443/api/v2/monitor/system/status",
       "10.0.0.1:8443",
       "connection refused (Failed to connect to 10.0.0.1 port 8443 after 0 ms: Couldn't connect to server)", false},
      {"not TLS, coloured",
       "\x1b[31m!\x1b[0m FortiOS device not reachable, trying again: up to 17 attempts, 1s apart \x1b[31merror=\x1b[0m"
       "\x1b[31m\"Get \\\"https://fw/x\\\": OpenSSL/3.0.11: error:0A00010B:SSL routines::wrong version number\"\x1b[0m "
       "\x1b[36mcurl_code=\x1b[0m35 \x1b[36murl=\x1b[0mhttps://fw/x",
       "fw", "not a TLS answer (is it the device's HTTPS port?) (OpenSSL/3.0.11: error:0A00010B:SSL routines::wrong version number)",
       false},
      {"other TLS failure", msg + "error=\"Get \\\"https://fw/x\\\": alert handshake failure\" curl_code=35 url=https://fw/x",
       "fw", "TLS handshake failed (alert handshake failure)", false},
      {"timed out", msg + "error=\"Get \\\"https://[::1]:9/x\\\": Connection timed out after 10001 milliseconds\" curl_code=28 "
                          "url=https://[::1]:9/x",
       "[::1]:9", "no answer (Connection timed out after 10001 milliseconds)", true},
      {"closed without answer", msg + "error=\"Get \\\"https://fw/x\\\": Empty reply from server\" curl_code=52 url=https://fw/x",
       "fw", "the device closed the connection without an answer (Empty reply from server)", false},
      {"unknown name", msg + "error=\"Get \\\"https://nowhere.example/x\\\": Could not resolve host: nowhere.example\" "
                             "curl_code=6 url=https://nowhere.example/x",
       "nowhere.example", "unknown host name (Could not resolve host: nowhere.example)", false},
      {"escapes and no code", msg + "error=\"Get \\\"https://fw/x\\\": caf\\u00e9\\tbar\" url=https://fw/x", "fw",
       "device not reachable (caf\xc3\xa9\tbar)", false},
      {"the final line", "! FortiOS device not reachable: gave up after 17 attempts in 16s url=https://fw/x", "", "", false},
      {"no url", msg + "error=\"x\" curl_code=7", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = plugin::host::ParseUnreachableLine(c.line);
    if (c.host.empty()) {
      EXPECT_FALSE(got);
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, c.host);
    EXPECT_EQ(got->second.Text(), c.text);
    EXPECT_EQ(got->second.slow, c.slow);
  }
}

// A stop while a device is still being checked ends the provider: no process and no socket
// folder is left.
TEST(HostSession, CloseDoesNotWaitForTheDevice) {
  FaultPort silent(FaultPort::Mode::Silent);
  auto p = StartProvider();
  ASSERT_TRUE(p);
  const int pid = p->process().pid();
  const std::string socket = p->process().handshake().address;
  const std::string folder = socket.substr(0, socket.rfind('/'));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
  auto stuck = std::async(std::launch::async, [&] { return ConnectTo(*p, silent.address(), "silent-token", In(120s)); });
  ASSERT_TRUE(silent.WaitForConnection(20s));

  (void)p->Close();
  EXPECT_FALSE(stuck.get());
  EXPECT_NE(::kill(pid, 0), 0);  // ended and reaped
  EXPECT_NE(::stat(folder.c_str(), &st), 0) << folder;
}

}  // namespace
}  // namespace fortios_e2e
