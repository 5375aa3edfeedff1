#include "dravon-rpc/header.h"

#include <gtest/gtest.h>

namespace dravon {
namespace {

TEST(Header, CanonicalKey) {
  const std::pair<std::string, std::string> cases[] = {
      {"x-request-id", "X-Request-Id"},
      {"X-Request-ID", "X-Request-Id"},
      {"kelvor-platformid", "Kelvor-Platformid"},
      {"Kelvor-PlatformID", "Kelvor-Platformid"},
      {"user-agent", "User-Agent"},
      {"AUTHORIZATION", "Authorization"},
      {"a--b", "A--B"},
      {"-x", "-X"},
      {"1abc", "1abc"},
      {"has space", "has space"},  // not a header token: kept as it is
      {"colon:name", "colon:name"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Header::CanonicalKey(in), want) << in;
}

TEST(Header, SetAddGet) {
  Header h;
  EXPECT_TRUE(h.empty());
  h.Set("x-request-id", "one");
  EXPECT_EQ(h.Get("X-REQUEST-ID"), "one");
  h.Add("X-Request-ID", "two");
  EXPECT_EQ(h.Values("x-request-id"), (std::vector<std::string>{"one", "two"}));
  h.Set("X-Request-Id", "three");
  EXPECT_EQ(h.Values("x-request-id"), (std::vector<std::string>{"three"}));
  EXPECT_EQ(h.size(), 1u);
  EXPECT_EQ(h.begin()->first, "X-Request-Id");
  h.Set("Kelvor-Features", "");
  EXPECT_TRUE(h.Has("kelvor-features"));
  EXPECT_EQ(h.Get("kelvor-features"), "");
  EXPECT_EQ(h.Get("missing"), "");
  EXPECT_TRUE(h.Values("missing").empty());
  h.Del("kelvor-features");
  EXPECT_FALSE(h.Has("Kelvor-Features"));
}

}  // namespace
}  // namespace dravon
