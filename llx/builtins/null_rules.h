// The operator helpers every two-operand handler is built from: resolve the right operand (the
// chunk's first argument), pass a pending reference or an operand error on unchanged, apply one
// of the null rules, then call the operation's own comparator or combinator on the plain values.
// Also the constant-result handlers, the binding-only null tests and the truthiness of the
// simple kinds.
#pragma once

#include <string>
#include <type_traits>

#include "llx/builtins/builtins.h"
#include "llx/rawdata.h"

namespace llx::builtins {

// Predicates and combinators. The value forms receive the set values of both sides.
using RawPredicate = bool (*)(const RawData& bind, const RawData& arg);
using ValuePredicate = bool (*)(const Value& bind, const Value& arg);
using ValueCombinator = RawDataPtr (*)(const Value& bind, const Value& arg);
using Truthiness = bool (*)(const Value& v);

// Nulls reach the predicate unchanged.
StepResult rawboolOpV2(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref,
                       RawPredicate f);
StepResult rawboolNotOpV2(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref,
                          RawPredicate f);
// Null binding: true exactly when the argument is null; null argument: false.
StepResult boolOpV2(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref,
                    ValuePredicate f);
// Null binding: true exactly when the argument is set; null argument: true; else the negation.
StepResult boolNotOpV2(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref,
                       ValuePredicate f);
// The "==" handler (Negate false) or the "!=" handler (Negate true) of one pair of kinds: a body
// on raw values decides every case itself (rawboolOpV2), a body on set values takes the null rule
// of boolOpV2.
template <bool Negate, auto Body>
StepResult eqHandler(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref) {
  if constexpr (std::is_convertible_v<decltype(Body), RawPredicate>) {
    return Negate ? rawboolNotOpV2(e, bind, chunk, ref, Body) : rawboolOpV2(e, bind, chunk, ref, Body);
  } else {
    return Negate ? boolNotOpV2(e, bind, chunk, ref, Body) : boolOpV2(e, bind, chunk, ref, Body);
  }
}
// Defines the handlers `eq` ("==") and `neq` ("!=") of one pair of kinds over `body`.
#define EQ_PAIR(eq, neq, body)                                                               \
  ::llx::builtins::StepResult eq(::llx::exec::BlockExecutor& e, const ::llx::RawDataPtr& b,  \
                                 const ::vesk::llx::Chunk& c, uint64_t ref) {                \
    return ::llx::builtins::eqHandler<false, body>(e, b, c, ref);                            \
  }                                                                                          \
  ::llx::builtins::StepResult neq(::llx::exec::BlockExecutor& e, const ::llx::RawDataPtr& b, \
                                  const ::vesk::llx::Chunk& c, uint64_t ref) {               \
    return ::llx::builtins::eqHandler<true, body>(e, b, c, ref);                             \
  }

// A set, truthy binding answers true without resolving; otherwise as boolOpV2 with the
// argument's truthiness.
StepResult boolOrOpV2(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref,
                      Truthiness left, Truthiness right);
// A set, untruthy binding answers false without resolving and stores a null of the argument's
// type under a reference argument; otherwise as boolOpV2 with the argument's truthiness.
StepResult boolAndOpV2(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref,
                       Truthiness left, Truthiness right);
// Either side null: a value-less value of `nullType`.
StepResult dataOpV2(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref,
                    const types::Type& nullType, ValueCombinator f);
// Either side null: false (a null binding does not resolve the argument).
StepResult nonNilDataOpV2(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref,
                          ValueCombinator f);

// Constant-result handlers and the binding-only null tests.
StepResult chunkEqTrueV2(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref);
StepResult chunkEqFalseV2(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref);
StepResult chunkNeqFalseV2(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk,
                           uint64_t ref);
StepResult chunkNeqTrueV2(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref);
StepResult bindingEqNil(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref);
StepResult bindingNeqNil(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref);

// Truthiness of set values. A value of another representation is not truthy.
bool truthyBool(const Value& v);
bool truthyInt(const Value& v);
bool truthyFloat(const Value& v);   // 0.0 and -0.0 are not, NaN is
bool truthyString(const Value& v);  // strings and regex patterns: at least one byte
bool truthyArray(const Value& v);   // always, an empty list too

// Text forms of numbers used by the mixed-kind comparators: the decimal text of an int, and the
// shortest positional text of a float ("NaN", "+Inf", "-Inf", "-0").
std::string intText(int64_t v);
std::string floatText(double v);

// Reading a whole text as a number (base-10 signed 64-bit int; float text with the usual forms).
bool readInt(const std::string& s, int64_t& out);
bool readFloat(const std::string& s, double& out);

// The chunk's first argument, or nullptr when the chunk carries none.
const vesk::llx::Primitive* firstArg(const vesk::llx::Chunk& chunk);

}  // namespace llx::builtins
