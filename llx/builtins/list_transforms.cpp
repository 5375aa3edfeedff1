// Lists: new lists or texts made from a list (flat, reverse, join) and the set functions
// (duplicates, unique, fieldDuplicates, difference, containsAll, containsNone, in, notIn).
//
// Elements are equal as the type system's equality of their kind says (llx/equality.h). The set
// functions never compare pairs: each element gets a sort key that is equal exactly when the
// kind's equality holds, the keys are sorted once, and equal elements end up in one group. So
// they cost n log n on lists of any size, with the answers (and their order) of a pairwise walk.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "llx/builtins/families.h"
#include "llx/builtins/result_types.h"
#include "llx/builtins/list_common.h"
#include "llx/builtins/list_transforms.h"
#include "llx/equality.h"
#include "llx/exec/code.h"
#include "llx/exec/executor.h"
#include "llx/json_form.h"
#include "llx/primitive.h"

namespace llx::builtins {

namespace {

using exec::BlockExecutor;
using namespace listing;
using vesk::llx::Chunk;
using vesk::llx::Primitive;

constexpr size_t kNoGroup = std::numeric_limits<size_t>::max();

// ---- groups of equal elements ----

// How an element takes part: absent (equal to every other absent element), a key, or equal to
// nothing (an absent time, a NaN, a value held in another representation than its kind's).
enum class Part { kAbsent, kKey, kNothing };

template <class K>
struct Keyed {
  Part part = Part::kNothing;
  K key{};
};

// For each value, the index of the first value equal to it (itself when none before it is), or
// kNoGroup when it equals nothing.
template <class K, class Extract>
std::vector<size_t> groupBy(const std::vector<const Value*>& vals, bool absentEqual, Extract extract) {
  std::vector<size_t> first(vals.size(), kNoGroup);
  std::vector<std::pair<K, size_t>> keyed;
  keyed.reserve(vals.size());
  size_t absentFirst = kNoGroup;
  for (size_t i = 0; i < vals.size(); ++i) {
    if (!vals[i]) continue;
    if (vals[i]->IsAbsent()) {
      if (!absentEqual) continue;
      if (absentFirst == kNoGroup) absentFirst = i;
      first[i] = absentFirst;
      continue;
    }
    std::optional<K> k = extract(*vals[i]);
    if (k) keyed.emplace_back(std::move(*k), i);
  }
  // Stable, by key alone: equal keys keep their list order, so each group starts with its first
  // occurrence. A merge sort also keeps n log n on the runs and repeats that lists tend to have.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  for (size_t a = 0; a < keyed.size();) {
    size_t b = a;
    while (b < keyed.size() && keyed[b].first == keyed[a].first) first[keyed[b++].second] = keyed[a].second;
    a = b;
  }
  return first;
}

template <class T>
std::optional<T> plain(const Value& v) {
  if (const T* p = std::get_if<T>(&v)) return *p;
  return std::nullopt;
}

// The groups of values of one kind, under that kind's equality. The kind must have a row in
// EqualityFuncs.
std::vector<size_t> groupsOf(const types::Type& kind, const std::vector<const Value*>& vals) {
  switch (kind.FirstByte()) {
    case types::KindBool.code:
      return groupBy<bool>(vals, true, plain<bool>);
    case types::KindInt.code:
      return groupBy<int64_t>(vals, true, plain<int64_t>);
    case types::KindFloat.code:
      return groupBy<double>(vals, true, [](const Value& v) -> std::optional<double> {
        const double* d = std::get_if<double>(&v);
        if (!d || std::isnan(*d)) return std::nullopt;
        return *d == 0 ? 0.0 : *d;  // -0 equals 0
      });
    case types::KindString.code:
    case types::KindRegex.code:
      return groupBy<std::string_view>(vals, true, [](const Value& v) -> std::optional<std::string_view> {
        if (const auto* s = std::get_if<std::string>(&v)) return std::string_view(*s);
        return std::nullopt;
      });
    case types::KindScore.code:
      return groupBy<std::string_view>(vals, true, [](const Value& v) -> std::optional<std::string_view> {
        if (const auto* s = std::get_if<ScoreBytes>(&v)) return std::string_view(s->bytes);
        return std::nullopt;
      });
    case types::KindTime.code:
      // An absent time equals nothing, not even another absent time.
      return groupBy<std::pair<int64_t, int32_t>>(
          vals, false, [](const Value& v) -> std::optional<std::pair<int64_t, int32_t>> {
            const auto* t = std::get_if<TimePtr>(&v);
            if (!t || !*t) return std::nullopt;
            return std::pair<int64_t, int32_t>((*t)->Unix(), (*t)->Nanosecond());
          });
    default:
      return std::vector<size_t>(vals.size(), kNoGroup);
  }
}

bool hasEquality(const types::Type& t) { return EqualityFuncs().count(t) != 0; }

std::vector<const Value*> pointersTo(const List& items, const List* more = nullptr) {
  std::vector<const Value*> out;
  out.reserve(items.size() + (more ? more->size() : 0));
  for (const auto& v : items) out.push_back(&v);
  if (more)
    for (const auto& v : *more) out.push_back(&v);
  return out;
}

// ---- flat, reverse, join ----

StepResult noArrayData(const RawDataPtr& bind) {
  return answer(nullOf(bind->Type, utils::Error::New("incorrect type, no array data found")));
}

StepResult arrayFlat(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  ListOf l = listOf(*bind);
  if (l.null) return answer(nullOf(bind->Type, bind->Error));
  if (!l.isList()) return noArrayData(bind);
  // The type follows the declared nesting; the flattening follows the values.
  types::Type t = bind->Type;
  while (t.FirstByte() == types::KindArray.code) {
    t = elemTypeOf(t);
    if (t.NotSet()) {
      t = types::KindAny;
      break;
    }
  }
  List out;
  for (const auto& v : *l.items) {
    List part = flatten(v);
    out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  return answer(listValue(listType(t), std::move(out)));
}

StepResult arrayReverse(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  ListOf l = listOf(*bind);
  if (l.null) return answer(nullOf(bind->Type, bind->Error));
  if (!l.isList()) return noArrayData(bind);
  return answer(listValue(bind->Type, List(l.items->rbegin(), l.items->rend())));
}

StepResult arrayJoin(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  ListOf l = listOf(*bind);
  if (l.null) return answer(nullOf(types::KindString, bind->Error));
  if (!l.isList()) return noArrayData(bind);
  if (l.items->empty()) return answer(StringData(""));

  std::string sep;
  if (argCount(chunk) == 1) {
    const Primitive* p = argPtr(chunk, 0);
    if (!p || p->Type.empty()) return fail("separator provided to join() must be a string");
    StepResult s = e.resolveValue(*p, ref);
    if (s.ref != 0 || s.err || !s.data) return {nullptr, s.ref, s.err};
    const auto* text = std::get_if<std::string>(&s.data->Value);
    if (!text) return fail("separator provided to join() must be a string");
    sep = *text;
  }
  types::Type chunkType = code::ChunkType(chunk);
  types::Type render = chunkType.FirstByte() == types::KindArray.code ? elemTypeOf(chunkType) : types::KindAny;
  std::string out;
  for (size_t i = 0; i < l.items->size(); ++i) {
    if (i != 0) out += sep;
    const Value& v = (*l.items)[i];
    try {
      out += StringifyValue(v, render);
    } catch (const std::logic_error&) {
      // The declared type does not fit this element: it is shown as what it holds.
      try {
        out += StringifyValue(v, types::KindAny);
      } catch (const std::logic_error& err) {
        return fail(std::string("join: ") + err.what());
      }
    }
  }
  return answer(StringData(std::move(out)));
}

// ---- duplicates and unique ----

struct Dupes {
  List firsts, duplicates;
  utils::Error err;
};

// The first occurrence of every value, and each repeated value once, at its second occurrence,
// in the order of second occurrences.
Dupes detectDupes(const RawData& list, const types::Type& t) {
  ListOf l = listOf(list);
  if (l.null) return {};
  if (!l.isList()) return {{}, {}, utils::Error::New("failed to typecast " + t.Label() + " into array")};
  types::Type elem = elemTypeOf(t);
  if (!hasEquality(elem))
    return {{},
            {},
            utils::Error::New("cannot extract duplicates from array, must be a basic type, try using a field argument")};
  std::vector<size_t> group = groupsOf(elem, pointersTo(*l.items));
  std::vector<uint8_t> reported(l.items->size(), 0);  // per group
  Dupes d;
  for (size_t i = 0; i < l.items->size(); ++i) {
    size_t g = group[i];
    if (g == kNoGroup || g == i) {
      d.firsts.push_back((*l.items)[i]);
      continue;
    }
    if (!reported[g]) {
      reported[g] = 1;
      d.duplicates.push_back((*l.items)[i]);
    }
  }
  return d;
}

StepResult dupesAnswer(const RawDataPtr& bind, bool unique) {
  ListOf l = listOf(*bind);
  if (l.null) return answer(nullOf(bind->Type, bind->Error));
  Dupes d = detectDupes(*bind, bind->Type);
  if (d.err) return {nullptr, 0, d.err};
  return answer(listValue(bind->Type, unique ? std::move(d.firsts) : std::move(d.duplicates)));
}

StepResult arrayDuplicatesV2(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  return dupesAnswer(bind, false);
}

StepResult arrayUniqueV2(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  return dupesAnswer(bind, true);
}

// ---- field duplicates ----

// The positions whose field values repeat: at each repetition its position, then (the first
// time) the position of the value's first occurrence.
std::vector<size_t> fieldDupePositions(const types::Type& kind, const std::vector<const Value*>& fields) {
  std::vector<size_t> group = groupsOf(kind, fields);
  std::vector<uint8_t> added(fields.size(), 0);
  std::vector<size_t> out;
  for (size_t j = 0; j < fields.size(); ++j) {
    size_t k = group[j];
    if (k == kNoGroup || k == j) continue;
    out.push_back(j);
    if (!added[k]) {
      added[k] = 1;
      out.push_back(k);
    }
  }
  return out;
}

StepResult arrayFieldDuplicatesV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  const Primitive* listArg = argPtr(chunk, 0);
  if (!listArg || listArg->Type.empty()) return fail("called `fieldDuplicates` without a list");
  StepResult l = e.resolveValue(*listArg, ref);
  // No value and no reference: already registered to run again once the list is ready.
  if (l.ref != 0 || l.err || !l.data) return {nullptr, l.ref, l.err};
  RawDataPtr list = l.data;
  ListOf items = listOf(*list);
  if (items.null) return answer(nullOf(list->Type));
  if (!items.isList()) return typecastError(list->Type);
  if (items.items->empty()) return answer(list);

  const Primitive* fn = argPtr(chunk, 1);
  if (!isFunction(fn))
    return fail("Expected resource field, unable to get field value from " +
                types::Type(fn ? fn->Type : std::string()).Label());
  auto [fref, ok] = RefV2(*fn);
  if (!ok) return fail("failed to retrieve function reference of 'field duplicates' call");
  const auto* block = code::BlockOf(e.code(), fref);
  if (!block) return fail("block function is nil");
  if (block->Entrypoints.empty()) return fail("called `fieldDuplicates` with a block without a field");
  auto [dep, err] = e.ensureArgsResolved(argsFrom(chunk, 2), ref);
  if (dep != 0 || err) return {nullptr, dep, err};

  std::string sum;
  if (auto it = e.code().Checksums.find(block->Entrypoints[0]); it != e.code().Checksums.end()) sum = it->second;
  // Owned by the callback, which may run again later and after the query is torn down.
  auto self = e.shared_from_this();
  ListPtr all = std::get<ListPtr>(list->Value);
  types::Type listT = list->Type;
  types::Type boundT = bind->Type;
  auto done = [self, all, listT, boundT, sum, ref](const exec::ArrayBlockCallResults& results,
                                                    const std::vector<utils::Error>&) {
    size_t n = std::min(results.runs(), all->size());
    std::vector<const Value*> fields(n, nullptr);
    for (size_t j = 0; j < n; ++j)
      if (const RawDataPtr* v = results.entry(j, sum); v && *v) fields[j] = &(*v)->Value;
    const RawDataPtr* firstField = n > 0 ? results.entry(0, sum) : nullptr;
    types::Type kind = firstField && *firstField ? (*firstField)->Type : types::Type();
    RawDataPtr answerValue;
    if (!hasEquality(kind)) {
      answerValue = nullOf(listT, utils::Error::New("cannot extract duplicates from array, field must be a basic type"));
    } else {
      List out;
      for (size_t j : fieldDupePositions(kind, fields)) out.push_back((*all)[j]);
      answerValue = listValue(boundT, std::move(out));
    }
    self->answerLater(ref, answerValue);
  };
  if (auto runErr = e.runFunctionBlocksEach(elemTypeOf(list->Type), *all, fref, std::move(done)))
    return {nullptr, 0, runErr};
  return {};
}

// ---- difference and containment ----

struct SetArgs {
  StepResult early;  // set when the handler answers at once
  bool done = false;
  const List* bound = nullptr;
  ListPtr arg;
  types::Type elem;
};

// The checks that difference, containsAll and containsNone share: the count, the argument's
// type, the element equality. `name` names the operation in the count and null messages,
// `typeName` in the wrong-type message.
SetArgs setArgs(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref, const std::string& name,
                const std::string& typeName) {
  SetArgs s;
  auto stop = [&](StepResult r) {
    s.early = std::move(r);
    s.done = true;
    return s;
  };
  ListOf l = listOf(*bind);
  if (l.null) return stop(answer(nullOf(bind->Type, bind->Error)));
  size_t n = argCount(chunk);
  if (n == 0) return stop(fail("Called `" + name + "` with 0 arguments, only 1 supported."));
  if (n > 1) return stop(fail("called `" + name + "` with " + std::to_string(n) + " arguments, only 1 supported."));
  const Primitive* p = argPtr(chunk, 0);
  if (!p || p->Type.empty()) return stop(fail("called `" + name + "` without a list"));
  StepResult r = e.resolveValue(*p, ref);
  if (r.ref != 0 || r.err || !r.data) return stop({nullptr, r.ref, r.err});
  if (r.data->Type != bind->Type)
    return stop(fail("called `" + typeName + "` with wrong type (got: " + r.data->Type.Label() +
                     ", expected:" + bind->Type.Label() + ")"));
  s.elem = elemTypeOf(bind->Type);
  if (!hasEquality(s.elem)) return stop(fail("cannot compare array entries"));
  if (!l.isList()) return stop(typecastError(bind->Type));
  ListOf a = listOf(*r.data);
  if (!a.isList()) return stop(fail("called `" + name + "` with a null list"));
  s.bound = l.items;
  s.arg = std::get<ListPtr>(r.data->Value);
  return s;
}

StepResult arrayDifferenceV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  SetArgs s = setArgs(e, bind, chunk, ref, "difference", "difference");
  if (s.done) return s.early;
  const List& bound = *s.bound;
  std::vector<size_t> group = groupsOf(s.elem, pointersTo(bound, s.arg.get()));
  std::vector<uint8_t> inArg(group.size(), 0);
  for (size_t j = bound.size(); j < group.size(); ++j)
    if (group[j] != kNoGroup) inArg[group[j]] = 1;
  List out;
  for (size_t i = 0; i < bound.size(); ++i)
    if (group[i] == kNoGroup || !inArg[group[i]]) out.push_back(bound[i]);
  return answer(listValue(bind->Type, std::move(out)));
}

