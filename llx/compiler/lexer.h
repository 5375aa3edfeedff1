// The first phase: query text to tokens. A NEWLINE token is kept where it can end a statement
// (outside parentheses and square brackets); spaces, tabs and `#` comments are dropped. A `/`
// starts a regular expression where a value is expected and divides elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "llx/compiler/diagnostics.h"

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
  Op,     // || && == != < <= > >= =~ !~ + - * / !
  Error,  // already reported
};

struct Token {
  Tok kind = Tok::End;
  Pos pos;
  size_t end = 0;    // offset just past the token
  std::string text;  // a name, an operator, the decoded text of a string, the pattern of a regex
  uint64_t ival = 0; // INT, as written (a minus sign is a separate token)
  double fval = 0;   // FLOAT
};

// Every token of the source, the last being End. Lexical errors become Error tokens and are
// added to diags.
std::vector<Token> Lex(std::string_view src, Diagnostics& diags);

const char* TokName(Tok t);

}  // namespace llx::compiler
