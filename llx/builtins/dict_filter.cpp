// Dict values: the filters "where" and "$whereNot" (a block run per list element or map entry, or
// once on a text), "sample", and "recurse", which walks nested lists and maps breadth first and
// keeps every nested element that passes the block.
#include <deque>

#include "llx/builtins/call_args.h"
#include "llx/builtins/dict_content.h"
#include "llx/builtins/families.h"
#include "llx/builtins/result_types.h"
#include "llx/builtins/list_access.h"
#include "llx/builtins/list_common.h"
#include "llx/exec/code.h"
#include "llx/exec/executor.h"
#include "llx/primitive.h"
#include "utils/sync.h"

namespace llx::builtins {

// ---- dict content helpers (shared with dict_sets.cpp) ----

namespace dictc {

// Kinds that dict content cannot hold come back as absent content, so the lookups below can test
// IsAbsent instead of handling a conversion failure.
Dict FromValue(const Value& v) { return DictOf(v, DictRule::kAbsent).value(); }

// A value that already holds a Dict is returned as a copy. A typed list, map or scalar goes
// through FromValue, so callers can treat every representation as dict content.
Dict ContentOf(const RawData& d) {
  if (const auto* c = std::get_if<Dict>(&d.Value)) return *c;
  return FromValue(d.Value);
}

// Absent content gives an absent Value, not a Value wrapping an absent Dict, so a plain
// Value::IsAbsent check on the result sees it.
Value ToValue(const Dict& d) { return d.IsAbsent() ? Value() : Value(d); }

RawDataPtr DictValue(const Dict& d) { return std::make_shared<RawData>(types::KindDict, ToValue(d)); }

// A list content with a null pointer reads as a shared static empty list. Callers can then iterate
// without a null check, and the pointer stays valid for the whole program.
const DictList* AsList(const Dict& d) {
  static const DictList kEmpty;
  const auto* l = std::get_if<DictListPtr>(&d);
  if (!l) return nullptr;
  return *l ? l->get() : &kEmpty;
}

// Same as AsList: a null map pointer reads as a shared static empty map, and non-map content gives
// nullptr.
const DictMap* AsMap(const Dict& d) {
  static const DictMap kEmpty;
  const auto* m = std::get_if<DictMapPtr>(&d);
  if (!m) return nullptr;
  return *m ? m->get() : &kEmpty;
}

// Catches both forms of emptiness: an absent Value, and a Value holding a Dict that is itself
// absent, as a dict holding null does.
bool IsAbsent(const Value& v) {
  if (v.IsAbsent()) return true;
  const auto* d = std::get_if<Dict>(&v);
  return d && d->IsAbsent();
}


}  // namespace dictc

namespace {

using exec::BlockExecutor;
using vesk::llx::Chunk;
using vesk::llx::Primitive;
using namespace dictc;

// Shared by the list, map and text paths when argument 1 of the call does not give a function
// reference.
const char* const kNoWhereRef = "failed to retrieve function reference of 'where' call";

// The two arguments of a run over a list element: its position, then the element.
std::vector<RawDataPtr> elementArgs(size_t i, const Dict& e) {
  // The position is wrapped as a dict int, so element 2 of a list runs the block with (dict 2,
  // dict element).
  return {DictValue(Dict(static_cast<int64_t>(i))), DictValue(e)};
}

// The step only prepares the runs. Argument 1 is the block reference, and arguments from 2 on must
// be resolved first; a nonzero dep is handed back so the step is retried once that ref is ready.
// The empty StepResult returned at the end means the answer arrives later through answerLater.
StepResult _dictArrayWhere(BlockExecutor& e, const DictListPtr& list, const Chunk& chunk, uint64_t ref, bool invert) {
  auto [fref, ok] = RefV2(argAt(chunk, 1));
  if (!ok) return {nullptr, 0, utils::Error::New(kNoWhereRef)};
  auto [dep, err] = e.ensureArgsResolved(argsFrom(chunk, 2), ref);
  if (dep != 0 || err) return {nullptr, dep, err};

  std::vector<std::vector<RawDataPtr>> argLists;
  argLists.reserve(list->size());
  for (size_t i = 0; i < list->size(); ++i) argLists.push_back(elementArgs(i, (*list)[i]));

  auto self = e.shared_from_this();
  // The runs report in the order of the argument lists: run j is element j.
  auto done = [self, list, ref, invert](const exec::BlockResults& results, const std::vector<utils::Error>&) {
    // An element is kept when its truthiness differs from invert. With results [true, false, true]
    // and invert false, elements 0 and 2 are kept; with invert true, only element 1. Both sizes
    // bound the loop in case fewer results report.
    DictList kept;
    for (size_t j = 0; j < results.size() && j < list->size(); ++j)
      if (results[j].isTruthy() != invert) kept.push_back((*list)[j]);
    // The result is always typed dict, whatever the bound type was; the map path keeps the bound
    // type instead.
    auto v = std::make_shared<RawData>(types::KindDict, Value(Dict(MakeDictList(std::move(kept)))));
    self->answerLater(ref, v);
  };
  if (auto runErr = e.runFunctionBlocks(argLists, fref, std::move(done))) return {nullptr, 0, runErr};
  return {};
}

StepResult _dictMapWhere(BlockExecutor& e, const RawDataPtr& bind, const DictMapPtr& map, const Chunk& chunk,
                         uint64_t ref, bool invert) {
  // The first type byte of argument 1 must be the function kind. A map filter without a block is
  // refused here, before the reference is read.
  const Primitive& fn = argAt(chunk, 1);
  if (fn.Type.empty() || static_cast<uint8_t>(fn.Type[0]) != types::KindFunction.code)
    return {nullptr, 0, utils::Error::New("cannot call 'where' on a map without a filter function")};
  auto [fref, ok] = RefV2(fn);
  if (!ok) return {nullptr, 0, utils::Error::New(kNoWhereRef)};
  auto [dep, err] = e.ensureArgsResolved(argsFrom(chunk, 2), ref);
  if (dep != 0 || err) return {nullptr, dep, err};

  std::vector<std::vector<RawDataPtr>> argLists;
  // Key pointers record the iteration order of the argument lists, so result j can be matched back
  // to its entry.
  std::vector<const std::string*> keys;
  argLists.reserve(map->size());
  keys.reserve(map->size());
  for (const auto& [k, v] : *map) {
    argLists.push_back({DictValue(Dict(k)), DictValue(v)});
    keys.push_back(&k);
  }
  auto self = e.shared_from_this();
  // The bound value's type is kept for the filtered map unless it is unset, in which case it falls
  // back to plain dict.
  types::Type t = bind->Type.NotSet() ? types::Type(types::KindDict) : bind->Type;
  // `keys` point into `map`, which the callback keeps alive.
  auto done = [self, map, keys = std::move(keys), t, ref, invert](const exec::BlockResults& results,
                                                                  const std::vector<utils::Error>&) {
    DictMap kept;
    for (size_t j = 0; j < results.size() && j < keys.size(); ++j)
      if (results[j].isTruthy() != invert) kept.emplace(*keys[j], map->at(*keys[j]));
    auto v = std::make_shared<RawData>(t, Value(Dict(MakeDictMap(std::move(kept)))));
    self->answerLater(ref, v);
  };
  if (auto runErr = e.runFunctionBlocks(argLists, fref, std::move(done))) return {nullptr, 0, runErr};
  return {};
}

// A text: the block runs once; its answer is the block's own last reported value. When the run
// has not reported by the time it returns, the answer follows later, from the run's report.
StepResult _stringWhere(BlockExecutor& e, const std::string& text, const Chunk& chunk, uint64_t ref, bool /*invert*/) {
  auto [fref, ok] = RefV2(argAt(chunk, 1));
  if (!ok) return {nullptr, 0, utils::Error::New(kNoWhereRef)};
  auto [dep, err] = e.ensureArgsResolved(argsFrom(chunk, 2), ref);
  if (dep != 0 || err) return {nullptr, dep, err};
  const auto* block = code::BlockOf(e.code(), fref);
  // A missing or empty block answers false at once, without running anything.
  if (!block || block->Chunks.empty()) return {SharedFalse(), 0, {}};

  struct Kept {
    utils::Mutex mu;
    RawDataPtr last SYNC_GUARDED_BY(mu);
    bool deferred SYNC_GUARDED_BY(mu) = false;  // the handler has returned without an answer
  };
  auto kept = std::make_shared<Kept>();
  std::weak_ptr<BlockExecutor> weakSelf = e.shared_from_this();
  // Every report overwrites last. The answer is forwarded only once the handler has marked itself
  // deferred. The executor is held weakly, so a late report does not keep it alive, and a null
  // report is never forwarded.
  auto cb = [kept, weakSelf, ref](const RawResult& r) {
    bool store;
    {
      utils::MutexLock l(kept->mu);
      kept->last = r.Data;
      store = kept->deferred;
    }
    if (!store || !r.Data) return;
    if (auto self = weakSelf.lock()) {
      self->answerLater(ref, r.Data);
    }
  };
  // The key slot gets a value-less null and the text goes in as a string slice, matching the
  // two-argument form the list and map paths use.
  std::vector<RawDataPtr> args{std::make_shared<RawData>(types::KindNull, Value()),
                               std::make_shared<RawData>(types::KindStringSlice, Value(text))};
  if (auto runErr = e.runFunctionBlock(args, fref, std::move(cb))) return {nullptr, 0, runErr};
  // The check and the setting of deferred happen under the same lock as the callback. A report
  // that arrived during runFunctionBlock is returned directly, and any later report sees deferred
  // and answers through answerLater.
  utils::MutexLock l(kept->mu);
  if (kept->last) return {kept->last, 0, {}};
  kept->deferred = true;
  return {};
}

StepResult _dictWhere(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref, bool invert) {
  // The value filtered is resolved from argument 0, not taken from bind; bind is only used for its
  // type on the map path.
  StepResult r = e.resolveValue(argAt(chunk, 0), ref);
  if (r.ref != 0 || r.err || !r.data) return {nullptr, r.ref, r.err};
  RawDataPtr value = r.data;
  Dict content = ContentOf(*value);
  // Absent content gives a value-less result of the resolved value's own type.
  if (content.IsAbsent()) return {std::make_shared<RawData>(value->Type, Value()), 0, {}};
  if (const auto* s = std::get_if<std::string>(&content)) return _stringWhere(e, *s, chunk, ref, invert);
  if (const auto* l = std::get_if<DictListPtr>(&content)) {
    // An empty or null list is returned unchanged, without running the block.
    if (!*l || (*l)->empty()) return {value, 0, {}};
    return _dictArrayWhere(e, *l, chunk, ref, invert);
  }
  if (const auto* m = std::get_if<DictMapPtr>(&content)) {
    if (!*m || (*m)->empty()) return {value, 0, {}};
    return _dictMapWhere(e, bind, *m, chunk, ref, invert);
  }
  // Bools, ints and floats reach this point and fail.
  return {nullptr, 0, utils::Error::New("failed to call dict.where on this value")};
}

StepResult dictWhere(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return _dictWhere(e, bind, chunk, ref, false);
}

StepResult dictWhereNot(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return _dictWhere(e, bind, chunk, ref, true);
}

// ---- sample ----

DictList _arraySample(const DictList& list, int64_t n) {
  // Elements come out in the order SamplePositions yields positions.
  DictList picks;
  for (size_t pos : SamplePositions(list.size(), n)) picks.push_back(list[pos]);
  return picks;
}

DictMap _mapSample(const DictMap& map, int64_t n) {
  // Entry pointers turn the map's iteration order into indexable positions for SamplePositions.
  std::vector<const DictMap::value_type*> entries;
  entries.reserve(map.size());
  for (const auto& entry : map) entries.push_back(&entry);
  DictMap out;
  for (size_t pos : SamplePositions(entries.size(), n)) out.emplace(entries[pos]->first, entries[pos]->second);
  return out;
}

StepResult dictSample(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  Dict content = ContentOf(*bind);
  // Absent content answers null before the count is even resolved.
  if (content.IsAbsent()) return {SharedNull(), 0, {}};
  StepResult c = e.resolveValue(argAt(chunk, 0), ref);
  if (c.ref != 0 || c.err || !c.data) return {nullptr, c.ref, c.err};
  const auto* count = std::get_if<int64_t>(&c.data->Value);
  if (!count) return {nullptr, 0, utils::Error::New("failed to get count for sample, incorrect type of value")};
  // A map is checked before a list; other content fails below.
  if (const auto* m = AsMap(content))
    return {std::make_shared<RawData>(types::KindDict, Value(Dict(MakeDictMap(_mapSample(*m, *count))))), 0, {}};
  if (const auto* l = AsList(content))
    return {std::make_shared<RawData>(types::KindDict, Value(Dict(MakeDictList(_arraySample(*l, *count))))), 0, {}};
  return {nullptr, 0, utils::Error::New("failed to get sample, must be an array or map")};
}

// ---- recurse ----

struct Filtered {
  // A nonzero ref means a dependency is still pending; err carries a failed lookup or run.
  DictList kept;
  uint64_t ref = 0;
  utils::Error err;
};

// The candidates that pass the block, from the runs that have reported by the time the runs are
// started: the walk does not wait for late reports.
Filtered filterList(BlockExecutor& e, const DictListPtr& items, const Chunk& chunk, uint64_t ref, bool invert) {
  const DictList& list = *items;
  auto [fref, ok] = RefV2(argAt(chunk, 1));
  if (!ok) return {{}, 0, utils::Error::New("failed to retrieve function reference (in dict list query)")};
  auto [dep, err] = e.ensureArgsResolved(argsFrom(chunk, 2), ref);
  if (dep != 0 || err) return {{}, dep, err};

  std::vector<std::vector<RawDataPtr>> argLists;
  argLists.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) argLists.push_back(elementArgs(i, list[i]));

