// "&&" and "||" between bool, int, float, string, regex, time, list and map values. Every
// pairing follows one of three rules:
//   short circuit: the left side decides when it can (a list is always truthy here);
//   both sides:    the argument is resolved, then both truthiness values are combined (a list
//                  or map is truthy when it has an element);
//   constant:      true at once ("||" with a time on either side, time "&&" time).
#include <deque>

#include "llx/builtins/families.h"
#include "llx/builtins/result_types.h"
#include "llx/builtins/null_rules.h"
#include "llx/exec/executor.h"
#include "utils/sync.h"

namespace llx::builtins {

namespace {

using exec::BlockExecutor;
using vesk::llx::Chunk;

constexpr uint8_t kBool = types::KindBool.code, kInt = types::KindInt.code, kFloat = types::KindFloat.code,
                  kString = types::KindString.code, kRegex = types::KindRegex.code, kTime = types::KindTime.code,
                  kArray = types::KindArray.code, kMap = types::KindMap.code;

// Truthiness inside the both-sides comparators.
template <uint8_t K>
bool valueTruthy(const Value& v) {
  if constexpr (K == kTime) {
    return true;  // a time is not examined
  } else if constexpr (K == kArray) {
    const auto* l = std::get_if<ListPtr>(&v);
    return l && *l && !(*l)->empty();
  } else if constexpr (K == kMap) {
    if (const auto* m = std::get_if<MapPtr>(&v)) return *m && !(*m)->empty();
    if (const auto* m = std::get_if<IntMapPtr>(&v)) return *m && !(*m)->empty();
    return false;
  } else if constexpr (K == kBool) {
    return truthyBool(v);
  } else if constexpr (K == kInt) {
    return truthyInt(v);
  } else if constexpr (K == kFloat) {
    return truthyFloat(v);
  } else {
    return truthyString(v);
  }
}

// Truthiness of the short-circuit rule.
template <uint8_t K>
constexpr Truthiness shortTruthy() {
  if constexpr (K == kBool) return truthyBool;
  if constexpr (K == kInt) return truthyInt;
  if constexpr (K == kFloat) return truthyFloat;
  if constexpr (K == kString || K == kRegex) return truthyString;
  return truthyArray;
}

constexpr bool textual(uint8_t k) { return k == kString || k == kRegex; }

enum class Rule { ShortCircuit, BothSides, Constant };

template <uint8_t L, uint8_t R, bool And>
constexpr Rule ruleOf() {
  if (L == kTime || R == kTime) return (And && !(L == kTime && R == kTime)) ? Rule::BothSides : Rule::Constant;
  if (L == R || R == kBool || (L == kBool && R != kMap) || (textual(L) && textual(R))) return Rule::ShortCircuit;
  return Rule::BothSides;
}

template <uint8_t L, uint8_t R, bool And>
bool combine(const Value& l, const Value& r) {
  return And ? (valueTruthy<L>(l) && valueTruthy<R>(r)) : (valueTruthy<L>(l) || valueTruthy<R>(r));
}

template <uint8_t L, uint8_t R, bool And>
StepResult logicalV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  constexpr Rule rule = ruleOf<L, R, And>();
  if constexpr (rule == Rule::Constant) {
    return {SharedTrue(), 0, {}};
  } else if constexpr (rule == Rule::ShortCircuit) {
    if constexpr (And) return boolAndOpV2(e, b, c, ref, shortTruthy<L>(), shortTruthy<R>());
    return boolOrOpV2(e, b, c, ref, shortTruthy<L>(), shortTruthy<R>());
  } else {
    return boolOpV2(e, b, c, ref, combine<L, R, And>);
  }
}

// The handler names as the table lists them (kind word, And/Or, argument word, "V2"), kept for
// the life of the process.
const char* handlerName(const std::string& name) {
  static utils::Mutex mu;
  static std::deque<std::string> names SYNC_GUARDED_BY(mu);
  utils::MutexLock l(mu);
  names.push_back(name);
  return names.back().c_str();
}

std::string kindWord(uint8_t k) {
  switch (k) {
    case kBool: return "bool";
    case kInt: return "int";
    case kFloat: return "float";
    case kString: return "string";
    case kRegex: return "regex";
    case kTime: return "time";
    case kArray: return "array";
    default: return "map";
  }
}
std::string argWord(uint8_t k) {
  std::string w = kindWord(k);
  w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

template <uint8_t L, uint8_t R>
void addPair(BoundTable& t) {
  std::string andName = kindWord(L) + "And" + argWord(R) + "V2";
  std::string orName = kindWord(L) + "Or" + argWord(R) + "V2";
  RowSpec andRow{&logicalV2<L, R, true>, handlerName(andName)};
  RowSpec orRow{&logicalV2<L, R, false>, handlerName(orName)};
  types::Kind kind{L}, arg{R};
  if (L == kArray) {
    std::string argType(1, static_cast<char>(R));
    t.Add(kind, ElemOp(types::KindAny, "&&", argType), andRow).Returns(rules::Bool);
    t.Add(kind, ElemOp(types::KindAny, "||", argType), orRow).Returns(rules::Bool);
  } else {
    t.Add(kind, Op("&&", arg), andRow).Returns(rules::Bool);
    t.Add(kind, Op("||", arg), orRow).Returns(rules::Bool);
  }
}

template <uint8_t L, uint8_t... Rs>
void addRows(BoundTable& t) {
  (addPair<L, Rs>(t), ...);
}

}  // namespace

void RegisterLogicalOps(BoundTable& t) {
  addRows<kBool, kBool, kInt, kFloat, kString, kRegex, kTime, kArray, kMap>(t);
  addRows<kInt, kBool, kInt, kFloat, kString, kRegex, kTime, kArray, kMap>(t);
  addRows<kFloat, kBool, kInt, kFloat, kString, kRegex, kTime, kArray, kMap>(t);
  addRows<kRegex, kBool, kInt, kFloat, kString, kRegex, kTime, kArray, kMap>(t);
  addRows<kTime, kBool, kInt, kFloat, kString, kRegex, kTime, kArray, kMap>(t);
  addRows<kArray, kBool, kInt, kFloat, kString, kRegex, kArray>(t);
  addRows<kMap, kInt, kFloat, kString, kRegex, kTime>(t);
  // A map with a bool: true only when both sides are null ("&&"), false only then ("||").
  t.Add(types::KindMap, Op("&&", types::KindBool), ROW(chunkEqFalseV2)).Returns(rules::Bool);
  t.Add(types::KindMap, Op("||", types::KindBool), ROW(chunkNeqTrueV2)).Returns(rules::Bool);
}

void RegisterStringLogicalOps(BoundTable& t) {
  addRows<kString, kBool, kInt, kFloat, kString, kRegex, kTime, kArray, kMap>(t);
}

}  // namespace llx::builtins
