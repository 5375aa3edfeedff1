// The block executor, its stores and the query executor.
#include "llx/exec/executor.h"


#include <pthread.h>
#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include <fmt/format.h>

#include "llx/exec/code.h"
#include "logger/logger.h"

namespace llx::exec {

using vesk::llx::Block;
using vesk::llx::Chunk;
using vesk::llx::Chunk_Call;
using vesk::llx::Function;
using vesk::llx::Primitive;

// Thrown as AbortError, which leaves the current run through the stack; Guard and Run catch it as
// a std::exception and record its text as the query's abort.
void Abort(const std::string& text) { throw AbortError(text); }

namespace {

// A random version-4 UUID in its canonical text. One generator per thread (splitmix64), seeded
// from the system's random source once: block executors are made per list element, and asking
// the system each time would cost more than running the block.
uint64_t nextRandom() {
  // Each thread seeds its own state once, on first use; if getrandom fails or returns fewer than 8
  // bytes, the seed falls back to the steady clock mixed with a stack address, which differs
  // between threads.
  thread_local uint64_t state = [] {
    uint64_t seed = 0;
    if (getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed))
      seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
             reinterpret_cast<uintptr_t>(&seed);
    return seed;
  }();
  // Each call advances the state by a fixed step, then mixes the new state with shifts and
  // multiplies, so consecutive calls give unrelated 64-bit values from one counter.
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::string newUUID() {
  uint64_t hi = nextRandom(), lo = nextRandom();
  // Clearing bits 12 to 15 of hi and setting the 4 puts the version digit at hex digit 12 of hi,
  // which put writes at string position 14 (digits 0 to 7 at 0 to 7, 8 to 11 at 9 to 12, then the
  // dash at 13 is skipped).
  hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
  // The top two bits of lo become 10, so the first hex digit of lo, written at position 19 after
  // the dash at 18, is always one of 8, 9, a or b.
  lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // variant 10
  static const char kHex[] = "0123456789abcdef";
  // The string starts as 36 dashes; put writes digits around positions 8, 13, 18 and 23, so those
  // four dashes stay and need no explicit writes.
  std::string s(36, '-');
  int pos = 0;
  auto put = [&](uint64_t v, int nibbles) {
    for (int i = nibbles - 1; i >= 0; --i) {
      // pos is shared by both calls to put, so the dash skips count across hi and lo: 32 digits
      // plus 4 dashes fill exactly 36 characters.
      if (pos == 8 || pos == 13 || pos == 18 || pos == 23) ++pos;
      s[pos++] = kHex[(v >> (4 * i)) & 0xf];
    }
  };
  put(hi, 16);
  put(lo, 16);
  return s;
}

// An empty Value paired with an error, for steps and callback points that have nothing but the
// failure to report.
RawDataPtr errorOnly(types::Type t, utils::Error err) {
  return std::make_shared<RawData>(std::move(t), Value(), std::move(err));
}

// A "not ready" error is one that may go away later; callers use it to avoid caching such errors,
// so the step is tried again.
bool isNotReady(const utils::Error& err) { return err && resources::IsNotReady(err); }

// Whether this thread has used more than half of its stack (less a margin). A nested run costs
// stack on the way in, and its completion, handed up level by level, costs about as much again
// on top of the deepest run: stopping at half leaves room for that. Threads whose bounds cannot
// be read are judged by the depth bound alone.
bool stackMostlyUsed() {
  struct Bounds {
    uintptr_t low = 0, high = 0;
  };
  // The bounds are read once per thread; if the attributes or the stack cannot be read, low stays
  // 0 and the check below gives false for that thread.
  thread_local const Bounds bounds = [] {
    Bounds b;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return b;
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
      b.low = reinterpret_cast<uintptr_t>(addr);
      b.high = b.low + size;
    }
    pthread_attr_destroy(&attr);
    return b;
  }();
  if (bounds.low == 0) return false;
  auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  // A frame address outside the recorded bounds (such as one on an alternate stack) is not judged
  // at all.
  if (here <= bounds.low || here > bounds.high) return false;
  constexpr uintptr_t kMargin = 128 * 1024;
  // The stack is taken to grow down from high: used is what lies above this frame, left what lies
  // below it.
  uintptr_t used = bounds.high - here, left = here - bounds.low;
  // For example, with an 8 MiB stack this turns true once used exceeds (8192 - 128) / 2 = 4032
  // KiB, since then left < used + 128 KiB.
  return left < used + kMargin;
}

// The target of a reference primitive, or 0.
uint64_t refTarget(const Primitive& p) {
  // Only a primitive whose type is the single ref kind byte counts; 0 also stands for "not a
  // reference" when the value cannot be decoded, so callers treat a 0 target as a non-reference.
  if (p.Type.size() != 1 || static_cast<uint8_t>(p.Type[0]) != types::KindRef.code) return 0;
  auto r = bytes2int(p.Value.view());
  return r ? static_cast<uint64_t>(*r) : 0;
}

// The block as pure steps (PureBlock), when its one callback point needs nothing else. Decided
// once per block: the chain would take the same steps for every element, since pure steps never
// wait and never answer later.
std::unique_ptr<const PureBlock> purePlan(const BlockPlan& plan, const PropsMap& props) {
  const Block& block = *plan.block;
  // Only one callback point, no points read from an outer block and at most one parameter qualify;
  // anything else returns nullptr and the block keeps running through the chain.
  if (plan.callbackPoints.size() != 1 || !plan.outerPoints.empty() || block.Parameters > 1) return nullptr;
  // A ref's upper 32 bits name its block and its lower 32 bits a 1-based chunk index; every step
  // must stay within this block.
  const uint64_t base = plan.blockRef & 0xFFFFFFFF00000000ULL;
  // A block run per element is short; a longer one keeps the chain.
  constexpr size_t kMaxSteps = 64;
  // The PureBlock holds raw pointers into plan.literals and into its own owned list, so it must
  // not outlive the plan; Plan stores it in plan->pure.
  auto out = std::make_unique<PureBlock>();
  std::map<uint64_t, uint32_t> stepOf;
  std::set<uint64_t> open;  // steps being added: a reference back to one is a cycle
  // The step of ref, added after the steps it reads; false when it is not pure.
  std::function<bool(uint64_t, uint32_t&)> add = [&](uint64_t ref, uint32_t& step) -> bool {
    // A ref that is already planned reuses its step, so a value read twice is computed once.
    if (auto it = stepOf.find(ref); it != stepOf.end()) return step = it->second, true;
    // The open set catches a chain that leads back to a ref still being added; the size cap also
    // bounds recursion depth to kMaxSteps.
    if ((ref & 0xFFFFFFFF00000000ULL) != base || open.count(ref) || open.size() >= kMaxSteps) return false;
    const uint64_t index = ref & 0xFFFFFFFFULL;
    // Index 0 or one beyond the chunks is not a chunk; for example, ref base|3 reads
    // block.Chunks[2].
    if (index == 0 || index > block.Chunks.size() || !block.Chunks[index - 1]) return false;
    PureStep s;
    // The first Parameters chunks are the block's parameters, filled from the element the block
    // runs for, not computed.
    if (index <= static_cast<uint64_t>(block.Parameters)) {
      s.kind = PureStep::Kind::kParam;
      out->usesParam = true;
    } else {
      const Chunk& c = *block.Chunks[index - 1];
      open.insert(ref);
      // A literal argument or step, or a reference to a step.
      auto operand = [&](const Primitive* p, uint32_t& from, const RawData*& literal) {
        if (!p) return false;
        // A reference operand is planned first, recursively, so it always gets a lower step number
        // than the step that reads it; steps therefore run correctly in list order.
        if (uint64_t target = refTarget(*p)) return add(target, from);
        // Non-reference operands must already be decoded in the plan's literals; a primitive that
        // Plan did not decode (arrays, maps, functions) makes the block not pure.
        RawDataPtr v = plan.literal(p);
        literal = v.get();
        return v != nullptr;
      };
      if (c.Call == Chunk_Call::PRIMITIVE) {
        if (!operand(c.Primitive.get(), s.from, s.literal)) return false;
        // A primitive that is a reference becomes an alias of the referenced step; one with a
        // literal value becomes that literal.
        s.kind = s.literal ? PureStep::Kind::kLiteral : PureStep::Kind::kAlias;
      } else if (c.Call == Chunk_Call::FUNCTION && c.Function && c.Function->Binding != 0 &&
                 !c.Function->Args.empty()) {
        s.kind = PureStep::Kind::kCall;
        s.chunk = &c;
        s.type = types::Type(c.Function->Type);
        // Only the binding and the first argument are planned; the call needs both to be pure.
        if (!add(c.Function->Binding, s.from) || !operand(c.Function->Args[0].get(), s.arg, s.literal)) return false;
      } else if (c.Call == Chunk_Call::PROPERTY) {
        // A property is fixed for the query: a plain one reads as a literal.
        auto it = props.find(c.Id);
        // A property with no type, or with array or map contents, cannot be a single decoded
        // literal and so is not pure.
        if (it == props.end() || it->second.Type.empty() || !it->second.Array.empty() || !it->second.Map.empty())
          return false;
        uint8_t k = static_cast<uint8_t>(it->second.Type[0]);
        if (k == types::KindRef.code || k == types::KindArray.code || k == types::KindMap.code ||
            k == types::KindFunction.code)
          return false;
        // The decoded value is kept in out->owned so the raw pointer stored in the step stays
        // valid as long as the PureBlock does.
        RawDataPtr v = RawDataOf(it->second);
        if (!v || v->Error) return false;
        s.kind = PureStep::Kind::kLiteral;
        s.literal = v.get();
        out->owned.push_back(std::move(v));
      } else {
        return false;
      }
      // The ref is taken out of open only on success; on any failure the whole plan is dropped, so
      // the stale set is never used.
      open.erase(ref);
    }
    // This second cap counts steps already kept, where open only counts those still being added.
    if (out->steps.size() >= kMaxSteps) return false;
    step = static_cast<uint32_t>(out->steps.size());
    out->steps.push_back(std::move(s));
    stepOf[ref] = step;
    return true;
  };
  uint32_t last = 0;
  // The plan is built backwards from the single callback point; chunks that point does not reach
  // are left out.
  if (!add(plan.callbackPoints.begin()->first, last)) return nullptr;
  return out;
}

}  // namespace

