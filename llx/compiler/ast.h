// The syntax tree between the parser and the resolver: one node type, its kind saying which of
// the members are used. Every node knows where it starts (for errors) and the source range it
// covers (a statement's label is its text). Members only a few kinds use sit in a side record,
// so that the many small nodes of a long literal stay small.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "llx/compiler/diagnostics.h"
#include "llx/compiler/operators.h"

namespace llx::compiler {

struct Node;
using NodePtr = std::unique_ptr<Node>;

struct Arg {
  std::string name;  // empty for a positional argument
  Pos namePos;
  NodePtr value;
};

struct Node {
  enum Kind : uint8_t {
    Int,     // ival (already negated when folded from a minus)
    Float,   // fval
    String,  // text
    Regex,   // text: the pattern
    Bool,    // bval
    Null,
    Name,    // text; hasArgs/args: NAME(args)
    Field,   // base.text; hasArgs/args: base.NAME(args)
    Index,   // base[rhs]
    Block,   // base { items }: a block after a value
    Unary,   // op (! or -) base
    Binary,  // base op rhs
    List,    // [items]
    Map,     // {keys[i]: items[i]}
    If,      // if (items[i]) blocks[i] ... else elseBlock
  };

  // The members of calls, maps and ifs.
  struct More {
    std::vector<Arg> args;
    std::vector<std::string> keys;
    std::vector<Pos> keyPos;
    // If: one block per condition, and the else block (may be absent). A block node here has
    // kind Block, no base, and its statements in items.
    std::vector<NodePtr> blocks;
    NodePtr elseBlock;
  };

  Kind kind;
  Op op = Op::None;
  bool hasArgs = false;
  bool intOverflow = false;  // INT 2^63 not negated
  bool bval = false;
  int depth = 1;       // height of the tree below and including this node
  Pos pos;             // the token that names the node: the name, the operator, the bracket
  size_t start = 0;    // source range covered, for labels
  size_t end = 0;

  std::string text;
  union {
    int64_t ival = 0;
    double fval;
  };

  NodePtr base, rhs;
  std::vector<NodePtr> items;
  std::unique_ptr<More> more;

  Node(Kind k, Pos p) : kind(k), pos(p), start(p.offset), end(p.offset) {}

  More& Extra() {
    if (!more) more = std::make_unique<More>();
    return *more;
  }
  const std::vector<Arg>& args() const { return more ? more->args : kNoMore.args; }
  const std::vector<std::string>& keys() const { return more ? more->keys : kNoMore.keys; }
  const std::vector<Pos>& keyPos() const { return more ? more->keyPos : kNoMore.keyPos; }
  const std::vector<NodePtr>& blocks() const { return more ? more->blocks : kNoMore.blocks; }
  Node* elseBlock() const { return more ? more->elseBlock.get() : nullptr; }

 private:
  static inline const More kNoMore{};
};

}  // namespace llx::compiler
