// The Register functions of the builtin families; table.cpp calls each of them once.
#pragma once

#include "llx/builtins/builtins.h"

namespace llx::builtins {

// list_access.cpp: list elements, counts, quantifiers, sample and the block functions of lists.
void RegisterListAccess(BoundTable& t);
// list_transforms.cpp: flat, reverse, join and the set functions of lists.
void RegisterListTransforms(BoundTable& t);

// equality_ops.cpp: "==" and "!=" of the simple kinds. The string kind's rows are separate: the
// start-up parity check wants each of them on the dict kind too.
void RegisterEqualityOps(BoundTable& t);
void RegisterStringEqualityOps(BoundTable& t);
// ordering_ops.cpp: "<", "<=", ">", ">=" of strings, numbers and times.
void RegisterOrderingOps(BoundTable& t);
void RegisterStringOrderingOps(BoundTable& t);
// arithmetic_ops.cpp: "+", "-", "*", "/" of numbers and times.
void RegisterArithmeticOps(BoundTable& t);
// logical_ops.cpp: "&&" and "||" of the simple kinds, lists and maps.
void RegisterLogicalOps(BoundTable& t);
void RegisterStringLogicalOps(BoundTable& t);

}  // namespace llx::builtins
