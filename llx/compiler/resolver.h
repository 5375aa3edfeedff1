// The third phase: names and types. Walks each statement's tree, finds what every name means
// (a block's value `_`, a field of it, a resource of the schema, a global function, a property),
// picks the builtin row of every method and operator from the operand types, works out each
// result type, and has the emitter write the chunks.
#pragma once

#include <memory>
#include <string_view>

#include "llx/compiler/ast.h"
#include "llx/compiler/diagnostics.h"
#include "llx/compiler/emitter.h"
#include "llx/compiler/options.h"

namespace llx::compiler {

// Compiles the statements of block 1, one at a time and in order, into the emitter. Errors go to
// diags; a statement with an error adds no entrypoint.
class Resolver {
 public:
  Resolver(std::string_view source, const Options& opts, Diagnostics& diags, Emitter& em);
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // Counts the labels the statement will make toward the code's cost. Called for every statement
  // before the first is compiled, so that a text whose labels pass the limit is refused before
  // any label exists.
  void ReserveLabels(const Node& statement);

  // The tree is spent as it is compiled: the elements of a long literal are freed as they become
  // values.
  void Statement(Node& statement);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace llx::compiler