  struct Slot {
    utils::Mutex mu;
    DictList kept SYNC_GUARDED_BY(mu);
  };
  auto slot = std::make_shared<Slot>();
  // done may run during runFunctionBlocks or later. Only what it has stored by the time the lock
  // below is taken is returned; otherwise kept is empty.
  auto done = [slot, items, invert](const exec::BlockResults& results, const std::vector<utils::Error>&) {
    DictList kept;
    for (size_t j = 0; j < results.size() && j < items->size(); ++j)
      if (results[j].isTruthy() != invert) kept.push_back((*items)[j]);
    utils::MutexLock l(slot->mu);
    slot->kept = std::move(kept);
  };
  if (auto runErr = e.runFunctionBlocks(argLists, fref, std::move(done))) return {{}, 0, runErr};
  utils::MutexLock l(slot->mu);
  return {slot->kept, 0, {}};
}

// The walk is breadth first, and the top-level content is never tested itself. For [1, [2, 3]],
// level one filters 1 and [2, 3]; [2, 3] is then queued, and level two filters 2 and 3. Map keys
// are dropped, and only the values become candidates.
StepResult _dictRecurse(BlockExecutor& e, const RawDataPtr& /*bind*/, const Chunk& chunk, uint64_t ref, bool invert) {
  StepResult r = e.resolveValue(argAt(chunk, 0), ref);
  if (r.ref != 0 || r.err || !r.data) return {nullptr, r.ref, r.err};
  Dict content = ContentOf(*r.data);
  if (content.IsAbsent()) return {std::make_shared<RawData>(r.data->Type, Value()), 0, {}};

  DictList result;
  std::deque<Dict> queue{content};
  while (!queue.empty()) {
    Dict item = std::move(queue.front());
    queue.pop_front();
    DictListPtr candidates;
    if (const auto* l = std::get_if<DictListPtr>(&item)) {
      candidates = *l;
    } else if (const auto* m = AsMap(item)) {
      DictList values;
      values.reserve(m->size());
      for (const auto& [k, v] : *m) values.push_back(v);
      candidates = MakeDictList(std::move(values));
    }
    // Scalars, null lists and empty containers contribute nothing and are not descended into.
    if (!candidates || candidates->empty()) continue;
    Filtered f = filterList(e, candidates, chunk, ref, invert);
    // A pending dependency or error abandons the walk. Results gathered so far are discarded, and
    // the whole step reruns from the root.
    if (f.ref != 0 || f.err) return {nullptr, f.ref, f.err};
    for (auto& k : f.kept) result.push_back(std::move(k));
    // Every list or map candidate is queued whether or not it passed the block, so nesting is
    // searched below rejected containers too.
    for (const auto& c : *candidates)
      if (AsList(c) || AsMap(c)) queue.push_back(c);
  }
  auto v = std::make_shared<RawData>(types::KindDict, Value(Dict(MakeDictList(std::move(result)))));
  // The result is stored in the step cache under ref as well as returned.
  e.cache().Store(ref, exec::StepCache{v, false});
  return {v, 0, {}};
}

StepResult dictRecurse(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return _dictRecurse(e, bind, chunk, ref, false);
}

}  // namespace

void RegisterDictFilter(BoundTable& t) {
  // where and $whereNot pass the key to the block and keep the bound type; $whereNot is registered
  // without a label.
  t.Add(types::KindDict, "where", ROW(dictWhere)).Returns(rules::Same).Block().BlockGetsKey();
  t.Add(types::KindDict, "$whereNot", ROW(dictWhereNot)).NoLabel().Returns(rules::Same).Block().BlockGetsKey();
  t.Add(types::KindDict, "sample", ROW(dictSample)).Returns(rules::Same);
  t.Add(types::KindDict, "recurse", ROW(dictRecurse)).Returns(rules::Same).Condition().BlockGetsKey();
}

}  // namespace llx::builtins
