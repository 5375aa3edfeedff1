// The scaling of a duration by a number, shared with the collection builtins (dict values).
#pragma once

#include "llx/rawdata.h"

namespace llx::builtins {

// A duration (time) times an int (wrapping) or a float (truncated toward zero); the sentinel
// times stay themselves; an absent time gives a time without value.
RawDataPtr opTimeTimesInt(const Value& t, const Value& n);
RawDataPtr opTimeTimesFloat(const Value& t, const Value& x);

}  // namespace llx::builtins
