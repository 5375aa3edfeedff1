// Dict values: the quantifier tails ($all, $none, $any, $one), "map" (a block run per element,
// answers merged as they arrive), "flat", the list set functions (difference, containsAll,
// containsNone), "contains" searched through nested lists, "in", "notIn" and "find".
#include <re2/re2.h>

#include <deque>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "llx/builtins/call_args.h"
#include "llx/builtins/dict_content.h"
#include "llx/builtins/families.h"
#include "llx/builtins/result_types.h"
#include "llx/builtins/list_transforms.h"
#include "llx/builtins/null_rules.h"
#include "llx/builtins/string_methods.h"
#include "llx/exec/executor.h"
#include "llx/primitive.h"
#include "utils/sync.h"

namespace llx::builtins {

namespace {

using exec::BlockExecutor;
using vesk::llx::Chunk;
using namespace dictc;

RawDataPtr newBool(bool v) { return v ? SharedTrue() : SharedFalse(); }

// A value typed like the binding, without content, carrying an error text (or the binding's own
// error when the text is empty).
RawDataPtr failedValue(const RawData& bind, const std::string& text) {
  return std::make_shared<RawData>(bind.Type, Value(), text.empty() ? bind.Error : utils::Error::New(text));
}

// ---- quantifiers ----

StepResult quantifier(const RawDataPtr& bind, bool (*test)(size_t count)) {
  // A null content answers a value-less bool rather than an error. A list or a map is judged only
  // by its number of elements, and any other content is a step error.
  Dict content = ContentOf(*bind);
  if (content.IsAbsent()) return {std::make_shared<RawData>(types::KindBool, Value()), 0, {}};
  size_t n;
  if (const auto* l = AsList(content)) {
    n = l->size();
  } else if (const auto* m = AsMap(content)) {
    n = m->size();
  } else {
    return {nullptr, 0, utils::Error::New("failed to call dict assertion on a non-list/map value")};
  }
  // The test sees only the count, so for example "$one" on a one-element list or a one-entry map
  // answers true because n == 1.
  return {newBool(test(n)), 0, {}};
}

StepResult dictAllV2(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  return quantifier(bind, [](size_t n) { return n == 0; });
}
StepResult dictNoneV2(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  return quantifier(bind, [](size_t n) { return n == 0; });
}
StepResult dictAnyV2(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  return quantifier(bind, [](size_t n) { return n != 0; });
}
StepResult dictOneV2(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  return quantifier(bind, [](size_t n) { return n == 1; });
}

// ---- map ----

// What the element runs of one "map" call share: each element's first report, by position.
struct MapMerge {
  // One slot per list position, so the merged answer keeps list order however the element runs'
  // reports interleave.
  explicit MapMerge(size_t n) : entries(n) {}
  utils::Mutex mu;
  // An empty optional marks a position that has not reported yet; a report without data is stored
  // as a value-less Value, which still fills the slot.
  std::vector<std::optional<Value>> entries SYNC_GUARDED_BY(mu);
  // Number of filled slots; the merged list is built only when it reaches the element count.
  size_t count SYNC_GUARDED_BY(mu) = 0;
  // Set by every first report, so the type of the last position to report becomes the answer's
  // element type.
  types::Type elementType SYNC_GUARDED_BY(mu);
};

StepResult dictMapV2(BlockExecutor& e, const RawDataPtr& /*bind*/, const Chunk& chunk, uint64_t ref) {
  // Argument 0 is the list that is mapped; the binding is not read. A non-zero ref means a
  // dependency is still pending and is passed up unchanged.
  StepResult r = e.resolveValue(argAt(chunk, 0), ref);
  if (r.ref != 0 || r.err || !r.data) return {nullptr, r.ref, r.err};
  RawDataPtr arg = r.data;
  Dict content = ContentOf(*arg);
  // Null content answers a value-less value of the argument's type, and no block runs.
  if (content.IsAbsent()) return {std::make_shared<RawData>(arg->Type, Value()), 0, {}};
  const DictList* list = AsList(content);
  if (!list) return {nullptr, 0, utils::Error::New("failed to call dict.map on a non-list value")};
  // An empty list answers the argument itself at once; no block runs and no callback is made.
  if (list->empty()) return {arg, 0, {}};
  // Argument 1 is the block to run, and every argument from position 2 on must be resolved before
  // any element run starts.
  auto [fref, ok] = RefV2(argAt(chunk, 1));
  if (!ok) return {nullptr, 0, utils::Error::New("failed to retrieve function reference of 'map' call")};
  auto [dep, err] = e.ensureArgsResolved(argsFrom(chunk, 2), ref);
  if (dep != 0 || err) return {nullptr, dep, err};

  // An array type with child bytes gives its child as the element type (an array of ints gives
  // int); anything else runs the block on dict elements.
  types::Type elemType = arg->Type.FirstByte() == types::KindArray.code && arg->Type.size() > 1
                             ? arg->Type.Child()
                             : types::Type(types::KindDict);
  auto state = std::make_shared<MapMerge>(list->size());
  const size_t n = list->size();
  // The callbacks hold the executor and the shared state by shared pointer, because reports arrive
  // after dictMapV2 has returned.
  auto self = e.shared_from_this();
  for (size_t i = 0; i < n; ++i) {
    Value elem = ToValue((*list)[i]);
    auto cb = [state, i, n, self, ref](const RawResult& rep) {
      List out;
      types::Type t;
      {
        utils::MutexLock l(state->mu);
        // Only the first report of a position fills its slot. A later report changes nothing, but
        // once all slots are filled it still rebuilds the list and answers again.
        if (!state->entries[i]) {
          state->entries[i] = rep.Data ? rep.Data->Value : Value();
          state->count++;
          state->elementType = rep.Data ? rep.Data->Type : types::Type();
        }
        // Until every position has reported, the answer is not given.
        if (state->count != n) return;
        out.reserve(n);
        for (const auto& v : state->entries)
          if (v && !IsAbsent(*v)) out.push_back(*v);
        t = state->elementType;
      }
      // The answer's type is the array kind byte followed by the bytes of the element type.
      auto v = std::make_shared<RawData>(types::Type(std::string(1, static_cast<char>(types::KindArray.code)) +
                                                     t.bytes()),
                                         Value(MakeList(std::move(out))));
      // The merged list is delivered later under the ref of the original call.
      self->answerLater(ref, v);
    };
    std::vector<RawDataPtr> args{std::make_shared<RawData>(elemType, std::move(elem))};
    // A run that fails to start ends the call with its error; runs already started are not
    // stopped.
    if (auto runErr = e.runFunctionBlock(args, fref, std::move(cb))) return {nullptr, 0, runErr};
  }
  // An empty result: the answer comes later through answerLater.
  return {};
}

// ---- flat ----

StepResult dictFlat(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  Dict content = ContentOf(*bind);
  // With an empty text, failedValue carries the binding's own error.
  if (content.IsAbsent()) return {failedValue(*bind, ""), 0, {}};
  const DictList* list = AsList(content);
  if (!list) return {failedValue(*bind, "incorrect type, no array data found"), 0, {}};
  DictList out;
  // flattenInto is given AsList to tell which elements are nested lists.
  flattenInto(*list, AsList, out);
  // The flattened list is typed as a dict whatever the binding's type was.
  return {std::make_shared<RawData>(types::KindDict, Value(Dict(MakeDictList(std::move(out))))), 0, {}};
}

// ---- list set functions ----

// Elements are the same when they are of the same kind and equal: bools, ints, floats (IEEE:
// NaN is never the same, 0.0 and -0.0 are), texts byte for byte, two nulls. Two lists or two maps
// are the same when their contents are equal throughout.
//
// Scalars are indexed by a key of kind and value, so the set functions take one pass over each
// list; lists and maps are compared with each other only.
std::optional<std::string> scalarKey(const Dict& d) {
  // A key is one kind byte followed by the raw bytes of the value.
  auto bytesOf = [](char kind, const void* p, size_t n) {
    std::string k(1, kind);
    k.append(static_cast<const char*>(p), n);
    return k;
  };
  // The kind byte keeps kinds apart: int 1 and float 1.0 differ in their first byte, and the text
  // "bt" gets the key "sbt", which never meets the bool key "bt".
  if (d.IsAbsent()) return std::string(1, 'n');
  if (const auto* b = std::get_if<bool>(&d)) return std::string(*b ? "bt" : "bf");
  if (const auto* i = std::get_if<int64_t>(&d)) return bytesOf('i', i, sizeof *i);
  if (const auto* f = std::get_if<double>(&d)) {
    // Turns -0.0 into 0.0 so both get one key. NaN never reaches here from ElementIndex, which
    // tests isNaN first.
    double v = *f == 0 ? 0.0 : *f;
    return bytesOf('f', &v, sizeof v);
  }
  if (const auto* s = std::get_if<std::string>(&d)) return "s" + *s;
  // Lists, maps and any other content get no key; ElementIndex then compares lists and maps one at
  // a time.
  return std::nullopt;
}

bool isNaN(const Dict& d) {
  // NaN is the only double that is not equal to itself.
  const auto* f = std::get_if<double>(&d);
  return f && *f != *f;
}

bool sameContainer(const Dict& a, const Dict& b) {
  // Different variant alternatives are never the same, so DeepEqual only sees two lists or two
  // maps.
  if (a.index() != b.index()) return false;
  return DeepEqual(a, b);
}

// The elements of one list, indexed for "is some element the same as x".
class ElementIndex {
 public:
  // Keeps a reference to the list, so the list must outlive the index.
  explicit ElementIndex(const DictList& l) : list_(l) {
    for (size_t i = 0; i < l.size(); ++i) {
      // A NaN element is never indexed, so no NaN can ever be matched.
      if (isNaN(l[i])) continue;
      if (auto k = scalarKey(l[i])) {
        // Positions under one key are stored in ascending order, so Take hands out duplicates
        // first to last.
        scalars_[*k].push_back(i);
      } else if (AsList(l[i]) || AsMap(l[i])) {
        // Content that has no key and is neither a list nor a map is not indexed and can never be
        // matched.
        containers_.push_back(i);
      }
    }
  }
  bool Has(const Dict& x) const {
    if (isNaN(x)) return false;
    // Scalars are found by one hash lookup; lists and maps by a linear scan of the indexed
    // containers.
    if (auto k = scalarKey(x)) return scalars_.count(*k) != 0;
    for (size_t i : containers_)
      if (sameContainer(list_[i], x)) return true;
    return false;
  }
  // Removes and returns the first remaining position of an element the same as x, if any.
  std::optional<size_t> Take(const Dict& x) {
    if (isNaN(x)) return std::nullopt;
    if (auto k = scalarKey(x)) {
      auto it = scalars_.find(*k);
      // A key can stay in the map with an empty deque once all its positions have been taken.
      if (it == scalars_.end() || it->second.empty()) return std::nullopt;
      size_t i = it->second.front();
      // Each position can be taken only once, so duplicates count: two 1s in the argument need two
      // 1s to be taken.
      it->second.pop_front();
      return i;
    }
    for (auto it = containers_.begin(); it != containers_.end(); ++it)
      if (sameContainer(list_[*it], x)) {
        size_t i = *it;
        containers_.erase(it);
        return i;
      }
    return std::nullopt;
  }

