// The simulated device answers as a device does: token checked, captures served, requests
// recorded, faults injected, many clients served at once; the bad devices fail as they say.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/fortios-sim/raw_device.h"
#include "tools/fortios-sim/sim.h"

namespace {

// Each call opens a new TLS client to the simulator's loopback port with certificate checks off
// and a 5 s read timeout. It sends the bearer token and a JSON content type, and always appends
// "?vdom=root", so every recorded request carries that query. The returned Result is falsy when no
// response arrives, for example on a dropped connection.
httplib::Result Get(fortios_sim::Simulator& sim, const std::string& path, const std::string& token) {
  httplib::SSLClient cli("127.0.0.1", sim.port());
  cli.enable_server_certificate_verification(false);
  cli.set_read_timeout(5, 0);
  httplib::Headers h = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
  return cli.Get(path + "?vdom=root", h);
}

// The order of steps matters: the request log is checked after exactly three plain requests,
// before any injected answer is fetched, so the later requests do not change the counts.
TEST(FortiosSim, ServesRecordsAndInjects) {
  auto sim = fortios_sim::Simulator::Start({});
  ASSERT_TRUE(sim) << sim.error().Message();
  auto& s = **sim;

  // The default options give a working device: a correct token on a captured path answers 200 with
  // the device's JSON.
  auto ok = Get(s, "/api/v2/cmdb/system/global", s.token());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_NE(ok->body.find("\"hostname\""), std::string::npos);

  // A wrong token is refused with 401 and an HTML page, not JSON.
  auto denied = Get(s, "/api/v2/cmdb/system/global", "wrong");
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 401);
  EXPECT_NE(denied->body.find("<html"), std::string::npos);

  auto missing = Get(s, "/api/v2/cmdb/nothing/here", s.token());
  EXPECT_EQ(missing->status, 404);

  // Refused and unknown-path requests are recorded too: three so far. Two of them went to
  // system/global (the 200 and the 401), so recording happens before the token check decides the
  // answer.
  auto reqs = s.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].query, "vdom=root");
  EXPECT_EQ(reqs[0].authorization, "Bearer " + s.token());
  EXPECT_EQ(reqs[0].content_type, "application/json");
  EXPECT_EQ(s.RequestCount("/api/v2/cmdb/system/global"), 2u);

  // SetResponse replaces the whole answer for one path, here a 500 with an HTML body.
  fortios_sim::Response fault;
  fault.status = 500;
  fault.body = "<html>oops</html>";
  s.SetResponse("/api/v2/cmdb/system/dns", fault);
  EXPECT_EQ(Get(s, "/api/v2/cmdb/system/dns", s.token())->status, 500);

  // A dropped answer must never reach the client with its body: either no result at all, or some
  // other body.
  fortios_sim::Response drop;
  drop.drop = true;
  drop.body = "{}";
  s.SetResponse("/api/v2/cmdb/system/ntp", drop);
  auto dropped = Get(s, "/api/v2/cmdb/system/ntp", s.token());
  EXPECT_FALSE(dropped && dropped->body == "{}");

  // SetBody swaps only the body of the path. The check needs the compact text "policyid":3, with
  // no space after the colon, somewhere in the generated table.
  s.SetBody("/api/v2/cmdb/firewall/policy", fortios_sim::GeneratePolicies(3));
  auto gen = Get(s, "/api/v2/cmdb/firewall/policy", s.token());
  EXPECT_NE(gen->body.find("\"policyid\":3"), std::string::npos);
}

}  // namespace

namespace {

// The captured fixture is read from the default fixtures folder. ordered_json keeps keys in file
// order, so the first captured record gives the exact key order that every generated record must
// repeat.
TEST(FortiosSim, CapturedPolicyShape) {
  const std::string dir = fortios_sim::Options().fixtures_dir;
  auto capture = nlohmann::ordered_json::parse(
      [&] {
        std::ifstream in(dir + "/" + fortios_sim::kCapturedPolicyFixture);
        return std::string(std::istreambuf_iterator<char>(in), {});
      }());
  std::vector<std::string> want_keys;
  for (auto it = capture["results"][0].begin(); it != capture["results"][0].end(); ++it) want_keys.push_back(it.key());

  // Each of the 20 generated records must have the captured key order, a 1-based policyid and
  // q_origin_key (record 0 has 1), and its own name and uuid; the two sets of size 20 prove no
  // value repeats.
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
  // A floor on the key count keeps the order check meaningful: a shrunken fixture would otherwise
  // still pass it.
  EXPECT_GE(want_keys.size(), 130u);
  // About 5.4 KB per record in the device's layout.
  EXPECT_GT(table->size(), 20u * 5000);
  // With 20 records, this means between 100000 and 120000 bytes.
  EXPECT_LT(table->size(), 20u * 6000);

  // A folder without the fixture gives a falsy result rather than a table.
  EXPECT_FALSE(fortios_sim::GenerateCapturedPolicies(1, "/nonexistent"));
}

}  // namespace

