/*
 * Keeps one process-wide count of thread starts still allowed, read once from
 * VQ_THREAD_STARTS_LEFT on first use. TakeThreadStart spends one unit per start,
 * SetThreadStartsLeft overwrites the count, and -1 means no limit.
 */
#include "utils/thread.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace utils {
namespace {

constexpr long kUnlimited = -1;

std::atomic<long>& startsLeft() {
  static std::atomic<long> left{[] {
    const char* v = std::getenv("VQ_THREAD_STARTS_LEFT");
    if (!v || !*v) return kUnlimited;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(v, &end, 10);
    // Text that is not a whole non-negative decimal number leaves starts unlimited.
    return (errno != 0 || *end != '\0' || n < 0) ? kUnlimited : n;
  }()};
  return left;
}

}  // namespace

bool TakeThreadStart() {
  auto& left = startsLeft();
  long n = left.load(std::memory_order_relaxed);
  while (n != kUnlimited) {
    if (n == 0) return false;
    // On failure compare_exchange_weak reloads n, so a concurrent taker is seen and the count
    // never goes below zero.
    if (left.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return true;
  }
  return true;
}

void SetThreadStartsLeft(long n) { startsLeft().store(n < 0 ? kUnlimited : n, std::memory_order_relaxed); }

Error ThreadStartError(const std::error_code& code) { return Error::New("cannot start a thread: " + code.message()); }

}  // namespace utils
