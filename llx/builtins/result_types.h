// The type each builtin call answers, for the query compiler. The rule of a bound row is kept
// beside the row in its family file; these look it up. An empty (unset) type means the row has no
// rule yet and the compiler must decide.
#pragma once

#include <string_view>
#include <vector>

#include "llx/builtins/builtins.h"
#include "types/types.h"

namespace llx::builtins {

// The answer type of the bound row `key` called on a value of type `bind` with arguments of the
// given types (a block argument's type is the type its block answers).
types::Type BoundResultType(const types::Type& bind, std::string_view key, const std::vector<types::Type>& args);

// The answer type of the global function `name` with arguments of the given types.
types::Type GlobalResultType(std::string_view name, const std::vector<types::Type>& args);

}  // namespace llx::builtins
