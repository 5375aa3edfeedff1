// List functions that the dict kind reuses: flattening nested lists and testing whether every
// element is a text found in a list of texts.
#pragma once

#include "llx/builtins/builtins.h"
#include "llx/rawdata.h"

namespace llx::builtins {

// A list value's elements with every nested list replaced by its elements, at any depth; a value
// that is no list is one element of its own (a null stays one null element).
List flatten(const Value& v);

// "in": true when every bound element is a text found in the argument's list of texts. The bound
// value may be a list or a dict value holding a list.
StepResult anyArrayInStringArray(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk,
                                 uint64_t ref);
// "notIn": as "in" with true and false swapped; every other answer passes unchanged.
StepResult anyArrayNotInStringArray(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk,
                                    uint64_t ref);

}  // namespace llx::builtins
