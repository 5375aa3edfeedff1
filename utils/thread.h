// Threads started where a failure can be answered. std::thread throws std::system_error when the
// system cannot start one (EAGAIN under a process limit); left uncaught on a worker's path that
// aborts the whole process. StartThread gives the failure back as an error instead, with the text
// "cannot start a thread: Resource temporarily unavailable".
//
// Tests make starts fail without a real process limit (which does not bind root): the
// environment variable VQ_THREAD_STARTS_LEFT=N, read at the first start, lets N more threads
// start in this process and fails the ones after; SetThreadStartsLeft does the same from code.
#pragma once

#include <system_error>
#include <thread>
#include <utility>

#include "utils/error.h"

namespace utils {

// Whether one more thread may start (false once a test's allowance is spent).
bool TakeThreadStart();

// Lets `n` more thread starts succeed and fails the rest; a negative `n` lifts the limit.
void SetThreadStartsLeft(long n);

// The error a start that fails with `code` gives.
Error ThreadStartError(const std::error_code& code);

template <class F>
Expected<std::thread> StartThread(F&& fn) {
  if (!TakeThreadStart()) return ThreadStartError(std::make_error_code(std::errc::resource_unavailable_try_again));
  try {
    return std::thread(std::forward<F>(fn));
  } catch (const std::system_error& e) {
    return ThreadStartError(e.code());
  }
}

}  // namespace utils
