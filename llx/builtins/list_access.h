// List helpers that other families share: the random draw behind every "sample" (lists, maps,
// dict values, resource lists) with its one process-wide random source, and the block-list call
// that the dict kind hands its list values to.
#pragma once

#include <cstdint>
#include <vector>

#include "llx/builtins/builtins.h"
#include "llx/rawdata.h"

namespace llx::builtins {

// At most n of the items, drawn one by one without replacement from the process-wide random
// source, in the order drawn. The items are not changed. n <= 0 gives an empty list; n at or
// above the size gives every item once, in random order.
List _arraySample(const List& items, int64_t n);

// The positions (from 0) of the same draw over `size` items: what _arraySample picks, for
// containers other than lists.
std::vector<size_t> SamplePositions(size_t size, int64_t n);

// Reseeds the process-wide random source (tests make their draws reproducible with it). The
// source starts seeded from the system's random device.
void SeedSampleSource(uint64_t seed);

// "{}" of a list: one run of the function block per element; the answer (later) is the list of
// the runs' block maps.
StepResult arrayBlockListV2(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk,
                            uint64_t ref);
// Its steps once the elements are known (the dict kind calls it with the elements of a dict
// list): an empty list answers an empty list of blocks at once; otherwise the function block (the
// chunk's first argument) runs once per element, the element typed elem as its argument.
StepResult blockListOf(exec::BlockExecutor& e, const types::Type& elem, const List& items,
                       const vesk::llx::Chunk& chunk, uint64_t ref);

}  // namespace llx::builtins
