#include "dravon-rpc/plugins/scope/scope.h"

#include <regex>

#include <gtest/gtest.h>

namespace dravon::plugins::scope {
namespace {

TEST(RequestIDPlugin, OneRandomIDPerPlugin) {
  const std::regex uuid4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  auto a = NewRequestIDDravonPlugin();
  auto b = NewRequestIDDravonPlugin();
  EXPECT_EQ(a->GetName(), "Request Scope Plugin");
  EXPECT_TRUE(std::regex_match(a->RequestID(), uuid4)) << a->RequestID();
  EXPECT_TRUE(std::regex_match(b->RequestID(), uuid4)) << b->RequestID();
  EXPECT_NE(a->RequestID(), b->RequestID());

  const Header first = a->GetHeader("one body");
  const Header second = a->GetHeader("another body");
  EXPECT_EQ(first, second);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first.begin()->first, "X-Request-Id");
  EXPECT_EQ(first.Get("X-Request-ID"), a->RequestID());
}

TEST(RequestIDPlugin, OptionsApplyInOrder) {
  auto p = NewRequestIDDravonPlugin({WithRequestID("first"), WithRequestID("second")});
  EXPECT_EQ(p->RequestID(), "second");
  auto empty = NewRequestIDDravonPlugin({WithRequestID("")});
  EXPECT_EQ(empty->RequestID().size(), 36u);
}

TEST(CustomHeaderPlugin, SameHeadersForEveryRequest) {
  Header h;
  h.Set("User-Agent", "PN/linux build/ vesk/");
  h.Set("Kelvor-Features", "");
  auto p = NewCustomHeaderDravonPlugin(h);
  EXPECT_EQ(p->GetName(), "Custom Header Plugin");
  EXPECT_EQ(p->GetHeader("a"), h);
  EXPECT_EQ(p->GetHeader(""), h);
}

}  // namespace
}  // namespace dravon::plugins::scope
