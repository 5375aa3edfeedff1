// The global functions: calls without a bound value, looked up by name in the global-function
// table (if, switch, expect, score, typeof, return, the block call, createResource) and the
// casts (string, $regex, int, float, bool, dict, version/semver, ip). A name the table lacks
// constructs a resource of that name (the executor's runGlobalFunction).
//
// Every handler keeps the call contract of llx/exec/call.h with the global signature
// (block executor, the chunk's function record, the calling reference). Each file adds its rows
// to the global-function table with the Register function at its bottom.
#pragma once

#include "llx/builtins/builtins.h"

namespace llx::builtins {

// control.cpp
StepResult expectV2(exec::BlockExecutor& e, const vesk::llx::Function& fn, uint64_t ref);
StepResult ifCallV2(exec::BlockExecutor& e, const vesk::llx::Function& fn, uint64_t ref);
StepResult switchCallV2(exec::BlockExecutor& e, const vesk::llx::Function& fn, uint64_t ref);
StepResult scoreCallV2(exec::BlockExecutor& e, const vesk::llx::Function& fn, uint64_t ref);
StepResult typeofCallV2(exec::BlockExecutor& e, const vesk::llx::Function& fn, uint64_t ref);
StepResult blockV2(exec::BlockExecutor& e, const vesk::llx::Function& fn, uint64_t ref);
StepResult returnCallV2(exec::BlockExecutor& e, const vesk::llx::Function& fn, uint64_t ref);
StepResult globalCreateResource(exec::BlockExecutor& e, const vesk::llx::Function& fn, uint64_t ref);

// casts.cpp
StepResult stringCall(exec::BlockExecutor& e, const vesk::llx::Function& fn, uint64_t ref);
StepResult regexCall(exec::BlockExecutor& e, const vesk::llx::Function& fn, uint64_t ref);
StepResult floatCall(exec::BlockExecutor& e, const vesk::llx::Function& fn, uint64_t ref);
StepResult intCall(exec::BlockExecutor& e, const vesk::llx::Function& fn, uint64_t ref);
StepResult boolCall(exec::BlockExecutor& e, const vesk::llx::Function& fn, uint64_t ref);
StepResult dictCall(exec::BlockExecutor& e, const vesk::llx::Function& fn, uint64_t ref);
StepResult versionCall(exec::BlockExecutor& e, const vesk::llx::Function& fn, uint64_t ref);
StepResult ipCall(exec::BlockExecutor& e, const vesk::llx::Function& fn, uint64_t ref);

// The rows of each file, in the order the listing shows them.
void RegisterControlGlobals(GlobalTable& t);  // control.cpp
void RegisterCastGlobals(GlobalTable& t);     // casts.cpp

// The kind of a version text: 1 plain, 2 semantic, 3 with a Debian epoch ("1:2.3.4"), 4 with a
// Python epoch ("1!2.3.4").
int versionKindOf(std::string_view text);

}  // namespace llx::builtins
