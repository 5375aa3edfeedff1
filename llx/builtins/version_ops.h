// The handlers of the version rows: equality compares the texts, ordering parses both sides as
// versions, "epoch" and "inRange". They also serve the string and dict rows whose argument is a
// version (a dict value is compared when it holds a text).
#pragma once

#include "llx/builtins/builtins.h"

namespace llx::builtins {

StepResult versionCmpVersion(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk,
                             uint64_t ref);
StepResult versionNotVersion(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk,
                             uint64_t ref);
StepResult versionLTversion(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk,
                            uint64_t ref);
StepResult versionGTversion(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk,
                            uint64_t ref);
StepResult versionLTEversion(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk,
                             uint64_t ref);
StepResult versionGTEversion(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk,
                             uint64_t ref);
StepResult versionEpoch(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref);
StepResult versionInRange(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk,
                          uint64_t ref);

}  // namespace llx::builtins
