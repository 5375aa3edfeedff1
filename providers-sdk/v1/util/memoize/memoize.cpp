/*
 * An in-process memoizer that keeps values per key for a fixed lifetime in a store swept by a
 * background thread. Concurrent misses on one key share a single computation. Memoize reads the
 * current store and, on a miss, runs compute through Group, which stores only successful values.
 * Flush swaps the whole store out, so calls still holding the old store finish against it.
 */
#include "providers-sdk/v1/util/memoize/memoize.h"

#include <condition_variable>
#include <map>
#include <thread>

#include "utils/sync.h"

namespace memoize {
namespace {

using Clock = std::chrono::steady_clock;

// An expiring store with a sweep thread that lives as long as the store.
class ExpiringStore {
 public:
  ExpiringStore(std::chrono::nanoseconds ttl, std::chrono::nanoseconds sweep) : ttl_(ttl) {
    // A sweep interval of zero or less starts no thread. Expired items then stay in the map until
    // overwritten, though Get still refuses them.
    if (sweep > std::chrono::nanoseconds::zero()) {
      sweeper_ = std::thread([this, sweep] { Sweep(sweep); });
    }
  }
  ~ExpiringStore() {
    {
      utils::MutexLock lock(mu_);
      // stop_ is set under the lock the sweeper waits with, so the sweeper cannot miss the wake-up
      // between its check and its wait.
      stop_ = true;
      cv_.notify_all();
    }
    if (sweeper_.joinable()) sweeper_.join();
  }

  bool Get(const std::string& key, std::any* out) {
    utils::MutexLock lock(mu_);
    auto it = items_.find(key);
    // Expiry is checked on read, so an item past its time is a miss even before the sweeper
    // removes it.
    if (it == items_.end() || it->second.expires <= Clock::now()) return false;
    *out = it->second.value;
    return true;
  }
  void Set(const std::string& key, std::any value) {
    utils::MutexLock lock(mu_);
    items_[key] = Item{std::move(value), Clock::now() + ttl_};
  }

 private:
  struct Item {
    std::any value;
    Clock::time_point expires;
  };
  void Sweep(std::chrono::nanoseconds every) {
    utils::UniqueLock lock(mu_);
    while (!stop_) {
      const auto until = Clock::now() + every;
      // A spurious wake-up waits again. On stop the inner loop exits, one last sweep runs, and the
      // outer loop ends.
      while (!stop_ && cv_.wait_until(lock.Native(), until) != std::cv_status::timeout) {
      }
      auto now = Clock::now();
      for (auto it = items_.begin(); it != items_.end();) {
        it = it->second.expires <= now ? items_.erase(it) : std::next(it);
      }
    }
  }

  std::chrono::nanoseconds ttl_;
  utils::Mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Item> items_ SYNC_GUARDED_BY(mu_);
  bool stop_ SYNC_GUARDED_BY(mu_) = false;
  std::thread sweeper_;
};

// One computation per key at a time; later callers wait for it and share its answer.
class Group {
 public:
  utils::Expected<std::any> Do(const std::string& key, const std::function<utils::Expected<std::any>()>& fn) {
    std::shared_ptr<Call> call;
    bool leader = false;
    {
      utils::MutexLock lock(mu_);
      auto it = calls_.find(key);
      if (it != calls_.end()) {
        call = it->second;
      } else {
        call = std::make_shared<Call>();
        calls_[key] = call;
        leader = true;
      }
    }
    if (!leader) {
      // Waiters block on the call's own mutex rather than the group's, so other keys are not held
      // up.
      utils::UniqueLock lock(call->mu);
      while (!call->done) call->cv.wait(lock.Native());
      return call->result;
    }
    utils::Expected<std::any> result = utils::Error::New("computation did not finish");
    // fn runs with no lock held. If it throws, waiters get "computation failed" and the exception
    // goes on to the leader.
    try {
      result = fn();
    } catch (...) {
      Finish(key, call, utils::Error::New("computation failed"));
      throw;
    }
    Finish(key, call, result);
    return result;
  }

 private:
  struct Call {
    utils::Mutex mu;
    std::condition_variable cv;
    bool done SYNC_GUARDED_BY(mu) = false;
    utils::Expected<std::any> result SYNC_GUARDED_BY(mu) = utils::Error();
  };
  void Finish(const std::string& key, const std::shared_ptr<Call>& call, utils::Expected<std::any> result) {
    {
      utils::MutexLock lock(mu_);
      // The key is removed before the result is published, so a caller arriving after this starts
      // a fresh computation instead of joining a finished one.
      calls_.erase(key);
    }
    utils::MutexLock lock(call->mu);
    call->result = std::move(result);
    call->done = true;
    call->cv.notify_all();
  }

  utils::Mutex mu_;
  std::map<std::string, std::shared_ptr<Call>> calls_ SYNC_GUARDED_BY(mu_);
};

class Cache final : public Memoizer {
 public:
  Cache(std::chrono::nanoseconds exp, std::chrono::nanoseconds cleanup) : exp_(exp), cleanup_(cleanup) {}

  void Flush() override {
    std::shared_ptr<ExpiringStore> dropped;
    {
      utils::MutexLock lock(mu_);
      // The store is released after the lock is dropped, so its destructor, which joins the sweep
      // thread, never runs under mu_. A Memoize call that still holds the store keeps it alive
      // until that call ends.
      dropped = std::move(storage_);
    }
  }

  Memoized Memoize(const std::string& key, const std::function<utils::Expected<std::any>()>& compute) override {
    std::shared_ptr<ExpiringStore> store = Store();
    Memoized out;
    if (store->Get(key, &out.value)) {
      out.cached = true;
      return out;
    }
    // The store is held by this call: a flush meanwhile drops it from the cache, and the value
    // computed here then goes into a store nobody reads again.
    auto r = group_.Do(key, [&]() -> utils::Expected<std::any> {
      auto v = compute();
      // Only successes are stored. An error reaches this call and its waiters, but the next miss
      // computes again.
      if (v.ok()) store->Set(key, *v);
      return v;
    });
    if (r.ok()) {
      out.value = std::move(*r);
    } else {
      out.error = r.error();
    }
    return out;
  }

 private:
  std::shared_ptr<ExpiringStore> Store() {
    utils::MutexLock lock(mu_);
    if (!storage_) storage_ = std::make_shared<ExpiringStore>(exp_, cleanup_);
    return storage_;
  }

  std::chrono::nanoseconds exp_;
  std::chrono::nanoseconds cleanup_;
  utils::Mutex mu_;
  std::shared_ptr<ExpiringStore> storage_ SYNC_GUARDED_BY(mu_);
  Group group_;
};

}  // namespace

std::shared_ptr<Memoizer> New(std::chrono::nanoseconds default_expiration, std::chrono::nanoseconds cleanup_interval) {
  return std::make_shared<Cache>(default_expiration, cleanup_interval);
}

}  // namespace memoize
