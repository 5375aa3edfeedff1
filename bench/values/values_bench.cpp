// Converting big values between their in-memory and wire forms: a list of 100,000 strings and a
// map of 10,000 entries, each way. Reports the time per element and the heap allocations per
// element, counted by the replaced global operator new below.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "llx/convert.h"

namespace {
std::atomic<uint64_t> gAllocs{0};
}  // namespace

// The replaced operators pair malloc with free; the compiler cannot see that they match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  gAllocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int kListSize = 100000;
constexpr int kMapSize = 10000;

// Names as long as typical firewall object names (beyond the small-string buffer).
std::string name(int i) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "fortios-address-object-%06d", i);
  return buf;
}

llx::RawDataPtr bigList() {
  llx::List items;
  items.reserve(kListSize);
  for (int i = 0; i < kListSize; ++i) items.emplace_back(name(i));
  return llx::ArrayData(std::move(items), types::KindString);
}

llx::RawDataPtr bigMap() {
  llx::Map m;
  for (int i = 0; i < kMapSize; ++i) m.emplace(name(i), llx::Value(static_cast<int64_t>(i)));
  return llx::MapData(std::move(m), types::KindInt);
}

void report(benchmark::State& state, uint64_t allocs, int elements) {
  const double iterations = static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * elements);
  state.counters["allocs_per_elem"] = static_cast<double>(allocs) / iterations / elements;
  state.counters["ns_per_elem"] =
      benchmark::Counter(static_cast<double>(elements), benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}

template <class Make, class Run>
void run(benchmark::State& state, Make make, Run body, int elements) {
  auto input = make();
  uint64_t allocs = 0;
  for (auto _ : state) {
    const uint64_t before = gAllocs.load(std::memory_order_relaxed);
    auto out = body(input);
    allocs += gAllocs.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(out);
    state.PauseTiming();
    { auto drop = std::move(out); }
    state.ResumeTiming();
  }
  report(state, allocs, elements);
}

void BM_ListToPrimitive(benchmark::State& state) {
  run(state, bigList, [](const llx::RawDataPtr& d) { return d->Result(); }, kListSize);
}

void BM_ListFromPrimitive(benchmark::State& state) {
  run(state, [] { return bigList()->Result(); }, [](const vesk::llx::Result& r) { return llx::RawDataOf(r); },
      kListSize);
}

void BM_MapToPrimitive(benchmark::State& state) {
  run(state, bigMap, [](const llx::RawDataPtr& d) { return d->Result(); }, kMapSize);
}

void BM_MapFromPrimitive(benchmark::State& state) {
  run(state, [] { return bigMap()->Result(); }, [](const vesk::llx::Result& r) { return llx::RawDataOf(r); },
      kMapSize);
}

BENCHMARK(BM_ListToPrimitive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListFromPrimitive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapToPrimitive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapFromPrimitive)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
