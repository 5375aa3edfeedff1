// The builtin vocabulary of the query language: the bound-function table (value kind, then
// function key, then the row with its handler) and the global-function table, with the
// contract every handler keeps and the helpers that spell table keys.
//
// A family of builtins lives in one file under llx/builtins/ (or llx/globals/): its handlers as
// static functions, then one Register...(BoundTable&) at the bottom that adds its rows:
//
//   void RegisterOrderingOps(BoundTable& t) {
//     t.Add(types::KindInt, Op("<", types::KindInt), ROW(intLTIntV2));
//     t.Add(types::KindInt, Op("+", types::KindInt), ROW(intPlusIntV2)).Typ(types::KindInt);
//     t.Add(types::KindVersion, "epoch", ROW(versionEpoch)).NoLabel();
//   }
//
// and table.cpp calls every family's Register function. ROW records the handler's own name, so the
// table can be listed (`llx-run --builtins`) and checked. A row's label defaults to the key's
// operator or name (the key without its type-code bytes); NoLabel() and Label() are for the rows
// that differ.
//
// The global functions (llx/globals) register their rows the same way, into the GlobalTable, with
// one Register...(GlobalTable&) at the bottom of each of their files.
//
// Every handler keeps the call contract of llx/exec/call.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "llx.vt.h"
#include "llx/exec/call.h"
#include "llx/exec/code.h"
#include "llx/rawdata.h"
#include "types/types.h"
#include "utils/error.h"

namespace re2 {
class RE2;
}

namespace llx::builtins {

using exec::BoundHandler;
using exec::GlobalHandler;
using exec::StepResult;
// For the query compiler: from the two operand types, the key of the typed row that serves them.
using CompilerHook = std::function<utils::Expected<std::string>(const types::Type& left, const types::Type& right)>;

// For the query compiler: the type a call answers, from the binding's type and the types of the
// call's arguments as the query writes them (a block counts as the type its block answers). Every
// row says what it answers: Typ() where the table fixes the type, otherwise one of the rules of
// result_types.h, set with Returns() beside the row. The dispatcher never calls them.
using ResultRule = types::Type (*)(const types::Type& bind, const std::vector<types::Type>& args);

// One row of the bound-function table.
struct Row {
  CompilerHook Compiler;      // list operator rows only; the dispatcher never calls it
  BoundHandler f = nullptr;   // absent only on rows that carry a compile hook alone
  std::string Handler;        // the handler's name, as ROW records it; empty without handler
  std::string Label;          // mostly the operator or the function name
  types::Type Typ;            // result type, on arithmetic rows only
  ResultRule Result = nullptr;  // the answer type of every row without Typ

  // For the query compiler, which takes the language's vocabulary from these; the dispatcher
  // never reads them.
  // The written argument that is a block, run per element or once on the value (counted from
  // 0); -1: none. Errors call it BlockIs ("block", "condition").
  int BlockArg = -1;
  const char* BlockIs = "block";
  // The block over a map or a dict gets the entry's key (`key`) and its value (`_`).
  bool BlockGetsKey = false;
  // A quantifier ($all, $any, $one, $none), written without its `$`: the filter row whose kept
  // elements it counts. `xs.all(c)` is `$all` on `xs.$whereNot(c)`.
  std::string Counts;
};

// A row under construction; ROW(name) makes one from a handler.
struct RowSpec {
  BoundHandler f = nullptr;
  const char* name = "";
};
#define ROW(handler) ::llx::builtins::RowSpec{&(handler), #handler}
// A row without handler (compile hook only).
inline constexpr RowSpec kNoHandler{};

// ---- keys ----

// An operator or name followed by the argument's kind byte: Op("==", KindInt) is "==\x05".
std::string Op(std::string_view op, types::Kind arg);
// An operator followed by a typed list: OpList("==", KindInt) is "==\x19\x05".
std::string OpList(std::string_view op, types::Kind elem);
// A list row: the bound list's element kind (or any), the operator and the argument type bytes.
std::string ElemOp(types::Kind elem, std::string_view op, std::string_view argType);
// The label a key gets unless its row says otherwise: the key without its type-code bytes.
std::string DefaultLabel(std::string_view key);

// ---- the bound-function table ----

class BoundTable {
 public:
  // Adjusts the row just added.
  class RowRef {
   public:
    explicit RowRef(Row& r) : r_(r) {}
    RowRef& Label(std::string l) {
      r_.Label = std::move(l);
      return *this;
    }
    RowRef& NoLabel() { return Label(""); }
    RowRef& Typ(types::Type t) {
      r_.Typ = std::move(t);
      return *this;
    }
    RowRef& Returns(ResultRule rule) {
      r_.Result = rule;
      return *this;
    }
    RowRef& Compiler(CompilerHook h) {
      r_.Compiler = std::move(h);
      return *this;
    }
    // The written argument `arg` is a block; `is` names it in errors.
    RowRef& Block(int arg = 0, const char* is = "block") {
      r_.BlockArg = arg;
      r_.BlockIs = is;
      return *this;
    }
    RowRef& Condition(int arg = 0) { return Block(arg, "condition"); }
    RowRef& BlockGetsKey() {
      r_.BlockGetsKey = true;
      return *this;
    }
    RowRef& Counts(std::string filter) {
      r_.Counts = std::move(filter);
      return *this;
    }