 private:
  const DictList& list_;
  std::unordered_map<std::string, std::deque<size_t>> scalars_;
  std::deque<size_t> containers_;
};

enum class SetOp { kDifference, kContainsAll, kContainsNone };

StepResult setFunction(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref, SetOp op) {
  // The name is used only in the error texts.
  const char* name = op == SetOp::kDifference ? "difference" : op == SetOp::kContainsAll ? "containsAll" : "containsNone";
  Dict content = ContentOf(*bind);
  // A null binding answers a failed value carrying the binding's own error.
  if (content.IsAbsent()) return {failedValue(*bind, ""), 0, {}};
  // Exactly one argument is accepted; none or more than one is a step error, checked before the
  // argument is resolved.
  size_t n = argCount(chunk);
  if (n == 0)
    return {nullptr, 0, utils::Error::New(std::string("Called `") + name + "` with 0 arguments, only 1 supported.")};
  if (n > 1)
    return {nullptr, 0,
            utils::Error::New(std::string("called `") + name + "` with " + std::to_string(n) +
                              " arguments, only 1 supported.")};
  StepResult r = e.resolveValue(argAt(chunk, 0), ref);
  if (r.ref != 0 || r.err || !r.data) return {nullptr, r.ref, r.err};
  const DictList* mine = AsList(content);
  // A non-list binding or argument answers a failed value typed like the binding, not a step
  // error.
  if (!mine)
    return {failedValue(*bind, std::string("cannot compute ") + name + " of lists, argument is not a list"), 0, {}};
  Dict argContent = ContentOf(*r.data);
  const DictList* theirs = AsList(argContent);
  if (!theirs)
    return {failedValue(*bind, "tried to call function with a non-array, please make sure the argument is an array"), 0,
            {}};

  DictList out;
  if (op == SetOp::kDifference) {
    // Keeps, in order and with repeats, each bound element that has no same element in the
    // argument: [1,2,2,3] with [2] gives [1,3].
    ElementIndex idx(*theirs);
    for (const auto& x : *mine)
      if (!idx.Has(x)) out.push_back(x);
  } else if (op == SetOp::kContainsNone) {
    // Collects, in order and with repeats, each bound element that has a same element in the
    // argument.
    ElementIndex idx(*theirs);
    for (const auto& x : *mine)
      if (idx.Has(x)) out.push_back(x);
  } else {
    // Each bound element consumes at most one matching argument element. The answer is the
    // argument's unmatched elements in order, so an empty answer means all were found: bound [1,2]
    // with argument [1,1,2] gives [1].
    ElementIndex remainder(*theirs);
    std::vector<bool> found(theirs->size(), false);
    size_t left = theirs->size();
    for (const auto& x : *mine) {
      // Stops early once every argument element has been matched.
      if (left == 0) break;
      if (auto i = remainder.Take(x)) {
        found[*i] = true;
        --left;
      }
    }
    for (size_t i = 0; i < theirs->size(); ++i)
      if (!found[i]) out.push_back((*theirs)[i]);
  }
  // The answer list is typed like the binding.
  return {std::make_shared<RawData>(bind->Type, Value(Dict(MakeDictList(std::move(out))))), 0, {}};
}

StepResult dictDifferenceV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return setFunction(e, bind, chunk, ref, SetOp::kDifference);
}
StepResult dictContainsAll(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return setFunction(e, bind, chunk, ref, SetOp::kContainsAll);
}
StepResult dictContainsNone(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return setFunction(e, bind, chunk, ref, SetOp::kContainsNone);
}

// ---- contains with one value ----

// The text forms a needle of dict content is looked for by.
std::optional<std::string> needleText(const Dict& needle) {
  // A text needle is used as is and numbers by their text forms; bools, nulls, lists and maps have
  // no text form.
  if (const auto* s = std::get_if<std::string>(&needle)) return *s;
  if (const auto* i = std::get_if<int64_t>(&needle)) return intText(*i);
  if (const auto* f = std::get_if<double>(&needle)) return floatText(*f);
  return std::nullopt;
}

// Searches texts in the content and in nested lists (not in maps) for the first that passes.
template <class Test>
bool searchTexts(const Dict& content, const Test& test) {
  // Only texts are tested, recursing into lists only, so content 42 does not contain "4" and texts
  // inside maps are never reached.
  if (const auto* s = std::get_if<std::string>(&content)) return test(*s);
  if (const auto* l = AsList(content)) {
    for (const auto& e : *l)
      if (searchTexts(e, test)) return true;
  }
  return false;
}

// A plain substring test; an empty needle is found in any text reached.
bool anyContainsString(const Dict& content, const std::string& needle) {
  return searchTexts(content, [&](const std::string& s) { return s.find(needle) != std::string::npos; });
}

bool anyContainsRegex(const Dict& content, const RE2& re) {
  return searchTexts(content, [&](const std::string& s) { return RE2::PartialMatch(s, re); });
}

// (found, error): a dict needle never fails the search.
std::pair<bool, utils::Error> anyContainsAny(const Dict& content, const Dict& needle) {
  auto text = needleText(needle);
  // A needle without a text form is not found, and this is never an error.
  if (!text) return {false, {}};
  return {anyContainsString(content, *text), {}};
}

enum class Needle { kString, kInt, kRegex, kDict };

StepResult containsOne(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref, Needle kind) {
  StepResult r = e.resolveValue(argAt(chunk, 0), ref);
  if (r.ref != 0 || r.err || !r.data) return {nullptr, r.ref, r.err};
  // A value-less argument answers the shared false before the binding is read.
  if (IsAbsent(r.data->Value)) return {SharedFalse(), 0, {}};
  Dict content = ContentOf(*bind);
  Dict arg = ContentOf(*r.data);
  bool found = false;
  switch (kind) {
    case Needle::kString: {
      const auto* s = std::get_if<std::string>(&arg);
      // A needle of another kind than the row's gives false, not an error.
      found = s && anyContainsString(content, *s);
      break;
    }
    case Needle::kInt: {
      const auto* i = std::get_if<int64_t>(&arg);
      found = i && anyContainsString(content, intText(*i));
      break;
    }
    case Needle::kRegex: {
      const auto* s = std::get_if<std::string>(&arg);
      if (!s) break;
      // The pattern is compiled on each call, and a pattern that fails to compile is a step error.
      auto re = compilePattern(*s);
      if (!re) return {nullptr, 0, compileError(*s)};
      found = anyContainsRegex(content, *re);
      break;
    }
    case Needle::kDict:
      found = anyContainsAny(content, arg).first;
      break;
  }
  // The answer is a new bool, not the shared true or false.
  return {std::make_shared<RawData>(types::KindBool, Value(found)), 0, {}};
}

StepResult dictContainsStringV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return containsOne(e, bind, chunk, ref, Needle::kString);
}
StepResult dictContainsIntV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return containsOne(e, bind, chunk, ref, Needle::kInt);
}
StepResult dictContainsRegex(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return containsOne(e, bind, chunk, ref, Needle::kRegex);
}
StepResult dictContainsDict(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return containsOne(e, bind, chunk, ref, Needle::kDict);
}

