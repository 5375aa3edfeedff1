// A call's arguments by position, for the handlers of bound calls and of globals alike: reading
// one (a missing one reads as the empty primitive: no type, no value), counting them, and
// resolving one for handlers that take more than the one right operand of the operator helpers
// (version and ip "inRange").
#pragma once

#include <cstddef>
#include <vector>

#include "llx/builtins/builtins.h"
#include "llx/exec/executor.h"

namespace llx::builtins {

// The call's argument i, or nullptr when it has none there.
inline const vesk::llx::Primitive* argPtr(const vesk::llx::Function& fn, size_t i) {
  return i < fn.Args.size() && fn.Args[i] ? fn.Args[i].get() : nullptr;
}
inline const vesk::llx::Primitive* argPtr(const vesk::llx::Chunk& chunk, size_t i) {
  return chunk.Function ? argPtr(*chunk.Function, i) : nullptr;
}

// What a missing argument reads as.
inline const vesk::llx::Primitive& emptyPrimitive() {
  static const vesk::llx::Primitive kEmpty;
  return kEmpty;
}

// The call's argument i, or the empty primitive when it has none there.
inline const vesk::llx::Primitive& argAt(const vesk::llx::Function& fn, size_t i) {
  const vesk::llx::Primitive* p = argPtr(fn, i);
  return p ? *p : emptyPrimitive();
}
inline const vesk::llx::Primitive& argAt(const vesk::llx::Chunk& chunk, size_t i) {
  const vesk::llx::Primitive* p = argPtr(chunk, i);
  return p ? *p : emptyPrimitive();
}

inline size_t argCount(const vesk::llx::Chunk& chunk) { return chunk.Function ? chunk.Function->Args.size() : 0; }

// The call's arguments from i on.
inline std::vector<PrimitivePtr> argsFrom(const vesk::llx::Chunk& chunk, size_t i) {
  if (!chunk.Function || chunk.Function->Args.size() <= i) return {};
  return {chunk.Function->Args.begin() + static_cast<std::ptrdiff_t>(i), chunk.Function->Args.end()};
}

// The resolved argument, or the answer to give at once: the argument's error (also an error
// carried inside its value), or the reference to wait for.
struct ResolvedArg {
  RawDataPtr value;
  bool done = false;  // `early` is the handler's answer
  StepResult early;
};

inline ResolvedArg resolveArgAt(exec::BlockExecutor& e, const vesk::llx::Chunk& chunk, size_t i, uint64_t ref) {
  StepResult r = e.resolveValue(argAt(chunk, i), ref);
  if (r.err) return {nullptr, true, {nullptr, 0, r.err}};
  if (r.ref != 0 || !r.data) return {nullptr, true, {nullptr, r.ref, {}}};
  if (r.data->Error) return {nullptr, true, {nullptr, 0, r.data->Error}};
  return {r.data, false, {}};
}

}  // namespace llx::builtins
