// The query executor: runs compiled code (CodeV2) block by block. Steps do not run in list
// order but as dependency chains: a step that needs a value not computed yet registers itself as
// a follower of that step, the chain runs the dependency first and then the follower again.
// Values that arrive later (resource fields from the host, results of nested blocks) are cached
// by whoever delivers them, and the chain continues from there (triggerChain).
//
// Ownership: a VeskExecutorV2 owns its block executors; a block executor shares the query's
// immutable context (code, host, properties) and its parent, so a host callback that keeps a
// block executor alive keeps everything that block executor reads alive too, and nothing it
// points into can go away under it. Block executors know their query executor only weakly.
//
// Threads: a chain runs on the thread that starts the block or delivers a late value. The step
// cache, the step tracker and the follow-up table each have their own mutex held for one access;
// no lock is held while a step, a handler or the result callback runs.
//
// A programming error of compiled code or of a handler (a missing block, a dependency cycle, ...)
// aborts the query's run: the executor records the text, tells its abort handler and stops that
// chain; the process goes on.
#pragma once

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "llx.vt.h"
#include "llx/exec/call.h"
#include "llx/convert.h"
#include "llx/rawdata.h"
#include "providers-sdk/v1/resources/schema.h"
#include "utils/error.h"
#include "utils/sync.h"

namespace llx::exec {

using ResultCallback = std::function<void(const RawResult&)>;
using PropsMap = std::map<std::string, vesk::llx::Primitive>;
using ArgMap = std::map<std::string, vesk::llx::Primitive>;

// A programming error that aborts the query's run (never the process).
class AbortError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
[[noreturn]] void Abort(const std::string& text);

// ---- the host ----

// The recording handle the host keeps; the executor only passes it on.
class Recording {
 public:
  virtual ~Recording() = default;
};

// The executor's host: schema, resources and field watches. A field answer may come after
// WatchAndUpdate has returned, on another thread, and more than once.
class Runtime {
 public:
  using FieldCallback = std::function<void(RawDataPtr value, utils::Error err)>;
  virtual ~Runtime() = default;
  virtual std::string AssetQRID() { return {}; }
  virtual void AssetUpdated() {}
  virtual utils::Expected<ResourcePtr> CloneResource(const ResourcePtr& src, const std::string& id,
                                                     const std::vector<std::string>& fields, const ArgMap& args) = 0;
  virtual void Close() {}
  virtual utils::Expected<ResourcePtr> CreateResource(const std::string& name, const ArgMap* args) = 0;
  virtual std::shared_ptr<Recording> GetRecording() { return nullptr; }
  virtual const resources::ResourcesSchema* Schema() = 0;
  virtual utils::Error SetRecording(std::shared_ptr<Recording>) { return {}; }
  virtual utils::Error Unregister(const std::string& /*watcherId*/) { return {}; }
  // The value handed to the callback is the field's value (its Value only is used).
  virtual utils::Error WatchAndUpdate(const ResourcePtr& r, const std::string& field, const std::string& watcherId,
                                      FieldCallback cb) = 0;
};

// ---- step cache and follow-ups ----

struct StepCache {
  RawDataPtr Result;
  bool IsStatic = false;
};

// The lock of one store, held for one short access. A byte instead of a mutex: every block
// executor has several stores, and a block executor is made per list element.
class SYNC_CAPABILITY("mutex") SmallLock {
 public:
  void lock() noexcept SYNC_ACQUIRE() {
    if (!shared_.load(std::memory_order_relaxed)) return;
    while (held_.exchange(true, std::memory_order_acquire))
      while (held_.load(std::memory_order_relaxed)) sched_yield();
  }
  void unlock() noexcept SYNC_RELEASE() {
    if (!shared_.load(std::memory_order_relaxed)) return;
    held_.store(false, std::memory_order_release);
  }
  // A store that no other thread can reach yet needs no lock: the thread that owns it turns
  // locking off before anything else touches the store, and on again, outside any locked
  // access, before it hands the store (or what holds it) to anyone.
  void SetShared(bool on) const noexcept { shared_.store(on, std::memory_order_relaxed); }

