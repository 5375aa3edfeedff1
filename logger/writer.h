// Byte-stream outputs of the logger: the Writer interface, a writer on a file descriptor, and
// BufferedWriter, which can be paused (output is kept) and resumed (kept output goes out first).
// ProcessLogWriter is the one process-wide log output: the standard error the process had when it
// started, duplicated before anything can redirect descriptor 2.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "utils/error.h"
#include "utils/sync.h"

namespace logger {

struct WriteResult {
  std::size_t n = 0;
  utils::Error err;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of p or reports why not.
  virtual WriteResult Write(std::string_view p) = 0;
  // Pushes out anything held back. Called before the process ends on a fatal entry.
  virtual void Flush() {}
};

// Writes to a file descriptor it does not own. A call's bytes are never interleaved with another
// call's, even when the kernel takes them in several pieces.
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  WriteResult Write(std::string_view p) override;
  int fd() const { return fd_; }

 private:
  // Every write to the descriptor goes through here, one caller at a time.
  WriteResult writeAll(std::string_view p) SYNC_REQUIRES(mu_);

  const int fd_;
  utils::Mutex mu_;
};

class BufferedWriter final : public Writer {
 public:
  explicit BufferedWriter(Writer& out) : out_(out) {}
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  // Not paused: hands p to the output in one write and returns that write's result.
  // Paused: keeps p and returns its length.
  WriteResult Write(std::string_view p) override;
  void Pause();
  // When paused: writes everything kept to the output in one write (its result is ignored) and
  // starts forwarding again. Otherwise nothing.
  void Resume();
  // Writes out what was kept without leaving the paused state, then flushes the output.
  void Flush() override;

 private:
  Writer& out_;
  utils::SharedMutex lock_;
  std::string buf_ SYNC_GUARDED_BY(lock_);
  bool paused_ SYNC_GUARDED_BY(lock_) = false;
};

// The process-wide log output on the standard error the process started with.
BufferedWriter& ProcessLogWriter();

}  // namespace logger
