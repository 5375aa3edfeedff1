// Maps with text keys: indexing with and without the null guard, length, the null and empty
// tests, the filters where and $whereNot (one block run per entry, answered later through the
// chain), sampling, the quantifier tests, the block call, keys and values.
#include <algorithm>

#include "llx/builtins/call_args.h"
#include "llx/builtins/families.h"
#include "llx/builtins/result_types.h"
#include "llx/builtins/map_functions.h"
#include "llx/builtins/list_access.h"
#include "llx/exec/executor.h"
#include "llx/primitive.h"

namespace llx::builtins {

namespace {

using exec::BlockExecutor;
using vesk::llx::Chunk;
using vesk::llx::Primitive;

std::string labelOf(const types::Type& t) { return t.NotSet() ? std::string() : t.Label(); }

// The value type of a map type (the bytes after the map byte and the key kind).
types::Type valueTypeOf(const types::Type& t) {
  // Gives the map's value type from the type bytes after the map byte and the key kind: a type of
  // three or more bytes keeps everything from the third byte on. Anything shorter, including an
  // unset type, falls back to KindAny, so results built from it are still typed.
  return t.size() > 2 ? types::Type(std::string_view(t.bytes()).substr(2)) : types::Type(types::KindAny);
}

// A missing pointer and a value marked absent both count as a null map in the functions below.
bool absent(const RawDataPtr& b) { return !b || b->Value.IsAbsent(); }

// The entries of a text-keyed map (an empty one for a map without storage), or nullptr for a value
// held in another form.
const Map* entriesOf(const RawData& v) {
  // This shared empty map lets a map whose storage pointer is null read as zero entries rather
  // than as a value of another form. Because of it, the tests below treat such a map as not null
  // and as empty.
  static const Map kNone;
  const auto* m = std::get_if<MapPtr>(&v.Value);
  if (!m) return nullptr;
  return *m ? m->get() : &kNone;
}

utils::Error notAMap(const RawDataPtr& b) {
  // An unset type has an empty label, so a missing bound value gives the text "failed to typecast
  // into map".
  return utils::Error::New("failed to typecast " + labelOf(b ? b->Type : types::Type()) + " into map");
}

// A resolved argument, or the answer to give at once (pending, failed).
struct Resolved {
  RawDataPtr v;
  std::optional<StepResult> early;
};
// There are three early answers. An executor error passes on as the step error. A nonzero ref, or
// no data, is handed back so the step waits on that dependency. Data carrying its own error
// becomes the step error. When `early` is empty, `v` is non-null.
Resolved resolve(BlockExecutor& e, const Primitive& p, uint64_t ref) {
  StepResult r = e.resolveValue(p, ref);
  if (r.err) return {nullptr, StepResult{nullptr, 0, r.err}};
  if (r.ref != 0 || !r.data) return {nullptr, StepResult{nullptr, r.ref, {}}};
  if (r.data->Error) return {nullptr, StepResult{nullptr, 0, r.data->Error}};
  return {r.data, std::nullopt};
}

// Only one key is accepted. The value type is derived before the null check so that even a null
// answer carries the map's element type. With `conditional` set (the "[]?" form), a null map gives
// a typed null instead of an error.
StepResult _mapGetIndex(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref, bool conditional) {
  if (argCount(c) != 1)
    return {nullptr, 0,
            utils::Error::New("Called [] with " + std::to_string(argCount(c)) + " arguments, only 1 supported.")};
  const Primitive& key = argAt(c, 0);
  types::Type valueType = valueTypeOf(b ? b->Type : types::Type());
  if (absent(b)) {
    if (conditional) return {std::make_shared<RawData>(valueType, Value()), 0, {}};
    return {nullptr, 0, utils::Error::New("cannot access map field " + LabelV2(key, &e.code()) + ", map is null")};
  }

  std::string name;
  types::Type keyType(key.Type);
  // A literal text key is read straight from the primitive's bytes. A reference key must first
  // resolve to a string value.
  if (keyType == types::KindString) {
    name = std::string(key.Value.view());
  } else if (keyType == types::KindRef) {
    auto r = resolve(e, key, ref);
    if (r.early) return *r.early;
    if (!(r.v->Type == types::KindString))
      return {nullptr, 0, utils::Error::New("Called [] with wrong type " + labelOf(r.v->Type))};
    const auto* s = std::get_if<std::string>(&r.v->Value);
    // A text reference without a value names no entry.
    if (!s) return {std::make_shared<RawData>(valueType, Value()), 0, {}};
    name = *s;
  } else {
    return {nullptr, 0, utils::Error::New("Called [] with wrong type " + labelOf(keyType))};
  }

  const Map* m = entriesOf(*b);
  if (!m) return {nullptr, 0, notAMap(b)};
  auto it = m->find(name);
  // A key with no entry gives a typed null, not an error, in both the guarded and unguarded forms.
  if (it == m->end()) return {std::make_shared<RawData>(valueType, Value()), 0, {}};
  return {std::make_shared<RawData>(valueType, it->second), 0, {}};
}

StepResult mapGetIndex(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  return _mapGetIndex(e, b, c, ref, false);
}
StepResult mapGetConditionalIndex(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  return _mapGetIndex(e, b, c, ref, true);
}

StepResult mapLengthV2(BlockExecutor&, const RawDataPtr& b, const Chunk&, uint64_t) {
  // The length of a null map is a null int, not 0.
  if (absent(b)) return {std::make_shared<RawData>(types::KindInt, Value()), 0, {}};
  const Map* m = entriesOf(*b);
  if (!m) return {nullptr, 0, notAMap(b)};
  return {IntData(m->size()), 0, {}};
}

StepResult mapCmpNil(BlockExecutor&, const RawDataPtr& b, const Chunk&, uint64_t) {
  // A value counts as null here when it holds no text-keyed map. That includes a missing value and
  // a value held in IntMapPtr form.
  return {b && entriesOf(*b) ? SharedFalse() : SharedTrue(), 0, {}};
}
StepResult mapNotNil(BlockExecutor&, const RawDataPtr& b, const Chunk&, uint64_t) {
  return {b && entriesOf(*b) ? SharedTrue() : SharedFalse(), 0, {}};
}
StepResult mapCmpEmpty(BlockExecutor&, const RawDataPtr& b, const Chunk&, uint64_t) {
  // A null map counts as empty. A map without storage reads through kNone, which has no entries,
  // so it is empty too.
  const Map* m = b ? entriesOf(*b) : nullptr;
  if (!m) return {SharedTrue(), 0, {}};
  return {BoolData(m->empty()), 0, {}};
}
StepResult mapNotEmpty(BlockExecutor&, const RawDataPtr& b, const Chunk&, uint64_t) {
  const Map* m = b ? entriesOf(*b) : nullptr;
  if (!m) return {SharedFalse(), 0, {}};
  return {BoolData(!m->empty()), 0, {}};
}

// The quantifier tests read only the number of entries.
template <bool (*Test)(size_t)>
StepResult quantifier(const RawDataPtr& b) {
  // A null map gives a bool result carrying its own error rather than a failed step, so the error
  // travels with the value.
  if (absent(b))
    return {std::make_shared<RawData>(types::KindBool, Value(),
                                      utils::Error::New("failed to validate all entries (map is null)")),
            0,
            {}};
  const Map* m = entriesOf(*b);
  if (!m) return {nullptr, 0, notAMap(b)};
  return {Test(m->size()) ? SharedTrue() : SharedFalse(), 0, {}};
}
// The quantifiers registered below count entries of the map left by "where" or "$whereNot". For
// "$all" that is the $whereNot result, so zero remaining entries means every entry passed the
// block.
bool noEntry(size_t n) { return n == 0; }
bool someEntry(size_t n) { return n != 0; }
bool oneEntry(size_t n) { return n == 1; }

// "$all" and "$none" share noEntry: "$all" reads the entries that failed the block, "$none" the
// entries that passed it.
StepResult mapAll(BlockExecutor&, const RawDataPtr& b, const Chunk&, uint64_t) { return quantifier<noEntry>(b); }
StepResult mapNone(BlockExecutor&, const RawDataPtr& b, const Chunk&, uint64_t) { return quantifier<noEntry>(b); }
StepResult mapAny(BlockExecutor&, const RawDataPtr& b, const Chunk&, uint64_t) { return quantifier<someEntry>(b); }
StepResult mapOne(BlockExecutor&, const RawDataPtr& b, const Chunk&, uint64_t) { return quantifier<oneEntry>(b); }

StepResult mapKeysV2(BlockExecutor&, const RawDataPtr& b, const Chunk&, uint64_t) {
  // A null map gives a result typed as a list of dicts that carries an error.
  if (absent(b))
    return {std::make_shared<RawData>(types::Array(types::KindDict), Value(),
                                      utils::Error::New("failed to get keys of `null`")),
            0,
            {}};
  const Map* m = entriesOf(*b);
  if (!m) return {nullptr, 0, notAMap(b)};
  List keys;
  keys.reserve(m->size());
  // The keys come out in the map's iteration order.
  for (const auto& [k, v] : *m) keys.emplace_back(k);
  return {ArrayData(std::move(keys), types::KindString), 0, {}};
}

StepResult mapValuesV2(BlockExecutor&, const RawDataPtr& b, const Chunk&, uint64_t) {
  // The list type is taken from the map's value type before the null check, so a null map still
  // gets a typed result.
  types::Type t = types::Array(valueTypeOf(b ? b->Type : types::Type()));
  if (absent(b))
    return {std::make_shared<RawData>(t, Value(), utils::Error::New("failed to get values of `null`")), 0, {}};
  const Map* m = entriesOf(*b);
  if (!m) return {nullptr, 0, notAMap(b)};
  List values;
  values.reserve(m->size());
  for (const auto& [k, v] : *m) values.push_back(v);
  return {std::make_shared<RawData>(t, Value(MakeList(std::move(values)))), 0, {}};
}

StepResult mapBlockCallV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  // Only the block is passed on; further arguments are not.
  return e.runBlock(b, argAt(c, 0), {}, ref);
}

}  // namespace