 private:
  std::atomic<bool> held_{false};
  mutable std::atomic<bool> shared_{true};
};

// The lock of a collector of runs (ArrayBlockCallResults): a mutex, except while only the runner
// can reach the collector (no run of it lent out yet), when locking is skipped. The same rule as
// SmallLock::SetShared: locking is turned on by the runner's thread, outside any locked access,
// before anything that reports to the collector is handed to another thread.
class SYNC_CAPABILITY("mutex") RunnerLock {
 public:
  void lock() SYNC_ACQUIRE() {
    if (shared_.load(std::memory_order_relaxed)) mu_.lock();
  }
  void unlock() SYNC_RELEASE() {
    if (shared_.load(std::memory_order_relaxed)) mu_.unlock();
  }
  void SetShared(bool on) const noexcept { shared_.store(on, std::memory_order_relaxed); }

 private:
  std::mutex mu_;
  mutable std::atomic<bool> shared_{true};
};

// The results of finished steps by code reference. A block run per list element holds a
// handful of entries: the first few live inline, without any allocation; the rest go to a hash
// map.
class Cache {
 public:
  void Store(uint64_t ref, std::optional<StepCache> v);
  // (entry or none, found).
  std::pair<std::optional<StepCache>, bool> Load(uint64_t ref) const;
  bool Has(uint64_t ref) const;
  // Forgets every entry (a block executor run again for the next element).
  void Clear();
  void SetShared(bool on) const { mu_.SetShared(on); }

 private:
  static constexpr uint8_t kInline = 2;
  static constexpr uint8_t kHasValue = 1, kStatic = 2;
  // The inline slot of ref, or -1.
  int slotLocked(uint64_t ref) const SYNC_REQUIRES(mu_);
  mutable SmallLock mu_;
  uint8_t used_ SYNC_GUARDED_BY(mu_) = 0;
  uint8_t flags_[kInline] SYNC_GUARDED_BY(mu_) = {};
  uint64_t refs_[kInline] SYNC_GUARDED_BY(mu_) = {};
  RawDataPtr results_[kInline] SYNC_GUARDED_BY(mu_);
  std::unique_ptr<std::unordered_map<uint64_t, std::optional<StepCache>>> more_ SYNC_GUARDED_BY(mu_);
};

// The references a block executor has visited.
class RefSet {
 public:
  void Store(uint64_t ref);
  bool Has(uint64_t ref) const;
  void Clear();
  void SetShared(bool on) const { mu_.SetShared(on); }

 private:
  static constexpr uint8_t kInline = 2;
  mutable SmallLock mu_;
  uint8_t used_ SYNC_GUARDED_BY(mu_) = 0;
  uint64_t refs_[kInline] SYNC_GUARDED_BY(mu_) = {};
  std::unique_ptr<std::unordered_set<uint64_t>> more_ SYNC_GUARDED_BY(mu_);
};

// A few code references kept inline, more on the heap: the followers a chain picks up at one step.
class RefList {
 public:
  RefList() = default;
  RefList(const RefList&) = delete;
  RefList& operator=(const RefList&) = delete;
  void push_back(uint64_t r) {
    if (size_ == cap_) grow();
    data_[size_++] = r;
  }
  uint64_t operator[](size_t i) const { return data_[i]; }
  // Removes entry i, keeping the order of the rest.
  void erase(size_t i) {
    std::copy(data_ + i + 1, data_ + size_, data_ + i);
    --size_;
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }

