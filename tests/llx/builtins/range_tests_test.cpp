// "inRange" of ints, floats and number texts: bounds of every kind, texts read as numbers, the
// order in which bounds are resolved, and the errors carried in the answer.
#include <cmath>
#include <limits>

#include "range_time_harness.h"

namespace llx::builtins {
namespace {

using testing::CallWith;
using testing::Null;
using testing::Of;
using testing::OpHarness;
using testing::Show;

// Show prints a bool-typed answer that carries an error in this form. The two messages tell which
// bound failed to read as a number.
constexpr const char* kMinErr = "bool error: failed to parse minimum value of inRange as a number";
constexpr const char* kMaxErr = "bool error: failed to parse maximum value of inRange as a number";

// value is the binding; lo and hi are the two inRange arguments in that order; want is what Show
// prints for the answer.
struct Case {
  RawDataPtr value;
  Primitive lo, hi;
  const char* want;
};

// CallWith looks up the row of the value's own kind, so int, float and string values each exercise
// their own inRange row.
void expectCases(OpHarness& h, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto r = CallWith(h, c.value, "inRange", {c.lo, c.hi});
    EXPECT_EQ(Show(r), c.want) << c.value->String() << " in (" << Of(c.lo)->String() << ", " << Of(c.hi)->String()
                               << ")";
  }
}

TEST(RangeTestsTest, IntValues) {
  OpHarness h;
  // Both values sit where doubles stop being exact: p53+1 becomes p53 as a double, and max rounds
  // up to 2^63.
  int64_t p53 = int64_t{1} << 53;
  int64_t max = std::numeric_limits<int64_t>::max();
  // Bounds are inclusive (5 is in [5, 5]), and lo > hi answers false. Bound texts read as numbers,
  // including "4.5" and the hex float "0x1p3" (8). A bad lower bound errors even for a value below
  // it. A bad upper bound is never read when the value is already below lo (0 against lo 1 answers
  // false). Null, bool, regex, empty and NaN bounds set no limit. "99999999999999999999" overflows
  // int, is read as 1e20 and exceeds max.
  expectCases(h, {
                     {IntData(5), IntPrimitive(1), IntPrimitive(5), "true"},
                     {IntData(5), IntPrimitive(5), IntPrimitive(5), "true"},
                     {IntData(5), IntPrimitive(6), IntPrimitive(1), "false"},
                     {IntData(0), IntPrimitive(1), IntPrimitive(5), "false"},
                     {IntData(6), IntPrimitive(1), IntPrimitive(5), "false"},
                     {IntData(3), StringPrimitive("1"), StringPrimitive("4.5"), "true"},
                     {IntData(5), StringPrimitive("+5"), StringPrimitive("0x1p3"), "true"},
                     {IntData(3), StringPrimitive("x"), IntPrimitive(10), kMinErr},
                     {IntData(0), StringPrimitive("x"), IntPrimitive(10), kMinErr},
                     {IntData(3), StringPrimitive(" 1"), IntPrimitive(10), kMinErr},
                     {IntData(20), IntPrimitive(1), StringPrimitive("x"), kMaxErr},
                     {IntData(0), IntPrimitive(1), StringPrimitive("x"), "false"},
                     {IntData(7), NullPrimitive(), IntPrimitive(10), "true"},
                     {IntData(7), BoolPrimitive(true), IntPrimitive(10), "true"},
                     {IntData(7), RegexPrimitive("8"), EmptyPrimitive(), "true"},
                     {IntData(7), FloatPrimitive(std::nan("")), FloatPrimitive(std::nan("")), "true"},
                     {IntData(7), StringPrimitive("-inf"), StringPrimitive("Infinity"), "true"},
                     // Float bounds compare with the value converted; int texts compare exactly.
                     {IntData(p53 + 1), FloatPrimitive(double(p53)), FloatPrimitive(double(p53)), "true"},
                     {IntData(p53 + 1), IntPrimitive(0), StringPrimitive("9007199254740992"), "false"},
                     {IntData(max), FloatPrimitive(0), FloatPrimitive(9.2233720368547758e18), "true"},
                     {IntData(max), StringPrimitive("99999999999999999999"), IntPrimitive(max), "false"},
                 });
}

TEST(RangeTestsTest, FloatValues) {
  OpHarness h;
  // 1.5 falls below "2", and NaN lies in [0, 1]. -0.0 lies in [0.0, 0.0]. Infinity fits under
  // "inf" but not under 1e308. "1e400" overflows a double and "3_0" does not read, giving the min
  // and max errors. A null time bound and "NaN" set no limit.
  double nan = std::nan("");
  expectCases(h, {
                     {FloatData(1.5), StringPrimitive("2"), IntPrimitive(3), "false"},
                     {FloatData(2.5), StringPrimitive("2"), StringPrimitive("3"), "true"},
                     {FloatData(3), IntPrimitive(3), FloatPrimitive(3), "true"},
                     {FloatData(nan), IntPrimitive(0), IntPrimitive(1), "true"},
                     {FloatData(-0.0), FloatPrimitive(0.0), FloatPrimitive(0.0), "true"},
                     {FloatData(INFINITY), IntPrimitive(0), StringPrimitive("inf"), "true"},
                     {FloatData(INFINITY), IntPrimitive(0), FloatPrimitive(1e308), "false"},
                     {FloatData(1), StringPrimitive("1e400"), IntPrimitive(2), kMinErr},
                     {FloatData(3), IntPrimitive(1), StringPrimitive("3_0"), kMaxErr},
                     {FloatData(3), TimePrimitive(nullptr), StringPrimitive("NaN"), "true"},
                 });
}

TEST(RangeTestsTest, StringValues) {
  OpHarness h;
  // The value text itself is read as a number: "12" as an int and "1e1" as 10. INT64_MIN reads
  // exactly. A leading space or an empty text gives the value error, which differs from the bound
  // errors. "nan" answers true.
  expectCases(h, {
                     {StringData("12"), IntPrimitive(10), IntPrimitive(20), "true"},
                     {StringData("1e1"), IntPrimitive(5), IntPrimitive(20), "true"},
                     {StringData("1e1"), StringPrimitive("10"), StringPrimitive("10.0"), "true"},
                     {StringData("-9223372036854775808"), IntPrimitive(std::numeric_limits<int64_t>::min()),
                      IntPrimitive(std::numeric_limits<int64_t>::min()), "true"},
                     // Twenty nines exceed the int range and are read as a float.
                     {StringData("99999999999999999999"), FloatPrimitive(1e20), FloatPrimitive(1e20), "true"},
                     {StringData(" 12"), IntPrimitive(10), IntPrimitive(20), "bool error: can only check `inRange` on numbers"},
                     {StringData(""), IntPrimitive(10), IntPrimitive(20), "bool error: can only check `inRange` on numbers"},
                     {StringData("nan"), IntPrimitive(10), IntPrimitive(20), "true"},
                 });
}

TEST(RangeTestsTest, BoundsResolvedInOrderAndOnlyWhenNeeded) {
  // A fresh executor per call: a reference waited for once is linked to the call.
  auto call = [](const RawDataPtr& v, auto args) {
    // This harness lives only for one call, and Show formats the result before it goes away.
    OpHarness h;
    // The bound list is built from the same harness, so its pending and failing references belong
    // to the executor running the call.
    return Show(CallWith(h, v, "inRange", args(h)));
  };
  using Args = std::vector<Primitive>;
  // The lower bound decides first: a pending or failing lower bound answers before anything else.
  EXPECT_EQ(call(IntData(1), [](OpHarness& h) { return Args{h.Pending(), IntPrimitive(0)}; }), "pending");
  // A failing lower bound answers its own error, even though the upper bound is still pending.
  EXPECT_EQ(call(IntData(1), [](OpHarness& h) { return Args{h.Failing(), h.Pending()}; }), "error: boom");
  // Below the lower bound: the upper one is never resolved.
  EXPECT_EQ(call(IntData(1), [](OpHarness& h) { return Args{IntPrimitive(2), h.Pending()}; }), "false");
  // The value 1 is below the lower bound 2, so the answer is false whatever the upper bound is,
  // for float values as for ints.
  EXPECT_EQ(call(FloatData(1), [](OpHarness& h) { return Args{IntPrimitive(2), h.Failing()}; }), "false");
  // The value 3 passes the lower bound, so the pending upper bound makes the whole answer pending.
  EXPECT_EQ(call(IntData(3), [](OpHarness& h) { return Args{IntPrimitive(2), h.Pending()}; }), "pending");
  EXPECT_EQ(call(FloatData(3), [](OpHarness& h) { return Args{IntPrimitive(2), h.Pending()}; }), "pending");
  // A string value that passes the lower bound surfaces the failing upper bound's error as a plain
  // error.
  EXPECT_EQ(call(StringData("3"), [](OpHarness& h) { return Args{IntPrimitive(2), h.Failing()}; }), "error: boom");
  // A reference to a computed null sets no limit.
  EXPECT_EQ(call(IntData(3), [](OpHarness& h) { return Args{h.NullOf(types::KindInt), h.NullOf(types::KindString)}; }),
            "true");
  // A null value answers false without resolving either bound.
  for (auto kind : {types::KindInt, types::KindFloat, types::KindString})
    EXPECT_EQ(call(Null(kind), [](OpHarness& h) { return Args{h.Failing(), h.Pending()}; }), "false") << kind.code;
}

TEST(RangeTestsTest, AnswersAreTheSharedBools) {
  OpHarness h;
  // The checks compare pointers: a true or false answer must be the shared instance, not a fresh
  // bool.
  EXPECT_EQ(CallWith(h, IntData(1), "inRange", {IntPrimitive(0), IntPrimitive(2)}).data, SharedTrue());
  EXPECT_EQ(CallWith(h, FloatData(9), "inRange", {IntPrimitive(0), IntPrimitive(2)}).data, SharedFalse());
}

TEST(RangeTestsTest, MalformedCallsFailTheCall) {
  OpHarness h;
  for (auto v : {IntData(1), FloatData(1), StringData("1")}) {
    // With one argument instead of two, every value kind must fail the call with an error and no
    // data.
    auto r = CallWith(h, v, "inRange", {IntPrimitive(0)});
    EXPECT_TRUE(r.err) << v->String();
    EXPECT_FALSE(r.data);
  }
}

TEST(RangeTestsTest, RangeFunctionsCalledDirectly) {
  OpHarness h;
  // The chunk carries the bounds -1 and "1.5". The direct functions take the value itself and read
  // the bounds from this chunk.
  auto chunk = testing::ChunkOf("inRange", h.self, {IntPrimitive(-1), StringPrimitive("1.5")});
  // 1 lies in [-1, 1.5]; 2 lies above it; -1.0 sits on the lower bound; -1.5 lies below it.
  EXPECT_EQ(Show(int64InRange(*h.e, 1, chunk, h.self)), "true");
  EXPECT_EQ(Show(int64InRange(*h.e, 2, chunk, h.self)), "false");
  EXPECT_EQ(Show(float64InRange(*h.e, -1.0, chunk, h.self)), "true");
  EXPECT_EQ(Show(float64InRange(*h.e, -1.5, chunk, h.self)), "false");
}

}  // namespace
}  // namespace llx::builtins
