// Transparent huge pages for large buffers: the system serves an advised 2 MB-aligned range with
// one fault per 2 MB instead of one per 4 KB page, which is most of the cost of filling fresh
// memory on small machines. Advice only: a buffer stays where and what it is, and a system
// without huge pages simply ignores it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace utils {

inline constexpr size_t kHugePageSize = size_t{2} << 20;

inline uintptr_t HugePageRoundDown(uintptr_t x) { return x & ~uintptr_t{kHugePageSize - 1}; }
inline uintptr_t HugePageRoundUp(uintptr_t x) { return HugePageRoundDown(x + kHugePageSize - 1); }

// Advises the 2 MB-aligned interior of [p, p + size); whether there was one.
bool AdviseHugePages(const void* p, size_t size);
// For a fresh heap block (see HugePageFriendlyCount) not written yet: advises every 2 MB range
// that the block's pages lie in, the first one (which holds the heap's header) included.
bool AdviseHeapBlockHugePages(const void* p, size_t size);

// A fresh mapping of size bytes (a multiple of kHugePageSize) on a 2 MB boundary, advised; null
// when the system refuses. Freed with munmap(p, size).
void* MapHugePages(size_t size);

// For a heap array of at least count elements of elemSize bytes that is large enough to be worth
// it (at least minBytes): a count whose block, with the heap's own header, fills whole 2 MB pages,
// so that the system places it on a 2 MB boundary and all of it can be advised. Otherwise count
// (also when such blocks come from the heap, see PreferHeapForLargeBlocks).
size_t HugePageFriendlyCount(size_t count, size_t elemSize, size_t minBytes = kHugePageSize);

// ---- the heap of a thread that makes many small blocks at once ----
//
// A thread's heap (other than the main thread's) grows a page at a time as blocks are made at its
// end: one system call per 4 KB, each taking the process's memory map for writing and flushing the
// address translations of every core the process runs on. A read that makes tens of megabytes of
// small blocks spends most of its system time there, and more with every thread doing the same.

// Lets blocks of up to kLargestHeapBlock bytes come from the heap instead of from mappings of
// their own, which ReserveHeap needs; call once at the start of a process, before its threads.
// Without it ReserveHeap does nothing. Whether it took (an allocator other than the C library's,
// as under a sanitizer, may refuse).
inline constexpr size_t kLargestHeapBlock = size_t{32} << 20;
bool PreferHeapForLargeBlocks();

// Grows the heap the calling thread makes its blocks in by about `bytes` (at most 56 MB), in a
// step per 28 MB, advised for huge pages, and gives the room back to the heap unused: the blocks
// the thread makes next take that room without a system call, and their pages come 2 MB at a
// time. Nothing is touched, so nothing is resident until used, except the first 2 MB of the
// thread's heap: it holds the heap's header and the thread's first blocks, and is made one huge
// page where the system collapses a range on request. Once per thread; later calls that ask for
// no more cost nothing. The room stays only where the heap keeps it: in a heap that already holds
// much, part of it may lie in a further heap that is unmapped again when freed, and a system that
// does not overcommit memory takes it back; the thread's blocks then cost what they did without
// it.
void ReserveHeap(size_t bytes);

}  // namespace utils