// ---- contains with a list (a text binding) ----

using ElementRule = std::pair<bool, utils::Error> (*)(const std::string& text, const Dict& element);

std::pair<bool, utils::Error> opStringContainsString(const std::string& text, const Dict& element) {
  const auto* s = std::get_if<std::string>(&element);
  // An element of another kind is no hit and no error.
  return {s && text.find(*s) != std::string::npos, {}};
}
std::pair<bool, utils::Error> opStringContainsInt(const std::string& text, const Dict& element) {
  const auto* i = std::get_if<int64_t>(&element);
  return {i && text.find(intText(*i)) != std::string::npos, {}};
}
std::pair<bool, utils::Error> opStringContainsRegex(const std::string& text, const Dict& element) {
  const auto* s = std::get_if<std::string>(&element);
  if (!s) return {false, {}};
  auto re = compilePattern(*s);
  // Each element's pattern is compiled on its own, and the first one that fails ends the search
  // with an error.
  if (!re) return {false, compileError(*s)};
  return {RE2::PartialMatch(text, *re), {}};
}
std::pair<bool, utils::Error> opStringContainsDict(const std::string& text, const Dict& element) {
  auto needle = needleText(element);
  return {needle && text.find(*needle) != std::string::npos, {}};
}

StepResult stringContainsArrayOther(BlockExecutor& e, const std::string& text, const Chunk& chunk, uint64_t ref,
                                    ElementRule rule) {
  StepResult r = e.resolveValue(argAt(chunk, 0), ref);
  if (r.ref != 0 || r.err || !r.data) return {nullptr, r.ref, r.err};
  Dict arg = ContentOf(*r.data);
  const DictList* list = AsList(arg);
  // A non-list or empty argument answers false.
  if (!list || list->empty()) return {std::make_shared<RawData>(types::KindBool, Value(false)), 0, {}};
  // Elements are tried in order and the first hit wins, so a bad pattern after a hit is never
  // compiled.
  for (const auto& element : *list) {
    auto [hit, err] = rule(text, element);
    if (err) return {nullptr, 0, err};
    if (hit) return {std::make_shared<RawData>(types::KindBool, Value(true)), 0, {}};
  }
  return {std::make_shared<RawData>(types::KindBool, Value(false)), 0, {}};
}

