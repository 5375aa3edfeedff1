// Heap room made ready for a thread's burst of small blocks: nothing resident until used but the
// heap's first huge page, blocks made as before afterwards, and large arrays no longer rounded for
// a mapping of their own.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "utils/huge_pages.h"

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif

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

// The huge-page bytes of the mapping that holds `p`, from /proc/self/smaps; -1 when not found.
long long anonHugeBytesAt(const void* p) {
  std::ifstream in("/proc/self/smaps");
  const auto at = reinterpret_cast<uintptr_t>(p);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    unsigned long from = 0, to = 0;
    char dash = 0;
    if (std::istringstream head(line); head >> std::hex >> from >> dash >> to && dash == '-') {
      inside = from <= at && at < to;
      continue;
    }
    if (inside && line.rfind("AnonHugePages:", 0) == 0) return std::stoll(line.substr(14)) * 1024;
  }
  return -1;
}

// Whether this system makes a 2 MB range one huge page on request.
bool systemCollapses() {
  void* p = MapHugePages(kHugePageSize);
  if (!p) return false;
  static_cast<char*>(p)[0] = 1;
  const bool ok = ::madvise(p, kHugePageSize, MADV_COLLAPSE) == 0 &&
                  anonHugeBytesAt(p) >= static_cast<long long>(kHugePageSize);
  ::munmap(p, kHugePageSize);
  return ok;
}

// A thread's first blocks lie in the first 2 MB of its heap, beside the heap's header, which the
// room made ready does not cover by itself: that range must end up one huge page, stay one once
// the room is given back to the heap, and stay one after a burst of blocks is made and freed.
TEST(HugePages, ReservedHeapStartsOnAHugePage) {
  if (!PreferHeapForLargeBlocks()) GTEST_SKIP() << "this allocator keeps its own ways (a sanitizer's)";
  if (!systemCollapses()) GTEST_SKIP() << "this system makes no huge page on request";
  std::thread([] {
    ReserveHeap(size_t{16} << 20);
    void* first = std::malloc(64);
    ASSERT_NE(first, nullptr);
    static_cast<char*>(first)[0] = 1;
    EXPECT_GE(anonHugeBytesAt(first), static_cast<long long>(kHugePageSize));
    std::vector<void*> burst;
    for (int i = 0; i < 20000; ++i) {
      burst.push_back(std::malloc(200));
      ASSERT_NE(burst.back(), nullptr);
      static_cast<char*>(burst.back())[0] = 1;
    }
    for (void* p : burst) std::free(p);
    EXPECT_GE(anonHugeBytesAt(first), static_cast<long long>(kHugePageSize)) << "the burst's free split it";
    std::free(first);
  }).join();
}

}  // namespace
}  // namespace utils
