// Dict quantifiers, flat, the list set functions (multiset rules), contains, in, notIn and find,
// called as the dispatch calls them.
#include <cmath>

#include "dict_test_util.h"

namespace llx::builtins {
namespace {

using namespace testing;

// Checks the dict builtins for quantifiers, flat, the list set functions, contains, in, notIn and
// find, calling them through CallDict the way the dispatch does. Each Case binds a Dict, calls one
// key with its argument Primitives and compares the ShowD rendering with the expected text.
// runCases gives every case its own OpHarness. Some tests add direct checks that rows cannot
// express: result types, identity with the shared true and false values, deep nesting, and
// arguments that are untouched, pending or failing.
struct Case {
  const char* name;
  Dict bind;
  // Either a plain dispatch name such as "$all" or one built by Op or OpList, which add the
  // argument kind the overload is chosen by.
  std::string key;
  std::vector<Primitive> args;
  // The ShowD text, which also covers the error, "pending", "null bool" and "null dict"
  // renderings.
  std::string want;
};

// Each case gets a fresh harness, so nothing stored in one case's harness reaches the next; the
// streamed name labels a failing row.
void runCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    OpHarness h;
    EXPECT_EQ(ShowD(CallDict(h, DictOf(c.bind), c.key, c.args)), c.want) << c.name;
  }
}

TEST(DictSetsTest, Quantifiers) {
  // Text and int bindings both give this error, while a null binding gives "null bool" rather than
  // an error.
  const std::string err = "error: failed to call dict assertion on a non-list/map value";
  std::vector<Case> cases = {
      {"all empty list", L({}), "$all", {}, "true"},
      {"none empty map", M({}), "$none", {}, "true"},
      {"all [1]", L({D(1)}), "$all", {}, "false"},
      {"none [1]", L({D(1)}), "$none", {}, "false"},
      {"any [1]", L({D(1)}), "$any", {}, "true"},
      {"any empty", L({}), "$any", {}, "false"},
      {"one map of one", M({{"a", D(1)}}), "$one", {}, "true"},
      {"one [1,2]", L({D(1), D(2)}), "$one", {}, "false"},
      {"all null", DNull(), "$all", {}, "null bool"},
      {"one null", DNull(), "$one", {}, "null bool"},
      {"any text", D("x"), "$any", {}, err},
      {"none int", D(3), "$none", {}, err},
  };
  runCases(cases);
  // The answers are the shared values themselves.
  OpHarness h;
  // This compares pointers, so a newly allocated true with the same value would fail the check.
  EXPECT_EQ(CallDict(h, DictOf(L({})), "$all", {}).data, SharedTrue());
}

TEST(DictSetsTest, Flat) {
  // Inner lists are flattened at every depth, nulls are kept, a map stays a single element, and an
  // empty inner list adds nothing, so [{a:1},[]] becomes [{a:1}].
  std::vector<Case> cases = {
      {"nested", L({L({D(1), L({D(2)})}), D(3), DNull()}), "flat", {}, "[1,2,3,null]"},
      {"empty", L({}), "flat", {}, "[]"},
      {"map stays", L({M({{"a", D(1)}}), L({})}), "flat", {}, "[{a:1}]"},
      {"text", D("x"), "flat", {}, "dict error: incorrect type, no array data found"},
      {"null", DNull(), "flat", {}, "null dict"},
  };
  runCases(cases);
  OpHarness h;
  auto r = CallDict(h, DictOf(L({L({D(1)})})), "flat", {});
  ASSERT_TRUE(r.data);
  // The flattened result is typed as a plain dict, not as an array type.
  EXPECT_EQ(r.data->Type, types::Type(types::KindDict));
}

