// Dict values read without a filter: indexing, first and last, length, inRange, the empty tests,
// keys and values, the text methods and the block call.
#include <cmath>

#include "llx/exec/testing/code_builder.h"
#include "logger/logger.h"
#include "string_harness.h"

namespace llx::builtins {
namespace {

using testing::DictNull;
using testing::DictOf;
using testing::Show;
using testing::ShowList;
using testing::StringHarness;

// Short builders for each kind of `Dict` content (text, integer, list, map), used to write the
// cases tersely.
Dict text(const std::string& s) { return Dict(s); }
Dict num(int64_t i) { return Dict(i); }
Dict list(DictList l) { return Dict(MakeDictList(std::move(l))); }
Dict map(DictMap m) { return Dict(MakeDictMap(std::move(m))); }

// Dict answers as "dict <content>"; everything else as Show.
std::string ShowDict(const StepResult& r) {
  // Errors, pending references, missing data, data carrying an error and non-dict types all fall
  // back to `Show`, so those cases read the same as in other tests.
  if (r.err || r.ref || !r.data || r.data->Error || !(r.data->Type == types::KindDict)) return Show(r);
  const auto* d = std::get_if<Dict>(&r.data->Value);
  // A `Dict` that is absent, or data whose value is not a `Dict` at all, both render as "dict
  // null".
  if (!d || d->IsAbsent()) return "dict null";
  if (const auto* s = std::get_if<std::string>(d)) return "dict \"" + *s + "\"";
  if (const auto* i = std::get_if<int64_t>(d)) return "dict " + std::to_string(*i);
  if (const auto* b = std::get_if<bool>(d)) return *b ? "dict true" : "dict false";
  // Lists and maps are compared only by element count; tests that need their contents inspect the
  // data directly.
  if (const auto* l = std::get_if<DictListPtr>(d)) return "dict list of " + std::to_string((*l)->size());
  if (const auto* m = std::get_if<DictMapPtr>(d)) return "dict map of " + std::to_string((*m)->size());
  // Any other content, such as a float, has no rendering of its own.
  return "dict ?";
}

struct Case {
  RawDataPtr bind;
  std::string key;
  std::vector<Primitive> args;
  std::string want;
};

// Each case gets a fresh harness, so nothing a call leaves in the step cache can change a later
// case. The case index is derived from the element's address within `cases`.
void runCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    StringHarness h;
    auto r = h.Run(c.bind, c.key, c.args);
    EXPECT_EQ(ShowDict(r), c.want) << QuoteKey(c.key) << " (case " << (&c - cases.data()) << ")";
  }
}

// Maps index by string, and a missing key gives a null dict. Lists index by int, counting from the
// end when negative: -1 is "z", -3 is "x", -4 is out of bound. The reported max is size - 1, so an
// empty list reports -1, and INT64_MIN is echoed unchanged. On a null parent, "[]?" answers null
// while "[]" errors. Exactly one argument is accepted.
TEST(DictAccessTest, Index) {
  // This harness only supplies the pending reference arguments; each case still runs on its own
  // harness inside `runCases`.
  StringHarness h;
  auto m = DictOf(map({{"a", num(1)}}));
  auto l3 = DictOf(list({text("x"), text("y"), text("z")}));
  auto empty = DictOf(list({}));
  runCases({
      {m, "[]", {StringPrimitive("a")}, "dict 1"},
      {m, "[]", {StringPrimitive("b")}, "dict null"},
      {m, "[]", {IntPrimitive(0)}, "error: Called [] with wrong type int"},
      {m, "[]", {h.Pending()}, "error: Called [] with wrong type ref"},
      {l3, "[]", {h.Pending()}, "error: Called [] with wrong type ref"},
      {l3, "[]", {StringPrimitive("a")}, "error: Called [] with wrong type string"},
      {l3, "[]", {IntPrimitive(-1)}, "dict \"z\""},
      {l3, "[]", {IntPrimitive(-3)}, "dict \"x\""},
      {l3, "[]", {IntPrimitive(1)}, "dict \"y\""},
      {l3, "[]", {IntPrimitive(-4)}, "error: array index out of bound (trying to access element -4, max: 2)"},
      {l3, "[]", {IntPrimitive(3)}, "error: array index out of bound (trying to access element 3, max: 2)"},
      {l3, "[]", {IntPrimitive(INT64_MIN)},
       "error: array index out of bound (trying to access element -9223372036854775808, max: 2)"},
      {empty, "[]", {IntPrimitive(0)}, "error: array index out of bound (trying to access element 0, max: -1)"},
      {DictOf(text("abc")), "[]", {IntPrimitive(0)}, "error: dict value does not support accessor `[]`"},
      {DictOf(num(1)), "[]?", {IntPrimitive(0)}, "error: dict value does not support accessor `[]`"},
      {DictNull(), "[]?", {StringPrimitive("a")}, "dict null"},
      {DictNull(), "[]", {StringPrimitive("a")}, "error: cannot access field \"a\", parent element is null"},
      {DictNull(), "[]", {IntPrimitive(7)}, "error: cannot access field 7, parent element is null"},
      {m, "[]", {}, "error: Called [] with 0 arguments, only 1 supported."},
      {m, "[]?", {StringPrimitive("a"), StringPrimitive("b")}, "error: Called [] with 2 arguments, only 1 supported."},
  });
}

