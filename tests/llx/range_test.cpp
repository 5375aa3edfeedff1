/*
 * Tests Range, a byte string of entries built by appending lines, line ranges, column ranges, and
 * line-and-column spans. Each entry reads back through ExtractNext or ExtractAll as its list of
 * numbers, prints through String, and cuts text through ExtractString under an ExtractConfig.
 * Damaged bytes are fed in through FromHex. The RangeReports fixture collects every message the
 * range code sends to its error reporter, so tests can check exactly which failure was reported
 * and how often.
 */
#include "llx/range.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace llx {
namespace {

// Writes bytes as uppercase two-digit hex separated by single spaces, so that expected encodings
// read like "11 10 0A".
std::string Hex(const std::string& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : b) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 0xf];
  }
  return out;
}

// Reads that same format back by stepping three characters at a time. It expects exactly two hex
// digits per byte, and std::stoi throws on anything that is not hex.
Range FromHex(const std::string& hex) {
  std::string b;
  for (size_t i = 0; i < hex.size(); i += 3) b += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return Range(b);
}

// Collects what the range code reports while a test runs.
class RangeReports : public testing::Test {
 protected:
  // This is a function-local static because the reporter is a plain function pointer, which cannot
  // capture fixture state.
  static std::vector<std::string>& Seen() {
    static std::vector<std::string> seen;
    return seen;
  }
  static void Record(std::string_view m) { Seen().emplace_back(m); }
  // The log is cleared and the reporter installed before each test. TearDown removes the reporter,
  // so tests outside the fixture report nowhere.
  void SetUp() override {
    Seen().clear();
    SetRangeErrorReporter(&Record);
  }
  void TearDown() override { SetRangeErrorReporter(nullptr); }
};

using Numbers = std::vector<uint32_t>;

