// The call contract between the executor and the functions it calls: what every step and every
// handler answers (StepResult), the two handler shapes, and the vocabulary through which the
// executor reaches the builtin tables.
//
// The executor stands below the builtins: it knows them only through Vocabulary(), declared here
// and defined by the builtin tables (llx/builtins), which are linked into the same library.
//
// The handler contract. A bound handler gets the block executor, the resolved bound value (it
// carries no error; its value may be absent), the chunk (its Id is the key, its Function's Args
// are the call's arguments as primitives) and the chunk's code reference; a global handler gets
// the block executor, the chunk's function record and the reference. Either returns one of four
// shapes:
//   {value, 0, none}    done: the executor caches the value under ref, the chain reports it
//   {none, dep, none}   an argument is not ready; resolving it registered ref to run after dep
//   {none, 0, none}     the answer comes later: the handler started work whose completion caches
//                       the value under ref itself and calls triggerChain
//   {any, any, error}   failed: the executor caches an error-only value under ref (for a global
//                       function the chain does, unless it is the not-ready error)
// A handler never returns a value together with a dependency and never caches its own finished
// value. Handlers take no lock of their own and never change the bound value, the arguments or a
// shared value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "llx.vt.h"
#include "llx/rawdata.h"
#include "utils/error.h"

namespace llx::exec {

class BlockExecutor;

// What every step of the executor and every handler answers: a value, a code reference to wait
// for, an error (see the contract above).
struct StepResult {
  RawDataPtr data;
  uint64_t ref = 0;
  utils::Error err;
};

using BoundHandler = StepResult (*)(BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk,
                                    uint64_t ref);
using GlobalHandler = StepResult (*)(BlockExecutor& e, const vesk::llx::Function& fn, uint64_t ref);

// The value form of a bound operator row whose answer follows from its two operands alone: no
// host, no block run, no later answer. Its handler resolves the first argument before anything
// else and fails with that argument's error; given the values of a binding and an argument that
// carry no error, this writes into `out` the value the handler answers (its type, value and
// error). The executor uses it to run a block per element in one pass.
using PureOp = void (*)(const Value& bind, const Value& arg, RawData& out);

// The builtin functions as the executor calls them.
struct VocabularyTable {
  // A call bound to a value: the dispatch to a resource field or a row of the bound table.
  StepResult (*bound)(BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref);
  // A global function by name: (handler, found). Found without handler is a broken table; not
  // found means the name is a resource to create.
  std::pair<GlobalHandler, bool> (*global)(std::string_view name);
  // The value form of the row a bound call of that key reaches on a value of that kind (never
  // a resource), or nullptr when the row has none.
  PureOp (*pure)(uint8_t kind, const std::string& key);
};
const VocabularyTable& Vocabulary();

}  // namespace llx::exec
