#include "logger/writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace logger {

WriteResult FdWriter::Write(std::string_view p) {
  utils::MutexLock l(mu_);
  return writeAll(p);
}

WriteResult FdWriter::writeAll(std::string_view p) {
  std::size_t done = 0;
  while (done < p.size()) {
    ssize_t n = ::write(fd_, p.data() + done, p.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {done, utils::Error::New(std::string("write: ") + std::strerror(errno))};
    }
    done += static_cast<std::size_t>(n);
  }
  return {done, {}};
}

WriteResult BufferedWriter::Write(std::string_view p) {
  {
    utils::SharedLock l(lock_);
    if (!paused_) return out_.Write(p);
  }
  utils::WriterLock l(lock_);
  if (!paused_) return out_.Write(p);  // resumed in between
  buf_.append(p);
  return {p.size(), {}};
}

void BufferedWriter::Pause() {
  utils::WriterLock l(lock_);
  paused_ = true;
}

void BufferedWriter::Resume() {
  utils::WriterLock l(lock_);
  if (!paused_) return;
  paused_ = false;
  if (!buf_.empty()) out_.Write(buf_);  // a failed write loses the text all the same
  std::string().swap(buf_);
}

void BufferedWriter::Flush() {
  utils::WriterLock l(lock_);
  if (!buf_.empty()) out_.Write(buf_);
  std::string().swap(buf_);
  out_.Flush();
}

namespace {

// A private copy of descriptor 2 as it is now. When the process started without a standard
// error, the copy fails and log output is dropped rather than sent to whatever later takes
// descriptor 2.
int duplicateStderr() { return fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3); }

}  // namespace

BufferedWriter& ProcessLogWriter() {
  // Never destroyed: entries may still be written while static objects are torn down.
  static BufferedWriter* w = new BufferedWriter(*new FdWriter(duplicateStderr()));
  return *w;
}

namespace {
[[maybe_unused]] const bool stderrCapturedAtStart = (ProcessLogWriter(), true);
}  // namespace

}  // namespace logger
