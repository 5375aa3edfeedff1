// "<", "<=", ">" and ">=": byte order, IEEE order, strings read as numbers, times with sentinels.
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

// The answers of "<", "<=", ">", ">=" in that order.
struct Case {
  // bind is the left operand, already data; arg is the right operand in the form a call chunk
  // carries it.
  RawDataPtr bind;
  Primitive arg;
  // Each expected answer is compared with what Show prints, so a row may expect a bool text or an
  // error text, as StringsThatDoNotReadAsNumbers does.
  const char* lt;
  const char* lte;
  const char* gt;
  const char* gte;
};

// All four operators run on the same pair through the harness, and each printed result is checked.
// The label names both operands, so a failing row can be found without an index.
void expectOrder(OpHarness& h, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    std::string what = c.bind->String() + " vs " + Of(c.arg)->String();
    EXPECT_EQ(Show(h.Call(c.bind, "<", c.arg)), c.lt) << what;
    EXPECT_EQ(Show(h.Call(c.bind, "<=", c.arg)), c.lte) << what;
    EXPECT_EQ(Show(h.Call(c.bind, ">", c.arg)), c.gt) << what;
    EXPECT_EQ(Show(h.Call(c.bind, ">=", c.arg)), c.gte) << what;
  }
}

// T and F keep the rows short and match what Show prints for a bool answer.
constexpr const char* T = "true";
constexpr const char* F = "false";

TEST(OrderingOpsTest, TextsAndNumbers) {
  OpHarness h;
  double nan = std::nan("");
  // big is 2^53+1, which has no exact double. Against the float 2^53 the row expects "<=" and ">="
  // true but "<" and ">" false, so the int side is converted and rounds to 2^53.
  int64_t big = (int64_t{1} << 53) + 1;
  // "10" orders before "9" because '1' < '9' byte by byte. A prefix orders before the longer text.
  // "\xff" after "a" shows that bytes compare unsigned. -0.0 equals 0.0, and NaN on either side
  // answers false to all four. Text facing a number is read as that number's kind: "+5" as int 5,
  // "1e3" as 1000.0 and "inf" as infinity.
  expectOrder(h, {
                     {Of(StringPrimitive("10")), StringPrimitive("9"), T, T, F, F},
                     {Of(StringPrimitive("ab")), StringPrimitive("abc"), T, T, F, F},
                     {Of(StringPrimitive("ab")), StringPrimitive("ab"), F, T, F, T},
                     {Of(StringPrimitive("\xff")), StringPrimitive("a"), F, F, T, T},
                     {Of(IntPrimitive(-1)), IntPrimitive(1), T, T, F, F},
                     {Of(IntPrimitive(3)), FloatPrimitive(3.5), T, T, F, F},
                     {Of(IntPrimitive(big)), FloatPrimitive(9007199254740992.0), F, T, F, T},
                     {Of(FloatPrimitive(-0.0)), FloatPrimitive(0.0), F, T, F, T},
                     {Of(FloatPrimitive(nan)), FloatPrimitive(nan), F, F, F, F},
                     {Of(FloatPrimitive(nan)), IntPrimitive(1), F, F, F, F},
                     {Of(IntPrimitive(1)), FloatPrimitive(nan), F, F, F, F},
                     {Of(StringPrimitive("+5")), IntPrimitive(6), T, T, F, F},
                     {Of(IntPrimitive(6)), StringPrimitive("-5"), F, F, T, T},
                     {Of(StringPrimitive("1e3")), FloatPrimitive(999), F, F, T, T},
                     {Of(FloatPrimitive(1)), StringPrimitive("inf"), T, T, F, F},
                     {Of(StringPrimitive("nan")), FloatPrimitive(1), F, F, F, F},
                 });
}

TEST(OrderingOpsTest, StringsThatDoNotReadAsNumbers) {
  OpHarness h;
  // Against an int, the whole text must read as an int. Letters, a leading space, exponent form or
  // 9223372036854775808 (one past INT64_MAX) each give the same error for all four operators.
  // Against a float, "1e999" overflows and fails as well.
  const char* toInt = "bool error: failed to convert string to int";
  const char* toFloat = "bool error: failed to convert string to float";
  expectOrder(h, {
                     {Of(StringPrimitive("abc")), IntPrimitive(5), toInt, toInt, toInt, toInt},
                     {Of(StringPrimitive(" 5")), IntPrimitive(6), toInt, toInt, toInt, toInt},
                     {Of(StringPrimitive("1e3")), IntPrimitive(999), toInt, toInt, toInt, toInt},
                     {Of(StringPrimitive("9223372036854775808")), IntPrimitive(1), toInt, toInt, toInt, toInt},
                     {Of(IntPrimitive(5)), StringPrimitive("abc"), toInt, toInt, toInt, toInt},
                     {Of(StringPrimitive("abc")), FloatPrimitive(5), toFloat, toFloat, toFloat, toFloat},
                     {Of(FloatPrimitive(5)), StringPrimitive("1e999"), toFloat, toFloat, toFloat, toFloat},
                 });
}

// A null on either side answers false, not an error, even when the null is computed by a
// reference. So two nulls are not even "<=".
TEST(OrderingOpsTest, NullsAreNeverOrdered) {
  OpHarness h;
  expectOrder(h, {
                     {Null(types::KindInt), IntPrimitive(1), F, F, F, F},
                     {Of(IntPrimitive(1)), h.NullOf(types::KindInt), F, F, F, F},
                     {Null(types::KindString), h.NullOf(types::KindString), F, F, F, F},
                     {TimeAt(1), h.NullOf(types::KindTime), F, F, F, F},
                 });
}

// The second argument to TimeAt makes it order after TimeArg(10). Ordinary times sit strictly
// between the far-past and far-future sentinels, each sentinel equals itself, and an absent time
// answers false to all four.
TEST(OrderingOpsTest, TimesWithSentinelsAndAbsentTimes) {
  OpHarness h;
  expectOrder(h, {
                     {TimeAt(10), TimeArg(20), T, T, F, F},
                     {TimeAt(10, 1), TimeArg(10), F, F, T, T},
                     {TimeAt(10), TimeArg(10), F, T, F, T},
                     {TimeDataPtr(FarPastTime()), FarFuturePrimitive(), T, T, F, F},
                     {TimeDataPtr(FarFutureTime()), FarPastPrimitive(), F, F, T, T},
                     {TimeAt(0), FarFuturePrimitive(), T, T, F, F},
                     {TimeAt(0), FarPastPrimitive(), F, F, T, T},
                     {TimeDataPtr(FarFutureTime()), FarFuturePrimitive(), F, T, F, T},
                     {AbsentTime(), TimeArg(1), F, F, F, F},
                 });
  // The latest representable second with a fraction still orders before the far future.
  auto last = TimeData(utils::Time::Unix(INT64_MAX, 5));
  // Only "<" is checked. True means the far-future sentinel stays above an ordinary time whose
  // seconds are INT64_MAX.
  EXPECT_EQ(Show(h.Call(last, "<", FarFuturePrimitive())), "true");
}

}  // namespace
}  // namespace llx::builtins
