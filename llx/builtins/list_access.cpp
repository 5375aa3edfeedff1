// Lists: the functions that run a function block once per element (where, $whereNot, map).
#include <algorithm>

#include "llx/builtins/families.h"
#include "llx/exec/code.h"
#include "llx/exec/executor.h"
#include "llx/primitive.h"
#include "utils/multierr/multierr.h"

namespace llx::builtins {

namespace {

using exec::BlockExecutor;
using vesk::llx::Chunk;
using vesk::llx::Primitive;

const Primitive& argAt(const Chunk& chunk, size_t i) {
  static const Primitive kEmpty;
  if (!chunk.Function || chunk.Function->Args.size() <= i || !chunk.Function->Args[i]) return kEmpty;
  return *chunk.Function->Args[i];
}

std::vector<PrimitivePtr> argsFrom(const Chunk& chunk, size_t i) {
  if (!chunk.Function || chunk.Function->Args.size() <= i) return {};
  return {chunk.Function->Args.begin() + static_cast<std::ptrdiff_t>(i), chunk.Function->Args.end()};
}

// The type of each element's argument: the list's child type.
types::Type elementType(const RawData& list) {
  return list.Type.size() > 1 ? list.Type.Child() : types::Type(types::KindAny);
}

// Same in-memory kind and same value; null equals null.
bool literalEqual(const Value& a, const Value& b) {
  if (a.index() != b.index()) return false;
  if (a.IsAbsent()) return true;
  if (auto* x = std::get_if<bool>(&a)) return *x == std::get<bool>(b);
  if (auto* x = std::get_if<int64_t>(&a)) return *x == std::get<int64_t>(b);
  if (auto* x = std::get_if<double>(&a)) return *x == std::get<double>(b);
  if (auto* x = std::get_if<std::string>(&a)) return *x == std::get<std::string>(b);
  return false;
}

StepResult _arrayWhereV2(BlockExecutor& e, const RawDataPtr& /*bind*/, const Chunk& chunk, uint64_t ref, bool invert) {
  StepResult l = e.resolveValue(argAt(chunk, 0), ref);
  if (l.ref != 0 || l.err || !l.data) return {nullptr, l.ref, l.err};
  RawDataPtr list = l.data;
  const auto* items = std::get_if<ListPtr>(&list->Value);
  if (list->Value.IsAbsent() || (items && !*items)) return {std::make_shared<RawData>(list->Type, Value()), 0, {}};
  if (!items) return {nullptr, 0, utils::Error::New("exec> where: the list value holds no list")};
  if ((*items)->empty()) return {list, 0, {}};

  const Primitive& fn = argAt(chunk, 1);
  if (fn.Type.empty() || static_cast<uint8_t>(fn.Type[0]) != types::KindFunction.code) {
    RawDataPtr lit = RawDataOf(fn);
    List kept;
    for (const auto& v : **items)
      if (literalEqual(v, lit->Value) != invert) kept.push_back(v);
    return {std::make_shared<RawData>(list->Type, Value(MakeList(std::move(kept)))), 0, {}};
  }
  auto [fref, ok] = RefV2(fn);
  if (!ok) return {nullptr, 0, utils::Error::New("failed to retrieve function reference of 'where' call")};
  auto [dep, err] = e.ensureArgsResolved(argsFrom(chunk, 2), ref);
  if (dep != 0 || err) return {nullptr, dep, err};

  auto self = e.shared_from_this();
  ListPtr all = *items;
  types::Type t = list->Type;
  auto done = [self, all, t, ref, invert](const exec::ArrayBlockCallResults& results,
                                          const std::vector<utils::Error>&) {
    List kept;
    kept.reserve(std::min(results.runs(), all->size()));
    for (size_t j = 0; j < results.runs() && j < all->size(); ++j)
      if (results.isTruthy(j) != invert) kept.push_back((*all)[j]);
    auto v = std::make_shared<RawData>(t, Value(MakeList(std::move(kept))));
    self->cache().Store(ref, exec::StepCache{v, false});
    self->triggerChain(ref, v);
  };
  if (auto runErr = e.runFunctionBlocksEach(elementType(*list), *all, fref, std::move(done)))
    return {nullptr, 0, runErr};
  return {};
}

StepResult arrayWhereV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return _arrayWhereV2(e, bind, chunk, ref, false);
}

StepResult arrayWhereNotV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return _arrayWhereV2(e, bind, chunk, ref, true);
}

StepResult arrayMapV2(BlockExecutor& e, const RawDataPtr& /*bind*/, const Chunk& chunk, uint64_t ref) {
  StepResult l = e.resolveValue(argAt(chunk, 0), ref);
  if (l.ref != 0 || l.err || !l.data) return {nullptr, l.ref, l.err};
  RawDataPtr list = l.data;
  types::Type declared(chunk.Function ? chunk.Function->Type : std::string());
  const auto* items = std::get_if<ListPtr>(&list->Value);
  if (list->Value.IsAbsent() || (items && !*items)) return {std::make_shared<RawData>(declared, Value()), 0, {}};
  if (!items) return {nullptr, 0, utils::Error::New("exec> map: the list value holds no list")};
  if ((*items)->empty()) return {std::make_shared<RawData>(declared, Value(MakeList({}))), 0, {}};

  auto [fref, ok] = RefV2(argAt(chunk, 1));
  if (!ok) return {nullptr, 0, utils::Error::New("failed to retrieve function reference of 'map' call")};
  auto [dep, err] = e.ensureArgsResolved(argsFrom(chunk, 2), ref);
  if (dep != 0 || err) return {nullptr, dep, err};

  std::string sum;
  if (const auto* b = code::BlockOf(e.code(), fref); b && !b->Entrypoints.empty()) {
    auto it = e.code().Checksums.find(b->Entrypoints[0]);
    if (it != e.code().Checksums.end()) sum = it->second;
  }
  auto self = e.shared_from_this();
  auto done = [self, sum, ref](const exec::ArrayBlockCallResults& results, const std::vector<utils::Error>& errors) {
    List out;
    out.reserve(results.runs());
    const RawDataPtr* last = nullptr;
    for (size_t j = 0; j < results.runs(); ++j) {
      const RawDataPtr* v = results.entry(j, sum);
      if (!v || !*v) continue;
      out.push_back((*v)->Value);
      last = v;
    }
    utils::Error combined;
    if (!errors.empty()) {
      multierr::Errors gathered;
      for (const auto& x : errors) gathered.Add(x);
      combined = gathered.Deduplicate();
    }
    const types::Type& lastType = last ? (*last)->Type : types::Type(types::KindUnset);
    types::Type t(std::string(1, static_cast<char>(types::KindArray.code)) + lastType.bytes());
    auto v = std::make_shared<RawData>(t, Value(MakeList(std::move(out))), combined);
    self->cache().Store(ref, exec::StepCache{v, false});
    self->triggerChain(ref, v);
  };
  if (auto runErr = e.runFunctionBlocksEach(elementType(*list), **items, fref, std::move(done)))
    return {nullptr, 0, runErr};
  return {};
}

}  // namespace

void RegisterListAccess(BoundTable& t) {
  t.Add(types::KindArray, "where", ROW(arrayWhereV2)).NoLabel();
  t.Add(types::KindArray, "$whereNot", ROW(arrayWhereNotV2)).NoLabel();
  t.Add(types::KindArray, "map", ROW(arrayMapV2)).NoLabel();
}

}  // namespace llx::builtins
