// Function blocks: a block run as a nested computation (the body of a filter or map, the branch
// of an "if", the block of a "{}" call), once or once per argument list, with the collector that
// gathers what the runs report.
#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "llx/exec/code.h"
#include "llx/exec/executor.h"
#include "llx/primitive.h"
#include "logger/logger.h"
#include "utils/huge_pages.h"
#include "utils/multierr/multierr.h"

namespace llx::exec {

using vesk::llx::Block;
using vesk::llx::Primitive;

void reserveList(List& l, size_t n) {
  l.reserve(utils::HugePageFriendlyCount(n, sizeof(Value)));
  if (size_t bytes = l.capacity() * sizeof(Value); bytes >= utils::kHugePageSize)
    utils::AdviseHeapBlockHugePages(l.data(), bytes);
}

// ---- one run's results ----

namespace {
// The reported value judged as a value of kind any: its own value and type, not its error.
RawData asAny(const RawDataPtr& v) {
  if (!v) return RawData(types::KindAny, Value());
  return RawData(v->Type, v->Value);
}
}  // namespace

bool ArrayBlockCallResult::isTruthy() const {
  for (const auto& [k, v] : entrypoints) {
    Decision d = asAny(v).IsTruthy();
    if (d.decided && !d.value) return false;
  }
  return true;
}

std::pair<bool, bool> ArrayBlockCallResult::isSuccess() const {
  bool known = false;
  for (const auto& [k, v] : entrypoints) {
    Decision d = asAny(v).IsSuccess();
    if (!d.decided) continue;
    if (!d.value) return {false, true};
    known = true;
  }
  return {true, known};
}

RawDataPtr ArrayBlockCallResult::toRawData() const {
  Map m;
  for (const auto& [k, v] : entrypoints) m[k] = Value(v);
  for (const auto& [k, v] : datapoints) m[k] = Value(v);
  m["__t"] = Value(RawDataPtr(BoolData(isTruthy())));
  auto [ok, known] = isSuccess();
  m["__s"] = Value(known ? RawDataPtr(BoolData(ok)) : RawDataPtr(std::make_shared<RawData>(types::KindNull, Value())));
  return std::make_shared<RawData>(types::KindBlock, Value(MakeMap(std::move(m))));
}

// ---- the collector ----

std::shared_ptr<ArrayBlockCallResults> ArrayBlockCallResults::make(size_t n, const vesk::llx::CodeV2& code,
                                                                   uint64_t functionRef, KeepRuns keep,
                                                                   const std::string& entrySum) {
  auto c = std::shared_ptr<ArrayBlockCallResults>(new ArrayBlockCallResults());
  const Block* b = code::BlockOf(code, functionRef);
  auto add = [&](uint64_t ref, uint8_t kind) {
    auto it = code.Checksums.find(ref);
    std::string sum = it == code.Checksums.end() ? std::string() : it->second;
    auto pos = std::lower_bound(c->sums_.begin(), c->sums_.end(), sum);
    auto at = static_cast<size_t>(pos - c->sums_.begin());
    if (pos == c->sums_.end() || *pos != sum) {
      c->sums_.insert(pos, std::move(sum));
      c->kinds_.insert(c->kinds_.begin() + static_cast<std::ptrdiff_t>(at), kind);
    } else {
      c->kinds_[at] |= kind;
    }
  };
  if (b) {
    for (uint64_t r : b->Entrypoints) add(r, kEntry);
    for (uint64_t r : b->Datapoints) add(r, kData);
  }
  c->n_ = n;
  if (c->sums_.empty()) return c;
  // Only the runner reaches a collector of the narrower forms until a run is lent out (lend()).
  if (keep != KeepRuns::kAll) c->mu_.SetShared(false);
  // Not shared yet: the lock costs nothing here and keeps the rule checkable.
  utils::LockGuard<RunnerLock> l(c->mu_);
  c->unfinished_ = n;
  if (keep != KeepRuns::kAll) {
    c->keep_ = keep;
    c->scratch_.values.resize(c->sums_.size());
    c->scratch_.seen.assign(c->sums_.size(), 0);
    c->state_.assign(n, 0);
    if (keep == KeepRuns::kEntry) {
      c->entrySlot_ = c->slotOf(entrySum);
      reserveList(c->entries_, n);
      c->entries_.resize(n);
    }
    return c;
  }
  c->values_.resize(n * c->sums_.size());
  c->seen_.assign(n * c->sums_.size(), 0);
  c->waiting_.assign(n, static_cast<int>(c->sums_.size()));
  return c;
}

std::pair<std::shared_ptr<ArrayBlockCallResults>, bool> ArrayBlockCallResults::New(size_t n,
                                                                                    const vesk::llx::CodeV2& code,
                                                                                    uint64_t functionRef,
                                                                                    OnComplete onComplete) {
  auto c = make(n, code, functionRef);
  if (c->sums_.empty()) {
    onComplete(BlockResults(n), {});
    return {nullptr, false};
  }
  c->onComplete_ = std::move(onComplete);
  return {c, true};
}

std::pair<std::shared_ptr<ArrayBlockCallResults>, bool> ArrayBlockCallResults::New(size_t n,
                                                                                    const vesk::llx::CodeV2& code,
                                                                                    uint64_t functionRef,
                                                                                    OnCompleteRuns onComplete,
                                                                                    KeepRuns keep,
                                                                                    const std::string& entrySum) {
  auto c = make(n, code, functionRef, keep, entrySum);
  if (c->sums_.empty()) {
    onComplete(*c, {});
    return {nullptr, false};
  }
  c->onCompleteRuns_ = std::move(onComplete);
  return {c, true};
}

int ArrayBlockCallResults::slotOf(const std::string& sum) const {
  // Most blocks report one checksum: one comparison instead of a search.
  if (sums_.size() == 1) return sum == sums_[0] ? 0 : -1;
  auto pos = std::lower_bound(sums_.begin(), sums_.end(), sum);
  if (pos == sums_.end() || *pos != sum) return -1;
  return static_cast<int>(pos - sums_.begin());
}

void ArrayBlockCallResults::update(size_t i, const RawResult& report) { update(i, report.Data, report.CodeID); }

void ArrayBlockCallResults::update(size_t i, const RawDataPtr& data, const std::string& codeId) {
  utils::LockGuard<RunnerLock> l(mu_);
  int slot = slotOf(codeId);
  if (slot < 0 || i >= n_) return;
  if (keep_ != KeepRuns::kAll) {
    updateCompact(i, static_cast<size_t>(slot), data);
    return;
  }
  size_t at = i * sums_.size() + static_cast<size_t>(slot);
  // Once every run is complete, the very value a run reported already changes nothing the
  // completion could see. Calling it again would double the work at each level of nested blocks
  // (a late value is reported twice, and every completion reports one).
  if (unfinished_ == 0 && seen_[at] && values_[at] == data) return;
  if (!seen_[at]) {
    seen_[at] = 1;
    if (--waiting_[i] == 0) --unfinished_;
  }
  values_[at] = data;
  if (data && data->Error) errors_.push_back(data->Error);
  if (unfinished_ != 0) return;
  if (onCompleteRuns_) {
    onCompleteRuns_(*this, errors_);
  } else if (onComplete_) {
    BlockResults results;
    results.reserve(n_);
    for (size_t j = 0; j < n_; ++j) results.push_back(run(j));
    onComplete_(results, errors_);
  }
}

ArrayBlockCallResult ArrayBlockCallResults::run(size_t i) const {
  ArrayBlockCallResult r;
  if (i >= n_ || sums_.empty() || keep_ != KeepRuns::kAll) return r;
  for (size_t s = 0; s < sums_.size(); ++s) {
    size_t at = i * sums_.size() + s;
    if (!seen_[at]) continue;
    if (kinds_[s] & kEntry) r.entrypoints[sums_[s]] = values_[at];
    if (kinds_[s] & kData) r.datapoints[sums_[s]] = values_[at];
  }
  return r;
}

bool ArrayBlockCallResults::isTruthy(size_t i) const {
  if (i >= n_ || sums_.empty()) return true;
  if (keep_ != KeepRuns::kAll) {
    if (state_[i] & kFolded) return (state_[i] & kTrue) != 0;
    const Row* row = rowOf(i);
    return !row || rowTruthy(*row);
  }
  for (size_t s = 0; s < sums_.size(); ++s) {
    size_t at = i * sums_.size() + s;
    if (!(kinds_[s] & kEntry) || !seen_[at]) continue;
    const RawDataPtr& v = values_[at];
    // Without an error the value is its own value of kind any: no copy needed.
    Decision d = (v && !v->Error) ? v->IsTruthy() : asAny(v).IsTruthy();
    if (d.decided && !d.value) return false;
  }
  return true;
}

const RawDataPtr* ArrayBlockCallResults::entry(size_t i, const std::string& sum) const {
  int slot = slotOf(sum);
  if (keep_ != KeepRuns::kAll) return nullptr;
  if (slot < 0 || i >= n_ || !(kinds_[static_cast<size_t>(slot)] & kEntry)) return nullptr;
  size_t at = i * sums_.size() + static_cast<size_t>(slot);
  return seen_[at] ? &values_[at] : nullptr;
}

// ---- the narrower forms ----

const ArrayBlockCallResults::Row* ArrayBlockCallResults::rowOf(size_t i) const {
  if (i == current_) return &scratch_;
  auto it = open_.find(i);
  return it == open_.end() ? nullptr : &it->second;
}

void ArrayBlockCallResults::updateCompact(size_t i, size_t slot, const RawDataPtr& data) {
  Row* row = mutableRowOf(i);
  // A folded run has no one left to report for it; a run not begun has no runner yet.
  if (!row) return;
  if (unfinished_ == 0 && row->seen[slot] && row->values[slot] == data) return;
  // The completion that fell due first is made first: every completion sees what it would have
  // seen had it been made at once.
  if (pending_) flushPending();
  if (!row->seen[slot]) {
    row->seen[slot] = 1;
    if (std::find(row->seen.begin(), row->seen.end(), 0) == row->seen.end()) {
      state_[i] |= kDone;
      --unfinished_;
    }
  }
  row->values[slot] = data;
  if (data && data->Error) errors_.push_back(data->Error);
  if (unfinished_ != 0) return;
  // Inside the runner's run: made at its end, once the run's records are folded.
  if (i == current_) {
    pending_ = true;
    return;
  }
  complete();
}

bool ArrayBlockCallResults::rowTruthy(const Row& r) const {
  for (size_t s = 0; s < sums_.size(); ++s) {
    if (!(kinds_[s] & kEntry) || !r.seen[s]) continue;
    const RawDataPtr& v = r.values[s];
    Decision d = (v && !v->Error) ? v->IsTruthy() : asAny(v).IsTruthy();
    if (d.decided && !d.value) return false;
  }
  return true;
}

template <class V>
uint8_t ArrayBlockCallResults::keepEntry(size_t i, const types::Type& t, V&& v) {
  entries_[i] = std::forward<V>(v);
  if (present_ == 0) {
    entryType_ = t;
  } else if (!(t == entryType_)) {
    otherTypes_[i] = t;
  }
  ++present_;
  return kPresent;
}

void ArrayBlockCallResults::complete() {
  if (onCompleteRuns_) onCompleteRuns_(*this, errors_);
}

void ArrayBlockCallResults::flushPending() {
  pending_ = false;
  complete();
}

void ArrayBlockCallResults::beginRun(size_t i) {
  utils::LockGuard<RunnerLock> l(mu_);
  // scratch_ is empty: made so, and left so by endRun.
  current_ = i;
}

void ArrayBlockCallResults::endRun(size_t i, bool stillReachable) {
  utils::LockGuard<RunnerLock> l(mu_);
  if (i != current_ || i >= n_) return;
  current_ = SIZE_MAX;
  if (stillReachable) {
    open_.emplace(i, std::move(scratch_));
    scratch_.values.assign(sums_.size(), nullptr);
    scratch_.seen.assign(sums_.size(), 0);
  } else {
    uint8_t st = kFolded;
    if (keep_ == KeepRuns::kTruth && rowTruthy(scratch_)) st |= kTrue;
    if (keep_ == KeepRuns::kEntry && entrySlot_ >= 0) {
      auto s = static_cast<size_t>(entrySlot_);
      if (scratch_.seen[s] && scratch_.values[s]) {
        const RawData& v = *scratch_.values[s];
        st |= keepEntry(i, v.Type, v.Value);
      }
    }
    state_[i] |= st;
    ++folded_;
    // The records go now: the runner may reuse them for the next run.
    for (auto& v : scratch_.values) v.reset();
    std::fill(scratch_.seen.begin(), scratch_.seen.end(), 0);
  }
  if (pending_) flushPending();
}

namespace {
// As RawData(t, v).IsTruthy(), without the copy for the kinds a filter mostly meets.
Decision truthyOf(const types::Type& t, const Value& v) {
  if (t == types::KindBool)
    if (const bool* b = std::get_if<bool>(&v)) return {*b, true};
  if (t == types::KindInt)
    if (const int64_t* x = std::get_if<int64_t>(&v)) return {*x != 0, true};
  return RawData(t, v).IsTruthy();
}
}  // namespace

void ArrayBlockCallResults::foldRun(size_t i, const types::Type& t, const Value& v, const utils::Error& err,
                                    Value* own) {
  utils::LockGuard<RunnerLock> l(mu_);
  if (i >= n_ || !foldsWhole() || (state_[i] & kDone)) return;
  // As update(): the run's one checksum is in.
  state_[i] |= kDone;
  --unfinished_;
  if (err) errors_.push_back(err);
  // As endRun(i, false): folded at once. The truth ignores the report's error.
  uint8_t st = kFolded;
  if (keep_ == KeepRuns::kTruth) {
    bool truthy = true;
    if (kinds_[0] & kEntry) {
      Decision d = truthyOf(t, v);
      truthy = !(d.decided && !d.value);
    }
    if (truthy) st |= kTrue;
  }
  if (keep_ == KeepRuns::kEntry && entrySlot_ == 0) st |= own ? keepEntry(i, t, std::move(*own)) : keepEntry(i, t, v);
  state_[i] |= st;
  ++folded_;
  if (unfinished_ == 0) complete();
}

bool ArrayBlockCallResults::entryValue(size_t i, const Value*& v, const types::Type*& t) const {
  if (keep_ != KeepRuns::kEntry || i >= n_ || entrySlot_ < 0) return false;
  if (state_[i] & kFolded) {
    if (!(state_[i] & kPresent)) return false;
    v = &entries_[i];
    auto other = otherTypes_.find(i);
    t = other == otherTypes_.end() ? &entryType_ : &other->second;
    return true;
  }
  const Row* row = rowOf(i);
  auto s = static_cast<size_t>(entrySlot_);
  if (!row || !row->seen[s] || !row->values[s]) return false;
  v = &row->values[s]->Value;
  t = &row->values[s]->Type;
  return true;
}

bool ArrayBlockCallResults::entriesFinal() const {
  return keep_ == KeepRuns::kEntry && folded_ == n_ && present_ == n_;
}

List ArrayBlockCallResults::takeEntries() { return std::move(entries_); }

// ---- runs ----

namespace {

// Runs a PureBlock per element: each step's value as the chain would cache it, kept in records
// reused from element to element, and the callback point's report folded into the collector.
class PureRunner {
 public:
  PureRunner(const PureBlock& block, const types::Type& argType, ArrayBlockCallResults& collector)
      : block_(block), argType_(argType), collector_(collector), views_(block.steps.size()),
        own_(block.steps.size()), ops_(block.steps.size()) {}

