// What the map functions share beyond their rows.
#pragma once

#include <cstdint>

#include "llx/rawdata.h"

namespace llx::builtins {

// Up to `count` entries of `m` picked at random from the process-wide sample source (each key at
// most once); a count of zero or less gives an empty map, one of the map's size or more all of it.
Map _mapSample(const Map& m, int64_t count);

}  // namespace llx::builtins
