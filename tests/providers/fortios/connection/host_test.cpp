// Which device hosts the REST client accepts: a name or address with an optional port, and
// nothing that could move the request to another URL.
#include <gtest/gtest.h>

#include "providers/fortios/connection/rest_client.h"

namespace {

// Every host here must be accepted. ValidateHost returns an error that tests false when there is
// none, and its message is printed only if a host is refused. The list covers bracketed IPv6 with
// and without a port, an underscore, and a trailing dot.
TEST(ValidateHost, AcceptsNamesAndAddressesWithPorts) {
  for (const char* host : {"fw", "fw-01.example.net", "fw_lab.local", "192.0.2.1", "192.0.2.1:443",
                           "device.example.net:21443", "[::1]", "[::1]:8443", "[2001:db8::10]:443", "fw.example.net."}) {
    SCOPED_TRACE(host);
    EXPECT_FALSE(fortios::ValidateHost(host)) << fortios::ValidateHost(host).Message();
  }
}

// Each refused host must give a message with the shared "invalid hostname " prefix and its own
// reason fragment. The NUL case is built with an explicit length so that the string keeps its
// embedded zero byte, and the last case is one character over the 253 limit.
TEST(ValidateHost, RefusesAnythingThatChangesTheUrl) {
  struct Case {
    std::string host;
    const char* why;
  } cases[] = {
      {"", "it is empty"},
      {"fw/api", "character that is not allowed"},
      {"fw?x=1", "character that is not allowed"},
      {"fw#frag", "character that is not allowed"},
      {"admin@fw", "character that is not allowed"},
      {"admin:pw@fw", "the port is not a number"},
      {"fw\\x", "character that is not allowed"},
      {"fw x", "character that is not allowed"},
      {"fw\r\nX-Injected: 1", "character that is not allowed"},
      {std::string("fw\0x", 4), "character that is not allowed"},
      {"fw%2F", "character that is not allowed"},
      {"fw:", "the port is empty"},
      {"fw:0", "the port is not a number"},
      {"fw:65536", "the port is not a number"},
      {"fw:443/path", "the port is not a number"},
      {"fw:+443", "the port is not a number"},
      {":443", "the host name is empty"},
      {"::1", "must be written in brackets"},
      {"[::1", "no closing bracket"},
      {"[fw]:443", "no IPv6 address"},
      {"[::1]x", "only a port may follow"},
      {"[::1]:", "the port is empty"},
      {".fw", "begins with '.'"},
      {"-fw", "begins with '-'"},
      {"fw..example", "empty label"},
      {std::string(254, 'a'), "longer than 253"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto err = fortios::ValidateHost(c.host);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find("invalid hostname "), std::string::npos) << err.Message();
    EXPECT_NE(err.Message().find(c.why), std::string::npos) << err.Message();
  }
}

// Construction checks both inputs. A bad host is quoted in the message. A token holding CR/LF, NUL
// or a tab is refused with one fixed message, whatever the character.
TEST(NewRestClient, RefusesBadHostsAndTokensThatCannotTravelInAHeader) {
  fortios::RestClientOptions o;
  o.host = "fw/evil";
  o.token = "t";
  auto bad_host = fortios::NewRestClient(o);
  ASSERT_FALSE(bad_host);
  EXPECT_NE(bad_host.error().Message().find("invalid hostname \"fw/evil\""), std::string::npos);

  o.host = "fw";
  for (const std::string& token : {std::string("abc\r\nX-Other: 1"), std::string("ab\0c", 4), std::string("tab\there")}) {
    o.token = token;
    auto r = fortios::NewRestClient(o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "the API token holds a control character and cannot be sent");
  }
}

TEST(ReasonPhrase, StandardPhrases) {
  EXPECT_EQ(fortios::ReasonPhrase(401), "Unauthorized");
  EXPECT_EQ(fortios::ReasonPhrase(403), "Forbidden");
  EXPECT_EQ(fortios::ReasonPhrase(429), "Too Many Requests");
  // A code without a known phrase, such as 599, gives an empty string rather than an error.
  EXPECT_EQ(fortios::ReasonPhrase(599), "");
}

}  // namespace
