// Methods of time values: the length of a duration in seconds, minutes, hours and days, the Unix
// seconds of an instant, and "inRange". A duration is the time that lies that long after
// 0000-01-01T00:00:00 UTC.
#include <limits>
#include <variant>

#include "llx/builtins/families.h"
#include "llx/builtins/result_types.h"
#include "llx/builtins/ordering.h"
#include "llx/exec/executor.h"
#include "utils/timex.h"

namespace llx::builtins {

namespace {

using exec::BlockExecutor;
using vesk::llx::Chunk;

// The time a value holds, or nullptr for a null value or an absent time.
const utils::Time* timeOf(const RawDataPtr& d) {
  if (!d) return nullptr;
  auto* t = std::get_if<TimePtr>(&d->Value);
  return t ? t->get() : nullptr;
}

StepResult noInt() { return {std::make_shared<RawData>(types::KindInt, Value()), 0, {}}; }

// The duration in whole units; the far-past sentinel gives the smallest int, the far-future one
// the largest.
template <int64_t Unit>
StepResult durationIn(const RawDataPtr& bind) {
  const utils::Time* t = timeOf(bind);
  if (!t) return noInt();
  if (t->Equal(*FarPastTime())) return {IntData(std::numeric_limits<int64_t>::min()), 0, {}};
  if (t->Equal(*FarFutureTime())) return {IntData(std::numeric_limits<int64_t>::max()), 0, {}};
  return {IntData(utils::TimeToDuration(*t) / Unit), 0, {}};
}

StepResult timeSecondsV2(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  return durationIn<1>(bind);
}
StepResult timeMinutesV2(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  return durationIn<60>(bind);
}
StepResult timeHoursV2(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  return durationIn<3600>(bind);
}
StepResult timeDaysV2(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  return durationIn<86400>(bind);
}

// Whole Unix seconds; the sentinels are ordinary instants here.
StepResult timeUnixV2(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  const utils::Time* t = timeOf(bind);
  if (!t) return noInt();
  return {IntData(t->Unix()), 0, {}};
}

// The bound at position i: its time (nullptr when it is no time and so sets no limit), or the
// answer to return at once.
struct Bound {
  RawDataPtr value;
  bool done = false;
  StepResult early;
};

Bound resolveBound(BlockExecutor& e, const Chunk& chunk, size_t i, uint64_t ref) {
  const auto& arg = chunk.Function->Args[i];
  if (!arg) return {};
  StepResult r = e.resolveValue(*arg, ref);
  if (r.err) return {nullptr, true, {nullptr, 0, r.err}};
  // Not ready: wait for it (no reference when this call already waits for it).
  if (r.ref != 0 || !r.data) return {nullptr, true, {nullptr, r.ref, {}}};
  if (r.data->Error) return {nullptr, true, {nullptr, 0, r.data->Error}};
  return {r.data, false, {}};
}

StepResult timeInRange(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  const utils::Time* t = timeOf(bind);
  if (!t) return {std::make_shared<RawData>(types::KindBool, Value()), 0, {}};
  if (!chunk.Function || chunk.Function->Args.size() < 2)
    return {nullptr, 0, utils::Error::New("inRange expects a lower and an upper bound")};

  auto lo = resolveBound(e, chunk, 0, ref);
  if (lo.done) return lo.early;
  if (const utils::Time* min = timeOf(lo.value); min && orderTimes(*t, *min) < 0) return {SharedFalse(), 0, {}};

  auto hi = resolveBound(e, chunk, 1, ref);
  if (hi.done) return hi.early;
  if (const utils::Time* max = timeOf(hi.value); max && orderTimes(*t, *max) > 0) return {SharedFalse(), 0, {}};
  return {SharedTrue(), 0, {}};
}

}  // namespace

void RegisterTimeMethods(BoundTable& t) {
  using types::KindTime;
  t.Add(KindTime, "seconds", ROW(timeSecondsV2)).Returns(rules::Int);
  t.Add(KindTime, "minutes", ROW(timeMinutesV2)).Returns(rules::Int);
  t.Add(KindTime, "hours", ROW(timeHoursV2)).Returns(rules::Int);
  t.Add(KindTime, "days", ROW(timeDaysV2)).Returns(rules::Int);
  t.Add(KindTime, "unix", ROW(timeUnixV2)).Returns(rules::Int);
  t.Add(KindTime, "inRange", ROW(timeInRange)).Returns(rules::Bool);
}

}  // namespace llx::builtins
