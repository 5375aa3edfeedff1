// Lists: reading elements (first, last, []), counting them (length, notEmpty), the quantifier
// steps ($all, $none, $any, $one), random draws (sample), and the functions that run a function
// block once per element ({}, where, $whereNot, map) or once over the whole list (${}).
#include <algorithm>
#include <random>

#include "llx/builtins/families.h"
#include "llx/builtins/result_types.h"
#include "llx/builtins/list_access.h"
#include "llx/builtins/list_common.h"
#include "llx/convert.h"
#include "llx/exec/code.h"
#include "llx/exec/executor.h"
#include "llx/primitive.h"
#include "utils/sync.h"

namespace llx::builtins {

namespace {

using exec::BlockExecutor;
using namespace listing;
using vesk::llx::Chunk;
using vesk::llx::Primitive;

// The one random source of the process: every sample draws from it, one draw at a time.
struct SampleSource {
  // Guards gen. Every draw and every reseed holds it, so concurrent samples never interleave
  // inside the generator.
  utils::Mutex mu;
  std::mt19937_64 gen SYNC_GUARDED_BY(mu);
};

// Built once on first use (a function-local static initializes once even under concurrent first
// calls) and never deleted, then seeded from four random-device words. The lock around the seeding
// only satisfies gen's guard, since no other thread can reach the source yet.
SampleSource& sampleSource() {
  static SampleSource* s = [] {
    auto* src = new SampleSource();
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd()};
    utils::MutexLock l(src->mu);
    src->gen.seed(seq);
    return src;
  }();
  return *s;
}

// Positions 0..n-1 still in the copy, as a Fenwick tree of counts: finding the r-th remaining
// position and removing it cost log n each, so a draw of k from n costs k log n instead of the
// k * n of erasing from a vector, with exactly the same picks.
class Remaining {
 public:
  // Builds the tree in O(n): each slot starts at 1 and adds its total to slot i plus the lowest
  // set bit of i (~i + 1 is the two's-complement negation). For n = 5 this gives 1,2,1,4,1 in
  // slots 1..5.
  explicit Remaining(size_t n) : tree_(n + 1, 0) {
    for (size_t i = 1; i <= n; ++i) {
      tree_[i] += 1;
      size_t parent = i + (i & (~i + 1));
      if (parent <= n) tree_[parent] += tree_[i];
    }
    // step_ becomes the largest power of two not above n, the first stride of the descent in take;
    // it stays 1 when n is 0 or 1.
    step_ = 1;
    while (step_ * 2 <= n) step_ *= 2;
  }
  // Removes the r-th remaining position (from 0) and returns it.
  size_t take(size_t r) {
    size_t pos = 0;
    size_t left = r;
    // Descends by halving strides, keeping pos as the largest slot whose prefix count is at most
    // r. Slot pos + 1 is then the wanted one, and its 0-based position is pos. For n = 5 and r =
    // 2: stride 4 is skipped (count 4 > 2), stride 2 is taken (count 2, left 0), stride 1 is
    // skipped, so 2 is returned.
    for (size_t s = step_; s != 0; s >>= 1) {
      if (pos + s < tree_.size() && tree_[pos + s] <= left) {
        pos += s;
        left -= tree_[pos];
      }
    }
    // Walks up from the found slot, lowering each covering count so later ranks skip this
    // position; after taking 2 from 5, take(2) returns 3.
    for (size_t i = pos + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] -= 1;
    return pos;
  }

 private:
  std::vector<size_t> tree_;
  size_t step_ = 0;
};

}  // namespace

std::vector<size_t> SamplePositions(size_t size, int64_t n) {
  std::vector<size_t> positions;
  // A count of zero or below, or no items, gives no positions; a count above the size is cut down
  // to the size.
  if (n <= 0 || size == 0) return positions;
  size_t want = std::min(size, static_cast<size_t>(n));
  positions.reserve(want);
  {
    auto& src = sampleSource();
    utils::MutexLock l(src.mu);
    // The k-th draw is a rank among the size - k positions still left, so the lock covers only
    // generator use. For example, size 5 with ranks 2 then 2 yields positions 2 then 3.
    for (size_t k = 0; k < want; ++k) {
      std::uniform_int_distribution<size_t> pick(0, size - k - 1);
      positions.push_back(pick(src.gen));
    }
  }
  // Ranks become positions after the lock is released. Each rank maps to the position it would
  // have had in a vector from which every earlier pick was erased.
  Remaining left(size);
  for (size_t& r : positions) r = left.take(r);
  return positions;
}

