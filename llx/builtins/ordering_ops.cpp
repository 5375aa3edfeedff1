// "<", "<=", ">" and ">=" between strings, ints, floats and times.
#include "llx/builtins/equality_ops.h"
#include "llx/builtins/families.h"
#include "llx/builtins/null_rules.h"
#include "llx/builtins/ordering.h"
#include "llx/exec/executor.h"

namespace llx::builtins {

namespace {

using exec::BlockExecutor;
using vesk::llx::Chunk;

// A Bool-typed record with no value that carries the error. It travels as the step's data, not as
// the step's error, because nonNilDataOpV2 returns the combinator's record unchanged.
RawDataPtr failed(const char* text) {
  return std::make_shared<RawData>(types::KindBool, Value(), utils::Error::New(text));
}
RawDataPtr answer(bool v) { return BoolData(v); }
// A value of a representation the row does not expect: not ordered.
RawDataPtr mismatch() { return BoolData(false); }

// Compared as string_view, so the order is byte by byte: "10" < "9" and "B" < "a".
template <Cmp C>
RawDataPtr opStringString(const Value& l, const Value& r) {
  auto *a = std::get_if<std::string>(&l), *b = std::get_if<std::string>(&r);
  if (!a || !b) return mismatch();
  return answer(holds<C>(std::string_view(*a), std::string_view(*b)));
}
template <Cmp C>
RawDataPtr opIntInt(const Value& l, const Value& r) {
  auto *a = std::get_if<int64_t>(&l), *b = std::get_if<int64_t>(&r);
  if (!a || !b) return mismatch();
  return answer(holds<C>(*a, *b));
}
// Both operands as floats (an int becomes the nearest float).
bool asFloat(const Value& v, double& out) {
  // Ints above 2^53 may round to a neighbouring float. For example, 9007199254740993 may compare
  // equal to 9007199254740992, making "<" false between them.
  if (auto* f = std::get_if<double>(&v)) return out = *f, true;
  if (auto* i = std::get_if<int64_t>(&v)) return out = static_cast<double>(*i), true;
  return false;
}
template <Cmp C>
RawDataPtr opNumbers(const Value& l, const Value& r) {
  double a = 0, b = 0;
  if (!asFloat(l, a) || !asFloat(r, b)) return mismatch();
  return answer(holds<C>(a, b));
}
// A string on either side read as an int.
template <Cmp C>
RawDataPtr opIntText(const Value& l, const Value& r) {
  int64_t a = 0, b = 0;
  if (auto* s = std::get_if<std::string>(&l)) {
    // Text that is not a whole base-10 int yields an error record, not false. For example, "1.5"
    // compared with an int fails with "failed to convert string to int".
    if (!readInt(*s, a)) return failed("failed to convert string to int");
  } else if (auto* i = std::get_if<int64_t>(&l)) {
    a = *i;
  } else {
    return mismatch();
  }
  if (auto* s = std::get_if<std::string>(&r)) {
    if (!readInt(*s, b)) return failed("failed to convert string to int");
  } else if (auto* i = std::get_if<int64_t>(&r)) {
    b = *i;
  } else {
    return mismatch();
  }
  return answer(holds<C>(a, b));
}
// Texts go through readFloat, so "1_000" reads as 1000. Ints on either side are widened by
// asFloat.
template <Cmp C>
RawDataPtr opFloatText(const Value& l, const Value& r) {
  double a = 0, b = 0;
  if (auto* s = std::get_if<std::string>(&l)) {
    if (!readFloat(*s, a)) return failed("failed to convert string to float");
  } else if (!asFloat(l, a)) {
    return mismatch();
  }
  if (auto* s = std::get_if<std::string>(&r)) {
    if (!readFloat(*s, b)) return failed("failed to convert string to float");
  } else if (!asFloat(r, b)) {
    return mismatch();
  }
  return answer(holds<C>(a, b));
}

template <Cmp C>
RawDataPtr opTimeTime(const Value& l, const Value& r) {
  auto *a = std::get_if<TimePtr>(&l), *b = std::get_if<TimePtr>(&r);
  // A time record holding no time pointer is not ordered against anything.
  if (!a || !b || !*a || !*b) return answer(false);
  // orderTimes gives -1, 0 or 1, and this tests it against 0. For example, LTE holds for -1 and 0.
  return answer(holds<C>(orderTimes(**a, **b), 0));
}

// One body serves both operand orders of a mixed pair. For instance, int < string and string < int
// both use opIntText, which reads the text on whichever side it sits.
ORDER_ROWS(string, StringV2, opStringString)
ORDER_ROWS(int, IntV2, opIntInt)
ORDER_ROWS(float, FloatV2, opNumbers)
ORDER_ROWS(time, TimeV2, opTimeTime)
ORDER_ROWS(int, FloatV2, opNumbers)
ORDER_ROWS(float, IntV2, opNumbers)
ORDER_ROWS(float, StringV2, opFloatText)
ORDER_ROWS(string, FloatV2, opFloatText)
ORDER_ROWS(int, StringV2, opIntText)
ORDER_ROWS(string, IntV2, opIntText)

}  // namespace

int orderTimes(const utils::Time& a, const utils::Time& b) {
  auto rank = [](const utils::Time& t) {
    // Ranks are -1 for the far-past sentinel, 1 for the far-future one, and 0 for any other time.
    // Different ranks decide the order before Compare is called.
    if (t.Equal(*FarPastTime())) return -1;
    if (t.Equal(*FarFutureTime())) return 1;
    return 0;
  };
  int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  // Two equal sentinels give 0 without calling Compare.
  if (ra != 0) return 0;
  return a.Compare(b);
}

// Rows whose binding is a string are added separately, by RegisterStringOrderingOps.
void RegisterOrderingOps(BoundTable& t) {
  using namespace types;
  ADD_ORDER(t, KindInt, KindInt, int, IntV2);
  ADD_ORDER(t, KindInt, KindFloat, int, FloatV2);
  ADD_ORDER(t, KindInt, KindString, int, StringV2);
  ADD_ORDER(t, KindFloat, KindInt, float, IntV2);
  ADD_ORDER(t, KindFloat, KindFloat, float, FloatV2);
  ADD_ORDER(t, KindFloat, KindString, float, StringV2);
  ADD_ORDER(t, KindTime, KindTime, time, TimeV2);
}

void RegisterStringOrderingOps(BoundTable& t) {
  using namespace types;
  ADD_ORDER(t, KindString, KindString, string, StringV2);
  ADD_ORDER(t, KindString, KindInt, string, IntV2);
  ADD_ORDER(t, KindString, KindFloat, string, FloatV2);
}

}  // namespace llx::builtins
