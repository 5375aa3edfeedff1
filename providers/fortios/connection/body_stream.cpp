#include "providers/fortios/connection/body_stream.h"

#include <linux/mman.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "utils/huge_pages.h"

namespace fortios {

BodyStream::BodyStream(std::string body) : body_(std::move(body)), readable_(body_.size()), finished_(true) {}

BodyStream::~BodyStream() {
  utils::MutexLock lock(mu_);
  unmap();
}

void BodyStream::unmap() {
  if (mapped_) ::munmap(mapped_, mapped_room_);
  mapped_ = nullptr;
  mapped_room_ = mapped_size_ = 0;
}

void BodyStream::Expect(uint64_t length, size_t slack) {
  utils::MutexLock lock(mu_);
  if (size() > 0 || finished_) return;
  if (length > SIZE_MAX - slack - utils::kHugePageSize) return;
  const size_t room = static_cast<size_t>(length) + slack;
  unmap();
  if (room >= kMappedFrom) {
    const size_t mapped = utils::HugePageRoundUp(room);
    mapped_ = static_cast<char*>(utils::MapHugePages(mapped));
    if (mapped_) mapped_room_ = mapped;
  }
  if (!mapped_) body_.reserve(room);
  announced_ = static_cast<size_t>(length);
  slack_ = slack;
  fixed_ = true;
}

bool BodyStream::Append(const char* data, size_t n) {
  utils::MutexLock lock(mu_);
  if (cancelled_) {
    cancel_stopped_ = true;
    return false;
  }
  if (fixed_) {
    // The reader may be reading the buffer: it must not move.
    if (n > announced_ - size()) return false;
    if (mapped_) {
      while (n > 0) {
        // The first byte of a page not written yet: it may be a page the reader is done with.
        if (mapped_size_ >= touched_) {
          const size_t page = mapped_size_ / utils::kHugePageSize;
          reusePage(page);
          touched_ = (page + 1) * utils::kHugePageSize;
        }
        const size_t k = std::min(n, touched_ - mapped_size_);
        std::memcpy(mapped_ + mapped_size_, data, k);
        mapped_size_ += k;
        data += k;
        n -= k;
      }
    } else {
      body_.append(data, n);
    }
    readable_ = size();
    // A reader woken before it has what it asked for would only wait again.
    if (waiting_ && readable_ >= wanted_) cv_.notify_one();
    return true;
  }
  body_.append(data, n);
  return true;
}

// Moves the oldest page that the reader is done with to `page`, written next, when there is one.
// The page stays what it was in the system (a huge page, already cleared once), only its place in
// the body changes. Its old place stays mapped, without memory: a hole in the body's range could
// be handed to another mapping, which unmapping the body would then take away.
void BodyStream::reusePage(size_t page) {
  if (keep_whole_ || reuse_failed_) return;
  const size_t free_end = consumed_ / utils::kHugePageSize;  // pages wholly before consumed_
  if (reused_ >= free_end || reused_ >= page) return;
  char* from = mapped_ + reused_ * utils::kHugePageSize;
  char* to = mapped_ + page * utils::kHugePageSize;
  if (::mremap(from, utils::kHugePageSize, utils::kHugePageSize, MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP,
               to) == MAP_FAILED) {
    // A system without it: fresh pages, as before.
    reuse_failed_ = true;
    return;
  }
  ++reused_;
}

void BodyStream::Consumed(size_t offset) {
  utils::MutexLock lock(mu_);
  consumed_ = std::max(consumed_, offset);
}

bool BodyStream::KeepWhole() {
  utils::MutexLock lock(mu_);
  keep_whole_ = true;
  return reused_ == 0;
}

void BodyStream::Reset() {
  utils::MutexLock lock(mu_);
  if (readable_ > 0) return;
  body_.clear();
  unmap();
  touched_ = reused_ = consumed_ = 0;
  fixed_ = false;
}

void BodyStream::Finish(utils::Error err) {
  utils::MutexLock lock(mu_);
  finished_ = true;
  error_ = std::move(err);
  readable_ = size();
  // The room behind the body reads as nothing, as in fresh memory, whatever page it lies in.
  if (mapped_) std::memset(mapped_ + mapped_size_, 0, std::min(slack_, mapped_room_ - mapped_size_));
  cv_.notify_all();
}

size_t BodyStream::WaitFor(size_t want, bool* finished) {
  utils::UniqueLock lock(mu_);
  while (readable_ < want && !finished_ && !cancelled_) {
    waiting_ = true;
    wanted_ = want;
    cv_.wait(lock.Native());
    waiting_ = false;
  }
  *finished = finished_ || cancelled_;
  return readable_;
}

const char* BodyStream::Data() const {
  utils::MutexLock lock(mu_);
  return data();
}

size_t BodyStream::Capacity() const {
  utils::MutexLock lock(mu_);
  if (!fixed_) return 0;
  return mapped_ ? mapped_room_ : body_.capacity();
}

utils::Error BodyStream::Error() const {
  utils::MutexLock lock(mu_);
  return error_;
}

void BodyStream::Cancel() {
  utils::MutexLock lock(mu_);
  cancelled_ = true;
  cv_.notify_all();
}

bool BodyStream::CancelStopped() const {
  utils::MutexLock lock(mu_);
  return cancel_stopped_;
}

std::string_view BodyStream::Received() const {
  utils::MutexLock lock(mu_);
  return {data(), size()};
}

void BodyStream::SetStatus(long status, std::string text) {
  utils::MutexLock lock(mu_);
  status_ = status;
  status_text_ = std::move(text);
}

long BodyStream::Status() const {
  utils::MutexLock lock(mu_);
  return status_;
}

std::string BodyStream::StatusText() const {
  utils::MutexLock lock(mu_);
  return status_text_;
}

BodyStream& BodyStream::Mended(std::string body) {
  auto mended = std::make_unique<BodyStream>(std::move(body));
  utils::MutexLock lock(mu_);
  mended_ = std::move(mended);
  return *mended_;
}

}  // namespace fortios
