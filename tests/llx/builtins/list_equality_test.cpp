// Two lists: "==" / "!=" across the three states of a list value and the declared element types,
// the typed rows, concatenation, deletion, and the compile hooks of the list operator rows.
#include <cmath>

#include "collection_harness.h"
#include "llx/builtins/list_rows.h"

namespace llx::builtins {
namespace {

using namespace testing;
using types::KindBool;
using types::KindFloat;
using types::KindInt;
using types::KindRegex;
using types::KindString;

// Builds the key of a typed row, for a list of `elem` compared with a list of `argElem`. The
// CompileHooks cases expect `key(KindInt, "==", KindInt)` to be what the "==" compiler returns for
// `[]int == []int`, so a test can call that row without compiling.
std::string key(types::Kind elem, const char* op, types::Kind argElem) {
  return ElemOp(elem, op, types::Array(argElem).bytes());
}

// One general-row comparison: `equal` is the expected answer of "==", and "!=" is checked against
// its negation.
struct EqCase {
  const char* name;
  RawDataPtr l, r;
  bool equal;
};

// The cases sort the three states: no value equals only no value, while a null list and an empty
// list are equal whatever their declared element kinds. Elements are compared by what they hold
// and not by the declared kind, so int 1 and float 1.0 differ even inside two `[]int` lists. Order
// and length count, NaN equals nothing, and 0.0 equals -0.0.
std::vector<EqCase> generalCases() {
  // A NaN is taken here so both sides of the `[NaN]` case hold one; because NaN never equals
  // itself, that case expects false.
  const double nan = std::nan("");
  return {
      {"no value == no value", NoList(KindInt), NoList(KindInt), true},
      {"no value == empty", NoList(KindInt), ListOf(KindInt, {}), false},
      {"no value == null list", NoList(KindInt), NullList(KindInt), false},
      {"empty == no value", ListOf(KindInt, {}), NoList(KindInt), false},
      {"null list == no value", NullList(KindInt), NoList(KindInt), false},
      {"null list == empty", NullList(KindInt), ListOf(KindInt, {}), true},
      {"null list == null list", NullList(KindInt), NullList(KindString), true},
      {"empty []int == empty []string", ListOf(KindInt, {}), ListOf(KindString, {}), true},
      {"[1] []int == [1.0] []float", ListOf(KindInt, {int64_t{1}}), ListOf(KindFloat, {1.0}), false},
      {"[1] []int == [1] declared []float", ListOf(KindInt, {int64_t{1}}), ListOf(KindFloat, {int64_t{1}}), false},
      {"[1] []int == [1.0] both []int", ListOf(KindInt, {int64_t{1}}), ListOf(KindInt, {1.0}), false},
      {"[1 2] == [1 2]", ListOf(KindInt, {int64_t{1}, int64_t{2}}), ListOf(KindInt, {int64_t{1}, int64_t{2}}), true},
      {"[1 2] == [2 1]", ListOf(KindInt, {int64_t{1}, int64_t{2}}), ListOf(KindInt, {int64_t{2}, int64_t{1}}), false},
      {"[1] == [1 1]", ListOf(KindInt, {int64_t{1}}), ListOf(KindInt, {int64_t{1}, int64_t{1}}), false},
      {"[NaN] == [NaN]", ListOf(KindFloat, {nan}), ListOf(KindFloat, {nan}), false},
      {"[0.0] == [-0.0]", ListOf(KindFloat, {0.0}), ListOf(KindFloat, {-0.0}), true},
      {"[null] == [null]", ListOf(KindInt, {Value()}), ListOf(KindInt, {Value()}), true},
      {"[null] == [0]", ListOf(KindInt, {Value()}), ListOf(KindInt, {int64_t{0}}), false},
      {"[\"a\"] == [\"a\"]", ListOf(KindString, {std::string("a")}), ListOf(KindString, {std::string("a")}), true},
      {"[[1]] == [[1]]", ListOf(types::KindAny, {MakeList({int64_t{1}})}),
       ListOf(types::KindAny, {MakeList({int64_t{1}})}), true},
  };
}

// A fresh harness per case keeps one call from seeing another's state. Plain "==" and "!=" keys go
// to the general row, which must answer exact negations in every case, including the no-value
// ones.
TEST(ListEqualityTest, GeneralRowAcrossTheThreeStates) {
  for (const auto& c : generalCases()) {
    CollectionHarness h;
    EXPECT_EQ(Show(h.CallKey(c.l, "==", c.r)), c.equal ? "true" : "false") << c.name;
    EXPECT_EQ(Show(h.CallKey(c.l, "!=", c.r)), c.equal ? "false" : "true") << c.name;
  }
}

// The same semantics through the element-specific rows. Both sides share one element kind, so each
// key names a `[]kind` op `[]kind` row.
TEST(ListEqualityTest, TypedRows) {
  const double nan = std::nan("");
  // `elem` picks the row key. The values themselves are built separately, so a row can be fed a
  // list whose elements differ from its kind, as in the null string case.
  struct Case {
    types::Kind elem;
    RawDataPtr l, r;
    bool equal;
  } cases[] = {
      {KindInt, ListOf(KindInt, {int64_t{1}, int64_t{2}}), ListOf(KindInt, {int64_t{1}, int64_t{2}}), true},
      {KindInt, ListOf(KindInt, {int64_t{1}, int64_t{2}}), ListOf(KindInt, {int64_t{2}, int64_t{1}}), false},
      {KindInt, NoList(KindInt), NoList(KindInt), true},
      {KindInt, NoList(KindInt), ListOf(KindInt, {}), false},
      {KindInt, NullList(KindInt), ListOf(KindInt, {}), true},
      {KindBool, ListOf(KindBool, {true}), ListOf(KindBool, {true}), true},
      {KindBool, ListOf(KindBool, {true}), ListOf(KindBool, {false}), false},
      {KindFloat, ListOf(KindFloat, {nan}), ListOf(KindFloat, {nan}), false},
      {KindFloat, ListOf(KindFloat, {0.0}), ListOf(KindFloat, {-0.0}), true},
      {KindString, ListOf(KindString, {std::string("a")}), ListOf(KindString, {std::string("a")}), true},
      {KindString, ListOf(KindString, {std::string("a")}), ListOf(KindString, {Value()}), false},
      // Regex lists compare their pattern texts; a.c matches abc but is another pattern.
      {KindRegex, ListOf(KindRegex, {std::string("a.c")}), ListOf(KindRegex, {std::string("a.c")}), true},
      {KindRegex, ListOf(KindRegex, {std::string("a.c")}), ListOf(KindRegex, {std::string("abc")}), false},
  };
  for (const auto& c : cases) {
    CollectionHarness h;
    // These cases carry no names, so the failure message is built from the two values' own text.
    std::string what = c.l->String() + " == " + c.r->String();
    // For KindInt this calls the `[]int == []int` row directly; the "!=" line below calls its
    // partner row.
    EXPECT_EQ(Show(h.CallKey(c.l, key(c.elem, "==", c.elem), c.r)), c.equal ? "true" : "false") << what;
    EXPECT_EQ(Show(h.CallKey(c.l, key(c.elem, "!=", c.elem), c.r)), c.equal ? "false" : "true") << what;
  }
}

// For all four list operators, a pending argument answers "pending" and a failing argument's own
// error ("boom") comes back. The last check has no value on the bound side, so the argument's
// failure is reported even then.
TEST(ListEqualityTest, ArgumentNotReadyOrFailing) {
  for (const char* op : {"==", "!=", "+", "-"}) {
    CollectionHarness h;
    auto l = ListOf(KindInt, {int64_t{1}});
    EXPECT_EQ(Show(h.CallKey(l, op, h.Pending())), "pending") << op;
    EXPECT_EQ(Show(h.CallKey(l, op, h.Failing())), "error: boom") << op;
    EXPECT_EQ(Show(h.CallKey(NoList(KindInt), op, h.Failing())), "error: boom") << op;
  }
}

// Concatenation appends the right elements after the left ones and keeps the left list's type,
// even when the elements are of another kind (`[]int + []string`). A null or absent left side is
// an error, while an absent right side answers a null of the right side's own type ("null
// []string").
TEST(ListEqualityTest, Concatenation) {
  struct Case {
    const char* name;
    RawDataPtr l, r;
    std::string want;
  } cases[] = {
      {"[1 2] + [3]", ListOf(KindInt, {int64_t{1}, int64_t{2}}), ListOf(KindInt, {int64_t{3}}), "[1 2 3]"},
      {"[]int + []string", ListOf(KindInt, {int64_t{1}}), ListOf(KindString, {std::string("a")}), "[1 \"a\"]"},
      {"[] + [1]", ListOf(KindInt, {}), ListOf(KindInt, {int64_t{1}}), "[1]"},
      {"null list + [1]", NullList(KindInt), ListOf(KindInt, {int64_t{1}}), "error: cannot add arrays to null"},
      {"no value + [1]", NoList(KindInt), ListOf(KindInt, {int64_t{1}}), "error: cannot add arrays to null"},
      {"[1] + no value", ListOf(KindInt, {int64_t{1}}), NoList(KindString), "null []string"},
      {"no value + no value", NoList(KindInt), NoList(KindString), "null []string"},
  };
  for (const auto& c : cases) {
    CollectionHarness h;
    auto r = h.CallKey(c.l, "+", c.r);
    EXPECT_EQ(Items(r), c.want) << c.name;
    // The type check skips answers holding the variant's first alternative. These are the null
    // answers, whose type comes from the argument (`[1] + no value` is a `[]string` null), so they
    // would fail an equality with the left type.
    if (r.data && r.data->Value.index() != 0) {
      EXPECT_EQ(r.data->Type, c.l->Type) << c.name;
    }
  }
  // An empty (or null) argument answers the bound value itself.
  for (const auto& arg : {ListOf(KindInt, {}), NullList(KindInt)}) {
    CollectionHarness h;
    auto l = ListOf(KindInt, {int64_t{1}});
    EXPECT_EQ(h.CallKey(l, "+", arg).data, l);
  }
}

// Deletion removes every left element equal to any right element, keeps the order of the rest, and
// ignores right elements found nowhere. For example, `[1 2 1 3] - [1]` drops both 1s to give `[2
// 3]`. Float 1.0 does not remove int 1, and a null removes a null. An absent right side answers a
// null of its type, and a null or absent left side is an error.
TEST(ListEqualityTest, Deletion) {
  struct Case {
    const char* name;
    RawDataPtr l, r;
    std::string want;
  } cases[] = {
      {"[1 2 1 3] - [1]", ListOf(KindInt, {int64_t{1}, int64_t{2}, int64_t{1}, int64_t{3}}),
       ListOf(KindInt, {int64_t{1}}), "[2 3]"},
      {"[1 2 2] - [1 9]", ListOf(KindInt, {int64_t{1}, int64_t{2}, int64_t{2}}),
       ListOf(KindInt, {int64_t{1}, int64_t{9}}), "[2 2]"},
      {"[1 2] - [5]", ListOf(KindInt, {int64_t{1}, int64_t{2}}), ListOf(KindInt, {int64_t{5}}), "[1 2]"},
      {"[1 2] - [1 2]", ListOf(KindInt, {int64_t{1}, int64_t{2}}), ListOf(KindInt, {int64_t{1}, int64_t{2}}), "[]"},
      {"[1] - [1.0]", ListOf(KindInt, {int64_t{1}}), ListOf(KindFloat, {1.0}), "[1]"},
      {"[\"a\" null] - [null]", ListOf(KindString, {std::string("a"), Value()}), ListOf(KindString, {Value()}),
       "[\"a\"]"},
      {"[1] - no value", ListOf(KindInt, {int64_t{1}}), NoList(KindFloat), "null []float"},
      {"null list - [1]", NullList(KindInt), ListOf(KindInt, {int64_t{1}}),
       "error: cannot remove elements from a null array"},
      {"no value - [1]", NoList(KindInt), ListOf(KindInt, {int64_t{1}}),
       "error: cannot remove elements from a null array"},
  };
  for (const auto& c : cases) {
    CollectionHarness h;
    auto r = h.CallKey(c.l, "-", c.r);
    EXPECT_EQ(Items(r), c.want) << c.name;
    // These checks apply only when both the answer and the bound side hold a value. Even when
    // nothing is removed (`[1 2] - [5]`) or everything is (`[1 2] - [1 2]` shows "[]"), the answer
    // is a new value of the left type with a real, possibly empty list.
    if (r.data && r.data->Value.index() != 0 && c.l->Value.index() != 0) {
      EXPECT_EQ(r.data->Type, c.l->Type) << c.name;
      EXPECT_NE(r.data, c.l) << c.name << ": a new value";
      EXPECT_TRUE(std::get<ListPtr>(r.data->Value)) << c.name << ": a list, not a null list";
    }
  }
  CollectionHarness h;
  auto l = ListOf(KindInt, {int64_t{1}});
  // Unlike a non-empty argument that removes nothing, an empty argument answers the very bound
  // pointer.
  EXPECT_EQ(h.CallKey(l, "-", ListOf(KindInt, {})).data, l);
}

// Each operator row's Compiler maps the left and right static types to the key of the row that
// will run, or to an error. Equal list types pick the typed row, a scalar right side picks an
// element row, and mismatched lists fall back to the plain general key. A null right side picks a
// null-specific key, and "-" always stays general. The "&&" and "||" cases go to any-element rows
// whatever the left element kind is; a time right side finds none.
TEST(ListEqualityTest, CompileHooks) {
  // Rows are found under the array kind's code; the ASSERT stops the test before a missing table
  // is dereferenced.
  const auto* rows = BoundFunctions().Kind(types::KindArray.code);
  ASSERT_TRUE(rows);
  auto list = [](types::Kind k) { return types::Array(k); };
  struct Case {
    const char* op;
    types::Type left, right;
    std::string want;  // the key, or "error: ..."
  } cases[] = {
      {"==", list(KindInt), list(KindInt), key(KindInt, "==", KindInt)},
      {"!=", list(KindRegex), list(KindRegex), key(KindRegex, "!=", KindRegex)},
      {"==", list(KindInt), types::KindInt, ElemOp(KindInt, "==", "\x05")},
      {"==", list(KindInt), types::KindFloat, ElemOp(KindInt, "==", "\x06")},
      {"==", list(KindInt), list(KindString), "=="},
      {"==", list(KindInt), types::KindNull, Op("==", types::KindNull)},
      {"+", list(KindInt), types::KindNull, Op("+", types::KindNull)},
      {"-", list(KindInt), list(KindInt), "-"},
      {"+", list(KindInt), types::KindInt, "error: don't know how to compile []int + int"},
      {"==", list(KindBool), types::KindFloat, "error: don't know how to compile []bool == float"},
      {"&&", list(KindInt), list(KindString), ElemOp(types::KindAny, "&&", "\x19")},
      {"||", list(KindInt), types::Map(types::KindString, types::KindInt), ElemOp(types::KindAny, "||", "\x1a")},
      {"&&", list(KindInt), types::KindBool, ElemOp(types::KindAny, "&&", "\x04")},
      {"||", list(KindInt), types::KindTime, "error: cannot find operation for []int || time"},
  };
  for (const auto& c : cases) {
    // Both ASSERTs stop this test before an end iterator or an empty Compiler would be used.
    auto it = rows->find(c.op);
    ASSERT_NE(it, rows->end()) << c.op;
    ASSERT_TRUE(it->second.Compiler) << c.op;
    // The answer holds either a key or an error, so both are folded into one string to match the
    // single `want` column.
    auto got = it->second.Compiler(c.left, c.right);
    std::string text = got ? *got : "error: " + got.error().Message();
    EXPECT_EQ(text, c.want) << c.left.Label() << " " << c.op << " " << c.right.Label();
  }
}

// The four evaluating operators carry both a handler `f` and a Compiler, labelled by their
// operator. "&&" and "||" only compile, with no `f`, label or handler name, so they are reached
// only through the key their Compiler returns. The last check ties the typed regex equality row to
// its handler name.
TEST(ListEqualityTest, OperatorRows) {
  const auto* rows = BoundFunctions().Kind(types::KindArray.code);
  ASSERT_TRUE(rows);
  for (const char* op : {"==", "!=", "+", "-"}) {
    // `at` throws for a missing operator, which fails the test instead of reading a bad row.
    const Row& r = rows->at(op);
    EXPECT_TRUE(r.f && r.Compiler) << op;
    EXPECT_EQ(r.Label, op);
  }
  for (const char* op : {"&&", "||"}) {
    const Row& r = rows->at(op);
    EXPECT_TRUE(!r.f && r.Compiler) << op;
    EXPECT_EQ(r.Label, "") << op;
    EXPECT_EQ(r.Handler, "") << op;
  }
  EXPECT_EQ(rows->at(key(KindRegex, "==", KindRegex)).Handler, "stringarrayCmpStringarrayV2");
}

}  // namespace
}  // namespace llx::builtins