TEST(DictSetsTest, FlatHasNoDepthLimit) {
  Dict d = D(1);
  // Each pass wraps the value as [previous, i], giving 50000 levels with the starting 1 at the
  // bottom.
  for (int i = 0; i < 50000; ++i) d = L({d, D(i)});
  {
    OpHarness h;
    auto r = CallDict(h, DictOf(d), "flat", {});
    ASSERT_TRUE(r.data);
    const auto* flat = std::get_if<Dict>(&r.data->Value);
    ASSERT_TRUE(flat);
    const auto* items = std::get_if<DictListPtr>(flat);
    ASSERT_TRUE(items && *items);
    // 50000 wrapped integers plus the innermost 1.
    ASSERT_EQ((*items)->size(), 50001u);
    EXPECT_EQ(std::get<int64_t>((*items)->front()), 1);  // the innermost element comes first
    // The innermost list is [1,0], so 0 directly follows the 1.
    EXPECT_EQ(std::get<int64_t>((*items)->at(1)), 0);
    EXPECT_EQ(std::get<int64_t>((*items)->back()), 49999);
  }
  // Free the deep value one level at a time: its own destructor would recurse.
  while (const auto* l = std::get_if<DictListPtr>(&d)) {
    Dict inner = (**l)[0];
    d = inner;
  }
}

TEST(DictSetsTest, SetFunctionsCountDuplicates) {
  // This is the error for an argument that is not a list, including a map or null argument.
  const std::string notList = "dict error: tried to call function with a non-array, please make sure the argument is an array";
  // difference drops every binding element that equals any argument element, so both 2s go. 1 and
  // 1.0 differ, 1 and "1" differ, nulls match, NaN never matches, and -0.0 matches 0.0.
  // containsAll returns the argument elements left after each binding element is used once: [1,2]
  // against [2,3,2] leaves [3,2]. containsNone returns the binding elements found in the argument,
  // so [2] against [2,2] gives [2].
  std::vector<Case> cases = {
      {"difference keeps duplicates", L({D(1), D(2), D(2), D(3)}), "difference", {DictArg(L({D(2)}))}, "[1,3]"},
      {"difference int vs float", L({D(1)}), "difference", {DictArg(L({D(1.0)}))}, "[1]"},
      {"difference int vs text", L({D(1), D("1")}), "difference", {DictArg(L({D("1")}))}, "[1]"},
      {"difference nulls same", L({DNull(), D(1)}), "difference", {DictArg(L({DNull()}))}, "[1]"},
      {"difference nan never same", L({D(std::nan(""))}), "difference", {DictArg(L({D(std::nan(""))}))}, "[NaN]"},
      {"difference zero signs", L({D(-0.0), D(true)}), "difference", {DictArg(L({D(0.0)}))}, "[true]"},
      {"difference nested lists", L({L({D(1)}), L({D(2)})}), "difference", {DictArg(L({L({D(1)})}))}, "[[2]]"},
      {"difference typed list arg", L({D("a"), D("b")}), "difference", {StrList({"b"})}, "[\"a\"]"},
      {"containsAll remainder", L({D(1), D(2)}), "containsAll", {DictArg(L({D(2), D(3), D(2)}))}, "[3,2]"},
      {"containsAll counts", L({D(2), D(2), D(3)}), "containsAll", {DictArg(L({D(2), D(2)}))}, "[]"},
      {"containsAll one short", L({D(2), D(3)}), "containsAll", {DictArg(L({D(2), D(2)}))}, "[2]"},
      {"containsAll empty binding", L({}), "containsAll", {DictArg(L({D(1)}))}, "[1]"},
      {"containsNone", L({D(1), D(2), D(2)}), "containsNone", {DictArg(L({D(2), D(5)}))}, "[2,2]"},
      {"containsNone once per element", L({D(2)}), "containsNone", {DictArg(L({D(2), D(2)}))}, "[2]"},
      {"containsNone nothing", L({D(1)}), "containsNone", {DictArg(L({D(3)}))}, "[]"},
      {"difference on a map", M({{"a", D(1)}}), "difference", {DictArg(L({}))},
       "dict error: cannot compute difference of lists, argument is not a list"},
      {"containsAll on a text", D("x"), "containsAll", {DictArg(L({}))},
       "dict error: cannot compute containsAll of lists, argument is not a list"},
      {"difference map argument", L({D(1)}), "difference", {DictArg(M({}))}, notList},
      {"containsNone null argument", L({D(1)}), "containsNone", {NullPrimitive()}, notList},
      {"null binding", DNull(), "difference", {}, "null dict"},
      {"no argument", L({}), "difference", {}, "error: Called `difference` with 0 arguments, only 1 supported."},
      {"two arguments", L({}), "difference", {DictArg(L({})), DictArg(L({}))},
       "error: called `difference` with 2 arguments, only 1 supported."},
      {"containsAll no argument", L({}), "containsAll", {},
       "error: Called `containsAll` with 0 arguments, only 1 supported."},
      {"containsNone three", L({}), "containsNone", {IntPrimitive(1), IntPrimitive(2), IntPrimitive(3)},
       "error: called `containsNone` with 3 arguments, only 1 supported."},
  };
  // The argument-count rows also pin the differing capitalisation: "Called" for zero arguments,
  // "called" for two or more.
  runCases(cases);
}

