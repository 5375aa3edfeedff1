// Resolving one argument of a bound call by position, for handlers that take more than the one
// right operand of the operator helpers (version and ip "inRange").
#pragma once

#include <cstddef>

#include "llx/builtins/builtins.h"
#include "llx/exec/executor.h"

namespace llx::builtins {

// The resolved argument, or the answer to give at once: the argument's error (also an error
// carried inside its value), or the reference to wait for.
struct ResolvedArg {
  RawDataPtr value;
  bool done = false;  // `early` is the handler's answer
  StepResult early;
};

inline size_t argCount(const vesk::llx::Chunk& chunk) { return chunk.Function ? chunk.Function->Args.size() : 0; }

inline ResolvedArg resolveArgAt(exec::BlockExecutor& e, const vesk::llx::Chunk& chunk, size_t i, uint64_t ref) {
  static const vesk::llx::Primitive kNoType;
  const auto& slot = chunk.Function->Args[i];
  StepResult r = e.resolveValue(slot ? *slot : kNoType, ref);
  if (r.err) return {nullptr, true, {nullptr, 0, r.err}};
  if (r.ref != 0 || !r.data) return {nullptr, true, {nullptr, r.ref, {}}};
  if (r.data->Error) return {nullptr, true, {nullptr, 0, r.data->Error}};
  return {r.data, false, {}};
}

}  // namespace llx::builtins