// ---- stores ----

int Cache::slotLocked(uint64_t ref) const {
  // A linear scan over at most kInline inline slots; the caller must hold mu_.
  for (uint8_t i = 0; i < used_; ++i)
    if (refs_[i] == ref) return i;
  return -1;
}

void Cache::Store(uint64_t ref, std::optional<StepCache> v) {
  utils::LockGuard<SmallLock> l(mu_);
  int slot = slotLocked(ref);
  // A new ref takes an inline slot only if it is not already in the overflow map, so one ref never
  // sits in both places.
  if (slot < 0 && used_ < kInline && !(more_ && more_->count(ref))) slot = used_++;
  if (slot < 0) {
    if (!more_) more_ = std::make_unique<std::unordered_map<uint64_t, std::optional<StepCache>>>();
    (*more_)[ref] = std::move(v);
    return;
  }
  auto i = static_cast<size_t>(slot);
  refs_[i] = ref;
  // Storing nullopt still records the ref, so Load reports it as found with no value and Has
  // reports it as present.
  if (v) {
    // The flags byte packs "has a value" and "is static" so each inline slot needs no
    // std::optional of its own.
    flags_[i] = static_cast<uint8_t>(kHasValue | (v->IsStatic ? kStatic : 0));
    results_[i] = std::move(v->Result);
  } else {
    flags_[i] = 0;
    results_[i].reset();
  }
}