TEST(DictSetsTest, ContainsAllLeavesTheArgumentAlone) {
  OpHarness h;
  Dict arg = L({D(2), D(3), D(2)});
  auto argValue = DictOf(arg);
  // An id derived from the harness's own block; storing it in the step cache makes the reference
  // argument resolve to argValue.
  uint64_t ref = h.self ^ 0x40;  // a computed value of the block, read through a reference
  h.e->cache().Store(ref, exec::StepCache{argValue, false});
  auto r = CallDict(h, DictOf(L({D(1), D(2)})), "containsAll", {exec::testing::CodeBuilder::RefArg(ref)});
  EXPECT_EQ(ShowD(r), "[3,2]");
  // containsAll used up matches from the argument, yet the cached argument still reads [2,3,2].
  EXPECT_EQ(Text(std::get<Dict>(argValue->Value)), "[2,3,2]");
}

TEST(DictSetsTest, PendingAndFailingArguments) {
  // map is included with the set functions. A pending argument makes the call answer "pending",
  // and a failing argument passes its own error through.
  for (const char* key : {"difference", "containsAll", "containsNone", "map"}) {
    OpHarness h;
    EXPECT_EQ(ShowD(CallDict(h, DictOf(L({D(1)})), key, {h.Pending()})), "pending") << key;
    EXPECT_EQ(ShowD(CallDict(h, DictOf(L({D(1)})), key, {h.Failing()})), "error: boom") << key;
  }
}

TEST(DictSetsTest, ContainsSearchesNestedLists) {
  const std::string c = "contains";
  // A map is not searched, but nested lists are. Int content is not treated as text, while an int
  // needle is matched as its digits, so 23 is found in "1234" and -5 in "a-5". A null needle or
  // binding answers false. A dict needle of 1.5 or 12 matches as text, but true does not match
  // "true". An empty needle list answers false, and the OpList overloads reject a list binding.
  std::vector<Case> cases = {
      {"text in text", D("abc"), Op(c, types::KindString), {StringPrimitive("b")}, "true"},
      {"empty needle", D("abc"), Op(c, types::KindString), {StringPrimitive("")}, "true"},
      {"nested list", L({D(1), L({D("abc")})}), Op(c, types::KindString), {StringPrimitive("b")}, "true"},
      {"map not searched", M({{"a", D("abc")}}), Op(c, types::KindString), {StringPrimitive("b")}, "false"},
      {"int content not text", D(12345), Op(c, types::KindString), {StringPrimitive("23")}, "false"},
      {"int needle", D("1234"), Op(c, types::KindInt), {IntPrimitive(23)}, "true"},
      {"negative int needle", D("a-5"), Op(c, types::KindInt), {IntPrimitive(-5)}, "true"},
      {"int needle int content", D(1234), Op(c, types::KindInt), {IntPrimitive(23)}, "false"},
      {"null argument", D("abc"), Op(c, types::KindString), {NullPrimitive()}, "false"},
      {"null binding", DNull(), Op(c, types::KindString), {StringPrimitive("b")}, "false"},
      {"regex", L({D("x"), D("a1")}), Op(c, types::KindRegex), {RegexPrimitive("[0-9]")}, "true"},
      {"bad regex", D("abc"), Op(c, types::KindRegex), {RegexPrimitive("(")},
       "error: Failed to compile regular expression: ("},
      {"dict float needle", D("x1.5"), Op(c, types::KindDict), {DictArg(D(1.5))}, "true"},
      {"dict bool needle", D("true"), Op(c, types::KindDict), {DictArg(D(true))}, "false"},
      {"dict int needle", L({D("a12")}), Op(c, types::KindDict), {DictArg(D(12))}, "true"},
      {"list of texts", D("hello"), OpList(c, types::KindString), {StrList({"x", "ell"})}, "true"},
      {"list of texts none", D("hello"), OpList(c, types::KindString), {StrList({"x"})}, "false"},
      {"empty list", D("hello"), OpList(c, types::KindString), {StrList({})}, "false"},
      {"list of dicts", D("a12"), OpList(c, types::KindDict), {DictArg(L({D(12)}))}, "true"},
      {"list of ints", D("a12"), OpList(c, types::KindInt), {PrimList(types::KindInt, {IntPrimitive(2)})},
       "true"},
      {"list of regexes", D("a12"), OpList(c, types::KindRegex),
       {PrimList(types::KindRegex, {RegexPrimitive("^a")})}, "true"},
      {"list of bad regexes", D("a12"), OpList(c, types::KindRegex),
       {PrimList(types::KindRegex, {RegexPrimitive("(")})}, "error: Failed to compile regular expression: ("},
      {"list on a dict list", L({D("a")}), OpList(c, types::KindString), {StrList({"a"})},
       "error: dict value does not support field `contains`"},
  };
  runCases(cases);
  // A null needle answers the shared false.
  OpHarness h;
  // As with SharedTrue above, identity is checked, not just the value.
  EXPECT_EQ(CallDict(h, DictOf(D("abc")), Op(c, types::KindString), {NullPrimitive()}).data, SharedFalse());
}

