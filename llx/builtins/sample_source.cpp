// The process-wide pseudo-random source of "sample".
#include "llx/builtins/sample_source.h"

#include <mutex>
#include <random>

namespace llx::builtins {

namespace {

struct Source {
  std::mutex mu;
  std::mt19937_64 gen;  // guarded by mu
  Source() {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd()};
    gen.seed(seq);
  }
};

Source& source() {
  static Source* s = new Source();  // never destroyed: samples may run while the process ends
  return *s;
}

}  // namespace

uint64_t SampleIndex(uint64_t n) {
  if (n <= 1) return 0;
  auto& s = source();
  std::lock_guard<std::mutex> l(s.mu);
  // Rejection sampling keeps the draw uniform and the same on every standard library.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % n;
  uint64_t x;
  do x = s.gen();
  while (x >= limit);
  return x % n;
}

void SeedSampleSource(uint64_t seed) {
  auto& s = source();
  std::lock_guard<std::mutex> l(s.mu);
  s.gen.seed(seed);
}

}  // namespace llx::builtins