// The bool tells whether the ref was stored at all, apart from whether it has a value.
std::pair<std::optional<StepCache>, bool> Cache::Load(uint64_t ref) const {
  utils::LockGuard<SmallLock> l(mu_);
  int slot = slotLocked(ref);
  if (slot >= 0) {
    auto i = static_cast<size_t>(slot);
    if (!(flags_[i] & kHasValue)) return {std::nullopt, true};
    return {StepCache{results_[i], (flags_[i] & kStatic) != 0}, true};
  }
  if (more_) {
    auto it = more_->find(ref);
    if (it != more_->end()) return {it->second, true};
  }
  return {std::nullopt, false};
}

bool Cache::Has(uint64_t ref) const {
  utils::LockGuard<SmallLock> l(mu_);
  return slotLocked(ref) >= 0 || (more_ && more_->count(ref) != 0);
}

void Cache::Clear() {
  utils::LockGuard<SmallLock> l(mu_);
  // Results are released, but the inline refs are not cleared: used_ = 0 makes those slots
  // unreachable, and Store overwrites them.
  for (uint8_t i = 0; i < used_; ++i) results_[i].reset();
  used_ = 0;
  more_.reset();
}

void RefSet::Clear() {
  utils::LockGuard<SmallLock> l(mu_);
  used_ = 0;
  more_.reset();
}

// Duplicates are ignored whether the ref sits in an inline slot or in the overflow set.
void RefSet::Store(uint64_t ref) {
  utils::LockGuard<SmallLock> l(mu_);
  for (uint8_t i = 0; i < used_; ++i)
    if (refs_[i] == ref) return;
  if (more_ && more_->count(ref)) return;
  if (used_ < kInline) {
    refs_[used_++] = ref;
    return;
  }
  if (!more_) more_ = std::make_unique<std::unordered_set<uint64_t>>();
  more_->insert(ref);
}

bool RefSet::Has(uint64_t ref) const {
  utils::LockGuard<SmallLock> l(mu_);
  for (uint8_t i = 0; i < used_; ++i)
    if (refs_[i] == ref) return true;
  return more_ && more_->count(ref) != 0;
}

// Links live either in the flat list or in the table, never in both; which one is searched depends
// on whether the table exists.
bool Calls::hasLocked(uint64_t ref, uint64_t follower) const {
  if (calls_) {
    auto it = calls_->find(ref);
    return it != calls_->end() && std::find(it->second.begin(), it->second.end(), follower) != it->second.end();
  }
  for (const auto& [r, f] : links_)
    if (r == ref && f == follower) return true;
  return false;
}

template <class F>
void Calls::eachFollowerLocked(uint64_t ref, F&& f) const {
  if (calls_) {
    if (auto it = calls_->find(ref); it != calls_->end())
      for (uint64_t x : it->second) f(x);
    return;
  }
  for (const auto& [r, x] : links_)
    if (r == ref) f(x);
}

void Calls::addLocked(uint64_t ref, uint64_t follower) {
  // Up to kFlat links stay in a flat vector; the next one moves them all into a table keyed by
  // ref.
  if (!calls_ && links_.size() < kFlat) {
    links_.emplace_back(ref, follower);
    return;
  }
  if (!calls_) {
    calls_ = std::make_unique<Table>();
    for (const auto& [r, f] : links_) (*calls_)[r].push_back(f);
    links_.clear();
  }
  (*calls_)[ref].push_back(follower);
}

// Gives true when the link already existed, false when it was added.
bool Calls::Store(uint64_t ref, uint64_t follower) {
  utils::LockGuard<SmallLock> l(mu_);
  if (hasLocked(ref, follower)) return true;
  addLocked(ref, follower);
  return false;
}

Calls::Link Calls::StoreChecked(uint64_t ref, uint64_t follower) {
  utils::LockGuard<SmallLock> l(mu_);
  if (hasLocked(ref, follower)) return Link::kExists;
  // follower -> ... -> ref along the follow-ups means ref already waits for follower.
  if (ref == follower) return Link::kCycle;
  // With no links at all, no path can close a cycle, so the search is skipped.
  if (!calls_ && links_.empty()) {
    addLocked(ref, follower);
    return Link::kAdded;
  }
  // A depth-first walk from follower along the stored follow-ups; reaching ref means follower
  // already leads to ref, so the new link would close a loop.
  std::vector<uint64_t> todo{follower};
  std::unordered_set<uint64_t> seen{follower};
  bool cycle = false;
  while (!todo.empty() && !cycle) {
    uint64_t cur = todo.back();
    todo.pop_back();
    eachFollowerLocked(cur, [&](uint64_t next) {
      if (next == ref) cycle = true;
      // seen keeps each ref from being expanded twice, so the walk ends even on graphs that branch
      // and rejoin.
      if (!cycle && seen.insert(next).second) todo.push_back(next);
    });
  }
  if (cycle) return Link::kCycle;
  addLocked(ref, follower);
  return Link::kAdded;
}

// found is false both for an unknown ref and for one with no followers; the two are not told
// apart.
std::pair<std::vector<uint64_t>, bool> Calls::Load(uint64_t ref) const {
  utils::LockGuard<SmallLock> l(mu_);
  std::vector<uint64_t> out;
  eachFollowerLocked(ref, [&](uint64_t f) { out.push_back(f); });
  bool found = !out.empty();
  return {std::move(out), found};
}

