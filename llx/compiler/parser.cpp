/*
 * Recursive-descent parser over the lexer's token list, handing each top-level statement's tree to
 * a callback as soon as it is built. Binary expressions go by precedence climbing over the
 * operator table. Below them come unary operators with constant folding, then postfix fields,
 * calls, indexes and blocks, then primary values, maps and if chains. Each error is reported once
 * and thrown as Fail. Run catches it and skips to the next separator at bracket level zero, so
 * later statements are still parsed. Recursion depth and tree height are both held to kMaxDepth.
 */
#include "llx/compiler/parser.h"

#include <algorithm>
#include <climits>

namespace llx::compiler {

namespace {

// Thrown only after the error has been reported, or for a lexer Error token that was reported
// already; it carries nothing.
struct Fail {};

bool isOp(const Token& t, Op op) { return t.kind == Tok::Op && t.op == op; }

class Parser {
 public:
  Parser(const Tokens& toks, Diagnostics& d) : toks_(toks), t_(toks.list), d_(d) {}

  void Run(const std::function<void(NodePtr)>& each) {
    while (true) {
      while (peek().kind == Tok::Newline || peek().kind == Tok::Semi) next();
      // Stops at the end of input, and also once the diagnostics say they are full, so a badly
      // broken text is not parsed to its end.
      if (peek().kind == Tok::End || d_.Full()) break;
      // The per-statement state is reset before each statement, because a failed statement may
      // leave brackets open or chained_ set.
      brackets_ = 0;
      chained_ = false;
      try {
        NodePtr n = expr();
        const Token& tk = peek();
        // A statement must end at a separator or at End; anything else, such as a second
        // comparison cut off by chained_, is reported here.
        if (tk.kind != Tok::Newline && tk.kind != Tok::Semi && tk.kind != Tok::End)
          unexpected(tk, "the end of the statement");
        each(std::move(n));
      } catch (const Fail&) {
        recover();
      }
    }
  }

 private:
  const Tokens& toks_;
  const std::vector<Token>& t_;
  Diagnostics& d_;
  size_t i_ = 0;
  int brackets_ = 0;  // brackets opened and not closed since the statement began
  int rec_ = 0;       // recursion depth
  bool chained_ = false;

  // Past the end, peek answers the last token, which is always End, so any lookahead distance is
  // in range.
  const Token& peek(size_t k = 0) const { return t_[std::min(i_ + k, t_.size() - 1)]; }
  const Token& next() {
    const Token& tk = t_[i_];
    switch (tk.kind) {
      case Tok::LParen: case Tok::LBrack: case Tok::LBrace: ++brackets_; break;
      // The count never goes below zero, so a stray closing bracket cannot make recover miss a
      // separator later.
      case Tok::RParen: case Tok::RBrack: case Tok::RBrace: brackets_ = std::max(0, brackets_ - 1); break;
      default: break;
    }
    // next never moves past the final End token; loops that wait for End therefore stop.
    if (i_ + 1 < t_.size()) ++i_;
    return tk;
  }
  size_t prevEnd() const { return i_ == 0 ? 0 : t_[i_ - 1].End(); }
  std::string text(const Token& tk) const { return std::string(toks_.Text(tk)); }

  [[noreturn]] void fail(Pos p, std::string msg) {
    d_.Add(p, std::move(msg));
    throw Fail{};
  }
  [[noreturn]] void unexpected(const Token& tk, const std::string& wanted) {
    // The lexer has already reported this token, so it is only thrown, not reported a second time.
    if (tk.kind == Tok::Error) throw Fail{};  // reported by the lexer
    std::string found;
    switch (tk.kind) {
      case Tok::Name: found = "`" + text(tk) + "`"; break;
      case Tok::Op: found = "`" + std::string(OpText(tk.op)) + "`"; break;
      default: found = TokName(tk.kind);
    }
    fail(tk.pos, "expected " + wanted + ", found " + found);
  }
  const Token& expect(Tok k) {
    if (peek().kind != k) unexpected(peek(), TokName(k));
    return next();
  }

  // Skips the rest of a broken statement: up to its separator at the statement's own level.
  void recover() {
    while (peek().kind != Tok::End) {
      // Separators inside brackets opened in the broken statement are skipped. Newlines within `(`
      // and `[` never reach the parser at all, but those within `{` do.
      if ((peek().kind == Tok::Newline || peek().kind == Tok::Semi) && brackets_ == 0) return;
      next();
    }
  }