StepResult arrayContainsAll(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  SetArgs s = setArgs(e, bind, chunk, ref, "arrayContainsAll", "arrayContainsAll");
  if (s.done) return s.early;
  const List& bound = *s.bound;
  const List& arg = *s.arg;
  if (bound.empty()) return answer(listValue(bind->Type, arg));
  std::vector<size_t> group = groupsOf(s.elem, pointersTo(bound, &arg));
  // Per group, the argument positions not taken yet, in order: each bound element takes the
  // first one left, so a value asked for twice needs two equal bound elements.
  size_t n = bound.size(), total = group.size();
  std::vector<size_t> head(total, kNoGroup), next(total, kNoGroup), tail(total, kNoGroup);
  for (size_t j = n; j < total; ++j) {
    size_t g = group[j];
    if (g == kNoGroup) continue;
    if (head[g] == kNoGroup) head[g] = j;
    else next[tail[g]] = j;
    tail[g] = j;
  }
  std::vector<uint8_t> taken(total, 0);
  size_t left = arg.size();
  for (size_t i = 0; i < n && left != 0; ++i) {
    size_t g = group[i];
    if (g == kNoGroup || head[g] == kNoGroup) continue;
    taken[head[g]] = 1;
    head[g] = next[head[g]];
    --left;
  }
  List out;
  for (size_t j = n; j < total; ++j)
    if (!taken[j]) out.push_back(arg[j - n]);
  return answer(listValue(bind->Type, std::move(out)));
}

