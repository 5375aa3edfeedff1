// List elements, counts, quantifiers, sample and the checks of the block calls, called the way
// the dispatch calls them.
#include <algorithm>
#include <random>

#include "list_harness.h"
#include "llx/json_form.h"

namespace llx::builtins {
namespace {

using testing::Ints;
using testing::IntsArg;
using testing::ListHarness;
using testing::NullList;
using testing::Strs;

// A value of a list type that holds no list.
RawDataPtr notAList() { return std::make_shared<RawData>(testing::ListOfType(types::KindInt), Value(int64_t{7})); }

// The list rows of the two families: every key with its handler, without a label.
TEST(ListRowsTest, KeysHandlersAndLabels) {
  // The exact key set of the list family, with handler names. The map comparison below fails when
  // a key is added to or removed from ListTable without a matching change here.
  std::map<std::string, std::string> want = {
      {"[]", "arrayGetIndexV2"},
      {"first", "arrayGetFirstIndexV2"},
      {"last", "arrayGetLastIndexV2"},
      {"{}", "arrayBlockListV2"},
      {"${}", "arrayBlockV2"},
      {"length", "arrayLengthV2"},
      {"where", "arrayWhereV2"},
      {"$whereNot", "arrayWhereNotV2"},
      {"sample", "arraySample"},
      {"$all", "arrayAllV2"},
      {"$none", "arrayNoneV2"},
      {"$any", "arrayAnyV2"},
      {"$one", "arrayOneV2"},
      {"map", "arrayMapV2"},
      {"flat", "arrayFlat"},
      {"reverse", "arrayReverse"},
      {"join", "arrayJoin"},
      {"duplicates", "arrayDuplicatesV2"},
      {"fieldDuplicates", "arrayFieldDuplicatesV2"},
      {"unique", "arrayUniqueV2"},
      {"difference", "arrayDifferenceV2"},
      {"in", "anyArrayInStringArray"},
      {"notIn", "anyArrayNotInStringArray"},
      {"containsAll", "arrayContainsAll"},
      {"containsNone", "arrayContainsNone"},
      {"notEmpty", "arrayNotEmptyV2"},
  };
  std::map<std::string, std::string> got;
  // Every entry must belong to the array kind, with no label and no compile hook. got is keyed by
  // name, so the comparison ignores the table's order.
  for (const auto& entry : testing::ListTable().Sorted()) {
    EXPECT_EQ(entry.kind, types::KindArray.code);
    EXPECT_EQ(entry.row->Label, "") << *entry.key;
    EXPECT_FALSE(entry.row->Compiler) << *entry.key;
    got[*entry.key] = entry.row->Handler;
  }
  EXPECT_EQ(got, want);
  // The process table holds them too.
  for (const auto& [key, handler] : want) {
    // A lookup with a concrete list type, []int, reaches the same rows the array kind holds.
    auto row = BoundFunctions().Lookup(testing::ListOfType(types::KindInt), key);
    ASSERT_TRUE(row) << key;
    EXPECT_EQ(row->Handler, handler);
  }
}

TEST(ListIndexTest, IndexesBoundsAndArguments) {
  ListHarness h;
  auto abc = Strs({"a", "b", "c"});
  struct Case {
    RawDataPtr bind;
    std::vector<Primitive> args;
    std::string want;
  };
  // A negative index counts from the end: -1 of [a b c] is c, -3 is a, -4 is out of bound. The
  // message reports max as size - 1, so an empty list shows max -1, and the extreme ints print in
  // full. The index's kind is checked before the binding is cast: notAList gives the cast error
  // for an int index but the type error for a text one.
  std::vector<Case> cases = {
      {abc, {IntPrimitive(0)}, "\"a\""},
      {abc, {IntPrimitive(2)}, "\"c\""},
      {abc, {IntPrimitive(-1)}, "\"c\""},
      {abc, {IntPrimitive(-3)}, "\"a\""},
      {abc, {IntPrimitive(-4)}, "error: array index out of bound (trying to access element -4, max: 2)"},
      {abc, {IntPrimitive(3)}, "error: array index out of bound (trying to access element 3, max: 2)"},
      {abc, {IntPrimitive(INT64_MIN)},
       "error: array index out of bound (trying to access element -9223372036854775808, max: 2)"},
      {abc, {IntPrimitive(INT64_MAX)},
       "error: array index out of bound (trying to access element 9223372036854775807, max: 2)"},
      {Strs({}), {IntPrimitive(0)}, "error: array index out of bound (trying to access element 0, max: -1)"},
      {Strs({}), {IntPrimitive(-1)}, "error: array index out of bound (trying to access element -1, max: -1)"},
      // A null list answers before the arguments are looked at.
      {NullList(types::KindString), {}, "null string"},
      {NullList(types::KindString), {StringPrimitive("x"), IntPrimitive(1)}, "null string"},
      {abc, {}, "error: Called [] with 0 arguments, only 1 supported."},
      {abc, {IntPrimitive(0), IntPrimitive(1)}, "error: called [] with 2 arguments, only 1 supported."},
      {abc, {IntPrimitive(0), IntPrimitive(1), IntPrimitive(2)},
       "error: called [] with 3 arguments, only 1 supported."},
      // The index is a literal: a reference is not resolved, even to a ready int.
      {abc, {h.NullOf(types::KindInt)}, "error: called [] with wrong type ref"},
      {abc, {h.Pending()}, "error: called [] with wrong type ref"},
      {abc, {StringPrimitive("1")}, "error: called [] with wrong type string"},
      {abc, {FloatPrimitive(1)}, "error: called [] with wrong type float"},
      {notAList(), {IntPrimitive(0)}, "error: failed to typecast []int into array"},
      {notAList(), {StringPrimitive("0")}, "error: called [] with wrong type string"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.Run(c.bind, "[]", c.args), c.want) << c.want;
}

TEST(ListIndexTest, UnreadableIndexBytes) {
  ListHarness h;
  // An int-typed argument whose bytes do not decode as an integer.
  Primitive bad;
  bad.Type = std::string(1, static_cast<char>(types::KindInt.code));
  bad.Value = "\xff";
  // rfind from position 0 can only match at the start, so this checks the message prefix.
  EXPECT_EQ(h.Call(Ints({1}), "[]", {bad}).err.Message().rfind("Failed to read bytes into integer", 0), 0u);
}

TEST(ListCountTest, FirstLastLengthNotEmptyQuantifiers) {
  ListHarness h;
  // A list-typed value with no content and an error; length answers that error typed int.
  auto withError = std::make_shared<RawData>(testing::ListOfType(types::KindInt), Value(), utils::Error::New("gone"));
  struct Case {
    RawDataPtr bind;
    std::string key, want;
  };
  // first and last of an empty list give a typed null, where [] answers an out-of-bound error.
  std::vector<Case> cases = {
      {Ints({4, 5, 6}), "first", "4"},
      {Ints({4, 5, 6}), "last", "6"},
      {Ints({}), "first", "null int"},
      {Ints({}), "last", "null int"},
      {NullList(types::KindInt), "first", "null int"},
      {NullList(types::KindInt), "last", "null int"},
      {notAList(), "first", "error: failed to typecast []int into array"},
      {notAList(), "last", "error: failed to typecast []int into array"},
      {Ints({4, 5, 6}), "length", "3"},
      {Ints({}), "length", "0"},
      {NullList(types::KindInt), "length", "null int"},
      {withError, "length", "int error: gone"},
      {notAList(), "length", "error: failed to typecast []int into array"},
      {Ints({4}), "notEmpty", "true"},
      {Ints({}), "notEmpty", "false"},
      {NullList(types::KindInt), "notEmpty", "false"},
      {notAList(), "notEmpty", "error: failed to typecast []int into array"},
  };
  // With no list to look at, every quantifier answers a bool error.
  for (const char* q : {"$all", "$none", "$any", "$one"})
    cases.push_back({NullList(types::KindInt), q, "bool error: failed to validate all entries (list is null)"});
  // The quantifiers are called without a block. Over these three lists, $all and $none are true
  // only for the empty one, $any for both non-empty ones, and $one for the single-element list
  // alone.
  std::map<std::string, std::vector<std::string>> quantifiers = {
      // answers for [], [1], [1 2]
      {"$all", {"true", "false", "false"}},
      {"$none", {"true", "false", "false"}},
      {"$any", {"false", "true", "true"}},
      {"$one", {"false", "true", "false"}},
  };
  for (const auto& [q, want] : quantifiers) {
    cases.push_back({Ints({}), q, want[0]});
    cases.push_back({Ints({1}), q, want[1]});
    cases.push_back({Ints({1, 2}), q, want[2]});
  }
  for (const auto& c : cases) EXPECT_EQ(h.Run(c.bind, c.key), c.want) << c.key << " " << c.want;
  // Shared answers are the shared values themselves.
  EXPECT_EQ(h.Call(Ints({1}), "notEmpty").data, SharedTrue());
  EXPECT_EQ(h.Call(Ints({}), "$all").data, SharedTrue());
}

// The draw as written out: erase the drawn index from a copy, keeping the order of the rest.
List naiveSample(const List& items, int64_t n, uint64_t seed) {
  // This generator is seeded with the seed passed to SeedSampleSource, so _arraySample has to
  // consume random numbers in this same order to produce the same picks.
  std::mt19937_64 gen(seed);
  List copy = items, picks;
  // Stops at n picks or when nothing is left, so an n of zero or below gives no picks and an n
  // above the size returns every item.
  while (static_cast<int64_t>(picks.size()) < n && !copy.empty()) {
    // The range shrinks with each draw: five items give 0..4, then 0..3, and so on.
    std::uniform_int_distribution<size_t> pick(0, copy.size() - 1);
    size_t r = pick(gen);
    picks.push_back(copy[r]);
    // Erasing shifts the later items down, so a given random number can name a different item than
    // it would in the untouched list.
    copy.erase(copy.begin() + static_cast<std::ptrdiff_t>(r));
  }
  return picks;
}

TEST(ListSampleTest, SeededDrawsMatchTheWrittenOutDraw) {
  for (size_t n : {1u, 2u, 7u, 64u, 1000u}) {
    List items;
    for (size_t i = 0; i < n; ++i) items.emplace_back(static_cast<int64_t>(i));
    // k covers one, three, the whole list and five more than it. The source is reseeded before
    // each call, so both draws start from the same state.
    for (int64_t k : {int64_t{1}, int64_t{3}, static_cast<int64_t>(n), static_cast<int64_t>(n) + 5}) {
      SeedSampleSource(1234 + n);
      List got = _arraySample(items, k);
      // Both are compared through their printed forms, so element order counts.
      EXPECT_EQ(testing::ShowList({ArrayData(got, types::KindInt), 0, {}}),
                testing::ShowList({ArrayData(naiveSample(items, k, 1234 + n), types::KindInt), 0, {}}))
          << n << " " << k;
    }
  }
}

TEST(ListSampleTest, CountsNullsAndErrors) {
  ListHarness h;
  auto list = Ints({1, 2, 3, 4, 5});
  // The bound list's printed form before any sample, checked again at the end to show that
  // sampling leaves it unchanged.
  auto before = testing::ShowElement(list->Value);
  SeedSampleSource(7);
  auto a = h.Run(list, "sample", {IntPrimitive(3)});
  SeedSampleSource(7);
  // Reseeding with 7 repeats the exact draw.
  EXPECT_EQ(h.Run(list, "sample", {IntPrimitive(3)}), a);  // seeded: the same draw again

  // Asking for 50 of 5 returns all five. Sorting them then shows each element appears exactly
  // once.
  auto all = h.Call(list, "sample", {IntPrimitive(50)});
  ASSERT_TRUE(all.data);
  List got = *std::get<ListPtr>(all.data->Value);
  std::vector<int64_t> sorted;
  for (const auto& v : got) sorted.push_back(std::get<int64_t>(v));
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int64_t>{1, 2, 3, 4, 5}));
  // The result keeps the list's element type.
  EXPECT_EQ(all.data->Type, testing::ListOfType(types::KindInt));

