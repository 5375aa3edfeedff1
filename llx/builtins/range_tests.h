// The range tests behind "inRange" of numbers: whether a value lies between the call's two
// bounds, both included. The dict builtins test their numbers with the same two functions.
#pragma once

#include <cstdint>

#include "llx/builtins/builtins.h"

namespace llx::builtins {

// The bounds are the chunk's first two arguments, resolved only when needed (the upper one only
// when the value is not below the lower one). A bound that is an int, a float or a text spelling
// a number limits its side; any other bound, null included, sets no limit. Answers SharedTrue or
// SharedFalse, a bool without value carrying the error for a bound text that is no number, or
// the pending reference or resolving error of a bound.
StepResult int64InRange(exec::BlockExecutor& e, int64_t v, const vesk::llx::Chunk& chunk, uint64_t ref);
StepResult float64InRange(exec::BlockExecutor& e, double v, const vesk::llx::Chunk& chunk, uint64_t ref);

// The string kind's "inRange": the text read as a number, then one of the tests above.
StepResult stringInRange(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk,
                         uint64_t ref);

}  // namespace llx::builtins