 private:
  void grow() {
    auto more = std::make_unique<uint64_t[]>(cap_ * 2);
    std::copy(data_, data_ + size_, more.get());
    heap_ = std::move(more);
    data_ = heap_.get();
    cap_ *= 2;
  }
  static constexpr size_t kInline = 8;
  uint64_t inline_[kInline];
  uint64_t* data_ = inline_;
  size_t size_ = 0, cap_ = kInline;
  std::unique_ptr<uint64_t[]> heap_;
};

// For each reference, the references that run again after it (registration order, no repeats).
class Calls {
 public:
  // Registers the follower; true when it was registered already.
  bool Store(uint64_t ref, uint64_t follower);
  enum class Link { kAdded, kExists, kCycle };
  // As Store, but refuses a link that would close a cycle (ref already waits, directly or not,
  // for follower).
  Link StoreChecked(uint64_t ref, uint64_t follower);
  // (followers at the time of the call, found).
  std::pair<std::vector<uint64_t>, bool> Load(uint64_t ref) const;
  // As Load, appending to out; whether ref has followers.
  bool LoadInto(uint64_t ref, RefList& out) const;
  void Clear();
  void SetShared(bool on) const { mu_.SetShared(on); }

 private:
  using Table = std::unordered_map<uint64_t, std::vector<uint64_t>>;
  // A block run per element links a handful of steps: up to kFlat links sit in a flat list in
  // registration order (kept across Clear); past that, a table by reference holds them all.
  static constexpr size_t kFlat = 32;
  bool hasLocked(uint64_t ref, uint64_t follower) const SYNC_REQUIRES(mu_);
  template <class F>
  void eachFollowerLocked(uint64_t ref, F&& f) const SYNC_REQUIRES(mu_);
  void addLocked(uint64_t ref, uint64_t follower) SYNC_REQUIRES(mu_);
  mutable SmallLock mu_;
  std::vector<std::pair<uint64_t, uint64_t>> links_ SYNC_GUARDED_BY(mu_);
  std::unique_ptr<Table> calls_ SYNC_GUARDED_BY(mu_);  // made when links_ overflows
};

// A set of texts safe for several threads.
class StringSet {
 public:
  void Store(const std::string& s);
  bool Has(const std::string& s) const;
  bool Empty() const;
  std::vector<std::string> List() const;
  void SetShared(bool on) const { mu_.SetShared(on); }

 private:
  mutable SmallLock mu_;
  std::unique_ptr<std::set<std::string>> set_ SYNC_GUARDED_BY(mu_);  // made on first use
};

class VeskExecutorV2;
class BlockExecutor;

// How deeply block runs may nest (a block that runs itself, directly or through others, would
// otherwise recurse until the stack is gone). A run that goes deeper, or that finds its thread's
// stack more than half used, aborts with kTooDeepText.
inline constexpr uint32_t kMaxBlockDepth = 1000;
inline constexpr const char* kTooDeepText = "exec> block runs nested too deeply";

// A block whose one callback point needs only pure steps: the block's argument, literals, plain
// properties, references to other steps, and bound operator calls on them whose rows have a value form
// (PureOp). Such a block can run per element in one pass, straight into the collector, with the
// same report as its step chain would give. Steps read only steps before them.
struct PureStep {
  enum class Kind : uint8_t { kParam, kLiteral, kAlias, kCall };
  Kind kind = Kind::kLiteral;
  uint32_t from = 0;                     // kAlias: the step it names; kCall: the binding's step
  uint32_t arg = 0;                      // kCall: the first argument's step, unless literal is set
  const RawData* literal = nullptr;      // kLiteral: the value; kCall: a literal first argument
  const vesk::llx::Chunk* chunk = nullptr;  // kCall
  types::Type type;                      // kCall: the call's declared type
};
struct PureBlock {
  std::vector<PureStep> steps;
  bool usesParam = false;
  std::vector<RawDataPtr> owned;  // the values of the properties it reads
};

// What every block executor of one block shares: the block, its callback points with their
// checksums, and the order in which run() starts its chains. Made once per block and query.
struct BlockPlan {
  const vesk::llx::Block* block = nullptr;
  uint64_t blockRef = 0;
  std::set<uint64_t> entrypoints;
  std::map<uint64_t, std::string> callbackPoints;
  std::vector<uint64_t> runOrder;  // entrypoints then datapoints, highest ref first
  // The callback points computed outside the block (reported from the parent at the start).
  std::vector<std::pair<uint64_t, std::string>> outerPoints;
  // The block's plain literals (call arguments and literal steps), decoded once, by address.
  std::vector<std::pair<const vesk::llx::Primitive*, RawDataPtr>> literals;
  RawDataPtr literal(const vesk::llx::Primitive* p) const;
  // The block as one pass (its last step is the callback point), or nullptr.
  std::unique_ptr<const PureBlock> pure;
};

// What block executors share of their query: fixed at creation, read without locks, plus the
// abort state and the block plans behind their own mutexes.
struct QueryContext {
  std::string id;
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<const vesk::llx::CodeV2> code;
  PropsMap props;
  std::weak_ptr<VeskExecutorV2> owner;

