// The random draw behind every "sample", with the one pseudo-random source of the process: shared
// by all threads (a mutex guards it), seeded from the system at start and reseedable for
// reproducible tests.
#pragma once

#include <cstdint>

#include "llx/rawdata.h"

namespace llx::builtins {

// At most n of the items, drawn one by one without replacement, in the order drawn; each draw is
// uniform over the items not drawn yet. n <= 0 gives an empty list, n at or above the size every
// item once.
List _arraySample(const List& items, int64_t n);

// Restarts the source from a fixed seed.
void SeedSampleSource(uint64_t seed);

}  // namespace llx::builtins
