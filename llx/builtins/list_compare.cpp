// A typed list and a single value by "==" and "!=", in both orders (the list bound and the value
// as argument, or the other way round), and the list rows with the null and the empty argument.
//
// A list equals a single value exactly when it holds one element and that element equals the
// value by the row's element comparison; so an empty list and a list of two are never equal to
// one, whatever the elements are, and no pattern is compiled for them.
#include "llx/builtins/equality_ops.h"
#include "llx/builtins/families.h"
#include "llx/builtins/result_types.h"
#include "llx/builtins/null_rules.h"
#include "llx/exec/executor.h"

namespace llx::builtins {

namespace {

using exec::BlockExecutor;
using vesk::llx::Chunk;

// The list side holds exactly one element, and the element and the single value hold values:
// then the comparison decides. Two missing sides are equal, one missing side is not.
template <ValuePredicate Cmp, bool ListBound>
bool single(const RawData& bind, const RawData& arg) {
  const RawData& list = ListBound ? bind : arg;
  const RawData& one = ListBound ? arg : bind;
  if (list.Value.IsAbsent() || one.Value.IsAbsent()) return list.Value.IsAbsent() && one.Value.IsAbsent();
  const auto* l = std::get_if<ListPtr>(&list.Value);
  if (!l || !*l || (*l)->size() != 1) return false;
  const Value& e = (**l)[0];
  if (e.IsAbsent()) return false;
  return Cmp(e, one.Value);
}

// Comparisons with the operands swapped, for the rows whose element comparison names the single
// value first.
template <ValuePredicate Cmp>
bool swapped(const Value& elem, const Value& one) {
  return Cmp(one, elem);
}

// One "==" handler and its "!=" twin around the same predicate.
#define LIST_VS_ONE(eqName, neqName, cmp, listBound)                                            \
  StepResult eqName(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {      \
    return rawboolOpV2(e, b, c, ref, single<cmp, listBound>);                                   \
  }                                                                                             \
  StepResult neqName(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {     \
    return rawboolNotOpV2(e, b, c, ref, single<cmp, listBound>);                                \
  }

// The list bound; the comparison takes (element, value).
LIST_VS_ONE(boolarrayCmpBoolV2, boolarrayNotBoolV2, opBoolCmpBool, true)
LIST_VS_ONE(intarrayCmpIntV2, intarrayNotIntV2, opIntCmpInt, true)
LIST_VS_ONE(floatarrayCmpFloatV2, floatarrayNotFloatV2, opFloatCmpFloat, true)
LIST_VS_ONE(stringarrayCmpStringV2, stringarrayNotStringV2, opStringCmpString, true)
LIST_VS_ONE(intarrayCmpFloatV2, intarrayNotFloatV2, opIntCmpFloat, true)
LIST_VS_ONE(floatarrayCmpIntV2, floatarrayNotIntV2, opFloatCmpInt, true)
LIST_VS_ONE(stringarrayCmpBoolV2, stringarrayNotBoolV2, opStringCmpBool, true)
LIST_VS_ONE(stringarrayCmpIntV2, stringarrayNotIntV2, opStringCmpInt, true)
LIST_VS_ONE(stringarrayCmpFloatV2, stringarrayNotFloatV2, opStringCmpFloat, true)
LIST_VS_ONE(boolarrayCmpStringV2, boolarrayNotStringV2, opBoolCmpString, true)
LIST_VS_ONE(intarrayCmpStringV2, intarrayNotStringV2, opIntCmpString, true)
LIST_VS_ONE(floatarrayCmpStringV2, floatarrayNotStringV2, opFloatCmpString, true)
LIST_VS_ONE(intarrayCmpRegexV2, intarrayNotRegexV2, opIntCmpRegex, true)
LIST_VS_ONE(floatarrayCmpRegexV2, floatarrayNotRegexV2, opFloatCmpRegex, true)
LIST_VS_ONE(stringarrayCmpRegexV2, stringarrayNotRegexV2, opStringCmpRegex, true)

// The single value bound, the list as argument; the comparison still takes (element, value)
// unless it names the single value first.
LIST_VS_ONE(boolCmpBoolarrayV2, boolNotBoolarrayV2, opBoolCmpBool, false)
LIST_VS_ONE(boolCmpStringarrayV2, boolNotStringarrayV2, opStringCmpBool, false)
LIST_VS_ONE(intCmpIntarrayV2, intNotIntarrayV2, opIntCmpInt, false)
LIST_VS_ONE(intCmpFloatarrayV2, intNotFloatarrayV2, swapped<opIntCmpFloat>, false)
LIST_VS_ONE(intCmpStringarrayV2, intNotStringarrayV2, opStringCmpInt, false)
LIST_VS_ONE(floatCmpIntarrayV2, floatNotIntarrayV2, opIntCmpFloat, false)
LIST_VS_ONE(floatCmpFloatarrayV2, floatNotFloatarrayV2, opFloatCmpFloat, false)
LIST_VS_ONE(floatCmpStringarrayV2, floatNotStringarrayV2, opStringCmpFloat, false)
LIST_VS_ONE(stringCmpStringarrayV2, stringNotStringarrayV2, opStringCmpString, false)
LIST_VS_ONE(stringCmpBoolarrayV2, stringNotBoolarrayV2, opBoolCmpString, false)
LIST_VS_ONE(stringCmpIntarrayV2, stringNotIntarrayV2, opIntCmpString, false)
LIST_VS_ONE(stringCmpFloatarrayV2, stringNotFloatarrayV2, opFloatCmpString, false)
LIST_VS_ONE(regexCmpIntarrayV2, regexNotIntarrayV2, opIntCmpRegex, false)
LIST_VS_ONE(regexCmpFloatarrayV2, regexNotFloatarrayV2, opFloatCmpRegex, false)
LIST_VS_ONE(regexCmpStringarrayV2, regexNotStringarrayV2, opStringCmpRegex, false)

#undef LIST_VS_ONE

// No value, or a null list (no storage).
bool nullList(const RawDataPtr& b) {
  if (!b || b->Value.IsAbsent()) return true;
  const auto* l = std::get_if<ListPtr>(&b->Value);
  return l && !*l;
}

StepResult arrayCmpNilV2(BlockExecutor&, const RawDataPtr& b, const Chunk&, uint64_t) {
  return {nullList(b) ? SharedTrue() : SharedFalse(), 0, {}};
}
StepResult arrayNotNilV2(BlockExecutor&, const RawDataPtr& b, const Chunk&, uint64_t) {
  return {nullList(b) ? SharedFalse() : SharedTrue(), 0, {}};
}
StepResult arrayCmpEmpty(BlockExecutor&, const RawDataPtr& b, const Chunk&, uint64_t) {
  if (nullList(b)) return {SharedTrue(), 0, {}};
  const auto* l = std::get_if<ListPtr>(&b->Value);
  return {BoolData(l && (*l)->empty()), 0, {}};
}
StepResult arrayNotEmpty(BlockExecutor&, const RawDataPtr& b, const Chunk&, uint64_t) {
  if (nullList(b)) return {SharedFalse(), 0, {}};
  const auto* l = std::get_if<ListPtr>(&b->Value);
  return {BoolData(!l || !(*l)->empty()), 0, {}};
}

void pair(BoundTable& t, types::Kind kind, std::string eqKey, std::string neqKey, RowSpec eq, RowSpec neq) {
  t.Add(kind, std::move(eqKey), eq).Returns(rules::Bool);
  t.Add(kind, std::move(neqKey), neq).Returns(rules::Bool);
}
// A list row: the element kind, the operator and the single value's kind.
void listRow(BoundTable& t, types::Kind elem, types::Kind one, RowSpec eq, RowSpec neq) {
  std::string arg(1, static_cast<char>(one.code));
  pair(t, types::KindArray, ElemOp(elem, "==", arg), ElemOp(elem, "!=", arg), eq, neq);
}
// A row of a single value's kind: the operator and the list type.
void oneRow(BoundTable& t, types::Kind kind, types::Kind elem, RowSpec eq, RowSpec neq) {
  pair(t, kind, OpList("==", elem), OpList("!=", elem), eq, neq);
}

}  // namespace

void RegisterListCompare(BoundTable& t) {
  using namespace types;
  listRow(t, KindBool, KindBool, ROW(boolarrayCmpBoolV2), ROW(boolarrayNotBoolV2));
  listRow(t, KindBool, KindString, ROW(boolarrayCmpStringV2), ROW(boolarrayNotStringV2));
  listRow(t, KindInt, KindInt, ROW(intarrayCmpIntV2), ROW(intarrayNotIntV2));
  listRow(t, KindInt, KindFloat, ROW(intarrayCmpFloatV2), ROW(intarrayNotFloatV2));
  listRow(t, KindInt, KindString, ROW(intarrayCmpStringV2), ROW(intarrayNotStringV2));
  listRow(t, KindInt, KindRegex, ROW(intarrayCmpRegexV2), ROW(intarrayNotRegexV2));
  listRow(t, KindFloat, KindFloat, ROW(floatarrayCmpFloatV2), ROW(floatarrayNotFloatV2));
  listRow(t, KindFloat, KindInt, ROW(floatarrayCmpIntV2), ROW(floatarrayNotIntV2));
  listRow(t, KindFloat, KindString, ROW(floatarrayCmpStringV2), ROW(floatarrayNotStringV2));
  listRow(t, KindFloat, KindRegex, ROW(floatarrayCmpRegexV2), ROW(floatarrayNotRegexV2));
  listRow(t, KindString, KindString, ROW(stringarrayCmpStringV2), ROW(stringarrayNotStringV2));
  listRow(t, KindString, KindBool, ROW(stringarrayCmpBoolV2), ROW(stringarrayNotBoolV2));
  listRow(t, KindString, KindInt, ROW(stringarrayCmpIntV2), ROW(stringarrayNotIntV2));
  listRow(t, KindString, KindFloat, ROW(stringarrayCmpFloatV2), ROW(stringarrayNotFloatV2));
  listRow(t, KindString, KindRegex, ROW(stringarrayCmpRegexV2), ROW(stringarrayNotRegexV2));
  listRow(t, KindRegex, KindRegex, ROW(stringarrayCmpStringV2), ROW(stringarrayNotStringV2));

  t.Add(KindArray, Op("==", KindNull), ROW(arrayCmpNilV2)).NoLabel().Returns(rules::Bool);
  t.Add(KindArray, Op("!=", KindNull), ROW(arrayNotNilV2)).NoLabel().Returns(rules::Bool);
  t.Add(KindArray, Op("==", KindEmpty), ROW(arrayCmpEmpty)).NoLabel().Returns(rules::Bool);
  t.Add(KindArray, Op("!=", KindEmpty), ROW(arrayNotEmpty)).NoLabel().Returns(rules::Bool);

  oneRow(t, KindBool, KindBool, ROW(boolCmpBoolarrayV2), ROW(boolNotBoolarrayV2));
  oneRow(t, KindBool, KindString, ROW(boolCmpStringarrayV2), ROW(boolNotStringarrayV2));
  oneRow(t, KindInt, KindInt, ROW(intCmpIntarrayV2), ROW(intNotIntarrayV2));
  oneRow(t, KindInt, KindFloat, ROW(intCmpFloatarrayV2), ROW(intNotFloatarrayV2));
  oneRow(t, KindInt, KindString, ROW(intCmpStringarrayV2), ROW(intNotStringarrayV2));
  oneRow(t, KindFloat, KindInt, ROW(floatCmpIntarrayV2), ROW(floatNotIntarrayV2));
  oneRow(t, KindFloat, KindFloat, ROW(floatCmpFloatarrayV2), ROW(floatNotFloatarrayV2));
  oneRow(t, KindFloat, KindString, ROW(floatCmpStringarrayV2), ROW(floatNotStringarrayV2));
  oneRow(t, KindRegex, KindRegex, ROW(stringCmpStringarrayV2), ROW(stringNotStringarrayV2));
  oneRow(t, KindRegex, KindInt, ROW(regexCmpIntarrayV2), ROW(regexNotIntarrayV2));
  oneRow(t, KindRegex, KindFloat, ROW(regexCmpFloatarrayV2), ROW(regexNotFloatarrayV2));
  oneRow(t, KindRegex, KindString, ROW(regexCmpStringarrayV2), ROW(regexNotStringarrayV2));
}

void RegisterStringListCompare(BoundTable& t) {
  using namespace types;
  oneRow(t, KindString, KindString, ROW(stringCmpStringarrayV2), ROW(stringNotStringarrayV2));
  oneRow(t, KindString, KindBool, ROW(stringCmpBoolarrayV2), ROW(stringNotBoolarrayV2));
  oneRow(t, KindString, KindInt, ROW(stringCmpIntarrayV2), ROW(stringNotIntarrayV2));
  oneRow(t, KindString, KindFloat, ROW(stringCmpFloatarrayV2), ROW(stringNotFloatarrayV2));
}

}  // namespace llx::builtins
