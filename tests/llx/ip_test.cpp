/*
 * Tests for the IP value: parsing text and integers into a `RawIP`, its network arithmetic
 * (prefix, suffix, subnet, masks), ordering and range checks, address classification, text
 * marshalling, and a field-based wire encoding with its decoder errors. The `Hex`, `FromHex` and
 * `Mapped` helpers turn readable spaced-hex strings into raw byte strings and back, so each table
 * can state stored bytes directly. Each test is table-driven and uses `SCOPED_TRACE`, so a failing
 * row reports the input that produced it.
 */
#include "llx/ip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace llx {
namespace {

// Renders bytes as uppercase two-digit hex pairs separated by single spaces, so expected byte
// columns read as text; for example bytes 0x0A 0x01 give "0A 01", and an empty input gives an
// empty string.
std::string Hex(std::string_view b) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : b) {
    if (!out.empty()) out += ' ';
    // The high nibble comes first via the shift, then the low nibble via the mask; iterating as
    // unsigned char keeps bytes above 0x7F from indexing with a negative value.
    out += digits[c >> 4];
    out += digits[c & 0xf];
  }
  return out;
}

// Inverse of `Hex`: reads two characters at every third position, so the input must be exactly
// pairs separated by one space. For example "0A 00" reads "0A" at 0 and "00" at 3. An empty string
// gives no bytes, and `std::stoi` throws on a pair that is not hex.
std::string FromHex(std::string_view hex) {
  std::string b;
  for (size_t i = 0; i < hex.size(); i += 3) b += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return b;
}

// Puts ten zero bytes and two FF bytes in front of four IPv4 bytes, giving the 16-byte form that
// `ParseIP` is expected to store for IPv4 text.
std::string Mapped(std::string_view v4hex) { return FromHex("00 00 00 00 00 00 00 00 00 00 FF FF " + std::string(v4hex)); }

