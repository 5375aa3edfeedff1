// The third phase: names and types. Walks each statement's tree, finds what every name means
// (a block's value `_`, a field of it, a resource of the schema, a global function, a property),
// picks the builtin row of every method and operator from the operand types, works out each
// result type, and has the emitter write the chunks.
#pragma once

#include <string_view>

#include "llx/compiler/ast.h"
#include "llx/compiler/compiler.h"
#include "llx/compiler/diagnostics.h"
#include "llx/compiler/emitter.h"

namespace llx::compiler {

// Compiles the statements of block 1, in order, into the emitter. Errors go to diags; a
// statement with an error adds no entrypoint.
void Resolve(const std::vector<NodePtr>& statements, std::string_view source, const Options& opts,
             Diagnostics& diags, Emitter& em);

}  // namespace llx::compiler
