/*
 * Checks the JSON helpers by comparing exact output text: string escaping, number and time text,
 * parsing into a JSONValue tree with its error messages and depth limit, reading a leading value,
 * writing a tree back, and base64 in four alphabets. Each test walks a table of inputs. Results
 * that can fail are checked with ok() before they are dereferenced, and failures are compared
 * through error().Message(). ParseJSON and WriteJSON are paired in a round trip, so a written tree
 * must reproduce its source text byte for byte.
 */
#include "utils/json.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace utils {
namespace {

// Only the failure cases use this: JSONFloat and WriteJSON both reject an infinity with an error
// instead of writing text.
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(JSONString, Escapes) {
  // R is the escaped replacement character. Each invalid UTF-8 byte becomes its own R, so a
  // cut-off two-byte sequence such as "\xe2\x82" yields R R, not one R for the whole sequence.
  const std::string R = "\\ufffd";
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"h\xc3\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbd", "\"h\xc3\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbd\""},  // kept as is
      {"a\xff" "b", "\"a" + R + "b\""},
      {"a\xff\xfe" "b", "\"a" + R + R + "b\""},           // one replacement per invalid byte
      {"\xe2\x82", "\"" + R + R + "\""},
      {"\xed\xa0\x80", "\"" + R + R + R + "\""},          // encoded surrogate
      {"\xc2\x85", "\"\xc2\x85\""},                        // C1 controls are not escaped
  };
  // PrintToString shows a failing input with its control and invalid bytes escaped, so the failure
  // message stays readable.
  for (const auto& [in, want] : cases) EXPECT_EQ(JSONString(in), want) << testing::PrintToString(in);
  // AppendJSONString adds to the end of the text it is given. The leading "[" must survive, and
  // nothing but the quoted string is added after it.
  std::string out = "[";
  AppendJSONString(out, "x");
  EXPECT_EQ(out, "[\"x\"");
}

// Plain digits are used up to 1e20 and exponent form from 1e21. Small values stay plain down to
// 0.000001 and switch to an exponent at 1e-7. The exponent gets no zero padding ("1e-7"), and the
// digits are the fewest that read back to the same double, as 0.1 + 0.2 shows with 17 of them.
TEST(JSONFloat, NumberForms) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {1.5, "1.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {123456789e20, "1.23456789e+28"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e-10, "1e-10"},
      {5e-324, "5e-324"},
      {-2.5e-300, "-2.5e-300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const auto& [v, want] : cases) {
    auto s = JSONFloat(v);
    ASSERT_TRUE(s.ok()) << v;
    EXPECT_EQ(*s, want) << v;
  }
  // NaN and the infinities have no JSON form, so each gives an error, and the message names the
  // sign of an infinity.
  EXPECT_EQ(JSONFloat(std::nan("")).error().Message(), "json: unsupported value: NaN");
  EXPECT_EQ(JSONFloat(kInf).error().Message(), "json: unsupported value: +Inf");
  EXPECT_EQ(JSONFloat(-kInf).error().Message(), "json: unsupported value: -Inf");
}

// Times are written as quoted RFC 3339 text. Trailing zeros of the fraction are dropped (120000000
// ns gives ".12"), UTC is written as "Z", and a fixed one-hour zone as "+01:00". The four cases
// cover the first and last second of years 0 to 9999.
TEST(JSONTime, YearRange) {
  const std::pair<Time, const char*> ok[] = {
      {Time::UnixUTC(1714979289, 120000000), "\"2024-05-06T07:08:09.12Z\""},
      {Time::UnixUTC(0, 0).In(Zone::Fixed("X", 3600)), "\"1970-01-01T01:00:00+01:00\""},
      {Time::UnixUTC(-62167219200, 0), "\"0000-01-01T00:00:00Z\""},
      {Time::UnixUTC(253402300799, 999999999), "\"9999-12-31T23:59:59.999999999Z\""},
  };
  for (const auto& [t, want] : ok) {
    auto s = JSONTime(t);
    ASSERT_TRUE(s.ok()) << want;
    EXPECT_EQ(*s, want);
  }
  // One second past either end of the year range, and both int64 extremes, must all fail with the
  // same range message rather than producing some other year.
  for (int64_t sec : {int64_t{-62167219201}, int64_t{253402300800}, std::numeric_limits<int64_t>::max(),
                      -std::numeric_limits<int64_t>::max()}) {
    auto s = JSONTime(Time::UnixUTC(sec, 0));
    ASSERT_FALSE(s.ok()) << sec;
    EXPECT_EQ(s.error().Message(), "json: time year outside of range [0,9999]");
  }
}

