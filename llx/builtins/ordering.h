// What the ordering rows ("<", "<=", ">", ">=") of numbers, texts, times and dict values share:
// the four operators, the test of one on two operands of one type, and the macro that registers
// the four rows of a pair of kinds.
#pragma once

#include "llx/builtins/builtins.h"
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
