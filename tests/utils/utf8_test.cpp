/*
 * Table tests for the UTF-8 helpers: decoding one rune with its byte count, encoding and sizing
 * runes, checking and repairing byte strings, counting runes and classifying printable runes. Each
 * repair row is checked against several functions at once, so they must agree on which bytes are
 * invalid.
 */
#include "utils/utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace utils {
namespace {

// Expected DecodeRune result: the rune and the number of bytes it took, which is 0 only for empty
// input.
struct DecodeCase {
  std::string in;
  char32_t rune;
  int size;
};

// Every malformed start decodes as kRuneError with size 1, so a caller can skip one byte and
// resync. Only an encoded U+FFFD gives kRuneError with size 3, and that size is how a real
// replacement rune is told apart from an error.
TEST(DecodeRune, Table) {
  const DecodeCase cases[] = {
      {"", kRuneError, 0},
      {"a", U'a', 1},
      {std::string("\0", 1), 0, 1},
      {"\xc3\xa9", 0xE9, 2},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xef\xbf\xbd", kRuneError, 3},  // an encoded U+FFFD is a real rune
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"\x80", kRuneError, 1},           // lone continuation
      {"\xc3", kRuneError, 1},           // truncated
      {"\xe2\x82", kRuneError, 1},       // truncated
      {"\xe2\x82z", kRuneError, 1},      // bad continuation
      {"\xc0\x80", kRuneError, 1},       // overlong NUL
      {"\xc1\xbf", kRuneError, 1},       // overlong
      {"\xe0\x80\x80", kRuneError, 1},   // overlong 3-byte
      {"\xf0\x80\x80\x80", kRuneError, 1},  // overlong 4-byte
      {"\xed\xa0\x80", kRuneError, 1},   // surrogate
      {"\xf4\x90\x80\x80", kRuneError, 1},  // above U+10FFFF
      {"\xf5\x80\x80\x80", kRuneError, 1},
      {"\xff", kRuneError, 1},
  };
  for (const auto& c : cases) {
    const DecodedRune d = DecodeRune(c.in);
    EXPECT_EQ(d.rune, c.rune) << testing::PrintToString(c.in);
    EXPECT_EQ(d.size, c.size) << testing::PrintToString(c.in);
  }
}

// Runes at each boundary between encoded lengths must encode to the listed bytes, report that
// length and decode back to themselves.
TEST(Runes, EncodeAndLength) {
  const std::pair<char32_t, std::string> cases[] = {
      {U'a', "a"}, {0xE9, "\xc3\xa9"}, {0x7FF, "\xdf\xbf"}, {0x800, "\xe0\xa0\x80"},
      {0xFFFF, "\xef\xbf\xbf"}, {0x10000, "\xf0\x90\x80\x80"}, {0x10FFFF, "\xf4\x8f\xbf\xbf"},
  };
  for (const auto& [r, bytes] : cases) {
    std::string out;
    AppendRune(out, r);
    EXPECT_EQ(out, bytes);
    EXPECT_EQ(RuneLen(r), static_cast<int>(bytes.size()));
    EXPECT_TRUE(ValidRune(r));
    EXPECT_EQ(DecodeRune(out).rune, r);
  }
  // Surrogates and values above 0x10FFFF are invalid: RuneLen reports -1 and AppendRune writes the
  // three-byte replacement rune instead.
  for (char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    EXPECT_FALSE(ValidRune(bad));
    EXPECT_EQ(RuneLen(bad), -1);
    std::string out;
    AppendRune(out, bad);
    EXPECT_EQ(out, "\xef\xbf\xbd");
  }
}

// RuneCount counts each invalid byte as one rune, as the counts in the table show.
struct RepairCase {
  std::string in;
  bool valid;
  std::string runs;     // ToValidUTF8
  std::string perByte;  // ReplaceInvalidUTF8
  std::size_t count;    // RuneCount
};

// ToValidUTF8 replaces each unbroken run of invalid bytes with one replacement, while
// ReplaceInvalidUTF8 replaces each invalid byte. The encoded surrogate fails byte by byte, so it
// gives one replacement against three. The result of ToValidUTF8 must always check as valid.
TEST(UTF8Repair, Table) {
  const std::string R = "\xef\xbf\xbd";
  const RepairCase cases[] = {
      {"", true, "", "", 0},
      {"hello", true, "hello", "hello", 5},
      {"h\xc3\xa9", true, "h\xc3\xa9", "h\xc3\xa9", 2},
      {R, true, R, R, 1},                                      // U+FFFD itself stays
      {"a\xff" "b", false, "a" + R + "b", "a" + R + "b", 3},
      {"a\xff\xfe" "b", false, "a" + R + "b", "a" + R + R + "b", 4},  // one run, two bytes
      {"\xe2\x82", false, R, R + R, 2},                          // truncated sequence
      {"\xff" + R + "\xff", false, R + R + R, R + R + R, 3},     // the valid U+FFFD splits the runs
      {"x\xed\xa0\x80y", false, "x" + R + "y", "x" + R + R + R + "y", 5},
      {"\xf0\x9f\x98\x80\x80", false, "\xf0\x9f\x98\x80" + R, "\xf0\x9f\x98\x80" + R, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidUTF8(c.in), c.valid) << testing::PrintToString(c.in);
    EXPECT_EQ(ToValidUTF8(c.in), c.runs) << testing::PrintToString(c.in);
    EXPECT_EQ(ReplaceInvalidUTF8(c.in), c.perByte) << testing::PrintToString(c.in);
    EXPECT_EQ(RuneCount(c.in), c.count) << testing::PrintToString(c.in);
    EXPECT_TRUE(ValidUTF8(ToValidUTF8(c.in)));
  }
  // The replacement text can be chosen: two bad bytes in a row become one "?", and an empty
  // replacement deletes the run.
  EXPECT_EQ(ToValidUTF8("a\xff\xff" "b", "?"), "a?b");
  EXPECT_EQ(ToValidUTF8("a\xff" "b", ""), "ab");
}

// Among spaces only the ASCII space counts as printable, since 0xA0 and 0x3000 are rejected. The
// combining mark 0x300 is accepted, and values from 0x110000 up are rejected.
TEST(IsPrint, Table) {
  const std::pair<char32_t, bool> cases[] = {
      {U' ', true},     {U'a', true},     {U'~', true},      {0x00, false},    {0x1F, false},
      {0x7F, false},    {0x85, false},    {0xA0, false},     {0xA1, true},     {0xAD, false},
      {0xE9, true},     {0x300, true},    {0x2028, false},   {0x2029, false},  {0x200B, false},
      {0x3000, false},  {0x4E2D, true},   {0xFEFF, false},   {0xFFFD, true},   {0xFFFF, false},
      {0xE000, false},  {0x1F600, true},  {0xE0001, false},  {0x10FFFF, false}, {0x110000, false},
  };
  for (const auto& [r, want] : cases) EXPECT_EQ(IsPrint(r), want) << std::hex << static_cast<uint32_t>(r);
}

}  // namespace
}  // namespace utils