namespace {

// A profile is one device: its status answer and its firmware answer name the same firmware.
TEST(FortiosSim, EachProfileIsOneFirmware) {
  const std::string dir = fortios_sim::Options().fixtures_dir;
  // The lambda parses with exceptions off, so a missing or malformed file comes back as a
  // discarded value, which the asserts below catch.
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
    // at() throws if a profile lacks either path, which fails the test.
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

namespace {

using namespace std::chrono_literals;

// Sixty-four clients at once are each taken up while the first answers are still held back on
// the device: none waits for another client's connection to go idle.
TEST(FortiosSim, ServesManyConnectionsAtOnce) {
  // Every client asks for the same path, which holds its answer back for 2 s. A device that took
  // connections one at a time would record only one request before the first answer left.
  auto sim = fortios_sim::Simulator::Start({});
  ASSERT_TRUE(sim) << sim.error().Message();
  auto& s = **sim;
  const std::string path = "/api/v2/cmdb/system/dns";
  fortios_sim::Response held;
  held.body = "{}";
  held.delay = 2s;
  s.SetResponse(path, held);

  constexpr size_t kClients = 64;
  std::atomic<size_t> answered{0};
  std::vector<std::thread> clients;
  // Each thread makes its own connection through Get. answered is atomic because all 64 threads
  // increment it.
  for (size_t i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      auto r = Get(s, path, s.token());
      if (r && r->status == 200) ++answered;
    });
  }
  // Every 5 ms this reads the request count until either the first answer arrives or all 64
  // requests are recorded. taken keeps the last count read, so a device that stalled below 64
  // leaves a smaller number here. For example, all 64 taken within the 2 s hold gives 64.
  size_t taken = 0;
  while (answered.load() == 0 && (taken = s.RequestCount(path)) < kClients) std::this_thread::sleep_for(5ms);
  // Joining before the checks ensures every client has finished, so answered is final.
  for (auto& c : clients) c.join();
  EXPECT_EQ(taken, kClients) << "requests taken before the first answer left";
  EXPECT_EQ(answered.load(), kClients);
}

// A plain TCP connection to the loopback port; -1 with errno set when refused.
int Dial(int port) {
  // If connect fails, errno is saved across close and restored, so the caller sees connect's own
  // error, such as the ECONNREFUSED that the closed device must produce.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// Sends a few bytes in place of a TLS hello and reads what comes back until the device closes
// (or nothing more comes within `quiet`).
std::string Exchange(int fd, std::chrono::milliseconds quiet) {
  // sizeof minus 1 leaves out the array's terminating NUL. MSG_NOSIGNAL turns a send to an already
  // closed peer into an error return instead of SIGPIPE, and the result is ignored.
  const char hello[] = "\x16\x03\x01\x00\x05hello";
  (void)!::send(fd, hello, sizeof hello - 1, MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  // Reading stops on a poll timeout or error, or when recv returns 0 (peer closed) or an error. A
  // silent device therefore yields an empty string after quiet.
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

int Port(const fortios_sim::RawDevice& dev) { return std::stoi(dev.address().substr(dev.address().rfind(':') + 1)); }

// The bad devices below HTTP misbehave each its own way.
TEST(FaultDevice, FailsBelowHttp) {
  using fortios_sim::Fault;
  // An empty starts or ends matches any answer, because a zero-length prefix or suffix is always
  // equal. size is checked only when set.
  struct Case {
    const char* name;
    Fault fault;
    bool refused;
    std::string starts, ends;   // what the answer begins and ends with
    std::optional<size_t> size;
  } cases[] = {
      {"closed", Fault::kClosed, true, "", "", {}},
      {"silent", Fault::kSilent, false, "", "", 0},
      {"plain-http", Fault::kPlainHttp, false, "HTTP/1.1 400 Bad Request\r\n", "</html>\n", {}},
      {"garbage", Fault::kGarbage, false, std::string("\0%", 2), "", 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts its own device, so one fault cannot affect the next.
    auto dev = fortios_sim::RawDevice::Start(c.fault);
    ASSERT_TRUE(dev) << dev.error().Message();
    int fd = Dial(Port(**dev));
    if (c.refused) {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, ECONNREFUSED);
      continue;
    }
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::string got = Exchange(fd, 300ms);
    ::close(fd);
    EXPECT_EQ(got.substr(0, c.starts.size()), c.starts) << got;
    // The min keeps substr in range when the answer is shorter than the expected ending: an empty
    // answer against "</html>\n" compares the empty string and fails cleanly.
    EXPECT_EQ(got.substr(got.size() - std::min(got.size(), c.ends.size())), c.ends) << got;
    if (c.size) {
      EXPECT_EQ(got.size(), *c.size);
    }
  }
}

// The slow device completes TLS and sends its answer one byte at a time.
TEST(FaultDevice, SlowAnswersOneByteAtATime) {
  auto dev = fortios_sim::RawDevice::Start(fortios_sim::Fault::kSlow);
  ASSERT_TRUE(dev) << dev.error().Message();
  int fd = Dial(Port(**dev));
  ASSERT_GE(fd, 0) << std::strerror(errno);
  // A fresh OpenSSL context does not verify the peer by default, so the handshake with the
  // simulator's certificate can complete.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  ASSERT_EQ(SSL_connect(ssl), 1);
  const std::string request = "GET /api/v2/monitor/system/status HTTP/1.1\r\nHost: fw\r\n\r\n";
  ASSERT_EQ(SSL_write(ssl, request.data(), static_cast<int>(request.size())), static_cast<int>(request.size()));
  std::string got;
  char buf[64];
  // The buffer has room for 64 bytes, yet each read must return exactly 1, which shows the answer
  // arrives one byte at a time. HT is the start of an HTTP status line.
  for (int i = 0; i < 2; ++i) {
    int n = SSL_read(ssl, buf, sizeof buf);
    ASSERT_EQ(n, 1) << "read " << i;
    got += buf[0];
  }
  EXPECT_EQ(got, "HT");
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  (*dev)->Stop();
  // The request log is read after Stop and must hold the one path sent, even though only two bytes
  // of the answer were read.
  EXPECT_EQ((*dev)->Requests(), std::vector<std::string>{"/api/v2/monitor/system/status"});
}

}  // namespace
