// The first phase: query text to tokens. A NEWLINE token is kept where it can end a statement
// (outside parentheses and square brackets); spaces, tabs and `#` comments are dropped. A `/`
// starts a regular expression where a value is expected and divides elsewhere. A run of the same
// separator (`;;;`, blank lines) is one token: the parser skips them alike. Tokens are small and
// hold no text of their own; a name is read from the source, a decoded string from the list's
// side table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "llx/compiler/diagnostics.h"
#include "llx/compiler/operators.h"

namespace llx::compiler {

enum class Tok : uint8_t {
  End,
  Newline,
  Semi,
  Comma,
  Colon,
  Dot,
  LParen,
  RParen,
  LBrack,
  RBrack,
  LBrace,
  RBrace,
  Int,
  Float,
  String,
  Regex,
  Name,
  True,
  False,
  Null,
  If,
  Else,
  Op,     // op says which
  Error,  // already reported
};

struct Token {
  Tok kind = Tok::End;
  compiler::Op op = compiler::Op::None;
  uint32_t length = 0;  // bytes of source the token covers
  Pos pos;
  // INT as written (a minus sign is a separate token); FLOAT's bits; for STRING and REGEX the
  // index of the decoded text (the pattern) in Tokens::texts.
  uint64_t value = 0;

  size_t End() const { return pos.offset + length; }
};

// The most tokens a query may have. Every later phase grows with the tokens, so this bounds what
// a text of many small pieces (`1;1;1;...`, `[1,1,1,...]`) costs before anything else is built.
inline constexpr size_t kMaxTokens = size_t{1} << 20;

struct Tokens {
  std::string_view src;
  std::vector<Token> list;
  std::vector<std::string> texts;
  bool tooMany = false;  // lexing stopped at kMaxTokens, which is reported

  // A name as written, the decoded text of a string, the pattern of a regex.
  std::string_view Text(const Token& t) const;
  double Float(const Token& t) const;
};

// Every token of the source, the last being End. Lexical errors become Error tokens and are
// added to diags. A source of more than kMaxTokens tokens is an error at the first token past the
// limit, where the list ends. The source must be valid UTF-8.
Tokens Lex(std::string_view src, Diagnostics& diags);

const char* TokName(Tok t);

}  // namespace llx::compiler
