// "&&" and "||" between a list and a map, a map and a list, and two maps. A list or a map counts as
// true when it is not empty; the elements and entries themselves are not looked at. A missing
// value on either side is answered by the null rules of the operator helper (two missing sides
// are equal, one missing side is false).
#include "llx/builtins/families.h"
#include "llx/builtins/result_types.h"
#include "llx/builtins/null_rules.h"
#include "llx/exec/executor.h"

namespace llx::builtins {

namespace {

using exec::BlockExecutor;
using vesk::llx::Chunk;

bool listFilled(const Value& v) {
  const auto* l = std::get_if<ListPtr>(&v);
  return l && *l && !(*l)->empty();
}
// Text-keyed maps; an int-keyed map counts the same way.
bool mapFilled(const Value& v) {
  if (const auto* m = std::get_if<MapPtr>(&v)) return *m && !(*m)->empty();
  if (const auto* m = std::get_if<IntMapPtr>(&v)) return *m && !(*m)->empty();
  return false;
}

bool opArrayAndMap(const Value& l, const Value& r) { return listFilled(l) && mapFilled(r); }
bool opArrayOrMap(const Value& l, const Value& r) { return listFilled(l) || mapFilled(r); }
bool opMapAndArray(const Value& l, const Value& r) { return mapFilled(l) && listFilled(r); }
bool opMapOrArray(const Value& l, const Value& r) { return mapFilled(l) || listFilled(r); }
bool opMapAndMap(const Value& l, const Value& r) { return mapFilled(l) && mapFilled(r); }
bool opMapOrMap(const Value& l, const Value& r) { return mapFilled(l) || mapFilled(r); }

StepResult arrayAndMapV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  return boolOpV2(e, b, c, ref, opArrayAndMap);
}
StepResult arrayOrMapV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  return boolOpV2(e, b, c, ref, opArrayOrMap);
}
StepResult mapAndArrayV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  return boolOpV2(e, b, c, ref, opMapAndArray);
}
StepResult mapOrArrayV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  return boolOpV2(e, b, c, ref, opMapOrArray);
}
StepResult mapAndMapV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  return boolOpV2(e, b, c, ref, opMapAndMap);
}
StepResult mapOrMapV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  return boolOpV2(e, b, c, ref, opMapOrMap);
}

}  // namespace

void RegisterListLogical(BoundTable& t) {
  using namespace types;
  std::string map(1, static_cast<char>(KindMap.code));
  t.Add(KindArray, ElemOp(KindAny, "&&", map), ROW(arrayAndMapV2)).Returns(rules::Bool);
  t.Add(KindArray, ElemOp(KindAny, "||", map), ROW(arrayOrMapV2)).Returns(rules::Bool);
  t.Add(KindMap, Op("&&", KindArray), ROW(mapAndArrayV2)).Returns(rules::Bool);
  t.Add(KindMap, Op("||", KindArray), ROW(mapOrArrayV2)).Returns(rules::Bool);
  t.Add(KindMap, Op("&&", KindMap), ROW(mapAndMapV2)).Returns(rules::Bool);
  t.Add(KindMap, Op("||", KindMap), ROW(mapOrMapV2)).Returns(rules::Bool);
}

}  // namespace llx::builtins