  struct Case {
    RawDataPtr bind;
    std::vector<Primitive> args;
    std::string want;
  };
  // Counts of zero, negative numbers or INT64_MIN give an empty []int. A null list answers null
  // before the count is resolved, so a pending count does not make it wait. A count that is text,
  // a null int reference or missing gets the same refusal.
  std::vector<Case> cases = {
      {list, {IntPrimitive(0)}, "[]int []"},
      {list, {IntPrimitive(-3)}, "[]int []"},
      {list, {IntPrimitive(INT64_MIN)}, "[]int []"},
      {Ints({}), {IntPrimitive(2)}, "[]int []"},
      {NullList(types::KindInt), {h.Pending()}, "null null"},
      {notAList(), {IntPrimitive(1)}, "error: can't run sample on data, it's not a list"},
      {list, {StringPrimitive("2")}, "error: failed to get count for sample, incorrect type of value"},
      {list, {h.NullOf(types::KindInt)}, "error: failed to get count for sample, incorrect type of value"},
      {list, {}, "error: failed to get count for sample, incorrect type of value"},
      {list, {h.Pending()}, "pending"},
      {list, {h.Failing()}, "error: boom"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.Run(c.bind, "sample", c.args), c.want) << c.want;
  // The null answer is the shared null value itself.
  EXPECT_EQ(h.Call(NullList(types::KindInt), "sample", {IntPrimitive(1)}).data, SharedNull());
  EXPECT_EQ(testing::ShowElement(list->Value), before);
}

TEST(ListBlockCallTest, ChecksBeforeAnyRun) {
  ListHarness h;
  Primitive unreadable;
  unreadable.Type = std::string(1, static_cast<char>(types::KindFunction.code));
  unreadable.Value = "\xff";
  // A well-formed function reference with no block in the harness behind it.
  auto missingBlock = FunctionPrimitive(uint64_t{99} << 32);
  struct Case {
    RawDataPtr bind;
    std::string key;
    std::vector<Primitive> args;
    std::string want;
  };
  // A null list answers first. An empty list answers an empty []block without reading the
  // function. A binding that is not a list fails next. Only then is the argument checked, and a
  // non-function or missing argument, unreadable bytes, and a reference with no block behind it
  // each get their own message.
  std::vector<Case> cases = {
      {NullList(types::KindInt), "{}", {}, "null int"},
      {Ints({}), "{}", {missingBlock}, "[]block []"},
      {notAList(), "{}", {missingBlock}, "error: failed to typecast []int into array"},
      {Ints({1}), "{}", {}, "error: called block with wrong function type"},
      {Ints({1}), "{}", {IntPrimitive(1)}, "error: called block with wrong function type"},
      {Ints({1}), "{}", {unreadable}, "error: cannot retrieve function reference on block call"},
      {Ints({1}), "{}", {missingBlock}, "error: block function is nil"},
      {Ints({1}), "${}", {}, "error: called block with wrong function type"},
      {Ints({1}), "${}", {StringPrimitive("x")}, "error: called block with wrong function type"},
      {Ints({1}), "${}", {unreadable}, "error: cannot retrieve function reference on block call"},
      {Ints({1}), "${}", {missingBlock}, "error: block function is nil"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.Run(c.bind, c.key, c.args), c.want) << c.key << " " << c.want;
}

TEST(ListFilterTest, LiteralsNullsAndMissingReferences) {
  ListHarness h;
  auto listType = testing::ListOfType(types::KindInt);
  struct Case {
    std::string key;
    std::vector<Primitive> args;
    std::string want;
  };
  // The first argument is the list to filter and the second what to keep or drop. A literal
  // matches only elements of its own kind, so float 2 and text "2" keep nothing from [1 2]. A null
  // list argument answers a typed null, and pending or failing ones pass through. A reference with
  // no block is named in the error by its number, and map over an empty list answers without
  // looking the block up.
  std::vector<Case> cases = {
      {"where", {IntsArg({1, 2, 3, 2}), IntPrimitive(2)}, "[]int [2 2]"},
      {"$whereNot", {IntsArg({1, 2, 3, 2}), IntPrimitive(2)}, "[]int [1 3]"},
      // A literal matches an element of its own kind only.
      {"where", {IntsArg({1, 2}), FloatPrimitive(2)}, "[]int []"},
      {"where", {IntsArg({1, 2}), StringPrimitive("2")}, "[]int []"},
      {"where", {IntsArg({}), IntPrimitive(2)}, "[]int []"},
      {"where", {h.NullOf(types::KindInt), IntPrimitive(2)}, "null int"},
      {"where", {h.Pending(), IntPrimitive(2)}, "pending"},
      {"where", {h.Failing(), IntPrimitive(2)}, "error: boom"},
      {"where", {IntsArg({1}), FunctionPrimitive(uint64_t{99} << 32)}, "error: cannot find block " + std::to_string(uint64_t{99} << 32)},
      {"map", {IntsArg({}), FunctionPrimitive(uint64_t{99} << 32)}, "[]int []"},
      {"map", {IntsArg({1}), IntPrimitive(1)}, "error: failed to retrieve function reference of 'map' call"},
      {"map", {IntsArg({1})}, "error: failed to retrieve function reference of 'map' call"},
  };
  // Every case runs on the same empty binding with []int as the result type; the answers follow
  // the arguments.
  for (const auto& c : cases) EXPECT_EQ(h.Run(Ints({}), c.key, c.args, listType), c.want) << c.key << " " << c.want;
}

// A list or map typed dict may hold its elements as plain ints, floats, texts and bools: decoded
// from the wire (each element keeps only its value), as a literal the executor builds, or as dict
// data from a host. Every form prints, filters and joins as the values it holds.
TEST(ListDictElementTest, PlainValuesInAListOfDict) {
  ListHarness h;
  const types::Type dict = types::KindDict;
  // Encodes a dict value as the wire carries a dict literal.
  auto dictArg = [](const Dict& d) {
    Primitive p;
    p.Type = std::string(1, static_cast<char>(types::KindDict.code));
    p.Value = vt::Bytes(*dict2bytes(d));
    return p;
  };
  auto listArg = [](std::vector<Primitive> items, const types::Type& elem) {
    std::vector<PrimitivePtr> ptrs;
    for (auto& i : items) ptrs.emplace_back(std::move(i));
    return ArrayPrimitive(std::move(ptrs), elem);
  };
  // wire decodes a list primitive as wire data; plain builds the list value directly, as the
  // executor or a host would.
  auto wire = [&](std::vector<Primitive> items, const types::Type& elem) { return RawDataOf(listArg(std::move(items), elem)); };
  auto plain = [&](List items, const types::Type& elem) { return RawDataPtr(ArrayData(std::move(items), elem)); };
  // As the host serves a field typed []dict, and as the wire carries dict elements.
  auto tags = plain({Value(Dict(std::string("wan"))), Value(Dict(std::string("uplink")))}, dict);
  // Int 1, float 1.0 and text "a" as dict elements, so the filters must tell the int from the
  // float.
  auto mixed = wire({dictArg(Dict(int64_t{1})), dictArg(Dict(1.0)), dictArg(Dict(std::string("a")))}, dict);
  Primitive mixedArg = listArg({dictArg(Dict(int64_t{1})), dictArg(Dict(1.0)), dictArg(Dict(std::string("a")))}, dict);
  // The same values as plain int, float and text primitives inside a dict-typed list.
  Primitive plainArg = listArg({IntPrimitive(1), FloatPrimitive(1.0), StringPrimitive("a")}, dict);
  Primitive tagsArg = listArg({dictArg(Dict(std::string("wan"))), dictArg(Dict(std::string("uplink")))}, dict);
  // A map[string]dict whose values are plain primitives rather than encoded dicts.
  Primitive dictMap;
  dictMap.Type = types::Map(types::KindString, dict).bytes();
  dictMap.Map.emplace("a", PrimitivePtr(IntPrimitive(1)));
  dictMap.Map.emplace("b", PrimitivePtr(StringPrimitive("x")));

  struct Case {
    std::string name;
    RawDataPtr bind;
    std::string key;  // empty: the bound value itself is printed
    std::vector<Primitive> args;
    types::Type type;
    std::string want;
  };
  // Expected texts are JSON, where a float 1.0 prints as 1. So "[1]" after where with 1.0 is the
  // float element alone, and "[1,1]" after dropping "a" is the int and the float. join writes each
  // element's value, so a bool joins as true.
  std::vector<Case> cases = {
      {"wire []dict of plain values", wire({IntPrimitive(1), StringPrimitive("a"), FloatPrimitive(1.5), BoolPrimitive(true)}, dict),
       "", {}, {}, R"([1,"a",1.5,true])"},
      {"literal []dict of plain values", plain({Value(int64_t{1}), Value(std::string("a")), Value(1.5), Value(true)}, dict), "",
       {}, {}, R"([1,"a",1.5,true])"},
      {"wire map[string]dict of plain values", RawDataOf(dictMap), "", {}, {}, R"({"a":1,"b":"x"})"},
      {"first of a wire list", wire({StringPrimitive("a"), IntPrimitive(1)}, dict), "first", {}, dict, R"("a")"},
      {"first of a literal", plain({Value(std::string("a")), Value(int64_t{1})}, dict), "first", {}, dict, R"("a")"},
      {"where over host dict data", tags, "where", {tagsArg, StringPrimitive("wan")}, types::Array(dict), R"(["wan"])"},
      {"where keeps the float only", mixed, "where", {mixedArg, FloatPrimitive(1.0)}, types::Array(dict), "[1]"},
      {"where over plain elements", mixed, "where", {plainArg, FloatPrimitive(1.0)}, types::Array(dict), "[1]"},
      {"$whereNot drops the text", mixed, "$whereNot", {mixedArg, StringPrimitive("a")}, types::Array(dict), "[1,1]"},
      {"$whereNot over plain elements", mixed, "$whereNot", {plainArg, StringPrimitive("a")}, types::Array(dict), "[1,1]"},
      {"join of dict texts", tags, "join", {StringPrimitive(",")}, types::KindString, R"("wan,uplink")"},
      {"join of wire dict values", wire({StringPrimitive("a"), IntPrimitive(2), BoolPrimitive(true)}, dict), "join",
       {StringPrimitive(",")}, types::KindString, R"("a,2,true")"},
      // Values typed any that are no nested value are written as themselves.
      {"[]any", wire({IntPrimitive(1), StringPrimitive("a"), BoolPrimitive(true)}, types::KindAny), "", {}, {},
       R"([1,"a",true])"},
      {"first of []any", wire({IntPrimitive(1), StringPrimitive("a")}, types::KindAny), "first", {}, types::KindAny, "1"},
      {"flat of a bare list", wire({IntPrimitive(1), StringPrimitive("a")}, types::Type()), "flat",
       {}, types::Array(types::KindAny), R"([1,"a"])"},
  };
  // With no key, the bound value itself is printed; otherwise the call's result is printed, and an
  // error or missing data stops the test at that case.
  for (const auto& c : cases) {
    RawDataPtr got = c.bind;
    if (!c.key.empty()) {
      StepResult r = h.Call(c.bind, c.key, c.args, c.type);
      ASSERT_FALSE(r.err) << c.name << ": " << r.err.Message();
      ASSERT_TRUE(r.data) << c.name;
      got = r.data;
    }
    EXPECT_EQ(JSON(*got, "", nullptr), c.want) << c.name;
  }
}

// A list typed dict whose element dict data cannot hold is refused when it is decoded.
TEST(ListDictElementTest, ElementDictDataCannotHold) {
  Primitive ip;
  ip.Type = std::string(1, static_cast<char>(types::KindIP.code));
  // The marshalled bytes of an address, typed ip, placed as an element of a []dict list.
  ip.Value = vt::Bytes(*ParseIP("10.0.0.1").Marshal());
  std::vector<PrimitivePtr> items;
  items.emplace_back(std::move(ip));
  RawDataPtr got = RawDataOf(ArrayPrimitive(std::move(items), types::KindDict));
  // The refusal is carried in the decoded value's Error.
  EXPECT_EQ(got->Error.Message(), "dict data cannot hold a value of ip");
}

}  // namespace
}  // namespace llx::builtins
