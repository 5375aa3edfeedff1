#include "llx/builtins/startup.h"

#include "llx/builtins/builtins.h"

namespace llx::builtins {

void BuildTables() {
  // In this order: the global functions may look rows up, never the other way round.
  (void)BoundFunctions();
  (void)GlobalFunctions();
}

}  // namespace llx::builtins
