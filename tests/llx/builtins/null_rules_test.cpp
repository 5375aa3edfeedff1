// The operator helpers: null rules, pending and failing operands, short circuits, truthiness and
// the number texts of the mixed-kind comparisons.
#include <cmath>
#include <limits>

#include "llx/builtins/null_rules.h"
#include "op_harness.h"

namespace llx::builtins {
namespace {

using testing::Null;
using testing::Of;
using testing::OpHarness;
using testing::Show;

// Each case uses the argument's own kind byte to pick the row, since no kind is passed to Call.
TEST(NullRulesTest, EqualityAndInequalityAtNulls) {
  OpHarness h;
  struct Case {
    RawDataPtr bind;
    const char* op;
    Primitive arg;
    const char* want;
  } cases[] = {
      {Null(types::KindInt), "==", NullPrimitive(), "true"},
      {Null(types::KindInt), "==", IntPrimitive(1), "false"},
      {Of(IntPrimitive(1)), "==", NullPrimitive(), "false"},
      {Null(types::KindInt), "!=", NullPrimitive(), "false"},
      {Null(types::KindInt), "!=", IntPrimitive(1), "true"},
      {Of(IntPrimitive(1)), "!=", EmptyPrimitive(), "true"},
      {Of(IntPrimitive(1)), "==", EmptyPrimitive(), "false"},
      // The null kind and the never-equal pairs answer by the null rules alone.
      {Null(types::KindNull), "==", EmptyPrimitive(), "true"},
      {Null(types::KindNull), "==", StringPrimitive("x"), "false"},
      {Null(types::KindNull), "!=", StringPrimitive("x"), "true"},
      {Null(types::KindNull), "!=", NullPrimitive(), "false"},
      {Of(BoolPrimitive(true)), "==", IntPrimitive(1), "false"},
      {Of(BoolPrimitive(true)), "!=", IntPrimitive(1), "true"},
      {Of(RegexPrimitive("a")), "==", BoolPrimitive(true), "false"},
      {Of(RegexPrimitive("a")), "!=", BoolPrimitive(true), "true"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(Show(h.Call(c.bind, c.op, c.arg)), c.want) << c.bind->String() << " " << c.op;
  }
}

// Every call builds its own harness, so each pending argument is waited on for the first time.
TEST(NullRulesTest, PendingAndFailingOperandsPassThrough) {
  // A fresh executor per call: a second wait for the same pair is not announced again.
  auto call = [](const RawDataPtr& bind, const char* op, bool pending) {
    OpHarness h;
    return Show(h.Call(bind, op, pending ? h.Pending() : h.Failing(), types::KindInt));
  };
  // With a non-null int binding each operator passes a pending argument and a cached error through
  // unchanged.
  for (const char* op : {"==", "!=", "<", "+"}) {
    EXPECT_EQ(call(Of(IntPrimitive(1)), op, true), "pending") << op;
    EXPECT_EQ(call(Of(IntPrimitive(1)), op, false), "error: boom") << op;
  }
  // "<" checks the binding before it resolves: a null binding answers at once.
  EXPECT_EQ(call(Null(types::KindInt), "<", true), "false");
  // The failing argument's error is not reached either: the null binding answers false first.
  EXPECT_EQ(call(Null(types::KindInt), "<", false), "false");
  // The others resolve first, also for a null binding.
  EXPECT_EQ(call(Null(types::KindInt), "==", true), "pending");
  EXPECT_EQ(call(Null(types::KindInt), "+", true), "pending");
  // A null-kind binding still resolves its argument first, so the cached error surfaces.
  EXPECT_EQ(call(Null(types::KindNull), "==", false), "error: boom");
}

TEST(NullRulesTest, TypedNullOfArithmetic) {
  OpHarness h;
  // The null result takes the binding's type in both cases: int here, and float below although the
  // row is looked up under the int kind.
  EXPECT_EQ(Show(h.Call(Null(types::KindInt), "+", IntPrimitive(5))), "null int");
  EXPECT_EQ(Show(h.Call(Of(FloatPrimitive(1.5)), "*", NullPrimitive(), types::KindInt)), "null float");
}

// The chunk has a function part but no arguments.
TEST(NullRulesTest, AChunkWithoutArgumentFailsTheCall) {
  OpHarness h;
  vesk::llx::Chunk c;
  c.Function.mut();
  auto r = chunkEqTrueV2(*h.e, Of(IntPrimitive(1)), c, h.self);
  EXPECT_TRUE(r.err);
  // The nil checks answer from the binding alone, so the empty chunk does not fail them.
  EXPECT_EQ(Show(bindingEqNil(*h.e, Null(types::KindResource), c, h.self)), "true");
  EXPECT_EQ(Show(bindingNeqNil(*h.e, Null(types::KindResource), c, h.self)), "false");
}

// Calls the and/or handlers directly, passing the truthiness test for the binding and for the
// argument.
TEST(NullRulesTest, ShortCircuits) {
  OpHarness h;
  auto key = Op("&&", types::KindBool);
  // false && x: false at once, and x holds a null of the argument's type.
  {
    auto arg = h.Pending();
    auto r = boolAndOpV2(*h.e, Of(BoolPrimitive(false)), h.MakeChunk(key, arg), h.self, truthyBool, truthyBool);
    EXPECT_EQ(Show(r), "false");
    auto [cached, found] = h.e->cache().Load(h.pending);
    ASSERT_TRUE(found && cached && cached->Result);
    EXPECT_TRUE(cached->Result->Value.IsAbsent());
    EXPECT_FALSE(cached->Result->Error);
    // The stored null has no error and keeps the argument's own type.
    EXPECT_EQ(cached->Result->Type, types::Type(arg.Type));
  }
  // A second harness, so the cache checks below start with nothing stored at its pending
  // reference.
  OpHarness h2;
  // true || x: true at once, x untouched.
  EXPECT_EQ(Show(boolOrOpV2(*h2.e, Of(BoolPrimitive(true)), h2.MakeChunk(key, h2.Failing()), h2.self, truthyBool,
                            truthyBool)),
            "true");
  // Even a failing argument is left alone, and nothing is written at the pending reference.
  EXPECT_FALSE(h2.e->cache().Has(h2.pending));
  EXPECT_EQ(Show(boolOrOpV2(*h2.e, Of(BoolPrimitive(true)), h2.MakeChunk(key, h2.Pending()), h2.self, truthyBool,
                            truthyBool)),
            "true");
  EXPECT_FALSE(h2.e->cache().Has(h2.pending));
  // A literal argument stores nothing.
  EXPECT_EQ(Show(boolAndOpV2(*h2.e, Of(IntPrimitive(0)), h2.MakeChunk(key, BoolPrimitive(true)), h2.self, truthyInt,
                             truthyBool)),
            "false");
  // Null rules after the short circuit.
  struct Case {
    RawDataPtr bind;
    Primitive arg;
    const char* andWant;
    const char* orWant;
  } cases[] = {
      {Null(types::KindBool), NullPrimitive(), "true", "true"},
      {Null(types::KindBool), BoolPrimitive(true), "false", "false"},
      {Of(BoolPrimitive(false)), NullPrimitive(), "false", "false"},
      {Of(BoolPrimitive(true)), NullPrimitive(), "false", "true"},
      {Of(BoolPrimitive(true)), BoolPrimitive(false), "false", "true"},
      {Of(BoolPrimitive(false)), BoolPrimitive(true), "false", "true"},
      {Of(BoolPrimitive(true)), BoolPrimitive(true), "true", "true"},
  };
  // One chunk serves both operators; the table shows one null side gives false even under "||"
  // when the binding is not true.
  for (auto& c : cases) {
    auto ch = h2.MakeChunk(key, c.arg);
    EXPECT_EQ(Show(boolAndOpV2(*h2.e, c.bind, ch, h2.self, truthyBool, truthyBool)), c.andWant) << c.bind->String();
    EXPECT_EQ(Show(boolOrOpV2(*h2.e, c.bind, ch, h2.self, truthyBool, truthyBool)), c.orWant) << c.bind->String();
  }
}

TEST(NullRulesTest, Truthiness) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  // Both zeros are falsy for floats and NaN is truthy, an empty array is truthy, and any nonzero
  // int is truthy.
  EXPECT_FALSE(truthyFloat(Value(0.0)));
  EXPECT_FALSE(truthyFloat(Value(-0.0)));
  EXPECT_TRUE(truthyFloat(Value(nan)));
  EXPECT_TRUE(truthyArray(Value(MakeList({}))));
  EXPECT_FALSE(truthyString(Value(std::string())));
  EXPECT_TRUE(truthyString(Value(std::string("x"))));
  EXPECT_FALSE(truthyInt(Value(int64_t{0})));
  EXPECT_TRUE(truthyInt(Value(int64_t{-1})));
  // Another representation is not truthy and does not throw.
  EXPECT_FALSE(truthyBool(Value(int64_t{1})));
}

TEST(NullRulesTest, NumberTexts) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {2.0, "2"},      {1.5, "1.5"},   {0.1, "0.1"}, {1e21, "1000000000000000000000"}, {1e-7, "0.0000001"},
      {-0.0, "-0"},    {std::nan(""), "NaN"}, {HUGE_VAL, "+Inf"}, {-HUGE_VAL, "-Inf"},
  };
  // Whole floats print without a fraction, 1e21 and 1e-7 in full decimal digits, negative zero
  // keeps its sign, and NaN and infinities get fixed spellings.
  for (auto& c : cases) EXPECT_EQ(floatText(c.v), c.want);
  // The smallest int64 prints all its digits, with no overflow on negation.
  EXPECT_EQ(intText(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  int64_t i = 0;
  // readInt takes a leading plus sign but rejects surrounding spaces, exponents, hex, underscores,
  // values beyond int64 and the empty string.
  EXPECT_TRUE(readInt("+5", i));
  EXPECT_EQ(i, 5);
  for (const char* bad : {" 5", "5 ", "1e3", "0x10", "1_0", "99999999999999999999", ""})
    EXPECT_FALSE(readInt(bad, i)) << bad;
  double f = 0;
  // readFloat takes exponents, infinity and NaN names, hex floats and a leading dot, and rejects
  // spaces, out-of-range values, words and underscores not between two digits.
  for (const char* good : {"1e3", "-Inf", "infinity", "NaN", "0x1p-2", ".5"}) EXPECT_TRUE(readFloat(good, f)) << good;
  for (const char* bad : {" 1", "1e999", "abc", "", "1__0", "_1", "1_", "1_.5", "1._5", "0x_1p0"})
    EXPECT_FALSE(readFloat(bad, f)) << bad;
  // Underscores between digits are dropped: "-1_000.2_5" reads as -1000.25.
  ASSERT_TRUE(readFloat("-1_000.2_5", f));
  EXPECT_EQ(f, -1000.25);
  // In a hex float, "1_f" reads as 0x1f, which is 31, times 2 to the 0.
  ASSERT_TRUE(readFloat("0x1_fp0", f));
  EXPECT_EQ(f, 31.0);
}

}  // namespace
}  // namespace llx::builtins