// Each case checks the exact bytes, checks that one ExtractNext call returns the numbers and
// leaves nothing behind, and checks the printed form. A line-range end of 0 is kept as given and
// prints as 64-0.
TEST(RangeBuild, EncodesEntries) {
  struct Case {
    Range range;
    std::string hex;
    Numbers numbers;
    std::string text;
  };
  const Case cases[] = {
      {Range().AddLine(5), "11 10 0A", {5}, "5"},
      {Range().AddLineRange(3, 200), "12 12 06 90 03", {3, 200}, "3-200"},
      {Range().AddColumnRange(7, 3, 10), "13 10 0E 11 06 14", {7, 3, 10}, "7:3-10"},
      {Range().AddLineColumnRange(2, 4, 1, 8), "14 11 04 08 11 02 10", {2, 4, 1, 8}, "2:1-4:8"},
      {Range().AddLine(4294967295u), "11 50 FE FF FF FF 1F", {4294967295u}, "4294967295"},
      {Range().AddLine(0), "11 10 00", {0}, "0"},
      {Range().AddLineRange(64, 0), "12 21 80 01 00", {64, 0}, "64-0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Hex(c.range.Bytes()), c.hex);
    auto [numbers, rest] = c.range.ExtractNext();
    EXPECT_EQ(numbers, c.numbers);
    EXPECT_TRUE(rest.IsEmpty());
    EXPECT_EQ(c.range.String(), c.text);
  }
}

// The Add methods return a new range and leave the receiver unchanged, so first still holds only
// its own entry after all is built from it. String joins entries with commas and prints an empty
// range as undefined.
TEST(RangeBuild, AppendsWithoutChangingTheOriginal) {
  const Range first = Range().AddLine(5);
  const Range all = first.AddLineRange(3, 200).AddColumnRange(7, 3, 10).AddLineColumnRange(2, 4, 1, 8);
  EXPECT_EQ(Hex(first.Bytes()), "11 10 0A");
  EXPECT_EQ(all.String(), "5,3-200,7:3-10,2:1-4:8");
  EXPECT_EQ(all.ExtractAll(), (std::vector<Numbers>{{5}, {3, 200}, {7, 3, 10}, {2, 4, 1, 8}}));

  auto [numbers, rest] = all.ExtractNext();
  EXPECT_EQ(numbers, (Numbers{5}));
  EXPECT_EQ(rest.String(), "3-200,7:3-10,2:1-4:8");

  EXPECT_TRUE(Range().IsEmpty());
  EXPECT_FALSE(first.IsEmpty());
  EXPECT_EQ(Range().String(), "undefined");
  EXPECT_TRUE(Range().ExtractAll().empty());
}

// Each damaged input must report at most once. Decoding keeps the entries read before the failure,
// so a bad header after a good entry still yields {5}.
TEST_F(RangeReports, DecodesOddAndDamagedBytes) {
  struct Case {
    std::string name;
    std::string hex;
    std::vector<Numbers> all;
    std::string text;
    std::string report;  // empty: nothing reported
  };
  const Case cases[] = {
      {"unsupported version", "21 10 0A", {}, "undefined", "failed to extract range, version is unsupported"},
      {"version after a good entry", "11 10 0A 01 10 0A", {{5}}, "5", "failed to extract range, version is unsupported"},
      {"k of 5", "11 10 0A 15 10 0A", {{5}}, "5", "failed to extract range, wrong number of entries"},
      {"k of 0", "10 10 0A", {}, "undefined", "failed to extract range, wrong number of entries"},
      {"length byte 00 is an empty entry", "11 00 11 10 0A", {{5}}, "5", ""},
      {"low nibble on a k=1 entry reads two numbers", "11 11 06 08", {{3, 4}}, "3-4", ""},
      {"k=3 without its second length byte", "13 10 0E", {}, "undefined", "failed to extract range, entry is truncated"},
      {"header only", "11", {}, "undefined", "failed to extract range, entry is truncated"},
      {"number bytes past the end", "11 30 0A", {}, "undefined", "failed to extract range, entry is truncated"},
      {"second number past the end", "12 11 06", {}, "undefined", "failed to extract range, entry is truncated"},
      {"varint does not end in its bytes", "11 20 80 80", {}, "undefined", "failed to extract range, malformed number"},
      {"varint longer than ten bytes", "11 B0 80 80 80 80 80 80 80 80 80 80 01", {}, "undefined",
       "failed to extract range, malformed number"},
      {"bytes after the varint are skipped", "11 30 0A FF FF 11 10 02", {{5}, {1}}, "5,1", ""},
      {"negative zig-zag keeps its low bits", "11 10 01", {{4294967295u}}, "4294967295", ""},
      {"64-bit value keeps its low bits", "11 A0 FE FF FF FF FF FF FF FF FF 01", {{4294967295u}}, "4294967295", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is cleared for each case, because the fixture clears it only in SetUp.
    Seen().clear();
    Range r = FromHex(c.hex);
    EXPECT_EQ(r.ExtractAll(), c.all);
    if (c.report.empty()) {
      EXPECT_TRUE(Seen().empty());
    } else {
      ASSERT_EQ(Seen().size(), 1u);
      EXPECT_EQ(Seen()[0], c.report);
    }
    EXPECT_EQ(r.String(), c.text);
    (void)r.ExtractString("a\nb\nc", ExtractConfig{10, 80});
  }
}

// An empty range counts as empty, not damaged: ExtractNext gives no numbers, an empty rest, and no
// report.
TEST_F(RangeReports, EmptyRangeReportsNothing) {
  auto [numbers, rest] = Range().ExtractNext();
  EXPECT_TRUE(numbers.empty());
  EXPECT_TRUE(rest.IsEmpty());
  EXPECT_TRUE(Seen().empty());
}

// A failing first entry ends the walk, so the good entry after it is not returned as the rest.
TEST_F(RangeReports, MalformedEntryGivesNoNumbersAndNoRest) {
  auto [numbers, rest] = FromHex("21 10 0A 11 10 0A").ExtractNext();
  EXPECT_TRUE(numbers.empty());
  EXPECT_TRUE(rest.IsEmpty());
}

// The first ExtractConfig field is the line limit, where a negative value means no limit. The
// second is the column width, the third turns on line numbers, and the fourth sets the padding
// after the colon. With numbered4 on ten lines, the output is two head lines, a dots line and one
// tail line, so the dots line counts toward the limit. With a limit of 5 it becomes two lines,
// dots, and two lines.
TEST(RangeExtractString, CutsLinesAndColumns) {
  const std::string letters = "a\nb\nc\nd\ne\nf\ng\nh\ni\nj";
  const std::string five = "1\n2\n3\n4\n5";
  const std::string twoLines = "abcd\nefgh";
  const std::string threeLines = "abcd\nefgh\nijkl";
  ExtractConfig plain{10, 80};
  ExtractConfig numbered4{4, 80, true};
  ExtractConfig numbered9{9, 80, true};
  ExtractConfig narrow{10, 0};
  ExtractConfig padded{10, 80, true, 2};

  struct Case {
    std::string name;
    Range range;
    std::string text;
    ExtractConfig cfg;
    std::string want;
  };
  const Case cases[] = {
      {"long line range keeps head and tail", Range().AddLineRange(1, 10), letters, numbered4,
       " 1:a\n 2:b\n...\n10:j"},
      {"run of limit + 1 lines is whole", Range().AddLineRange(1, 10), letters, numbered9,
       " 1:a\n 2:b\n 3:c\n 4:d\n 5:e\n 6:f\n 7:g\n 8:h\n 9:i\n10:j"},
      {"limit 0 writes only dots", Range().AddLineRange(1, 3), five, ExtractConfig{0, 80}, "...\n"},
      {"negative limit means no limit", Range().AddLineRange(1, 5), five, ExtractConfig{-1, 80}, "1\n2\n3\n4\n5"},
      {"odd limit", Range().AddLineRange(1, 10), letters, ExtractConfig{5, 80}, "a\nb\n...\ni\nj"},
      {"end line 0 reaches the last line", Range().AddLineRange(3, 0), five, plain, "3\n4\n5"},
      {"end line past the text", Range().AddLineRange(4, 99), five, plain, "4\n5"},
      {"start past the text", Range().AddLineRange(7, 9), five, plain, ""},
      {"start after end", Range().AddLineRange(4, 2), five, plain, ""},
      {"single line", Range().AddLine(2), five, plain, "2\n"},
      {"single last line", Range().AddLine(5), five, plain, "5"},
      {"single line 0", Range().AddLine(0), five, plain, ""},
      {"single line past the text", Range().AddLine(6), five, plain, ""},
      {"numbered single line", Range().AddLine(3), five, padded, "3:  3\n"},
      {"columns inside a line", Range().AddColumnRange(2, 2, 3), twoLines, plain, "fg"},
      {"columns past the last line's end", Range().AddColumnRange(2, 2, 9), twoLines, plain, "fgh"},
      {"columns past the line's end", Range().AddColumnRange(1, 2, 9), twoLines, plain, "bcd\n"},
      {"column 0 starts at the line's start", Range().AddColumnRange(1, 0, 2), twoLines, plain, "ab"},
      {"start column past the line", Range().AddColumnRange(1, 7, 9), twoLines, plain, "\n"},
      {"start column after end column", Range().AddColumnRange(1, 3, 1), twoLines, plain, ""},
      {"columns on line 0", Range().AddColumnRange(0, 1, 3), twoLines, plain, ""},
      {"columns past the text", Range().AddColumnRange(3, 1, 3), twoLines, plain, ""},
      {"span over lines", Range().AddLineColumnRange(1, 2, 3, 2), threeLines, plain, "cd\nef"},
      {"span over lines, no columns", Range().AddLineColumnRange(1, 2, 3, 2), threeLines, narrow, "...\n..."},
      {"span with a middle line", Range().AddLineColumnRange(1, 3, 2, 9), threeLines, plain, "bcd\nefgh\nijkl"},
      {"span to a line past the text", Range().AddLineColumnRange(2, 9, 1, 1), threeLines, plain, "efgh\nijkl"},
      {"span numbered", Range().AddLineColumnRange(1, 2, 3, 2), threeLines, padded, "1:  cd\n2:  ef"},
      {"span on one line", Range().AddLineColumnRange(2, 2, 2, 3), threeLines, plain, "fg"},
      {"span on one line past its end", Range().AddLineColumnRange(2, 2, 2, 9), threeLines, plain, "fgh\n"},
      {"span on one line, start past its end", Range().AddLineColumnRange(2, 2, 7, 9), threeLines, plain, "\n"},
      {"span on one line, start after end", Range().AddLineColumnRange(2, 2, 3, 1), threeLines, plain, ""},
      {"span ending on line 0", Range().AddLineColumnRange(1, 0, 1, 1), threeLines, plain, ""},
      {"span starting past the text", Range().AddLineColumnRange(4, 5, 1, 1), threeLines, plain, ""},
      {"span ending before it starts", Range().AddLineColumnRange(3, 1, 2, 2), threeLines, plain, "jklab"},
      {"span from line 0", Range().AddLineColumnRange(0, 2, 0, 2), threeLines, plain, "abcd\nef"},
      {"long span keeps head and tail", Range().AddLineColumnRange(1, 10, 1, 1), letters, numbered4,
       " 1:a\n 2:b\n...\n10:j"},
      {"several entries", Range().AddLine(1).AddLine(3), five, plain, "1\n3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.range.ExtractString(c.text, c.cfg), c.want);
  }
}

// writeLine is called with line number -1 and numbering off. The newline counts toward the width:
// with 6 columns, "01...\n" keeps two characters while "012..." keeps three. A width of 3 or less
// leaves only the dots, and an empty line writes nothing unless a newline is due.
TEST(RangeExtractString, LineWidthLimits) {
  struct Case {
    std::string name;
    std::string line;
    int64_t maxColumns;
    bool newline;
    std::string want;
  };
  const Case cases[] = {
      {"cut with a newline following", "0123456789", 6, true, "01...\n"},
      {"cut without a newline", "0123456789", 6, false, "012..."},
      {"fits exactly", "01234", 6, true, "01234\n"},
      {"limit of 3 or less gives only dots", "0123456789", 3, false, "..."},
      {"no columns at all", "x", 0, false, "..."},
      {"empty line with no columns and a newline", "", 0, true, "...\n"},
      {"empty line with no columns", "", 0, false, ""},
      {"negative limit", "abc", -5, false, "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    writeLine(-1, c.line, ExtractConfig{0, c.maxColumns}, out, c.newline);
    EXPECT_EQ(out, c.want);
  }
  // Line numbers are right-aligned to the internal width and followed by the padding.
  std::string out;
  ExtractConfig cfg{0, 80, true, 1};
  cfg.maxLineDigits = 3;
  // maxLineDigits 3 right-aligns 7 as "  7", followed by the colon and one space of padding.
  writeLine(7, "x", cfg, out, true);
  EXPECT_EQ(out, "  7: x\n");
}

// Every range is paired with limits at both int64 extremes. On a five-character text, the output
// must stay within 64 bytes whatever the numbers are.
TEST(RangeExtractString, ExtremeNumbersDoNotOverreach) {
  const uint32_t big = 4294967295u;
  const Range ranges[] = {
      Range().AddLine(big),
      Range().AddLineRange(big, big),
      Range().AddLineRange(1, big),
      Range().AddColumnRange(1, big, big),
      Range().AddColumnRange(big, 1, 1),
      Range().AddLineColumnRange(1, big, big, big),
      Range().AddLineColumnRange(big, 1, big, 0),
      Range().AddLineColumnRange(2, 2, big, big),
  };
  ExtractConfig configs[] = {{10, 80}, {-9223372036854775807LL - 1, -9223372036854775807LL - 1, true, 3},
                             {9223372036854775807LL, 9223372036854775807LL}};
  for (const auto& r : ranges) {
    for (const auto& cfg : configs) {
      std::string got = r.ExtractString("ab\ncd", cfg);
      EXPECT_LE(got.size(), 64u) << r.String();
    }
  }
}

}  // namespace
}  // namespace llx