List _arraySample(const List& items, int64_t n) {
  List picks;
  // Copies each picked item in draw order; the source list is only read.
  for (size_t pos : SamplePositions(items.size(), n)) picks.push_back(items[pos]);
  return picks;
}

// Replaces the generator state under the same lock as the draws, so a sample already drawing
// finishes on one sequence.
void SeedSampleSource(uint64_t seed) {
  auto& src = sampleSource();
  utils::MutexLock l(src.mu);
  src.gen.seed(seed);
}

namespace {

// ---- elements ----

StepResult firstOrLast(const RawDataPtr& bind, bool last) {
  types::Type elem = elemTypeOf(bind->Type);
  ListOf l = listOf(*bind);
  // A null list and an empty one both answer a null of the element type rather than an error; only
  // a value that is not a list fails.
  if (l.null) return answer(nullOf(elem));
  if (!l.isList()) return typecastError(bind->Type);
  if (l.items->empty()) return answer(nullOf(elem));
  return answer(std::make_shared<RawData>(elem, last ? l.items->back() : l.items->front()));
}

StepResult arrayGetFirstIndexV2(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  return firstOrLast(bind, false);
}

StepResult arrayGetLastIndexV2(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  return firstOrLast(bind, true);
}

StepResult arrayGetIndexV2(BlockExecutor&, const RawDataPtr& bind, const Chunk& chunk, uint64_t) {
  types::Type elem = elemTypeOf(bind->Type);
  ListOf l = listOf(*bind);
  if (l.null) return answer(nullOf(elem));

  // Exactly one argument is allowed; none and several fail with different texts.
  size_t n = argCount(chunk);
  if (n == 0) return fail("Called [] with 0 arguments, only 1 supported.");
  if (n > 1) return fail("called [] with " + std::to_string(n) + " arguments, only 1 supported.");
  // The index is a literal of the compiled code; a reference (a variable) is not resolved.
  const Primitive& arg = argAt(chunk, 0);
  if (!(types::Type(arg.Type) == types::KindInt))
    return fail("called [] with wrong type " + types::Type(arg.Type).Label());
  // The int literal's bytes are decoded here; a decoding error fails the call with that error.
  auto decoded = bytes2int(arg.Value);
  if (!decoded) return {nullptr, 0, decoded.error()};
  int64_t i = *decoded;

  // This check comes after the argument checks, so a bad argument fails even on a value that is
  // not a list; a null list was answered earlier.
  if (!l.isList()) return typecastError(bind->Type);
  auto length = static_cast<int64_t>(l.items->size());
  auto outOfBound = [&] {
    return fail("array index out of bound (trying to access element " + std::to_string(i) +
                ", max: " + std::to_string(length - 1) + ")");
  };
  // A negative index counts from the end: with length 3, -1 reads element 2 and -3 reads element
  // 0, while -4 and 3 are out of bound. An empty list reports max -1.
  int64_t at = i;
  if (i < 0) {
    if (i < -length) return outOfBound();  // -i > length, without negating INT64_MIN
    at = i + length;
  }
  if (at >= length) return outOfBound();
  return answer(std::make_shared<RawData>(elem, (*l.items)[static_cast<size_t>(at)]));
}

// ---- counting and quantifiers ----

StepResult arrayLengthV2(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  ListOf l = listOf(*bind);
  // A null list keeps the binding's error on its value-less int.
  if (l.null) return answer(nullOf(types::KindInt, bind->Error));
  if (!l.isList()) return typecastError(bind->Type);
  return answer(IntData(static_cast<int64_t>(l.items->size())));
}

StepResult arrayNotEmptyV2(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  ListOf l = listOf(*bind);
  // A null list answers false rather than null.
  if (l.null) return answer(SharedFalse());
  if (!l.isList()) return typecastError(bind->Type);
  return answer(l.items->empty() ? SharedFalse() : SharedTrue());
}

// The quantifiers read the length of a list that a filter made.
StepResult quantifier(const RawDataPtr& bind, bool (*holds)(size_t length)) {
  ListOf l = listOf(*bind);
  // A null list answers a value-less bool with an error instead of a truth value.
  if (l.null) return answer(nullOf(types::KindBool, utils::Error::New("failed to validate all entries (list is null)")));
  if (!l.isList()) return typecastError(bind->Type);
  return answer(holds(l.items->size()) ? SharedTrue() : SharedFalse());
}

// The binding is a filter's output. $all reads $whereNot's output and is true when no element
// failed the condition. For three elements of which one matches, $all and $none are false, and
// $any and $one are true.
StepResult arrayAllV2(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  return quantifier(bind, [](size_t n) { return n == 0; });
}
StepResult arrayNoneV2(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  return quantifier(bind, [](size_t n) { return n == 0; });
}
StepResult arrayAnyV2(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  return quantifier(bind, [](size_t n) { return n != 0; });
}
StepResult arrayOneV2(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  return quantifier(bind, [](size_t n) { return n == 1; });
}

// ---- sample ----

StepResult arraySample(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  ListOf l = listOf(*bind);
  // A null list answers the shared null, not a null of the list's type.
  if (l.null) return answer(SharedNull());
  if (!l.isList()) return fail("can't run sample on data, it's not a list");
  const Primitive* countArg = argPtr(chunk, 0);
  if (!countArg || countArg->Type.empty()) return fail("failed to get count for sample, incorrect type of value");
  // The count may be a reference. A pending dependency (nonzero ref) or an error is passed back to
  // the caller without data.
  StepResult c = e.resolveValue(*countArg, ref);
  if (c.ref != 0 || c.err || !c.data) return {nullptr, c.ref, c.err};
  const int64_t* count = std::get_if<int64_t>(&c.data->Value);
  // Only an int count is accepted; zero or a negative count gives an empty list.
  if (!count) return fail("failed to get count for sample, incorrect type of value");
  // The answer keeps the binding's list type.
  return answer(listValue(listType(elemTypeOf(bind->Type)), _arraySample(*l.items, *count)));
}

// ---- blocks ----

StepResult arrayBlockV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  // ${} runs the function block once with the whole list as the binding; the arguments after the
  // function are passed on.
  const Primitive* fn = argPtr(chunk, 0);
  if (!isFunction(fn)) return fail("called block with wrong function type");
  return e.runBlock(bind, *fn, argsFrom(chunk, 1), ref);
}

