// Two lists together: "==" and "!=" (the general rows and the typed rows of lists of bool, int,
// float, string and regex), concatenation "+" and deletion "-", and the compile hooks that the
// list rows of these operators and of "&&" / "||" carry.
//
// A list value is in one of three states: no value at all (the null of its type), a null list
// (no storage, so no elements) or a list of elements. Only the first one is null to "==": a null
// list compares like an empty list.
#include "llx/builtins/equality_ops.h"
#include "llx/builtins/families.h"
#include "llx/builtins/result_types.h"
#include "llx/builtins/list_rows.h"
#include "llx/builtins/null_rules.h"
#include "llx/exec/executor.h"

namespace llx::builtins {

namespace {

using exec::BlockExecutor;
using vesk::llx::Chunk;

// The elements of a list value: nullptr for a value that holds no list (no value, or another
// form); an empty list for a null list.
const List* elementsOf(const RawData& v) {
  static const List kNone;
  const auto* l = std::get_if<ListPtr>(&v.Value);
  if (!l) return nullptr;
  return *l ? l->get() : &kNone;
}

// The declared element type of a list type (everything after the list byte).
std::string_view elementTypeOf(const types::Type& t) {
  std::string_view b(t.bytes());
  return b.empty() ? b : b.substr(1);
}

// Element equality of the general "==" and of deletion: both null, or the same kind holding equal
// values (floats by IEEE equality, times by instant, nested values by content).
bool elementEqual(const Value& a, const Value& b) { return DeepEqual(a, b); }

// Steps shared by every list comparison: a missing value equals only another missing value, and
// lists of different lengths are unequal. Without an answer, `ab` holds both element lists.
struct Pair {
  const List* l = nullptr;
  const List* r = nullptr;
};
std::optional<bool> nullRules(const RawData& l, const RawData& r, Pair& ab) {
  if (l.Value.IsAbsent()) return r.Value.IsAbsent();
  if (r.Value.IsAbsent()) return false;
  ab.l = elementsOf(l);
  ab.r = elementsOf(r);
  if (!ab.l || !ab.r) return false;  // not a list: never equal
  if (ab.l->size() != ab.r->size()) return false;
  return std::nullopt;
}

bool tarrayEqual(const RawData& l, const RawData& r) {
  Pair ab;
  if (auto early = nullRules(l, r, ab)) return *early;
  if (ab.l->empty()) return true;
  // The declared element types are compared at a position, so they count only when there is one.
  if (elementTypeOf(l.Type) != elementTypeOf(r.Type)) return false;
  for (size_t i = 0; i < ab.l->size(); ++i)
    if (!elementEqual((*ab.l)[i], (*ab.r)[i])) return false;
  return true;
}

// The typed rows: every element read as the row's element kind. Two null elements are equal, a
// null element and a value are not.
template <ValuePredicate Cmp>
bool typedEqual(const RawData& l, const RawData& r) {
  Pair ab;
  if (auto early = nullRules(l, r, ab)) return *early;
  for (size_t i = 0; i < ab.l->size(); ++i) {
    const Value &x = (*ab.l)[i], &y = (*ab.r)[i];
    if (x.IsAbsent() || y.IsAbsent()) {
      if (x.IsAbsent() != y.IsAbsent()) return false;
      continue;
    }
    if (!Cmp(x, y)) return false;
  }
  return true;
}

StepResult tarrayCmpTarrayV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  return rawboolOpV2(e, b, c, ref, tarrayEqual);
}
StepResult tarrayNotTarrayV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  return rawboolNotOpV2(e, b, c, ref, tarrayEqual);
}

StepResult boolarrayCmpBoolarrayV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  return rawboolOpV2(e, b, c, ref, typedEqual<opBoolCmpBool>);
}
StepResult boolarrayNotBoolarrayV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  return rawboolNotOpV2(e, b, c, ref, typedEqual<opBoolCmpBool>);
}
StepResult intarrayCmpIntarrayV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  return rawboolOpV2(e, b, c, ref, typedEqual<opIntCmpInt>);
}
StepResult intarrayNotIntarrayV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  return rawboolNotOpV2(e, b, c, ref, typedEqual<opIntCmpInt>);
}
StepResult floatarrayCmpFloatarrayV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  return rawboolOpV2(e, b, c, ref, typedEqual<opFloatCmpFloat>);
}
StepResult floatarrayNotFloatarrayV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  return rawboolNotOpV2(e, b, c, ref, typedEqual<opFloatCmpFloat>);
}
// Also the regex rows: pattern texts compared as text.
StepResult stringarrayCmpStringarrayV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  return rawboolOpV2(e, b, c, ref, typedEqual<opStringCmpString>);
}
StepResult stringarrayNotStringarrayV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  return rawboolNotOpV2(e, b, c, ref, typedEqual<opStringCmpString>);
}

// The resolved first argument, or the answer to give at once.
struct Operand {
  RawDataPtr v;
  std::optional<StepResult> early;
};
Operand resolveOperand(BlockExecutor& e, const Chunk& c, uint64_t ref) {
  const auto* p = firstArg(c);
  if (!p) return {nullptr, StepResult{nullptr, 0, utils::Error::New("exec> operator call without an argument")}};
  StepResult r = e.resolveValue(*p, ref);
  if (r.err) return {nullptr, StepResult{nullptr, 0, r.err}};
  if (r.ref != 0 || !r.data) return {nullptr, StepResult{nullptr, r.ref, {}}};
  if (r.data->Error) return {nullptr, StepResult{nullptr, 0, r.data->Error}};
  return {r.data, std::nullopt};
}

