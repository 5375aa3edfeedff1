#include "dravon-rpc/proxy.h"

#include <gtest/gtest.h>

#include "tests/dravon-rpc/env_guard.h"

namespace dravon {
namespace {

TEST(ProxyEnvironment, Selection) {
  struct Case {
    std::string http, https, no_proxy;
    std::string target;
    std::string want;  // empty: direct
  };
  const std::string hp = "http://http-proxy.test:3128";
  const std::string sp = "http://https-proxy.test:3129";
  const Case cases[] = {
      {hp, sp, "", "http://platform.test/api", hp},
      {hp, sp, "", "https://platform.test/api", sp},
      {hp, "", "", "https://platform.test/api", ""},
      {"", sp, "", "http://platform.test/api", ""},
      {"", "", "", "https://platform.test/api", ""},
      // A proxy address without a scheme is an http proxy.
      {"proxy.test:8080", "", "", "http://platform.test/", "http://proxy.test:8080"},
      // NO_PROXY entries.
      {hp, sp, "*", "https://platform.test/", ""},
      {hp, sp, "platform.test", "https://platform.test/", ""},
      {hp, sp, "platform.test", "https://api.platform.test/", ""},
      {hp, sp, "platform.test", "https://otherplatform.test/", sp},
      {hp, sp, ".platform.test", "https://platform.test/", sp},
      {hp, sp, ".platform.test", "https://api.platform.test/", ""},
      {hp, sp, "*.platform.test", "https://platform.test/", sp},
      {hp, sp, "*.platform.test", "https://api.platform.test/", ""},
      {hp, sp, " other.test , PLATFORM.TEST ", "https://Platform.Test/", ""},
      {hp, sp, "platform.test:8443", "https://platform.test/", sp},
      {hp, sp, "platform.test:443", "https://platform.test/", ""},
      {hp, sp, "platform.test:8443", "https://platform.test:8443/", ""},
      {hp, sp, "10.1.2.3", "http://10.1.2.3:9000/", ""},
      {hp, sp, "10.1.2.3", "http://10.1.2.4/", hp},
      {hp, sp, "10.0.0.0/8", "http://10.200.0.1/", ""},
      {hp, sp, "10.0.0.0/8", "http://11.0.0.1/", hp},
      {hp, sp, "fd00::/8", "http://[fd12::1]/", ""},
      {hp, sp, "::1", "http://[::1]:8080/", ""},
      {hp, sp, "[::1]:8080", "http://[::1]:8080/", ""},
      {hp, sp, "[::1]:8080", "http://[::1]:9090/", hp},
      {hp, sp, ",,", "http://platform.test/", hp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " no_proxy=" + c.no_proxy);
    ProxyEnvironment env{c.http, c.https, c.no_proxy};
    auto target = ParseURL(c.target);
    ASSERT_TRUE(target.ok());
    auto got = env.ProxyFor(*target);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got ? (*got)->String() : std::string(), c.want);
  }
}

TEST(ProxyEnvironment, InvalidAddress) {
  ProxyEnvironment env{"http://user:s3cret@bad host:1", "", ""};
  auto got = env.ProxyFor(*ParseURL("http://platform.test/"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "invalid proxy address: invalid character \" \" in host name");
}

TEST(ProxyEnvironment, FromEnvironment) {
  dravon_test::ProxyEnvGuard guard;
  guard.Set("HTTP_PROXY", "http://upper.test:1");
  guard.Set("http_proxy", "http://lower.test:1");
  guard.Set("https_proxy", "http://lower-s.test:2");
  guard.Set("no_proxy", "internal.test");
  auto env = ProxyEnvironment::FromEnvironment();
  EXPECT_EQ(env.http_proxy, "http://upper.test:1");
  EXPECT_EQ(env.https_proxy, "http://lower-s.test:2");
  EXPECT_EQ(env.no_proxy, "internal.test");

  // Under CGI a request header could have set HTTP_PROXY: only the lower-case name counts.
  guard.Set("REQUEST_METHOD", "GET");
  env = ProxyEnvironment::FromEnvironment();
  EXPECT_EQ(env.http_proxy, "http://lower.test:1");
  unsetenv("http_proxy");
  env = ProxyEnvironment::FromEnvironment();
  EXPECT_EQ(env.http_proxy, "");
}

}  // namespace
}  // namespace dravon
