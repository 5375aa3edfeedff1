// The value forms of the operator rows that compute from their two operands alone (see
// exec::PureOp), by handler. The dispatch offers them to the executor, which runs a block made
// only of such calls once per list element without a step chain.
#pragma once

#include <unordered_map>

#include "llx/builtins/builtins.h"

namespace llx::builtins {

using PureOps = std::unordered_map<BoundHandler, exec::PureOp>;

// Writes v, of kind k and without error, into out: a record of a value form, mostly reused run
// after run and holding a value of that kind already, so only what differs is assigned.
template <class T>
void SetPureValue(RawData& out, const types::Kind& k, T v) {
  if (!(out.Type == k)) out.Type = k;
  if (T* p = std::get_if<T>(&out.Value)) {
    *p = v;
  } else {
    out.Value = v;
  }
  if (out.Error) out.Error = {};
}

// equality_ops.cpp: "==" and "!=" of the simple kinds.
void AddPureEqualityOps(PureOps& ops);
// arithmetic_ops.cpp: "+", "-", "*", "/" of ints and floats.
void AddPureArithmeticOps(PureOps& ops);

}  // namespace llx::builtins
