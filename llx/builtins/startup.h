// Building the builtin tables when the process starts.
#pragma once

namespace llx::builtins {

// Builds the bound-function table and runs its parity check (a failure ends the process with
// status 1), then builds the global-function table. Called at start-up by every program that links
// the executor, so that no request pays for the build: the tools call it first thing in main, a
// provider right after its handshake line, while the host is still connecting (a request that
// comes sooner waits for it). Later calls do nothing.
void BuildTables();

}  // namespace llx::builtins
