// String methods and containment, and the "==" of string slices.
#include <cmath>

#include "llx/builtins/string_methods.h"
#include "string_harness.h"

namespace llx::builtins {
namespace {

using testing::DictArg;
using testing::DictList;
using testing::IntList;
using testing::Null;
using testing::RegexList;
using testing::Show;
using testing::ShowList;
using testing::Str;
using testing::StringHarness;
using testing::StrList;

// One call to make on a fresh harness and the display it must produce; `want` is compared with the
// output of Show, or of ShowList when runCases is given lists = true.
struct Case {
  RawDataPtr bind;
  std::string key;
  std::vector<Primitive> args;
  const char* want;
};

// Each case runs on its own StringHarness, but arguments such as h.NullOf(S) are built on the
// test's harness. This works because every StringHarness creates computed nulls of string, regex,
// int and array in its constructor.
void runCases(const std::vector<Case>& cases, bool lists = false) {
  for (const auto& c : cases) {
    StringHarness h;
    auto r = h.Run(c.bind, c.key, c.args);
    // With `lists` set, list results print as ["a","b"]. Anything else (errors, waits, nulls)
    // falls back to Show. The failure message gives the zero-based case index, computed as &c -
    // cases.data().
    EXPECT_EQ(lists ? ShowList(r) : Show(r), c.want)
        << QuoteKey(c.key) << " on " << c.bind->String() << " (case " << (&c - cases.data()) << ")";
  }
}

// The key of the row whose argument has kind k. containsList names the row whose argument is an
// array of k: as KeysTest checks, Op appends the kind byte and OpList puts the array byte before
// it.
std::string contains(types::Kind k) { return Op("contains", k); }
std::string containsList(types::Kind k) { return OpList("contains", k); }

// A null binding answers false even when the argument is pending or failing, so the argument is
// never resolved. A set binding waits on a pending argument and passes the failing one's "boom"
// error through.
TEST(StringMethodsTest, Contains) {
  StringHarness h;
  const auto S = types::KindString, I = types::KindInt, R = types::KindRegex, D = types::KindDict;
  // Ints and dicts match as text, so "x15" contains 1 but not 51. A boolean dict never matches,
  // even inside "true". Regex lists stop at the first hit: {"b","("} is true before "(" is
  // compiled, while {"(","b"} fails on it.
  runCases({
      {Str("abc"), contains(S), {StringPrimitive("")}, "true"},
      {Str("abc"), contains(S), {StringPrimitive("bc")}, "true"},
      {Str("abc"), contains(S), {StringPrimitive("x")}, "false"},
      {Str("abc"), contains(S), {h.NullOf(S)}, "false"},
      {Null(S), contains(S), {h.Pending()}, "false"},  // not resolved
      {Null(S), contains(S), {h.Failing()}, "false"},
      {Str("abc"), contains(S), {h.Pending()}, "pending"},
      {Str("abc"), contains(S), {h.Failing()}, "error: boom"},
      {Str("a-12"), contains(I), {IntPrimitive(-12)}, "true"},
      {Str("x15"), contains(I), {IntPrimitive(1)}, "true"},
      {Str("x15"), contains(I), {IntPrimitive(51)}, "false"},
      {Str("v1.5"), contains(D), {DictArg(Dict(1.5))}, "true"},
      {Str("1000000000000000000000"), contains(D), {DictArg(Dict(1e21))}, "true"},
      {Str("is NaN"), contains(D), {DictArg(Dict(std::nan("")))}, "true"},
      {Str("+Inf"), contains(D), {DictArg(Dict(INFINITY))}, "true"},
      {Str("port 42"), contains(D), {DictArg(Dict(int64_t{42}))}, "true"},
      {Str("ab"), contains(D), {DictArg(Dict(std::string("b")))}, "true"},
      {Str("true"), contains(D), {DictArg(Dict(true))}, "false"},
      {Str("abc"), contains(R), {RegexPrimitive("b.$")}, "true"},
      {Str("abc"), contains(R), {RegexPrimitive("^b")}, "false"},
      {Str("abc"), contains(R), {RegexPrimitive("(")}, "error: Failed to compile regular expression: ("},
      {Str("abc"), containsList(S), {StrList({"x", "b"})}, "true"},
      {Str("abc"), containsList(S), {StrList({})}, "false"},
      {Str("abc"), containsList(S), {h.NullOf(types::KindArray)}, "false"},
      {Str("a7"), containsList(I), {IntList({5, 7})}, "true"},
      {Str("a7"), containsList(I), {IntList({5})}, "false"},
      {Str("abc"), containsList(R), {RegexList({"b", "("})}, "true"},
      {Str("abc"), containsList(R), {RegexList({"(", "b"})}, "error: Failed to compile regular expression: ("},
      {Str("abc"), containsList(R), {RegexList({"x"})}, "false"},
      {Str("v2"), containsList(D), {DictList({Dict(true), Dict(int64_t{2})})}, "true"},
      {Str("v2"), containsList(D), {DictList({Dict(true), Dict(std::string("x"))})}, "false"},
  });
}

// The mixed list is typed any. "a" matches its first item and returns true. "b" reaches the int 5
// and gets "invalid type in array". A null binding or a null array answers without error: false
// for in, true for notIn.
TEST(StringMethodsTest, InAndNotIn) {
  StringHarness h;
  std::vector<vt::Ptr<Primitive>> mixed;
  mixed.emplace_back(StringPrimitive("a"));
  mixed.emplace_back(IntPrimitive(5));
  auto mixedList = ArrayPrimitive(std::move(mixed), types::KindAny);
  runCases({
      {Str("a"), "in", {mixedList}, "true"},
      {Str("b"), "in", {mixedList}, "error: invalid type in array"},
      {Str("a"), "notIn", {mixedList}, "false"},
      {Str("b"), "notIn", {StrList({"a"})}, "true"},
      {Str("b"), "in", {StrList({"a", "b"})}, "true"},
      {Str("b"), "in", {StrList({"bb"})}, "false"},
      {Null(types::KindString), "in", {h.Pending()}, "false"},
      {Null(types::KindString), "notIn", {h.Failing()}, "true"},
      {Str("a"), "in", {h.NullOf(types::KindArray)}, "false"},
      {Str("a"), "notIn", {h.NullOf(types::KindArray)}, "true"},
      {Str("a"), "in", {h.Pending()}, "pending"},
  });
}

// Each row compares the ShowList form. A null binding or a null regex gives an empty list, not
// null.
TEST(StringMethodsTest, Find) {
  StringHarness h;
  runCases(
      {
          {Str("a1b22"), "find", {RegexPrimitive("[0-9]+")}, R"(["1","22"])"},
          {Str("abc"), "find", {RegexPrimitive("[0-9]+")}, "[]"},
          {Null(types::KindString), "find", {RegexPrimitive("x")}, "[]"},
          {Str("abc"), "find", {h.NullOf(types::KindRegex)}, "[]"},
          // Empty matches: one per position, none right after a match.
          {Str("baaa"), "find", {RegexPrimitive("a*")}, R"(["","aaa"])"},
          {Str("ab"), "find", {RegexPrimitive("x*")}, R"(["","",""])"},
          {Str("é"), "find", {RegexPrimitive("")}, R"(["",""])"},
          {Str("aXbX"), "find", {RegexPrimitive("^.")}, R"(["a"])"},
          {Str("abc"), "find", {RegexPrimitive("[")}, "error: Failed to compile regular expression: ["},
      },
      true);
}

// Camelcase drops each separator (_, -, space, dot, tab, newline) and title-cases the letter after
// it. A separator followed by a digit ("a_1b") or by nothing ("tail_") stays, as
// camelCaseBoundaryPattern's "foo_1" case predicts. The first letter is left as it is. Invalid
// bytes become U+FFFD (EF BF BD).
TEST(StringMethodsTest, CaseMethods) {
  runCases({
      {Str("hello_world"), "camelcase", {}, "\"helloWorld\""},
      {Str("foo--bar baz"), "camelcase", {}, "\"fooBarBaz\""},
      {Str("_private"), "camelcase", {}, "\"Private\""},
      {Str("a_1b"), "camelcase", {}, "\"a_1b\""},
      {Str("tail_"), "camelcase", {}, "\"tail_\""},
      {Str("Hello world"), "camelcase", {}, "\"HelloWorld\""},
      {Str("x.été"), "camelcase", {}, "\"xÉté\""},
      {Str("a\tb\nc"), "camelcase", {}, "\"aBC\""},
      {Str("ǆ-ǆ"), "camelcase", {}, "\"ǆǅ\""},  // title case, not upper case
      {Str("MiXeD 1"), "downcase", {}, "\"mixed 1\""},
      {Str("ÀÉÎ"), "downcase", {}, "\"àéî\""},
      {Str("straße"), "upcase", {}, "\"STRAßE\""  /* simple mapping: no expansion */},
      {Str("a\xff" "b"), "upcase", {}, "\"A\xEF\xBF\xBD" "B\""},
      {Null(types::KindString), "upcase", {}, "null string"},
      {Null(types::KindString), "camelcase", {}, "null string"},
  });
}

// length counts bytes, so "é" is 2. Without an argument, trim strips whitespace including \r\n. A
// cutset strips any of its characters from both ends, so "abc" with "cab" becomes empty, and an
// empty cutset changes nothing. A null binding answers null string before looking at a failing
// cutset.
TEST(StringMethodsTest, LengthLinesSplitTrim) {
  StringHarness h;
  runCases({
      {Str("é"), "length", {}, "2"},
      {Str(""), "length", {}, "0"},
      {Null(types::KindString), "length", {}, "null int"},
      {Str("  x\t"), "trim", {}, "\"x\""},
      {Str("\r\n x \n"), "trim", {}, "\"x\""},
      {Str("xxaxx"), "trim", {StringPrimitive("x")}, "\"a\""},
      {Str("abc"), "trim", {StringPrimitive("cab")}, "\"\""},
      {Str("éaé"), "trim", {StringPrimitive("é")}, "\"a\""},
      {Str("xax"), "trim", {StringPrimitive("")}, "\"xax\""},
      {Str("x"), "trim", {h.NullOf(types::KindString)}, "string error: failed to trim string, cutset was null"},
      {Null(types::KindString), "trim", {h.Failing()}, "null string"},
      {Str("x"), "trim", {h.Pending()}, "pending"},
  });
  // lines splits only on \n: \r stays in the piece, a trailing newline adds an empty last item,
  // and "" gives one empty item. An empty separator splits per UTF-8 character, with an invalid
  // byte forming its own piece. "" split by "" is [], but "" split by "," is [""].
  runCases(
      {
          {Str("a\n\nb"), "lines", {}, R"(["a","","b"])"},
          {Str("a\n"), "lines", {}, R"(["a",""])"},
          {Str(""), "lines", {}, R"([""])"},
          {Str("a\r\nb"), "lines", {}, "[\"a\r\",\"b\"]"},
          {Null(types::KindString), "lines", {}, "null []string"},
          {Str("a,b,"), "split", {StringPrimitive(",")}, R"(["a","b",""])"},
          {Str("a::b"), "split", {StringPrimitive("::")}, R"(["a","b"])"},
          {Str("ab"), "split", {StringPrimitive("")}, R"(["a","b"])"},
          {Str("é\xff"), "split", {StringPrimitive("")}, "[\"é\",\"\xff\"]"},
          {Str(""), "split", {StringPrimitive("")}, "[]"},
          {Str(""), "split", {StringPrimitive(",")}, R"([""])"},
          {Str("a"), "split", {h.NullOf(types::KindString)},
           "[]string error: failed to split string, separator was null"},
          {Null(types::KindString), "split", {h.Failing()}, "null []string"},
      },
      true);
}

// A null on either side makes the result a null string. A pending right side makes the call wait.
TEST(StringMethodsTest, Concatenation) {
  StringHarness h;
  const std::string plus = Op("+", types::KindString);
  runCases({
      {Str("a"), plus, {StringPrimitive("b")}, "\"ab\""},
      {Str("a"), plus, {h.NullOf(types::KindString)}, "null string"},
      {Null(types::KindString), plus, {StringPrimitive("a")}, "null string"},
      {Str("a"), plus, {h.Pending()}, "pending"},
  });
}

// On a string slice, == returns matched text instead of a bool, and "" when nothing matches. An
// empty needle also gives "", unlike contains, where "" is true. A dict needle returns the whole
// slice text. A list returns the first item found, so "wor" wins over the later "world".
TEST(StringSliceTest, EqualsMeansContains) {
  StringHarness h;
  auto slice = [](const std::string& s) { return std::make_shared<RawData>(types::KindStringSlice, Value(s)); };
  const auto eqS = Op("==", types::KindString), eqD = Op("==", types::KindDict);
  const auto eqL = OpList("==", types::KindString);
  runCases({
      {slice("hello world"), eqS, {StringPrimitive("world")}, "\"world\""},
      {slice("hello world"), eqS, {StringPrimitive("xyz")}, "\"\""},
      {slice("hello world"), eqS, {StringPrimitive("")}, "\"\""},
      {slice("port 4242"), eqD, {DictArg(Dict(int64_t{42}))}, "\"port 4242\""},
      {slice("port 4242"), eqD, {DictArg(Dict(true))}, "\"\""},
      {slice("v1.5"), eqD, {DictArg(Dict(1.5))}, "\"v1.5\""},
      {slice("hello world"), eqL, {StrList({"x", "wor", "world"})}, "\"wor\""},
      {slice("hello world"), eqL, {StrList({})}, "\"\""},
      {slice("hello world"), eqL, {StrList({"x"})}, "\"\""},
      {Null(types::KindStringSlice), eqS, {StringPrimitive("a")}, "null string"},
      {slice("a"), eqS, {h.NullOf(types::KindString)}, "null string"},
      {slice("a"), eqS, {h.Failing()}, "error: boom"},
      {slice("a"), eqS, {h.Pending()}, "pending"},
  });
  // No "!=" for string slices.
  auto r = h.Run(slice("a"), Op("!=", types::KindString), {StringPrimitive("a")});
  // The lookup error quotes the raw key, including the string kind byte, and names the type
  // 'stringslice'.
  EXPECT_EQ(Show(r), "error: cannot find function '!=\x07' for type 'stringslice'");
}

}  // namespace
}  // namespace llx::builtins