  std::function<void(const std::string&)> onAbort;
  mutable utils::Mutex abortMu;
  std::optional<std::string> abortText SYNC_GUARDED_BY(abortMu);

  void RecordAbort(const std::string& text);

  // The plan of a block (made on first use), or the error of creating its block executor.
  utils::Expected<std::shared_ptr<const BlockPlan>> Plan(uint64_t blockRef);

 private:
  utils::Mutex plansMu;
  std::map<uint64_t, std::shared_ptr<const BlockPlan>> plans SYNC_GUARDED_BY(plansMu);
};

// ---- function blocks ----

struct ArrayBlockCallResult {
  std::map<std::string, RawDataPtr> entrypoints;
  std::map<std::string, RawDataPtr> datapoints;

  bool isTruthy() const;
  // (success, known).
  std::pair<bool, bool> isSuccess() const;
  // The block value: every reported value under its checksum, "__t" and "__s".
  RawDataPtr toRawData() const;
};

using BlockResults = std::vector<ArrayBlockCallResult>;
using OnComplete = std::function<void(const BlockResults& results, const std::vector<utils::Error>& errors)>;
class ArrayBlockCallResults;
// As OnComplete, but reads the runs from the collector itself (runs(), isTruthy(i), entry(i, sum)
// are valid inside the call only) instead of a copy of them.
using OnCompleteRuns = std::function<void(ArrayBlockCallResults& runs, const std::vector<utils::Error>& errors)>;

// Reserves room for n values in an empty list; a large list goes on huge pages, so filling it
// fresh costs a fault per 2 MB.
void reserveList(List& l, size_t n);

// What a completion reads of each run. kAll: every reported value (run(i), entry(i, sum),
// isTruthy(i)). The narrower forms let the collector drop a run's records once no one can report
// for it any more: kTruth keeps isTruthy(i) only, kEntry the value of one entrypoint checksum
// (entryValue(i)) only.
enum class KeepRuns : uint8_t { kAll, kTruth, kEntry };

// The collector of n runs of one function block. The values of all runs sit in one flat table
// (run x distinct checksum), so a run costs no allocation of its own. With a narrower KeepRuns,
// a run that finished on its runner's thread is folded into a few bits (or one value) per run,
// and the records it reported are freed at once.
class ArrayBlockCallResults {
 public:
  // (collector, true), or (none, false) after calling onComplete itself (a block without
  // checksums).
  static std::pair<std::shared_ptr<ArrayBlockCallResults>, bool> New(size_t n, const vesk::llx::CodeV2& code,
                                                                     uint64_t functionRef, OnComplete onComplete);
  static std::pair<std::shared_ptr<ArrayBlockCallResults>, bool> New(size_t n, const vesk::llx::CodeV2& code,
                                                                     uint64_t functionRef, OnCompleteRuns onComplete,
                                                                     KeepRuns keep = KeepRuns::kAll,
                                                                     const std::string& entrySum = {});
  void update(size_t i, const RawResult& report);
  void update(size_t i, const RawDataPtr& data, const std::string& codeId);