// Appends to out rather than replacing it, so runChain can queue followers behind those already
// waiting; gives true when anything was appended.
bool Calls::LoadInto(uint64_t ref, RefList& out) const {
  utils::LockGuard<SmallLock> l(mu_);
  size_t before = out.size();
  eachFollowerLocked(ref, [&](uint64_t f) { out.push_back(f); });
  return out.size() != before;
}

void Calls::Clear() {
  utils::LockGuard<SmallLock> l(mu_);
  links_.clear();
  calls_.reset();
}

void StringSet::Store(const std::string& s) {
  utils::LockGuard<SmallLock> l(mu_);
  if (!set_) set_ = std::make_unique<std::set<std::string>>();
  set_->insert(s);
}
bool StringSet::Has(const std::string& s) const {
  utils::LockGuard<SmallLock> l(mu_);
  return set_ && set_->count(s) != 0;
}
bool StringSet::Empty() const {
  utils::LockGuard<SmallLock> l(mu_);
  return !set_ || set_->empty();
}
std::vector<std::string> StringSet::List() const {
  utils::LockGuard<SmallLock> l(mu_);
  if (!set_) return {};
  return {set_->begin(), set_->end()};
}

// Only the first abort text is kept and reported; later ones return at once, without logging or
// calling onAbort.
void QueryContext::RecordAbort(const std::string& text) {
  {
    utils::MutexLock l(abortMu);
    if (abortText) return;
    abortText = text;
  }
  logger::Debug().Str("exec-ID", id).Msgf("exec> run aborted: {}", text);
  // onAbort runs outside abortMu, so it may call AbortText without deadlocking.
  if (onAbort) onAbort(text);
}

// ---- creating block executors ----

BlockExecutor::BlockExecutor(std::shared_ptr<QueryContext> ctx, uint64_t blockRef, ResultCallback cb,
                             std::shared_ptr<BlockExecutor> parent)
    : ctx_(std::move(ctx)), blockRef_(blockRef), callback_(std::move(cb)), parent_(std::move(parent)) {
  // The resolver holds a raw back-pointer to this executor and forwards its calls here.
  resolver_.self = this;
  // A root executor has depth 0; each nested block is one deeper than its parent, which
  // nestsTooDeep checks.
  if (parent_) depth_ = parent_->depth_ + 1;
}

// Plans are cached per block ref for the whole query, so every executor of the same block shares
// one plan.
utils::Expected<std::shared_ptr<const BlockPlan>> QueryContext::Plan(uint64_t blockRef) {
  {
    utils::MutexLock l(plansMu);
    // The lock is released while the plan is built, so two threads can build the same plan;
    // emplace below keeps whichever arrives first and both get that one.
    if (auto it = plans.find(blockRef); it != plans.end()) return it->second;
  }
  const Block* block = code::BlockOf(*code, blockRef);
  if (!block) return utils::Error::New("cannot find block " + std::to_string(blockRef));
  auto plan = std::make_shared<BlockPlan>();
  plan->block = block;
  plan->blockRef = blockRef;
  const auto& sums = code->Checksums;
  // Pass 0 reads entrypoints and pass 1 datapoints; both become callback points, but only
  // entrypoints are recorded in plan->entrypoints.
  for (int pass = 0; pass < 2; ++pass) {
    const auto& refs = pass == 0 ? block->Entrypoints : block->Datapoints;
    const char* what = pass == 0 ? "entrypoint" : "datapoint";
    for (uint64_t ref : refs) {
      auto it = sums.find(ref);
      if (it == sums.end() || it->second.empty())
        return utils::Error::New(fmt::format("llx.executor> cannot execute with invalid ref ID in {}", what));
      // Ref 0 is rejected because 0 means "no next ref" in StepResult and ends runChain's loop.
      if (ref == 0) return utils::Error::New(fmt::format("llx.executor> cannot execute with invalid ref number in {}", what));
      if (pass == 0) plan->entrypoints.insert(ref);
      plan->callbackPoints[ref] = it->second;
      plan->runOrder.push_back(ref);
    }
  }
  // Higher refs run first; a ref listed both as entrypoint and as datapoint appears twice, and run
  // skips the second copy through the step tracker.
  std::sort(plan->runOrder.begin(), plan->runOrder.end(), std::greater<>());
  for (const auto& [ref, sum] : plan->callbackPoints)
    if ((ref >> 32) != (blockRef >> 32)) plan->outerPoints.emplace_back(ref, sum);
  // A block run per element would decode the same literals once per element.
  auto addLiteral = [&](const Primitive* p) {
    if (!p || p->Type.empty() || !p->Array.empty() || !p->Map.empty()) return;
    uint8_t k = static_cast<uint8_t>(p->Type[0]);
    if (k == types::KindRef.code || k == types::KindArray.code || k == types::KindMap.code ||
        k == types::KindFunction.code)
      return;
    RawDataPtr v = RawDataOf(*p);
    if (v && !v->Error) plan->literals.emplace_back(p, std::move(v));
  };
  for (const auto& c : block->Chunks) {
    if (!c) continue;
    if (c->Call == Chunk_Call::PRIMITIVE) addLiteral(c->Primitive.get());
    if (c->Call == Chunk_Call::FUNCTION && c->Function)
      for (const auto& a : c->Function->Args) addLiteral(a.get());
  }
  // Literals are sorted by the primitive's address so literal() can find one by binary search.
  std::sort(plan->literals.begin(), plan->literals.end(),
            [](const auto& a, const auto& b) { return std::less<>()(a.first, b.first); });
  // purePlan reads the literals just collected, so it must run after the sort.
  plan->pure = purePlan(*plan, props);
  utils::MutexLock l(plansMu);
  auto [it, added] = plans.emplace(blockRef, std::move(plan));
  return it->second;
}