// Same in-memory kind and same value; null equals null. Dict data holding a plain value (the
// elements of a list typed dict) compares as that value.
bool literalEqual(const Value& a, const Value& b) {
  // A dict on either side is first unwrapped to its plain value; a dict without one never equals
  // anything.
  if (const auto* d = std::get_if<Dict>(&a)) {
    auto plain = PlainValue(*d);
    return plain && literalEqual(*plain, b);
  }
  if (const auto* d = std::get_if<Dict>(&b)) {
    auto plain = PlainValue(*d);
    return plain && literalEqual(a, *plain);
  }
  // After unwrapping, both values must hold the same alternative, so int 1 does not equal double
  // 1.0. Kinds other than bool, int, double and string answer false even when equal.
  if (a.index() != b.index()) return false;
  if (a.IsAbsent()) return true;
  if (auto* x = std::get_if<bool>(&a)) return *x == std::get<bool>(b);
  if (auto* x = std::get_if<int64_t>(&a)) return *x == std::get<int64_t>(b);
  if (auto* x = std::get_if<double>(&a)) return *x == std::get<double>(b);
  if (auto* x = std::get_if<std::string>(&a)) return *x == std::get<std::string>(b);
  return false;
}

// The list is the call's first argument, not the binding, and the condition is the second. invert
// selects $whereNot.
StepResult _arrayWhereV2(BlockExecutor& e, const RawDataPtr& /*bind*/, const Chunk& chunk, uint64_t ref, bool invert) {
  const Primitive* listArg = argPtr(chunk, 0);
  if (!listArg || listArg->Type.empty()) return fail("exec> where: the call has no list argument");
  StepResult l = e.resolveValue(*listArg, ref);
  if (l.ref != 0 || l.err || !l.data) return {nullptr, l.ref, l.err};
  RawDataPtr list = l.data;
  ListOf items = listOf(*list);
  if (items.null) return answer(nullOf(list->Type));
  if (!items.isList()) return fail("exec> where: the list value holds no list");
  // An empty list answers the same value untouched, without looking at the condition.
  if (items.items->empty()) return answer(list);

  const Primitive* fn = argPtr(chunk, 1);
  if (!fn || fn->Type.empty()) return fail("exec> where: the call has no condition");
  // A literal condition filters at once by equality with each element (or inequality when
  // inverted), without running blocks.
  if (!isFunction(fn)) {
    RawDataPtr lit = RawDataOf(*fn);
    List kept;
    for (const auto& v : *items.items)
      if (literalEqual(v, lit->Value) != invert) kept.push_back(v);
    return answer(listValue(list->Type, std::move(kept)));
  }
  auto [fref, ok] = RefV2(*fn);
  if (!ok) return fail("failed to retrieve function reference of 'where' call");
  // Arguments after the condition must be resolved first; a pending one returns its dependency
  // ref.
  auto [dep, err] = e.ensureArgsResolved(argsFrom(chunk, 2), ref);
  if (dep != 0 || err) return {nullptr, dep, err};

  // The callback may run again after later reports and after the query is torn down: it owns
  // the block executor and the list it filters.
  auto self = e.shared_from_this();
  ListPtr all = std::get<ListPtr>(list->Value);
  types::Type t = list->Type;
  auto done = [self, all, t, ref, invert](const exec::ArrayBlockCallResults& results,
                                          const std::vector<utils::Error>&) {
    // Only runs that have an element are read, which covers a run count that differs from the list
    // size. Counting first lets the kept list be reserved exactly.
    const size_t n = std::min(results.runs(), all->size());
    size_t count = 0;
    for (size_t j = 0; j < n; ++j) count += results.isTruthy(j) != invert;
    List kept;
    exec::reserveList(kept, count);
    for (size_t j = 0; j < n; ++j)
      if (results.isTruthy(j) != invert) kept.push_back((*all)[j]);
    auto v = listValue(t, std::move(kept));
    self->answerLater(ref, v);
  };
  // Runs keep only their truth (kTruth). The step returns an empty result, and the filtered list
  // arrives through answerLater.
  if (auto runErr = e.runFunctionBlocksEach(elemTypeOf(list->Type), *all, fref, std::move(done),
                                            exec::KeepRuns::kTruth))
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
  const Primitive* listArg = argPtr(chunk, 0);
  if (!listArg || listArg->Type.empty()) return fail("exec> map: the call has no list argument");
  StepResult l = e.resolveValue(*listArg, ref);
  if (l.ref != 0 || l.err || !l.data) return {nullptr, l.ref, l.err};
  RawDataPtr list = l.data;
  // The call's declared type types the null and empty answers; a non-empty answer is instead typed
  // from the runs' values.
  types::Type declared(chunk.Function ? chunk.Function->Type : std::string());
  ListOf items = listOf(*list);
  if (items.null) return answer(nullOf(declared));
  if (!items.isList()) return fail("exec> map: the list value holds no list");
  if (items.items->empty()) return answer(listValue(declared, {}));

  const Primitive* fn = argPtr(chunk, 1);
  auto [fref, ok] = fn ? RefV2(*fn) : std::pair<uint64_t, bool>{0, false};
  if (!ok) return fail("failed to retrieve function reference of 'map' call");
  auto [dep, err] = e.ensureArgsResolved(argsFrom(chunk, 2), ref);
  if (dep != 0 || err) return {nullptr, dep, err};

  std::string sum;
  // The checksum of the block's first entrypoint goes to the runs. It stays empty when the block,
  // its entrypoints or its checksum is missing.
  if (const auto* b = code::BlockOf(e.code(), fref); b && !b->Entrypoints.empty()) {
    auto it = e.code().Checksums.find(b->Entrypoints[0]);
    if (it != e.code().Checksums.end()) sum = it->second;
  }
  auto self = e.shared_from_this();
  auto done = [self, ref](exec::ArrayBlockCallResults& results, const std::vector<utils::Error>& errors) {
    List out;
    const types::Type* last = nullptr;
    // When the entries are final they are taken whole, and only the last entry's type is read.
    // Otherwise runs without a value are skipped, and the type of the last kept value wins.
    if (results.entriesFinal()) {
      // Every run answered and none can again: the collector's values are the list.
      const Value* v = nullptr;
      (void)results.entryValue(results.runs() - 1, v, last);
      out = results.takeEntries();
    } else {
      out.reserve(results.runs());
      for (size_t j = 0; j < results.runs(); ++j) {
        const Value* v = nullptr;
        const types::Type* vt = nullptr;
        if (!results.entryValue(j, v, vt)) continue;
        out.push_back(*v);
        last = vt;
      }
    }
    // With no typed value the list is typed as a list of unset. The run errors join the answer,
    // one per distinct text.
    types::Type t = listType(last ? *last : types::Type(types::KindUnset));
    auto v = listValue(t, std::move(out), combined(errors));
    self->answerLater(ref, v);
  };
  // Runs keep their entry values (kEntry), and the block checksum is passed along.
  if (auto runErr = e.runFunctionBlocksEach(elemTypeOf(list->Type), *items.items, fref, std::move(done),
                                            exec::KeepRuns::kEntry, sum))
    return {nullptr, 0, runErr};
  return {};
}

}  // namespace

