// A bounded hand-off queue from one producing thread to one consuming thread, for pipelines that
// overlap their stages (a body indexed ahead of its walk, records decoded ahead of their use).
// The producer waits while `depth` items are queued, so the items in between never hold much
// memory. Spent items travel back: what the consumer's slot held before a Pop is handed to the
// next Push, so that their buffers are allocated once and filled again.
//
//   utils::syncx::HandoffQueue<Segment> q(4);
//   producer: while (more(s) && q.Push(s)) {}  q.Close();
//   consumer: while (q.Pop(s)) use(s);         q.Stop();  // when it gives up early
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

#include "utils/sync.h"

namespace utils::syncx {

template <class T>
class HandoffQueue {
 public:
  explicit HandoffQueue(size_t depth) : depth_(depth < 1 ? 1 : depth) {}
  HandoffQueue(const HandoffQueue&) = delete;
  HandoffQueue& operator=(const HandoffQueue&) = delete;

  // ---- the producer ----

  // Queues `item`, waiting for room, and leaves a spent item in its place (or a new one). False,
  // with `item` untouched, once the consumer has stopped.
  bool Push(T& item) SYNC_EXCLUDES(mu_) {
    utils::UniqueLock lock(mu_);
    while (ready_.size() >= depth_ && !stopped_) cv_.wait(lock.Native());
    if (stopped_) return false;
    ready_.push_back(std::move(item));
    if (spare_.empty()) {
      item = T();
    } else {
      item = std::move(spare_.back());
      spare_.pop_back();
    }
    cv_.notify_all();
    return true;
  }
  // No more items will come.
  void Close() SYNC_EXCLUDES(mu_) {
    utils::MutexLock lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  // ---- the consumer ----

  // The next item into `item`, whose old content goes back to the producer. False once the
  // queue is closed and every item taken.
  bool Pop(T& item) SYNC_EXCLUDES(mu_) {
    utils::UniqueLock lock(mu_);
    while (ready_.empty() && !closed_) cv_.wait(lock.Native());
    if (ready_.empty()) return false;
    // Items in circulation are at most depth_ queued, one held on each side: no more spares
    // than that are worth keeping.
    if (spare_.size() <= depth_) spare_.push_back(std::move(item));
    item = std::move(ready_.front());
    ready_.pop_front();
    cv_.notify_all();
    return true;
  }
  // The consumer needs no more: a waiting Push and every later one answer false.
  void Stop() SYNC_EXCLUDES(mu_) {
    utils::MutexLock lock(mu_);
    stopped_ = true;
    cv_.notify_all();
  }

 private:
  const size_t depth_;
  utils::Mutex mu_;
  std::condition_variable cv_;
  std::deque<T> ready_ SYNC_GUARDED_BY(mu_);
  std::vector<T> spare_ SYNC_GUARDED_BY(mu_);
  bool closed_ SYNC_GUARDED_BY(mu_) = false;
  bool stopped_ SYNC_GUARDED_BY(mu_) = false;
};

}  // namespace utils::syncx