// Object members come back sorted by key, so "a" is first although it is written second. Find
// gives nullptr both for a key that is absent and when it is called on a value that is not an
// object, such as list[0].
TEST(ParseJSON, Values) {
  auto v = ParseJSON(R"( {"b": [1, 2.5, -3e2, true, false, null], "a": "x\u00e9\n", "c": {}} )");
  ASSERT_TRUE(v.ok()) << v.error().Message();
  ASSERT_TRUE(v->IsObject());
  const auto& members = v->AsObject();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].first, "a");  // sorted by key
  EXPECT_EQ(members[1].first, "b");
  EXPECT_EQ(members[2].first, "c");
  EXPECT_EQ(v->Find("a")->AsString(), "x\xc3\xa9\n");
  const auto& list = v->Find("b")->AsArray();
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0], JSONValue::Number(1));
  EXPECT_EQ(list[1].AsNumber(), 2.5);
  EXPECT_EQ(list[2].AsNumber(), -300);
  EXPECT_EQ(list[3], JSONValue::Bool(true));
  EXPECT_EQ(list[4], JSONValue::Bool(false));
  EXPECT_TRUE(list[5].IsNull());
  EXPECT_TRUE(v->Find("c")->IsObject());
  EXPECT_TRUE(v->Find("c")->AsObject().empty());
  EXPECT_EQ(v->Find("missing"), nullptr);
  EXPECT_EQ(list[0].Find("a"), nullptr);
}

// Every number is held as a double, even integers. 2^63-1 rounds up to 2^63, and a value that
// underflows, such as 1e-400, reads as 0 without error.
TEST(ParseJSON, NumbersAreDoubles) {
  const std::pair<const char*, double> cases[] = {
      {"0", 0},
      {"-0", -0.0},
      {"9007199254740993", 9007199254740992.0},  // beyond 2^53 the low bits are lost
      {"18446744073709551616", 18446744073709551616.0},
      {"9223372036854775807", 9223372036854775808.0},
      {"1e-400", 0},
      {"1.5E+3", 1500},
  };
  for (const auto& [text, want] : cases) {
    auto v = ParseJSON(text);
    ASSERT_TRUE(v.ok()) << text;
    EXPECT_EQ(v->AsNumber(), want) << text;
  }
  // EXPECT_EQ cannot tell -0 from 0, so the sign bit is checked on its own.
  EXPECT_TRUE(std::signbit(ParseJSON("-0")->AsNumber()));
  // Overflow is an error, unlike underflow, and the message quotes the number as written.
  EXPECT_EQ(ParseJSON("1e400").error().Message(), "json: number 1e400 is out of the range of a 64-bit float");
}

TEST(ParseJSON, StringsRepairUTF8) {
  const std::string R = "\xef\xbf\xbd";
  const std::pair<std::string, std::string> cases[] = {
      {"\"a\xff" "b\"", "a" + R + "b"},
      {"\"\xe2\x82\"", R + R},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},       // surrogate pair
      {R"("\ud83d")", R},                               // lone high surrogate
      {R"("\ude00x")", R + "x"},                        // lone low surrogate
      {R"("\ud83d\u0041")", R + "A"},                   // high surrogate before a non-surrogate
      {R"("\u003c\/\"\\\b\f\n\r\t")", "</\"\\\b\f\n\r\t"},
      {R"("\u0000")", std::string(1, '\0')},
  };
  for (const auto& [text, want] : cases) {
    auto v = ParseJSON(text);
    ASSERT_TRUE(v.ok()) << text << ": " << v.error().Message();
    EXPECT_EQ(v->AsString(), want) << text;
  }
}