StepResult containsList(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref, ElementRule rule) {
  Dict content = ContentOf(*bind);
  const auto* text = std::get_if<std::string>(&content);
  // Only a text binding supports "contains" with a list argument.
  if (!text) return {nullptr, 0, utils::Error::New("dict value does not support field `contains`")};
  return stringContainsArrayOther(e, *text, chunk, ref, rule);
}

StepResult dictContainsArrayStringV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return containsList(e, bind, chunk, ref, opStringContainsString);
}
StepResult dictContainsArrayDict(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return containsList(e, bind, chunk, ref, opStringContainsDict);
}
StepResult dictContainsArrayIntV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return containsList(e, bind, chunk, ref, opStringContainsInt);
}
StepResult dictContainsArrayRegex(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return containsList(e, bind, chunk, ref, opStringContainsRegex);
}

// ---- in, notIn, find ----

// The texts of a list argument; a text's position in the answer's set says nothing.
struct TextSet {
  std::unordered_set<std::string> texts;
  bool nonText = false;
};
TextSet textsOf(const DictList& l) {
  TextSet out;
  // The distinct texts of the list; non-text elements are only flagged.
  for (const auto& e : l) {
    if (const auto* s = std::get_if<std::string>(&e)) {
      out.texts.insert(*s);
    } else {
      out.nonText = true;
    }
  }
  return out;
}

