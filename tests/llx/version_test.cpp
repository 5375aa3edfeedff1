// Version texts: what reads as a semantic version, the epoch forms, the order of two versions
// and the comparison constraints.
#include "llx/version.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "llx/semver.h"

namespace llx {
namespace {

// The leading v must be lower case, a missing minor or patch becomes "0", and leading zeros are
// dropped. Parts stay as strings, so a 30-digit major survives. Pre and Build are split on dots,
// so rc.1 has two identifiers while beta-2 has one.
TEST(SemVerTest, WhatParses) {
  struct Case {
    const char* text;
    bool ok;
    const char* major = "";
    const char* minor = "";
    const char* patch = "";
    size_t pre = 0;
    size_t build = 0;
  };
  // The rejected texts are: empty parts or identifiers, a fourth number, letters straight after a
  // number, an underscore, a second '+', surrounding spaces, and any epoch separator.
  std::vector<Case> cases = {
      {"1.2.3", true, "1", "2", "3"},
      {"v1.2", true, "1", "2", "0"},
      {"1", true, "1", "0", "0"},
      {"01.002.0", true, "1", "2", "0"},
      {"1.0.0-rc.1+build.5", true, "1", "0", "0", 2, 2},
      {"1.0-beta-2", true, "1", "0", "0", 1},
      {"1.0+meta-data", true, "1", "0", "0", 0, 1},
      {"123456789012345678901234567890.0", true, "123456789012345678901234567890", "0", "0"},
      {"", false},
      {"v", false},
      {"V1.0", false},
      {"1.2.3.4", false},
      {"1.", false},
      {".1", false},
      {"1..2", false},
      {"1.0a", false},
      {"1.0-", false},
      {"1.0+", false},
      {"1.0-a..b", false},
      {"1.0-a_b", false},
      {"1.0+a+b", false},
      {" 1.0", false},
      {"1.0 ", false},
      {"1:2.3", false},
      {"-1.0", false},
  };
  for (const auto& c : cases) {
    auto v = semver::Parse(c.text);
    ASSERT_EQ(v.has_value(), c.ok) << c.text;
    if (!v) continue;
    EXPECT_EQ(v->Major, c.major) << c.text;
    EXPECT_EQ(v->Minor, c.minor) << c.text;
    EXPECT_EQ(v->Patch, c.patch) << c.text;
    EXPECT_EQ(v->Pre.size(), c.pre) << c.text;
    EXPECT_EQ(v->Build.size(), c.build) << c.text;
  }
}

// Numeric identifiers compare by value and rank below alphanumeric ones. An identifier list ranks
// below a longer list it prefixes, and a pre-release ranks below its release. Parts too long for
// 64 bits still compare by value. Compare must return exactly -1, 0 or 1.
TEST(SemVerTest, Precedence) {
  // Each list is in ascending order; neighbours compare -1 and 1, each with itself 0.
  std::vector<std::string> ascending = {
      "0.9.9",       "1.0.0-0",     "1.0.0-2",      "1.0.0-10",    "1.0.0-alpha", "1.0.0-alpha.1",
      "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",
      "1.2",         "1.9",         "1.10",         "2",           "99999999999999999999.0"};
  for (size_t i = 0; i < ascending.size(); ++i) {
    auto a = semver::Parse(ascending[i]);
    ASSERT_TRUE(a) << ascending[i];
    EXPECT_EQ(semver::Compare(*a, *a), 0) << ascending[i];
    if (i + 1 == ascending.size()) continue;
    auto b = semver::Parse(ascending[i + 1]);
    ASSERT_TRUE(b) << ascending[i + 1];
    EXPECT_EQ(semver::Compare(*a, *b), -1) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(semver::Compare(*b, *a), 1) << ascending[i + 1] << " > " << ascending[i];
  }
  // Build metadata and leading zeros take no part.
  EXPECT_EQ(semver::Compare(*semver::Parse("1.0.0+a"), *semver::Parse("1.0.0+b")), 0);
  EXPECT_EQ(semver::Compare(*semver::Parse("v1.0"), *semver::Parse("1.0.0")), 0);
  // Parse accepts a numeric pre-release identifier with a leading zero, and ordering ignores that
  // zero.
  EXPECT_EQ(semver::Compare(*semver::Parse("1.0.0-01"), *semver::Parse("1.0.0-1")), 0);
}

// A constraint is >=, <=, > or < followed by a version, with spaces allowed around both. A bare
// version, =, =>, a missing version, a comma list or empty text all fail to parse. A pre-release
// falls below its release, so < 1.0.0 holds for 1.0.0-rc.1.
TEST(SemVerTest, Constraints) {
  struct Case {
    const char* constraint;
    const char* version;
    bool ok;  // the constraint parses
    bool holds;
  };
  std::vector<Case> cases = {
      {">= 1.0", "1.0.0", true, true},   {">=1.0", "0.9", true, false},     {"<= 2.0", "2.0.0", true, true},
      {"<2.0", "2.0.0", true, false},    {"< 2.0", "1.99", true, true},     {"> 1.0", "1.0.1", true, true},
      {">1.0", "1.0.0", true, false},    {"  >=  v1.2  ", "1.2.0", true, true},
      {">= 1.0.0-rc.1", "1.0.0", true, true}, {"< 1.0.0", "1.0.0-rc.1", true, true},
      {"1.0", "1.0", false, false},      {"= 1.0", "1.0", false, false},    {">= abc", "1.0", false, false},
      {">=", "1.0", false, false},       {">= 1.0, < 2.0", "1.5", false, false}, {"=> 1.0", "1.0", false, false},
      {"", "1.0", false, false},
  };
  for (const auto& c : cases) {
    auto con = semver::Constraint::Parse(c.constraint);
    ASSERT_EQ(con.ok(), c.ok) << c.constraint;
    if (!con) continue;
    auto v = semver::Parse(c.version);
    ASSERT_TRUE(v) << c.version;
    EXPECT_EQ(con->Check(*v), c.holds) << c.constraint << " on " << c.version;
  }
}

// The text is kept verbatim whatever the kind. A Debian epoch is digits then ':', and a Python
// epoch is digits then '!'. The epoch must fit a signed 32-bit int: 2147483648 or any longer
// number makes the whole text plain, with epoch 0 and nothing parsed. A rest that is not a
// semantic version does the same.
TEST(VersionTest, KindsAndEpochs) {
  struct Case {
    const char* text;
    uint8_t kind;
    int64_t epoch;
    bool parsed;
  };
  std::vector<Case> cases = {
      {"1.2.3", versionKindSemantic, 0, true},
      {"v1.2", versionKindSemantic, 0, true},
      {"1", versionKindSemantic, 0, true},
      {"1:2.3.4", versionKindDebianEpoch, 1, true},
      {"0:1.0", versionKindDebianEpoch, 0, true},
      {"2!1.0", versionKindPythonEpoch, 2, true},
      {"2147483647:1.0", versionKindDebianEpoch, 2147483647, true},
      {"2147483648:1.0", versionKindPlain, 0, false},
      {"99999999999:1.0", versionKindPlain, 0, false},
      {"1:2:3", versionKindPlain, 0, false},
      {"1:abc", versionKindPlain, 0, false},
      {":1.0", versionKindPlain, 0, false},
      {"abc", versionKindPlain, 0, false},
      {"1.2.3.4", versionKindPlain, 0, false},
      {"", versionKindPlain, 0, false},
  };
  for (const auto& c : cases) {
    Version v = NewVersion(c.text);
    EXPECT_EQ(v.text, c.text);
    EXPECT_EQ(v.kind, c.kind) << c.text;
    EXPECT_EQ(v.epoch, c.epoch) << c.text;
    EXPECT_EQ(v.parsed.has_value(), c.parsed) << c.text;
  }
}

// PartialMatch searches anywhere in the text, so these cases show that the pattern itself is
// anchored at the start and allows only digits before the separator.
TEST(VersionTest, EpochPattern) {
  EXPECT_TRUE(RE2::PartialMatch("1:2.3", versionEpochPattern()));
  EXPECT_TRUE(RE2::PartialMatch("12!2.3", versionEpochPattern()));
  EXPECT_FALSE(RE2::PartialMatch("x1:2.3", versionEpochPattern()));
  EXPECT_FALSE(RE2::PartialMatch("1.2:3", versionEpochPattern()));
}

// Epochs decide first, whichever separator carries them, and a text without one counts as epoch 0.
// When both rests are semantic they order by precedence; if either is plain, the comparison is by
// bytes.
TEST(VersionTest, Order) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  std::vector<Case> cases = {
      {"1:1.0", "2.0", 1},       // the epochs differ
      {"1!9.0", "2:1.0", -1},    // epochs alone, whatever their separator
      {"1.10", "1.9", 1},        // both semantic
      {"1.0.0", "1.0", 0},       // same precedence, different texts
      {"1.0a", "1.0b", -1},      // plain texts in byte order
      {"abc", "1.0", 1},         // one plain: byte order
      {"1.0-rc", "1.0", -1},     // a pre-release ranks lower
      {"1.0-\xff", "1.0", 1},    // not an identifier: plain, byte order
      {"0:1.0", "1.0", 0},       // epoch 0 behind a separator orders by its semantic part
  };
  for (const auto& c : cases) {
    int64_t got = NewVersion(c.a).Compare(NewVersion(c.b));
    // Compare returns an int64 whose size is not fixed, so only its sign is checked.
    int sign = got < 0 ? -1 : (got > 0 ? 1 : 0);
    EXPECT_EQ(sign, c.sign) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace llx