StepResult arrayBlockListV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  // A null binding answers a null of the element type; the same element type types each run's
  // argument.
  types::Type elem = elemTypeOf(bind->Type);
  ListOf l = listOf(*bind);
  if (l.null) return answer(nullOf(elem));
  if (!l.isList()) return typecastError(bind->Type);
  return blockListOf(e, elem, *l.items, chunk, ref);
}

StepResult blockListOf(BlockExecutor& e, const types::Type& elem, const List& items, const Chunk& chunk,
                       uint64_t ref) {
  // Built once; shared by the empty answer and the callback.
  static const types::Type kBlockList = listType(types::KindBlock);
  if (items.empty()) return answer(listValue(kBlockList, {}));

  const Primitive* fn = argPtr(chunk, 0);
  if (!isFunction(fn)) return fail("called block with wrong function type");
  auto [fref, ok] = RefV2(*fn);
  if (!ok) return fail("cannot retrieve function reference on block call");
  // A reference that names no block fails before any further argument is resolved.
  if (!code::BlockOf(e.code(), fref)) return fail("block function is nil");
  auto [dep, err] = e.ensureArgsResolved(argsFrom(chunk, 1), ref);
  if (dep != 0 || err) return {nullptr, dep, err};

  auto self = e.shared_from_this();
  auto done = [self, ref](const exec::ArrayBlockCallResults& results, const std::vector<utils::Error>& errors) {
    List out;
    out.reserve(results.runs());
    // Each run's block map becomes one element, in run order.
    for (size_t j = 0; j < results.runs(); ++j) out.push_back(results.run(j).toRawData()->Value);
    auto v = listValue(kBlockList, std::move(out), combined(errors));
    self->answerLater(ref, v, true);
  };
  if (auto runErr = e.runFunctionBlocksEach(elem, items, fref, std::move(done))) return {nullptr, 0, runErr};
  return {};
}