   private:
    Row& r_;
  };

  // Adds a row. A key added twice under one kind is a mistake in a family file and throws.
  RowRef Add(types::Kind kind, std::string key, RowSpec spec);

  // The kind's rows, or nullptr when the kind has none.
  const std::unordered_map<std::string, Row>* Kind(uint8_t kind) const;
  // The row for a value type and a key, or the lookup error of the dispatch.
  utils::Expected<Row> Lookup(const types::Type& t, std::string_view key) const;

  // Every row, sorted by kind byte then key bytes (unsigned).
  struct Entry {
    uint8_t kind;
    const std::string* key;
    const Row* row;
  };
  std::vector<Entry> Sorted() const;
  size_t size() const;

 private:
  std::map<uint8_t, std::unordered_map<std::string, Row>> kinds_;
};

// ---- the global-function table ----

class GlobalTable {
 public:
  struct Entry {
    std::string name;
    GlobalHandler f = nullptr;
    std::string handler;
    // The name a query calls it by, where that is not its own ($regex is written regex).
    std::string written;
  };
  // Adds a global function; a name added twice throws. The entry just added, to adjust.
  Entry& Add(std::string name, GlobalHandler f, const char* handlerName);
  // (entry, found).
  const Entry* Find(std::string_view name) const;
  // The entry a query calls by `name`: the one written so, else the one of that name.
  const Entry* FindWritten(std::string_view name) const;
  // In the order of adding.
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> index_;
};
#define GLOBAL(table, name, handler) (table).Add(name, &(handler), #handler)

// ---- the tables of this process ----

// Built on first use from every family's rows, then checked (ValidateBuiltins); never changed.
const BoundTable& BoundFunctions();
const GlobalTable& GlobalFunctions();

// Fills a table with every family's rows (what BoundFunctions() holds).
void RegisterAll(BoundTable& t);
void RegisterAllGlobals(GlobalTable& t);

// The start-up parity check: every key of the string kind must also be a key of the dict kind.
// Writes nothing and returns true when it holds; otherwise writes "Missing functions:" and one
// line per missing key to `out` and returns false.
bool ValidateBuiltins(const BoundTable& t, std::ostream& out);
// ValidateBuiltins on standard output; a failure ends the process (status 1) with the fatal log
// line "missing functions must be added".
void ValidateBuiltinsOrDie(const BoundTable& t);

// The lookup of the dispatch: the row for a value type and a key (a copy).
utils::Expected<Row> BuiltinFunctionV2(const types::Type& t, std::string_view key);

// The bound-call dispatch: a field read through the host for a resource whose schema has the
// field, else the table's handler; caches the handler's value or error under ref.
StepResult runBoundFunction(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk,
                            uint64_t ref);
// A field read of a resource through the host.
StepResult runResourceFunction(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk,
                               uint64_t ref);

// The key as the table listing and the parity check write it: double quotes, \a \b \t \n \v \f \r
// for the bytes 0x07 to 0x0d, \xNN (lower-case hex) for other bytes below 0x20 and for 0x7f, \" and
// \\ escaped, every other byte as it is.
std::string QuoteKey(std::string_view key);

// `llx-run --builtins`: the bound rows sorted, then the global functions in the order of adding.
void WriteTables(const BoundTable& b, const GlobalTable& g, std::ostream& out);

// ---- patterns and operator texts of the builtins ----

// Compiled once (RE2 syntax) and kept for the whole process.
// "^(\d+|[.])(\w*)$": a duration text of parse.duration, its number and its unit.
const re2::RE2& durationPattern();
// "([[:punct:]]|\s)+[\p{L}]": a run of punctuation or blanks and the letter camelcase raises.
const re2::RE2& camelCaseBoundaryPattern();

// "==", "!=", ">", "<", ">=", "<=", "&&", "||": the operators a comparison's label is recognised by.
inline const std::set<std::string, std::less<>>& comparableOperators() { return code::ComparableOperators(); }

}  // namespace llx::builtins