StepResult arrayContainsNone(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  SetArgs s = setArgs(e, bind, chunk, ref, "arrayContainsNone", "arrayNone");
  if (s.done) return s.early;
  const List& bound = *s.bound;
  std::vector<size_t> group = groupsOf(s.elem, pointersTo(bound, s.arg.get()));
  std::vector<size_t> inArg(group.size(), 0);
  for (size_t j = bound.size(); j < group.size(); ++j)
    if (group[j] != kNoGroup) ++inArg[group[j]];
  // Each bound element stands once for every argument element equal to it.
  List out;
  for (size_t i = 0; i < bound.size(); ++i)
    if (group[i] != kNoGroup)
      for (size_t k = 0; k < inArg[group[i]]; ++k) out.push_back(bound[i]);
  return answer(listValue(bind->Type, std::move(out)));
}

// ---- texts in a list of texts ----

// The text a list element holds (a dict element holding a text too), or nullptr.
const std::string* textOf(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return s;
  if (const auto* d = std::get_if<Dict>(&v)) return std::get_if<std::string>(d);
  return nullptr;
}
const std::string* textOf(const Dict& d) { return std::get_if<std::string>(&d); }

// Calls f on each element of a list value or of a dict value holding a list; false when the
// value holds neither.
template <class F>
bool eachElement(const Value& v, F f) {
  if (const auto* l = std::get_if<ListPtr>(&v)) {
    if (*l)
      for (const auto& x : **l) f(textOf(x));
    return true;
  }
  if (const auto* d = std::get_if<Dict>(&v)) {
    if (const auto* l = std::get_if<DictListPtr>(d)) {
      if (*l)
        for (const auto& x : **l) f(textOf(x));
      return true;
    }
  }
  return false;
}