// A repeated key keeps only its last value, and the object holds one member per key. Here that
// gives 2 members, with "k" holding the final nested object.
TEST(ParseJSON, DuplicateKeysKeepTheLast) {
  auto v = ParseJSON(R"({"k": 1, "j": 0, "k": 2, "k": {"x": 3}})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->AsObject().size(), 2u);
  EXPECT_EQ(v->Find("k")->Find("x")->AsNumber(), 3);
}

// Input that ends early always gives "unexpected end of JSON input", whatever was expected next.
// Other errors quote the bad character, name what was expected and give its zero-based byte
// offset, as with ']' at offset 3 in "[1,]". "01" is read as the value 0 followed by stray text.
// "tru" is reported at its first byte. Non-printing bytes are shown escaped, as in '\n' and
// '\xff'.
TEST(ParseJSON, Errors) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"[1, 2", "unexpected end of JSON input"},
      {"{\"a\": 1", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value (offset 0)"},
      {"[1,]", "invalid character ']' looking for beginning of value (offset 3)"},
      {"{\"a\" 1}", "invalid character '1' after object key (offset 5)"},
      {"{a: 1}", "invalid character 'a' looking for beginning of object key string (offset 1)"},
      {"{\"a\": 1,}", "invalid character '}' looking for beginning of object key string (offset 8)"},
      {"[1 2]", "invalid character '2' after array element (offset 3)"},
      {"{\"a\": 1 \"b\": 2}", "invalid character '\"' after object key:value pair (offset 8)"},
      {"01", "invalid character '1' after top-level value (offset 1)"},
      {"1 2", "invalid character '2' after top-level value (offset 2)"},
      {"{} x", "invalid character 'x' after top-level value (offset 3)"},
      {"-", "unexpected end of JSON input"},
      {"1.", "unexpected end of JSON input"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal (offset 2)"},
      {"+1", "invalid character '+' looking for beginning of value (offset 0)"},
      {"tru", "invalid character 't' looking for beginning of value (offset 0)"},
      {"NaN", "invalid character 'N' looking for beginning of value (offset 0)"},
      {"\"a\nb\"", "invalid character '\\n' in string literal (offset 2)"},
      {"\"\\x\"", "invalid character 'x' in string escape code (offset 2)"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape (offset 5)"},
      {"\xff", "invalid character '\\xff' looking for beginning of value (offset 0)"},
  };
  for (const auto& [text, want] : cases) {
    auto v = ParseJSON(text);
    ASSERT_FALSE(v.ok()) << testing::PrintToString(text);
    EXPECT_EQ(v.error().Message(), want) << testing::PrintToString(text);
  }
}

// Exactly 10000 nested arrays are accepted and 10001 are rejected.
TEST(ParseJSON, NestingLimit) {
  const std::string ok = std::string(10000, '[') + std::string(10000, ']');
  EXPECT_TRUE(ParseJSON(ok).ok());
  const std::string deep = std::string(10001, '[') + std::string(10001, ']');
  auto v = ParseJSON(deep);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().Message(), "json: exceeded max depth of 10000 nested values");
  // Hostile input far deeper than the limit fails the same way without exhausting the stack.
  EXPECT_FALSE(ParseJSON(std::string(1000000, '[')).ok());
}

// ParseJSONPrefix reads one value after leading whitespace, ignores what follows and reports
// through `used` the bytes it consumed. For " {\"a\":1}" that is 1 space plus 7 bytes, so 8.
// "12abc" succeeds because the number ends at 'a'. The pointer can be left out.
TEST(ParseJSONPrefix, ReadsTheFirstValue) {
  std::size_t used = 0;
  auto v = ParseJSONPrefix(" {\"a\":1} trailing <html>", &used);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->Find("a")->AsNumber(), 1);
  EXPECT_EQ(used, 8u);
  EXPECT_FALSE(ParseJSONPrefix("<html>").ok());
  EXPECT_TRUE(ParseJSONPrefix("12abc").ok());
}

