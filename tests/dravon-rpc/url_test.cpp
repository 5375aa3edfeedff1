#include "dravon-rpc/url.h"

#include <gtest/gtest.h>

namespace dravon {
namespace {

TEST(ParseURL, Accepts) {
  struct Case {
    std::string in;
    std::string scheme, userinfo, host, hostname, port, path, query, fragment;
    bool has_scheme;
    std::string text;
  };
  const Case cases[] = {
      {"http://proxy.local:3128", "http", "", "proxy.local", "proxy.local", "3128", "", "", "", true,
       "http://proxy.local:3128"},
      {"https://user:pa%20ss@Proxy.Local:8443/p/q?x=1#frag", "https", "user:pa%20ss", "Proxy.Local", "proxy.local",
       "8443", "/p/q", "x=1", "frag", true, "https://user:pa%20ss@Proxy.Local:8443/p/q?x=1#frag"},
      {"proxy.local:3128", "http", "", "proxy.local", "proxy.local", "3128", "", "", "", false,
       "http://proxy.local:3128"},
      {"127.0.0.1:3128", "http", "", "127.0.0.1", "127.0.0.1", "3128", "", "", "", false, "http://127.0.0.1:3128"},
      {"socks5://[::1]:1080", "socks5", "", "[::1]", "::1", "1080", "", "", "", true, "socks5://[::1]:1080"},
      {"HTTP://example.test", "http", "", "example.test", "example.test", "", "", "", "", true, "http://example.test"},
      {"http://host:", "http", "", "host", "host", "", "", "", "", true, "http://host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = ParseURL(c.in);
    ASSERT_TRUE(u.ok()) << u.error().Message();
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->userinfo, c.userinfo);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->Hostname(), c.hostname);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->query, c.query);
    EXPECT_EQ(u->fragment, c.fragment);
    EXPECT_EQ(u->has_scheme, c.has_scheme);
    EXPECT_EQ(u->String(), c.text);
  }
}

TEST(ParseURL, Refuses) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://proxy\x01.local", "invalid control character in URL"},
      {"http://proxy.local/\x7f", "invalid control character in URL"},
      {"http://proxy.local/\npath", "invalid control character in URL"},
      {"http://proxy.local/%zz", "invalid URL escape \"%zz\""},
      {"http://proxy.local/%4", "invalid URL escape \"%4\""},
      {"http://proxy.local:abc", "invalid port \":abc\" after host"},
      {"http://proxy.local:70000", "invalid port \":70000\" after host"},
      {"http://[::1]x", "invalid port \"x\" after host"},
      {"http://pro xy.local", "invalid character \" \" in host name"},
      {"http://pro<xy", "invalid character \"<\" in host name"},
      {"http://", "missing host in URL"},
      {"http://:8080", "missing host in URL"},
      {"http://[::1", "missing ']' in host"},
      {"http://user:s3cret@", "missing host in URL"},
      {"http://user:s3cret@ho st", "invalid character \" \" in host name"},
  };
  for (const auto& [in, want] : cases) {
    auto u = ParseURL(in);
    ASSERT_FALSE(u.ok()) << want;
    EXPECT_EQ(u.error().Message(), want);
    EXPECT_EQ(u.error().Message().find("s3cret"), std::string::npos);
  }
}

TEST(URL, RedactedHidesThePassword) {
  auto u = ParseURL("http://alice:s3cret@proxy.local:3128");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->Redacted(), "http://alice:xxxxx@proxy.local:3128");
  auto plain = ParseURL("http://alice@proxy.local:3128");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->Redacted(), "http://alice@proxy.local:3128");
}

TEST(URL, DefaultPorts) {
  EXPECT_EQ(ParseURL("http://a")->PortOrDefault(), "80");
  EXPECT_EQ(ParseURL("https://a")->PortOrDefault(), "443");
  EXPECT_EQ(ParseURL("socks5h://a")->PortOrDefault(), "1080");
  EXPECT_EQ(ParseURL("https://a:8443")->PortOrDefault(), "8443");
}

}  // namespace
}  // namespace dravon