// A dict list: every element is a text found in the argument list.
StepResult anyArrayInStringArray(BlockExecutor& e, const DictList& mine, const Chunk& chunk, uint64_t ref) {
  StepResult r = e.resolveValue(argAt(chunk, 0), ref);
  if (r.ref != 0 || r.err || !r.data) return {nullptr, r.ref, r.err};
  Dict arg = ContentOf(*r.data);
  // A null argument answers false.
  if (arg.IsAbsent()) return {SharedFalse(), 0, {}};
  const DictList* theirs = AsList(arg);
  // A non-list argument gives an empty set, so a non-empty bound list answers false, while an
  // empty bound list answers true.
  TextSet set = theirs ? textsOf(*theirs) : TextSet{};
  for (const auto& x : mine) {
    const auto* s = std::get_if<std::string>(&x);
    // A non-text element of the bound list, or a text absent from the argument, answers false at
    // once.
    if (!s || !set.texts.count(*s)) return {SharedFalse(), 0, {}};
  }
  return {SharedTrue(), 0, {}};
}

// A dict text: it is one of the texts of the argument list.
StepResult stringInArray(BlockExecutor& e, const std::string& text, const Chunk& chunk, uint64_t ref) {
  StepResult r = e.resolveValue(argAt(chunk, 0), ref);
  if (r.ref != 0 || r.err || !r.data) return {nullptr, r.ref, r.err};
  Dict arg = ContentOf(*r.data);
  const DictList* theirs = AsList(arg);
  // A non-list argument answers false.
  if (!theirs) return {SharedFalse(), 0, {}};
  for (const auto& x : *theirs) {
    const auto* s = std::get_if<std::string>(&x);
    // A non-text element reached before a match is an error, but an earlier match wins: "a" in
    // ["a", 1] is true, while "a" in [1, "a"] is an error.
    if (!s) return {nullptr, 0, utils::Error::New("invalid type in array")};
    if (*s == text) return {SharedTrue(), 0, {}};
  }
  return {SharedFalse(), 0, {}};
}

