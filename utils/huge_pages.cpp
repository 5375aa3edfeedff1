#include "utils/huge_pages.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif

namespace utils {

namespace {
constexpr uintptr_t kPage = 4096;
// Set by PreferHeapForLargeBlocks: blocks below kLargestHeapBlock come from the heap.
std::atomic<bool> heapForLargeBlocks{false};

// Whether a heap block of `size` bytes lies among other blocks rather than in a mapping of its own.
bool amongOtherBlocks(size_t size) { return heapForLargeBlocks.load(std::memory_order_relaxed) && size < kLargestHeapBlock; }

bool advise(uintptr_t from, uintptr_t to) {
  if (to <= from) return false;
  return ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE) == 0;
}
}  // namespace

bool AdviseHugePages(const void* p, size_t size) {
  auto start = reinterpret_cast<uintptr_t>(p);
  return advise(HugePageRoundUp(start), HugePageRoundDown(start + size));
}

bool AdviseHeapBlockHugePages(const void* p, size_t size) {
  auto start = reinterpret_cast<uintptr_t>(p);
  uintptr_t from = HugePageRoundDown(start);
  uintptr_t to = HugePageRoundDown((start + size + kPage - 1) & ~(kPage - 1));
  if (!advise(from, to)) return false;
  // The heap wrote its header just in front of the block: the first range is on small pages
  // already and would stay there. Collapsing it now costs one huge page instead of a fault per
  // page; a system that cannot simply leaves it as it is.
  // Among other blocks, that range holds theirs too: collapsing it would copy them for nothing.
  if (from != start && !amongOtherBlocks(size)) (void)::madvise(reinterpret_cast<void*>(from), kHugePageSize, MADV_COLLAPSE);
  return true;
}

void* MapHugePages(size_t size) {
  // Map one huge page more and give back what lies outside the aligned range.
  void* p = ::mmap(nullptr, size + kHugePageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<uintptr_t>(p);
  uintptr_t aligned = HugePageRoundUp(start);
  if (aligned > start) ::munmap(p, aligned - start);
  if (uintptr_t end = start + size + kHugePageSize; end > aligned + size)
    ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

size_t HugePageFriendlyCount(size_t count, size_t elemSize, size_t minBytes) {
  if (elemSize == 0 || count * elemSize < minBytes) return count;
  // A block among others has no 2 MB boundary of its own to reach.
  if (amongOtherBlocks(count * elemSize)) return count;
  // The heap maps a large block with a header of two words in front and rounds it up to whole
  // pages; two words more keep the rounding from reaching into another page.
  constexpr size_t kHeader = 4 * sizeof(size_t);
  size_t pages = (count * elemSize + kHeader + kHugePageSize - 1) / kHugePageSize;
  return (pages * kHugePageSize - kHeader) / elemSize;
}

namespace {
// The room a heap keeps for itself in front of its blocks, and beside a block.
constexpr size_t kHeapOverhead = size_t{1} << 20;
// A thread's heap spans 64 MB from a 64 MB boundary.
constexpr size_t kThreadHeap = size_t{64} << 20;
// The room reserved is kept below that, so that in a heap that holds little yet, giving it back
// does not unmap a heap.
constexpr size_t kMostReserved = 2 * (kLargestHeapBlock - 4 * kHeapOverhead);
thread_local size_t reservedHere = 0;

// Makes the first 2 MB of the heap the calling thread's next blocks come from one huge page. The
// heaps the allocator maps for threads start on a 64 MB boundary with their own header, then the
// first blocks, on small pages; collapsed, that range costs one huge page instead of a fault per
// 4 KB page as the next blocks fill it. A block made here and kept meanwhile keeps that heap
// mapped and tells where it is: only a heap whose first 2 MB hold it, and which lies above the
// program's break, is touched. The main heap, the main thread's and any thread's the allocator has
// no heap of its own for, lies below the break and holds other memory in front of its blocks; it
// is left as it is.
void collapseHeapStart() {
  void* probe = std::malloc(1);
  if (!probe) return;
  const auto at = reinterpret_cast<uintptr_t>(probe);
  const uintptr_t start = at & ~uintptr_t{kThreadHeap - 1};
  const auto programBreak = reinterpret_cast<uintptr_t>(::sbrk(0));
  if (HugePageRoundDown(at) == start && at > programBreak && advise(start, start + kHugePageSize)) {
    (void)::madvise(reinterpret_cast<void*>(start), kHugePageSize, MADV_COLLAPSE);
  }
  std::free(probe);
}
}  // namespace

bool PreferHeapForLargeBlocks() {
  if (::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargestHeapBlock)) == 1) heapForLargeBlocks.store(true);
  return heapForLargeBlocks.load();
}

void ReserveHeap(size_t bytes) {
  if (!heapForLargeBlocks.load(std::memory_order_relaxed)) return;
  bytes = std::min(bytes, kMostReserved);
  if (bytes <= reservedHere) return;
  // Blocks below the heap's largest, all made before any is given back: the heap grows once per
  // block, and freeing them leaves its pages unused but its room made.
  constexpr size_t kStep = kLargestHeapBlock - 4 * kHeapOverhead;
  void* blocks[(kMostReserved + kStep - 1) / kStep] = {};
  size_t n = 0;
  for (size_t made = 0; made < bytes && n < std::size(blocks); made += kStep) {
    size_t size = std::min(kStep, bytes - made);
    void* p = std::malloc(size);
    if (!p) break;
    const auto at = reinterpret_cast<uintptr_t>(p);
    (void)advise(HugePageRoundUp(at), HugePageRoundDown(at + size));
    blocks[n++] = p;
  }
  while (n > 0) std::free(blocks[--n]);
  // After the frees: giving back the pages behind the heap's end would split a huge page made
  // before.
  if (reservedHere == 0) collapseHeapStart();
  reservedHere = bytes;
}

}  // namespace utils
