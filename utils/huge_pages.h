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
// so that the system places it on a 2 MB boundary and all of it can be advised. Otherwise count.
size_t HugePageFriendlyCount(size_t count, size_t elemSize, size_t minBytes = kHugePageSize);

}  // namespace utils
