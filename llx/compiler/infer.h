// Result types of builtin calls. The rule kept beside a row in its family file decides; where a
// row has none yet, these fall back to the shape of the call (a comparison gives bool, a filter
// keeps its binding's type, `first` gives the element type, ...), and to `any` when nothing is
// known.
#pragma once

#include <string_view>
#include <vector>

#include "types/types.h"

namespace llx::compiler {

// `name` is the operator or method as written; `key` the row's key; `block` the type the call's
// block answers (empty when the call has none).
types::Type BoundType(const types::Type& bind, std::string_view key, std::string_view name,
                      const std::vector<types::Type>& args, const types::Type& block);
types::Type GlobalType(std::string_view name, const std::vector<types::Type>& args);

// A kind the compiler cannot check calls on: any, or no type at all.
bool Unchecked(const types::Type& t);

}  // namespace llx::compiler
