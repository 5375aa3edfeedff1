/*
 * Checks the number, bool and quoting conversions against tables of exact text. FormatFloat takes
 * a value, a format letter, a precision in which -1 means the fewest digits that read back to the
 * same value, and an optional bit size. The parsers return a result whose error is a NumError
 * holding a kind and the input text. Its message has the form Func: parsing "input": reason.
 * Shortest output is also checked by feeding it back through ParseFloat. The quoting functions are
 * checked for which characters they keep and which they escape.
 */
#include "utils/strconv.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace utils {
namespace {

// Special values print as "NaN", "+Inf" or "-Inf" whatever the format letter or precision.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// fmt is one of 'f', 'e', 'E', 'g' or 'G'. A prec of -1 asks for the shortest form.
struct FloatCase {
  double v;
  char fmt;
  int prec;
  const char* want;
};

// Shortest 'f' never uses an exponent, unlike JSONFloat: 1e21 is written in full and 1e-7 as
// 0.0000001. 'e' pads its exponent to at least two digits (1.5e-07) and uses more when needed
// (1e+100). With a fixed precision, rounding works from the exact binary value with ties to even:
// 2.675 gives 2.67, and 1.5 and 2.5 both give 2. For 'g' the precision counts significant digits,
// so 1234.5678 with 3 needs an exponent while 4 gives "1235". Trailing zeros are dropped, and a
// precision of 0 acts as 1.
TEST(FormatFloat, Table) {
  const FloatCase cases[] = {
      // shortest, positional
      {0, 'f', -1, "0"},
      {-0.0, 'f', -1, "-0"},
      {1.5, 'f', -1, "1.5"},
      {2.0, 'f', -1, "2"},
      {0.1, 'f', -1, "0.1"},
      {0.1 + 0.2, 'f', -1, "0.30000000000000004"},
      {1e21, 'f', -1, "1000000000000000000000"},
      {1e20, 'f', -1, "100000000000000000000"},
      {1e-7, 'f', -1, "0.0000001"},
      {123456.789, 'f', -1, "123456.789"},
      {-2.5, 'f', -1, "-2.5"},
      // shortest, exponent form
      {0, 'e', -1, "0e+00"},
      {1e21, 'e', -1, "1e+21"},
      {1.5e-7, 'e', -1, "1.5e-07"},
      {123.456, 'e', -1, "1.23456e+02"},
      {1e100, 'e', -1, "1e+100"},
      {5e-324, 'e', -1, "5e-324"},  // smallest subnormal
      {2.2250738585072014e-308, 'e', -1, "2.2250738585072014e-308"},
      {std::numeric_limits<double>::max(), 'e', -1, "1.7976931348623157e+308"},
      {1.5, 'E', -1, "1.5E+00"},
      // shortest, general: exponent when exp < -4 or exp >= 6
      {0, 'g', -1, "0"},
      {1000000, 'g', -1, "1e+06"},
      {123456, 'g', -1, "123456"},
      {1234567, 'g', -1, "1.234567e+06"},
      {0.0001, 'g', -1, "0.0001"},
      {0.00001, 'g', -1, "1e-05"},
      {3.14, 'g', -1, "3.14"},
      {0.5, 'g', -1, "0.5"},
      {-1e21, 'g', -1, "-1e+21"},
      {1e-7, 'G', -1, "1E-07"},
      // fixed precision
      {3.14159, 'f', 2, "3.14"},
      {1, 'f', 2, "1.00"},
      {-0.5, 'f', 2, "-0.50"},
      {2.675, 'f', 2, "2.67"},  // the float lies below 2.675
      {0.125, 'f', 2, "0.12"},  // an exact tie goes to the even digit
      {1.5, 'f', 0, "2"},
      {2.5, 'f', 0, "2"},
      {1234.5678, 'e', 3, "1.235e+03"},
      {0, 'e', 2, "0.00e+00"},
      {1234.5678, 'g', 3, "1.23e+03"},
      {1234.5678, 'g', 4, "1235"},
      {1.5, 'g', 5, "1.5"},
      {100, 'g', 1, "1e+02"},
      {0.000012345, 'g', 3, "1.23e-05"},
      {0, 'g', 3, "0"},
      {123456789, 'g', 0, "1e+08"},
      // special values
      {kNaN, 'g', -1, "NaN"},
      {kInf, 'f', 2, "+Inf"},
      {-kInf, 'e', -1, "-Inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFloat(c.v, c.fmt, c.prec), c.want) << c.v << " " << c.fmt << " " << c.prec;
  }
}

TEST(FormatFloat, LongPrecisionKeepsEveryDigit) {
  // The smallest subnormal has 1074 fraction digits, ending in ...625.
  const std::string f = FormatFloat(5e-324, 'f', 1074);
  // 1076 is "0." plus 1074 digits, so no digit is cut off or padded.
  EXPECT_EQ(f.size(), 1076u);
  EXPECT_TRUE(f.starts_with("0.000"));
  EXPECT_TRUE(f.ends_with("4940656458412465441765687928682213723650598026143247644255856825006755072702087518652998363616359923797965646954457177309266567103559397963987747960107818781263007131903114045278458171678489821036887186360569987307230500063874091535649843873124733972731696151400317153853980741262385655911710266585566867681870395603106249319452715914924553293054565444011274801297099995419319894090804165633245247571478690147267801593552386115501348035264934720193790268107107491703332226844753335720832431936092382893458368060106011506169809753078342277318329247904982524730776375927247874656084778203734469699533647017972677717585125660551199131504891101451037862738167250955837389733598993664809941164205702637090279242767544565229087538682506419718265533447265625"));
  // An 'e' precision longer than the double's exact digits is filled out with zeros.
  EXPECT_EQ(FormatFloat(1.5, 'e', 30), "1.500000000000000000000000000000e+00");
}

// With bit size 32 the value is first rounded to a float, and the shortest digits are those of
// that float. 16777217 has no float form and becomes 16777216, and 1e39 is beyond the float range
// and becomes +Inf. A float formatted at bit size 64 shows the digits of the float's exact value.
TEST(FormatFloat, ThirtyTwoBit) {
  EXPECT_EQ(FormatFloat(0.1, 'g', -1, 32), "0.1");
  EXPECT_EQ(FormatFloat(static_cast<float>(0.1), 'g', -1, 64), "0.10000000149011612");
  EXPECT_EQ(FormatFloat(16777217.0, 'f', -1, 32), "16777216");
  EXPECT_EQ(FormatFloat(1e39, 'g', -1, 32), "+Inf");
}

// FormatFloatV writes positional digits from 1e-4 up to below 1e21, so 123456789 and 1e20 are
// written in full, where 'g' would use an exponent. Outside that range it uses exponent form with
// at least two exponent digits.
TEST(FormatFloatV, Table) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1.5, "1.5"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {123456789, "123456789"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1e-7, "1e-07"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {kNaN, "NaN"},
      {kInf, "+Inf"},
      {-kInf, "-Inf"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(FormatFloatV(v), want) << v;
}

TEST(FormatFloat, ShortestRoundTrips) {
  // 9007199254740993.0 is already rounded to 2^53 as a literal. The subnormal and the largest
  // double test the ends of the range.
  const double values[] = {0.1, 1.0 / 3, 2.0 / 3, 1e-300, 123456.789e200, 5e-324, 1.7976931348623157e308, 9007199254740993.0};
  for (double v : values) {
    for (char fmt : {'e', 'f', 'g'}) {
      auto back = ParseFloat(FormatFloat(v, fmt, -1));
      ASSERT_TRUE(back.ok()) << v;
      // Each value must read back exactly from the shortest output of all three formats.
      EXPECT_EQ(*back, v) << fmt << " " << FormatFloat(v, fmt, -1);
    }
  }
}

// The base defaults to 10. A negative number keeps its '-' in any base, digits above 9 are
// lowercase letters, and the int64 minimum is formatted in full.
TEST(FormatInt, Bases) {
  EXPECT_EQ(FormatInt(0), "0");
  EXPECT_EQ(FormatInt(-42), "-42");
  EXPECT_EQ(FormatInt(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(FormatInt(std::numeric_limits<int64_t>::max()), "9223372036854775807");
  EXPECT_EQ(FormatInt(255, 16), "ff");
  EXPECT_EQ(FormatInt(-5, 2), "-101");
  EXPECT_EQ(FormatInt(35, 36), "z");
  EXPECT_EQ(FormatUint(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(FormatBool(true), "true");
  EXPECT_EQ(FormatBool(false), "false");
}

// bits is the bit size the result must fit in. err is compared with the whole message.
struct IntCase {
  const char* in;
  int base;
  int bits;
  int64_t want;
  const char* err;  // nullptr when it parses
};

// In base 10 a single sign and leading zeros are accepted, while spaces, underscores, prefixes,
// decimal points and exponents are not. The range follows the bit size: at 8 bits -128 and 127
// pass and 128 fails. In base 0 the prefix picks the base: 0x or 0X for 16, 0b for 2, and 0o or a
// bare leading 0 for 8, which is why "08" fails. Underscores are allowed only between digits or
// right after a prefix. Bases outside 2 to 36 and bit sizes above 64 get their own messages.
TEST(ParseInt, Table) {
  const IntCase cases[] = {
      {"0", 10, 64, 0, nullptr},
      {"42", 10, 64, 42, nullptr},
      {"+42", 10, 64, 42, nullptr},
      {"-42", 10, 64, -42, nullptr},
      {"007", 10, 64, 7, nullptr},
      {"9223372036854775807", 10, 64, std::numeric_limits<int64_t>::max(), nullptr},
      {"-9223372036854775808", 10, 64, std::numeric_limits<int64_t>::min(), nullptr},
      {"9223372036854775808", 10, 64, 0, "ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"-9223372036854775809", 10, 64, 0, "ParseInt: parsing \"-9223372036854775809\": value out of range"},
      {"99999999999999999999999", 10, 64, 0, "ParseInt: parsing \"99999999999999999999999\": value out of range"},
      {"127", 10, 8, 127, nullptr},
      {"128", 10, 8, 0, "ParseInt: parsing \"128\": value out of range"},
      {"-128", 10, 8, -128, nullptr},
      {"", 10, 64, 0, "ParseInt: parsing \"\": invalid syntax"},
      {"-", 10, 64, 0, "ParseInt: parsing \"-\": invalid syntax"},
      {"+-1", 10, 64, 0, "ParseInt: parsing \"+-1\": invalid syntax"},
      {" 1", 10, 64, 0, "ParseInt: parsing \" 1\": invalid syntax"},
      {"1 ", 10, 64, 0, "ParseInt: parsing \"1 \": invalid syntax"},
      {"1.0", 10, 64, 0, "ParseInt: parsing \"1.0\": invalid syntax"},
      {"1e3", 10, 64, 0, "ParseInt: parsing \"1e3\": invalid syntax"},
      {"1_000", 10, 64, 0, "ParseInt: parsing \"1_000\": invalid syntax"},
      {"0x10", 10, 64, 0, "ParseInt: parsing \"0x10\": invalid syntax"},
      {"ff", 16, 64, 255, nullptr},
      {"FF", 16, 64, 255, nullptr},
      {"-101", 2, 64, -5, nullptr},
      {"z", 36, 64, 35, nullptr},
      {"2", 2, 64, 0, "ParseInt: parsing \"2\": invalid syntax"},
      // base 0: prefixes and digit separators
      {"0x1f", 0, 64, 31, nullptr},
      {"-0X1F", 0, 64, -31, nullptr},
      {"0b101", 0, 64, 5, nullptr},
      {"0o17", 0, 64, 15, nullptr},
      {"017", 0, 64, 15, nullptr},
      {"1_000", 0, 64, 1000, nullptr},
      {"0x_1f", 0, 64, 31, nullptr},
      {"1__0", 0, 64, 0, "ParseInt: parsing \"1__0\": invalid syntax"},
      {"_10", 0, 64, 0, "ParseInt: parsing \"_10\": invalid syntax"},
      {"10_", 0, 64, 0, "ParseInt: parsing \"10_\": invalid syntax"},
      {"0x", 0, 64, 0, "ParseInt: parsing \"0x\": invalid syntax"},
      {"08", 0, 64, 0, "ParseInt: parsing \"08\": invalid syntax"},
      {"1", 1, 64, 0, "ParseInt: parsing \"1\": invalid base 1"},
      {"1", 37, 64, 0, "ParseInt: parsing \"1\": invalid base 37"},
      {"1", 10, 65, 0, "ParseInt: parsing \"1\": invalid bit size 65"},
      {"\xff", 10, 64, 0, "ParseInt: parsing \"\\xff\": invalid syntax"},
  };
  // A case with err set must fail with exactly that text. Otherwise the value must match.
  for (const auto& c : cases) {
    auto r = ParseInt(c.in, c.base, c.bits);
    if (c.err == nullptr) {
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Message();
      EXPECT_EQ(*r, c.want) << c.in;
    } else {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error().Message(), c.err);
    }
  }
}

// The errors are NumError values, reached through As. Kind tells a syntax error from a range
// error, and Num holds the input as given. The defaults are base 10 and 64 bits.
TEST(ParseInt, ErrorKinds) {
  auto syntax = ParseInt("abc");
  ASSERT_NE(syntax.error().As<NumError>(), nullptr);
  EXPECT_EQ(syntax.error().As<NumError>()->Kind(), NumErrorKind::kSyntax);
  EXPECT_EQ(syntax.error().As<NumError>()->Num(), "abc");
  auto range = ParseInt("1" + std::string(30, '0'));
  EXPECT_EQ(range.error().As<NumError>()->Kind(), NumErrorKind::kRange);
}

// ParseUint rejects any sign, even '+'. Its range likewise follows the bit size: 255 passes at 8
// bits and 256 fails.
TEST(ParseUint, Table) {
  EXPECT_EQ(*ParseUint("18446744073709551615"), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(ParseUint("18446744073709551616").error().Message(),
            "ParseUint: parsing \"18446744073709551616\": value out of range");
  EXPECT_EQ(ParseUint("-1").error().Message(), "ParseUint: parsing \"-1\": invalid syntax");
  EXPECT_EQ(ParseUint("+1").error().Message(), "ParseUint: parsing \"+1\": invalid syntax");
  EXPECT_EQ(*ParseUint("255", 10, 8), 255u);
  EXPECT_EQ(ParseUint("256", 10, 8).error().Message(), "ParseUint: parsing \"256\": value out of range");
  EXPECT_EQ(*ParseUint("4294967295", 10, 32), 4294967295u);
}

struct FloatParseCase {
  const char* in;
  double want;
  const char* err;
};

// Decimal input rounds to the nearest double, ties to even. Underflow gives 0 without error, but
// anything past the largest double fails, even 1.8e308. Hex input needs a 'p' exponent. "inf" and
// "infinity" are accepted in any case with an optional sign, while a partial word or a signed
// "nan" is rejected.
TEST(ParseFloat, Table) {
  const FloatParseCase cases[] = {
      {"0", 0, nullptr},
      {"1.5", 1.5, nullptr},
      {"+1.5", 1.5, nullptr},
      {"-1.5", -1.5, nullptr},
      {".5", 0.5, nullptr},
      {"5.", 5, nullptr},
      {"1e3", 1000, nullptr},
      {"1E+3", 1000, nullptr},
      {"1e-3", 0.001, nullptr},
      {"0.1", 0.1, nullptr},
      {"007.5", 7.5, nullptr},
      {"9007199254740993", 9007199254740992.0, nullptr},  // nearest, ties to even
      {"1.7976931348623157e308", std::numeric_limits<double>::max(), nullptr},
      {"4.9406564584124654e-324", 5e-324, nullptr},
      {"1e-400", 0, nullptr},  // underflow reads as zero
      {"0x1p-2", 0.25, nullptr},
      {"0x1.8P1", 3, nullptr},
      {"-0x10p0", -16, nullptr},
      {"inf", kInf, nullptr},
      {"+Inf", kInf, nullptr},
      {"-INFINITY", -kInf, nullptr},
      {"1e400", 0, "ParseFloat: parsing \"1e400\": value out of range"},
      {"-1e400", 0, "ParseFloat: parsing \"-1e400\": value out of range"},
      {"1.8e308", 0, "ParseFloat: parsing \"1.8e308\": value out of range"},
      {"", 0, "ParseFloat: parsing \"\": invalid syntax"},
      {".", 0, "ParseFloat: parsing \".\": invalid syntax"},
      {"+", 0, "ParseFloat: parsing \"+\": invalid syntax"},
      {"e5", 0, "ParseFloat: parsing \"e5\": invalid syntax"},
      {"1e", 0, "ParseFloat: parsing \"1e\": invalid syntax"},
      {"1e+", 0, "ParseFloat: parsing \"1e+\": invalid syntax"},
      {" 1", 0, "ParseFloat: parsing \" 1\": invalid syntax"},
      {"1 ", 0, "ParseFloat: parsing \"1 \": invalid syntax"},
      {"1_000", 0, "ParseFloat: parsing \"1_000\": invalid syntax"},
      {"1.5x", 0, "ParseFloat: parsing \"1.5x\": invalid syntax"},
      {"0x1.8", 0, "ParseFloat: parsing \"0x1.8\": invalid syntax"},  // hex needs an exponent
      {"0x", 0, "ParseFloat: parsing \"0x\": invalid syntax"},
      {"infinit", 0, "ParseFloat: parsing \"infinit\": invalid syntax"},
      {"+nan", 0, "ParseFloat: parsing \"+nan\": invalid syntax"},
      {"--1", 0, "ParseFloat: parsing \"--1\": invalid syntax"},
  };
  for (const auto& c : cases) {
    auto r = ParseFloat(c.in);
    if (c.err == nullptr) {
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Message();
      EXPECT_EQ(*r, c.want) << c.in;
    } else {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error().Message(), c.err);
    }
  }
}

// NaN is read in any case. A negative zero keeps its sign, both when written as "-0" and when a
// negative value underflows.
TEST(ParseFloat, SpecialValues) {
  for (const char* s : {"nan", "NaN", "NAN"}) {
    auto r = ParseFloat(s);
    ASSERT_TRUE(r.ok()) << s;
    EXPECT_TRUE(std::isnan(*r));
  }
  auto negZero = ParseFloat("-0");
  ASSERT_TRUE(negZero.ok());
  EXPECT_TRUE(std::signbit(*negZero));
  auto tiny = ParseFloat("-1e-400");
  ASSERT_TRUE(tiny.ok());
  EXPECT_EQ(*tiny, 0);
  EXPECT_TRUE(std::signbit(*tiny));
}

// With bit size 32 the result is the nearest float, returned as a double. The range is checked
// against float limits: 1e39 fails and 1e-50 becomes 0.
TEST(ParseFloat, ThirtyTwoBit) {
  EXPECT_EQ(*ParseFloat("0.1", 32), static_cast<double>(0.1f));
  EXPECT_EQ(ParseFloat("1e39", 32).error().Message(), "ParseFloat: parsing \"1e39\": value out of range");
  EXPECT_EQ(*ParseFloat("1e-50", 32), 0);
}

// Only the listed spellings are accepted. Mixed case such as "tRUE" and surrounding space are
// rejected.
TEST(ParseBool, Table) {
  for (const char* s : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(*ParseBool(s)) << s;
  for (const char* s : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_FALSE(*ParseBool(s)) << s;
  for (const char* s : {"", "yes", "tRUE", " true"}) EXPECT_FALSE(ParseBool(s).ok()) << s;
  EXPECT_EQ(ParseBool("yes").error().Message(), "ParseBool: parsing \"yes\": invalid syntax");
}

TEST(Quote, Table) {
  const std::pair<std::string, const char*> cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"it's", R"("it's")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"\xff", R"("\xff")"},                                   // invalid byte
      {"a\xe2\x82z", R"("a\xe2\x82z")"},                       // truncated sequence: one escape per byte
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},                   // encoded surrogate
      {"\xc0\xaf", R"("\xc0\xaf")"},                           // overlong
      {"h\xc3\xa9llo", "\"h\xc3\xa9llo\""},                    // printable Unicode kept
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},            // emoji kept
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},                    // U+FFFD itself is printable
      {"\xc2\xa0", R"("\u00a0")"},                             // no-break space
      {"\xc2\x85", R"("\u0085")"},                             // C1 control
      {"\xe2\x80\x8b", R"("\u200b")"},                         // zero-width space (format)
      {"\xe2\x80\xa8", R"("\u2028")"},                         // line separator
      {"\xef\xbb\xbf", R"("\ufeff")"},                         // byte order mark
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},                 // language tag (format, astral)
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},                 // noncharacter
      {"\xee\x80\x80", R"("\ue000")"},                         // private use
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Quote(in), want) << in;
}

TEST(Quote, AppendAndASCII) {
  std::string out = "x=";
  AppendQuote(out, "a\n");
  EXPECT_EQ(out, "x=\"a\\n\"");
  EXPECT_EQ(QuoteASCII("h\xc3\xa9llo \xf0\x9f\x98\x80"), R"("h\u00e9llo \U0001f600")");
  EXPECT_EQ(QuoteASCII("\xff~"), R"("\xff~")");
}

// QuoteRune uses single quotes, so it escapes ' but not ". Code points past the Unicode range and
// surrogates become the replacement character.
TEST(QuoteRune, Table) {
  const std::pair<char32_t, const char*> cases[] = {
      {U'A', "'A'"},
      {0x11, R"('\x11')"},
      {U'\'', R"('\'')"},
      {U'"', "'\"'"},
      {U'\n', R"('\n')"},
      {0xE9, "'\xc3\xa9'"},
      {0x200B, R"('\u200b')"},
      {0x110000, "'\xef\xbf\xbd'"},  // beyond Unicode: the replacement character
      {0xD800, "'\xef\xbf\xbd'"},    // surrogate
  };
  for (const auto& [r, want] : cases) EXPECT_EQ(QuoteRune(r), want) << static_cast<uint32_t>(r);
}

}  // namespace
}  // namespace utils