  // Run i over item; false (nothing done) when a call meets a row without a value form.
  bool run(size_t i, const Value& item) {
    static const utils::Error kNoError;
    const size_t n = block_.steps.size();
    // Whether the last step reports its error alone (a call on a failed binding).
    bool errorOnly = false;
    for (size_t s = 0; s < n; ++s) {
      const PureStep& step = block_.steps[s];
      errorOnly = false;
      switch (step.kind) {
        case PureStep::Kind::kParam:
          views_[s] = {&argType_, &item, &kNoError};
          break;
        case PureStep::Kind::kLiteral:
          views_[s] = viewOf(*step.literal);
          break;
        case PureStep::Kind::kAlias:
          views_[s] = views_[step.from];
          break;
        case PureStep::Kind::kCall: {
          const View bind = views_[step.from];
          RawData& out = own_[s];
          views_[s] = viewOf(out);
          if (*bind.error) {
            // Cached with the binding's value, reported as the error alone.
            out.Type = step.type.NotSet() ? *bind.type : step.type;
            out.Value = *bind.value;
            out.Error = *bind.error;
            errorOnly = true;
            break;
          }
          if (bind.type->NotSet()) return false;
          Op& op = ops_[s];
          const uint8_t kind = bind.type->KindCode();
          if (!op.known || op.kind != kind) {
            op.f = Vocabulary().pure(kind, step.chunk->Id);
            op.kind = kind;
            op.known = true;
          }
          if (!op.f) return false;
          const View arg = step.literal ? viewOf(*step.literal) : views_[step.arg];
          if (*arg.error) {
            out.Type = types::Type();
            out.Value = Value();
            out.Error = *arg.error;
            break;
          }
          op.f(*bind.value, *arg.value, out);
          break;
        }
      }
    }
    const View v = views_[n - 1];
    if (errorOnly) {
      static const types::Type kNoType;
      static const Value kAbsent;
      collector_.foldRun(i, kNoType, kAbsent, *v.error, nullptr);
    } else {
      Value* own = v.value == &own_[n - 1].Value ? &own_[n - 1].Value : nullptr;
      collector_.foldRun(i, *v.type, *v.value, *v.error, own);
    }
    return true;
  }

