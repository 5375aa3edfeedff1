// The Register functions of the builtin families; table.cpp calls each of them once.
#pragma once

#include "llx/builtins/builtins.h"

namespace llx::builtins {

// list_access.cpp: block functions of lists (where, $whereNot, map).
void RegisterListAccess(BoundTable& t);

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
// range_tests.cpp: "inRange" of ints and floats; the string kind's row is separate (parity check).
void RegisterRangeTests(BoundTable& t);
void RegisterStringRangeTests(BoundTable& t);
// time_methods.cpp: "seconds", "minutes", "hours", "days", "unix" and "inRange" of times.
void RegisterTimeMethods(BoundTable& t);

}  // namespace llx::builtins
