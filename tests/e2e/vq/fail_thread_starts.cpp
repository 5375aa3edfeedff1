// A preloaded library that makes thread starts fail the way a process limit does, for every
// starter in the program: its own code, its libraries, gRPC's threads. FAIL_THREAD_STARTS_AFTER=N
// lets N calls of pthread_create succeed; the ones after answer EAGAIN. Unlike a process limit it
// binds root too.
//
// It takes itself and the variable out of the environment when loaded: the programs the process
// starts (a provider) get every thread they ask for. In a build with AddressSanitizer the
// sanitizer's own pthread_create, in the program, runs first and calls this one as the next.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

std::atomic<long> startsLeft{-1};  // negative: no limit

Create Real() {
  static const Create real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  return real;
}

__attribute__((constructor)) void Load() {
  if (const char* v = std::getenv("FAIL_THREAD_STARTS_AFTER")) {
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && n >= 0) startsLeft = n;
  }
  ::unsetenv("FAIL_THREAD_STARTS_AFTER");
  ::unsetenv("LD_PRELOAD");
  (void)Real();
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  long n = startsLeft.load();
  while (n >= 0) {
    if (n == 0) return EAGAIN;
    if (startsLeft.compare_exchange_weak(n, n - 1)) break;
  }
  Create real = Real();
  return real ? real(thread, attr, start, arg) : EAGAIN;
}