bool nullValue(const Value& v) {
  if (v.IsAbsent()) return true;
  if (const auto* l = std::get_if<ListPtr>(&v)) return !*l;
  if (const auto* d = std::get_if<Dict>(&v)) {
    if (d->IsAbsent()) return true;
    if (const auto* l = std::get_if<DictListPtr>(d)) return !*l;
  }
  return false;
}

}  // namespace

List flatten(const Value& v) {
  List out;
  const auto* top = std::get_if<ListPtr>(&v);
  if (!top) {
    out.push_back(v);
    return out;
  }
  if (*top) {
    flattenInto(**top, [](const Value& x) -> const List* {
      static const List kEmpty;
      const auto* inner = std::get_if<ListPtr>(&x);
      if (!inner) return nullptr;
      return *inner ? inner->get() : &kEmpty;
    }, out);
  }
  return out;
}

StepResult anyArrayInStringArray(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  if (nullValue(bind->Value)) return answer(nullOf(bind->Type, bind->Error));
  const Primitive* p = argPtr(chunk, 0);
  if (!p || p->Type.empty()) return fail("called `in` without a list of strings");
  StepResult r = e.resolveValue(*p, ref);
  if (r.ref != 0 || r.err || !r.data) return {nullptr, r.ref, r.err};
  if (nullValue(r.data->Value)) return answer(SharedFalse());

  std::vector<std::string_view> texts;
  bool allTexts = true;
  bool isList = eachElement(r.data->Value, [&](const std::string* s) {
    if (s) texts.emplace_back(*s);
    else allTexts = false;
  });
  if (!isList || !allTexts) return fail("called `in` with a value that is not a list of strings");
  std::sort(texts.begin(), texts.end());

  bool found = true;
  bool boundIsList = eachElement(bind->Value, [&](const std::string* s) {
    if (found && (!s || !std::binary_search(texts.begin(), texts.end(), std::string_view(*s)))) found = false;
  });
  if (!boundIsList) return typecastError(bind->Type);
  return answer(found ? SharedTrue() : SharedFalse());
}