// Looks up by the primitive's address, not its contents: only primitives inside this block's
// chunks ever match.
RawDataPtr BlockPlan::literal(const Primitive* p) const {
  auto it = std::lower_bound(literals.begin(), literals.end(), p,
                             [](const auto& e, const Primitive* q) { return std::less<>()(e.first, q); });
  return it != literals.end() && it->first == p ? it->second : nullptr;
}

utils::Expected<std::shared_ptr<BlockExecutor>> NewBlockExecutor(const std::shared_ptr<QueryContext>& ctx,
                                                                 uint64_t blockRef, ResultCallback cb,
                                                                 std::shared_ptr<BlockExecutor> parent) {
  auto plan = ctx->Plan(blockRef);
  if (!plan) return plan.error();
  auto b = std::make_shared<BlockExecutor>(ctx, blockRef, std::move(cb), std::move(parent));
  b->block_ = (*plan)->block;
  b->plan_ = *plan;
  // Abort throws, so a block with no callback points leaves through an exception and not through
  // the returned error; VeskExecutorV2::Run catches it.
  if ((*plan)->callbackPoints.empty()) Abort("no callback points");
  return b;
}

const std::string& BlockExecutor::id() const {
  utils::LockGuard<SmallLock> l(idMu_);
  // Made lazily on first use and dropped by resetForRun, so each run of a reused executor gets a
  // new id.
  if (!id_) id_ = std::make_unique<std::string>(newUUID() + "/" + std::to_string(blockRef_ >> 32));
  return *id_;
}

void BlockExecutor::resetForRun() {
  cache_.Clear();
  stepTracker_.Clear();
  calls_.Clear();
  utils::LockGuard<SmallLock> l(idMu_);
  id_.reset();
}

const std::string* BlockExecutor::callbackPoint(uint64_t ref) const {
  const auto& points = plan_->callbackPoints;
  auto it = points.find(ref);
  return it == points.end() ? nullptr : &it->second;
}

void BlockExecutor::report(const RawDataPtr& v, const std::string& codeId) const {
  // When a collector is set, values go only to it, at this executor's index, and the callback is
  // not called.
  if (collector_) {
    collector_->update(collectorIndex_, v, codeId);
    return;
  }
  if (!callback_) return;
  RawResult r;
  r.Data = v;
  r.CodeID = codeId;
  callback_(r);
}

// Only exceptions derived from std::exception are caught; their text becomes the query's abort.
void BlockExecutor::Guard(const std::function<void()>& fn) const {
  try {
    fn();
  } catch (const std::exception& e) {
    ctx_->RecordAbort(e.what());
  }
}

// ---- running ----

bool BlockExecutor::nestsTooDeep(uint32_t depth) {
  // The root (depth 0) is never stopped by the stack check, only nested blocks are.
  return depth > kMaxBlockDepth || (depth > 0 && stackMostlyUsed());
}

void BlockExecutor::run() {
  // Stopping here, before any step runs, is what makes the depth limit hold.
  if (nestsTooDeep(depth_)) Abort(kTooDeepText);
  const bool timed = logger::Enabled(logger::Level::Trace);
  auto start = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  // Outer values are reported before any step runs; mustLookup aborts the run if one is missing or
  // holds an error.
  for (const auto& [ref, sum] : plan_->outerPoints) report(mustLookup(ref), sum);
  for (uint64_t ref : plan_->runOrder) {
    // A ref that an earlier chain already touched is skipped, so each entrypoint starts at most
    // one chain per run.
    if (stepTracker_.Has(ref)) continue;
    logger::Trace().Uint64("entrypoint", ref).Str("exec-ID", ctx_->id).Msg("exec.Run>");
    runChain(ref);
  }
  if (timed) logger::FuncDur(start, "llx.blockExecutor.run");
}

// A loop in place of recursion: a step that needs another ref jumps to it, and a finished step
// hands over to its followers. For example, A needs B: A returns ref B, B runs and yields data,
// B's follower A is loaded and A runs again, now finding B in the cache.
void BlockExecutor::runChain(uint64_t start) {
  uint64_t cur = start;
  // Followers waiting their turn, first in first out: queue[head..].
  RefList queue;
  size_t head = 0;
  while (cur != 0) {
    stepTracker_.Store(cur);
    StepResult r;
    auto [cached, found] = cache_.Load(cur);
    // An entry holding a result (even one that carries an error) is reused without running the
    // step again.
    if (found && cached && cached->Result) {
      r.data = cached->Result;
    } else {
      r = runRef(cur);
    }
    // No value, no next ref, no error and nothing queued: the step is pending and is resumed
    // later, so the chain ends here.
    if (!r.data && r.ref == 0 && !r.err && head == queue.size()) {
      logger::Trace().Uint64("ref", cur).Msg("exec> stop chain");
      return;
    }
    if (r.data) {
      if (auto* sum = callbackPoint(cur)) report(r.data, *sum);
    } else if (r.err) {
      if (auto* sum = callbackPoint(cur)) report(errorOnly(types::Type(), r.err), *sum);
      // Not-ready errors are left uncached so the step is tried again, and an entry already stored
      // by the step itself is kept.
      if (!isNotReady(r.err) && !cache_.Has(cur))
        cache_.Store(cur, StepCache{errorOnly(types::KindUnset, r.err), false});
    }
    // A step that needs another ref hands over to it; its own link was already stored by
    // connectRef, so it runs again when that ref completes.
    if (r.ref != 0) {
      cur = r.ref;
      continue;
    }
    // The first follower runs next, the others wait at the end of the queue.
    size_t at = queue.size();
    // Of the new followers, the first runs at once and is erased from the queue; the rest wait
    // behind followers queued earlier, first in first out.
    if (calls_.LoadInto(cur, queue)) {
      cur = queue[at];
      queue.erase(at);
    } else if (head != queue.size()) {
      cur = queue[head++];
    } else {
      cur = 0;
    }
  }
}

