// Heap room made ready for a thread's burst of small blocks: nothing resident until used, blocks
// made as before afterwards, and large arrays no longer rounded for a mapping of their own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "utils/huge_pages.h"

namespace utils {
namespace {

// Resident bytes of this process.
long long residentBytes() {
  std::ifstream in("/proc/self/statm");
  long long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

TEST(HugePages, ReservedHeapRoomIsNotResidentAndServesBlocks) {
  if (!PreferHeapForLargeBlocks()) GTEST_SKIP() << "this allocator keeps its own ways (a sanitizer's)";
  std::thread([] {
    const long long before = residentBytes();
    ReserveHeap(size_t{48} << 20);
    ReserveHeap(size_t{8} << 20);  // no more than made: nothing to do
    EXPECT_LT(residentBytes() - before, 8ll << 20) << "making room must not touch it";
    std::vector<void*> blocks;
    for (int i = 0; i < 20000; ++i) {
      void* p = std::malloc(100 + i % 300);
      ASSERT_NE(p, nullptr);
      static_cast<char*>(p)[0] = 1;
      blocks.push_back(p);
    }
    for (void* p : blocks) std::free(p);
  }).join();
  // A 3 MB array now comes from the heap among other blocks: no rounding towards 2 MB pages.
  EXPECT_EQ(HugePageFriendlyCount(3 << 20, 1), size_t{3} << 20);
}

}  // namespace
}  // namespace utils
