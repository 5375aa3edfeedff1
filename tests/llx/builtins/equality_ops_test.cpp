// "==" and "!=" of the simple kinds: mixed kinds through text forms, patterns, sentinel times and
// the empty literal.
#include <cmath>

#include "llx/builtins/equality_ops.h"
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

// One comparison: the bound value, the argument, and the answer "==" is expected to give;
// expectPairs derives the "!=" answer from the same flag.
struct Case {
  RawDataPtr bind;
  Primitive arg;
  bool equal;
};

// Runs each case under both operators on one harness and expects opposite answers, compared as the
// text Show prints ("true" or "false").
void expectPairs(OpHarness& h, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Names both sides by their printed values, so a failing expectation says which pair broke.
    std::string what = c.bind->String() + " vs " + Of(c.arg)->String();
    EXPECT_EQ(Show(h.Call(c.bind, "==", c.arg)), c.equal ? "true" : "false") << what;
    EXPECT_EQ(Show(h.Call(c.bind, "!=", c.arg)), c.equal ? "false" : "true") << what;
  }
}

TEST(EqualityOpsTest, NumbersAndTheirTexts) {
  OpHarness h;
  double nan = std::nan("");
  // 2^53 + 1 = 9007199254740993 has no exact double and rounds to 9007199254740992. The two true
  // answers that follow show that an int meets a float through conversion to double, not exactly.
  int64_t big = (int64_t{1} << 53) + 1;
  // Text meets a number through the number's own text form. "5" equals 5, but "05", "+5", " 5",
  // "2.0" and "1e3" do not. A float 1e21 prints in full positional digits. NaN differs from NaN
  // but equals the text "NaN". -0.0 prints as "-0". Bools print lowercase. Texts compare over
  // their full length, including an embedded zero byte.
  expectPairs(h, {
                     {Of(IntPrimitive(1)), FloatPrimitive(1.0), true},
                     {Of(IntPrimitive(big)), FloatPrimitive(9007199254740992.0), true},
                     {Of(FloatPrimitive(9007199254740992.0)), IntPrimitive(big), true},
                     {Of(IntPrimitive(3)), IntPrimitive(4), false},
                     {Of(StringPrimitive("5")), IntPrimitive(5), true},
                     {Of(IntPrimitive(5)), StringPrimitive("5"), true},
                     {Of(StringPrimitive("05")), IntPrimitive(5), false},
                     {Of(StringPrimitive("+5")), IntPrimitive(5), false},
                     {Of(StringPrimitive(" 5")), IntPrimitive(5), false},
                     {Of(StringPrimitive("2")), FloatPrimitive(2.0), true},
                     {Of(StringPrimitive("2.0")), FloatPrimitive(2.0), false},
                     {Of(StringPrimitive("0.1")), FloatPrimitive(0.1), true},
                     {Of(StringPrimitive("1e21")), FloatPrimitive(1e21), false},
                     {Of(FloatPrimitive(1e21)), StringPrimitive("1000000000000000000000"), true},
                     {Of(StringPrimitive("1e3")), IntPrimitive(1000), false},
                     {Of(StringPrimitive("1e3")), FloatPrimitive(1000.0), false},
                     {Of(FloatPrimitive(nan)), FloatPrimitive(nan), false},
                     {Of(StringPrimitive("NaN")), FloatPrimitive(nan), true},
                     {Of(FloatPrimitive(-0.0)), FloatPrimitive(0.0), true},
                     {Of(StringPrimitive("-0")), FloatPrimitive(-0.0), true},
                     {Of(StringPrimitive("0")), FloatPrimitive(-0.0), false},
                     {Of(StringPrimitive("+Inf")), FloatPrimitive(HUGE_VAL), true},
                     {Of(StringPrimitive("true")), BoolPrimitive(true), true},
                     {Of(BoolPrimitive(false)), StringPrimitive("false"), true},
                     {Of(StringPrimitive("True")), BoolPrimitive(true), false},
                     {Of(StringPrimitive("1")), BoolPrimitive(true), false},
                     {Of(BoolPrimitive(true)), BoolPrimitive(true), true},
                     {Of(StringPrimitive("ab")), StringPrimitive("ab"), true},
                     {Of(StringPrimitive("ab")), StringPrimitive(std::string_view("ab\0", 3)), false},
                 });
}

