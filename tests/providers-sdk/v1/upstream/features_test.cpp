#include "providers-sdk/v1/features/features.h"

#include <re2/re2.h>

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(Features, DefaultListAndEncoding) {
  EXPECT_EQ(DefaultFeatures(), (Features{7, 9, 10, 11, 14}));
  EXPECT_EQ(Encode(DefaultFeatures()), "BwkKCw4=");
  EXPECT_EQ(Encode({}), "");
  EXPECT_EQ(Encode({0xff}), "/w==");
  EXPECT_EQ(Encode({1, 2, 3}), "AQID");
}

TEST(Features, TravelInTheCallContext) {
  const CallContext empty;
  EXPECT_TRUE(GetFeatures(empty).empty());
  const CallContext with = empty.WithFeatures({7, 14});
  EXPECT_EQ(GetFeatures(with), (Features{7, 14}));
  EXPECT_TRUE(GetFeatures(empty).empty());
  EXPECT_EQ(GetFeatures(with.WithFeatures({})), Features{});
}

TEST(Features, VersionTextsAndPatterns) {
  EXPECT_EQ(Version(), "");
  EXPECT_EQ(Build(), "");
  std::string m;
  EXPECT_TRUE(RE2::PartialMatch("11.2.3-rc1", VersionTriplePattern(), &m));
  EXPECT_EQ(m, "11.2.3");
  EXPECT_TRUE(RE2::PartialMatch("1x2y3", VersionTriplePattern(), &m));  // the dots match any character
  EXPECT_FALSE(RE2::PartialMatch("v1.2.3", VersionTriplePattern()));
  EXPECT_TRUE(RE2::PartialMatch("12.4", VersionMajorPattern(), &m));
  EXPECT_EQ(m, "12");
}

}  // namespace
}  // namespace vesk
