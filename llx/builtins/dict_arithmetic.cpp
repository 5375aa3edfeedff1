// "+", "-", "*" and "/" with a dict value on one side. The dict counts as a number only when it
// holds an int or a float (a text is never read as a number here). Two ints give an int with
// two's-complement wrapping and division truncated toward zero; a float on either side gives IEEE
// float arithmetic. A dict that cannot take part gives a value-less null carrying a message that
// names the dict's side; the call itself succeeds. A null on either side (a dict holding null
// included) gives a value without content.
#include <string>

#include "llx/builtins/arithmetic_ops.h"
#include "llx/builtins/dict_ops.h"
#include "llx/builtins/families.h"
#include "llx/builtins/result_types.h"
#include "llx/builtins/null_rules.h"
#include "llx/exec/executor.h"

namespace llx::builtins {

namespace {

using exec::BlockExecutor;
using vesk::llx::Chunk;

enum class Arith { Plus, Minus, Times, Divided };

template <Arith A>
constexpr const char* opText() {
  switch (A) {
    case Arith::Plus: return "+";
    case Arith::Minus: return "-";
    case Arith::Times: return "*";
    case Arith::Divided: return "/";
  }
  return "";
}

RawDataPtr failure(std::string text) {
  return std::make_shared<RawData>(types::KindNull, Value(), utils::Error::New(std::move(text)));
}
template <Arith A, bool DictLeft>
RawDataPtr notNumber() {
  return failure(std::string(DictLeft ? "left" : "right") + " side of `" + opText<A>() + "` operation is not number");
}
RawDataPtr noContent(const types::Type& t) { return std::make_shared<RawData>(t, Value()); }

int64_t wrapAdd(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
int64_t wrapSub(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
int64_t wrapMul(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }

template <Arith A>
RawDataPtr ints(int64_t a, int64_t b) {
  switch (A) {
    case Arith::Plus: return IntData(wrapAdd(a, b));
    case Arith::Minus: return IntData(wrapSub(a, b));
    case Arith::Times: return IntData(wrapMul(a, b));
    case Arith::Divided:
      if (b == 0) return failure("division by zero");
      if (b == -1) return IntData(wrapSub(0, a));  // the smallest int stays itself
      return IntData(a / b);
  }
  return failure("unknown operator");
}

template <Arith A>
RawDataPtr floats(double a, double b) {
  switch (A) {
    case Arith::Plus: return FloatData(a + b);
    case Arith::Minus: return FloatData(a - b);
    case Arith::Times: return FloatData(a * b);
    case Arith::Divided: return FloatData(a / b);
  }
  return failure("unknown operator");
}

// The null type of a row's value without content: what the row declares for the compiler, and a
// dict null for the rows under the dict kind, which declare nothing.
const types::Type& dictNull() {
  static const types::Type t(types::KindDict);
  return t;
}
const types::Type& floatNull() {
  static const types::Type t(types::KindFloat);
  return t;
}
const types::Type& timeNull() {
  static const types::Type t(types::KindTime);
  return t;
}

// A dict with a number; the operands keep their sides.
template <Arith A, bool DictLeft, class T>
RawDataPtr withNumber(const Value& l, const Value& r, const types::Type& nullType) {
  const Value& dv = DictLeft ? l : r;
  const Value& pv = DictLeft ? r : l;
  if (dict::isNull(dv)) return noContent(nullType);
  const Dict* d = dict::contentOf(dv);
  const T* p = std::get_if<T>(&pv);
  if (!p) return noContent(nullType);
  if (!d) return notNumber<A, DictLeft>();
  if constexpr (std::is_same_v<T, int64_t>) {
    if (const auto* i = std::get_if<int64_t>(d)) return DictLeft ? ints<A>(*i, *p) : ints<A>(*p, *i);
  } else {
    if (const auto* i = std::get_if<int64_t>(d)) {
      double x = static_cast<double>(*i);
      return DictLeft ? floats<A>(x, *p) : floats<A>(*p, x);
    }
  }
  if (const auto* f = std::get_if<double>(d)) {
    double y = static_cast<double>(*p);
    return DictLeft ? floats<A>(*f, y) : floats<A>(y, *f);
  }
  return notNumber<A, DictLeft>();
}

#define ARITH_BODY(name, A, DictLeft, T, nullType) \
  RawDataPtr name(const Value& l, const Value& r) { return withNumber<A, DictLeft, T>(l, r, nullType()); }
#define ARITH_BODIES(prefix, suffix, DictLeft, T, nullType)              \
  ARITH_BODY(prefix##Plus##suffix, Arith::Plus, DictLeft, T, nullType)       \
  ARITH_BODY(prefix##Minus##suffix, Arith::Minus, DictLeft, T, nullType)     \
  ARITH_BODY(prefix##Times##suffix, Arith::Times, DictLeft, T, nullType)     \
  ARITH_BODY(prefix##Divided##suffix, Arith::Divided, DictLeft, T, nullType)

ARITH_BODIES(opDict, Int, true, int64_t, dictNull)
ARITH_BODIES(opDict, Float, true, double, dictNull)
ARITH_BODIES(opInt, Dict, false, int64_t, floatNull)
ARITH_BODIES(opFloat, Dict, false, double, floatNull)
#undef ARITH_BODIES
#undef ARITH_BODY

// The dict's text first, the argument's after it.
RawDataPtr opDictPlusString(const Value& l, const Value& r) {
  if (dict::isNull(l)) return noContent(dictNull());
  const Dict* d = dict::contentOf(l);
  const auto* p = std::get_if<std::string>(&r);
  if (!p) return noContent(dictNull());
  const auto* s = d ? std::get_if<std::string>(d) : nullptr;
  if (!s) return failure("dict value does not support `+` operation with string");
  return StringData(*s + *p);
}

// A time scaled by the dict's number; the time is the first input whichever side it stood on.
template <bool DictLeft>
RawDataPtr timeScaled(const Value& l, const Value& r) {
  const Value& dv = DictLeft ? l : r;
  const Value& tv = DictLeft ? r : l;
  if (dict::isNull(dv)) return noContent(timeNull());
  const Dict* d = dict::contentOf(dv);
  if (d) {
    if (const auto* i = std::get_if<int64_t>(d)) return opTimeTimesInt(tv, Value(*i));
    if (const auto* f = std::get_if<double>(d)) return opTimeTimesFloat(tv, Value(*f));
  }
  return failure(std::string(DictLeft ? "left" : "right") + " side of `*` operation is not compatible with `time`");
}
RawDataPtr opDictTimesTime(const Value& l, const Value& r) { return timeScaled<true>(l, r); }
RawDataPtr opTimeTimesDict(const Value& l, const Value& r) { return timeScaled<false>(l, r); }

// Every handler: the argument resolved, a null on either side gives a value without content.
#define ARITH_ROW(name, body, nullType)                                                   \
  StepResult name(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) { \
    return dataOpV2(e, dict::nullAsAbsent(b), c, ref, nullType(), body);                \
  }
#define ARITH_ROWS(prefix, suffix, bodyPrefix, bodySuffix, nullType)      \
  ARITH_ROW(prefix##Plus##suffix, bodyPrefix##Plus##bodySuffix, nullType)       \
  ARITH_ROW(prefix##Minus##suffix, bodyPrefix##Minus##bodySuffix, nullType)     \
  ARITH_ROW(prefix##Times##suffix, bodyPrefix##Times##bodySuffix, nullType)     \
  ARITH_ROW(prefix##Divided##suffix, bodyPrefix##Divided##bodySuffix, nullType)

ARITH_ROWS(dict, IntV2, opDict, Int, dictNull)
ARITH_ROWS(dict, FloatV2, opDict, Float, dictNull)
ARITH_ROWS(int, DictV2, opInt, Dict, floatNull)
ARITH_ROWS(float, DictV2, opFloat, Dict, floatNull)
ARITH_ROW(dictPlusStringV2, opDictPlusString, dictNull)
ARITH_ROW(dictTimesTimeV2, opDictTimesTime, timeNull)
ARITH_ROW(timeTimesDictV2, opTimeTimesDict, timeNull)
#undef ARITH_ROWS
#undef ARITH_ROW

}  // namespace

void RegisterDictArithmeticOps(BoundTable& t) {
  using namespace types;
  t.Add(KindDict, Op("+", KindInt), ROW(dictPlusIntV2)).Returns(rules::Dict);
  t.Add(KindDict, Op("-", KindInt), ROW(dictMinusIntV2)).Returns(rules::Dict);
  t.Add(KindDict, Op("*", KindInt), ROW(dictTimesIntV2)).Returns(rules::Dict);
  t.Add(KindDict, Op("/", KindInt), ROW(dictDividedIntV2)).Returns(rules::Dict);
  t.Add(KindDict, Op("+", KindFloat), ROW(dictPlusFloatV2)).Returns(rules::Dict);
  t.Add(KindDict, Op("-", KindFloat), ROW(dictMinusFloatV2)).Returns(rules::Dict);
  t.Add(KindDict, Op("*", KindFloat), ROW(dictTimesFloatV2)).Returns(rules::Dict);
  t.Add(KindDict, Op("/", KindFloat), ROW(dictDividedFloatV2)).Returns(rules::Dict);
  t.Add(KindDict, Op("+", KindString), ROW(dictPlusStringV2)).Returns(rules::String);
  t.Add(KindDict, Op("*", KindTime), ROW(dictTimesTimeV2)).Returns(rules::Time);

  t.Add(KindInt, Op("+", KindDict), ROW(intPlusDictV2)).Typ(KindFloat);
  t.Add(KindInt, Op("-", KindDict), ROW(intMinusDictV2)).Typ(KindFloat);
  t.Add(KindInt, Op("*", KindDict), ROW(intTimesDictV2)).Typ(KindFloat);
  t.Add(KindInt, Op("/", KindDict), ROW(intDividedDictV2)).Typ(KindFloat);
  t.Add(KindFloat, Op("+", KindDict), ROW(floatPlusDictV2)).Typ(KindFloat);
  t.Add(KindFloat, Op("-", KindDict), ROW(floatMinusDictV2)).Typ(KindFloat);
  t.Add(KindFloat, Op("*", KindDict), ROW(floatTimesDictV2)).Typ(KindFloat);
  t.Add(KindFloat, Op("/", KindDict), ROW(floatDividedDictV2)).Typ(KindFloat);
  t.Add(KindTime, Op("*", KindDict), ROW(timeTimesDictV2)).Typ(KindTime);
}

}  // namespace llx::builtins