 private:
  // A step's value as the chain would cache it.
  struct View {
    const types::Type* type = nullptr;
    const Value* value = nullptr;
    const utils::Error* error = nullptr;
  };
  static View viewOf(const RawData& d) { return {&d.Type, &d.Value, &d.Error}; }
  // The value form last found for a call, by the binding's kind (none found is kept too).
  struct Op {
    uint8_t kind = 0;
    bool known = false;
    PureOp f = nullptr;
  };
  const PureBlock& block_;
  const types::Type& argType_;
  ArrayBlockCallResults& collector_;
  std::vector<View> views_;
  std::vector<RawData> own_;
  std::vector<Op> ops_;
};

}  // namespace

utils::Error BlockExecutor::runFunctionBlock(const std::vector<RawDataPtr>& args, uint64_t functionRef,
                                             ResultCallback cb) {
  auto made = NewBlockExecutor(ctx_, functionRef, reportSync(std::move(cb)), shared_from_this());
  if (!made) return made.error();
  auto child = *made;
  if (auto owner = ctx_->owner.lock()) owner->addBlockExecutor(child);
  int params = child->block_->Parameters;
  if (params > 0 && args.size() < static_cast<size_t>(params)) Abort("not enough arguments");
  for (int i = 0; i < params; ++i)
    child->cache_.Store((functionRef & 0xFFFFFFFF00000000ULL) | static_cast<uint64_t>(i + 1), StepCache{args[i], true});
  child->run();
  return {};
}

template <class Fast>
void BlockExecutor::runEach(const std::shared_ptr<const BlockPlan>& plan,
                            const std::shared_ptr<ArrayBlockCallResults>& collector,
                            const std::function<void(size_t, std::vector<RawDataPtr>&)>& argsOf, bool compact,
                            Fast&& fast) {
  auto owner = ctx_->owner.lock();
  auto self = shared_from_this();
  const uint64_t fref = plan->blockRef;
  const uint64_t base = fref & 0xFFFFFFFF00000000ULL;
  const int params = plan->block->Parameters;
  std::shared_ptr<BlockExecutor> child;
  std::vector<RawDataPtr> args;
  size_t reused = 0;
  size_t i = 0;
  bool inRun = false;
  try {
    for (; i < collector->runs(); ++i) {
      if (fast(i)) {
        ++reused;
        continue;
      }
      args.clear();
      argsOf(i, args);
      if (!child) {
        child = std::make_shared<BlockExecutor>(ctx_, fref, ResultCallback(), self);
        // Only this thread can reach the child until it is lent out (lend() locks again).
        child->setShared(false);
        child->block_ = plan->block;
        child->plan_ = plan;
        // The collector serialises the reports of all runs under its own mutex.
        child->collector_ = collector;
      }
      child->collectorIndex_ = i;
      if (params > 0 && args.size() < static_cast<size_t>(params)) Abort("not enough arguments");
      for (int p = 0; p < params; ++p)
        child->cache_.Store(base | static_cast<uint64_t>(p + 1), StepCache{args[static_cast<size_t>(p)], true});
      if (compact) collector->beginRun(i);
      inRun = compact;
      child->run();
      inRun = false;
      bool held = child->lent_.load(std::memory_order_relaxed) || child.use_count() > 1 || !child->watcherIds_.Empty();
      if (held) {
        child->lend();
        if (owner) owner->addBlockExecutor(std::move(child));
        child.reset();
      } else {
        // Cleared before the run's end is told, so that its argument is free again for the next.
        child->resetForRun();
        ++reused;
      }
      if (compact) collector->endRun(i, held);
    }
  } catch (...) {
    // As any run's: what it watches is unregistered with the query.
    if (child) child->lend();
    if (child && owner) owner->addBlockExecutor(std::move(child));
    if (owner) owner->countReusedRuns(reused);
    if (inRun) collector->endRun(i, true);
    throw;
  }
  if (owner) owner->countReusedRuns(reused);
}

utils::Error BlockExecutor::runFunctionBlocks(const std::vector<std::vector<RawDataPtr>>& argLists,
                                              uint64_t functionRef, OnComplete onComplete) {
  if (!code::BlockOf(code(), functionRef)) return utils::Error::New("cannot find block " + std::to_string(functionRef));
  auto made = ArrayBlockCallResults::New(argLists.size(), code(), functionRef, std::move(onComplete));
  if (!made.second) return {};
  std::shared_ptr<ArrayBlockCallResults> collector = made.first;
  auto plan = ctx_->Plan(functionRef);
  if (!plan) return plan.error();
  if ((*plan)->callbackPoints.empty()) Abort("no callback points");
  runEach(*plan, collector, [&](size_t i, std::vector<RawDataPtr>& args) { args = argLists[i]; }, false,
          [](size_t) { return false; });
  return {};
}

utils::Error BlockExecutor::runFunctionBlocksEach(const types::Type& argType, const List& items, uint64_t functionRef,
                                                  OnCompleteRuns onComplete, KeepRuns keep,
                                                  const std::string& entrySum) {
  if (!code::BlockOf(code(), functionRef)) return utils::Error::New("cannot find block " + std::to_string(functionRef));
  auto made = ArrayBlockCallResults::New(items.size(), code(), functionRef, std::move(onComplete), keep, entrySum);
  if (!made.second) return {};
  std::shared_ptr<ArrayBlockCallResults> collector = made.first;
  auto plan = ctx_->Plan(functionRef);
  if (!plan) return plan.error();
  if ((*plan)->callbackPoints.empty()) Abort("no callback points");
  // A pure block folds its runs straight into the collector; an element whose kinds meet a row
  // without a value form takes the chain like any other.
  std::optional<PureRunner> pure;
  if ((*plan)->pure && collector->foldsWhole() && !nestsTooDeep(depth_ + 1))
    pure.emplace(*(*plan)->pure, argType, *collector);
  // A collector that keeps every run's records usually keeps the arguments too: they come in one
  // allocation, each sharing the whole's ownership. The narrower forms drop a finished run's
  // records, so one argument record serves run after run while no one else holds it.
  std::shared_ptr<std::vector<RawData>> all;
  std::shared_ptr<RawData> arg;
  if (keep == KeepRuns::kAll) {
    all = std::make_shared<std::vector<RawData>>();
    all->reserve(items.size());
  }
  runEach(
      *plan, collector,
      [&](size_t i, std::vector<RawDataPtr>& args) {
        if (all) {
          RawData& a = all->emplace_back(argType, items[i]);
          args.push_back(RawDataPtr(all, &a));
        } else if (arg && arg.use_count() == 1) {
          arg->Value = items[i];
          args.push_back(arg);
        } else {
          arg = std::make_shared<RawData>(argType, items[i]);
          args.push_back(arg);
        }
      },
      keep != KeepRuns::kAll, [&](size_t i) { return pure && pure->run(i, items[i]); });
  return {};
}

StepResult BlockExecutor::runBlock(const RawDataPtr& bind, const Primitive& fn, const std::vector<PrimitivePtr>& args,
                                   uint64_t ref) {
  if (bind && bind->Value.IsAbsent() && !(bind->Type == types::KindNull))
    return {std::make_shared<RawData>(bind->Type, Value()), 0, {}};
  if (fn.Type.empty() || static_cast<uint8_t>(fn.Type[0]) != types::KindFunction.code)
    return {nullptr, 0, utils::Error::New("called block with wrong function type")};
  auto [fref, ok] = RefV2(fn);
  if (!ok) return {nullptr, 0, utils::Error::New("cannot retrieve function reference on block call")};
  const Block* block = code::BlockOf(code(), fref);
  if (!block) return {nullptr, 0, utils::Error::New("block function is nil")};

  std::vector<RawDataPtr> argList;
  if (bind) argList.push_back(bind);
  for (const auto& a : args) {
    static const Primitive kEmpty;
    StepResult r = resolveValue(a ? *a : kEmpty, ref);
    if (r.ref != 0 || r.err) return {nullptr, r.ref, r.err};
    if (!r.data) return {};
    argList.push_back(r.data);
  }

  auto self = shared_from_this();
  bool single = block->SingleValue;
  std::string firstSum;
  if (!block->Entrypoints.empty()) {
    auto it = code().Checksums.find(block->Entrypoints[0]);
    if (it != code().Checksums.end()) firstSum = it->second;
  }
  OnComplete done = [self, bind, ref, single, firstSum](const BlockResults& results,
                                                         const std::vector<utils::Error>& errors) {
    if (results.empty()) return;
    const auto& run = results[0];
    if (single) {
      RawDataPtr v;
      if (auto it = run.entrypoints.find(firstSum); it != run.entrypoints.end()) v = it->second;
      if (!v)
        v = std::make_shared<RawData>(types::KindBlock, Value(),
                                      utils::Error::New("exec> single-valued block reported no value"));
      self->cache_.Store(ref, StepCache{v, false});
      self->triggerChain(ref, v);
      return;
    }
    RawDataPtr value = run.toRawData();
    auto m = std::get<MapPtr>(value->Value);
    Map copy = *m;
    if (bind && bind->Type.IsResource()) {
      if (std::holds_alternative<ResourcePtr>(bind->Value)) {
        copy["_"] = Value(RawDataPtr(std::make_shared<RawData>(bind->Type, bind->Value)));
      } else {
        logger::Warn().Msg("cannot cast resource to resource type");
      }
    }
    utils::Error err;
    if (!errors.empty()) {
      utils::multierr::Errors gathered;
      for (const auto& e : errors) gathered.Add(e);
      err = gathered.Deduplicate();
    }
    auto v = std::make_shared<RawData>(types::KindBlock, Value(MakeMap(std::move(copy))), err);
    self->cache_.Store(ref, StepCache{v, true});
    self->triggerChain(ref, v);
  };
  if (auto err = runFunctionBlocks({argList}, fref, std::move(done))) return {nullptr, 0, err};
  return {};
}

}  // namespace llx::exec