  // The runner's side (narrower forms only): run i starts; run i is over on the runner's thread,
  // and whether anything else can still report for it (false: its records fold away). A
  // completion that falls due inside a run is made at its end, before any later report is taken.
  void beginRun(size_t i);
  void endRun(size_t i, bool stillReachable);
  // A run of it is lent out: from now on other threads may report (see RunnerLock).
  void lend() const { mu_.SetShared(true); }
  // Whether foldRun may take runs: a narrower form of a block with one checksum.
  bool foldsWhole() const { return keep_ != KeepRuns::kAll && sums_.size() == 1; }
  // Run i, computed whole on the runner's thread, reported (t, v, err) once: as beginRun, update
  // and endRun(i, false) would, without a record. own, when set, is v itself and may be moved.
  void foldRun(size_t i, const types::Type& t, const Value& v, const utils::Error& err, Value* own);

  // Inside the completion call only, which update() makes with mu_ held (a rule the analysis
  // cannot follow into the callers' callbacks, hence the accessors are not checked).
  size_t runs() const { return n_; }
  // The run's results as the value lists of their checksums.
  ArrayBlockCallResult run(size_t i) const SYNC_NO_ANALYSIS;
  // As run(i).isTruthy().
  bool isTruthy(size_t i) const SYNC_NO_ANALYSIS;
  // The value the run reported for an entrypoint checksum, or nullptr.
  const RawDataPtr* entry(size_t i, const std::string& sum) const SYNC_NO_ANALYSIS;
  // kEntry: the value and type the run reported for the kept checksum; false when it reported
  // none (or an empty record).
  bool entryValue(size_t i, const Value*& v, const types::Type*& t) const SYNC_NO_ANALYSIS;
  // kEntry: whether this completion is the last one (every run folded, none can report again)
  // and every run has its value: then takeEntries() hands the values over without a copy.
  bool entriesFinal() const SYNC_NO_ANALYSIS;
  List takeEntries() SYNC_NO_ANALYSIS;

 private:
  static std::shared_ptr<ArrayBlockCallResults> make(size_t n, const vesk::llx::CodeV2& code, uint64_t functionRef,
                                                     KeepRuns keep = KeepRuns::kAll,
                                                     const std::string& entrySum = {});
  int slotOf(const std::string& sum) const;
  // The narrower forms: the values of a run not folded yet.
  struct Row {
    std::vector<RawDataPtr> values;
    std::vector<uint8_t> seen;
  };
  const Row* rowOf(size_t i) const SYNC_REQUIRES(mu_);
  Row* mutableRowOf(size_t i) SYNC_REQUIRES(mu_) { return const_cast<Row*>(rowOf(i)); }
  void updateCompact(size_t i, size_t slot, const RawDataPtr& data) SYNC_REQUIRES(mu_);
  bool rowTruthy(const Row& r) const;
  // A folded run's value of a collector that keeps entries: taken, with its type noted; kPresent.
  template <class V>
  uint8_t keepEntry(size_t i, const types::Type& t, V&& v) SYNC_REQUIRES(mu_);
  void complete() SYNC_REQUIRES(mu_);
  void flushPending() SYNC_REQUIRES(mu_);

  mutable RunnerLock mu_;
  size_t n_ = 0;
  std::vector<RawDataPtr> values_ SYNC_GUARDED_BY(mu_);  // n_ x sums_.size()
  std::vector<uint8_t> seen_ SYNC_GUARDED_BY(mu_);       // as values_
  std::vector<utils::Error> errors_ SYNC_GUARDED_BY(mu_);
  std::vector<int> waiting_ SYNC_GUARDED_BY(mu_);
  size_t unfinished_ SYNC_GUARDED_BY(mu_) = 0;
  OnComplete onComplete_;
  OnCompleteRuns onCompleteRuns_;
  std::vector<std::string> sums_;     // distinct checksums, sorted
  std::vector<uint8_t> kinds_;        // per checksum: kEntry | kData
  static constexpr uint8_t kEntry = 1, kData = 2;