StepResult tarrayConcatTarrayV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  auto arg = resolveOperand(e, c, ref);
  if (arg.early) return *arg.early;
  if (arg.v->Value.IsAbsent()) return {std::make_shared<RawData>(arg.v->Type, Value()), 0, {}};
  const auto* bl = b ? std::get_if<ListPtr>(&b->Value) : nullptr;
  if (!bl || !*bl) return {nullptr, 0, utils::Error::New("cannot add arrays to null")};
  const List* items = elementsOf(*arg.v);
  if (!items) return {nullptr, 0, utils::Error::New("cannot add " + arg.v->Type.Label() + " to an array")};
  if (items->empty()) return {b, 0, {}};
  List out;
  out.reserve((*bl)->size() + items->size());
  out.insert(out.end(), (*bl)->begin(), (*bl)->end());
  out.insert(out.end(), items->begin(), items->end());
  return {std::make_shared<RawData>(b->Type, Value(MakeList(std::move(out)))), 0, {}};
}

StepResult tarrayDeleteTarrayV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  auto arg = resolveOperand(e, c, ref);
  if (arg.early) return *arg.early;
  if (arg.v->Value.IsAbsent()) return {std::make_shared<RawData>(arg.v->Type, Value()), 0, {}};
  const auto* bl = b ? std::get_if<ListPtr>(&b->Value) : nullptr;
  if (!bl || !*bl) return {nullptr, 0, utils::Error::New("cannot remove elements from a null array")};
  const List* del = elementsOf(*arg.v);
  if (!del) return {nullptr, 0, utils::Error::New("cannot remove " + arg.v->Type.Label() + " from an array")};
  if (del->empty()) return {b, 0, {}};
  List out;
  for (const auto& v : **bl) {
    bool drop = false;
    for (const auto& d : *del)
      if (elementEqual(v, d)) {
        drop = true;
        break;
      }
    if (!drop) out.push_back(v);
  }
  return {std::make_shared<RawData>(b->Type, Value(MakeList(std::move(out)))), 0, {}};
}

// A label that never fails, also for an empty type.
std::string labelOf(const types::Type& t) { return t.NotSet() ? std::string() : t.Label(); }

}  // namespace

CompilerHook compileArrayOpArray(std::string op) {
  return [op](const types::Type& left, const types::Type& right) -> utils::Expected<std::string> {
    std::string key(elementTypeOf(left));
    key += op;
    key += right.bytes();
    if (const auto* rows = BoundFunctions().Kind(types::KindArray.code); rows && rows->count(key)) return key;
    if (right.IsArray()) return op;
    if (right == types::KindNull) return Op(op, types::KindNull);
    return utils::Error::New("don't know how to compile " + labelOf(left) + " " + op + " " + labelOf(right));
  };
}

CompilerHook compileLogicalArrayOp(std::string op, types::Kind kind) {
  return [op, kind](const types::Type& left, const types::Type& right) -> utils::Expected<std::string> {
    if (!right.NotSet()) {
      std::string key = ElemOp(types::KindAny, op, std::string(1, static_cast<char>(right.KindCode())));
      if (const auto* rows = BoundFunctions().Kind(kind.code); rows && rows->count(key)) return key;
    }
    return utils::Error::New("cannot find operation for " + labelOf(left) + " " + op + " " + labelOf(right));
  };
}

void RegisterListEquality(BoundTable& t) {
  using namespace types;
  t.Add(KindArray, "==", ROW(tarrayCmpTarrayV2)).Compiler(compileArrayOpArray("==")).Returns(rules::Bool);
  t.Add(KindArray, "!=", ROW(tarrayNotTarrayV2)).Compiler(compileArrayOpArray("!=")).Returns(rules::Bool);
  t.Add(KindArray, "+", ROW(tarrayConcatTarrayV2)).Compiler(compileArrayOpArray("+")).Returns(rules::Same);
  t.Add(KindArray, "-", ROW(tarrayDeleteTarrayV2)).Compiler(compileArrayOpArray("-")).Returns(rules::Same);
  t.Add(KindArray, "&&", kNoHandler).NoLabel().Compiler(compileLogicalArrayOp("&&", KindArray)).Returns(rules::Bool);
  t.Add(KindArray, "||", kNoHandler).NoLabel().Compiler(compileLogicalArrayOp("||", KindArray)).Returns(rules::Bool);

  auto typed = [&](Kind elem, RowSpec eq, RowSpec neq) {
    std::string list = Array(elem).bytes();
    t.Add(KindArray, ElemOp(elem, "==", list), eq).Returns(rules::Bool);
    t.Add(KindArray, ElemOp(elem, "!=", list), neq).Returns(rules::Bool);
  };
  typed(KindBool, ROW(boolarrayCmpBoolarrayV2), ROW(boolarrayNotBoolarrayV2));
  typed(KindInt, ROW(intarrayCmpIntarrayV2), ROW(intarrayNotIntarrayV2));
  typed(KindFloat, ROW(floatarrayCmpFloatarrayV2), ROW(floatarrayNotFloatarrayV2));
  typed(KindString, ROW(stringarrayCmpStringarrayV2), ROW(stringarrayNotStringarrayV2));
  typed(KindRegex, ROW(stringarrayCmpStringarrayV2), ROW(stringarrayNotStringarrayV2));
}

}  // namespace llx::builtins
