// Methods of times: durations counted from the year 0 in four units, Unix seconds, the sentinels,
// and "inRange" with bounds of every kind.
#include <limits>

#include "range_time_harness.h"

namespace llx::builtins {
namespace {

using testing::AbsentTime;
using testing::CallWith;
using testing::Dur;
using testing::Null;
using testing::OpHarness;
using testing::Show;
using testing::TimeArg;
using testing::TimeAt;

// The far-future sentinel answers kMax from all five methods, so the expectations are built from
// this constant and not written out as digits.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
// The far-past sentinel answers kMin from the four duration methods but -kMax from unix, so both
// constants are needed to tell those answers apart.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Each duration method divides a count of seconds from the year 0 and truncates toward zero. For
// example, -90 s gives -1 minute, not -2, and 36 h gives 1 day. The 1970 rows pin the offset:
// 62167219200 s is 1036120320 minutes, 17268672 hours and 719528 days.
TEST(TimeMethodsTest, DurationsAndUnixSeconds) {
  // One harness serves every call, since none of these methods takes an argument that would have
  // to be resolved.
  OpHarness h;
  // Every expectation is the text Show prints, so numeric answers and "null int" answers compare
  // the same way.
  struct Case {
    const char* what;
    RawDataPtr t;
    std::string seconds, minutes, hours, days, unix;
  };
  // Turns a computed int64 into the decimal text Show prints, so expectations such as 36 * 60 need
  // not be written out by hand.
  auto s = [](int64_t v) { return std::to_string(v); };
  // In the half-second case, the whole second -1 is what counts and the 500000000 nanoseconds are
  // dropped: 62167219200 - 1 gives 62167219199 seconds, and unix gives -1. A null time and an
  // absent time both answer "null int" from every method.
  const std::vector<Case> cases = {
      {"90 s", TimeAt(Dur(90)), "90", "1", "0", "0", s(Dur(90))},
      {"-90 s", TimeAt(Dur(-90)), "-90", "-1", "0", "0", s(Dur(-90))},
      {"36 h", TimeAt(Dur(36 * 3600)), s(36 * 3600), s(36 * 60), "36", "1", s(Dur(36 * 3600))},
      {"-36 h", TimeAt(Dur(-36 * 3600)), s(-36 * 3600), s(-36 * 60), "-36", "-1", s(Dur(-36 * 3600))},
      {"1970", TimeAt(0), "62167219200", "1036120320", "17268672", "719528", "0"},
      {"1970 in UTC", TimeData(utils::Time::UnixUTC(0, 0)), "62167219200", "1036120320", "17268672", "719528", "0"},
      {"half a second before 1970", TimeAt(-1, 500000000), "62167219199", "1036120319", "17268671", "719527", "-1"},
      {"far future", TimeDataPtr(FarFutureTime()), s(kMax), s(kMax), s(kMax), s(kMax), s(kMax)},
      {"far past", TimeDataPtr(FarPastTime()), s(kMin), s(kMin), s(kMin), s(kMin), s(-kMax)},
      {"null", Null(types::KindTime), "null int", "null int", "null int", "null int", "null int"},
      {"absent time", AbsentTime(), "null int", "null int", "null int", "null int", "null int"},
  };
  // Each method is called with no arguments on the same time value, and c.what names the case
  // whose expectation failed.
  for (const auto& c : cases) {
    EXPECT_EQ(Show(CallWith(h, c.t, "seconds", {})), c.seconds) << c.what;
    EXPECT_EQ(Show(CallWith(h, c.t, "minutes", {})), c.minutes) << c.what;
    EXPECT_EQ(Show(CallWith(h, c.t, "hours", {})), c.hours) << c.what;
    EXPECT_EQ(Show(CallWith(h, c.t, "days", {})), c.days) << c.what;
    EXPECT_EQ(Show(CallWith(h, c.t, "unix", {})), c.unix) << c.what;
  }
}

// Both bounds are inclusive and nanoseconds count. A crossed pair (2000, 1000) excludes everything
// instead of being swapped. A zone on the time does not change the answer. Null, empty, int and
// string bounds leave an ordinary time inside in these cases.
TEST(TimeMethodsTest, InRange) {
  OpHarness h;
  // The sentinels are the times under test here. As bounds they are FarPastPrimitive and
  // FarFuturePrimitive.
  auto far = TimeDataPtr(FarFutureTime());
  auto past = TimeDataPtr(FarPastTime());
  struct Case {
    const char* what;
    RawDataPtr t;
    // lo and hi are passed as the two arguments of inRange, in that order.
    Primitive lo, hi;
    const char* want;
  };
  // The far-future time is inside only when the upper bound is null or is the far-future sentinel
  // itself. An ordinary upper bound of kMax / 2 excludes it. In the same way, an ordinary lower
  // bound of -kMax / 2 excludes the far-past time.
  const std::vector<Case> cases = {
      {"equal to the lower bound", TimeAt(1000), TimeArg(1000), TimeArg(2000), "true"},
      {"equal to the upper bound", TimeAt(2000), TimeArg(1000), TimeArg(2000), "true"},
      {"inside by nanoseconds", TimeAt(1000, 1), TimeArg(1000), TimeArg(1001), "true"},
      {"after by nanoseconds", TimeAt(2000, 1), TimeArg(1000), TimeArg(2000), "false"},
      {"before", TimeAt(999), TimeArg(1000), TimeArg(2000), "false"},
      {"bounds crossed", TimeAt(1500), TimeArg(2000), TimeArg(1000), "false"},
      {"zones ignored", TimeData(utils::Time::UnixUTC(1000, 0)), TimeArg(1000), TimeArg(1000), "true"},
      {"int and string bounds", TimeAt(5), IntPrimitive(10), StringPrimitive("1"), "true"},
      {"null bounds", TimeAt(5), NullPrimitive(), EmptyPrimitive(), "true"},
      {"between the sentinels", TimeAt(5), FarPastPrimitive(), FarFuturePrimitive(), "true"},
      {"far future, ordinary upper", far, TimeArg(0), TimeArg(kMax / 2), "false"},
      {"far future, ordinary lower", far, TimeArg(0), NullPrimitive(), "true"},
      {"far future, far future upper", far, TimeArg(0), FarFuturePrimitive(), "true"},
      {"far past, ordinary lower", past, TimeArg(-kMax / 2), NullPrimitive(), "false"},
      {"far past, far past lower", past, FarPastPrimitive(), TimeArg(0), "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(CallWith(h, c.t, "inRange", {c.lo, c.hi})), c.want) << c.what;
}

TEST(TimeMethodsTest, InRangeResolvesBoundsInOrder) {
  // A fresh executor per call: a reference waited for once is linked to the call.
  auto call = [](const RawDataPtr& v, auto args) {
    // The harness is created inside the lambda so that the references the args builder makes
    // belong to the executor that runs this call.
    OpHarness h;
    // args is given the harness so that Pending, Failing and NullOf references are made on it
    // before the call.
    return CallWith(h, v, "inRange", args(h));
  };
  using Args = std::vector<Primitive>;
  // The lower bound is resolved first. While it is still pending, the answer is "pending", even
  // though the upper bound 9 is ready.
  EXPECT_EQ(Show(call(TimeAt(5), [](OpHarness& h) { return Args{h.Pending(), TimeArg(9)}; })), "pending");
  EXPECT_EQ(Show(call(TimeAt(5), [](OpHarness& h) { return Args{h.Failing(), TimeArg(9)}; })), "error: boom");
  // A lower bound of 6 already excludes 5, so the pending upper bound is never resolved and the
  // answer is false.
  EXPECT_EQ(Show(call(TimeAt(5), [](OpHarness& h) { return Args{TimeArg(6), h.Pending()}; })), "false");
  // With 4 below the time, the upper bound has to be resolved, so its pending reference becomes
  // the answer.
  EXPECT_EQ(Show(call(TimeAt(5), [](OpHarness& h) { return Args{TimeArg(4), h.Pending()}; })), "pending");
  EXPECT_EQ(Show(call(TimeAt(5), [](OpHarness& h) { return Args{TimeArg(4), h.Failing()}; })), "error: boom");
  // References that resolve to null times act like null bounds and exclude nothing.
  EXPECT_EQ(Show(call(TimeAt(5),
                      [](OpHarness& h) { return Args{h.NullOf(types::KindTime), h.NullOf(types::KindTime)}; })),
            "true");
  // A null time answers a null bool without resolving a bound.
  EXPECT_EQ(Show(call(Null(types::KindTime), [](OpHarness& h) { return Args{h.Failing(), h.Pending()}; })),
            "null bool");
  // An absent time behaves like a null one, so two pending bounds still give "null bool".
  EXPECT_EQ(Show(call(AbsentTime(), [](OpHarness& h) { return Args{h.Pending(), h.Pending()}; })), "null bool");
  // Too few arguments fail the call.
  EXPECT_TRUE(call(TimeAt(5), [](OpHarness&) { return Args{TimeArg(4)}; }).err);
}

}  // namespace
}  // namespace llx::builtins