  // The narrower forms.
  KeepRuns keep_ = KeepRuns::kAll;
  int entrySlot_ = -1;
  static constexpr uint8_t kDone = 1, kFolded = 2, kTrue = 4, kPresent = 8;
  std::vector<uint8_t> state_ SYNC_GUARDED_BY(mu_);  // per run
  size_t current_ SYNC_GUARDED_BY(mu_) = SIZE_MAX;   // the run in scratch_
  Row scratch_ SYNC_GUARDED_BY(mu_);
  std::unordered_map<size_t, Row> open_ SYNC_GUARDED_BY(mu_);  // ended, still reachable
  size_t folded_ SYNC_GUARDED_BY(mu_) = 0;
  bool pending_ SYNC_GUARDED_BY(mu_) = false;  // a completion due at the end of current_
  List entries_ SYNC_GUARDED_BY(mu_);          // kEntry: the folded runs' values
  size_t present_ SYNC_GUARDED_BY(mu_) = 0;    // kEntry: folded runs with a value
  types::Type entryType_ SYNC_GUARDED_BY(mu_);  // kEntry: the type most folded values have
  std::map<size_t, types::Type> otherTypes_ SYNC_GUARDED_BY(mu_);  // ... and the others'
};

// ---- the block executor ----

class BlockExecutor : public std::enable_shared_from_this<BlockExecutor> {
 public:
  BlockExecutor(std::shared_ptr<QueryContext> ctx, uint64_t blockRef, ResultCallback cb,
                std::shared_ptr<BlockExecutor> parent);

  // As enable_shared_from_this's, and marks the executor as held elsewhere: a block executor
  // that lent itself out is never cleared for another run.
  std::shared_ptr<BlockExecutor> shared_from_this() {
    lend();
    return std::enable_shared_from_this<BlockExecutor>::shared_from_this();
  }
  std::shared_ptr<const BlockExecutor> shared_from_this() const {
    lend();
    return std::enable_shared_from_this<BlockExecutor>::shared_from_this();
  }
  std::weak_ptr<BlockExecutor> weak_from_this() noexcept {
    lend();
    return std::enable_shared_from_this<BlockExecutor>::weak_from_this();
  }

  // Made on first use: most block executors (one per list element) never need it.
  const std::string& id() const;
  uint64_t blockRef() const { return blockRef_; }
  // 0 for a top block, one more than its parent's for a nested one.
  uint32_t depth() const { return depth_; }
  const vesk::llx::Block& block() const { return *block_; }
  const vesk::llx::CodeV2& code() const { return *ctx_->code; }
  Runtime& runtime() const { return *ctx_->runtime; }
  const std::shared_ptr<QueryContext>& ctx() const { return ctx_; }
  const std::shared_ptr<BlockExecutor>& parent() const { return parent_; }
  Cache& cache() { return cache_; }
  StringSet& watcherIds() { return watcherIds_; }
  // The checksum of a callback point, or nullptr.
  const std::string* callbackPoint(uint64_t ref) const;
  const std::map<uint64_t, std::string>& callbackPoints() const { return plan_->callbackPoints; }
  void report(const RawDataPtr& v, const std::string& codeId) const;

  // Runs fn; an abort (or any exception) inside ends the query's run with its text instead of
  // leaving fn. Host callbacks enter the executor through it.
  void Guard(const std::function<void()>& fn) const;

