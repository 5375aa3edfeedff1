#include "llx/builtins/result_types.h"

namespace llx::builtins {

types::Type BoundResultType(const types::Type& bind, std::string_view key, const std::vector<types::Type>&) {
  auto row = BoundFunctions().Lookup(bind, key);
  if (!row) return types::Type();
  return row->Typ;
}

types::Type GlobalResultType(std::string_view, const std::vector<types::Type>&) { return types::Type(); }

}  // namespace llx::builtins