// Chooses keys through _arraySample over the key list and copies the entry for each chosen key.
// Every key was built from a map key, so std::get<std::string> and m.at find what they look for.
Map _mapSample(const Map& m, int64_t count) {
  List keys;
  keys.reserve(m.size());
  for (const auto& entry : m) keys.emplace_back(entry.first);
  Map out;
  for (const auto& k : _arraySample(keys, count)) {
    const auto& key = std::get<std::string>(k);
    out.emplace(key, m.at(key));
  }
  return out;
}

namespace {

StepResult mapSample(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  // Sampling a null map answers null rather than an error.
  if (absent(b)) return {SharedNull(), 0, {}};
  const Map* m = entriesOf(*b);
  if (!m) return {nullptr, 0, utils::Error::New("can't run sample on data, it's not a map")};
  auto r = resolve(e, argAt(c, 0), ref);
  if (r.early) return *r.early;
  // The count argument must hold an int64_t.
  const auto* count = std::get_if<int64_t>(&r.v->Value);
  if (!count) return {nullptr, 0, utils::Error::New("failed to get count for sample, incorrect type of value")};
  return {MapData(_mapSample(*m, *count), valueTypeOf(b->Type)), 0, {}};
}

// The map to filter is the first argument, not the bound value. An absent map gives a null of its
// type. A map without storage, or with no entries, is returned unchanged and no block runs.
StepResult _mapWhereV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref, bool invert) {
  auto r = resolve(e, argAt(c, 0), ref);
  if (r.early) return *r.early;
  RawDataPtr source = r.v;
  if (source->Value.IsAbsent()) return {std::make_shared<RawData>(source->Type, Value()), 0, {}};
  const auto* held = std::get_if<MapPtr>(&source->Value);
  if (!held) return {nullptr, 0, notAMap(source)};
  if (!*held || (*held)->empty()) return {source, 0, {}};

  const Primitive& fn = argAt(c, 1);
  // The second argument must be a function primitive, checked by its first type byte. Its
  // reference is then extracted.
  if (fn.Type.empty() || static_cast<uint8_t>(fn.Type[0]) != types::KindFunction.code)
    return {nullptr, 0, utils::Error::New("cannot call 'where' on a map without a filter function")};
  auto [fref, ok] = RefV2(fn);
  if (!ok) return {nullptr, 0, utils::Error::New("failed to retrieve function reference of 'where' call")};
  // Any further arguments are resolved first. A pending dependency is returned so the step runs
  // again once it is ready.
  auto [dep, err] = e.ensureArgsResolved(argsFrom(c, 2), ref);
  if (dep != 0 || err) return {nullptr, dep, err};

  MapPtr entries = *held;
  types::Type valueType = valueTypeOf(source->Type);
  // Builds one argument list per entry, key text then the value typed with the map's value type.
  // The lists follow the map's iteration order, which the callback relies on.
  std::vector<std::vector<RawDataPtr>> argLists;
  argLists.reserve(entries->size());
  for (const auto& [k, v] : *entries)
    argLists.push_back({StringData(k), std::make_shared<RawData>(valueType, v)});

  // The callback owns what it reads: the executor, the source entries and the result type. It
  // may run again when a run reports anew, and then rebuilds the answer from the latest results.
  auto self = e.shared_from_this();
  // The result takes the bound value's type when that type is set, otherwise the source map's
  // type.
  types::Type resultType = b && !b->Type.NotSet() ? b->Type : source->Type;
  auto done = [self, entries, resultType, ref, invert](const exec::BlockResults& results,
                                                      const std::vector<utils::Error>&) {
    Map kept;
    size_t i = 0;
    // Pairs result i with the i-th entry in iteration order and stops at whichever runs out first.
    // An entry is kept when its truthiness differs from `invert`: where keeps truthy entries,
    // $whereNot keeps falsy ones. Hinting at end() appends, since keys arrive in sorted order.
    for (auto it = entries->begin(); it != entries->end() && i < results.size(); ++it, ++i)
      if (results[i].isTruthy() != invert) kept.emplace_hint(kept.end(), it->first, it->second);
    auto v = std::make_shared<RawData>(resultType, Value(MakeMap(std::move(kept))));
    self->answerLater(ref, v);
  };
  if (auto runErr = e.runFunctionBlocks(argLists, fref, std::move(done))) return {nullptr, 0, runErr};
  // The empty result carries no data and no error. The real answer arrives later through
  // answerLater on `ref`.
  return {};
}