StepResult BlockExecutor::runRef(uint64_t ref) {
  const Chunk* c = code::ChunkOf(code(), ref);
  // A missing chunk becomes an error result that the chain reports and caches, not an abort.
  if (!c) return {nullptr, 0, utils::Error::New("Called a chunk that doesn't exist, ref = " + std::to_string(ref))};
  return runChunk(*c, ref);
}

StepResult BlockExecutor::runChunk(const Chunk& chunk, uint64_t ref) {
  switch (chunk.Call) {
    case Chunk_Call::PRIMITIVE: {
      static const Primitive kEmpty;
      StepResult r = resolveValue(chunk.Primitive ? *chunk.Primitive : kEmpty, ref);
      if (r.data) {
        // A decoded primitive is cached with its error too, so steps that read it get the error
        // from the cache instead of waiting.
        cache_.Store(ref, StepCache{r.data, false});
      } else if (r.err) {
        cache_.Store(ref, StepCache{errorOnly(types::Type(), r.err), false});
      }
      return r;
    }
    case Chunk_Call::FUNCTION:
      return runFunction(chunk, ref);
    case Chunk_Call::PROPERTY: {
      auto it = ctx_->props.find(chunk.Id);
      if (it == ctx_->props.end()) return {nullptr, 0, utils::Error::New("cannot find property '" + chunk.Id + "'")};
      StepResult r = resolveValue(it->second, ref);
      // A property that is a reference returns the next ref uncached; the chain runs that ref and
      // comes back here.
      if (r.ref != 0) return r;
      // A value that cannot be decoded is cached with its error like any failed step: the steps
      // that wait for it must get the error, not wait for ever.
      // (An error without value is cached by the chain.)
      if (r.data && !isNotReady(r.err)) cache_.Store(ref, StepCache{r.data, false});
      return r;
    }
  }
  return {nullptr, 0,
          utils::Error::New("Tried to run a chunk which has an unknown type: " + vesk::llx::Chunk_Call_Name(chunk.Call))};
}

StepResult BlockExecutor::runFunction(const Chunk& chunk, uint64_t ref) {
  static const Function kEmpty;
  const Function& fn = chunk.Function ? *chunk.Function : kEmpty;
  // Binding 0 means no bound value: the chunk is a global function or, when no handler exists, a
  // resource.
  if (fn.Binding == 0) return runGlobalFunction(chunk, fn, ref);
  StepResult b = resolveRef(fn.Binding, ref);
  // A pending binding or a needed ref passes through, with the binding's next ref and error.
  if (!b.data) return {nullptr, b.ref, b.err};
  if (b.data->Error) {
    // The failed binding is cached under the function's declared type when it has one, otherwise
    // under the binding's own type.
    types::Type t = fn.Type.empty() ? b.data->Type : types::Type(fn.Type);
    cache_.Store(ref, StepCache{std::make_shared<RawData>(t, b.data->Value, b.data->Error), false});
    return {nullptr, 0, b.data->Error};
  }
  return Vocabulary().bound(*this, b.data, chunk, ref);
}

StepResult BlockExecutor::runGlobalFunction(const Chunk& chunk, const Function& fn, uint64_t ref) {
  auto [handler, found] = Vocabulary().global(chunk.Id);
  // A name with no global handler is taken to be a resource type.
  if (!found) return createResource(chunk.Id, fn, ref);
  if (!handler)
    return {nullptr, 0,
            utils::Error::New("found function " + chunk.Id +
                              " but no handler. this should not happen and points to an implementation error")};
  return callGlobal(handler, chunk, fn, ref);
}

StepResult BlockExecutor::callBound(BoundHandler f, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  StepResult r = f(*this, bind, chunk, ref);
  // Both value and error are cached; when both are present the error entry, stored second,
  // replaces the value.
  if (r.data) cache_.Store(ref, StepCache{r.data, false});
  if (r.err) cache_.Store(ref, StepCache{errorOnly(types::Type(), r.err), false});
  return r;
}

StepResult BlockExecutor::callGlobal(GlobalHandler f, const Chunk& chunk, const Function& fn, uint64_t ref) {
  StepResult r = f(*this, fn, ref);
  if (logger::Enabled(logger::Level::Trace))
    logger::Trace().Msgf("exec> global: {} {} = {}", chunk.Id, fn.Args.size(), r.data ? r.data->String() : "<nil>");
  // Only values are cached here; an error is cached by the chain.
  if (r.data) cache_.Store(ref, StepCache{r.data, false});
  return r;
}

StepResult BlockExecutor::createResource(const std::string& name, const Function& fn, uint64_t ref) {
  ArgMapResult a = pargs2argmap(*this, ref, fn.Args);
  if (a.ref != 0 || a.err) return {nullptr, a.ref, a.err};
  auto res = runtime().CreateResource(name, a.args ? &*a.args : nullptr);
  // The type is the resource kind byte followed by the resource name.
  types::Type t(std::string(1, static_cast<char>(types::KindResource.code)) + name);
  if (!res) {
    utils::Error err = res.error();
    // Failed creations are cached as static like successful ones, except not-ready errors, which
    // are left for another try.
    if (!isNotReady(err)) cache_.Store(ref, StepCache{errorOnly(t, err), true});
    return {nullptr, 0, err};
  }
  auto v = std::make_shared<RawData>(t, Value(*res));
  cache_.Store(ref, StepCache{v, true});
  return {v, 0, {}};
}