StepResult anyArrayNotInStringArray(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  StepResult r = anyArrayInStringArray(e, bind, chunk, ref);
  if (r.data == SharedTrue()) r.data = SharedFalse();
  else if (r.data == SharedFalse()) r.data = SharedTrue();
  return r;
}

void RegisterListTransforms(BoundTable& t) {
  t.Add(types::KindArray, "flat", ROW(arrayFlat)).NoLabel().Returns(rules::Flat);
  t.Add(types::KindArray, "reverse", ROW(arrayReverse)).NoLabel().Returns(rules::Same);
  t.Add(types::KindArray, "join", ROW(arrayJoin)).NoLabel().Returns(rules::String);
  t.Add(types::KindArray, "duplicates", ROW(arrayDuplicatesV2)).NoLabel().Returns(rules::Same);
  t.Add(types::KindArray, "fieldDuplicates", ROW(arrayFieldDuplicatesV2)).NoLabel().Returns(rules::Same).Block();
  t.Add(types::KindArray, "unique", ROW(arrayUniqueV2)).NoLabel().Returns(rules::Same);
  t.Add(types::KindArray, "difference", ROW(arrayDifferenceV2)).NoLabel().Returns(rules::Same);
  t.Add(types::KindArray, "in", ROW(anyArrayInStringArray)).NoLabel().Returns(rules::Bool);
  t.Add(types::KindArray, "notIn", ROW(anyArrayNotInStringArray)).NoLabel().Returns(rules::Bool);
  t.Add(types::KindArray, "containsAll", ROW(arrayContainsAll)).NoLabel().Returns(rules::Same);
  t.Add(types::KindArray, "containsNone", ROW(arrayContainsNone)).NoLabel().Returns(rules::Same);
}

}  // namespace llx::builtins
