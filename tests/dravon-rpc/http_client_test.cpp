#include "dravon-rpc/http_client.h"

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "tests/dravon-rpc/env_guard.h"
#include "tests/dravon-rpc/fake_proxy.h"

namespace dravon {
namespace {

// A fake platform endpoint on loopback: GET /hello answers "direct", POST /echo answers the
// body; every request's method, path, headers and client port are recorded.
class Origin {
 public:
  struct Seen {
    std::string method, path, body;
    httplib::Headers headers;
    int remote_port;
  };

  Origin() {
    svr_.Get("/hello", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_header("X-Origin", "yes");
      res.set_content("direct", "text/plain");
    });
    svr_.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = 201;
      res.set_content(req.body, "application/json");
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    for (int i = 0; i < 500 && !svr_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Origin() {
    svr_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  void record(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back({req.method, req.path, req.body, req.headers, req.remote_port});
  }

  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

TEST(HttpClient, Defaults) {
  dravon_test::ProxyEnvGuard env;
  auto c = NewHttpClient();
  ASSERT_TRUE(c->transport);
  EXPECT_EQ(c->timeout, std::chrono::seconds(30));
  EXPECT_EQ(c->transport->dial_timeout, std::chrono::seconds(30));
  EXPECT_EQ(c->transport->keep_alive, std::chrono::seconds(30));
  EXPECT_EQ(c->transport->max_idle_conns, 100u);
  EXPECT_EQ(c->transport->idle_conn_timeout, std::chrono::seconds(30));
  EXPECT_EQ(c->transport->tls_handshake_timeout, std::chrono::seconds(10));
  EXPECT_EQ(c->transport->expect_continue_timeout, std::chrono::seconds(1));
  EXPECT_FALSE(c->transport->proxy.has_value());
  EXPECT_EQ(DefaultHttpClient()->timeout, std::chrono::seconds(30));
  EXPECT_EQ(AcceptedContentTypes(), (std::set<std::string>{"application/protobuf", "application/octet-stream",
                                                           "application/grpc+proto", "application/json"}));
}

TEST(HttpClient, DirectRequestsShareOneIdleConnection) {
  dravon_test::ProxyEnvGuard env;
  Origin origin;
  auto c = NewHttpClient();

  HttpRequest get;
  get.url = origin.url("/hello");
  get.header.Set("X-Request-ID", "req-1");
  auto first = c->Do(get);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(first->status_code, 200);
  EXPECT_EQ(first->body, "direct");
  EXPECT_EQ(first->header.Get("x-origin"), "yes");
  EXPECT_EQ(c->transport->IdleCount(), 1u);

  HttpRequest post;
  post.method = "POST";
  post.url = origin.url("/echo");
  post.body = "{\"x\":1}";
  post.header.Set("Content-Type", "application/json");
  auto second = c->Do(post);
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_EQ(second->status_code, 201);
  EXPECT_EQ(second->body, "{\"x\":1}");
  EXPECT_EQ(c->transport->IdleCount(), 1u);

  const auto seen = origin.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].headers.find("X-Request-ID")->second, "req-1");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, "{\"x\":1}");
  // The second request went over the first one's connection.
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
}

TEST(HttpClient, ProxyFromTheEnvironment) {
  dravon_test::ProxyEnvGuard env;
  Origin origin;
  dravon_test::FakeProxy proxy;

  {
    SCOPED_TRACE("HTTP_PROXY for an http request");
    env.Set("HTTP_PROXY", proxy.url());
    auto res = NewHttpClient()->Do({"GET", origin.url("/hello"), {}, {}});
    ASSERT_TRUE(res.ok()) << res.error().Message();
    EXPECT_EQ(res->body, "via-proxy");
    EXPECT_EQ(proxy.RequestLines(), std::vector<std::string>{"GET " + origin.url("/hello") + " HTTP/1.1"});
    EXPECT_TRUE(origin.seen().empty());
  }
  {
    SCOPED_TRACE("NO_PROXY names the host");
    env.Set("NO_PROXY", "localhost,127.0.0.1");
    auto res = NewHttpClient()->Do({"GET", origin.url("/hello"), {}, {}});
    ASSERT_TRUE(res.ok()) << res.error().Message();
    EXPECT_EQ(res->body, "direct");
    EXPECT_EQ(proxy.RequestLines().size(), 1u);
    EXPECT_EQ(origin.seen().size(), 1u);
    unsetenv("NO_PROXY");
  }
  {
    SCOPED_TRACE("HTTPS_PROXY for an https request: a tunnel is asked for");
    unsetenv("HTTP_PROXY");
    env.Set("HTTPS_PROXY", proxy.url());
    auto res = NewHttpClient()->Do({"GET", "https://platform.test/api/v1/ping", {}, {}});
    EXPECT_FALSE(res.ok());  // the fake proxy refuses the tunnel
    const auto lines = proxy.RequestLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "CONNECT platform.test:443 HTTP/1.1");
  }
  {
    SCOPED_TRACE("the proxy is read when the client is made");
    unsetenv("HTTPS_PROXY");
    auto c = NewHttpClient();
    env.Set("HTTP_PROXY", proxy.url());
    auto res = c->Do({"GET", origin.url("/hello"), {}, {}});
    ASSERT_TRUE(res.ok()) << res.error().Message();
    EXPECT_EQ(res->body, "direct");
    EXPECT_EQ(proxy.RequestLines().size(), 2u);
  }
}

TEST(HttpClient, FixedProxyWinsOverTheEnvironment) {
  dravon_test::ProxyEnvGuard env;
  Origin origin;
  dravon_test::FakeProxy env_proxy;
  dravon_test::FakeProxy fixed_proxy;
  env.Set("HTTP_PROXY", env_proxy.url());
  env.Set("NO_PROXY", "*");

  auto fixed = ParseURL(fixed_proxy.url());
  ASSERT_TRUE(fixed.ok());
  auto c = NewHttpClient({WithProxy(*fixed)});
  ASSERT_TRUE(c->transport->proxy.has_value());
  HttpRequest req{"GET", origin.url("/hello"), {}, {}};
  req.header.Set("Kelvor-Features", "");
  req.header.Set("User-Agent", "PN/linux build/ vesk/");
  auto res = c->Do(req);
  ASSERT_TRUE(res.ok()) << res.error().Message();
  EXPECT_EQ(res->body, "via-proxy");
  const auto heads = fixed_proxy.Heads();
  ASSERT_EQ(heads.size(), 1u);
  // An empty header value is still sent.
  const std::string lines = heads[0] + "\r\n";
  EXPECT_NE(lines.find("\r\nKelvor-Features:\r\n"), std::string::npos) << heads[0];
  EXPECT_NE(lines.find("\r\nUser-Agent: PN/linux build/ vesk/\r\n"), std::string::npos) << heads[0];
  EXPECT_TRUE(env_proxy.RequestLines().empty());
  EXPECT_TRUE(origin.seen().empty());

  // An absent proxy changes nothing.
  auto plain = NewHttpClient({WithProxy(std::nullopt)});
  EXPECT_FALSE(plain->transport->proxy.has_value());
}

TEST(HttpClient, RefusedRequests) {
  dravon_test::ProxyEnvGuard env;
  Origin origin;
  auto c = NewHttpClient();

  struct Case {
    HttpRequest req;
    std::string error;
  };
  HttpRequest crlf{"GET", origin.url("/hello"), {}, {}};
  crlf.header.Set("X-Evil", "a\r\nInjected: yes");
  const Case cases[] = {
      {{"GET", "ftp://127.0.0.1/file", {}, {}}, "GET \"ftp://127.0.0.1/file\": unsupported protocol scheme \"ftp\""},
      {{"GET", "platform.test/x", {}, {}}, "GET \"http://platform.test/x\": unsupported protocol scheme \"http\""},
      {{"GET", "http://bad host/", {}, {}}, "GET request: invalid character \" \" in host name"},
      {{"GET X", origin.url("/hello"), {}, {}}, "GET X \"" + origin.url("/hello") + "\": invalid method"},
      {crlf, "GET \"" + origin.url("/hello") + "\": invalid header value for X-Evil"},
  };
  for (const auto& tc : cases) {
    auto res = c->Do(tc.req);
    ASSERT_FALSE(res.ok()) << tc.error;
    EXPECT_EQ(res.error().Message(), tc.error);
  }
  EXPECT_TRUE(origin.seen().empty());

  // An http proxy does not serve https requests: they go direct (here to a plain-text server,
  // so the TLS handshake fails) and the proxy sees nothing.
  dravon_test::FakeProxy proxy;
  env.Set("HTTP_PROXY", proxy.url());
  auto tls = NewHttpClient()->Do({"GET", "https://127.0.0.1:" + std::to_string(origin.port()) + "/hello", {}, {}});
  EXPECT_FALSE(tls.ok());
  EXPECT_TRUE(proxy.RequestLines().empty());
}

TEST(HttpClient, ResponseBodyLimit) {
  dravon_test::ProxyEnvGuard env;
  Origin origin;
  auto c = NewHttpClient();
  c->transport->max_response_body = 4;
  auto res = c->Do({"GET", origin.url("/hello"), {}, {}});
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().Message(), "GET \"" + origin.url("/hello") + "\": response body exceeds 4 bytes");
}

TEST(HttpClient, ConcurrentRequests) {
  dravon_test::ProxyEnvGuard env;
  Origin origin;
  auto c = NewHttpClient();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto res = c->Do({"GET", origin.url("/hello"), {}, {}});
        if (res.ok() && res->body == "direct") ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 20);
  EXPECT_EQ(origin.seen().size(), 20u);
  EXPECT_LE(c->transport->IdleCount(), 4u);
}

}  // namespace
}  // namespace dravon