  void run();
  void runChain(uint64_t start);
  StepResult runRef(uint64_t ref);
  StepResult runChunk(const vesk::llx::Chunk& chunk, uint64_t ref);
  StepResult runFunction(const vesk::llx::Chunk& chunk, uint64_t ref);
  StepResult runGlobalFunction(const vesk::llx::Chunk& chunk, const vesk::llx::Function& fn, uint64_t ref);
  StepResult createResource(const std::string& name, const vesk::llx::Function& fn, uint64_t ref);
  // Run a handler for the step at ref and cache what it answers: a value as it is; the error of
  // a bound row at once as an error-only value, that of a global function by the chain (typed
  // unset, and never the not-ready error).
  StepResult callBound(BoundHandler f, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref);
  StepResult callGlobal(GlobalHandler f, const vesk::llx::Chunk& chunk, const vesk::llx::Function& fn, uint64_t ref);
  StepResult resolveValue(const vesk::llx::Primitive& p, uint64_t ref);
  StepResult resolveRef(uint64_t read, uint64_t ref);
  StepResult lookupValue(uint64_t ref) const;
  RawDataPtr mustLookup(uint64_t ref) const;
  StepResult connectRef(uint64_t dependency, uint64_t waiting);
  // (dependency, error) of the first argument that is not ready or fails.
  std::pair<uint64_t, utils::Error> ensureArgsResolved(const std::vector<PrimitivePtr>& args, uint64_t ref);
  void triggerChain(uint64_t ref, const RawDataPtr& value);
  // A late answer of ref (from block runs that reported): cached, then passed on to what waits on it.
  void answerLater(uint64_t ref, const RawDataPtr& value, bool isStatic = false) {
    cache().Store(ref, StepCache{value, isStatic});
    triggerChain(ref, value);
  }
  void triggerChainError(uint64_t ref, const utils::Error& err);
  bool isInMyBlock(uint64_t ref) const { return (ref >> 32) == (blockRef_ >> 32); }
  std::string watcherUID(uint64_t ref) const;

  // Function blocks.
  utils::Error runFunctionBlock(const std::vector<RawDataPtr>& args, uint64_t functionRef, ResultCallback cb);
  utils::Error runFunctionBlocks(const std::vector<std::vector<RawDataPtr>>& argLists, uint64_t functionRef,
                                 OnComplete onComplete);
  // One run per list item, the item (typed argType) as the only argument: the body of a filter
  // or map.
  utils::Error runFunctionBlocksEach(const types::Type& argType, const List& items, uint64_t functionRef,
                                     OnCompleteRuns onComplete, KeepRuns keep = KeepRuns::kAll,
                                     const std::string& entrySum = {});
  StepResult runBlock(const RawDataPtr& bind, const vesk::llx::Primitive& fn, const std::vector<PrimitivePtr>& args,
                      uint64_t ref);

  // For list conversions that meet references (primitive2array).
  ReferenceResolver& resolver() { return resolver_; }

 private:
  friend class VeskExecutorV2;
  friend utils::Expected<std::shared_ptr<BlockExecutor>> NewBlockExecutor(const std::shared_ptr<QueryContext>& ctx,
                                                                          uint64_t blockRef, ResultCallback cb,
                                                                          std::shared_ptr<BlockExecutor> parent);
  // Runs the block once per run of the collector, argsOf(i, args) filling run i's arguments.
  // One child block executor serves run after run: a run that leaves nothing behind (no one else
  // holds the child, no field watch) hands it on to the next, cleared; a child that something
  // still holds (a late answer, a nested block) stays the query's and the next run gets a new one.
  // fast(i) may run a run whole itself (true) instead.
  template <class Fast>
  void runEach(const std::shared_ptr<const BlockPlan>& plan, const std::shared_ptr<ArrayBlockCallResults>& collector,
               const std::function<void(size_t, std::vector<RawDataPtr>&)>& argsOf, bool compact, Fast&& fast);
  // Forgets what the last run computed.
  void resetForRun();
  // Whether a run at that depth, on this thread's stack, must abort with kTooDeepText.
  static bool nestsTooDeep(uint32_t depth);
  // Whether the stores lock (see SmallLock::SetShared): off only for a child that runEach holds
  // alone; on from the moment the executor is lent out.
  void setShared(bool on) const {
    cache_.SetShared(on);
    stepTracker_.SetShared(on);
    calls_.SetShared(on);
    watcherIds_.SetShared(on);
    idMu_.SetShared(on);
  }
  void lend() const {
    if (lent_.load(std::memory_order_relaxed)) return;
    lent_.store(true, std::memory_order_relaxed);
    setShared(true);
    if (collector_) collector_->lend();
  }
  struct Resolver final : ReferenceResolver {
    BlockExecutor* self = nullptr;
    Resolved resolveValue(const vesk::llx::Primitive& p, uint64_t ref) override;
  };

