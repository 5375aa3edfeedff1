// The compile hooks of the list operator rows: from the two operand types, the key of the row
// that serves them. The query compiler calls them; nothing in the executor does.
#pragma once

#include <string>

#include "llx/builtins/builtins.h"

namespace llx::builtins {

// "==", "!=", "+", "-": the typed row of the left list's element type, else the general row (a
// list on the right), else the operator with null (a null on the right).
CompilerHook compileArrayOpArray(std::string op);
// "&&", "||": the row of `kind` under any, the operator and the right operand's kind.
CompilerHook compileLogicalArrayOp(std::string op, types::Kind kind);

}  // namespace llx::builtins