// Map keys sort by unsigned bytes. "B" (0x42) comes before "a" (0x61), so `first` is "upper", and
// "\xff" comes after "a". Empty, null and text values give null for `first` and `last`. `length`
// counts bytes, so the two-byte UTF-8 "é" is 2. Bools and floats reject `length`.
TEST(DictAccessTest, FirstLastLength) {
  auto m = DictOf(map({{"a", text("lower")}, {"B", text("upper")}}));
  runCases({
      {m, "first", {}, "dict \"upper\""},
      {m, "last", {}, "dict \"lower\""},
      // Keys order by unsigned bytes.
      {DictOf(map({{"\xff", text("high")}, {"a", text("low")}})), "first", {}, "dict \"low\""},
      {DictOf(map({{"\xff", text("high")}, {"a", text("low")}})), "last", {}, "dict \"high\""},
      {DictOf(list({num(1), num(2)})), "first", {}, "dict 1"},
      {DictOf(list({num(1), num(2)})), "last", {}, "dict 2"},
      {DictOf(list({})), "first", {}, "dict null"},
      {DictOf(map({})), "last", {}, "dict null"},
      {DictOf(text("ab")), "first", {}, "dict null"},
      {DictNull(), "last", {}, "dict null"},
      {DictOf(text("é")), "length", {}, "2"},
      {m, "length", {}, "2"},
      {DictOf(list({num(1)})), "length", {}, "1"},
      {DictNull(), "length", {}, "dict null"},
      {DictOf(Dict(true)), "length", {}, "error: dict value does not support `length`"},
      {DictOf(Dict(1.5)), "length", {}, "error: dict value does not support `length`"},
  });
}

TEST(DictAccessTest, EmptyTests) {
  const auto eq = Op("==", types::KindEmpty), ne = Op("!=", types::KindEmpty);
  std::vector<Case> cases;
  struct Row {
    RawDataPtr bind;
    const char *isEmpty, *notEmptyOp, *notEmptyField;
  };
  // Each row expands into three cases: `== empty`, `!= empty` and the `notEmpty` field. Numbers
  // and bools are never equal to empty, yet the `notEmpty` field errors on them.
  for (const auto& r : std::vector<Row>{
           {DictNull(), "true", "false", "false"},
           {DictOf(map({})), "true", "false", "false"},
           {DictOf(list({num(1)})), "false", "true", "true"},
           {DictOf(text("")), "true", "false", "false"},
           {DictOf(text("x")), "false", "true", "true"},
           {DictOf(num(0)), "false", "true", "error: dict value does not support field `notEmpty`"},
           {DictOf(Dict(false)), "false", "true", "error: dict value does not support field `notEmpty`"},
       }) {
    cases.push_back({r.bind, eq, {EmptyPrimitive()}, r.isEmpty});
    cases.push_back({r.bind, ne, {EmptyPrimitive()}, r.notEmptyOp});
    cases.push_back({r.bind, "notEmpty", {}, r.notEmptyField});
  }
  runCases(cases);
}

