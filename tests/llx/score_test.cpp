/*
 * Checks the packed byte forms of scores. scoreVector turns a number from 0 to 100 into a two-byte
 * simple form, and scoreString reads a CVSS 3.0 or 3.1 vector into a nine-byte form. scoreValue,
 * cvss3BaseScore and ScoreString read either form back. The first byte names the form: 0 for
 * simple and 1 for CVSS. In the CVSS form, as the damaged-byte cases show, bytes one to eight hold
 * attack vector, complexity, privileges, user interaction, scope, confidentiality, integrity and
 * availability in that order. Every reader rejects unknown or damaged bytes.
 */
#include "llx/score.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "llx/cvss.h"

namespace llx {
namespace {

// Builds a byte string with one char per int, so 255 becomes the single byte 0xFF and 0 becomes an
// embedded zero byte rather than an end of text.
std::string Bytes(std::vector<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

TEST(ScoreVector, RangeOfSimpleScores) {
  struct Case {
    int64_t n;
    std::string want;  // bytes, or empty when an error is expected
    std::string err;
  };
  // Only 0 through 100 are accepted. The error text quotes the input in full, as the int64 minimum
  // shows, so the value is formatted without being narrowed.
  const Case cases[] = {
      {0, Bytes({0, 0}), ""},
      {55, Bytes({0, 55}), ""},
      {100, Bytes({0, 100}), ""},
      {101, "", "Not a valid score (101)"},
      {-1, "", "Not a valid score (-1)"},
      {std::numeric_limits<int64_t>::min(), "", "Not a valid score (-9223372036854775808)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    auto got = scoreVector(c.n);
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), c.err);
    }
  }
}

TEST(ScoreString, ReadsMetricsAtFixedPlaces) {
  struct Case {
    std::string vector;
    std::vector<int> want;
  };
  // The privileges byte also depends on the scope letter. Under S:U the letters N, L and H give 3,
  // 4 and 5, while under S:C, L gives 1 and H gives 2.
  const Case cases[] = {
      {"CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H", {1, 0, 0, 3, 0, 0, 0, 0, 0}},
      {"CVSS:3.0/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H", {1, 0, 0, 3, 0, 0, 0, 0, 0}},
      // Letters are read without case, except the scope: a lower-case one counts as neither.
      {"CVSS:3.1/av:n/ac:l/pr:n/ui:n/s:u/c:h/i:h/a:h", {1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"CVSS:3.1/av:p/ac:h/pr:l/ui:r/S:U/c:l/i:n/a:l", {1, 3, 1, 4, 1, 0, 1, 2, 1}},
      {"CVSS:3.1/AV:P/AC:H/PR:H/UI:R/S:C/C:L/I:N/A:L", {1, 3, 1, 2, 1, 1, 1, 2, 1}},
      {"CVSS:3.1/AV:A/AC:L/PR:L/UI:N/S:U/C:N/I:N/A:N", {1, 1, 0, 4, 0, 0, 2, 2, 2}},
      {"CVSS:3.1/AV:L/AC:L/PR:H/UI:N/S:U/C:L/I:H/A:N", {1, 2, 0, 5, 0, 0, 1, 0, 2}},
      // Unknown letters leave their byte at 0; names and what follows are not looked at.
      {"CVSS:3.1/AV:X/AC:X/PR:X/UI:X/S:U/C:X/I:X/A:X", {1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"CVSS:3.1/XX:N/XX:H/XX:L/XX:R/X:C/X:N/X:N/X:L/E:P/RL:O", {1, 0, 1, 1, 1, 1, 2, 2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vector);
    auto got = scoreString(c.vector);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, Bytes(c.want));
  }
}

// All of these give the same message: a lower-case prefix, a version other than 3.0 or 3.1, a text
// shorter than the full base vector, or metrics ahead of the prefix.
TEST(ScoreString, RejectsOtherTexts) {
  const std::string texts[] = {
      "cvss:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H",
      "CVSS:2.0/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H",
      "CVSS:3.1/AV:N/AC:L",
      "CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:",  // one character short
      "CVSS:3.1/",
      "",
      "AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H/CVSS:3.1/",
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t);
    auto got = scoreString(t);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), "cannot parse this CVSS vector into a Kelvor score");
  }
}

