// "&&" and "||" with a dict value on one side or both. The argument is always resolved; a null on
// either side (a dict holding null included) answers by the null rule of "==" (true exactly when
// both are null); otherwise each side is judged by its own truthiness and the two are combined. A
// time is truthy without being read, so "||" with a time is true and "&&" gives the dict's own
// truthiness.
#include <string>

#include "llx/builtins/dict_ops.h"
#include "llx/builtins/families.h"
#include "llx/builtins/result_types.h"
#include "llx/builtins/null_rules.h"
#include "llx/exec/executor.h"

namespace llx::builtins {

namespace dict {

bool truthyDict(const Dict& d) {
  if (const auto* b = std::get_if<bool>(&d)) return *b;
  if (const auto* i = std::get_if<int64_t>(&d)) return *i != 0;
  if (const auto* f = std::get_if<double>(&d)) return *f != 0.0;
  if (const auto* s = std::get_if<std::string>(&d)) return !s->empty();
  if (const auto* l = std::get_if<DictListPtr>(&d)) return *l && !(*l)->empty();
  if (const auto* m = std::get_if<DictMapPtr>(&d)) return *m && !(*m)->empty();
  return false;
}

}  // namespace dict

namespace {

using exec::BlockExecutor;
using vesk::llx::Chunk;

// Truthiness of a set operand by the kind of its row.
bool truthyDictValue(const Value& v) {
  const Dict* d = dict::contentOf(v);
  return d && dict::truthyDict(*d);
}
bool truthyTime(const Value&) { return true; }
bool truthyList(const Value& v) {
  const auto* l = std::get_if<ListPtr>(&v);
  return l && *l && !(*l)->empty();
}
// A map with text keys or with int keys: by its number of entries.
bool truthyMap(const Value& v) {
  if (const auto* m = std::get_if<MapPtr>(&v)) return *m && !(*m)->empty();
  if (const auto* m = std::get_if<IntMapPtr>(&v)) return *m && !(*m)->empty();
  return false;
}

template <Truthiness L, Truthiness R>
bool both(const Value& l, const Value& r) {
  return L(l) && R(r);
}
template <Truthiness L, Truthiness R>
bool either(const Value& l, const Value& r) {
  return L(l) || R(r);
}

// The two bodies (op<Left>And<Right>, op<Left>Or<Right>) and their handlers.
#define LOGIC_PAIR(lw, Lw, rw, L, R)                                                               \
  bool op##Lw##And##rw(const Value& l, const Value& r) { return both<L, R>(l, r); }               \
  bool op##Lw##Or##rw(const Value& l, const Value& r) { return either<L, R>(l, r); }              \
  StepResult lw##And##rw##V2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) { \
    return rawboolOpV2(e, b, c, ref, dict::eqNullRule<op##Lw##And##rw>);                           \
  }                                                                                                \
  StepResult lw##Or##rw##V2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {  \
    return rawboolOpV2(e, b, c, ref, dict::eqNullRule<op##Lw##Or##rw>);                            \
  }

LOGIC_PAIR(dict, Dict, Bool, truthyDictValue, truthyBool)
LOGIC_PAIR(dict, Dict, Int, truthyDictValue, truthyInt)
LOGIC_PAIR(dict, Dict, Float, truthyDictValue, truthyFloat)
LOGIC_PAIR(dict, Dict, String, truthyDictValue, truthyString)
LOGIC_PAIR(dict, Dict, Regex, truthyDictValue, truthyString)
LOGIC_PAIR(dict, Dict, Time, truthyDictValue, truthyTime)
LOGIC_PAIR(dict, Dict, Dict, truthyDictValue, truthyDictValue)
LOGIC_PAIR(dict, Dict, Array, truthyDictValue, truthyList)
LOGIC_PAIR(dict, Dict, Map, truthyDictValue, truthyMap)
LOGIC_PAIR(bool, Bool, Dict, truthyBool, truthyDictValue)
LOGIC_PAIR(int, Int, Dict, truthyInt, truthyDictValue)
LOGIC_PAIR(float, Float, Dict, truthyFloat, truthyDictValue)
LOGIC_PAIR(string, String, Dict, truthyString, truthyDictValue)
LOGIC_PAIR(regex, Regex, Dict, truthyString, truthyDictValue)
LOGIC_PAIR(time, Time, Dict, truthyTime, truthyDictValue)
LOGIC_PAIR(map, Map, Dict, truthyMap, truthyDictValue)
#undef LOGIC_PAIR

void pair(BoundTable& t, types::Kind k, types::Kind arg, RowSpec andRow, RowSpec orRow) {
  t.Add(k, Op("&&", arg), andRow).Returns(rules::Bool);
  t.Add(k, Op("||", arg), orRow).Returns(rules::Bool);
}

}  // namespace

void RegisterDictLogicalOps(BoundTable& t) {
  using namespace types;
  pair(t, KindDict, KindBool, ROW(dictAndBoolV2), ROW(dictOrBoolV2));
  pair(t, KindDict, KindInt, ROW(dictAndIntV2), ROW(dictOrIntV2));
  pair(t, KindDict, KindFloat, ROW(dictAndFloatV2), ROW(dictOrFloatV2));
  pair(t, KindDict, KindString, ROW(dictAndStringV2), ROW(dictOrStringV2));
  pair(t, KindDict, KindRegex, ROW(dictAndRegexV2), ROW(dictOrRegexV2));
  pair(t, KindDict, KindTime, ROW(dictAndTimeV2), ROW(dictOrTimeV2));
  pair(t, KindDict, KindDict, ROW(dictAndDictV2), ROW(dictOrDictV2));
  pair(t, KindDict, KindArray, ROW(dictAndArrayV2), ROW(dictOrArrayV2));
  pair(t, KindDict, KindMap, ROW(dictAndMapV2), ROW(dictOrMapV2));

  pair(t, KindBool, KindDict, ROW(boolAndDictV2), ROW(boolOrDictV2));
  pair(t, KindInt, KindDict, ROW(intAndDictV2), ROW(intOrDictV2));
  pair(t, KindFloat, KindDict, ROW(floatAndDictV2), ROW(floatOrDictV2));
  pair(t, KindString, KindDict, ROW(stringAndDictV2), ROW(stringOrDictV2));
  pair(t, KindRegex, KindDict, ROW(regexAndDictV2), ROW(regexOrDictV2));
  pair(t, KindTime, KindDict, ROW(timeAndDictV2), ROW(timeOrDictV2));
  pair(t, KindMap, KindDict, ROW(mapAndDictV2), ROW(mapOrDictV2));
}

}  // namespace llx::builtins