// Text content is parsed as a number ("1e1" is 10), but a leading space makes it fail. Bounds are
// inclusive (5 is in [5, 5]), and min > max answers false. String bounds are parsed too, and a
// failure names which bound was bad. 2^53 + 1 falls inside [2^53, 2^53], so the comparison drops
// the low bit. A pending lower bound answers pending, while a pending upper bound answers false. A
// null binding answers false without looking at its arguments.
TEST(DictAccessTest, InRange) {
  StringHarness h;
  auto two = [](Primitive a, Primitive b) { return std::vector<Primitive>{std::move(a), std::move(b)}; };
  runCases({
      {DictOf(text("5")), "inRange", two(IntPrimitive(1), IntPrimitive(10)), "true"},
      {DictOf(text("1e1")), "inRange", two(IntPrimitive(5), IntPrimitive(20)), "true"},
      {DictOf(text(" 12")), "inRange", two(IntPrimitive(1), IntPrimitive(20)),
       "bool error: can only check `inRange` on numbers"},
      {DictOf(num(5)), "inRange", two(IntPrimitive(5), IntPrimitive(5)), "true"},
      {DictOf(num(5)), "inRange", two(IntPrimitive(6), IntPrimitive(1)), "false"},
      {DictOf(num(3)), "inRange", two(StringPrimitive("1"), StringPrimitive("4.5")), "true"},
      {DictOf(num(0)), "inRange", two(StringPrimitive("x"), IntPrimitive(10)),
       "bool error: failed to parse minimum value of inRange as a number"},
      {DictOf(num(20)), "inRange", two(IntPrimitive(1), StringPrimitive("x")),
       "bool error: failed to parse maximum value of inRange as a number"},
      {DictOf(num(0)), "inRange", two(IntPrimitive(1), h.Pending()), "false"},  // upper never resolved
      {DictOf(num(7)), "inRange", two(h.NullOf(types::KindInt), IntPrimitive(10)), "true"},
      {DictOf(num(7)), "inRange", two(BoolPrimitive(true), IntPrimitive(10)), "true"},
      {DictOf(num((int64_t{1} << 53) + 1)), "inRange",
       two(FloatPrimitive(9007199254740992.0), FloatPrimitive(9007199254740992.0)), "true"},
      {DictOf(Dict(1.5)), "inRange", two(StringPrimitive("2"), IntPrimitive(3)), "false"},
      {DictOf(Dict(std::nan(""))), "inRange", two(IntPrimitive(0), IntPrimitive(1)), "true"},
      {DictOf(num(5)), "inRange", two(h.Pending(), IntPrimitive(10)), "pending"},
      {DictOf(num(5)), "inRange", two(h.Failing(), IntPrimitive(10)), "error: boom"},
      {DictOf(list({})), "inRange", two(IntPrimitive(1), IntPrimitive(2)),
       "error: dict value does not support `inRange`"},
      {DictNull(), "inRange", two(h.Failing(), h.Failing()), "false"},
      {DictOf(num(5)), "inRange", {IntPrimitive(1)}, "error: inRange needs a minimum and a maximum"},
  });
}

// Text methods on text content answer plain strings, shown without the "dict" prefix. Any other
// content, null included, reports the field as unsupported. A null cutset for `trim` is an error
// value.
TEST(DictAccessTest, TextMethods) {
  StringHarness h;
  runCases({
      {DictOf(text("ab c")), "upcase", {}, "\"AB C\""},
      {DictOf(text("AB")), "downcase", {}, "\"ab\""},
      {DictOf(text("a_b")), "camelcase", {}, "\"aB\""},
      {DictOf(text("  a ")), "trim", {}, "\"a\""},
      {DictOf(text("-a-")), "trim", {StringPrimitive("-")}, "\"a\""},
      {DictOf(text("a")), "trim", {h.NullOf(types::KindString)},
       "dict error: failed to trim string, cutset was null"},
      {DictOf(num(5)), "upcase", {}, "error: dict value does not support field `upcase`"},
      {DictNull(), "downcase", {}, "error: dict value does not support field `downcase`"},
      {DictOf(list({})), "camelcase", {}, "error: dict value does not support field `camelcase`"},
      {DictOf(num(5)), "lines", {}, "error: dict value does not support field `lines`"},
      {DictOf(num(5)), "split", {StringPrimitive(",")}, "error: dict value does not support field `split`"},
      {DictOf(num(5)), "trim", {}, "error: dict value does not support field `trim`"},
  });
  // List-valued answers go through `ShowList`. The `upcase` check confirms the answer's type is
  // string, not dict.
  StringHarness h2;
  EXPECT_EQ(ShowList(h2.Run(DictOf(text("a\nb")), "lines")), R"(["a","b"])");
  EXPECT_EQ(ShowList(h2.Run(DictOf(text("a,b")), "split", {StringPrimitive(",")})), R"(["a","b"])");
  auto up = h2.Run(DictOf(text("x")), "upcase");
  ASSERT_TRUE(up.data);
  EXPECT_TRUE(up.data->Type == types::KindString);
}

