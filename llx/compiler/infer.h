// Result types of builtin calls: the rule kept beside each row in its family file decides. A call
// on a value of unknown type takes the rule of the dict's row of that name, a dict being the
// value that only its content types; `any` when no row answers.
#pragma once

#include <string_view>
#include <vector>

#include "types/types.h"

namespace llx::compiler {

// `key` is the row's key; `args` the argument types as written; `block` the type the call's
// block answers (its first statement's; empty when the call has none).
types::Type BoundType(const types::Type& bind, std::string_view key, const std::vector<types::Type>& args,
                      const types::Type& block);
types::Type GlobalType(std::string_view name, const std::vector<types::Type>& args);

// A kind the compiler cannot check calls on: any, or no type at all.
bool Unchecked(const types::Type& t);

}  // namespace llx::compiler