TEST(DictSetsTest, InNotInFind) {
  const std::string noIn = "error: dict value does not support field `in`";
  // in needs every element of a list binding to be a member, so an empty list is in an empty list.
  // A null argument makes in false and notIn true. An int binding has no in or notIn field.
  std::vector<Case> cases = {
      {"text in", D("a"), "in", {StrList({"a", "b"})}, "true"},
      {"text notIn", D("a"), "notIn", {StrList({"a", "b"})}, "false"},
      {"text not found", D("c"), "in", {StrList({"a", "b"})}, "false"},
      {"text with non-text element", D("c"), "in", {DictArg(L({D(1)}))}, "error: invalid type in array"},
      {"list in", L({D("a"), D("b")}), "in", {StrList({"a", "b", "c"})}, "true"},
      {"list in missing", L({D("a"), D("x")}), "in", {StrList({"a", "b"})}, "false"},
      {"list with int", L({D(1)}), "in", {StrList({"1"})}, "false"},
      {"empty list in", L({}), "in", {StrList({})}, "true"},
      {"list in null", L({D("a")}), "in", {NullPrimitive()}, "false"},
      {"list notIn null", L({D("a")}), "notIn", {NullPrimitive()}, "true"},
      {"int in", D(5), "in", {StrList({"5"})}, noIn},
      {"int notIn", D(5), "notIn", {StrList({"5"})}, noIn},
      {"find", D("a1b22"), "find", {RegexPrimitive("[0-9]+")}, "list[\"1\",\"22\"]"},
      {"find empty matches", D("ab"), "find", {RegexPrimitive("x*")}, "list[\"\",\"\",\"\"]"},
      {"find none", D("ab"), "find", {RegexPrimitive("[0-9]")}, "list[]"},
      {"find bad", D("ab"), "find", {RegexPrimitive("(")}, "error: Failed to compile regular expression: ("},
      {"find on a list", L({D("a")}), "find", {RegexPrimitive("a")},
       "error: dict value does not support field `find`"},
  };
  runCases(cases);
  OpHarness h;
  auto r = CallDict(h, DictOf(D("a1")), "find", {RegexPrimitive("[0-9]")});
  ASSERT_TRUE(r.data);
  // find's result is typed as an array of strings, which is why it shows with the "list" prefix.
  EXPECT_EQ(r.data->Type, types::Array(types::KindString));
}

}  // namespace
}  // namespace llx::builtins
