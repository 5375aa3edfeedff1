// Building the builtin tables when the process starts.
#pragma once

namespace llx::builtins {

// Builds the bound-function table and runs its parity check (a failure ends the process with
// status 1), then builds the global-function table. Called first thing in main by every program
// that links the executor, so that no request ever pays for the build and a table that fails its
// check stops the process before it serves anything. Later calls do nothing.
void BuildTables();

}  // namespace llx::builtins
