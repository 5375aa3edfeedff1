// What the ordering rows ("<", "<=", ">", ">=") of numbers, texts, times and dict values share:
// the four operators, the test of one on two operands of one type, and the macros that define
// and register the four handlers of a pair of kinds.
#pragma once

#include <type_traits>

#include "llx/builtins/builtins.h"
#include "llx/builtins/null_rules.h"
#include "llx/builtins/result_types.h"
#include "utils/timex.h"

namespace llx::builtins {

enum class Cmp { LT, LTE, GT, GTE };

// Whether `a C b` holds; with doubles IEEE rules apply (every operator is false against NaN).
template <Cmp C, class T>
bool holds(const T& a, const T& b) {
  switch (C) {
    case Cmp::LT: return a < b;
    case Cmp::LTE: return a <= b;
    case Cmp::GT: return a > b;
    case Cmp::GTE: return a >= b;
  }
  return false;
}

// -1, 0 or 1 by instant; the far-past sentinel lies before and the far-future one after every
// other time, and each equals only itself.
int orderTimes(const utils::Time& a, const utils::Time& b);

// The handler of one ordering row: Body's answer on the binding and the argument, a null on
// either side answering false. Prepare, when given, turns the binding into the one Body sees.
template <ValueCombinator Body, auto Prepare = nullptr>
StepResult orderHandler(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref) {
  if constexpr (std::is_null_pointer_v<decltype(Prepare)>) {
    return nonNilDataOpV2(e, bind, chunk, ref, Body);
  } else {
    return nonNilDataOpV2(e, Prepare(bind), chunk, ref, Body);
  }
}

// Defines the four handlers prefix LT / LTE / GT / GTE suffix of a pair of kinds, each the
// orderHandler of body<C> for its operator C (with the binding's preparation, when one follows):
// ORDER_ROWS(int, FloatV2, opNumbers) defines intLTFloatV2 as orderHandler<opNumbers<Cmp::LT>>.
#define ORDER_ROWS(prefix, suffix, body, ...)                                                 \
  ORDER_ROW_(prefix##LT##suffix, body<::llx::builtins::Cmp::LT> __VA_OPT__(, ) __VA_ARGS__)   \
  ORDER_ROW_(prefix##LTE##suffix, body<::llx::builtins::Cmp::LTE> __VA_OPT__(, ) __VA_ARGS__) \
  ORDER_ROW_(prefix##GT##suffix, body<::llx::builtins::Cmp::GT> __VA_OPT__(, ) __VA_ARGS__)   \
  ORDER_ROW_(prefix##GTE##suffix, body<::llx::builtins::Cmp::GTE> __VA_OPT__(, ) __VA_ARGS__)
#define ORDER_ROW_(name, ...)                                                                 \
  ::llx::builtins::StepResult name(::llx::exec::BlockExecutor& e, const ::llx::RawDataPtr& b, \
                                   const ::vesk::llx::Chunk& c, uint64_t ref) {               \
    return ::llx::builtins::orderHandler<__VA_ARGS__>(e, b, c, ref);                          \
  }

// The four ordering rows "<", "<=", ">" and ">=" of a kind with an argument kind, their handlers
// named prefix, LT / LTE / GT / GTE, suffix: ADD_ORDER(t, KindInt, KindFloat, int, FloatV2) adds
// intLTFloatV2, intLTEFloatV2, intGTFloatV2 and intGTEFloatV2.
#define ADD_ORDER(t, kind, arg, prefix, suffix)                                       \
  do {                                                                                \
    (t).Add(kind, ::llx::builtins::Op("<", arg), ROW(prefix##LT##suffix))             \
        .Returns(::llx::builtins::rules::Bool);                                       \
    (t).Add(kind, ::llx::builtins::Op("<=", arg), ROW(prefix##LTE##suffix))           \
        .Returns(::llx::builtins::rules::Bool);                                       \
    (t).Add(kind, ::llx::builtins::Op(">", arg), ROW(prefix##GT##suffix))             \
        .Returns(::llx::builtins::rules::Bool);                                       \
    (t).Add(kind, ::llx::builtins::Op(">=", arg), ROW(prefix##GTE##suffix))           \
        .Returns(::llx::builtins::rules::Bool);                                       \
  } while (0)

}  // namespace llx::builtins
