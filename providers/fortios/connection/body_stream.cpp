#include "providers/fortios/connection/body_stream.h"

#include <sys/mman.h>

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
      std::memcpy(mapped_ + mapped_size_, data, n);
      mapped_size_ += n;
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

void BodyStream::Reset() {
  utils::MutexLock lock(mu_);
  if (readable_ > 0) return;
  body_.clear();
  unmap();
  fixed_ = false;
}

void BodyStream::Finish(utils::Error err) {
  utils::MutexLock lock(mu_);
  finished_ = true;
  error_ = std::move(err);
  readable_ = size();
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

std::string BodyStream::Take() {
  utils::MutexLock lock(mu_);
  readable_ = 0;
  if (!mapped_) return std::move(body_);
  std::string out(mapped_, mapped_size_);
  unmap();
  return out;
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