// Keys come back sorted ("a", "b") whatever the insertion order, typed as a string list. Values
// follow the same key order, so the first item is the dict integer 1. A null binding gives a typed
// error instead of an empty list.
TEST(DictAccessTest, KeysAndValues) {
  auto m = DictOf(map({{"b", num(2)}, {"a", num(1)}}));
  StringHarness h;
  auto keys = h.Run(m, "keys");
  EXPECT_EQ(ShowList(keys), R"(["a","b"])");
  EXPECT_EQ(keys.data->Type, types::Array(types::KindString));
  auto values = h.Run(m, "values");
  ASSERT_TRUE(values.data);
  EXPECT_EQ(values.data->Type, types::Array(types::KindDict));
  const auto& items = *std::get<ListPtr>(values.data->Value);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(std::get<int64_t>(std::get<Dict>(items[0])), 1);
  runCases({
      {DictNull(), "keys", {}, "[]dict error: failed to get keys of `null`"},
      {DictNull(), "values", {}, "[]dict error: failed to get values of `null`"},
      {DictOf(list({})), "keys", {}, "error: dict value does not support field `keys`"},
      {DictOf(text("x")), "values", {}, "error: dict value does not support field `values`"},
  });
}

// An empty list answers "[]" without resolving its argument. A non-function argument, or a
// function reference to a block that does not exist, is an error. A null binding answers null
// without checking the reference.
TEST(DictAccessTest, BlockCallWithoutRunning) {
  StringHarness h;
  runCases({
      {DictOf(list({})), "{}", {}, "[]"},
      {DictOf(list({num(1)})), "{}", {IntPrimitive(1)}, "error: called block with wrong function type"},
      {DictOf(list({num(1)})), "{}", {FunctionPrimitive(uint64_t{99} << 32)}, "error: block function is nil"},
      {DictNull(), "{}", {FunctionPrimitive(uint64_t{99} << 32)}, "dict null"},
  });
}

// "{}" through the executor: one block run per list element, or one run on the whole value.
TEST(DictAccessTest, BlockCallRunsTheBlock) {
  // Keeps executor logging at warnings and above while the blocks run.
  logger::SetGlobalLevel(logger::Level::Warn);
  using exec::testing::CodeBuilder;
  struct Probe {
    Dict content;
    size_t runs;  // block maps in the answer; 0 for one run on the whole value
  };
  // A three-element list must produce three block maps. Text content runs the block once, and for
  // it only the absence of an error is checked.
  for (const auto& p : std::vector<Probe>{{list({num(1), num(2), num(3)}), 3}, {text("solo"), 0}}) {
    CodeBuilder b;
    // The top block holds the dict literal and a "{}" call on it, passing the body block as the
    // function argument. The body's entry is its single parameter.
    uint64_t top = b.Block(), body = b.Block();
    uint64_t param = b.Param(body, types::KindDict, "element");
    b.Entry(body, param);
    uint64_t d = b.Prim(top, testing::DictArg(p.content));
    uint64_t call = b.Call(top, "{}", d, {CodeBuilder::FnArg(body)});
    b.Entry(top, call);
    // The result callback writes `got` under `mu`, and the checks below read it under the same
    // lock.
    std::mutex mu;
    RawDataPtr got;
    auto host = std::make_shared<exec::testing::FakeHost>();
    auto e = exec::VeskExecutorV2::New(host, b.code, {});
    // `Run` returns a falsy value on success. The callback keeps only the result whose code ID is
    // the checksum of the "{}" call.
    ASSERT_FALSE(e->Run(uint64_t{1} << 32, [&](const RawResult& r) {
      std::lock_guard<std::mutex> l(mu);
      if (r.CodeID == b.Sum(call)) got = r.Data;
    }));
    // An abort would leave `got` unset, so its text is printed before anything else is checked.
    ASSERT_FALSE(e->AbortText()) << *e->AbortText();
    std::lock_guard<std::mutex> l(mu);
    ASSERT_TRUE(got);
    if (p.runs) {
      // With one run per element, the answer is a block list holding one map per element.
      EXPECT_EQ(got->Type, types::Array(types::KindBlock));
      const auto& maps = *std::get<ListPtr>(got->Value);
      ASSERT_EQ(maps.size(), p.runs);
      // Each block map holds the run's element under the parameter's checksum.
      const auto& first = *std::get<MapPtr>(maps[0]);
      ASSERT_TRUE(first.count(b.Sum(param)));
    } else {
      // The single whole-value run only has to finish without an error on its answer.
      EXPECT_FALSE(got->Error) << got->Error.Message();
    }
  }
}

}  // namespace
}  // namespace llx::builtins