  // An RAII guard on recursion depth: construction fails past kMaxDepth, and the destructor undoes
  // the count even when Fail unwinds the stack.
  struct Depth {
    Parser& p;
    Depth(Parser& parser, Pos pos) : p(parser) {
      if (p.rec_ >= kMaxDepth) p.fail(pos, "nesting deeper than " + std::to_string(kMaxDepth) + " levels");
      ++p.rec_;
    }
    ~Depth() { --p.rec_; }
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;
  };

  NodePtr make(Node::Kind k, Pos p) { return std::make_unique<Node>(k, p); }
  // Closes a node: its end, and its height checked against the limit.
  NodePtr done(NodePtr n) {
    // The node's end is widened to the end of the last consumed token, so a node closed after its
    // children spans all of them.
    n->end = std::max(n->end, prevEnd());
    int d = 0;
    auto see = [&](const NodePtr& c) {
      if (c) d = std::max(d, c->depth);
    };
    see(n->base);
    see(n->rhs);
    for (const auto& c : n->items) see(c);
    if (n->more) {
      see(n->more->elseBlock);
      for (const auto& a : n->more->args) see(a.value);
      for (const auto& c : n->more->blocks) see(c);
    }
    // Height is one more than the tallest child. This catches deep trees built by iteration, such
    // as a long `a.b.c...` chain, which the recursion guard does not see.
    n->depth = d + 1;
    if (n->depth > kMaxDepth) fail(n->pos, "nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    return n;
  }

  NodePtr binary(NodePtr l, const Token& op, NodePtr r) {
    auto n = make(Node::Binary, op.pos);
    n->start = l->start;
    n->op = op.op;
    n->base = std::move(l);
    n->rhs = std::move(r);
    return done(std::move(n));
  }

  NodePtr expr() {
    Depth guard(*this, peek().pos);
    NodePtr n = binaryAbove(1);
    chained_ = false;
    return n;
  }

  // Operators binding at least as tight as minPrec, by the precedence table, left to right.
  // Comparisons do not chain: a second one ends the whole expression (chained_), where the
  // caller reports what it finds.
  NodePtr binaryAbove(int minPrec) {
    // maxPrec starts unbounded and drops below the comparison level once a comparison has been
    // taken at this level.
    NodePtr l = unary();
    int maxPrec = INT_MAX;
    while (true) {
      const Token& tk = peek();
      const int p = tk.kind == Tok::Op ? Precedence(tk.op) : 0;
      if (p == 0 || p < minPrec) return l;
      // For `a == b == c`, the first `==` makes a == b and sets maxPrec to 2. The second `==` has
      // precedence 3, which is above 2, so chained_ ends the expression and Run reports the `==`.
      if (p > maxPrec) {
        chained_ = true;
        return l;
      }
      const Token& op = next();
      // The right operand only takes operators binding tighter than this one, which makes equal
      // precedence associate left: `a - b - c` is (a - b) - c.
      l = binary(std::move(l), op, binaryAbove(p + 1));
      // Set by a nested level, for example the right side of `&&` in `x && a == b == c`; every
      // level returns so the whole expression ends.
      if (chained_) return l;
      if (p == kComparisonPrecedence) maxPrec = p - 1;
    }
  }

  NodePtr unary() {
    if (isOp(peek(), Op::Not) || isOp(peek(), Op::Sub)) {
      Depth guard(*this, peek().pos);
      const Token& op = next();
      NodePtr operand = unary();
      // Constants are folded, so that -1 is a literal (an index, for one).
      if (op.op == Op::Sub && operand->kind == Node::Int && (operand->intOverflow || operand->ival != INT64_MIN)) {
        operand->ival = operand->intOverflow ? INT64_MIN : -operand->ival;
        operand->intOverflow = false;
        // The folded literal is moved to start at the minus sign, so messages point at the whole
        // `-1`.
        operand->pos = op.pos;
        operand->start = op.pos.offset;
        return operand;
      }
      if (op.op == Op::Sub && operand->kind == Node::Float) {
        operand->fval = -operand->fval;
        operand->pos = op.pos;
        operand->start = op.pos.offset;
        return operand;
      }
      if (op.op == Op::Not && operand->kind == Node::Bool) {
        operand->bval = !operand->bval;
        operand->pos = op.pos;
        operand->start = op.pos.offset;
        return operand;
      }
      auto n = make(Node::Unary, op.pos);
      n->op = op.op;
      n->base = std::move(operand);
      return done(std::move(n));
    }
    return postfix();
  }

  NodePtr postfix() {
    NodePtr n = primary();
    while (true) {
      const Token& tk = peek();
      if (tk.kind == Tok::Dot) {
        next();
        const Token& name = peek();
        if (name.kind != Tok::Name) unexpected(name, "a name after `.`");
        next();
        auto f = make(Node::Field, name.pos);
        f->start = n->start;
        f->text = text(name);
        f->base = std::move(n);
        // Only a call takes the extra level; a plain field access adds none.
        if (peek().kind == Tok::LParen) {
          // A method's arguments may be the statements of a block (where, map, all, ...), which
          // take a few times the stack of a plain value to compile: they are a level of their own.
          Depth guard(*this, peek().pos);
          args(*f);
        }
        n = done(std::move(f));
      } else if (tk.kind == Tok::LBrack) {
        // The index expression is parsed whole, so `a[1 + 2]` takes any expression up to the `]`.
        const Token& open = next();
        auto x = make(Node::Index, open.pos);
        x->start = n->start;
        x->base = std::move(n);
        x->rhs = expr();
        expect(Tok::RBrack);
        n = done(std::move(x));
      } else if (tk.kind == Tok::LBrace) {
        auto b = block();
        b->start = n->start;
        b->base = std::move(n);
        n = done(std::move(b));
      } else {
        return n;
      }
    }
  }

  void args(Node& n) {
    expect(Tok::LParen);
    n.hasArgs = true;
    if (peek().kind == Tok::RParen) {
      next();
      return;
    }
    while (true) {
      Arg a;
      // `name:` marks a named argument only with a colon right after the name; otherwise the name
      // starts the value.
      if (peek().kind == Tok::Name && peek(1).kind == Tok::Colon) {
        a.name = text(peek());
        a.namePos = peek().pos;
        next();
        next();
      }
      a.value = expr();
      n.Extra().args.push_back(std::move(a));
      if (peek().kind == Tok::Comma) {
        next();
        continue;
      }
      if (peek().kind == Tok::RParen) {
        next();
        return;
      }
      unexpected(peek(), "`,` or `)`");
    }
  }

  static bool startsValue(const Token& t) {
    switch (t.kind) {
      case Tok::Int: case Tok::Float: case Tok::String: case Tok::Regex: case Tok::Name: case Tok::True:
      case Tok::False: case Tok::Null: case Tok::LParen: case Tok::LBrack: case Tok::LBrace: case Tok::If:
        return true;
      case Tok::Op:
        return t.op == Op::Not || t.op == Op::Sub;
      default:
        return false;
    }
  }

  // { stmt { [SEP | ","] stmt } }
  NodePtr block() {
    Depth guard(*this, peek().pos);
    const Token& open = expect(Tok::LBrace);
    auto b = make(Node::Block, open.pos);
    while (true) {
      while (peek().kind == Tok::Newline || peek().kind == Tok::Semi || peek().kind == Tok::Comma) next();
      if (peek().kind == Tok::RBrace) {
        next();
        return done(std::move(b));
      }
      // A token that cannot start a value is reported as where the closing `}` was expected.
      if (!startsValue(peek())) unexpected(peek(), "`}`");
      b->items.push_back(expr());
    }
  }

  size_t skipNewlinesAhead(size_t k) const {
    while (peek(k).kind == Tok::Newline) ++k;
    return k;
  }

  NodePtr primary() {
    const Token& tk = peek();
    switch (tk.kind) {
      case Tok::Int: {
        next();
        auto n = make(Node::Int, tk.pos);
        // 2^63 does not fit an int64; it is flagged so that a minus in front can fold it into
        // INT64_MIN.
        if (tk.value > static_cast<uint64_t>(INT64_MAX)) {
          n->intOverflow = true;
        } else {
          n->ival = static_cast<int64_t>(tk.value);
        }
        return done(std::move(n));
      }
      case Tok::Float: {
        next();
        auto n = make(Node::Float, tk.pos);
        n->fval = toks_.Float(tk);
        return done(std::move(n));
      }
      case Tok::String:
      case Tok::Regex: {
        next();
        auto n = make(tk.kind == Tok::String ? Node::String : Node::Regex, tk.pos);
        n->text = text(tk);
        return done(std::move(n));
      }
      case Tok::True:
      case Tok::False: {
        next();
        auto n = make(Node::Bool, tk.pos);
        n->bval = tk.kind == Tok::True;
        return done(std::move(n));
      }
      case Tok::Null:
        next();
        return done(make(Node::Null, tk.pos));
      case Tok::Name: {
        next();
        auto n = make(Node::Name, tk.pos);
        n->text = text(tk);
        if (peek().kind == Tok::LParen) args(*n);
        return done(std::move(n));
      }
      case Tok::LParen: {
        next();
        NodePtr e = expr();
        expect(Tok::RParen);
        // Parentheses add no node: the inner node is only widened to cover them, so `(1)` is still
        // a literal.
        e->start = tk.pos.offset;
        e->end = prevEnd();
        return e;
      }
      case Tok::LBrack: {
        next();
        auto n = make(Node::List, tk.pos);
        while (peek().kind != Tok::RBrack) {
          n->items.push_back(expr());
          if (peek().kind == Tok::Comma) {
            next();
          } else if (peek().kind != Tok::RBrack) {
            unexpected(peek(), "`,` or `]`");
          }
        }
        next();
        return done(std::move(n));
      }
      case Tok::LBrace: {
        // Newlines are skipped in the lookahead, so a map may put its first key on the next line.
        // A `{` not followed by a string and `:` is a block with no value before it, which is an
        // error.
        size_t k = skipNewlinesAhead(1);
        if (peek(k).kind != Tok::String || peek(skipNewlinesAhead(k + 1)).kind != Tok::Colon)
          fail(tk.pos, "a block must follow a value (a map starts with a string key and `:`)");
        return map();
      }
      case Tok::If:
        return ifExpr();
      default:
        unexpected(tk, "a value");
    }
  }

  NodePtr map() {
    const Token& open = next();
    auto n = make(Node::Map, open.pos);
    auto skip = [&] {
      while (peek().kind == Tok::Newline) next();
    };
    while (true) {
      skip();
      // An empty map is never seen here, since the lookahead demands a key. A `}` after a trailing
      // comma, as in `{"a": 1,}`, ends the map.
      if (peek().kind == Tok::RBrace && !n->items.empty()) break;
      const Token& key = peek();
      if (key.kind != Tok::String) unexpected(key, "a string key");
      next();
      skip();
      expect(Tok::Colon);
      skip();
      n->Extra().keys.push_back(text(key));
      n->Extra().keyPos.push_back(key.pos);
      n->items.push_back(expr());
      skip();
      if (peek().kind == Tok::Comma) {
        next();
        continue;
      }
      skip();
      if (peek().kind != Tok::RBrace) unexpected(peek(), "`,` or `}`");
    }
    next();
    return done(std::move(n));
  }

  NodePtr ifExpr() {
    const Token& kw = next();
    auto n = make(Node::If, kw.pos);
    while (true) {
      expect(Tok::LParen);
      n->items.push_back(expr());
      expect(Tok::RParen);
      if (peek().kind != Tok::LBrace) unexpected(peek(), "`{`");
      n->Extra().blocks.push_back(block());
      // `else` may be on a later line. Without it, the newlines are left in place to end the
      // statement.
      size_t k = skipNewlinesAhead(0);
      if (peek(k).kind != Tok::Else) break;
      while (peek().kind == Tok::Newline) next();
      next();  // else
      if (peek().kind == Tok::If) {
        // `else if` loops to read another condition and block into the same If node, so the chain
        // stays flat.
        next();
        continue;
      }
      if (peek().kind != Tok::LBrace) unexpected(peek(), "`{` or `if` after `else`");
      n->Extra().elseBlock = block();
      break;
    }
    return done(std::move(n));
  }
};

}  // namespace

// The callback gets each statement's tree as soon as it is parsed, in source order.
void Parse(const Tokens& tokens, Diagnostics& diags, const std::function<void(NodePtr)>& each) {
  Parser(tokens, diags).Run(each);
}

}  // namespace llx::compiler