// WriteJSON writes compact text with no spaces, escapes the same way JSONString does and writes
// numbers as JSONFloat does. Each document must therefore come back unchanged.
TEST(WriteJSON, RoundTrip) {
  const char* docs[] = {
      R"({"a":[1,2.5,-300,true,false,null],"b":"\u003c\u0026\u003e","c":{}})",
      R"([])",
      R"("x")",
      R"(1e+21)",
  };
  for (const char* doc : docs) {
    auto v = ParseJSON(doc);
    ASSERT_TRUE(v.ok()) << doc;
    auto out = WriteJSON(*v);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out, doc);
  }
  // MakeObject with a repeated key keeps the last value ("z" is true) and writes the members
  // sorted by key.
  auto sorted = WriteJSON(JSONValue::MakeObject({{"z", JSONValue()}, {"a", JSONValue::Number(1)}, {"z", JSONValue::Bool(true)}}));
  EXPECT_EQ(*sorted, R"({"a":1,"z":true})");
  // A non-finite number anywhere in the tree makes the whole write fail with JSONFloat's message.
  auto bad = WriteJSON(JSONValue::MakeArray({JSONValue::Number(kInf)}));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "json: unsupported value: +Inf");
}

// The standard alphabet pads to a multiple of 4 with '='. The raw forms omit padding, and the URL
// forms use '-' and '_' in place of '+' and '/'. One input byte gives 2 characters ("Zg") plus
// "==" when padded. Each encoded form must decode back to the input.
TEST(Base64, Encode) {
  const std::tuple<std::string, const char*, const char*, const char*> cases[] = {
      // input, standard, raw standard, raw URL
      {"", "", "", ""},
      {"f", "Zg==", "Zg", "Zg"},
      {"fo", "Zm8=", "Zm8", "Zm8"},
      {"foo", "Zm9v", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "+/+/", "-_-_"},
      {std::string("\0\0\0", 3), "AAAA", "AAAA", "AAAA"},
  };
  for (const auto& [in, std, rawStd, rawURL] : cases) {
    EXPECT_EQ(Base64Encode(in), std);
    EXPECT_EQ(Base64Encode(in, Base64Alphabet::kRawStd), rawStd);
    EXPECT_EQ(Base64Encode(in, Base64Alphabet::kRawURL), rawURL);
    EXPECT_EQ(*Base64Decode(std), in);
    EXPECT_EQ(*Base64Decode(rawStd, Base64Alphabet::kRawStd), in);
    EXPECT_EQ(*Base64Decode(rawURL, Base64Alphabet::kRawURL), in);
  }
  // The padded URL alphabet encodes 2 bytes as 3 characters plus one '='.
  EXPECT_EQ(Base64Encode("\xfb\xff", Base64Alphabet::kURL), "-_8=");
}

// The error gives the offset of the byte where decoding fails. Missing padding in "Zg" is reported
// at 2, the end of the input. In "Z===" the padding at 1 comes too early. A space is not skipped,
// so "Zm9v Zg==" fails at 4, while line breaks are skipped.
TEST(Base64, DecodeErrors) {
  const std::tuple<std::string, Base64Alphabet, const char*> cases[] = {
      {"Zg", Base64Alphabet::kStd, "illegal base64 data at input byte 2"},      // padding missing
      {"Zg=", Base64Alphabet::kStd, "illegal base64 data at input byte 3"},
      {"Z===", Base64Alphabet::kStd, "illegal base64 data at input byte 1"},
      {"Zg==Zg==", Base64Alphabet::kStd, "illegal base64 data at input byte 4"},  // text after padding
      {"Zm9v!", Base64Alphabet::kStd, "illegal base64 data at input byte 4"},
      {"Zm9vY", Base64Alphabet::kStd, "illegal base64 data at input byte 4"},
      {"-_-_", Base64Alphabet::kStd, "illegal base64 data at input byte 0"},   // URL alphabet
      {"+/+/", Base64Alphabet::kRawURL, "illegal base64 data at input byte 0"},
      {"Zg==", Base64Alphabet::kRawStd, "illegal base64 data at input byte 2"},  // no padding in raw
      {"Z", Base64Alphabet::kRawStd, "illegal base64 data at input byte 0"},
      {"Zm9v Zg==", Base64Alphabet::kStd, "illegal base64 data at input byte 4"},
  };
  for (const auto& [text, alphabet, want] : cases) {
    auto r = Base64Decode(text, alphabet);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().Message(), want) << text;
  }
  // Line breaks are skipped.
  EXPECT_EQ(*Base64Decode("Zm9v\r\nYmFy\n"), "foobar");
}

}  // namespace
}  // namespace utils