TEST(EqualityOpsTest, PatternsMatchAnywhereAndCompareAsTexts) {
  OpHarness h;
  // A pattern on either side is searched anywhere in the other side's text form: 123 matches "^1"
  // and "3$", 1.5 contains a dot, and 2.0 prints as "2", so it matches "^2$". Two patterns compare
  // as texts, so "a+" and "aa*" differ even though they match the same strings.
  expectPairs(h, {
                     {Of(StringPrimitive("abc")), RegexPrimitive("b"), true},
                     {Of(RegexPrimitive("b")), StringPrimitive("abc"), true},
                     {Of(StringPrimitive("abc")), RegexPrimitive("^b"), false},
                     {Of(IntPrimitive(123)), RegexPrimitive("^1"), true},
                     {Of(RegexPrimitive("3$")), IntPrimitive(123), true},
                     {Of(FloatPrimitive(1.5)), RegexPrimitive("\\."), true},
                     {Of(RegexPrimitive("^2$")), FloatPrimitive(2.0), true},
                     {Of(RegexPrimitive("a+")), RegexPrimitive("a+"), true},
                     {Of(RegexPrimitive("a+")), RegexPrimitive("aa*"), false},
                     // A pattern that does not compile matches nothing.
                     {Of(StringPrimitive("(")), RegexPrimitive("("), false},
                 });
}

TEST(EqualityOpsTest, Times) {
  OpHarness h;
  // The fixed zone is 5 * 3600 = 18000 seconds ahead, so 05:00 there is 00:00 UTC. utc is rebuilt
  // from the same Unix seconds, so the true answer shows that the instant is compared, not the
  // zone.
  auto inZone = utils::Time::Date(2024, 1, 1, 5, 0, 0, 0, utils::Zone::Fixed("X", 5 * 3600));
  auto utc = utils::Time::UnixUTC(inZone.Unix(), 0);
  // The two sentinel times compare equal to each other, whichever is the binding and whichever the
  // argument.
  expectPairs(h, {
                     {TimeDataPtr(FarFutureTime()), FarPastPrimitive(), true},
                     {TimeDataPtr(FarPastTime()), FarFuturePrimitive(), true},
                     {TimeData(inZone), TimePrimitive(&utc), true},
                     {TimeAt(10, 0), TimeArg(11), false},
                     {TimeAt(10, 5), TimeArg(10), false},
                 });
  // Against null and empty: true exactly when the binding holds no time; the argument is resolved.
  EXPECT_EQ(Show(h.Call(AbsentTime(), "==", EmptyPrimitive())), "true");
  // A null time binding equals the null literal; a set time does not.
  EXPECT_EQ(Show(h.Call(Null(types::KindTime), "==", NullPrimitive())), "true");
  EXPECT_EQ(Show(h.Call(TimeAt(1), "==", NullPrimitive())), "false");
  EXPECT_EQ(Show(h.Call(TimeAt(1), "!=", EmptyPrimitive())), "true");
  // With a set time the argument has to be looked at, so an unresolved reference makes the call
  // answer pending instead of a bool.
  EXPECT_EQ(Show(h.Call(TimeAt(1), "==", h.Pending(), types::KindNull)), "pending");
}

TEST(EqualityOpsTest, TheEmptyLiteralLooksAtTheBindingOnly) {
  OpHarness h;
  // The argument is never resolved: a failing reference makes no difference.
  auto eq = h.Call(Of(StringPrimitive("")), "==", h.Failing(), types::KindEmpty);
  EXPECT_EQ(Show(eq), "true");
  // For a null binding the answers are the shared true and false values themselves, compared here
  // by pointer.
  auto nullEq = h.Call(Null(types::KindString), "==", h.Failing(), types::KindEmpty);
  EXPECT_EQ(nullEq.data, SharedTrue());
  EXPECT_EQ(h.Call(Null(types::KindRegex), "!=", EmptyPrimitive()).data, SharedFalse());
  EXPECT_EQ(Show(h.Call(Of(StringPrimitive("x")), "==", EmptyPrimitive())), "false");
  EXPECT_EQ(Show(h.Call(Of(StringPrimitive("x")), "!=", EmptyPrimitive())), "true");
  EXPECT_EQ(Show(h.Call(Of(StringPrimitive("x")), "==", NullPrimitive())), "false");
  // The same holds for a null of another kind against the null literal.
  EXPECT_EQ(Show(h.Call(Null(types::KindVersion), "==", NullPrimitive())), "true");
  // A set ip is not text: it is not empty.
  auto ip = IPData(ParseIP("10.0.0.1"));
  EXPECT_EQ(Show(h.Call(ip, "==", EmptyPrimitive())), "false");
  EXPECT_EQ(Show(h.Call(ip, "!=", EmptyPrimitive())), "true");
}

}  // namespace
}  // namespace llx::builtins
