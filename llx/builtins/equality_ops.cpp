// "==" and "!=" between the simple kinds and against the null and empty literals.
#include <re2/re2.h>

#include "llx/builtins/equality_ops.h"
#include "llx/builtins/families.h"
#include "llx/builtins/result_types.h"
#include "llx/builtins/null_rules.h"
#include "llx/builtins/pure_ops.h"
#include "llx/exec/executor.h"

namespace llx::builtins {

namespace {
// Yields a pointer to the alternative of type T inside the Value, or nullptr when the Value holds
// any other alternative, so each comparator below answers false for a mismatched side instead of
// failing.
template <class T>
const T* as(const Value& v) {
  return std::get_if<T>(&v);
}
}  // namespace

bool patternFinds(const std::string& pattern, const std::string& text) {
  RE2::Options opts;
  // A pattern that fails to compile would otherwise be written to RE2's error log; it is compiled
  // anew on every call.
  opts.set_log_errors(false);
  RE2 re(pattern, opts);
  if (!re.ok()) return false;
  // PartialMatch searches anywhere in the text, so pattern "b+" finds a match in "abbc" without
  // anchors.
  return RE2::PartialMatch(text, re);
}

bool isSentinelTime(const utils::Time& t) {
  return t.Equal(*FarFutureTime()) || t.Equal(*FarPastTime());
}

bool opBoolCmpBool(const Value& l, const Value& r) {
  auto *a = as<bool>(l), *b = as<bool>(r);
  // Both sides must hold a bool; if either holds another alternative, the answer is false.
  return a && b && *a == *b;
}
bool opIntCmpInt(const Value& l, const Value& r) {
  auto *a = as<int64_t>(l), *b = as<int64_t>(r);
  return a && b && *a == *b;
}
bool opFloatCmpFloat(const Value& l, const Value& r) {
  auto *a = as<double>(l), *b = as<double>(r);
  return a && b && *a == *b;
}
bool opStringCmpString(const Value& l, const Value& r) {
  auto *a = as<std::string>(l), *b = as<std::string>(r);
  return a && b && *a == *b;
}
bool opTimeCmpTime(const Value& l, const Value& r) {
  auto *a = as<TimePtr>(l), *b = as<TimePtr>(r);
  if (!a || !b) return false;
  // Two null time pointers are equal; one null and one set are not.
  if (!*a || !*b) return !*a && !*b;
  // Any two sentinels count as equal, so the far-future time compares equal to the far-past time.
  if (isSentinelTime(**a) && isSentinelTime(**b)) return true;
  return (*a)->Equal(**b);
}
bool opIntCmpFloat(const Value& l, const Value& r) {
  auto* a = as<int64_t>(l);
  auto* b = as<double>(r);
  // The int is widened to double before comparing, so 3 == 3.0 is true.
  return a && b && static_cast<double>(*a) == *b;
}
// Reuses the int-first body with the sides swapped, as do the other one-line mirrors below.
bool opFloatCmpInt(const Value& l, const Value& r) { return opIntCmpFloat(r, l); }
bool opStringCmpInt(const Value& l, const Value& r) {
  auto* a = as<std::string>(l);
  auto* b = as<int64_t>(r);
  // The comparison is textual: the string must equal exactly what intText writes for the int, with
  // no parsing of the string as a number.
  return a && b && *a == intText(*b);
}
bool opIntCmpString(const Value& l, const Value& r) { return opStringCmpInt(r, l); }
bool opStringCmpFloat(const Value& l, const Value& r) {
  auto* a = as<std::string>(l);
  auto* b = as<double>(r);
  return a && b && *a == floatText(*b);
}
bool opFloatCmpString(const Value& l, const Value& r) { return opStringCmpFloat(r, l); }
bool opStringCmpBool(const Value& l, const Value& r) {
  auto* a = as<std::string>(l);
  auto* b = as<bool>(r);
  // Only the lowercase words match, so "True" is not equal to true.
  return a && b && *a == (*b ? "true" : "false");
}
bool opBoolCmpString(const Value& l, const Value& r) { return opStringCmpBool(r, l); }
bool opStringCmpRegex(const Value& l, const Value& r) {
  auto *a = as<std::string>(l), *b = as<std::string>(r);
  // The right side is taken as the pattern and the left as the text searched.
  return a && b && patternFinds(*b, *a);
}
bool opRegexCmpString(const Value& l, const Value& r) { return opStringCmpRegex(r, l); }
bool opIntCmpRegex(const Value& l, const Value& r) {
  auto* a = as<int64_t>(l);
  auto* b = as<std::string>(r);
  // The int is rendered as text, and that text is searched by the pattern on the right.
  return a && b && patternFinds(*b, intText(*a));
}
bool opRegexCmpInt(const Value& l, const Value& r) { return opIntCmpRegex(r, l); }
bool opFloatCmpRegex(const Value& l, const Value& r) {
  auto* a = as<double>(l);
  auto* b = as<std::string>(r);
  return a && b && patternFinds(*b, floatText(*a));
}
bool opRegexCmpFloat(const Value& l, const Value& r) { return opFloatCmpRegex(r, l); }

namespace {

using exec::BlockExecutor;
using vesk::llx::Chunk;

// The left value is absent; under boolOpV2 the binding is set whenever this runs.
bool opAnyCmpNil(const Value& l, const Value&) { return l.IsAbsent(); }
// The kind-specific nil bodies exist only so that each row names its own handler; all of them
// defer to opAnyCmpNil.
bool opStringCmpNil(const Value& l, const Value& r) { return opAnyCmpNil(l, r); }
bool opBoolCmpNil(const Value& l, const Value& r) { return opAnyCmpNil(l, r); }
bool opIntCmpNil(const Value& l, const Value& r) { return opAnyCmpNil(l, r); }
bool opFloatCmpNil(const Value& l, const Value& r) { return opAnyCmpNil(l, r); }
// The binding holds no time: absent, or an absent time.
bool opTimeCmpNil(const RawData& bind, const RawData&) {
  // Takes whole RawData rather than Values, so this body is left out of EQ_VALUE_PAIRS and gets no
  // pure form.
  if (bind.Value.IsAbsent()) return true;
  const auto* t = std::get_if<TimePtr>(&bind.Value);
  // A set binding that holds no time alternative at all also counts as nil here.
  return !t || !*t;
}

// The pairs whose body takes the set values of both sides (the null rule of boolOpV2).
#define EQ_VALUE_PAIRS(X)  \
  X(boolCmpBoolV2, boolNotBoolV2, opBoolCmpBool) \
  X(intCmpIntV2, intNotIntV2, opIntCmpInt) \
  X(floatCmpFloatV2, floatNotFloatV2, opFloatCmpFloat) \
  X(stringCmpStringV2, stringNotStringV2, opStringCmpString) \
  X(intCmpFloatV2, intNotFloatV2, opIntCmpFloat) \
  X(floatCmpIntV2, floatNotIntV2, opFloatCmpInt) \
  X(stringCmpBoolV2, stringNotBoolV2, opStringCmpBool) \
  X(boolCmpStringV2, boolNotStringV2, opBoolCmpString) \
  X(stringCmpIntV2, stringNotIntV2, opStringCmpInt) \
  X(intCmpStringV2, intNotStringV2, opIntCmpString) \
  X(stringCmpFloatV2, stringNotFloatV2, opStringCmpFloat) \
  X(floatCmpStringV2, floatNotStringV2, opFloatCmpString) \
  X(stringCmpRegexV2, stringNotRegexV2, opStringCmpRegex) \
  X(regexCmpStringV2, regexNotStringV2, opRegexCmpString) \
  X(intCmpRegexV2, intNotRegexV2, opIntCmpRegex) \
  X(regexCmpIntV2, regexNotIntV2, opRegexCmpInt) \
  X(floatCmpRegexV2, floatNotRegexV2, opFloatCmpRegex) \
  X(regexCmpFloatV2, regexNotFloatV2, opRegexCmpFloat) \
  X(timeCmpTimeV2, timeNotTimeV2, opTimeCmpTime) \
  X(stringCmpNilV2, stringNotNilV2, opStringCmpNil) \
  X(boolCmpNilV2, boolNotNilV2, opBoolCmpNil) \
  X(intCmpNilV2, intNotNilV2, opIntCmpNil) \
  X(floatCmpNilV2, floatNotNilV2, opFloatCmpNil)
// Defines the == and != bound handler of each listed pair through EQ_PAIR; the time/nil pair
// follows separately because its body takes RawData.
EQ_VALUE_PAIRS(EQ_PAIR)
EQ_PAIR(timeCmpNilV2, timeNotNilV2, opTimeCmpNil)

// The value form of a handler of EQ_VALUE_PAIRS, and of the constant rows: boolOpV2's null rule
// (boolNotOpV2's when negated) around the body.
template <bool Negate, ValuePredicate Body>
void eqPure(const Value& bind, const Value& arg, RawData& out) {
  const bool bindNull = bind.IsAbsent(), argNull = arg.IsAbsent();
  bool v;
  // Worked cases: null == null gives true != false = true, and null != null gives true != true =
  // false. With one side absent, == gives false and != gives true.
  if (bindNull) v = argNull != Negate;
  else if (argNull) v = Negate;
  else v = Body(bind, arg) != Negate;
  // The result is always written as a bool-kind value into out.
  SetPureValue<bool>(out, types::KindBool, v);
}
// Constant bodies for the four chunk rows. They still pass through eqPure's null rule, so
// chunkEqTrueV2's pure form yields false when exactly one side is absent.
bool alwaysTrue(const Value&, const Value&) { return true; }
bool alwaysFalse(const Value&, const Value&) { return false; }

// Binding only; the argument is not resolved. A set value that is not text (an ip) counts as
// not empty.
StepResult stringCmpEmptyV2(BlockExecutor&, const RawDataPtr& b, const Chunk&, uint64_t) {
  // An absent binding, or no binding at all, equals the empty literal.
  if (!b || b->Value.IsAbsent()) return {SharedTrue(), 0, {}};
  const auto* s = std::get_if<std::string>(&b->Value);
  // A set binding equals empty only if it is an empty string.
  return {BoolData(s && s->empty()), 0, {}};
}
StepResult stringNotEmptyV2(BlockExecutor&, const RawDataPtr& b, const Chunk&, uint64_t) {
  if (!b || b->Value.IsAbsent()) return {SharedFalse(), 0, {}};
  const auto* s = std::get_if<std::string>(&b->Value);
  // Mirrors stringCmpEmptyV2: absent is not "not empty", and any set non-string value is.
  return {BoolData(!s || !s->empty()), 0, {}};
}

// Each call adds two rows for the kind pair, == and !=, both typed to return bool.
void pair(BoundTable& t, types::Kind k, types::Kind arg, RowSpec eq, RowSpec neq) {
  t.Add(k, Op("==", arg), eq).Returns(rules::Bool);
  t.Add(k, Op("!=", arg), neq).Returns(rules::Bool);
}
void never(BoundTable& t, types::Kind k, types::Kind arg) {
  // For kind pairs that can never be equal: == is constantly false and != constantly true.
  pair(t, k, arg, ROW(chunkEqFalseV2), ROW(chunkNeqTrueV2));
}

}  // namespace

// Maps each bound handler's address to its value form; findPure looks up a row's handler in this
// map. The time/nil handlers and the empty-test handlers are not mapped and stay on the bound
// path.
void AddPureEqualityOps(PureOps& ops) {
#define PURE_PAIR(eq, neq, body)           \
  ops[&(eq)] = &eqPure<false, body>;       \
  ops[&(neq)] = &eqPure<true, body>;
  EQ_VALUE_PAIRS(PURE_PAIR)
#undef PURE_PAIR
  ops[&chunkEqTrueV2] = &eqPure<false, alwaysTrue>;
  // Each chunk row is built from a constant body plus a Negate flag, for example chunkNeqTrueV2 =
  // negated alwaysFalse.
  ops[&chunkEqFalseV2] = &eqPure<false, alwaysFalse>;
  ops[&chunkNeqFalseV2] = &eqPure<true, alwaysTrue>;
  ops[&chunkNeqTrueV2] = &eqPure<true, alwaysFalse>;
}

void RegisterEqualityOps(BoundTable& t) {
  using namespace types;
  // null: answered by the null rules alone.
  for (Kind a : {KindNull, KindBool, KindInt, KindFloat, KindString, KindRegex, KindTime, KindDict, KindEmpty,
                 KindArray, KindMap, KindResource, KindFunction}) {
    // Null equals both null and empty, yet != is false only against null, so null != empty is also
    // true.
    bool same = a == KindNull || a == KindEmpty;
    t.Add(KindNull, Op("==", a), same ? ROW(chunkEqTrueV2) : ROW(chunkEqFalseV2)).Returns(rules::Bool);
    t.Add(KindNull, Op("!=", a), a == KindNull ? ROW(chunkNeqFalseV2) : ROW(chunkNeqTrueV2)).Returns(rules::Bool);
  }

  pair(t, KindBool, KindNull, ROW(boolCmpNilV2), ROW(boolNotNilV2));
  // An empty literal on the right is answered by the same nil handlers as null.
  pair(t, KindBool, KindEmpty, ROW(boolCmpNilV2), ROW(boolNotNilV2));
  pair(t, KindBool, KindBool, ROW(boolCmpBoolV2), ROW(boolNotBoolV2));
  pair(t, KindBool, KindString, ROW(boolCmpStringV2), ROW(boolNotStringV2));
  // A bool is never equal to these kinds; kinds not listed get no row here.
  for (Kind a : {KindInt, KindFloat, KindRegex, KindTime, KindArray, KindMap, KindResource, KindFunction})
    never(t, KindBool, a);

  pair(t, KindInt, KindNull, ROW(intCmpNilV2), ROW(intNotNilV2));
  pair(t, KindInt, KindEmpty, ROW(intCmpNilV2), ROW(intNotNilV2));
  pair(t, KindInt, KindInt, ROW(intCmpIntV2), ROW(intNotIntV2));
  pair(t, KindInt, KindFloat, ROW(intCmpFloatV2), ROW(intNotFloatV2));
  pair(t, KindInt, KindString, ROW(intCmpStringV2), ROW(intNotStringV2));
  pair(t, KindInt, KindRegex, ROW(intCmpRegexV2), ROW(intNotRegexV2));
  // Only the array row is constant for int; other kinds such as map get no row from this function.
  never(t, KindInt, KindArray);

  pair(t, KindFloat, KindNull, ROW(floatCmpNilV2), ROW(floatNotNilV2));
  pair(t, KindFloat, KindEmpty, ROW(floatCmpNilV2), ROW(floatNotNilV2));
  pair(t, KindFloat, KindInt, ROW(floatCmpIntV2), ROW(floatNotIntV2));
  pair(t, KindFloat, KindFloat, ROW(floatCmpFloatV2), ROW(floatNotFloatV2));
  pair(t, KindFloat, KindString, ROW(floatCmpStringV2), ROW(floatNotStringV2));
  pair(t, KindFloat, KindRegex, ROW(floatCmpRegexV2), ROW(floatNotRegexV2));
  never(t, KindFloat, KindArray);

  // The regex kind reuses the string handlers, so regex == regex compares pattern text and does
  // not run a match.
  pair(t, KindRegex, KindNull, ROW(stringCmpNilV2), ROW(stringNotNilV2));
  // Against empty, the regex kind uses the binding-only empty test, not the nil handler used for
  // null.
  pair(t, KindRegex, KindEmpty, ROW(stringCmpEmptyV2), ROW(stringNotEmptyV2));
  pair(t, KindRegex, KindRegex, ROW(stringCmpStringV2), ROW(stringNotStringV2));
  pair(t, KindRegex, KindInt, ROW(regexCmpIntV2), ROW(regexNotIntV2));
  pair(t, KindRegex, KindFloat, ROW(regexCmpFloatV2), ROW(regexNotFloatV2));
  pair(t, KindRegex, KindString, ROW(regexCmpStringV2), ROW(regexNotStringV2));
  never(t, KindRegex, KindBool);
  never(t, KindRegex, KindArray);

  pair(t, KindTime, KindNull, ROW(timeCmpNilV2), ROW(timeNotNilV2));
  pair(t, KindTime, KindEmpty, ROW(timeCmpNilV2), ROW(timeNotNilV2));
  pair(t, KindTime, KindTime, ROW(timeCmpTimeV2), ROW(timeNotTimeV2));

  // Version and ip get only their null and empty rows from this function.
  for (Kind k : {KindVersion, KindIP}) {
    pair(t, k, KindNull, ROW(stringCmpNilV2), ROW(stringNotNilV2));
    pair(t, k, KindEmpty, ROW(stringCmpEmptyV2), ROW(stringNotEmptyV2));
  }
}

void RegisterStringEqualityOps(BoundTable& t) {
  using namespace types;
  pair(t, KindString, KindNull, ROW(stringCmpNilV2), ROW(stringNotNilV2));
  pair(t, KindString, KindEmpty, ROW(stringCmpEmptyV2), ROW(stringNotEmptyV2));
  pair(t, KindString, KindString, ROW(stringCmpStringV2), ROW(stringNotStringV2));
  // A string compared with a regex runs a pattern search, so "abc" == /b/ is true.
  pair(t, KindString, KindRegex, ROW(stringCmpRegexV2), ROW(stringNotRegexV2));
  pair(t, KindString, KindBool, ROW(stringCmpBoolV2), ROW(stringNotBoolV2));
  pair(t, KindString, KindInt, ROW(stringCmpIntV2), ROW(stringNotIntV2));
  pair(t, KindString, KindFloat, ROW(stringCmpFloatV2), ROW(stringNotFloatV2));
  never(t, KindString, KindArray);
}

}  // namespace llx::builtins
