// Locks whose rules the compiler checks. A member written `SYNC_GUARDED_BY(mu_)` may only be
// touched with `mu_` held, a function written `SYNC_REQUIRES(mu_)` only called with it held, one
// written `SYNC_EXCLUDES(mu_)` only without it; Clang's -Wthread-safety reports every breach at
// compile time. Other compilers see plain mutexes and guards. (The names carry a prefix because a
// header of a library we use defines the bare ones.)
//
//   class Table {
//    public:
//     void Put(int k, int v) SYNC_EXCLUDES(mu_) {
//       utils::MutexLock lock(mu_);
//       rows_[k] = v;
//     }
//    private:
//     utils::Mutex mu_;
//     std::map<int, int> rows_ SYNC_GUARDED_BY(mu_);
//   };
//
// Waiting on a condition: utils::UniqueLock gives the std::unique_lock a std::condition_variable
// needs; write the wait as a loop in the locked scope (`while (!ready_) cv_.wait(lock.Native());`)
// so that the condition is read where the analysis knows the lock is held.
#pragma once

#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define SYNC_ATTR(x) __attribute__((x))
#else
#define SYNC_ATTR(x)
#endif

#define SYNC_CAPABILITY(name) SYNC_ATTR(capability(name))
#define SYNC_SCOPED_CAPABILITY SYNC_ATTR(scoped_lockable)
#define SYNC_GUARDED_BY(mu) SYNC_ATTR(guarded_by(mu))
#define SYNC_PT_GUARDED_BY(mu) SYNC_ATTR(pt_guarded_by(mu))
#define SYNC_REQUIRES(...) SYNC_ATTR(requires_capability(__VA_ARGS__))
#define SYNC_EXCLUDES(...) SYNC_ATTR(locks_excluded(__VA_ARGS__))
#define SYNC_ACQUIRE(...) SYNC_ATTR(acquire_capability(__VA_ARGS__))
#define SYNC_ACQUIRE_SHARED(...) SYNC_ATTR(acquire_shared_capability(__VA_ARGS__))
#define SYNC_RELEASE(...) SYNC_ATTR(release_capability(__VA_ARGS__))
#define SYNC_RELEASE_SHARED(...) SYNC_ATTR(release_shared_capability(__VA_ARGS__))
#define SYNC_TRY_ACQUIRE(...) SYNC_ATTR(try_acquire_capability(__VA_ARGS__))
// For the few places whose safety the analysis cannot see (an object not shared yet); say why.
#define SYNC_NO_ANALYSIS SYNC_ATTR(no_thread_safety_analysis)

namespace utils {

// std::mutex, annotated.
class SYNC_CAPABILITY("mutex") Mutex {
 public:
  void lock() SYNC_ACQUIRE() { mu_.lock(); }
  void unlock() SYNC_RELEASE() { mu_.unlock(); }
  bool try_lock() SYNC_TRY_ACQUIRE(true) { return mu_.try_lock(); }
  // For std::unique_lock and condition variables (UniqueLock).
  std::mutex& Native() { return mu_; }

 private:
  std::mutex mu_;
};

// std::shared_mutex, annotated: many readers (SharedLock) or one writer (LockGuard).
class SYNC_CAPABILITY("shared mutex") SharedMutex {
 public:
  void lock() SYNC_ACQUIRE() { mu_.lock(); }
  void unlock() SYNC_RELEASE() { mu_.unlock(); }
  void lock_shared() SYNC_ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() SYNC_RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

// Holds a lock of any annotated mutex type for its scope.
template <class M>
class SYNC_SCOPED_CAPABILITY LockGuard {
 public:
  explicit LockGuard(M& mu) SYNC_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~LockGuard() SYNC_RELEASE() { mu_.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  M& mu_;
};
using MutexLock = LockGuard<Mutex>;
using WriterLock = LockGuard<SharedMutex>;

// Holds a SharedMutex for reading for its scope.
class SYNC_SCOPED_CAPABILITY SharedLock {
 public:
  explicit SharedLock(SharedMutex& mu) SYNC_ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  ~SharedLock() SYNC_RELEASE() { mu_.unlock_shared(); }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

 private:
  SharedMutex& mu_;
};

// Holds a Mutex for its scope and lends the std::unique_lock that condition variables wait on.
// A wait releases and retakes the mutex inside the call; to the analysis it stays held.
class SYNC_SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(Mutex& mu) SYNC_ACQUIRE(mu) : lock_(mu.Native()) {}
  ~UniqueLock() SYNC_RELEASE() {}
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;
  std::unique_lock<std::mutex>& Native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace utils