void RegisterListAccess(BoundTable& t) {
  t.Add(types::KindArray, "[]", ROW(arrayGetIndexV2)).NoLabel().Returns(rules::Elem);
  t.Add(types::KindArray, "first", ROW(arrayGetFirstIndexV2)).NoLabel().Returns(rules::Elem);
  t.Add(types::KindArray, "last", ROW(arrayGetLastIndexV2)).NoLabel().Returns(rules::Elem);
  t.Add(types::KindArray, "{}", ROW(arrayBlockListV2)).NoLabel().Returns(rules::Blocks).Block();
  t.Add(types::KindArray, "${}", ROW(arrayBlockV2)).NoLabel().Returns(rules::Block);
  t.Add(types::KindArray, "length", ROW(arrayLengthV2)).NoLabel().Returns(rules::Int);
  t.Add(types::KindArray, "where", ROW(arrayWhereV2)).NoLabel().Returns(rules::Same).Block();
  t.Add(types::KindArray, "$whereNot", ROW(arrayWhereNotV2)).NoLabel().Returns(rules::Same).Block();
  t.Add(types::KindArray, "sample", ROW(arraySample)).NoLabel().Returns(rules::Same);
  // Each quantifier row names the filter whose output it reads: $all counts the failures that
  // $whereNot keeps, and the others count where's matches.
  t.Add(types::KindArray, "$all", ROW(arrayAllV2)).NoLabel().Returns(rules::Bool).Counts("$whereNot");
  t.Add(types::KindArray, "$none", ROW(arrayNoneV2)).NoLabel().Returns(rules::Bool).Counts("where");
  t.Add(types::KindArray, "$any", ROW(arrayAnyV2)).NoLabel().Returns(rules::Bool).Counts("where");
  t.Add(types::KindArray, "$one", ROW(arrayOneV2)).NoLabel().Returns(rules::Bool).Counts("where");
  t.Add(types::KindArray, "map", ROW(arrayMapV2)).NoLabel().Returns(rules::ListOfBlock).Block();
  t.Add(types::KindArray, "notEmpty", ROW(arrayNotEmptyV2)).NoLabel().Returns(rules::Bool);
}

}  // namespace llx::builtins