// Without prefix text, the expected prefix follows the first octet: below 128 gives 8, 128 to 191
// gives 16, 192 and above gives 24, and IPv6 gives 64. `String` shows the prefix only when
// `HasPrefixLength` is set, while `CIDR` always shows it.
TEST(ParseIP, VersionPrefixAndText) {
  struct Case {
    std::string text;
    int version;
    bool hasPrefix;
    int32_t prefix;
    std::string string;
    std::string cidr;
  };
  // The rows expect a prefix that reads as -1 to set the flag but fall back to the default value,
  // and numbers outside int32 to saturate; for example 99999999999999999999 becomes 2147483647 and
  // -2147483649 becomes -2147483648.
  const Case cases[] = {
      {"10.1.2.3", 4, false, 8, "10.1.2.3", "10.1.2.3/8"},
      {"127.0.0.1", 4, false, 8, "127.0.0.1", "127.0.0.1/8"},
      {"128.0.0.1", 4, false, 16, "128.0.0.1", "128.0.0.1/16"},
      {"172.20.1.1", 4, false, 16, "172.20.1.1", "172.20.1.1/16"},
      {"191.255.0.1", 4, false, 16, "191.255.0.1", "191.255.0.1/16"},
      {"192.0.0.1", 4, false, 24, "192.0.0.1", "192.0.0.1/24"},
      {"200.1.1.1", 4, false, 24, "200.1.1.1", "200.1.1.1/24"},
      {"224.0.0.1", 4, false, 24, "224.0.0.1", "224.0.0.1/24"},
      {"0.0.0.0", 4, false, 8, "0.0.0.0", "0.0.0.0/8"},
      {"2001:db8::1", 6, false, 64, "2001:db8::1", "2001:db8::1/64"},
      {"::ffff:10.0.0.1", 4, false, 8, "10.0.0.1", "10.0.0.1/8"},
      {"192.168.1.77/20", 4, true, 20, "192.168.1.77/20", "192.168.1.77/20"},
      {"2001:db8::/32", 6, true, 32, "2001:db8::/32", "2001:db8::/32"},
      // Prefix text: empty is no prefix, non-numbers read as 0, -1 is the missing mark.
      {"10.0.0.1/", 4, false, 8, "10.0.0.1", "10.0.0.1/8"},
      {"10.0.0.1/abc", 4, true, 0, "10.0.0.1/0", "10.0.0.1/0"},
      {"10.0.0.1/24/5", 4, true, 0, "10.0.0.1/0", "10.0.0.1/0"},
      {"10.0.0.1/-1", 4, true, 8, "10.0.0.1/8", "10.0.0.1/8"},
      {"10.0.0.1/+24", 4, true, 24, "10.0.0.1/24", "10.0.0.1/24"},
      {"10.0.0.1/-", 4, true, 0, "10.0.0.1/0", "10.0.0.1/0"},
      {"10.0.0.1/ 24", 4, true, 0, "10.0.0.1/0", "10.0.0.1/0"},
      {"10.0.0.1/40", 4, true, 40, "10.0.0.1/40", "10.0.0.1/40"},
      {"10.0.0.1/-7", 4, true, -7, "10.0.0.1/-7", "10.0.0.1/-7"},
      {"10.0.0.1/99999999999999999999", 4, true, 2147483647, "10.0.0.1/2147483647", "10.0.0.1/2147483647"},
      {"10.0.0.1/-2147483649", 4, true, -2147483647 - 1, "10.0.0.1/-2147483648", "10.0.0.1/-2147483648"},
      {"2001:db8::1/-1", 6, true, 64, "2001:db8::1/64", "2001:db8::1/64"},
      // Text that is no address: version 0, the prefix as read.
      {"", 0, false, -1, "<nil>", "<nil>/-1"},
      {"010.0.0.1", 0, false, -1, "<nil>", "<nil>/-1"},
      {"fe80::1%eth0", 0, false, -1, "<nil>", "<nil>/-1"},
      {"bogus/24", 0, true, 24, "<nil>/24", "<nil>/24"},
      {"/16", 0, true, 16, "<nil>/16", "<nil>/16"},
  };
  // Every valid address, IPv4 included, is expected to be stored as 16 bytes, and text that is no
  // address stores none; hence the size check keyed on version 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    RawIP ip = ParseIP(c.text);
    EXPECT_EQ(ip.Version, c.version);
    EXPECT_EQ(ip.HasPrefixLength, c.hasPrefix);
    EXPECT_EQ(ip.PrefixLength, c.prefix);
    EXPECT_EQ(ip.String(), c.string);
    EXPECT_EQ(ip.CIDR(), c.cidr);
    EXPECT_EQ(ip.IP.size(), c.version == 0 ? 0u : 16u);
  }
}

