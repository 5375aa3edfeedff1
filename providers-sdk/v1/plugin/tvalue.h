// Field cells: one field of a resource instance, with whether it is known yet, whether it is
// null, its value and the error met while producing it. Lazy fields are filled on their first
// read by GetOrCompute and then keep their value, or their error, for the instance's lifetime.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include "llx/convert.h"
#include "llx/rawdata.h"
#include "plugin.vt.h"
#include "providers-sdk/v1/plugin/runtime.h"
#include "providers-sdk/v1/resources/resources.h"
#include "types/types.h"
#include "utils/error.h"
#include "utils/sync.h"

namespace plugin {

using State = uint8_t;
inline constexpr State StateIsSet = 1;
inline constexpr State StateIsNull = 2;

template <class T>
struct TValue {
  T Data{};
  plugin::State State = 0;
  utils::Error Error;

  bool IsSet() const { return (State & StateIsSet) != 0; }
  bool IsNull() const { return (State & StateIsNull) != 0; }

  // The answer of a field request under the field's type.
  pb::DataRes ToDataRes(const types::Type& type) const {
    pb::DataRes res;
    if (!IsSet()) return res;
    if (IsNull()) {
      if (Error) {
        res.Error = Error.Message();
        res.Data.emplace().Type = type.bytes();
      } else {
        res.Data.emplace().Type = types::Type(types::KindNull).bytes();
      }
      return res;
    }
    ::llx::RawData raw(type, ::llx::Value(Data), Error);
    ::vesk::llx::Result r = raw.Result();
    res.Data = std::move(r.Data);
    res.Error = std::move(r.Error);
    return res;
  }
};

// A mutex of four bytes (a futex word: 0 free, 1 held, 2 held with waiters). Every field of every
// instance has a cell, and a list read can make tens of thousands of instances at once, so the
// cell's locks are kept small; a std::mutex is ten times this size.
class SYNC_CAPABILITY("mutex") SmallMutex {
 public:
  void lock() SYNC_ACQUIRE() {
    uint32_t expected = 0;
    if (state_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
    while (state_.exchange(2, std::memory_order_acquire) != 0) state_.wait(2, std::memory_order_relaxed);
  }
  void unlock() SYNC_RELEASE() {
    if (state_.exchange(0, std::memory_order_release) == 2) state_.notify_one();
  }

 private:
  std::atomic<uint32_t> state_{0};
};

// A cell of an instance: a TValue whose reads and writes are each one unit, and whose lazy
// computation runs once even when several requests ask at the same moment.
template <class T>
class Cell {
 public:
  TValue<T> Load() const SYNC_EXCLUDES(mu_) {
    utils::LockGuard<SmallMutex> lock(mu_);
    return v_;
  }
  void Store(TValue<T> v) SYNC_EXCLUDES(mu_) {
    utils::LockGuard<SmallMutex> lock(mu_);
    v_ = std::move(v);
  }
  // Fills the cell of an instance that no other thread can reach yet (made, not yet shared):
  // sharing it later orders this write before every read, so no lock is taken.
  void Init(TValue<T> v) SYNC_NO_ANALYSIS { v_ = std::move(v); }

  // Fills the cell from `compute` on its first read. A failure is kept (never retried) unless
  // it is a not-ready error (resources::NotReadyError), which leaves the cell unset for the next
  // read.
  TValue<T> GetOrCompute(const std::function<std::pair<T, utils::Error>()>& compute) SYNC_EXCLUDES(mu_, compute_mu_) {
    if (auto cur = Load(); cur.IsSet()) return cur;
    utils::LockGuard<SmallMutex> once(compute_mu_);
    if (auto cur = Load(); cur.IsSet()) return cur;
    auto [value, err] = compute();
    if (err) {
      TValue<T> failed;
      failed.Data = std::move(value);
      failed.Error = err;
      if (!resources::IsNotReady(err)) {
        failed.State = StateIsSet | StateIsNull;
        Store(failed);
      }
      return failed;
    }
    utils::LockGuard<SmallMutex> lock(mu_);
    if (v_.IsSet()) return v_;  // a store meanwhile wins
    v_.Data = std::move(value);
    v_.State = StateIsSet;
    v_.Error = utils::Error();
    return v_;
  }

 private:
  mutable SmallMutex mu_;
  SmallMutex compute_mu_;  // held while the lazy computation runs
  TValue<T> v_ SYNC_GUARDED_BY(mu_);
};

// A cell from a dynamically typed value: absent gives set-and-null, a value of kind T gives a
// set cell, anything else the zero cell and false.
template <class T>
std::pair<TValue<T>, bool> RawToTValue(const ::llx::Value& value, const utils::Error& err) {
  TValue<T> out;
  if (value.IsAbsent()) {
    out.State = StateIsSet | StateIsNull;
    out.Error = err;
    return {out, true};
  }
  if (auto v = std::get_if<T>(&value)) {
    out.Data = *v;
    out.State = StateIsSet;
    out.Error = err;
    return {out, true};
  }
  return {TValue<T>(), false};
}

}  // namespace plugin