TEST(ScoreValue, CvssBaseScores) {
  struct Case {
    std::string vector;
    double base;
    int64_t value;
    std::string text;
  };
  // In every case the value is 100 minus ten times the base score, so 9.8 gives 2 and 0.0 gives
  // 100, and a higher base score means a lower value. ScoreString shows the base score with two
  // decimals.
  const Case cases[] = {
      {"CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H", 9.8, 2, "9.80 (CVSSv3)"},
      {"CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:C/C:H/I:H/A:H", 10.0, 0, "10.00 (CVSSv3)"},
      {"CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:N/I:N/A:N", 0.0, 100, "0.00 (CVSSv3)"},
      {"CVSS:3.1/AV:N/AC:L/PR:N/UI:R/S:U/C:L/I:L/A:N", 5.4, 46, "5.40 (CVSSv3)"},
      {"CVSS:3.1/AV:L/AC:L/PR:L/UI:N/S:U/C:H/I:H/A:H", 7.8, 22, "7.80 (CVSSv3)"},
      {"CVSS:3.1/AV:N/AC:L/PR:L/UI:N/S:C/C:L/I:L/A:N", 6.4, 36, "6.40 (CVSSv3)"},
      {"CVSS:3.0/AV:P/AC:H/PR:H/UI:R/S:U/C:L/I:N/A:N", 1.6, 84, "1.60 (CVSSv3)"},
      {"CVSS:3.1/AV:N/AC:H/PR:H/UI:R/S:C/C:L/I:N/A:N", 2.6, 74, "2.60 (CVSSv3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vector);
    auto bytes = scoreString(c.vector);
    ASSERT_TRUE(bytes.ok());
    auto base = cvss3BaseScore(*bytes);
    ASSERT_TRUE(base.has_value());
    EXPECT_DOUBLE_EQ(*base, c.base);
    auto value = scoreValue(*bytes);
    ASSERT_TRUE(value.ok()) << value.error().Message();
    EXPECT_EQ(*value, c.value);
    EXPECT_EQ(ScoreString(*bytes), c.text);
  }
}

// A simple score reads back as itself and prints as its plain decimal.
TEST(ScoreValue, SimpleScores) {
  for (int n : {0, 1, 75, 100}) {
    SCOPED_TRACE(n);
    auto bytes = scoreVector(n);
    ASSERT_TRUE(bytes.ok());
    auto value = scoreValue(*bytes);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*value, n);
    EXPECT_EQ(ScoreString(*bytes), std::to_string(n));
  }
}

TEST(ScoreValue, UnknownOrDamagedBytes) {
  // Each metric byte has a fixed range, which these cases exceed: attack vector 0 to 3;
  // complexity, user interaction and scope 0 to 1; privileges 0 to 5; the three impacts 0 to 2.
  // Eight bytes after a CVSS form byte are already too few.
  const std::vector<int> cases[] = {
      {},
      {0},                            // simple form without its score
      {2, 5},                         // unknown form
      {1, 0, 0, 3},                   // CVSS form cut short
      {1, 0, 0, 3, 0, 0, 0, 0},       // one metric missing
      {1, 4, 0, 3, 0, 0, 0, 0, 0},    // attack vector beyond its weights
      {1, 0, 2, 3, 0, 0, 0, 0, 0},    // attack complexity
      {1, 0, 0, 6, 0, 0, 0, 0, 0},    // privileges
      {1, 0, 0, 3, 2, 0, 0, 0, 0},    // user interaction
      {1, 0, 0, 3, 0, 2, 0, 0, 0},    // scope flag
      {1, 0, 0, 3, 0, 0, 3, 0, 0},    // confidentiality
      {1, 0, 0, 3, 0, 0, 0, 3, 0},    // integrity
      {1, 0, 0, 3, 0, 0, 0, 0, 255},  // availability
  };
  for (const auto& c : cases) {
    std::string bytes = Bytes(c);
    SCOPED_TRACE(testing::PrintToString(c));
    auto value = scoreValue(bytes);
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error().Message(), "unknown score value");
    // ScoreString prints a fixed marker here instead of failing.
    EXPECT_EQ(ScoreString(bytes), "<unknown-score-type>");
    EXPECT_FALSE(cvss3BaseScore(bytes).has_value());
  }
}

}  // namespace
}  // namespace llx