StepResult negate(StepResult r) {
  // Only the shared true and false are swapped. Errors, pending refs and any other data pass
  // through unchanged.
  if (r.data == SharedTrue()) {
    r.data = SharedFalse();
  } else if (r.data == SharedFalse()) {
    r.data = SharedTrue();
  }
  return r;
}

StepResult dictIn(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  Dict content = ContentOf(*bind);
  // A list binding needs every element to be a listed text; a text binding needs one equal text in
  // the argument.
  if (const auto* l = AsList(content)) return anyArrayInStringArray(e, *l, chunk, ref);
  if (const auto* s = std::get_if<std::string>(&content)) return stringInArray(e, *s, chunk, ref);
  return {nullptr, 0, utils::Error::New("dict value does not support field `in`")};
}

StepResult dictNotIn(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  Dict content = ContentOf(*bind);
  if (const auto* l = AsList(content)) return negate(anyArrayInStringArray(e, *l, chunk, ref));
  if (const auto* s = std::get_if<std::string>(&content)) return negate(stringInArray(e, *s, chunk, ref));
  return {nullptr, 0, utils::Error::New("dict value does not support field `in`")};
}

// Every match of the pattern in the text, left to right, without overlaps; an empty match right
// after the previous match is skipped.
std::vector<std::string> findAll(const RE2& re, const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  std::optional<size_t> prevEnd;
  re2::StringPiece m;
  // Uses <= so an empty match at the very end of the text can still be found.
  while (pos <= text.size()) {
    // An unanchored search from pos to the end of the text, with the whole match in m.
    if (!re.Match(text, pos, text.size(), RE2::UNANCHORED, &m, 1)) break;
    size_t start = static_cast<size_t>(m.data() - text.data());
    size_t end = start + m.size();
    // An empty match where the last match ended is skipped. For "a*" on "baa": "" at 0, then "aa"
    // from 1 to 3, then the empty match at 3 is skipped and pos becomes 4, giving ["", "aa"].
    if (m.empty() && prevEnd && start == *prevEnd) {
      // Step over one character (a whole UTF-8 sequence) and look again.
      size_t next = start + 1;
      while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
      pos = next;
      continue;
    }
    out.emplace_back(m.data(), m.size());
    prevEnd = end;
    if (m.empty()) {
      // After an empty match, the search moves one whole UTF-8 character ahead by skipping
      // continuation bytes (10xxxxxx), so it never restarts inside a sequence.
      size_t next = end + 1;
      while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
      pos = next;
    } else {
      pos = end;
    }
  }
  return out;
}

