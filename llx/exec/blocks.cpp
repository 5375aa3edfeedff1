// Function blocks: a block run as a nested computation (the body of a filter or map, the branch
// of an "if", the block of a "{}" call), once or once per argument list, with the collector that
// gathers what the runs report.
#include <fmt/format.h>

#include "llx/exec/code.h"
#include "llx/exec/executor.h"
#include "llx/primitive.h"
#include "logger/logger.h"
#include "utils/multierr/multierr.h"

namespace llx::exec {

using vesk::llx::Block;
using vesk::llx::Primitive;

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

std::pair<std::shared_ptr<ArrayBlockCallResults>, bool> ArrayBlockCallResults::New(size_t n,
                                                                                    const vesk::llx::CodeV2& code,
                                                                                    uint64_t functionRef,
                                                                                    OnComplete onComplete) {
  auto c = std::shared_ptr<ArrayBlockCallResults>(new ArrayBlockCallResults());
  const Block* b = code::BlockOf(code, functionRef);
  auto sumOf = [&](uint64_t ref) {
    auto it = code.Checksums.find(ref);
    return it == code.Checksums.end() ? std::string() : it->second;
  };
  if (b) {
    for (uint64_t r : b->Entrypoints) c->entrypoints_.insert(sumOf(r));
    for (uint64_t r : b->Datapoints) c->datapoints_.insert(sumOf(r));
  }
  std::set<std::string> distinct = c->entrypoints_;
  distinct.insert(c->datapoints_.begin(), c->datapoints_.end());
  if (distinct.empty()) {
    onComplete(BlockResults(n), {});
    return {nullptr, false};
  }
  c->results_.resize(n);
  c->waiting_.assign(n, static_cast<int>(distinct.size()));
  c->unfinished_ = n;
  c->onComplete_ = std::move(onComplete);
  return {c, true};
}

void ArrayBlockCallResults::update(size_t i, const RawResult& report) {
  std::lock_guard<std::mutex> l(mu_);
  bool isEntry = entrypoints_.count(report.CodeID) != 0;
  bool isData = datapoints_.count(report.CodeID) != 0;
  if ((!isEntry && !isData) || i >= results_.size()) return;
  auto& run = results_[i];
  if (!run.entrypoints.count(report.CodeID) && !run.datapoints.count(report.CodeID)) {
    if (--waiting_[i] == 0) --unfinished_;
  }
  if (isEntry) run.entrypoints[report.CodeID] = report.Data;
  if (isData) run.datapoints[report.CodeID] = report.Data;
  if (report.Data && report.Data->Error) errors_.push_back(report.Data->Error);
  if (unfinished_ == 0) onComplete_(results_, errors_);
}

// ---- runs ----

utils::Error BlockExecutor::runFunctionBlock(const std::vector<RawDataPtr>& args, uint64_t functionRef,
                                             ResultCallback cb) {
  auto mu = std::make_shared<std::mutex>();
  auto made = NewBlockExecutor(ctx_, functionRef, reportSync(mu, std::move(cb)), shared_from_this());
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

utils::Error BlockExecutor::runFunctionBlocks(const std::vector<std::vector<RawDataPtr>>& argLists,
                                              uint64_t functionRef, OnComplete onComplete) {
  if (!code::BlockOf(code(), functionRef)) return utils::Error::New("cannot find block " + std::to_string(functionRef));
  auto made = ArrayBlockCallResults::New(argLists.size(), code(), functionRef, std::move(onComplete));
  if (!made.second) return {};
  std::shared_ptr<ArrayBlockCallResults> collector = made.first;
  for (size_t i = 0; i < argLists.size(); ++i) {
    auto err = runFunctionBlock(argLists[i], functionRef,
                                [collector, i](const RawResult& r) { collector->update(i, r); });
    if (err) return err;
  }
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
      multierr::Errors gathered;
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
