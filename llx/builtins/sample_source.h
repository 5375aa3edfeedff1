// The one pseudo-random source of the process behind every "sample": shared by all threads
// (a mutex guards it), seeded from the system at start and reseedable for reproducible tests.
#pragma once

#include <cstdint>

namespace llx::builtins {

// A draw uniformly from 0 to n-1; n must be at least 1.
uint64_t SampleIndex(uint64_t n);
// Restarts the source from a fixed seed.
void SeedSampleSource(uint64_t seed);

}  // namespace llx::builtins