StepResult stringFindV2(BlockExecutor& e, const std::string& text, const Chunk& chunk, uint64_t ref) {
  // Both answers of find are typed as an array of strings.
  static const types::Type kTexts = types::Array(types::KindString);
  StepResult r = e.resolveValue(argAt(chunk, 0), ref);
  if (r.ref != 0 || r.err || !r.data) return {nullptr, r.ref, r.err};
  Dict arg = ContentOf(*r.data);
  const auto* pattern = std::get_if<std::string>(&arg);
  // A non-text pattern answers a value-less array of strings, not an error.
  if (!pattern) return {std::make_shared<RawData>(kTexts, Value()), 0, {}};
  auto re = compilePattern(*pattern);
  // A pattern that does not compile is a step error.
  if (!re) return {nullptr, 0, compileError(*pattern)};
  List out;
  for (auto& s : findAll(*re, text)) out.emplace_back(std::move(s));
  return {std::make_shared<RawData>(kTexts, Value(MakeList(std::move(out)))), 0, {}};
}

StepResult dictFindV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  Dict content = ContentOf(*bind);
  // Only text content supports find; any other content is a step error.
  if (const auto* s = std::get_if<std::string>(&content)) return stringFindV2(e, *s, chunk, ref);
  return {nullptr, 0, utils::Error::New("dict value does not support field `find`")};
}

}  // namespace

