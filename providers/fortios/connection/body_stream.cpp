#include "providers/fortios/connection/body_stream.h"

namespace fortios {

BodyStream::BodyStream(std::string body) : body_(std::move(body)), readable_(body_.size()), finished_(true) {}

void BodyStream::Expect(uint64_t length, size_t slack) {
  utils::MutexLock lock(mu_);
  if (!body_.empty() || finished_) return;
  if (length > SIZE_MAX - slack) return;
  body_.reserve(static_cast<size_t>(length) + slack);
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
    if (n > announced_ - body_.size()) return false;
    body_.append(data, n);
    readable_ = body_.size();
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
  fixed_ = false;
}

void BodyStream::Finish(utils::Error err) {
  utils::MutexLock lock(mu_);
  finished_ = true;
  error_ = std::move(err);
  readable_ = body_.size();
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
  return body_.data();
}

size_t BodyStream::Capacity() const {
  utils::MutexLock lock(mu_);
  return fixed_ ? body_.capacity() : 0;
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
  return body_;
}

std::string BodyStream::Take() {
  utils::MutexLock lock(mu_);
  readable_ = 0;
  return std::move(body_);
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