// Checks the exact stored bytes and the canonical `Address` text, which omits any prefix. Every
// refused form leaves `IP` empty and prints "<nil>".
TEST(ParseIP, AddressForms) {
  struct Case {
    std::string text;
    std::string bytes;  // hex of the stored 16 bytes, empty when the text is no address
    std::string address;
  };
  const Case cases[] = {
      {"10.1.2.3", Hex(Mapped("0A 01 02 03")), "10.1.2.3"},
      {"255.255.255.255", Hex(Mapped("FF FF FF FF")), "255.255.255.255"},
      {"::ffff:10.0.0.1", Hex(Mapped("0A 00 00 01")), "10.0.0.1"},
      {"::FFFF:a00:1", Hex(Mapped("0A 00 00 01")), "10.0.0.1"},
      {"::", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "::"},
      {"::1", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01", "::1"},
      {"2001:db8::1", "20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 01", "2001:db8::1"},
      {"2001:0DB8:0000:0000:0000:0000:0000:0001", "20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 01", "2001:db8::1"},
      {"1:2:3:4:5:6:7::", "00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 00", "1:2:3:4:5:6:7:0"},
      {"::2:3:4:5:6:7:8", "00 00 00 02 00 03 00 04 00 05 00 06 00 07 00 08", "0:2:3:4:5:6:7:8"},
      {"1::", "00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "1::"},
      {"::10.0.0.1", "00 00 00 00 00 00 00 00 00 00 00 00 0A 00 00 01", "::a00:1"},
      {"1:2:3:4:5:6:1.2.3.4", "00 01 00 02 00 03 00 04 00 05 00 06 01 02 03 04", "1:2:3:4:5:6:102:304"},
      // Canonical text: the longest zero run, the first of equal ones, never a single group.
      {"1:0:0:2:0:0:0:3", "00 01 00 00 00 00 00 02 00 00 00 00 00 00 00 03", "1:0:0:2::3"},
      {"1:0:0:2:0:0:3:4", "00 01 00 00 00 00 00 02 00 00 00 00 00 03 00 04", "1::2:0:0:3:4"},
      {"1:0:2:3:4:5:6:7", "00 01 00 00 00 02 00 03 00 04 00 05 00 06 00 07", "1:0:2:3:4:5:6:7"},
      {"fe80::abcd:ef01", "FE 80 00 00 00 00 00 00 00 00 00 00 AB CD EF 01", "fe80::abcd:ef01"},
      // Refused.
      {"1.2.3", "", "<nil>"},
      {"1.2.3.4.5", "", "<nil>"},
      {"256.1.1.1", "", "<nil>"},
      {"1.2.3.04", "", "<nil>"},
      {"1.2.3.1234", "", "<nil>"},
      {" 1.2.3.4", "", "<nil>"},
      {"1.2.3.4 ", "", "<nil>"},
      {"1..2.3", "", "<nil>"},
      {"1.2.3.-4", "", "<nil>"},
      {"1:2:3:4:5:6:7:8:9", "", "<nil>"},
      {"1:2:3:4:5:6:7", "", "<nil>"},
      {"1:2:3:4:5:6:7:8::", "", "<nil>"},
      {"::1:2:3:4:5:6:7:8", "", "<nil>"},
      {"1::2::3", "", "<nil>"},
      {":::", "", "<nil>"},
      {":1::", "", "<nil>"},
      {"1::2:", "", "<nil>"},
      {"12345::", "", "<nil>"},
      {"g::1", "", "<nil>"},
      {"::ffff:010.0.0.1", "", "<nil>"},
      {"1:2:3:4:5:6:7:1.2.3.4", "", "<nil>"},
      {"::1.2.3.4:5", "", "<nil>"},
      {"::1%1", "", "<nil>"},
      {"[::1]", "", "<nil>"},
  };
  // Comparing through `Hex` makes a mismatch show as readable byte pairs instead of raw
  // characters.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    RawIP ip = ParseIP(c.text);
    EXPECT_EQ(Hex(ip.IP), c.bytes);
    EXPECT_EQ(ip.Address(), c.address);
  }
}

TEST(ParseIntIP, LowBitsAsIPv4) {
  struct Case {
    int64_t n;
    std::string address;
    int32_t prefix;
  };
  const Case cases[] = {
      {-1, "255.255.255.255", 24},
      {1, "0.0.0.1", 8},
      {0, "0.0.0.0", 8},
      {0x0A000001, "10.0.0.1", 8},
      {0x10AC100001LL, "172.16.0.1", 16},  // bits above 32 are dropped
      {std::numeric_limits<int64_t>::min(), "0.0.0.0", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    RawIP ip = ParseIntIP(c.n);
    EXPECT_EQ(ip.Version, 4);
    EXPECT_FALSE(ip.HasPrefixLength);
    EXPECT_EQ(ip.PrefixLength, c.prefix);
    EXPECT_EQ(ip.IP.size(), 16u);
    EXPECT_EQ(ip.String(), c.address);
  }
  // A `uint8_t` argument widens to 200, which lands in the last octet.
  EXPECT_EQ(ParseIntIP(uint8_t{200}).String(), "0.0.0.200");
}

// `Prefix` keeps the network bits and `Suffix` the host bits. For IPv4, `Subnet` is the dotted
// mask, with prefix 40 clamped to all ones and -5 to none. For IPv6, the rows expect the bits from
// the prefix up to bit 64 in hex, empty when those bits are zero; for example /60 over group
// 0x0012 keeps its low four bits, giving "2". Invalid values give "<nil>" or "" depending on
// whether a prefix was read.
TEST(IPNetwork, PrefixSuffixSubnet) {
  struct Case {
    std::string text;
    std::string prefix;
    std::string suffix;
    std::string subnet;
  };
  const Case cases[] = {
      {"192.168.1.77/20", "192.168.0.0", "0.0.1.77", "255.255.240.0"},
      {"10.1.2.3", "10.0.0.0", "0.1.2.3", "255.0.0.0"},
      {"10.0.0.1/40", "10.0.0.1", "0.0.0.0", "255.255.255.255"},
      {"10.0.0.1/32", "10.0.0.1", "0.0.0.0", "255.255.255.255"},
      {"10.0.0.1/0", "0.0.0.0", "10.0.0.1", "0.0.0.0"},
      {"10.0.0.1/-5", "0.0.0.0", "10.0.0.1", "0.0.0.0"},
      {"2001:db8:1:2::5/48", "2001:db8:1::", "::5", "2"},
      {"2001:db8::1:2:3:4/48", "2001:db8::", "::1:2:3:4", ""},
      {"2001:db8::8000:0:0:1/48", "2001:db8::", "::8000:0:0:1", ""},
      {"2001:db8:abcd:12::1/48", "2001:db8:abcd::", "::1", "12"},
      {"2001:db8:abcd:12::1/60", "2001:db8:abcd:10::", "::1", "2"},
      {"2001:db8::/32", "2001:db8::", "::", ""},
      {"2001:db8::1", "2001:db8::", "::1", ""},
      {"2001:db8::1/96", "2001:db8::", "::1", ""},
      {"2001:db8::1/200", "2001:db8::1", "::", ""},
      {"2001:db8::1/0", "::", "::1", "2001:db8"},
      {"bogus", "<nil>", "", "<nil>"},
      {"bogus/70", "<nil>", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    RawIP ip = ParseIP(c.text);
    EXPECT_EQ(ip.Prefix(), c.prefix);
    EXPECT_EQ(ip.Suffix(), c.suffix);
    EXPECT_EQ(ip.Subnet(), c.subnet);
  }
}

// `PrefixLength` is overwritten directly after parsing, so values the parser would never produce,
// down to the int32 extremes, reach every network method; none may throw, whether the address is
// IPv4, IPv6 or invalid.
TEST(IPNetwork, ExtremePrefixLengths) {
  for (int32_t p : {std::numeric_limits<int32_t>::min(), -129, -1, 63, 64, 65, 129,
                    std::numeric_limits<int32_t>::max()}) {
    for (const char* text : {"10.0.0.1", "2001:db8::1", "bogus"}) {
      SCOPED_TRACE(std::string(text) + "/" + std::to_string(p));
      RawIP ip = ParseIP(text);
      ip.PrefixLength = p;
      EXPECT_NO_THROW({
        (void)ip.Prefix();
        (void)ip.Suffix();
        (void)ip.Subnet();
        (void)ip.inRange(ip);
      });
    }
  }
}

// `createMask(ones, offset, bytes)` sets `ones` bits starting `offset` bits in. For example (16,
// 48, 16) fills bytes 6 and 7, and (4, 60, 16) fills only the low half of byte 7, giving 0F. Bits
// past the end are dropped, a count of zero or below gives all zeros, and zero bytes gives an
// empty string.
TEST(IPNetwork, CreateMask) {
  struct Case {
    int64_t ones, offset;
    int bytes;
    std::string want;
  };
  const Case cases[] = {
      {20, 0, 4, "FF FF F0 00"},
      {16, 48, 16, "00 00 00 00 00 00 FF FF 00 00 00 00 00 00 00 00"},
      {4, 60, 16, "00 00 00 00 00 00 00 0F 00 00 00 00 00 00 00 00"},
      {32, 0, 4, "FF FF FF FF"},
      {40, 0, 4, "FF FF FF FF"},
      {0, 0, 4, "00 00 00 00"},
      {-1, 0, 4, "00 00 00 00"},
      {8, 200, 4, "00 00 00 00"},
      {-100, 200, 4, "00 00 00 00"},
      {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(), 16,
       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {3, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ones << "," << c.offset << "," << c.bytes);
    EXPECT_EQ(Hex(createMask(c.ones, c.offset, c.bytes)), c.want);
  }
  // 20 ones over four bytes is FF FF F0 00, shown in dotted form.
  EXPECT_EQ(mask2string(createMask(20, 0, 4)), "255.255.240.0");
}

TEST(IPNetwork, InRangeAndCmp) {
  struct Case {
    RawIP a, b;
    bool inRange;
    int cmp;
  };
  // Built by hand with only four stored bytes, as a decoded wire value would be, which `ParseIP`
  // never produces.
  RawIP wire4;
  wire4.IP = FromHex("0A 00 00 01");
  wire4.Version = 4;
  wire4.PrefixLength = 8;
  const Case cases[] = {
      {ParseIP("10.1.2.3/8"), ParseIP("10.9.9.9/8"), true, -1},
      {ParseIP("10.1.2.3/8"), ParseIP("10.9.9.9/16"), false, -1},
      {ParseIP("10.9.9.9/8"), ParseIP("10.1.2.3/8"), true, 1},
      {ParseIP("bogus"), ParseIP("other"), true, 0},
      {ParseIP("10.1.0.1/8"), ParseIP("10.1.0.1/24"), false, 0},
      {ParseIP("10.0.0.1/8"), ParseIP("10.0.0.1/24"), true, 0},
      {ParseIP("10.0.0.1"), ParseIP("2001:db8::1"), false, -1},
      {ParseIP("2001:db8::1/32"), ParseIP("2001:db8:ffff::1/32"), true, -1},
      {ParseIP("2001:db8::1/48"), ParseIP("2001:db8:ffff::1/48"), false, -1},
      // A 4-byte address from the wire compares by its stored bytes but shares the network.
      {wire4, ParseIP("10.0.0.1"), true, 1},
      {ParseIP("10.0.0.1"), wire4, true, -1},
      {ParseIP(""), ParseIP("0.0.0.0"), false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.String() + " vs " + c.b.String());
    EXPECT_EQ(c.a.inRange(c.b), c.inRange);
    EXPECT_EQ(c.a.Cmp(c.b), c.cmp);
  }
}

// `IPTo4` and `IPTo16` convert between the 4-byte and mapped 16-byte forms; any other length, or
// an unmapped IPv6 address asked for four bytes, gives an empty string. `IPEqual` treats the two
// IPv4 forms as equal, and identical odd-length inputs still compare equal.
TEST(IPAddress, ViewsEqualityAndMasking) {
  const std::string v4 = FromHex("0A 00 00 01");
  const std::string mapped = Mapped("0A 00 00 01");
  const std::string v6 = ParseIP("2001:db8::1").IP;
  const std::string odd = FromHex("01 02 03 04 05");

  EXPECT_EQ(IPTo4(v4), v4);
  EXPECT_EQ(IPTo4(mapped), v4);
  EXPECT_EQ(IPTo4(v6), "");
  EXPECT_EQ(IPTo4(odd), "");
  EXPECT_EQ(IPTo16(v4), mapped);
  EXPECT_EQ(IPTo16(v6), v6);
  EXPECT_EQ(IPTo16(odd), "");

  struct EqualCase {
    std::string a, b;
    bool want;
  };
  const EqualCase equal[] = {
      {v4, mapped, true}, {mapped, v4, true},  {v4, v6, false},    {v4, v4, true},
      {odd, odd, true},   {"", "", true},      {v4, "", false},    {mapped, FromHex("0A 00 00 02"), false},
  };
  for (const auto& c : equal) {
    SCOPED_TRACE(Hex(c.a) + " = " + Hex(c.b));
    EXPECT_EQ(IPEqual(c.a, c.b), c.want);
  }

  struct MaskCase {
    std::string name, addr, mask, want;
  };
  // The result takes the mask's length: a mapped address under a 4-byte mask gives four bytes. A
  // 16-byte mask applies to a 4-byte address only when its first twelve bytes are all FF, so
  // `createMask(64, 0, 16)` gives empty. An unmapped IPv6 address or an odd length with a 4-byte
  // mask also gives empty.
  const MaskCase masks[] = {
      {"4 by 4", v4, FromHex("FF FF 00 00"), "0A 00 00 00"},
      {"mapped by 4 gives 4 bytes", mapped, FromHex("FF 00 00 00"), "0A 00 00 00"},
      {"4 by a 16-byte mask with ones in front", v4,
       FromHex("FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 00"), "0A 00 00 00"},
      {"4 by another 16-byte mask", v4, createMask(64, 0, 16), ""},
      {"16 by 16", v6, createMask(32, 0, 16), "20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"unmapped 16 by 4", v6, FromHex("FF FF FF FF"), ""},
      {"odd length", odd, FromHex("FF FF FF FF"), ""},
  };
  for (const auto& c : masks) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(IPMask(c.addr, c.mask)), c.want);
  }

  struct DefaultMaskCase {
    std::string text, want;
  };
  // The default mask follows the same first-octet classes as the default prefix; IPv6 and invalid
  // input have none.
  const DefaultMaskCase defaults[] = {
      {"10.0.0.1", "FF 00 00 00"},
      {"172.16.0.1", "FF FF 00 00"},
      {"200.0.0.1", "FF FF FF 00"},
      {"2001:db8::1", ""},
      {"", ""},
  };
  for (const auto& c : defaults) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Hex(ParseIP(c.text).DefaultMask()), c.want);
  }
}

// `IPAddressText` formats raw bytes of any length: 4 or 16 bytes print as addresses, an empty
// input prints "<nil>", and other lengths print "?" followed by lowercase hex.
TEST(IPAddress, TextOfAnyLength) {
  struct Case {
    std::string bytes;
    std::string want;
  };
  const Case cases[] = {
      {"", "<nil>"},
      {FromHex("0A 00 00 01"), "10.0.0.1"},
      {Mapped("C0 A8 01 01"), "192.168.1.1"},
      {FromHex("01 02 03 04 05"), "?0102030405"},
      {FromHex("FF"), "?ff"},
      {ParseIP("fe80::1").IP, "fe80::1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.bytes));
    EXPECT_EQ(IPAddressText(c.bytes), c.want);
  }
}

TEST(IPAddress, Classification) {
  constexpr unsigned Unspecified = 1, Loopback = 2, Private = 4, Multicast = 8, LinkLocalUnicast = 16,
                     LinkLocalMulticast = 32, InterfaceLocalMulticast = 64, GlobalUnicast = 128;
  struct Case {
    std::string text;
    unsigned flags;
  };
  const Case cases[] = {
      {"0.0.0.0", Unspecified},
      {"::", Unspecified},
      {"127.0.0.1", Loopback},
      {"127.255.0.9", Loopback},
      {"::1", Loopback},
      {"10.1.1.1", Private | GlobalUnicast},
      {"172.16.0.1", Private | GlobalUnicast},
      {"172.31.255.255", Private | GlobalUnicast},
      {"172.32.0.1", GlobalUnicast},
      {"192.168.0.1", Private | GlobalUnicast},
      {"192.169.0.1", GlobalUnicast},
      {"fc00::1", Private | GlobalUnicast},
      {"fdff::1", Private | GlobalUnicast},
      {"fe00::1", GlobalUnicast},
      {"224.0.0.1", Multicast | LinkLocalMulticast},
      {"224.0.1.1", Multicast},
      {"239.255.255.255", Multicast},
      {"ff02::1", Multicast | LinkLocalMulticast},
      {"ff01::1", Multicast | InterfaceLocalMulticast},
      {"ff05::1", Multicast},
      {"169.254.1.1", LinkLocalUnicast},
      {"fe80::1", LinkLocalUnicast},
      {"febf::1", LinkLocalUnicast},
      {"8.8.8.8", GlobalUnicast},
      {"2001:db8::1", GlobalUnicast},
      {"255.255.255.255", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    RawIP ip = ParseIP(c.text);
    unsigned got = (ip.IsUnspecified() ? Unspecified : 0) | (ip.IsLoopback() ? Loopback : 0) |
                   (ip.IsPrivate() ? Private : 0) | (ip.IsMulticast() ? Multicast : 0) |
                   (ip.IsLinkLocalUnicast() ? LinkLocalUnicast : 0) |
                   (ip.IsLinkLocalMulticast() ? LinkLocalMulticast : 0) |
                   (ip.IsInterfaceLocalMulticast() ? InterfaceLocalMulticast : 0) |
                   (ip.IsGlobalUnicast() ? GlobalUnicast : 0);
    EXPECT_EQ(got, c.flags);
  }
  // A 4-byte address from the wire is classified like its 16-byte form.
  RawIP wire;
  wire.IP = FromHex("0A 00 00 01");
  EXPECT_TRUE(wire.IsPrivate());
  EXPECT_TRUE(wire.IsGlobalUnicast());
  wire.IP = FromHex("0A 00 00 01 02");
  EXPECT_FALSE(wire.IsGlobalUnicast());
  EXPECT_FALSE(wire.IsPrivate());
}

// `MarshalText` and `AppendText` write only the address, dropping the /24; an unset value gives ""
// without error, while an odd-length address fails.
TEST(IPAddress, TextMarshalling) {
  RawIP ip = ParseIP("10.0.0.1/24");
  auto text = ip.MarshalText();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "10.0.0.1");
  auto appended = ip.AppendText("ip=");
  ASSERT_TRUE(appended.ok());
  EXPECT_EQ(*appended, "ip=10.0.0.1");

  auto empty = RawIP{}.MarshalText();
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");

  RawIP odd;
  odd.IP = FromHex("01 02 03 04 05");
  EXPECT_FALSE(odd.MarshalText().ok());
  EXPECT_FALSE(odd.AppendText("x").ok());

  // Only the address changes; version and prefix stay.
  ASSERT_FALSE(ip.UnmarshalText("2001:db8::1"));
  EXPECT_EQ(ip.Address(), "2001:db8::1");
  EXPECT_EQ(ip.Version, 4);
  EXPECT_TRUE(ip.HasPrefixLength);
  EXPECT_EQ(ip.PrefixLength, 24);

  // A failed parse returns an error naming the input and leaves the previous address in place.
  utils::Error err = ip.UnmarshalText("10.0.0.256");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "invalid IP address: 10.0.0.256");
  EXPECT_EQ(ip.Address(), "2001:db8::1");

  // Empty text succeeds and clears the address rather than failing.
  ASSERT_FALSE(ip.UnmarshalText(""));
  EXPECT_TRUE(ip.IP.empty());
}

// Compares exact encoded bytes. A parsed value writes its 16-byte form and its default prefix even
// though `HasPrefixLength` is false, and a value with nothing set encodes to no bytes.
TEST(IPWire, MarshalBytes) {
  struct Case {
    std::string name;
    RawIP ip;
    std::string want;
  };
  RawIP v4;
  v4.IP = FromHex("0A 00 00 01");
  v4.Version = 4;
  v4.HasPrefixLength = true;
  v4.PrefixLength = 24;
  RawIP negative = v4;
  negative.HasPrefixLength = false;
  negative.PrefixLength = -1;
  const Case cases[] = {
      {"4-byte address with prefix", v4, "0A 04 0A 00 00 01 10 01 18 18"},
      {"negative prefix takes ten bytes", negative, "0A 04 0A 00 00 01 18 FF FF FF FF FF FF FF FF FF 01"},
      {"parsed value writes its default prefix", ParseIP("10.0.0.1"),
       "0A 10 00 00 00 00 00 00 00 00 00 00 FF FF 0A 00 00 01 18 08"},
      {"nothing set", RawIP{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.ip.Marshal();
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(Hex(*got), c.want);
  }
}

// Encoding then decoding must give back an equal value for IPv4, IPv6, a prefix of -1, invalid
// text with a prefix, and empty input.
TEST(IPWire, RoundTrip) {
  for (const char* text : {"10.0.0.1", "192.168.1.77/20", "2001:db8::1", "2001:db8::/-1", "bogus/7", ""}) {
    SCOPED_TRACE(text);
    RawIP ip = ParseIP(text);
    auto bytes = ip.Marshal();
    ASSERT_TRUE(bytes.ok());
    auto back = UnmarshalIP(*bytes);
    ASSERT_TRUE(back.ok()) << back.error().Message();
    EXPECT_EQ(*back, ip);
  }
}

// `hasAddress` is seeded with the opposite of the expected value, so each row proves the decoder
// writes it. The version is expected to follow the address length: 4 for four bytes, 6 for sixteen
// non-mapped bytes, 0 otherwise. Unknown fields are skipped.
TEST(IPWire, UnmarshalAsItCame) {
  struct Case {
    std::string name;
    std::string hex;
    bool hasAddress;
    int version;
    std::string bytes;
    bool hasPrefix;
    int32_t prefix;
    std::string string;
  };
  const Case cases[] = {
      {"4-byte address alone", "0A 04 0A 00 00 01", true, 4, "0A 00 00 01", false, 0, "10.0.0.1"},
      {"5-byte address", "0A 05 01 02 03 04 05", true, 0, "01 02 03 04 05", false, 0, "?0102030405"},
      {"IPv6 address", "0A 10 20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 01 10 01 18 30", true, 6,
       "20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 01", true, 48, "2001:db8::1/48"},
      {"empty input", "", false, 0, "", false, 0, "<nil>"},
      {"empty address field", "0A 00", true, 0, "", false, 0, "<nil>"},
      {"prefix only", "10 02 18 10", false, 0, "", true, 16, "<nil>/16"},
      {"negative prefix", "18 FF FF FF FF FF FF FF FF FF 01", false, 0, "", false, -1, "<nil>"},
      {"unknown field is ignored", "0A 04 0A 00 00 01 20 05", true, 4, "0A 00 00 01", false, 0, "10.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool hasAddress = !c.hasAddress;
    auto ip = UnmarshalIP(FromHex(c.hex), &hasAddress);
    ASSERT_TRUE(ip.ok()) << ip.error().Message();
    EXPECT_EQ(hasAddress, c.hasAddress);
    EXPECT_EQ(ip->Version, c.version);
    EXPECT_EQ(Hex(ip->IP), c.bytes);
    EXPECT_EQ(ip->HasPrefixLength, c.hasPrefix);
    EXPECT_EQ(ip->PrefixLength, c.prefix);
    EXPECT_EQ(ip->String(), c.string);
  }
  // The wire's 4-byte form sorts after the parsed 16-byte one and shows prefix 0.
  auto wire = UnmarshalIP(FromHex("0A 04 0A 00 00 01"));
  ASSERT_TRUE(wire.ok());
  EXPECT_EQ(wire->CIDR(), "10.0.0.1/0");
  EXPECT_EQ(wire->Cmp(ParseIP("10.0.0.1")), 1);
}

// Decoder failures surface as the decoder's own messages, naming the offending field, and no
// partial value is returned.
TEST(IPWire, UnmarshalPassesDecoderErrors) {
  struct Case {
    std::string hex;
    std::string err;
  };
  const Case cases[] = {
      {"0C", "proto: IP: wiretype end group for non-group"},
      {"00", "proto: IP: illegal tag 0 (wire type 0)"},
      {"08 01", "proto: wrong wireType = 0 for field Address"},
      {"12 00", "proto: wrong wireType = 2 for field HasPrefix"},
      {"1A 00", "proto: wrong wireType = 2 for field PrefixLength"},
      {"0A 05 01", "unexpected EOF"},
      {"18", "unexpected EOF"},
      {"0A 80 80 80 80 08", "proto: negative length found during unmarshaling"},
      {"18 FF FF FF FF FF FF FF FF FF FF 01", "proto: integer overflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    bool hasAddress = true;
    auto ip = UnmarshalIP(FromHex(c.hex), &hasAddress);
    ASSERT_FALSE(ip.ok());
    EXPECT_EQ(ip.error().Message(), c.err);
  }
}

}  // namespace
}  // namespace llx
