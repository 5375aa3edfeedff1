// flat, reverse, join and the set functions of lists, called the way the dispatch calls them.
#include <cmath>

#include "llx/equality.h"
#include "list_harness.h"

namespace llx::builtins {
namespace {

using testing::Ints;
using testing::IntsArg;
using testing::ListHarness;
using testing::NullList;
using testing::Strs;
using testing::StrsArg;
using testing::Show;

// Declared `[]int` but holding an int, so handlers needing list data fail. `flat`, `reverse` and
// `join` answer "no array data found", and the set functions answer "failed to typecast".
RawDataPtr notAList() { return std::make_shared<RawData>(testing::ListOfType(types::KindInt), Value(int64_t{7})); }

RawDataPtr nested() {
  // [[1 2] [] [3 [4]] null] typed as a list of lists of int: deeper than declared.
  List inner{Value(MakeList({Value(int64_t{4})}))};
  List l{Value(MakeList({Value(int64_t{1}), Value(int64_t{2})})), Value(MakeList({})),
         Value(MakeList({Value(int64_t{3}), Value(MakeList(inner))})), Value()};
  // The declared type is one level shallower than the data, and `flat` still unwraps the `[4]`
  // inside and keeps the trailing null as an element.
  return std::make_shared<RawData>(types::Array(types::Array(types::KindInt)), Value(MakeList(std::move(l))));
}

// `flat` answers the innermost declared element type (`[]any` for a bare array type), while `join`
// answers a string. `join` uses its first argument as separator only when there is exactly one;
// with none or two (`"-", "+"`) it joins with nothing. Ints are joined as text. On an empty list
// `join` answers "" without checking its separator, even a pending one, but on a non-empty list an
// int or null separator is an error. A bound error passes through with the handler's result type.
TEST(ListTransformTest, FlatReverseJoin) {
  ListHarness h;
  // An array type with no element kind, shown as `[]any`.
  auto bare = std::make_shared<RawData>(types::Type(types::KindArray), Value(MakeList({Value(int64_t{1})})));
  // An absent value carrying the error "gone"; handlers pass it on labelled with their own result
  // type.
  auto withError = std::make_shared<RawData>(testing::ListOfType(types::KindInt), Value(), utils::Error::New("gone"));
  struct Case {
    RawDataPtr bind;
    std::string key;
    std::vector<Primitive> args;
    std::string want;
  };
  std::vector<Case> cases = {
      {nested(), "flat", {}, "[]int [1 2 3 4 null]"},
      {Ints({1, 2}), "flat", {}, "[]int [1 2]"},
      {Ints({}), "flat", {}, "[]int []"},
      {bare, "flat", {}, "[]any [1]"},
      {NullList(types::KindInt), "flat", {}, "null []int"},
      {withError, "flat", {}, "[]int error: gone"},
      {notAList(), "flat", {}, "[]int error: incorrect type, no array data found"},
      {Ints({1, 2, 3}), "reverse", {}, "[]int [3 2 1]"},
      {Ints({}), "reverse", {}, "[]int []"},
      {NullList(types::KindInt), "reverse", {}, "null []int"},
      {notAList(), "reverse", {}, "[]int error: incorrect type, no array data found"},
      {Strs({"a", "b", "c"}), "join", {StringPrimitive("-")}, "\"a-b-c\""},
      {Strs({"a", "b", "c"}), "join", {StringPrimitive("")}, "\"abc\""},
      {Strs({"a", "b", "c"}), "join", {}, "\"abc\""},
      {Strs({"a", "b", "c"}), "join", {StringPrimitive("-"), StringPrimitive("+")}, "\"abc\""},
      {Ints({1, 2}), "join", {StringPrimitive(", ")}, "\"1, 2\""},
      {Strs({}), "join", {IntPrimitive(1)}, "\"\""},
      {Strs({}), "join", {h.Pending()}, "\"\""},
      {Strs({"a"}), "join", {IntPrimitive(1)}, "error: separator provided to join() must be a string"},
      {Strs({"a"}), "join", {h.NullOf(types::KindString)}, "error: separator provided to join() must be a string"},
      {Strs({"a"}), "join", {h.Pending()}, "pending"},
      {Strs({"a"}), "join", {h.Failing()}, "error: boom"},
      {NullList(types::KindString), "join", {}, "null string"},
      {withError, "join", {}, "string error: gone"},
      {notAList(), "join", {}, "[]int error: incorrect type, no array data found"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.Run(c.bind, c.key, c.args), c.want) << c.key << " " << c.want;
}

TEST(ListTransformTest, FlattenHasNoDepthLimit) {
  Value v(int64_t{1});
  // Each pass wraps the previous value in a one-element list, giving 50,000 levels around the int
  // 1. The test passes only if `flatten` walks that depth without exhausting the stack.
  for (int i = 0; i < 50000; ++i) v = Value(MakeList({v}));
  List flat = flatten(v);
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_EQ(std::get<int64_t>(flat[0]), 1);
  // Free the deep value one level at a time: its own destructor would recurse.
  while (auto* l = std::get_if<ListPtr>(&v)) {
    // The inner value is taken into a local before `v` is overwritten, because that assignment
    // releases the list holding it.
    Value inner = (**l)[0];
    v = inner;
  }
}

// `unique` keeps the first element of each equal group, in first-seen order. `duplicates` gives
// one element per repeated group: the element at the group's first repeat, ordered by where those
// repeats fall. For `b a a b c`, a repeats first (at index 2), so the answer is `["a" "b"]`; in
// the floats case it gives `-0` rather than `0`. Nulls equal each other here, lists of lists are
// refused, and a null list answers itself.
TEST(ListSetTest, DuplicatesAndUnique) {
  ListHarness h;
  auto floats = ArrayData(List{Value(0.0), Value(std::nan("")), Value(-0.0), Value(std::nan("")), Value(1.5)},
                          types::KindFloat);
  auto withNulls = ArrayData(List{Value(), Value(int64_t{1}), Value(), Value(int64_t{1})}, types::KindInt);
  // Empty yet still refused, so the check is made on the element type and not on the content.
  auto lists = std::make_shared<RawData>(types::Array(types::Array(types::KindInt)), Value(MakeList({})));
  struct Case {
    RawDataPtr bind;
    std::string unique, duplicates;
  };
  std::vector<Case> cases = {
      {Ints({1, 2, 1, 3, 2, 1}), "[]int [1 2 3]", "[]int [1 2]"},
      {Ints({3, 3, 3}), "[]int [3]", "[]int [3]"},
      {Ints({}), "[]int []", "[]int []"},
      {Strs({"b", "a", "a", "b", "c"}), "[]string [\"b\" \"a\" \"c\"]", "[]string [\"a\" \"b\"]"},
      // NaN equals nothing; -0 equals 0 and the first one stays.
      {floats, "[]float [0 NaN NaN 1.5]", "[]float [-0]"},
      {withNulls, "[]int [null 1]", "[]int [null 1]"},
      {NullList(types::KindInt), "null []int", "null []int"},
      {notAList(), "error: failed to typecast []int into array", "error: failed to typecast []int into array"},
      {lists, "error: cannot extract duplicates from array, must be a basic type, try using a field argument",
       "error: cannot extract duplicates from array, must be a basic type, try using a field argument"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.Run(c.bind, "unique"), c.unique) << c.unique;
    EXPECT_EQ(h.Run(c.bind, "duplicates"), c.duplicates) << c.duplicates;
  }
}

TEST(ListSetTest, TimesAreEqualByInstant) {
  ListHarness h;
  auto t = [](int64_t s) { return Value(MakeTime(utils::Time::Unix(s, 0))); };
  // Two absent time pointers and one plain null follow two equal instants and a distinct one.
  auto times = ArrayData(List{t(5), t(6), t(5), Value(TimePtr()), Value(TimePtr()), Value()}, types::KindTime);
  auto r = h.Call(times, "unique");
  ASSERT_TRUE(r.data);
  EXPECT_EQ(std::get<ListPtr>(r.data->Value)->size(), 5u);  // an absent time equals nothing
  r = h.Call(times, "duplicates");
  ASSERT_TRUE(r.data);
  // Only t(5) repeats; the two absent times never form a group.
  EXPECT_EQ(std::get<ListPtr>(r.data->Value)->size(), 1u);
}

// The groups the set functions build agree with the equality table, pair by pair.
TEST(ListSetTest, GroupsAgreeWithTheEqualityTable) {
  ListHarness h;
  struct Kind {
    types::Kind kind;
    List values;
  };
  // Two instants that differ by one nanosecond, so `t(1, 0)` and `t(1, 1)` must land in different
  // groups.
  auto t = [](int64_t s, int64_t ns) { return Value(MakeTime(utils::Time::Unix(s, ns))); };
  std::vector<Kind> kinds = {
      {types::KindBool, {Value(true), Value(false), Value(true), Value()}},
      {types::KindInt, {Value(int64_t{0}), Value(int64_t{-1}), Value(int64_t{0}), Value(INT64_MIN), Value()}},
      {types::KindFloat, {Value(0.0), Value(-0.0), Value(std::nan("")), Value(INFINITY), Value(INFINITY), Value()}},
      {types::KindString, {Value(std::string("a")), Value(std::string("")), Value(std::string("a")), Value()}},
      {types::KindRegex, {Value(std::string("a.")), Value(std::string("a."))}},
      {types::KindTime, {t(1, 0), t(1, 1), t(1, 0), Value(TimePtr()), Value()}},
      {types::KindScore, {Value(ScoreBytes{"\x01"}), Value(ScoreBytes{"\x02"}), Value(ScoreBytes{"\x01"}), Value()}},
  };
  for (const auto& k : kinds) {
    // `at` throws if a kind has no equality function, which fails the test.
    auto eq = EqualityFuncs().at(types::Type(k.kind));
    // containsNone answers each bound element once per equal argument element.
    for (size_t i = 0; i < k.values.size(); ++i) {
      size_t want = 0;
      // The count includes the element against itself, so a NaN or an absent time expects 0. In
      // the int row, 0 expects 2 and null expects 1.
      for (const auto& other : k.values) want += eq(k.values[i], other) ? 1 : 0;
      auto bound = ArrayData(List{k.values[i]}, types::Type(k.kind));
      auto arg = ArrayData(k.values, types::Type(k.kind));
      // The full value list is stored as the pending step's result, so the reference argument
      // below resolves to it.
      h.e->cache().Store(h.pending, exec::StepCache{arg, false});
      auto r = h.Call(bound, "containsNone", {exec::testing::CodeBuilder::RefArg(h.pending)});
      ASSERT_TRUE(r.data) << Show(r);
      // Each bound element appears in the answer once per equal argument element, so the size
      // equals the count from the table.
      EXPECT_EQ(std::get<ListPtr>(r.data->Value)->size(), want) << types::Type(k.kind).Label() << " " << i;
    }
  }
}

// `difference` drops each bound element equal to any argument element. `containsAll` answers the
// argument elements left over after each bound element cancels one equal one: `[1 1 2]` against
// `[1 3 1 1]` uses up two 1s and leaves `[3 1]`. `containsNone` answers one element per equal
// pair: for `[2 1 2]` against `[2 2 1]` that is 2+1+2 = 5. The cases also fix the argument-count
// and wrong-type messages word for word.
TEST(ListSetTest, DifferenceAndContainment) {
  ListHarness h;
  auto withError = std::make_shared<RawData>(testing::ListOfType(types::KindInt), Value(), utils::Error::New("gone"));
  auto lists = std::make_shared<RawData>(types::Array(types::Array(types::KindInt)), Value(MakeList({})));
  // Its type matches `lists`, so the failure comes from comparing the entries and not from the
  // type check.
  auto listsArg = ArrayPrimitive({}, types::Array(types::KindInt));
  struct Case {
    RawDataPtr bind;
    std::string key;
    std::vector<Primitive> args;
    std::string want;
  };
  std::vector<Case> cases = {
      {Ints({1, 2, 2, 3}), "difference", {IntsArg({2})}, "[]int [1 3]"},
      {Ints({1, 2, 2, 3}), "difference", {IntsArg({})}, "[]int [1 2 2 3]"},
      {Ints({}), "difference", {IntsArg({1})}, "[]int []"},
      {Ints({1, 2}), "containsAll", {IntsArg({2, 1})}, "[]int []"},
      {Ints({1, 2}), "containsAll", {IntsArg({1, 1})}, "[]int [1]"},
      {Ints({1, 1, 2}), "containsAll", {IntsArg({1, 3, 1, 1})}, "[]int [3 1]"},
      {Ints({}), "containsAll", {IntsArg({4, 5})}, "[]int [4 5]"},
      {Ints({1, 2}), "containsNone", {IntsArg({3})}, "[]int []"},
      {Ints({1, 2}), "containsNone", {IntsArg({1, 1})}, "[]int [1 1]"},
      {Ints({2, 1, 2}), "containsNone", {IntsArg({2, 2, 1})}, "[]int [2 2 1 2 2]"},
      {Ints({}), "containsNone", {IntsArg({1})}, "[]int []"},
      // A null bound list answers before the argument is looked at.
      {NullList(types::KindInt), "difference", {}, "null []int"},
      {withError, "containsAll", {h.Pending()}, "[]int error: gone"},
      {NullList(types::KindInt), "containsNone", {StringPrimitive("x")}, "null []int"},
      // Argument counts: the first letter tells no argument from several.
      {Ints({1}), "difference", {}, "error: Called `difference` with 0 arguments, only 1 supported."},
      {Ints({1}), "difference", {IntsArg({}), IntsArg({})},
       "error: called `difference` with 2 arguments, only 1 supported."},
      {Ints({1}), "containsNone", {}, "error: Called `arrayContainsNone` with 0 arguments, only 1 supported."},
      {Ints({1}), "containsNone", {IntsArg({}), IntsArg({}), IntsArg({})},
       "error: called `arrayContainsNone` with 3 arguments, only 1 supported."},
      {Ints({1}), "containsAll", {}, "error: Called `arrayContainsAll` with 0 arguments, only 1 supported."},
      {Ints({1}), "containsAll", {IntsArg({}), IntsArg({})},
       "error: called `arrayContainsAll` with 2 arguments, only 1 supported."},
      // The argument's type must be the bound type, also when both are empty.
      {Ints({}), "difference", {StrsArg({})}, "error: called `difference` with wrong type (got: []string, expected:[]int)"},
      {Ints({1}), "containsNone", {StringPrimitive("1")},
       "error: called `arrayNone` with wrong type (got: string, expected:[]int)"},
      {Ints({1}), "containsAll", {StrsArg({"1"})},
       "error: called `arrayContainsAll` with wrong type (got: []string, expected:[]int)"},
      {lists, "difference", {listsArg}, "error: cannot compare array entries"},
      {lists, "containsAll", {listsArg}, "error: cannot compare array entries"},
      {Ints({1}), "difference", {h.Pending()}, "pending"},
      {Ints({1}), "containsAll", {h.Failing()}, "error: boom"},
      {notAList(), "difference", {IntsArg({1})}, "error: failed to typecast []int into array"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.Run(c.bind, c.key, c.args), c.want) << c.key << " " << c.want;

  // A null argument list of the right type is refused.
  auto nullArg = NullList(types::KindInt);
  // A null list of the matching type reaches all three functions through the cache, and each must
  // answer an error.
  h.e->cache().Store(h.pending, exec::StepCache{nullArg, false});
  for (std::string key : {"difference", "containsAll", "containsNone"}) {
    auto r = h.Call(Ints({1}), key, {exec::testing::CodeBuilder::RefArg(h.pending)});
    EXPECT_TRUE(r.err) << key;
  }
}

TEST(ListSetTest, ArgumentListIsNotChanged) {
  ListHarness h;
  auto arg = Ints({1, 2, 2, 3});
  h.e->cache().Store(h.pending, exec::StepCache{arg, false});
  auto bound = Ints({2, 3});
  // Bound `[2 3]` cancels one 2 and the 3 of `[1 2 2 3]`, leaving `[1 2]`, while both inputs keep
  // their contents.
  EXPECT_EQ(h.Run(bound, "containsAll", {exec::testing::CodeBuilder::RefArg(h.pending)}), "[]int [1 2]");
  EXPECT_EQ(testing::ShowElement(arg->Value), "[1 2 2 3]");
  EXPECT_EQ(testing::ShowElement(bound->Value), "[2 3]");
}

// Large lists answer without comparing pairs (50,000 x 50,000 pairs would not finish here).
TEST(ListSetTest, LargeLists) {
  ListHarness h;
  const int64_t n = 50000;
  List a, b;
  a.reserve(n);
  b.reserve(n);
  for (int64_t i = 0; i < n; ++i) {
    // `a` holds each of 0..24999 twice, and `b` holds each of 0..49999 once, counting down.
    a.emplace_back(i % (n / 2));
    b.emplace_back(n - 1 - i);
  }
  auto bound = ArrayData(a, types::KindInt);
  auto arg = ArrayData(b, types::KindInt);
  h.e->cache().Store(h.pending, exec::StepCache{arg, false});
  auto ref = exec::testing::CodeBuilder::RefArg(h.pending);
  // A call with no data counts as size 0, so it fails as a wrong count instead of crashing.
  auto size = [](const StepResult& r) { return r.data ? std::get<ListPtr>(r.data->Value)->size() : 0u; };
  EXPECT_EQ(size(h.Call(bound, "unique")), static_cast<size_t>(n / 2));
  EXPECT_EQ(size(h.Call(bound, "duplicates")), static_cast<size_t>(n / 2));
  // The 25,000 argument values from 25000 to 49999 find no bound element to cancel them.
  EXPECT_EQ(size(h.Call(bound, "containsAll", {ref})), static_cast<size_t>(n / 2));
  // Each of the 50,000 bound elements matches exactly one argument element.
  EXPECT_EQ(size(h.Call(bound, "containsNone", {ref})), static_cast<size_t>(n));
  EXPECT_EQ(size(h.Call(bound, "difference", {ref})), 0u);
}

// `in` is true when every bound text is in the argument list: duplicates and an empty bound list
// pass, order is free, and an empty bound list passes even against an empty argument. A null
// argument is false, and any non-string element is false. Where the answer is a value, `notIn` is
// its negation; for null, error, pending and wrong-argument cases both give the same answer.
TEST(ListInTest, TextsInAListOfTexts) {
  auto withError = std::make_shared<RawData>(testing::ListOfType(types::KindString), Value(), utils::Error::New("gone"));
  auto mixed = ArrayData(List{Value(std::string("a")), Value(int64_t{1})}, types::KindAny);
  struct Case {
    RawDataPtr bind;
    std::vector<Primitive> args;
    std::string in, notIn;
  };
  // A fresh harness for each call: a pending argument registers the call to run again.
  auto cases = [&](ListHarness& h) -> std::vector<Case> {
    // Built inside the lambda so the pending and failing arguments belong to the harness that will
    // run them.
    return {
        {Strs({"a", "b"}), {StrsArg({"a", "b", "c"})}, "true", "false"},
        {Strs({"a", "x"}), {StrsArg({"a", "b", "c"})}, "false", "true"},
        {Strs({"b", "b"}), {StrsArg({"b"})}, "true", "false"},
        {Strs({}), {StrsArg({"a"})}, "true", "false"},
        {Strs({}), {StrsArg({})}, "true", "false"},
        {Strs({"a"}), {h.NullOf(types::KindString)}, "false", "true"},
        {Strs({}), {h.NullOf(types::KindString)}, "false", "true"},
        {mixed, {StrsArg({"a"})}, "false", "true"},
        {Ints({1}), {StrsArg({"1"})}, "false", "true"},
        {NullList(types::KindString), {StrsArg({"a"})}, "null []string", "null []string"},
        {withError, {}, "[]string error: gone", "[]string error: gone"},
        {Strs({"a"}), {h.Pending()}, "pending", "pending"},
        {Strs({"a"}), {h.Failing()}, "error: boom", "error: boom"},
        {Strs({"a"}), {IntsArg({1})}, "error: called `in` with a value that is not a list of strings",
         "error: called `in` with a value that is not a list of strings"},
        {Strs({"a"}), {StringPrimitive("a")}, "error: called `in` with a value that is not a list of strings",
         "error: called `in` with a value that is not a list of strings"},
    };
  };
  ListHarness probe;
  // The probe harness only counts the cases; each iteration rebuilds the list with two fresh
  // harnesses.
  size_t n = cases(probe).size();
  for (size_t i = 0; i < n; ++i) {
    ListHarness a, b;
    Case in = cases(a)[i], notIn = cases(b)[i];
    EXPECT_EQ(a.Run(in.bind, "in", in.args), in.in) << in.in;
    EXPECT_EQ(b.Run(notIn.bind, "notIn", notIn.args), notIn.notIn) << notIn.notIn;
  }
  ListHarness h;
  // A dict value holding a list is served too.
  auto dict = DictData(Dict(MakeDictList({Dict(std::string("a")), Dict(std::string("b"))})));
  // The handlers are called directly, bound to a dict holding `["a" "b"]`. Order does not matter
  // for `in`, and `notIn` against `["a"]` is true because "b" is missing.
  EXPECT_EQ(Show(anyArrayInStringArray(*h.e, dict, h.ChunkOf("in", {StrsArg({"b", "a"})}), h.self)), "true");
  EXPECT_EQ(Show(anyArrayNotInStringArray(*h.e, dict, h.ChunkOf("in", {StrsArg({"a"})}), h.self)), "true");
}

}  // namespace
}  // namespace llx::builtins
