// The serving layer as the host sees it, driven through the test host against a plugin
// binary that has no services of its own.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include "tools/testhost/host.h"

namespace {

using namespace std::chrono_literals;
using testhost::LaunchOptions;
using testhost::PluginProcess;

LaunchOptions Opts() {
  LaunchOptions o;
  o.binary = TEST_PLUGIN;
  return o;
}

std::string ByteBufferText(const grpc::ByteBuffer& bb) {
  std::vector<grpc::Slice> slices;
  bb.Dump(&slices);
  std::string s;
  for (auto& sl : slices) s.append(reinterpret_cast<const char*>(sl.begin()), sl.size());
  return s;
}

grpc::ByteBuffer Buffer(const std::string& s) {
  grpc::Slice slice(s);
  return grpc::ByteBuffer(&slice, 1);
}

// A unary call with hand-encoded bytes, so the test needs no generated stubs.
grpc::Status RawUnary(const std::shared_ptr<grpc::Channel>& ch, const std::string& method,
                      const std::string& req, std::string* res) {
  grpc::GenericStub stub(ch);
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 10s);
  grpc::ByteBuffer in = Buffer(req), out;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  grpc::Status status;
  stub.UnaryCall(&ctx, method, grpc::StubOptions(), &in, &out,
                 [&](grpc::Status s) {
                   std::lock_guard<std::mutex> l(mu);
                   status = s;
                   done = true;
                   cv.notify_all();
                 });
  std::unique_lock<std::mutex> l(mu);
  cv.wait(l, [&] { return done; });
  *res = ByteBufferText(out);
  return status;
}

TEST(ServingStartup, CookieIsRequired) {
  struct Case {
    const char* name;
    bool with_cookie;
    std::map<std::string, std::string> env;
  } cases[] = {
      {"missing", false, {}},
      {"wrong", false, {{testhost::kCookieKey, "not-the-cookie"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = Opts();
    o.with_cookie = c.with_cookie;
    o.env = c.env;
    auto r = testhost::RunToExit(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "This binary is a plugin. These are not meant to be executed directly.\n"
              "Please execute the program that consumes these plugins, which will\n"
              "load any plugins automatically\n");
  }
}

TEST(ServingStartup, UnusableSocketDirectoryEndsQuietly) {
  struct Case {
    const char* name;
    std::string dir;
  } cases[] = {
      {"missing directory", "/nonexistent/dir/for/sockets"},
      {"path too long", "/tmp/" + std::string(120, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.dir.size() > 100) ::mkdir(c.dir.c_str(), 0700);
    auto o = Opts();
    o.env["PLUGIN_UNIX_SOCKET_DIR"] = c.dir;
    auto r = testhost::RunToExit(o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    if (c.dir.size() > 100) ::rmdir(c.dir.c_str());
  }
}

TEST(ServingStartup, InvalidProtocolVersionsAreReported) {
  auto o = Opts();
  o.env["PLUGIN_PROTOCOL_VERSIONS"] = "1,x2";
  auto p = PluginProcess::Start(o);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_TRUE((*p)->WaitForProcessErr("server sent invalid plugin version \"x2\"", 5s)) << (*p)->ProcessErr();
  ASSERT_FALSE((*p)->Shutdown());
  EXPECT_EQ((*p)->Wait(10s), 0);
}

TEST(ServingHandshake, LineForm) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool tls;
    bool multiplex_suffix;
  } cases[] = {
      {"plain", {}, false, false},
      {"multiplex requested as false still announces true", {{"PLUGIN_MULTIPLEX_GRPC", "false"}}, false, true},
      {"mutual TLS", {}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = Opts();
    o.env = c.env;
    o.mutual_tls = c.tls;
    auto p = PluginProcess::Start(o);
    ASSERT_TRUE(p) << p.error().Message();
    const auto& h = (*p)->handshake();
    EXPECT_EQ(h.core_version, 1);
    EXPECT_EQ(h.protocol_version, 1);
    EXPECT_EQ(h.network, "unix");
    EXPECT_EQ(h.protocol, "grpc");
    EXPECT_EQ(h.address.rfind("/tmp/plugin", 0), 0u) << h.address;
    EXPECT_EQ(!h.server_cert.empty(), c.tls);
    EXPECT_EQ(h.server_cert.find('='), std::string::npos);
    if (c.multiplex_suffix) {
      EXPECT_EQ(h.extra, std::vector<std::string>{"true"});
    } else {
      EXPECT_TRUE(h.extra.empty());
    }
    // The connection works (over TLS when asked): health answers.
    std::string res;
    auto st = RawUnary((*p)->channel(), "/grpc.health.v1.Health/Check", std::string("\x0a\x06plugin", 8), &res);
    EXPECT_TRUE(st.ok()) << st.error_message();
    EXPECT_EQ(res, std::string("\x08\x01", 2));  // SERVING
    ASSERT_FALSE((*p)->Shutdown());
    EXPECT_EQ((*p)->Wait(10s), 0);
  }
}

TEST(ServingServices, StdioIsForwardedAndInterruptsIgnored) {
  auto p = PluginProcess::Start(Opts());
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_TRUE((*p)->WaitForStdioOut("hello from stdout\n", 10s)) << (*p)->StdioOut();
  ::kill((*p)->pid(), SIGINT);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE((*p)->Wait(0ms).has_value()) << "an interrupt must not end the plugin";
  // Nothing after the handshake line reaches the original standard output or error.
  EXPECT_EQ((*p)->ProcessErr().find("hello from stderr"), std::string::npos);
  ASSERT_FALSE((*p)->Shutdown());
  EXPECT_EQ((*p)->Wait(10s), 0);
  EXPECT_NE((*p)->StdioErr().find("hello from stderr"), std::string::npos);
}

TEST(ServingServices, ReflectionListsServices) {
  auto p = PluginProcess::Start(Opts());
  ASSERT_TRUE(p) << p.error().Message();
  auto names = (*p)->ListServices();
  ASSERT_TRUE(names) << names.error().Message();
  for (const char* want : {"plugin.GRPCController", "plugin.GRPCStdio", "plugin.GRPCBroker", "grpc.health.v1.Health"}) {
    EXPECT_NE(std::find(names->begin(), names->end(), want), names->end()) << want;
  }
  ASSERT_FALSE((*p)->Shutdown());
  EXPECT_EQ((*p)->Wait(10s), 0);
}

}  // namespace
