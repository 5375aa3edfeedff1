// The syntax tree between the parser and the resolver: one node type, its kind saying which of
// the members are used. Every node knows where it starts (for errors) and the source range it
// covers (a statement's label is its text).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "llx/compiler/diagnostics.h"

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
    Unary,   // text (! or -) base
    Binary,  // base text rhs
    List,    // [items]
    Map,     // {keys[i]: items[i]}
    If,      // if (items[i]) blocks[i] ... else elseBlock
  };

  Kind kind;
  Pos pos;             // the token that names the node: the name, the operator, the bracket
  size_t start = 0;    // source range covered, for labels
  size_t end = 0;
  int depth = 1;       // height of the tree below and including this node

  std::string text;
  int64_t ival = 0;
  bool intOverflow = false;  // INT 2^63 not negated
  double fval = 0;
  bool bval = false;

  NodePtr base, rhs;
  bool hasArgs = false;
  std::vector<Arg> args;
  std::vector<NodePtr> items;
  std::vector<std::string> keys;
  std::vector<Pos> keyPos;

  // If: one block per condition, and the else block (may be absent). A block node here has
  // kind Block, no base, and its statements in items.
  std::vector<NodePtr> blocks;
  NodePtr elseBlock;

  Node(Kind k, Pos p) : kind(k), pos(p), start(p.offset), end(p.offset) {}
};

// One statement of the query: its tree and its text.
struct Statement {
  NodePtr node;
};

}  // namespace llx::compiler
