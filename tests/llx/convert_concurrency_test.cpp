// test-label: tsan
// Conversions keep no state: many threads convert the same shared values at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "llx/convert.h"
#include "llx/primitive.h"

namespace llx {
namespace {

// Eight threads each run fifty rounds over the same three shared values. Any difference from the
// encodings is counted in an atomic rather than asserted, so every check happens after the joins,
// on the main thread.
TEST(ConvertConcurrency, SharedValuesBothWays) {
  List items;
  for (int i = 0; i < 200; ++i) items.emplace_back("item-" + std::to_string(i));
  const RawDataPtr list = ArrayData(std::move(items), types::KindString);
  const RawDataPtr dict = DictData(Dict(MakeDictMap({{"a", Dict(int64_t{1})}, {"b", Dict(MakeDictList({Dict(true)}))}})));
  const RawDataPtr time = TimeDataPtr(FarFutureTime());
  // The reference encodings are taken before any thread starts, so each later comparison is
  // against bytes produced without concurrency.
  const std::string wantList = list->Result().MarshalVT();
  const std::string wantDict = dict->Result().MarshalVT();

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        vesk::llx::Result r = list->Result();
        if (r.MarshalVT() != wantList) ++mismatches;
        RawDataPtr back = RawDataOf(r);
        if (back->Error || !DeepEqual(back->Value, list->Value)) ++mismatches;
        if (dict->Result().MarshalVT() != wantDict) ++mismatches;
        RawDataPtr t2 = RawDataOf(time->Result());
        if (!std::get<TimePtr>(t2->Value)->Equal(*FarFutureTime())) ++mismatches;
        // Null reads back as a shared singleton, so pointer identity is compared here: every
        // thread must get that same object.
        if (RawDataOf(NullPrimitive()) != SharedNull()) ++mismatches;
        if (LabelV2(MaxIntPrimitive()) != "Infinity") ++mismatches;
      }
    });
  }
  // All threads are joined before the counter is read, so the final load sees every increment.
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace llx