  std::shared_ptr<QueryContext> ctx_;
  mutable SmallLock idMu_;
  mutable std::unique_ptr<std::string> id_ SYNC_GUARDED_BY(idMu_);
  uint64_t blockRef_;
  uint32_t depth_ = 0;
  const vesk::llx::Block* block_ = nullptr;
  ResultCallback callback_;
  // Instead of callback_: the collector of a function block run and the index of this run.
  std::shared_ptr<ArrayBlockCallResults> collector_;
  size_t collectorIndex_ = 0;
  std::shared_ptr<BlockExecutor> parent_;
  std::shared_ptr<const BlockPlan> plan_;
  Cache cache_;
  RefSet stepTracker_;
  Calls calls_;
  StringSet watcherIds_;
  Resolver resolver_;
  mutable std::atomic<bool> lent_{false};
};

// ---- the query executor ----

class VeskExecutorV2 : public std::enable_shared_from_this<VeskExecutorV2> {
 public:
  // onAbort (may be empty) hears the text of an aborted run, on the thread where it happened.
  static std::shared_ptr<VeskExecutorV2> New(std::shared_ptr<Runtime> runtime,
                                             std::shared_ptr<const vesk::llx::CodeV2> code, PropsMap props,
                                             std::function<void(const std::string&)> onAbort = {});

  // Makes the block executor of blockRef with the callback, adds it and runs it. A block that
  // cannot be run is the error; an abort during the run is recorded (AbortText) and not an error.
  utils::Error Run(uint64_t blockRef, ResultCallback cb);
  // Tears the query down: no block executor is added after this.
  void Unregister();

  std::optional<std::string> AbortText() const;
  const std::string& id() const { return ctx_->id; }

  utils::Expected<std::shared_ptr<BlockExecutor>> newBlockExecutor(uint64_t blockRef, ResultCallback cb,
                                                                   std::shared_ptr<BlockExecutor> parent);
  bool addBlockExecutor(std::shared_ptr<BlockExecutor> b);
  // n more block runs went by on a block executor that was cleared after each.
  void countReusedRuns(size_t n);
  // The block runs of the query: its block executors, and the runs of cleared ones.
  size_t blockExecutorCount() const;

 private:
  VeskExecutorV2() = default;
  std::shared_ptr<QueryContext> ctx_;
  mutable utils::Mutex mu_;
  std::vector<std::shared_ptr<BlockExecutor>> blockExecutors_ SYNC_GUARDED_BY(mu_);
  size_t reusedRuns_ SYNC_GUARDED_BY(mu_) = 0;
  bool unregistered_ SYNC_GUARDED_BY(mu_) = false;
};

// Makes a block executor for a block of the query (the errors of creating one).
utils::Expected<std::shared_ptr<BlockExecutor>> NewBlockExecutor(const std::shared_ptr<QueryContext>& ctx,
                                                                 uint64_t blockRef, ResultCallback cb,
                                                                 std::shared_ptr<BlockExecutor> parent);

// The arguments of a resource creation: (name, value) pairs resolved into wire values.
struct ArgMapResult {
  std::optional<ArgMap> args;
  uint64_t ref = 0;
  utils::Error err;
};
ArgMapResult pargs2argmap(BlockExecutor& e, uint64_t ref, const std::vector<PrimitivePtr>& args);

// A callback that calls cb with a lock held: the reports of a block run reach cb one at a time,
// whichever thread they come from.
class SyncedCallback {
 public:
  explicit SyncedCallback(ResultCallback cb) : cb_(std::move(cb)) {}
  void operator()(const RawResult& r) SYNC_EXCLUDES(mu_) {
    utils::MutexLock l(mu_);
    cb_(r);
  }

 private:
  utils::Mutex mu_;
  ResultCallback cb_ SYNC_GUARDED_BY(mu_);
};
ResultCallback reportSync(ResultCallback cb);

}  // namespace llx::exec
