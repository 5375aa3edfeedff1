// The Register functions of the builtin families; table.cpp calls each of them once.
#pragma once

#include "llx/builtins/builtins.h"

namespace llx::builtins {

// list_access.cpp: block functions of lists (where, $whereNot, map).
void RegisterListAccess(BoundTable& t);

}  // namespace llx::builtins
