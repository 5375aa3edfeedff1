// "<", "<=", ">" and ">=" with a dict value on one side. The dict's run-time content decides how
// the two operands meet:
//
//   other side | dict holds an int     | dict holds a float    | dict holds a text         | else
//   int        | as ints               | as floats             | the dict text as an int   | conflict
//   float      | as floats             | as floats             | the dict text as a float  | conflict
//   text       | the text as an int    | the text as a float   | as texts (bytes)          | conflict
//
// A text is read as a number only against a number, and then as that number's kind. A failed
// comparison is an answer, not an error: a value-less bool carrying "type conflict for '<'" or
// "cannot parse <text> as number". The operands keep their sides throughout.
#include <string>
#include <string_view>

#include "llx/builtins/dict_ops.h"
#include "llx/builtins/families.h"
#include "llx/builtins/null_rules.h"
#include "llx/builtins/ordering.h"
#include "llx/exec/executor.h"

namespace llx::builtins {

namespace {

using exec::BlockExecutor;
using vesk::llx::Chunk;

template <Cmp C>
constexpr const char* opText() {
  switch (C) {
    case Cmp::LT: return "<";
    case Cmp::LTE: return "<=";
    case Cmp::GT: return ">";
    case Cmp::GTE: return ">=";
  }
  return "";
}

RawDataPtr failed(std::string text) {
  return std::make_shared<RawData>(types::KindBool, Value(), utils::Error::New(std::move(text)));
}
template <Cmp C>
RawDataPtr conflict() {
  return failed(std::string("type conflict for '") + opText<C>() + "'");
}
RawDataPtr unreadable(const std::string& text) { return failed("cannot parse " + text + " as number"); }

// The relation with the dict's side kept: d is the dict's number, t the other operand's.
template <Cmp C, bool DictLeft, class T>
RawDataPtr order(const T& d, const T& t) {
  return BoolData(DictLeft ? holds<C>(d, t) : holds<C>(t, d));
}

// Reading a whole text as an integer: an optional sign and decimal digits, within 64 bits.
bool readDecimal(const std::string& s, int64_t& out) {
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i == s.size()) return false;
  for (size_t j = i; j < s.size(); ++j)
    if (s[j] < '0' || s[j] > '9') return false;
  return readInt(s, out);
}

template <Cmp C, bool DictLeft>
RawDataPtr withInt(const Dict& d, int64_t t) {
  if (const auto* i = std::get_if<int64_t>(&d)) return order<C, DictLeft>(*i, t);
  if (const auto* f = std::get_if<double>(&d)) return order<C, DictLeft>(*f, static_cast<double>(t));
  if (const auto* s = std::get_if<std::string>(&d)) {
    int64_t n = 0;
    if (!readDecimal(*s, n)) return unreadable(*s);
    return order<C, DictLeft>(n, t);
  }
  return conflict<C>();
}

template <Cmp C, bool DictLeft>
RawDataPtr withFloat(const Dict& d, double t) {
  if (const auto* i = std::get_if<int64_t>(&d)) return order<C, DictLeft>(static_cast<double>(*i), t);
  if (const auto* f = std::get_if<double>(&d)) return order<C, DictLeft>(*f, t);
  if (const auto* s = std::get_if<std::string>(&d)) {
    double x = 0;
    if (!readFloat(*s, x)) return unreadable(*s);
    return order<C, DictLeft>(x, t);
  }
  return conflict<C>();
}

template <Cmp C, bool DictLeft>
RawDataPtr withText(const Dict& d, const std::string& t) {
  if (const auto* i = std::get_if<int64_t>(&d)) {
    int64_t n = 0;
    if (!readDecimal(t, n)) return unreadable(t);
    return order<C, DictLeft>(*i, n);
  }
  if (const auto* f = std::get_if<double>(&d)) {
    double x = 0;
    if (!readFloat(t, x)) return unreadable(t);
    return order<C, DictLeft>(*f, x);
  }
  if (const auto* s = std::get_if<std::string>(&d)) return order<C, DictLeft>(std::string_view(*s), std::string_view(t));
  return conflict<C>();
}

// A body on two set values: the dict on the side DictLeft says, the other operand of type T. A dict
// holding null on the argument's side is a null argument (false).
template <Cmp C, bool DictLeft, class T, RawDataPtr (*With)(const Dict&, const T&)>
RawDataPtr body(const Value& l, const Value& r) {
  const Value& dv = DictLeft ? l : r;
  const Value& tv = DictLeft ? r : l;
  if (dict::isNull(dv)) return BoolData(false);
  const Dict* d = dict::contentOf(dv);
  const T* t = std::get_if<T>(&tv);
  if (!d || !t) return conflict<C>();
  return With(*d, *t);
}

// Adapters giving every rule the (content, operand by reference) form.
template <Cmp C, bool DictLeft>
RawDataPtr refInt(const Dict& d, const int64_t& t) {
  return withInt<C, DictLeft>(d, t);
}
template <Cmp C, bool DictLeft>
RawDataPtr refFloat(const Dict& d, const double& t) {
  return withFloat<C, DictLeft>(d, t);
}
template <Cmp C, bool DictLeft>
RawDataPtr refText(const Dict& d, const std::string& t) {
  return withText<C, DictLeft>(d, t);
}

// Dict against dict: the right content picks the row, the left dict is the dict operand.
template <Cmp C>
RawDataPtr dictDict(const Value& l, const Value& r) {
  if (dict::isNull(l) || dict::isNull(r)) return BoolData(false);
  const Dict* a = dict::contentOf(l);
  const Dict* b = dict::contentOf(r);
  if (!a || !b) return conflict<C>();
  if (const auto* i = std::get_if<int64_t>(b)) return withInt<C, true>(*a, *i);
  if (const auto* f = std::get_if<double>(b)) return withFloat<C, true>(*a, *f);
  if (const auto* s = std::get_if<std::string>(b)) return withText<C, true>(*a, *s);
  return conflict<C>();
}

template <Cmp C>
RawDataPtr opDictInt(const Value& l, const Value& r) { return body<C, true, int64_t, refInt<C, true>>(l, r); }
template <Cmp C>
RawDataPtr opDictFloat(const Value& l, const Value& r) { return body<C, true, double, refFloat<C, true>>(l, r); }
template <Cmp C>
RawDataPtr opDictString(const Value& l, const Value& r) { return body<C, true, std::string, refText<C, true>>(l, r); }
template <Cmp C>
RawDataPtr opIntDict(const Value& l, const Value& r) { return body<C, false, int64_t, refInt<C, false>>(l, r); }
template <Cmp C>
RawDataPtr opFloatDict(const Value& l, const Value& r) { return body<C, false, double, refFloat<C, false>>(l, r); }
template <Cmp C>
RawDataPtr opStringDict(const Value& l, const Value& r) { return body<C, false, std::string, refText<C, false>>(l, r); }

// Every handler: a null binding (a dict holding null included) or a null argument answers false.
ORDER_ROWS(dict, IntV2, opDictInt, dict::nullAsAbsent)
ORDER_ROWS(dict, FloatV2, opDictFloat, dict::nullAsAbsent)
ORDER_ROWS(dict, StringV2, opDictString, dict::nullAsAbsent)
ORDER_ROWS(int, DictV2, opIntDict, dict::nullAsAbsent)
ORDER_ROWS(float, DictV2, opFloatDict, dict::nullAsAbsent)
ORDER_ROWS(string, DictV2, opStringDict, dict::nullAsAbsent)
ORDER_ROWS(dict, DictV2, dictDict, dict::nullAsAbsent)

}  // namespace

void RegisterDictOrderingOps(BoundTable& t) {
  using namespace types;
  ADD_ORDER(t, KindDict, KindInt, dict, IntV2);
  ADD_ORDER(t, KindDict, KindFloat, dict, FloatV2);
  ADD_ORDER(t, KindDict, KindString, dict, StringV2);
  ADD_ORDER(t, KindDict, KindDict, dict, DictV2);
  ADD_ORDER(t, KindInt, KindDict, int, DictV2);
  ADD_ORDER(t, KindFloat, KindDict, float, DictV2);
  ADD_ORDER(t, KindString, KindDict, string, DictV2);
}

}  // namespace llx::builtins