ArgMapResult pargs2argmap(BlockExecutor& e, uint64_t ref, const std::vector<PrimitivePtr>& args) {
  ArgMapResult out;
  if (args.empty()) return out;
  ArgMap m;
  // Arguments come in name, value pairs; a trailing unpaired item is ignored.
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    const Primitive* name = args[i].get();
    if (!name || !(name->Type.size() == 1 && static_cast<uint8_t>(name->Type[0]) == types::KindString.code)) {
      out.err = utils::Error::New("incorrect argument type (caller keys should always be strings)");
      return out;
    }
    static const Primitive kEmpty;
    StepResult v = e.resolveValue(args[i + 1] ? *args[i + 1] : kEmpty, ref);
    if (v.ref != 0 || v.err) {
      out.ref = v.ref;
      out.err = v.err;
      return out;
    }
    if (!v.data) return out;  // pending and registered already: nothing to build yet
    auto res = v.data->Result();
    // A value whose result has no data is stored as an empty Primitive.
    m[std::string(name->Value.view())] = res.Data ? *res.Data : Primitive();
  }
  out.args = std::move(m);
  return out;
}

StepResult BlockExecutor::resolveValue(const Primitive& p, uint64_t ref) {
  if (p.Type.empty()) return {nullptr, 0, utils::Error::New("exec> cannot resolve a primitive without type")};
  uint8_t k = static_cast<uint8_t>(p.Type[0]);
  // A reference primitive resolves to the referenced step's value, which may still be pending.
  if (k == types::KindRef.code) {
    auto r = bytes2int(p.Value.view());
    if (!r) return {nullptr, 0, r.error()};
    return resolveRef(static_cast<uint64_t>(*r), ref);
  }
  if (k == types::KindArray.code) {
    List items;
    items.reserve(p.Array.size());
    for (const auto& e : p.Array) {
      // A missing array element resolves as a null value, so the list keeps its length.
      static const Primitive kNull = [] {
        Primitive n;
        n.Type = std::string(1, static_cast<char>(types::KindNull.code));
        return n;
      }();
      StepResult r = resolveValue(e ? *e : kNull, ref);
      if (r.ref != 0 || r.err) return {nullptr, r.ref, r.err};
      // A pending element makes the whole list pending: the empty result carries no data, ref or
      // error.
      if (!r.data) return {};
      items.push_back(r.data->Value);
    }
    return {std::make_shared<RawData>(types::Type(p.Type), Value(MakeList(std::move(items)))), 0, {}};
  }
  if (k == types::KindMap.code) {
    Map items;
    for (const auto& [key, e] : p.Map) {
      if (!e) {
        items.emplace(key, Value());
        continue;
      }
      StepResult r = resolveValue(*e, ref);
      if (r.ref != 0 || r.err) return {nullptr, r.ref, r.err};
      if (!r.data) return {};
      items.emplace(key, r.data->Value);
    }
    return {std::make_shared<RawData>(types::Type(p.Type), Value(MakeMap(std::move(items)))), 0, {}};
  }
  // Decoding is skipped when the plan already decoded this exact primitive.
  if (plan_ && !plan_->literals.empty())
    if (RawDataPtr v = plan_->literal(&p)) return {v, 0, {}};
  RawDataPtr v = RawDataOf(p);
  return {v, 0, v ? v->Error : utils::Error()};
}

Resolved BlockExecutor::Resolver::resolveValue(const Primitive& p, uint64_t ref) {
  StepResult r = self->resolveValue(p, ref);
  return {r.data, r.ref, r.err};
}

StepResult BlockExecutor::resolveRef(uint64_t read, uint64_t ref) {
  // A ref outside this block must already be computed by an ancestor; if there is none, the run
  // aborts.
  if (!isInMyBlock(read)) {
    if (!parent_) Abort("value not computed");
    return parent_->lookupValue(read);
  }
  auto [cached, found] = cache_.Load(read);
  if (found && cached && cached->Result) return {cached->Result, 0, cached->Result->Error};
  // The value is not ready: connectRef links read to ref so ref runs again once read completes.
  return connectRef(read, ref);
}

StepResult BlockExecutor::lookupValue(uint64_t ref) const {
  // Walks this executor and then each ancestor in turn, returning the first cached result; Abort
  // throws, so the end of the loop does not return.
  for (const BlockExecutor* b = this; b; b = b->parent_.get()) {
    auto [cached, found] = b->cache_.Load(ref);
    if (found && cached && cached->Result) return {cached->Result, 0, cached->Result->Error};
  }
  Abort("value not computed");
}

RawDataPtr BlockExecutor::mustLookup(uint64_t ref) const {
  // Only ancestors are searched, never this executor's own cache.
  if (!parent_) Abort("value not computed");
  StepResult r = parent_->lookupValue(ref);
  if (r.data && r.data->Error) Abort(r.data->Error.Message());
  if (!r.data) Abort("did not lookup datapoint");
  return r.data;
}

StepResult BlockExecutor::connectRef(uint64_t dependency, uint64_t waiting) {
  if (!isInMyBlock(dependency) || !isInMyBlock(waiting)) Abort("cannot connect refs across block boundaries");
  switch (calls_.StoreChecked(dependency, waiting)) {
    case Calls::Link::kExists:
      // The link existed, so the waiting ref is already queued behind the dependency; the empty
      // result lets the chain continue without running anything new.
      return {};
    case Calls::Link::kCycle:
      Abort(fmt::format("exec> dependency cycle: ref {} waits for ref {}, which waits for it", waiting, dependency));
    case Calls::Link::kAdded:
      break;
  }
  // The next ref is the dependency, so runChain runs it before coming back to the waiting ref.
  return {nullptr, dependency, {}};
}

std::pair<uint64_t, utils::Error> BlockExecutor::ensureArgsResolved(const std::vector<PrimitivePtr>& args,
                                                                     uint64_t ref) {
  // Stops at the first argument that needs another ref or fails, and hands back that ref and
  // error.
  for (const auto& a : args) {
    if (!a) continue;
    StepResult r = resolveValue(*a, ref);
    if (r.ref != 0 || r.err) return {r.ref, r.err};
  }
  return {0, {}};
}

