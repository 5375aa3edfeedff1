// The bound-call dispatch: a field read through the host for a resource whose schema has the
// field, else the row of the bound-function table (the executor caches what the handler returns);
// and the vocabulary through which the executor reaches this dispatch and the global functions.
#include <fmt/format.h>

#include "llx/builtins/builtins.h"
#include "llx/builtins/pure_ops.h"
#include "llx/exec/executor.h"
#include "logger/logger.h"
#include "utils/strconv.h"

namespace llx::builtins {

namespace {

// Whether the host's schema has a field of that name for the resource value.
bool hasSchemaField(exec::BlockExecutor& e, const RawData& bind, const std::string& name) {
  if (bind.Type.NotSet() || !bind.Type.IsResource() || bind.Value.IsAbsent()) return false;
  const auto* res = std::get_if<ResourcePtr>(&bind.Value);
  if (!res || !*res) return false;
  const auto* schema = e.runtime().Schema();
  if (!schema) return false;
  const auto* info = schema->Lookup((*res)->VeskName());
  if (!info) return false;
  return schema->FindField(info, name).found;
}

// The row of the process's bound-function table for a kind and a name, or nullptr. A block run
// once per list element asks for the same row again and again: each thread keeps its last answer
// and checks it by name, which costs less than hashing the name anew. The table never changes
// once built, so the kept pointers stay valid.
const Row* findRow(uint8_t kind, const std::string& name) {
  struct Last {
    uint8_t kind = 0;
    const std::string* name = nullptr;
    const Row* row = nullptr;
  };
  thread_local Last last;
  if (last.name && last.kind == kind && *last.name == name) return last.row;
  const auto* rows = BoundFunctions().Kind(kind);
  if (!rows) return nullptr;
  auto it = rows->find(name);
  if (it == rows->end()) return nullptr;
  last = {kind, &it->first, &it->second};
  return &it->second;
}

}  // namespace

StepResult runBoundFunction(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk,
                            uint64_t ref) {
  logger::Trace().Uint64("ref", ref).Str("id", chunk.Id).Msg("exec> run bound function");
  if (hasSchemaField(e, *bind, chunk.Id)) return runResourceFunction(e, bind, chunk, ref);

  const Row* row = bind->Type.NotSet() ? nullptr : findRow(bind->Type.KindCode(), chunk.Id);
  // A row that carries only a compile hook has no handler to call: answered like a missing row.
  if (!row || !row->f) {
    if (bind->Type.IsResource()) return runResourceFunction(e, bind, chunk, ref);
    auto missing = BoundFunctions().Lookup(bind->Type, chunk.Id);
    if (missing) return {nullptr, 0, utils::Error::New("cannot find function '" + chunk.Id + "' for type '" +
                                                       bind->Type.Label() + "'")};
    return {nullptr, 0, missing.error()};
  }
  return e.callBound(row->f, bind, chunk, ref);
}

StepResult runResourceFunction(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk,
                               uint64_t ref) {
  if (bind->Value.IsAbsent()) {
    e.cache().Store(ref, exec::StepCache{SharedNull(), false});
    return {SharedNull(), 0, {}};
  }
  const auto* resPtr = std::get_if<ResourcePtr>(&bind->Value);
  if (!resPtr || !*resPtr)
    return {nullptr, 0, utils::Error::New("cannot cast resource to resource type: " + bind->String())};
  ResourcePtr res = *resPtr;
  const auto* schema = e.runtime().Schema();
  const auto* info = schema ? schema->Lookup(res->VeskName()) : nullptr;
  if (!info)
    return {nullptr, 0, utils::Error::New(fmt::format("cannot retrieve resource definition for resource {}",
                                                      utils::Quote(res->VeskName())))};
  types::Type fieldType = types::KindUnset;
  if (auto it = info->Fields.find(chunk.Id); it != info->Fields.end() && it->second)
    fieldType = types::Type(it->second->Type);

  std::string watcher = e.watcherUID(ref);
  e.watcherIds().Store(watcher);
  // The callback may come later, on another thread, more than once: it owns the block executor.
  std::shared_ptr<exec::BlockExecutor> self = e.shared_from_this();
  auto done = [self, fieldType, ref](RawDataPtr value, utils::Error err) {
    self->Guard([&] {
      auto v = std::make_shared<RawData>(fieldType, value ? value->Value : Value(), err);
      self->cache().Store(ref, exec::StepCache{v, false});
      if (const auto* sum = self->callbackPoint(ref)) self->report(v, *sum);
      if (err) self->triggerChainError(ref, err);
      self->triggerChain(ref, v);
    });
  };
  utils::Error err = e.runtime().WatchAndUpdate(res, chunk.Id, watcher, std::move(done));
  if (!err) return {};
  if (resources::IsNotReady(err)) return {nullptr, 0, err};
  e.cache().Store(ref, exec::StepCache{std::make_shared<RawData>(fieldType, Value(), err), false});
  return {nullptr, 0, err};
}

}  // namespace llx::builtins

namespace llx::exec {

namespace {
std::pair<GlobalHandler, bool> findGlobal(std::string_view name) {
  const auto* entry = builtins::GlobalFunctions().Find(name);
  if (!entry) return {nullptr, false};
  return {entry->f, true};
}

PureOp findPure(uint8_t kind, const std::string& key) {
  static const builtins::PureOps ops = [] {
    builtins::PureOps o;
    builtins::AddPureEqualityOps(o);
    builtins::AddPureArithmeticOps(o);
    return o;
  }();
  // A resource's field read goes to the host, whatever the table says.
  if (kind == types::KindResource.code) return nullptr;
  const builtins::Row* row = builtins::findRow(kind, key);
  if (!row || !row->f) return nullptr;
  auto it = ops.find(row->f);
  return it == ops.end() ? nullptr : it->second;
}
}  // namespace

const VocabularyTable& Vocabulary() {
  static const VocabularyTable v{&builtins::runBoundFunction, &findGlobal, &findPure};
  return v;
}

}  // namespace llx::exec