StepResult mapWhereV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  return _mapWhereV2(e, b, c, ref, false);
}
StepResult mapWhereNotV2(BlockExecutor& e, const RawDataPtr& b, const Chunk& c, uint64_t ref) {
  return _mapWhereV2(e, b, c, ref, true);
}

}  // namespace

// The where forms are marked as taking a block that also receives each entry's key. The
// quantifiers name the function whose result they count.
void RegisterMapFunctions(BoundTable& t) {
  using namespace types;
  t.Add(KindMap, "[]", ROW(mapGetIndex)).NoLabel().Returns(rules::Elem);
  t.Add(KindMap, "[]?", ROW(mapGetConditionalIndex)).NoLabel().Returns(rules::Elem);
  t.Add(KindMap, "length", ROW(mapLengthV2)).NoLabel().Returns(rules::Int);
  t.Add(KindMap, "where", ROW(mapWhereV2)).NoLabel().Returns(rules::Same).Block().BlockGetsKey();
  t.Add(KindMap, "$whereNot", ROW(mapWhereNotV2)).NoLabel().Returns(rules::Same).Block().BlockGetsKey();
  t.Add(KindMap, "sample", ROW(mapSample)).NoLabel().Returns(rules::Same);
  t.Add(KindMap, "$any", ROW(mapAny)).NoLabel().Returns(rules::Bool).Counts("where");
  t.Add(KindMap, "$one", ROW(mapOne)).NoLabel().Returns(rules::Bool).Counts("where");
  t.Add(KindMap, "$none", ROW(mapNone)).NoLabel().Returns(rules::Bool).Counts("where");
  t.Add(KindMap, "$all", ROW(mapAll)).NoLabel().Returns(rules::Bool).Counts("$whereNot");
  t.Add(KindMap, "{}", ROW(mapBlockCallV2)).NoLabel().Returns(rules::Block).Block();
  t.Add(KindMap, "keys", ROW(mapKeysV2)).Returns(rules::Strings);
  t.Add(KindMap, "values", ROW(mapValuesV2)).Returns(rules::ListOfElem);
  t.Add(KindMap, Op("==", KindNull), ROW(mapCmpNil)).NoLabel().Returns(rules::Bool);
  t.Add(KindMap, Op("!=", KindNull), ROW(mapNotNil)).NoLabel().Returns(rules::Bool);
  t.Add(KindMap, Op("==", KindEmpty), ROW(mapCmpEmpty)).NoLabel().Returns(rules::Bool);
  t.Add(KindMap, Op("!=", KindEmpty), ROW(mapNotEmpty)).NoLabel().Returns(rules::Bool);
}

}  // namespace llx::builtins
