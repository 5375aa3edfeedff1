// The process-wide pseudo-random source of "sample" and its draw.
#include "llx/builtins/sample_source.h"

#include <algorithm>
#include <mutex>
#include <random>

namespace llx::builtins {

namespace {

struct Source {
  std::mutex mu;
  std::mt19937_64 gen;  // guarded by mu
};

Source& source() {
  static Source* s = [] {
    auto* src = new Source();  // never destroyed: a sample may run while the process ends
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd()};
    src->gen.seed(seq);
    return src;
  }();
  return *s;
}

}  // namespace

List _arraySample(const List& items, int64_t n) {
  List picks;
  if (n <= 0 || items.empty()) return picks;
  size_t want = std::min(items.size(), static_cast<size_t>(n));
  std::vector<size_t> drawn;
  drawn.reserve(want);
  {
    auto& src = source();
    std::lock_guard<std::mutex> l(src.mu);
    for (size_t k = 0; k < want; ++k) {
      std::uniform_int_distribution<size_t> pick(0, items.size() - k - 1);
      drawn.push_back(pick(src.gen));
    }
  }
  // The r-th of the items not drawn yet, in their order.
  std::vector<size_t> left(items.size());
  for (size_t i = 0; i < left.size(); ++i) left[i] = i;
  picks.reserve(want);
  for (size_t r : drawn) {
    picks.push_back(items[left[r]]);
    left.erase(left.begin() + static_cast<std::ptrdiff_t>(r));
  }
  return picks;
}

void SeedSampleSource(uint64_t seed) {
  auto& src = source();
  std::lock_guard<std::mutex> l(src.mu);
  src.gen.seed(seed);
}

}  // namespace llx::builtins
