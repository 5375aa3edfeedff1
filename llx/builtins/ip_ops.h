// The handlers of the ip rows: the methods of an ip value ("version", "subnet", "prefix",
// "prefixLength", "suffix", "isUnspecified", "isPublic", "address", "cidr", "inRange") and its
// "==" and "!=", which also serve the string and dict rows whose argument is an ip. any2ip turns
// an int, an ip or an address text into an ip value (the "ip" global function uses it too).
#pragma once

#include <utility>

#include "llx/builtins/builtins.h"
#include "llx/builtins/call_args.h"
#include "llx/ip.h"

namespace llx::builtins {

// (the ip, true), or (an empty ip, false) for a value that cannot be one.
std::pair<RawIP, bool> any2ip(const Value& v);

// Whether an address lies outside the loopback, private, link-local, multicast and unspecified
// ranges (an IPv4 address also in its IPv4-mapped form); an empty address counts as public.
bool ipIsPublicAddress(const RawIP& ip);

// The typed null-guarding operator form: either side null answers false (a null binding without
// resolving the argument); a side whose value is not of the representation T fails the call with
// "incorrect internal data type for left operand, expected <label>" (or "right operand");
// otherwise the combinator's answer.
template <class T>
StepResult nonNilDataOpT(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref,
                         const types::Type& operand, RawDataPtr (*f)(const T& bind, const T& arg)) {
  if (!bind || bind->Value.IsAbsent()) return {BoolData(false), 0, {}};
  if (argCount(chunk) == 0) return {nullptr, 0, utils::Error::New("exec> operator call without an argument")};
  auto r = resolveArgAt(e, chunk, 0, ref);
  if (r.done) return r.early;
  if (r.value->Value.IsAbsent()) return {BoolData(false), 0, {}};
  const T* l = std::get_if<T>(&bind->Value);
  if (!l)
    return {nullptr, 0,
            utils::Error::New("incorrect internal data type for left operand, expected " + operand.Label())};
  const T* a = std::get_if<T>(&r.value->Value);
  if (!a)
    return {nullptr, 0,
            utils::Error::New("incorrect internal data type for right operand, expected " + operand.Label())};
  return {f(*l, *a), 0, {}};
}

StepResult ipCmpIP(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref);
StepResult ipNotIP(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref);
StepResult ipVersion(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref);
StepResult ipSubnet(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref);
StepResult ipPrefix(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref);
StepResult ipPrefixLength(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk,
                          uint64_t ref);
StepResult ipSuffix(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref);
StepResult ipUnspecified(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref);
StepResult ipIsPublic(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref);
StepResult ipAddress(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref);
StepResult ipCIDR(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref);
StepResult ipInRange(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref);

}  // namespace llx::builtins