// Resumes the chain at ref once its value exists: the value is reported, then each follower starts
// a chain of its own.
void BlockExecutor::triggerChain(uint64_t ref, const RawDataPtr& value) {
  if (auto* sum = callbackPoint(ref)) report(value, *sum);
  RefList followers;
  if (calls_.LoadInto(ref, followers)) {
    // followers is not re-read here, so followers added by these chains are handled inside the
    // chains themselves.
    for (size_t i = 0; i < followers.size(); ++i) runChain(followers[i]);
    return;
  }
  // With no followers, ref's cached result is reported again, or an error when none was cached.
  const std::string* sum = callbackPoint(ref);
  std::string codeId = sum ? *sum : std::string();
  auto [cached, found] = cache_.Load(ref);
  if (found && cached && cached->Result) {
    logger::Trace().Uint64("ref", ref).Msg("exec> trigger callback");
    report(cached->Result, codeId);
  } else {
    report(errorOnly(types::Type(), utils::Error::New("exec> cannot find results to chunk reference " + std::to_string(ref))),
           codeId);
  }
}

// The error travels along the same followers in the same order as runChain, reported to each
// callback point it reaches, but no step runs and nothing is cached.
void BlockExecutor::triggerChainError(uint64_t ref, const utils::Error& err) {
  uint64_t cur = ref;
  RefList queue;
  size_t head = 0;
  auto errData = errorOnly(types::Type(), err);
  while (cur != 0) {
    if (auto* sum = callbackPoint(cur)) report(errData, *sum);
    size_t at = queue.size();
    if (calls_.LoadInto(cur, queue)) {
      cur = queue[at];
      queue.erase(at);
    } else if (head != queue.size()) {
      cur = queue[head++];
    } else {
      cur = 0;
    }
  }
}

// The executor id and the ref are joined by a NUL byte; since the id changes on resetForRun, a
// watcher name belongs to one run.
std::string BlockExecutor::watcherUID(uint64_t ref) const {
  std::string s = id();
  s.push_back('\0');
  s += std::to_string(ref);
  return s;
}

// ---- the query executor ----

std::shared_ptr<VeskExecutorV2> VeskExecutorV2::New(std::shared_ptr<Runtime> runtime,
                                                    std::shared_ptr<const vesk::llx::CodeV2> code, PropsMap props,
                                                    std::function<void(const std::string&)> onAbort) {
  std::shared_ptr<VeskExecutorV2> e(new VeskExecutorV2());
  auto ctx = std::make_shared<QueryContext>();
  ctx->id = newUUID();
  ctx->runtime = std::move(runtime);
  // A null code becomes an empty CodeV2, so later lookups give "cannot find block" errors instead
  // of dereferencing null.
  ctx->code = code ? std::move(code) : std::make_shared<const vesk::llx::CodeV2>();
  ctx->props = std::move(props);
  ctx->owner = e;
  ctx->onAbort = std::move(onAbort);
  e->ctx_ = std::move(ctx);
  return e;
}

utils::Expected<std::shared_ptr<BlockExecutor>> VeskExecutorV2::newBlockExecutor(uint64_t blockRef, ResultCallback cb,
                                                                                 std::shared_ptr<BlockExecutor> parent) {
  return NewBlockExecutor(ctx_, blockRef, std::move(cb), std::move(parent));
}

bool VeskExecutorV2::addBlockExecutor(std::shared_ptr<BlockExecutor> b) {
  utils::MutexLock l(mu_);
  // After Unregister no executor is kept, so the caller learns its watchers will not be
  // unregistered later.
  if (unregistered_) return false;
  blockExecutors_.push_back(std::move(b));
  return true;
}

void VeskExecutorV2::countReusedRuns(size_t n) {
  utils::MutexLock l(mu_);
  if (!unregistered_) reusedRuns_ += n;
}

size_t VeskExecutorV2::blockExecutorCount() const {
  utils::MutexLock l(mu_);
  // Counts created executors plus reused runs; Unregister resets both to zero.
  return blockExecutors_.size() + reusedRuns_;
}

utils::Error VeskExecutorV2::Run(uint64_t blockRef, ResultCallback cb) {
  utils::Error err;
  std::shared_ptr<BlockExecutor> b;
  try {
    auto made = newBlockExecutor(blockRef, std::move(cb), nullptr);
    // Errors found while planning are returned; exceptions, such as a block with no callback
    // points, are recorded as an abort and give no error.
    if (!made) return made.error();
    b = *made;
  } catch (const std::exception& e) {
    ctx_->RecordAbort(e.what());
    return {};
  }
  addBlockExecutor(b);
  // Failures inside the run are recorded through Guard as the query's abort text, not returned.
  b->Guard([&] { b->run(); });
  return err;
}

void VeskExecutorV2::Unregister() {
  std::vector<std::shared_ptr<BlockExecutor>> gone;
  {
    utils::MutexLock l(mu_);
    unregistered_ = true;
    // Executors are taken out under the lock and their watchers are unregistered after it is
    // released; the results of those unregister calls are dropped.
    gone.swap(blockExecutors_);
    reusedRuns_ = 0;
  }
  for (const auto& b : gone)
    for (const auto& w : b->watcherIds().List()) (void)ctx_->runtime->Unregister(w);
}

std::optional<std::string> VeskExecutorV2::AbortText() const {
  utils::MutexLock l(ctx_->abortMu);
  return ctx_->abortText;
}

// The callback is shared by pointer, so every copy of the returned function calls one
// SyncedCallback.
ResultCallback reportSync(ResultCallback cb) {
  return [synced = std::make_shared<SyncedCallback>(std::move(cb))](const RawResult& r) { (*synced)(r); };
}

}  // namespace llx::exec
