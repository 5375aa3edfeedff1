// "+", "-", "*", "/": wrapping ints, defined int division, IEEE floats, durations and sentinels.
#include <cmath>
#include <limits>

#include "op_harness.h"

namespace llx::builtins {
namespace {

using testing::Dur;
using testing::AbsentTime;
using testing::Null;
using testing::Of;
using testing::OpHarness;
using testing::Show;
using testing::TimeArg;
using testing::TimeAt;

// One call under test: the value bound as the left operand, the operator key, the right-hand
// argument, and the text `Show` must give for the answer.
struct Case {
  RawDataPtr bind;
  const char* op;
  Primitive arg;
  std::string want;
};

// All cases share the one harness `h`. On a mismatch the message prints the binding, the operator
// and the argument, so the failing case can be read off the output.
void expectAll(OpHarness& h, const std::vector<Case>& cases) {
  for (const auto& c : cases)
    EXPECT_EQ(Show(h.Call(c.bind, c.op, c.arg)), c.want) << c.bind->String() << " " << c.op << " "
                                                          << Of(c.arg)->String();
}

TEST(ArithmeticOpsTest, Numbers) {
  OpHarness h;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Integer arithmetic wraps instead of failing. kMax + 1 becomes kMin, and kMax * 2 becomes 2^64
  // - 2, which wraps to -2. kMin / -1 answers kMin. Division truncates toward zero, so -7 / 2 is
  // -3. A zero divisor gives an int error value rather than ending the process. Any float operand
  // makes the result a float, and float division by zero follows IEEE (+Inf, or NaN for 0/0). 2^53
  // + 1 turned into a float rounds to 2^53. A null operand gives a null of the row's result type,
  // such as "null float" for a null int plus a float.
  expectAll(h, {
                   {Of(IntPrimitive(kMax)), "+", IntPrimitive(1), std::to_string(kMin)},
                   {Of(IntPrimitive(kMin)), "-", IntPrimitive(1), std::to_string(kMax)},
                   {Of(IntPrimitive(kMax)), "*", IntPrimitive(2), "-2"},
                   {Of(IntPrimitive(kMin)), "/", IntPrimitive(-1), std::to_string(kMin)},
                   {Of(IntPrimitive(7)), "/", IntPrimitive(-1), "-7"},
                   {Of(IntPrimitive(7)), "/", IntPrimitive(2), "3"},
                   {Of(IntPrimitive(-7)), "/", IntPrimitive(2), "-3"},
                   {Of(IntPrimitive(7)), "/", IntPrimitive(-2), "-3"},
                   {Of(IntPrimitive(7)), "/", IntPrimitive(0), "int error: division by zero"},
                   {Of(IntPrimitive(1)), "-", FloatPrimitive(0.5), "float 0.5"},
                   {Of(FloatPrimitive(0.5)), "-", IntPrimitive(1), "float -0.5"},
                   {Of(FloatPrimitive(1.0)), "/", FloatPrimitive(0.0), "float +Inf"},
                   {Of(FloatPrimitive(0.0)), "/", FloatPrimitive(0.0), "float NaN"},
                   {Of(IntPrimitive(1)), "/", FloatPrimitive(0.0), "float +Inf"},
                   {Of(FloatPrimitive(1.0)), "/", IntPrimitive(0), "float +Inf"},
                   {Of(FloatPrimitive(1e308)), "*", FloatPrimitive(10), "float +Inf"},
                   {Of(IntPrimitive((int64_t{1} << 53) + 1)), "+", FloatPrimitive(0), "float 9.007199254740992e+15"},
                   {Null(types::KindInt), "+", IntPrimitive(5), "null int"},
                   {Null(types::KindInt), "+", FloatPrimitive(5), "null float"},
                   {Of(FloatPrimitive(2)), "*", h.NullOf(types::KindInt), "null float"},
                   {Of(IntPrimitive(2)), "*", h.NullOf(types::KindTime), "null time"},
               });
}

TEST(ArithmeticOpsTest, TimesAndDurations) {
  OpHarness h;
  // Seconds in one day. `Dur` turns a second count into a duration, and `at` renders a time or
  // duration as "@" plus its seconds, which is the form `Show` prints for time answers.
  const int64_t day = 86400;
  const int64_t jan1 = 1704067200;  // 2024-01-01T00:00:00Z
  auto at = [](int64_t s) { return "@" + std::to_string(s); };
  // Time minus time gives a duration; time plus or minus a duration gives a time, in either
  // operand order. Sub-second parts are dropped: 10.8s minus 10s is a zero duration. The far past
  // and far future sentinels absorb arithmetic: subtracting far past gives far future, and far
  // future minus far future gives far past. Multiplying a sentinel keeps it, even by 0 or -1. A
  // duration times NaN is null, and times ±1e300 saturates to the matching sentinel. A missing or
  // null time gives "null time".
  expectAll(h, {
                   {TimeAt(jan1 + day), "-", TimeArg(jan1), at(Dur(day))},
                   {TimeAt(jan1 + day), "-", TimeArg(Dur(day)), at(jan1)},
                   {TimeAt(jan1), "+", TimeArg(Dur(day)), at(jan1 + day)},
                   {TimeAt(Dur(day)), "+", TimeArg(jan1), at(jan1 + day)},
                   {TimeAt(Dur(day)), "+", TimeArg(Dur(2 * day)), at(Dur(3 * day))},
                   {TimeAt(day), "+", TimeArg(2 * day), at(3 * day)},
                   {TimeAt(-1), "+", TimeArg(0), at(TimeToDuration(utils::Time::Unix(-1, 0)))},
                   {TimeAt(10, 800000000), "-", TimeArg(10), at(Dur(0))},
                   {TimeAt(jan1), "-", FarPastPrimitive(), "far future"},
                   {TimeAt(jan1), "-", FarFuturePrimitive(), "far past"},
                   {TimeDataPtr(FarFutureTime()), "-", TimeArg(jan1), "far future"},
                   {TimeDataPtr(FarPastTime()), "-", TimeArg(jan1), "far past"},
                   {TimeDataPtr(FarFutureTime()), "-", FarFuturePrimitive(), "far past"},
                   {TimeAt(jan1), "+", FarFuturePrimitive(), "far future"},
                   {TimeAt(jan1), "+", FarPastPrimitive(), "far past"},
                   {TimeDataPtr(FarPastTime()), "+", TimeArg(jan1), "far past"},
                   {TimeDataPtr(FarPastTime()), "+", FarFuturePrimitive(), "far future"},
                   {AbsentTime(), "-", TimeArg(jan1), "null time"},
                   {Null(types::KindTime), "-", TimeArg(jan1), "null time"},
                   {TimeAt(Dur(90)), "*", IntPrimitive(2), at(Dur(180))},
                   {TimeAt(Dur(10)), "*", FloatPrimitive(0.25), at(Dur(2))},
                   {TimeAt(Dur(10)), "*", FloatPrimitive(-0.25), at(Dur(-2))},
                   {Of(IntPrimitive(3)), "*", TimeArg(Dur(60)), at(Dur(180))},
                   {Of(FloatPrimitive(0.5)), "*", TimeArg(Dur(60)), at(Dur(30))},
                   {TimeDataPtr(FarFutureTime()), "*", IntPrimitive(0), "far future"},
                   {TimeDataPtr(FarPastTime()), "*", IntPrimitive(-1), "far past"},
                   {TimeDataPtr(FarFutureTime()), "*", FloatPrimitive(-1), "far future"},
                   {TimeAt(Dur(10)), "*", FloatPrimitive(std::nan("")), "null time"},
                   {TimeAt(Dur(10)), "*", FloatPrimitive(1e300), "far future"},
                   {TimeAt(Dur(10)), "*", FloatPrimitive(-1e300), "far past"},
                   {AbsentTime(), "*", IntPrimitive(2), "null time"},
               });
}

// Each row of the simple table records its result type in `Typ`: int + float is float, int / int
// stays int, and int * time is time. The time - time row leaves `Typ` unset. A pair with no row,
// such as int + string, makes `Lookup` return a falsy result.
TEST(ArithmeticOpsTest, RowsCarryTheirResultTypes) {
  const auto& t = testing::SimpleTable();
  EXPECT_EQ(t.Lookup(types::KindInt, Op("+", types::KindFloat))->Typ, types::Type(types::KindFloat));
  EXPECT_EQ(t.Lookup(types::KindInt, Op("/", types::KindInt))->Typ, types::Type(types::KindInt));
  EXPECT_EQ(t.Lookup(types::KindInt, Op("*", types::KindTime))->Typ, types::Type(types::KindTime));
  EXPECT_TRUE(t.Lookup(types::KindTime, Op("-", types::KindTime))->Typ.NotSet());
  EXPECT_FALSE(t.Lookup(types::KindInt, Op("+", types::KindString)));
}

}  // namespace
}  // namespace llx::builtins
