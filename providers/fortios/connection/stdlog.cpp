/*
 * Writes the plain log lines: each gets a local date and time prefix and a closing line feed, then
 * goes whole, under one lock, to the test-set function or else to standard error. An atomic flag,
 * once cleared, drops every line before it is formatted; only the test hook sets it again.
 */
#include "providers/fortios/connection/stdlog.h"

#include <unistd.h>

#include <atomic>
#include <ctime>

#include "utils/sync.h"

namespace fortios::stdlog {
namespace {

std::atomic<bool> enabled{true};
utils::Mutex mu;  // one line at a time
std::function<void(std::string_view)> output SYNC_GUARDED_BY(mu);

void writeAll(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(2, s.data(), s.size());
    // A failed or zero-length write drops the rest of the line; nothing is retried.
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

std::string prefix() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return std::string(buf, n);
}

}  // namespace

bool Enabled() { return enabled.load(std::memory_order_acquire); }

void TurnOffForGood() { enabled.store(false, std::memory_order_release); }

void Print(std::string_view line) {
  if (!Enabled()) return;
  std::string text = prefix();
  text.append(line);
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  // The line is formatted before the lock is taken, so the lock is held only for the write.
  utils::MutexLock lock(mu);
  if (output) {
    output(text);
  } else {
    writeAll(text);
  }
}

void SetOutputForTest(std::function<void(std::string_view)> out) {
  utils::MutexLock lock(mu);
  output = std::move(out);
  enabled.store(true, std::memory_order_release);
}

}  // namespace fortios::stdlog
