#include "providers-sdk/v1/util/memoize/memoize.h"

#include <atomic>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "utils/syncx/map.h"

namespace {

using namespace std::chrono_literals;

std::shared_ptr<memoize::Memoizer> Make() { return memoize::New(3h, 6h); }

TEST(Memoizer, ConcurrentCallersShareOneComputation) {
  auto m = Make();
  std::atomic<int> runs{0};
  std::latch started(1), release(1);
  memoize::Memoized first, second;
  std::thread a([&] {
    first = m->Memoize("k", [&]() -> utils::Expected<std::any> {
      ++runs;
      started.count_down();
      release.wait();
      return std::any(42);
    });
  });
  started.wait();
  std::thread b([&] {
    second = m->Memoize("k", [&]() -> utils::Expected<std::any> {
      ++runs;
      return std::any(7);
    });
  });
  // Give the second caller time to join the running computation before it ends.
  std::this_thread::sleep_for(50ms);
  release.count_down();
  a.join();
  b.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(std::any_cast<int>(first.value), 42);
  EXPECT_EQ(std::any_cast<int>(second.value), 42);
  EXPECT_FALSE(first.cached);
  EXPECT_FALSE(second.cached);

  auto third = m->Memoize("k", []() -> utils::Expected<std::any> { return std::any(1); });
  EXPECT_TRUE(third.cached);
  EXPECT_EQ(std::any_cast<int>(third.value), 42);
}

TEST(Memoizer, FailuresAreNotStoredAndFlushForgets) {
  auto m = Make();
  m->Flush();  // no store yet: harmless
  int runs = 0;
  auto failing = [&]() -> utils::Expected<std::any> {
    ++runs;
    return utils::Error::New("boom");
  };
  auto r1 = m->Memoize("k", failing);
  auto r2 = m->Memoize("k", failing);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(r2.error.Message(), "boom");
  EXPECT_FALSE(r2.cached);

  auto ok = [&]() -> utils::Expected<std::any> {
    ++runs;
    return std::any(std::string("v"));
  };
  m->Memoize("x", ok);
  EXPECT_TRUE(m->Memoize("x", ok).cached);
  m->Flush();
  EXPECT_FALSE(m->Memoize("x", ok).cached);
  EXPECT_EQ(runs, 4);
}

TEST(Memoizer, ShortLivedEntriesExpire) {
  auto m = memoize::New(1ms, 1ms);
  auto v = []() -> utils::Expected<std::any> { return std::any(1); };
  m->Memoize("k", v);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(m->Memoize("k", v).cached);
}

TEST(ConcurrentMap, GetSetAndConcurrentWriters) {
  utils::syncx::Map<int> map;
  EXPECT_FALSE(map.Get("missing").has_value());
  map.Set("a", 1);
  map.Set("a", 2);
  EXPECT_EQ(map.Get("a"), 2);
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([&map, t] {
      for (int i = 0; i < 1000; ++i) {
        map.Set("k" + std::to_string(i % 50), t);
        (void)map.Get("k" + std::to_string((i * 7) % 50));
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(map.Size(), 51u);
}

TEST(ConcurrentMap, LoadOrStoreAllKeepsWhatIsStoredFirst) {
  utils::syncx::Map<int> map;
  map.Set("b", 20);
  std::vector<std::pair<std::string, int>> entries = {{"a", 1}, {"b", 2}, {"a", 3}, {"c", 4}};
  map.LoadOrStoreAll(entries);
  // Each entry answers the value stored under its key afterwards: an earlier one, or its own.
  std::vector<std::pair<std::string, int>> want = {{"a", 1}, {"b", 20}, {"a", 1}, {"c", 4}};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(entries[i].second, want[i].second) << i;
  EXPECT_EQ(map.Get("a"), 1);
  EXPECT_EQ(map.Get("b"), 20);
  EXPECT_EQ(map.Size(), 3u);
}

}  // namespace
