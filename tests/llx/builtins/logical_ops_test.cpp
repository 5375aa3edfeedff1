// "&&" and "||": the short-circuit, both-sides and constant rules of every pairing.
#include <cmath>

#include "op_harness.h"

namespace llx::builtins {
namespace {

using testing::AbsentTime;
using testing::Null;
using testing::Of;
using testing::OpHarness;
using testing::Show;
using testing::TimeArg;
using testing::TimeAt;

// Bindings are built as raw data and arguments as primitives, because OpHarness::Call takes the
// left side already evaluated and the right side as the call chunk's argument; list and map here
// both use the int element kind.
RawDataPtr list(List items) { return ArrayData(std::move(items), types::KindInt); }
RawDataPtr map(Map items) { return MapData(std::move(items), types::KindInt); }
// Each int becomes its own primitive pointer, so listArg({}) gives an empty array argument and
// listArg({1}) a one-element one, the pair the truthiness cases set against each other.
Primitive listArg(std::vector<int64_t> items) {
  std::vector<vt::Ptr<Primitive>> ps;
  for (auto i : items) ps.emplace_back(IntPrimitive(i));
  return ArrayPrimitive(std::move(ps), types::KindInt);
}

// One row of the table: the left value, the operator text, the right argument, and the Show text
// expected for the call.
struct Case {
  RawDataPtr bind;
  const char* op;
  Primitive arg;
  const char* want;
};

TEST(LogicalOpsTest, TruthTables) {
  OpHarness h;
  // These bindings are shared by several cases; each call only reads them as the left operand.
  auto emptyList = list({});
  auto emptyMap = map({});
  auto someMap = map({{"a", Value(int64_t{1})}});
  std::vector<Case> cases = {
      // Short circuit: a list is always truthy.
      {emptyList, "&&", BoolPrimitive(true), "true"},
      {emptyList, "||", BoolPrimitive(false), "true"},
      {emptyList, "&&", listArg({}), "true"},
      {Of(BoolPrimitive(true)), "&&", listArg({}), "true"},
      // Both sides: an empty list or map is falsy.
      {emptyList, "&&", IntPrimitive(1), "false"},
      {Of(IntPrimitive(1)), "&&", listArg({}), "false"},
      {Of(IntPrimitive(1)), "&&", listArg({1}), "true"},
      {Of(StringPrimitive("x")), "&&", listArg({}), "false"},
      {Of(StringPrimitive("")), "||", listArg({1}), "true"},
      {Of(StringPrimitive("")), "&&", listArg({1}), "false"},
      {Of(IntPrimitive(0)), "||", FloatPrimitive(0.0), "false"},
      {Of(IntPrimitive(0)), "||", FloatPrimitive(std::nan("")), "true"},
      {Of(IntPrimitive(1)), "&&", StringPrimitive(""), "false"},
      {Of(FloatPrimitive(-0.0)), "||", StringPrimitive(""), "false"},
      {Of(RegexPrimitive("a")), "&&", IntPrimitive(2), "true"},
      {emptyMap, "||", StringPrimitive("x"), "true"},
      {emptyMap, "&&", IntPrimitive(2), "false"},
      {someMap, "&&", IntPrimitive(2), "true"},
      {someMap, "&&", TimeArg(0), "true"},
      {emptyMap, "&&", TimeArg(0), "false"},
      // Short circuit pairs.
      {Of(BoolPrimitive(false)), "||", IntPrimitive(3), "true"},
      {Of(IntPrimitive(2)), "&&", IntPrimitive(0), "false"},
      {Of(StringPrimitive("a")), "&&", RegexPrimitive(""), "false"},
      {Of(FloatPrimitive(std::nan(""))), "&&", BoolPrimitive(true), "true"},
      // Nulls: both null gives true, one null false (unless the short circuit answers first).
      {Null(types::KindBool), "&&", h.NullOf(types::KindBool), "true"},
      {Null(types::KindBool), "||", h.NullOf(types::KindBool), "true"},
      {Null(types::KindBool), "&&", BoolPrimitive(true), "false"},
      {Null(types::KindBool), "||", BoolPrimitive(true), "false"},
      {Null(types::KindInt), "&&", h.NullOf(types::KindFloat), "true"},
      {Null(types::KindInt), "||", h.NullOf(types::KindFloat), "true"},
      {Of(BoolPrimitive(false)), "||", h.NullOf(types::KindBool), "false"},
      {Of(BoolPrimitive(true)), "&&", h.NullOf(types::KindBool), "false"},
      {Of(BoolPrimitive(true)), "||", h.NullOf(types::KindBool), "true"},
      {Of(IntPrimitive(1)), "&&", h.NullOf(types::KindFloat), "false"},
      // Times: "||" is always true, "&&" looks at the other side only.
      {TimeAt(5), "||", IntPrimitive(0), "true"},
      {AbsentTime(), "||", h.NullOf(types::KindInt), "true"},
      {Null(types::KindTime), "||", h.Failing(), "true"},
      {Of(IntPrimitive(0)), "||", TimeArg(0), "true"},
      {TimeAt(5), "&&", TimeArg(0), "true"},
      {Null(types::KindTime), "&&", TimeArg(0), "true"},
      {Null(types::KindTime), "&&", h.Failing(), "error: boom"},
      {TimeAt(5), "&&", IntPrimitive(0), "false"},
      {TimeAt(5), "&&", StringPrimitive("x"), "true"},
      {Null(types::KindTime), "&&", h.NullOf(types::KindInt), "true"},
      {Of(BoolPrimitive(true)), "&&", TimeArg(0), "true"},
      // A map with a bool: the constant comparators.
      {someMap, "&&", BoolPrimitive(true), "false"},
      {someMap, "||", BoolPrimitive(false), "true"},
      {Null(types::KindMap), "&&", h.NullOf(types::KindBool), "true"},
      {Null(types::KindMap), "||", h.NullOf(types::KindBool), "false"},
  };
  // The row key normally takes the argument's kind from its first type byte, or from the kind
  // NullOf recorded for a null reference; an argument equal to h.Failing() has no such kind, so it
  // is looked up under the int kind instead, and the failure message prints both sides.
  for (const auto& c : cases)
    EXPECT_EQ(Show(h.Call(c.bind, c.op, c.arg, c.arg.Type[0] == '\x03' && c.arg.Value.view() == h.Failing().Value.view()
                                                   ? types::KindInt
                                                   : types::KindUnset)),
              c.want)
        << c.bind->String() << " " << c.op << " " << Of(c.arg)->String();
}

// Each block builds a fresh harness, so the cache checks see only the one call made in that block.
TEST(LogicalOpsTest, ShortCircuitsLeaveTheArgumentAlone) {
  {
    OpHarness h;
    EXPECT_EQ(Show(h.Call(Of(BoolPrimitive(false)), "&&", h.Pending(), types::KindInt)), "false");
    // A false left side answers at once but also stores an absent value at the pending reference,
    // so a later read of that argument finds a null instead of waiting.
    auto [cached, found] = h.e->cache().Load(h.pending);
    ASSERT_TRUE(found && cached && cached->Result);
    EXPECT_TRUE(cached->Result->Value.IsAbsent());
  }
  {
    OpHarness h;
    EXPECT_EQ(Show(h.Call(Of(BoolPrimitive(true)), "||", h.Pending(), types::KindInt)), "true");
    // A true left side under "||" writes nothing to the cache for the argument.
    EXPECT_FALSE(h.e->cache().Has(h.pending));
  }
  {
    OpHarness h;  // the both-sides rule resolves first
    // Unlike the bool binding above, an int binding of 0 does not answer at once: the handler
    // waits for the argument first.
    EXPECT_EQ(Show(h.Call(Of(IntPrimitive(0)), "&&", h.Pending(), types::KindFloat)), "pending");
  }
  {
    OpHarness h;
    // The error cached for the failing reference comes back as the call's error rather than a
    // false answer.
    EXPECT_EQ(Show(h.Call(Of(IntPrimitive(1)), "&&", h.Failing(), types::KindString)), "error: boom");
  }
}

// Looks rows up directly to check which handler name and label a kind and key resolve to.
TEST(LogicalOpsTest, RowsAndNames) {
  const auto& t = testing::SimpleTable();
  // A missing row yields its error message, so an unexpected miss shows up as readable text in the
  // failed comparison.
  auto name = [&](types::Kind k, const std::string& key) {
    auto r = t.Lookup(k, key);
    return r ? r->Handler : r.error().Message();
  };
  // The key is the operator text followed by the argument's kind, the same form Call builds.
  EXPECT_EQ(name(types::KindInt, Op("&&", types::KindString)), "intAndStringV2");
  EXPECT_EQ(name(types::KindRegex, Op("||", types::KindMap)), "regexOrMapV2");
  // Array rows use the element-op key with the argument kind as a one-byte string, as Call does
  // for "&&" and "||" on arrays.
  EXPECT_EQ(name(types::KindArray, ElemOp(types::KindAny, "&&", std::string(1, '\x04'))), "arrayAndBoolV2");
  // A row's Label is the bare operator text, not the full key.
  EXPECT_EQ(t.Lookup(types::KindString, Op("||", types::KindMap))->Label, "||");
  // No array row exists for this argument kind byte, so the lookup result is false.
  EXPECT_FALSE(t.Lookup(types::KindArray, ElemOp(types::KindAny, "&&", std::string(1, '\x09'))));
}

}  // namespace
}  // namespace llx::builtins