void RegisterDictSets(BoundTable& t) {
  using types::KindDict;
  t.Add(KindDict, "$all", ROW(dictAllV2)).NoLabel().Returns(rules::Bool).Counts("$whereNot");
  t.Add(KindDict, "$none", ROW(dictNoneV2)).NoLabel().Returns(rules::Bool).Counts("where");
  t.Add(KindDict, "$any", ROW(dictAnyV2)).NoLabel().Returns(rules::Bool).Counts("where");
  t.Add(KindDict, "$one", ROW(dictOneV2)).NoLabel().Returns(rules::Bool).Counts("where");
  // "map" is registered as a block call, and its result type comes from the block.
  t.Add(KindDict, "map", ROW(dictMapV2)).NoLabel().Returns(rules::ListOfBlock).Block();
  t.Add(KindDict, "flat", ROW(dictFlat)).NoLabel().Returns(rules::Same);
  t.Add(KindDict, "difference", ROW(dictDifferenceV2)).NoLabel().Returns(rules::Same);
  t.Add(KindDict, "containsAll", ROW(dictContainsAll)).NoLabel().Returns(rules::Same);
  t.Add(KindDict, "containsNone", ROW(dictContainsNone)).NoLabel().Returns(rules::Same);
  // The single-value "contains" rows are chosen by the kind of the argument.
  t.Add(KindDict, Op("contains", types::KindString), ROW(dictContainsStringV2)).Returns(rules::Bool);
  t.Add(KindDict, Op("contains", types::KindInt), ROW(dictContainsIntV2)).Returns(rules::Bool);
  t.Add(KindDict, Op("contains", types::KindRegex), ROW(dictContainsRegex)).Returns(rules::Bool);
  t.Add(KindDict, Op("contains", types::KindDict), ROW(dictContainsDict)).Returns(rules::Bool);
  // The OpList rows take a list argument of the given element kind and are served by containsList.
  t.Add(KindDict, OpList("contains", types::KindString), ROW(dictContainsArrayStringV2)).Returns(rules::Bool);
  t.Add(KindDict, OpList("contains", types::KindDict), ROW(dictContainsArrayDict)).Returns(rules::Bool);
  t.Add(KindDict, OpList("contains", types::KindInt), ROW(dictContainsArrayIntV2)).Returns(rules::Bool);
  t.Add(KindDict, OpList("contains", types::KindRegex), ROW(dictContainsArrayRegex)).Returns(rules::Bool);
  t.Add(KindDict, "in", ROW(dictIn)).Returns(rules::Bool);
  t.Add(KindDict, "notIn", ROW(dictNotIn)).Returns(rules::Bool);
  t.Add(KindDict, "find", ROW(dictFindV2)).Returns(rules::Strings);
}

}  // namespace llx::builtins
