// The type each builtin call answers, for the query compiler. The rule of a bound row is kept
// beside the row in its family file (`.Returns(rules::Bool)`); a row that declares `Typ` answers
// that type. These functions look the rule up and apply it. An empty (unset) type means there is
// no such row or function.
#pragma once

#include <string_view>
#include <vector>

#include "llx/builtins/builtins.h"
#include "types/types.h"

namespace llx::builtins {

// The answer type of the bound row `key` called on a value of type `bind` with arguments of the
// given types, as the query writes them; a block argument comes last, as the type of what its
// first statement answers (what `map` collects).
types::Type BoundResultType(const types::Type& bind, std::string_view key, const std::vector<types::Type>& args);

// The answer type of the global function `name` with arguments of the given types.
types::Type GlobalResultType(std::string_view name, const std::vector<types::Type>& args);

// The result-type rules the family files attach to their rows. Where a rule reads a block's type
// it takes the last argument.
namespace rules {

using types::Type;
using Args = std::vector<Type>;

// One fixed type.
Type Bool(const Type& bind, const Args& args);
Type Int(const Type& bind, const Args& args);
Type Float(const Type& bind, const Args& args);
Type String(const Type& bind, const Args& args);
Type Time(const Type& bind, const Args& args);
// A dict: numbers whose kind (int or float) only the dict's content decides at run time.
Type Dict(const Type& bind, const Args& args);
// Any: what only a dict's content decides at run time (a block per element of a list, else one).
Type Any(const Type& bind, const Args& args);
// []string: split, lines, find, keys.
Type Strings(const Type& bind, const Args& args);

// The binding's own type: filters, samples, reversals, set functions, concatenation.
Type Same(const Type& bind, const Args& args);
// One element of the binding: a list's element, a map's value, a dict for a dict.
Type Elem(const Type& bind, const Args& args);
// A list of the binding's elements (values of a map, of a dict).
Type ListOfElem(const Type& bind, const Args& args);
// A list of the binding itself.
Type ListOfBind(const Type& bind, const Args& args);
// A list of the innermost element type of a nested list.
Type Flat(const Type& bind, const Args& args);
// A list of what the block answers: map.
Type ListOfBlock(const Type& bind, const Args& args);
// A block called once on the binding: its keyed form, `block`.
Type Block(const Type& bind, const Args& args);
// []block: a block run once per element, each answering its keyed form.
Type Blocks(const Type& bind, const Args& args);

}  // namespace rules

}  // namespace llx::builtins
