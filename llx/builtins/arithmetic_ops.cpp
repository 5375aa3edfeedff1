// "+", "-", "*" and "/" between ints and floats, the sum and difference of two times, and the
// scaling of a duration by a number.
#include <cmath>
#include <limits>

#include "llx/builtins/arithmetic_ops.h"
#include "llx/builtins/families.h"
#include "llx/builtins/result_types.h"
#include "llx/builtins/null_rules.h"
#include "llx/builtins/pure_ops.h"
#include "llx/convert.h"
#include "llx/exec/executor.h"
#include "llx/primitive.h"

namespace llx::builtins {

namespace {

using exec::BlockExecutor;
using vesk::llx::Chunk;

// The sum is taken in uint64_t, so an overflow wraps modulo 2^64 instead of being undefined
// behaviour for signed ints. For example, INT64_MAX + 1 gives INT64_MIN; the subtraction and
// product below wrap the same way.
int64_t wrapAdd(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
int64_t wrapSub(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
int64_t wrapMul(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }

// The two sentinel times stand for unbounded results. noTime is a time-kinded record with no
// value, which the time operators return when an operand has the wrong representation or a null
// pointer.
RawDataPtr farFuture() { return RawDataOf(FarFuturePrimitive()); }
RawDataPtr farPast() { return RawDataOf(FarPastPrimitive()); }
RawDataPtr noTime() { return std::make_shared<RawData>(types::KindTime, Value()); }
RawDataPtr timeAt(const utils::Time& t) { return TimeData(t); }
// Only a time equal to the sentinel counts; a merely distant time is handled as an ordinary one.
bool isFuture(const utils::Time& t) { return t.Equal(*FarFutureTime()); }
bool isPast(const utils::Time& t) { return t.Equal(*FarPastTime()); }

// Both operands as floats (an int becomes the nearest float); false for another representation.
bool asFloat(const Value& v, double& out) {
  if (auto* f = std::get_if<double>(&v)) return out = *f, true;
  // Converting an int above 2^53 can round. For example, 2^53 + 1 becomes 2^53.
  if (auto* i = std::get_if<int64_t>(&v)) return out = static_cast<double>(*i), true;
  return false;
}

// The operation is a template argument, so each switch on it below picks one branch at compile
// time.
enum class Arith { Plus, Minus, Times, Divided };

// The answer of an arithmetic operator written into a value record, so that a caller that
// consumes it at once needs no record of its own (see pureArith).
void setInt(RawData& out, int64_t v) { SetPureValue<int64_t>(out, types::KindInt, v); }
// Sets all three fields, so a reused record keeps no stale value or error. A null int that carries
// an error covers both a wrong representation and division by zero.
void setNoInt(RawData& out, const char* why) {
  out.Type = types::KindInt;
  out.Value = Value();
  out.Error = utils::Error::New(why);
}
// Unlike the int case, a float with no value carries no error. Error is cleared so a reused record
// does not keep an earlier failure.
void setFloat(RawData& out, bool set, double v) {
  if (set) return SetPureValue<double>(out, types::KindFloat, v);
  out.Type = types::KindFloat;
  out.Value = Value();
  out.Error = {};
}

template <Arith A>
void intsInto(const Value& l, const Value& r, RawData& out) {
  // Both operands must already hold int64_t; an int and a float never meet here, because mixed
  // rows use floatsInto.
  auto *a = std::get_if<int64_t>(&l), *b = std::get_if<int64_t>(&r);
  if (!a || !b) return setNoInt(out, "incorrect internal data type for int arithmetic");
  switch (A) {
    case Arith::Plus: return setInt(out, wrapAdd(*a, *b));
    case Arith::Minus: return setInt(out, wrapSub(*a, *b));
    case Arith::Times: return setInt(out, wrapMul(*a, *b));
    case Arith::Divided:
      if (*b == 0) return setNoInt(out, "division by zero");
      // INT64_MIN / -1 overflows and is undefined in C++. Negating through wrapSub gives 0 -
      // INT64_MIN, which wraps back to INT64_MIN.
      if (*b == -1) return setInt(out, wrapSub(0, *a));  // the smallest int stays itself
      // C++ division truncates toward zero, so -7 / 2 is -3.
      return setInt(out, *a / *b);
  }
}

template <Arith A>
void floatsInto(const Value& l, const Value& r, RawData& out) {
  double a = 0, b = 0;
  if (!asFloat(l, a) || !asFloat(r, b)) return setFloat(out, false, 0);
  switch (A) {
    case Arith::Plus: return setFloat(out, true, a + b);
    case Arith::Minus: return setFloat(out, true, a - b);
    case Arith::Times: return setFloat(out, true, a * b);
    // No zero check here. Under IEEE floats, 1.0 / 0 is infinity and 0.0 / 0 is NaN, and both are
    // stored as ordinary values.
    case Arith::Divided: return setFloat(out, true, a / b);
  }
}

// Allocates a new record for the pointer-returning combinator form. The in-place form reuses the
// same Into functions through pureArith.
template <void (*Into)(const Value&, const Value&, RawData&)>
RawDataPtr fresh(const Value& l, const Value& r) {
  auto out = std::make_shared<RawData>();
  Into(l, r, *out);
  return out;
}
template <Arith A>
RawDataPtr opInts(const Value& l, const Value& r) {
  return fresh<intsInto<A>>(l, r);
}
template <Arith A>
RawDataPtr opFloats(const Value& l, const Value& r) {
  return fresh<floatsInto<A>>(l, r);
}

// The value form of a handler of NUMBER_OP_ROWS: dataOpV2's null rule around the operation.
template <void (*Into)(const Value&, const Value&, RawData&), const types::Kind& NullKind>
void pureArith(const Value& bind, const Value& arg, RawData& out) {
  // Into must set Type, Value and Error itself, because nothing here resets them when both
  // operands are present. A missing operand yields a null of NullKind with no error.
  if (!bind.IsAbsent() && !arg.IsAbsent()) return Into(bind, arg, out);
  out.Type = NullKind;
  out.Value = Value();
  out.Error = {};
}

RawDataPtr opTimeMinusTime(const Value& l, const Value& r) {
  auto *a = std::get_if<TimePtr>(&l), *b = std::get_if<TimePtr>(&r);
  if (!a || !b || !*a || !*b) return noTime();
  // The subtrahend's sentinel decides first. For example, far future minus far past gives far
  // future, and far past minus far future gives far past.
  if (isPast(**b)) return farFuture();
  if (isFuture(**b)) return farPast();
  if (isPast(**a)) return farPast();
  if (isFuture(**a)) return farFuture();
  // Two ordinary times subtract as durations, with wrapping on overflow.
  return timeAt(DurationToTime(wrapSub(TimeToDuration(**a), TimeToDuration(**b))));
}

RawDataPtr opTimePlusTime(const Value& l, const Value& r) {
  auto *a = std::get_if<TimePtr>(&l), *b = std::get_if<TimePtr>(&r);
  if (!a || !b || !*a || !*b) return noTime();
  // As with subtraction, the second operand's sentinel wins, so far future plus far past gives far
  // past.
  if (isPast(**b)) return farPast();
  if (isFuture(**b)) return farFuture();
  if (isPast(**a)) return farPast();
  if (isFuture(**a)) return farFuture();
  // Each operand contributes its TimeToDuration value when its Unix seconds are negative, and its
  // Unix seconds otherwise. Only when both are negative is the sum turned back through
  // DurationToTime; otherwise it is read as Unix seconds.
  bool da = (*a)->Unix() < 0, db = (*b)->Unix() < 0;
  int64_t sum = wrapAdd(da ? TimeToDuration(**a) : (*a)->Unix(), db ? TimeToDuration(**b) : (*b)->Unix());
  if (da && db) return timeAt(DurationToTime(sum));
  return timeAt(utils::Time::Unix(sum, 0));
}

// Every time handler goes through dataOpV2 with KindTime as the kind of the result.
StepResult scaled(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref, ValueCombinator f) {
  return dataOpV2(e, b, c, ref, types::KindTime, f);
}

// The same operands with the time first.
RawDataPtr opIntTimesTime(const Value& l, const Value& r) { return opTimeTimesInt(r, l); }
RawDataPtr opFloatTimesTime(const Value& l, const Value& r) { return opTimeTimesFloat(r, l); }

// Defines one handler named name that hands op<A> to dataOpV2 as its combinator.
#define NUMBER_OP_ROW(name, A, op, resultKind)                                            \
  StepResult name(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) { \
    return dataOpV2(e, b, c, ref, resultKind, op<A>);                                   \
  }
// Expands to four handlers per operand pair. For example, (int, FloatV2) gives intPlusFloatV2,
// intMinusFloatV2, intTimesFloatV2 and intDividedFloatV2.
#define NUMBER_OP_ROWS(prefix, suffix, op, resultKind)                 \
  NUMBER_OP_ROW(prefix##Plus##suffix, Arith::Plus, op, resultKind)     \
  NUMBER_OP_ROW(prefix##Minus##suffix, Arith::Minus, op, resultKind)   \
  NUMBER_OP_ROW(prefix##Times##suffix, Arith::Times, op, resultKind)   \
  NUMBER_OP_ROW(prefix##Divided##suffix, Arith::Divided, op, resultKind)

// Only int with int stays in integers. Any float operand sends the pair through float arithmetic,
// with the int converted by asFloat.
NUMBER_OP_ROWS(int, IntV2, opInts, types::KindInt)
NUMBER_OP_ROWS(int, FloatV2, opFloats, types::KindFloat)
NUMBER_OP_ROWS(float, IntV2, opFloats, types::KindFloat)
NUMBER_OP_ROWS(float, FloatV2, opFloats, types::KindFloat)
#undef NUMBER_OP_ROWS
#undef NUMBER_OP_ROW

StepResult timePlusTimeV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  return scaled(e, b, c, ref, opTimePlusTime);
}
StepResult timeMinusTimeV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  return scaled(e, b, c, ref, opTimeMinusTime);
}
StepResult timeTimesIntV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  return scaled(e, b, c, ref, opTimeTimesInt);
}
StepResult timeTimesFloatV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  return scaled(e, b, c, ref, opTimeTimesFloat);
}
StepResult intTimesTimeV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  return scaled(e, b, c, ref, opIntTimesTime);
}
StepResult floatTimesTimeV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  return scaled(e, b, c, ref, opFloatTimesTime);
}

// Registers the four operators for one bound kind and argument kind, all with result type typ. The
// do-while(0) wrapper makes the expansion one statement that takes a trailing semicolon.
#define ADD_ARITH(t, kind, arg, prefix, suffix, typ)                            \
  do {                                                                          \
    (t).Add(kind, Op("+", arg), ROW(prefix##Plus##suffix)).Typ(typ);            \
    (t).Add(kind, Op("-", arg), ROW(prefix##Minus##suffix)).Typ(typ);           \
    (t).Add(kind, Op("*", arg), ROW(prefix##Times##suffix)).Typ(typ);           \
    (t).Add(kind, Op("/", arg), ROW(prefix##Divided##suffix)).Typ(typ);         \
  } while (0)

}  // namespace

RawDataPtr opTimeTimesInt(const Value& t, const Value& n) {
  auto* a = std::get_if<TimePtr>(&t);
  auto* k = std::get_if<int64_t>(&n);
  if (!a || !*a || !k) return noTime();
  // A sentinel stays itself whatever the factor, so far future times -1 is still far future.
  if (isPast(**a)) return farPast();
  if (isFuture(**a)) return farFuture();
  // An ordinary time scales as a duration, with wrapping on overflow.
  return timeAt(DurationToTime(wrapMul(TimeToDuration(**a), *k)));
}

RawDataPtr opTimeTimesFloat(const Value& t, const Value& x) {
  auto* a = std::get_if<TimePtr>(&t);
  auto* k = std::get_if<double>(&x);
  if (!a || !*a || !k) return noTime();
  if (isPast(**a)) return farPast();
  if (isFuture(**a)) return farFuture();
  // The product is formed in double, so the range can be checked before converting to int64_t; an
  // out-of-range conversion would be undefined behaviour.
  double p = static_cast<double>(TimeToDuration(**a)) * *k;
  // A product beyond the int range is unbounded: the sentinel of its sign; NaN has no time.
  if (std::isnan(p)) return noTime();
  // 2^63 is the smallest double beyond INT64_MAX. -2^63 itself fits in int64_t, which is why the
  // lower check is strict.
  if (p >= 9223372036854775808.0) return farFuture();
  if (p < -9223372036854775808.0) return farPast();
  return timeAt(DurationToTime(static_cast<int64_t>(p)));
}

// Keys each handler's address to its in-place form. The four prefix/suffix pairs must match those
// used for the handler definitions, or a handler has no pure form.
void AddPureArithmeticOps(PureOps& ops) {
#define PURE_ARITH(prefix, suffix, into, resultKind)                         \
  ops[&prefix##Plus##suffix] = &pureArith<into<Arith::Plus>, resultKind>;     \
  ops[&prefix##Minus##suffix] = &pureArith<into<Arith::Minus>, resultKind>;   \
  ops[&prefix##Times##suffix] = &pureArith<into<Arith::Times>, resultKind>;   \
  ops[&prefix##Divided##suffix] = &pureArith<into<Arith::Divided>, resultKind>;
  PURE_ARITH(int, IntV2, intsInto, types::KindInt)
  PURE_ARITH(int, FloatV2, floatsInto, types::KindFloat)
  PURE_ARITH(float, IntV2, floatsInto, types::KindFloat)
  PURE_ARITH(float, FloatV2, floatsInto, types::KindFloat)
#undef PURE_ARITH
}

// Each row pairs a bound kind with an operator and argument kind, its handler and its result type.
// Multiplication of a time by a number is registered in both orders.
void RegisterArithmeticOps(BoundTable& t) {
  using namespace types;
  ADD_ARITH(t, KindInt, KindInt, int, IntV2, KindInt);
  ADD_ARITH(t, KindInt, KindFloat, int, FloatV2, KindFloat);
  ADD_ARITH(t, KindFloat, KindInt, float, IntV2, KindFloat);
  ADD_ARITH(t, KindFloat, KindFloat, float, FloatV2, KindFloat);
  t.Add(KindInt, Op("*", KindTime), ROW(intTimesTimeV2)).Typ(KindTime);
  t.Add(KindFloat, Op("*", KindTime), ROW(floatTimesTimeV2)).Typ(KindTime);
  // Time plus or minus time takes its result type from rules::Time instead of a fixed kind.
  t.Add(KindTime, Op("+", KindTime), ROW(timePlusTimeV2)).Returns(rules::Time);
  t.Add(KindTime, Op("-", KindTime), ROW(timeMinusTimeV2)).Returns(rules::Time);
  t.Add(KindTime, Op("*", KindInt), ROW(timeTimesIntV2)).Typ(KindTime);
  t.Add(KindTime, Op("*", KindFloat), ROW(timeTimesFloatV2)).Typ(KindTime);
}

}  // namespace llx::builtins
