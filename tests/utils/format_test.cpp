/*
 * Tests the text helpers. FormatQ quotes with escapes, and FormatSharpV hex-escapes control bytes.
 * FormatV prints bools and plain decimals up to 1e20, then switches to exponent form at 1e21.
 * Bytes print as decimal lists or as lowercase hex, and Q and V wrap values for fmt::format, where
 * width applies to the quoted text. sortx::Keys is checked for byte-ordered keys.
 */
#include "utils/format.h"

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "utils/sortx.h"

#include <map>
#include <unordered_map>

namespace utils {
namespace {

TEST(FormatVerbs, TextsAndScalars) {
  EXPECT_EQ(FormatQ("a\tb"), R"("a\tb")");
  EXPECT_EQ(FormatSharpV(std::string("op\x05", 3)), R"("op\x05")");
  EXPECT_EQ(FormatV(1e21), "1e+21");
  EXPECT_EQ(FormatV(1e20), "100000000000000000000");
  EXPECT_EQ(FormatV(true), "true");
  EXPECT_EQ(FormatV(false), "false");
}

TEST(FormatVerbs, Bytes) {
  const std::vector<uint8_t> bytes = {1, 2, 255};
  EXPECT_EQ(FormatBytesV(bytes), "[1 2 255]");
  EXPECT_EQ(FormatBytesV(std::vector<uint8_t>{}), "[]");
  EXPECT_EQ(FormatBytesV(std::string_view("\x00\x80", 2)), "[0 128]");
  EXPECT_EQ(FormatHex(bytes), "0102ff");
  EXPECT_EQ(FormatHex(std::string_view("\xde\xad\xbe\xef")), "deadbeef");
  EXPECT_EQ(FormatHex(std::string_view()), "");
  const std::vector<std::string> items = {"a", "b c", ""};
  // Items are joined by single spaces without quotes, so "b c" and the empty last item cannot be
  // told apart from separate items.
  EXPECT_EQ(FormatStringsV(items), "[a b c ]");
}

TEST(FormatVerbs, FmtWrappers) {
  EXPECT_EQ(fmt::format("invalid code: {}", Q("x\ny")), "invalid code: \"x\\ny\"");
  EXPECT_EQ(fmt::format("{} and {}", V(0.5), V(1e-7)), "0.5 and 1e-07");
  EXPECT_EQ(fmt::format("[{:>6}]", Q("a")), "[   \"a\"]");
}

TEST(SortedKeys, ByteOrder) {
  const std::unordered_map<std::string, int> m = {{"b", 1}, {"a", 2}, {"B", 3}, {"\xc3\xa9", 4}};
  // Byte order puts "B" before "a" and the two-byte UTF-8 key after all ASCII keys. The order
  // holds even when the source is an unordered map.
  EXPECT_EQ(sortx::Keys(m), (std::vector<std::string>{"B", "a", "b", "\xc3\xa9"}));
  EXPECT_TRUE(sortx::Keys(std::map<std::string, int>{}).empty());
}

}  // namespace
}  // namespace utils
