// A typed list and a single value by "==" / "!=" in both orders, the list rows with null and
// empty, and "&&" / "||" between lists and maps.
#include <cmath>

#include "collection_harness.h"

namespace llx::builtins {
namespace {

using namespace testing;
using types::KindBool;
using types::KindFloat;
using types::KindInt;
using types::KindRegex;
using types::KindString;

// Builders for typed lists. An element given as Value() is a null element.
RawDataPtr ints(List items) { return ListOf(KindInt, std::move(items)); }
RawDataPtr strs(List items) { return ListOf(KindString, std::move(items)); }

// bind is the value the operator is called on and arg is the other operand. equal is the expected
// "==" answer, and "!=" must give its opposite.
struct Case {
  RawDataPtr bind;
  std::string key;  // the "==" key; "!=" is the same with the operator swapped
  RawDataPtr arg;
  bool equal;
};

// The "!=" twin of a "==" key.
std::string negated(std::string k) {
  // Only the first "==" is replaced, so every key passed in must contain one.
  auto at = k.find("==");
  k.replace(at, 2, "!=");
  return k;
}

// The key for a list of elem compared with one value of kind one. The argument kind goes in as a
// single character holding its code.
std::string listKey(types::Kind elem, types::Kind one) {
  return ElemOp(elem, "==", std::string(1, static_cast<char>(one.code)));
}

// A list equals a value only when it has exactly one element and that element equals the value:
// {5} equals 5, but {} and {5,5} do not. Cross-kind cases convert exactly: "1" equals int 1, but
// "01", "+1" and "1.0" do not. "true" equals bool true, but "True" does not. A regex argument
// matches by search, as "b" does in "abc". A regex element compares by pattern text, and NaN never
// equals itself.
TEST(ListCompareTest, ExactlyOneEqualElement) {
  const double nan = std::nan("");
  Case cases[] = {
      // The list bound.
      {ints({int64_t{5}}), listKey(KindInt, KindInt), IntData(5), true},
      {ints({}), listKey(KindInt, KindInt), IntData(5), false},
      {ints({int64_t{5}, int64_t{5}}), listKey(KindInt, KindInt), IntData(5), false},
      {NullList(KindInt), listKey(KindInt, KindInt), IntData(5), false},
      {ints({int64_t{1}}), listKey(KindInt, KindFloat), FloatData(1.0), true},
      {ints({int64_t{2}}), listKey(KindInt, KindFloat), FloatData(2.5), false},
      {ListOf(KindFloat, {nan}), listKey(KindFloat, KindFloat), FloatData(nan), false},
      {ListOf(KindFloat, {2.0}), listKey(KindFloat, KindInt), IntData(2), true},
      {strs({std::string("1")}), listKey(KindString, KindInt), IntData(1), true},
      {strs({std::string("01")}), listKey(KindString, KindInt), IntData(1), false},
      {strs({std::string("+1")}), listKey(KindString, KindInt), IntData(1), false},
      {strs({std::string("1")}), listKey(KindString, KindFloat), FloatData(1.0), true},
      {strs({std::string("1.0")}), listKey(KindString, KindFloat), FloatData(1.0), false},
      {strs({std::string("true")}), listKey(KindString, KindBool), BoolData(true), true},
      {strs({std::string("True")}), listKey(KindString, KindBool), BoolData(true), false},
      {strs({std::string("TRUE")}), listKey(KindString, KindBool), BoolData(true), false},
      {ListOf(KindBool, {true}), listKey(KindBool, KindString), StringData("true"), true},
      {ListOf(KindBool, {false}), listKey(KindBool, KindBool), BoolData(false), true},
      {strs({std::string("abc")}), listKey(KindString, KindRegex), RegexData("b"), true},
      {strs({std::string("abc")}), listKey(KindString, KindString), StringData("abc"), true},
      {ints({int64_t{12}}), listKey(KindInt, KindRegex), RegexData("^1"), true},
      {ints({int64_t{12}}), listKey(KindInt, KindString), StringData("12"), true},
      {ListOf(KindFloat, {1.5}), listKey(KindFloat, KindRegex), RegexData("^1\\.5$"), true},
      {ListOf(KindFloat, {1.0}), listKey(KindFloat, KindString), StringData("1"), true},
      {ListOf(KindRegex, {std::string("a.c")}), listKey(KindRegex, KindRegex), RegexData("a.c"), true},
      {ListOf(KindRegex, {std::string("a.c")}), listKey(KindRegex, KindRegex), RegexData("abc"), false},
      // A pattern that does not compile is never reached with two elements, and matches nothing.
      {strs({std::string("a"), std::string("b")}), listKey(KindString, KindRegex), RegexData("("), false},
      {strs({std::string("(")}), listKey(KindString, KindRegex), RegexData("("), false},
      // A null element or a missing side.
      {ints({Value()}), listKey(KindInt, KindInt), IntData(5), false},
      {NoList(KindInt), listKey(KindInt, KindInt), Null(KindInt), true},
      {NoList(KindInt), listKey(KindInt, KindInt), IntData(5), false},
      {ints({int64_t{5}}), listKey(KindInt, KindInt), Null(KindInt), false},
      // The single value bound.
      {IntData(5), OpList("==", KindInt), ints({int64_t{5}}), true},
      {IntData(5), OpList("==", KindInt), ints({}), false},
      {FloatData(1.0), OpList("==", KindInt), ints({int64_t{1}}), true},
      {IntData(1), OpList("==", KindFloat), ListOf(KindFloat, {1.0}), true},
      {IntData(1), OpList("==", KindString), strs({std::string("1")}), true},
      {IntData(1), OpList("==", KindString), strs({std::string("01")}), false},
      {FloatData(1.0), OpList("==", KindFloat), ListOf(KindFloat, {1.0}), true},
      {FloatData(1.0), OpList("==", KindString), strs({std::string("1")}), true},
      {BoolData(true), OpList("==", KindBool), ListOf(KindBool, {true}), true},
      {BoolData(true), OpList("==", KindString), strs({std::string("true")}), true},
      {StringData("true"), OpList("==", KindBool), ListOf(KindBool, {true}), true},
      {StringData("x"), OpList("==", KindString), strs({std::string("x")}), true},
      {StringData("7"), OpList("==", KindInt), ints({int64_t{7}}), true},
      {StringData("1"), OpList("==", KindFloat), ListOf(KindFloat, {1.0}), true},
      {RegexData("a.c"), OpList("==", KindRegex), ListOf(KindRegex, {std::string("a.c")}), true},
      {RegexData("a.c"), OpList("==", KindString), strs({std::string("abc")}), true},
      {RegexData("^1"), OpList("==", KindInt), ints({int64_t{12}}), true},
      {RegexData("^2"), OpList("==", KindFloat), ListOf(KindFloat, {1.5}), false},
      {Null(KindInt), OpList("==", KindInt), NoList(KindInt), true},
      {Null(KindInt), OpList("==", KindInt), ints({int64_t{5}}), false},
  };
  // Each case gets a fresh harness and is checked under both its "==" key and its "!=" twin.
  for (const auto& c : cases) {
    CollectionHarness h;
    std::string what = c.bind->String() + " " + QuoteKey(c.key) + " " + c.arg->String();
    EXPECT_EQ(Show(h.CallKey(c.bind, c.key, c.arg)), c.equal ? "true" : "false") << what;
    EXPECT_EQ(Show(h.CallKey(c.bind, negated(c.key), c.arg)), c.equal ? "false" : "true") << what;
  }
}

// The list-bound and value-bound keys must give the same answer. A pending argument keeps the
// result pending, and a failing argument's error passes through unchanged.
TEST(ListCompareTest, BothOrdersAgree) {
  CollectionHarness h;
  EXPECT_EQ(Show(h.CallKey(IntData(5), OpList("==", KindInt), ints({int64_t{5}}))), "true");
  EXPECT_EQ(Show(h.CallKey(ints({int64_t{5}}), listKey(KindInt, KindInt), IntData(5))), "true");
  EXPECT_EQ(Show(h.CallKey(IntData(5), OpList("!=", KindInt), ints({int64_t{5}}))), "false");
  EXPECT_EQ(Show(h.CallKey(ints({int64_t{5}}), negated(listKey(KindInt, KindInt)), IntData(5))), "false");
  EXPECT_EQ(Show(h.CallKey(ints({int64_t{5}}), listKey(KindInt, KindInt), h.Pending())), "pending");
  EXPECT_EQ(Show(h.CallKey(IntData(5), OpList("==", KindInt), h.Failing())), "error: boom");
}

// A missing list and a null list count as both null and empty. An empty list counts as empty but
// not null, and a one-element list counts as neither.
TEST(ListCompareTest, NullAndEmptyRows) {
  struct {
    RawDataPtr list;
    const char* cmpNil;
    const char* cmpEmpty;
  } cases[] = {
      {NoList(KindInt), "true", "true"},
      {NullList(KindInt), "true", "true"},
      {ints({}), "false", "true"},
      {ints({int64_t{1}}), "false", "false"},
  };
  for (const auto& c : cases) {
    CollectionHarness h;
    std::string what = c.list->String();
    EXPECT_EQ(Show(h.CallKey(c.list, Op("==", types::KindNull), NullPrimitive())), c.cmpNil) << what;
    EXPECT_EQ(Show(h.CallKey(c.list, Op("!=", types::KindNull), NullPrimitive())),
              std::string(c.cmpNil) == "true" ? "false" : "true")
        << what;
    EXPECT_EQ(Show(h.CallKey(c.list, Op("==", types::KindEmpty), EmptyPrimitive())), c.cmpEmpty) << what;
    EXPECT_EQ(Show(h.CallKey(c.list, Op("!=", types::KindEmpty), EmptyPrimitive())),
              std::string(c.cmpEmpty) == "true" ? "false" : "true")
        << what;
    // The argument is never read: a pending one changes nothing.
    EXPECT_EQ(Show(h.CallKey(c.list, Op("==", types::KindNull), h.Pending())), c.cmpNil) << what;
  }
  CollectionHarness h;
  // Compared as pointers, so the answer must be the shared true/false data itself rather than a
  // fresh copy.
  EXPECT_EQ(h.CallKey(NoList(KindInt), Op("==", types::KindNull), NullPrimitive()).data, SharedTrue());
  EXPECT_EQ(h.CallKey(ints({}), Op("==", types::KindNull), NullPrimitive()).data, SharedFalse());
}

// A list or map operand is truthy when non-empty, whatever it holds: {false} && a filled map is
// true, while an empty list && the same map is false. The key kinds of a map do not matter, as the
// int-keyed case shows.
TEST(ListLogicalTest, ListsAndMapsCountWhenNotEmpty) {
  auto map = [](Map m) { return MapData(std::move(m), KindBool); };
  auto noMap = std::make_shared<RawData>(types::Map(KindString, KindBool), Value());
  // Keys for a bound list. Keys with a list or map argument are the operator followed by that
  // kind's code.
  std::string listAnd = ElemOp(types::KindAny, "&&", "\x1a"), listOr = ElemOp(types::KindAny, "||", "\x1a");
  std::string withList = std::string(1, static_cast<char>(types::KindArray.code));
  std::string withMap = std::string(1, static_cast<char>(types::KindMap.code));
  auto filled = map({{"a", false}});
  auto falses = ListOf(KindBool, {false});
  struct {
    RawDataPtr bind;
    std::string key;
    RawDataPtr arg;
    const char* want;
  } cases[] = {
      {ints({}), listAnd, filled, "false"},
      {falses, listAnd, filled, "true"},
      {ints({}), listOr, map({}), "false"},
      {falses, listOr, map({}), "true"},
      {falses, listOr, noMap, "false"},
      {NoList(KindInt), listAnd, filled, "false"},
      {NoList(KindInt), listAnd, noMap, "true"},
      {NullList(KindInt), listOr, filled, "true"},
      {map({}), "||" + withList, ints({int64_t{1}}), "true"},
      {filled, "&&" + withList, ints({int64_t{1}}), "true"},
      {filled, "||" + withList, ints({}), "true"},
      {map({}), "&&" + withList, ints({int64_t{1}}), "false"},
      {filled, "&&" + withMap, filled, "true"},
      {filled, "&&" + withMap, map({}), "false"},
      {map({}), "||" + withMap, filled, "true"},
      {map({}), "||" + withMap, map({}), "false"},
      {noMap, "||" + withMap, noMap, "true"},
      {filled, "||" + withMap, noMap, "false"},
      {std::make_shared<RawData>(types::Map(KindInt, KindInt), Value(MakeIntMap({{1, int64_t{1}}}))),
       "&&" + withMap, filled, "true"},
  };
  for (const auto& c : cases) {
    CollectionHarness h;
    EXPECT_EQ(Show(h.CallKey(c.bind, c.key, c.arg)), c.want) << c.bind->String() << " " << QuoteKey(c.key) << " "
                                                             << c.arg->String();
  }
  CollectionHarness h;
  // A pending argument keeps the result pending, and a failing one's error is passed through.
  EXPECT_EQ(Show(h.CallKey(filled, "&&" + withMap, h.Pending())), "pending");
  EXPECT_EQ(Show(h.CallKey(ints({}), listOr, h.Failing())), "error: boom");
}

}  // namespace
}  // namespace llx::builtins
