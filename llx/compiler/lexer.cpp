/*
 * Turns query text into a Tokens list in one left-to-right pass. Run skips blanks and comments,
 * stamps each token with its position, and hands the character to scan, which either calls the
 * name, number, string or regex reader or reads punctuation and operators itself. Two pieces of
 * state steer the scan: the stack of open brackets decides whether a newline becomes a token, and
 * whether the last pushed token ends a value decides whether `/` opens a regex. Errors are added
 * to the diagnostics and leave an Error token in place, and scanning goes on after them.
 */
#include "llx/compiler/lexer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <string>

namespace llx::compiler {

// Wording for messages that name a kind of token; INT and FLOAT read alike, as "a number", because
// the user wrote both as numbers.
const char* TokName(Tok t) {
  switch (t) {
    case Tok::End: return "end of input";
    case Tok::Newline: return "end of line";
    case Tok::Semi: return "`;`";
    case Tok::Comma: return "`,`";
    case Tok::Colon: return "`:`";
    case Tok::Dot: return "`.`";
    case Tok::LParen: return "`(`";
    case Tok::RParen: return "`)`";
    case Tok::LBrack: return "`[`";
    case Tok::RBrack: return "`]`";
    case Tok::LBrace: return "`{`";
    case Tok::RBrace: return "`}`";
    case Tok::Int: return "a number";
    case Tok::Float: return "a number";
    case Tok::String: return "a string";
    case Tok::Regex: return "a regex";
    case Tok::Name: return "a name";
    case Tok::True: return "`true`";
    case Tok::False: return "`false`";
    case Tok::Null: return "`null`";
    case Tok::If: return "`if`";
    case Tok::Else: return "`else`";
    case Tok::Op: return "an operator";
    case Tok::Error: return "an error";
  }
  return "a token";
}

std::string_view Tokens::Text(const Token& t) const {
  // A string or regex token's text is the decoded copy in texts at index value, so escapes are
  // already resolved; every other kind is its exact slice of the source.
  if (t.kind == Tok::String || t.kind == Tok::Regex) return texts[t.value];
  return src.substr(t.pos.offset, t.length);
}

// FLOAT tokens store the double's bits in the 64-bit value field; this undoes the bit_cast made in
// number.
double Tokens::Float(const Token& t) const { return std::bit_cast<double>(t.value); }

namespace {

bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; }
bool isNameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Answers -1 for a non-hex character, which the callers use as their loop or failure test.
int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes a code point in 1 to 4 bytes by range; for example U+00E9 is below 0x800, so it becomes
// 0xC3 0xA9.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

class Lexer {
 public:
  Lexer(std::string_view src, Diagnostics& d) : s_(src), diags_(d) {}

  // Each pass reads one token. The token limit is checked before scanning, so the list ends with
  // an End token placed at the first token past kMaxTokens.
  Tokens Run() {
    out_.src = s_;
    while (true) {
      skipSpace();
      Token t;
      t.pos = here();
      if (i_ >= s_.size()) {
        t.kind = Tok::End;
        out_.list.push_back(t);
        // End is always the last token pushed, which lets the parser's peek clamp to it.
        return std::move(out_);
      }
      if (out_.list.size() >= kMaxTokens) {
        diags_.Add(t.pos, "the query has more than " + std::to_string(kMaxTokens) +
                              " tokens (names, numbers, strings, operators, brackets and separators), "
                              "the most a query may have");
        out_.tooMany = true;
        t.kind = Tok::End;
        out_.list.push_back(t);
        return std::move(out_);
      }
      char c = s_[i_];
      // A newline is consumed through advance so the line count and line start stay current; it
      // becomes a token only where keepNewlines allows.
      if (c == '\n') {
        advance();
        if (keepNewlines()) {
          t.kind = Tok::Newline;
          t.length = 1;
          push(t);
        }
        continue;
      }
      scan(t, c);
      // The length is measured from the start offset, so it also covers an error token's skipped
      // bytes.
      t.length = static_cast<uint32_t>(i_ - t.pos.offset);
      push(t);
    }
  }

 private:
  std::string_view s_;
  Diagnostics& diags_;
  size_t i_ = 0;
  int line_ = 1;
  size_t lineStart_ = 0;
  // Each close pops the last entry whatever its kind, and a close with nothing open is ignored.
  std::string brackets_;  // open ( [ { in order
  // True after a token that ends a value (a literal, a name or a closing bracket); scan then reads
  // `/` as division rather than as the start of a regex.
  bool valueBefore_ = false;
  Tokens out_;
  // Columns count characters: the count so far on the line, up to colAt_.
  size_t colAt_ = 0;
  int cols_ = 0;

  // Columns are counted incrementally from colAt_. The cache starts over from the line start when
  // it points before the current line or past i_. Only bytes that are not UTF-8 continuation bytes
  // count, so a two-byte `é` adds one column.
  Pos here() {
    if (colAt_ < lineStart_ || colAt_ > i_) {
      colAt_ = lineStart_;
      cols_ = 0;
    }
    for (; colAt_ < i_; ++colAt_) cols_ += (static_cast<unsigned char>(s_[colAt_]) & 0xC0) != 0x80;
    return Pos{line_, cols_ + 1, i_};
  }
  void advance() {
    if (s_[i_] == '\n') {
      ++line_;
      lineStart_ = i_ + 1;
    }
    ++i_;
  }
  // Inside `(` or `[` a line break is only layout; inside `{` it separates a block's statements,
  // as at the top level.
  bool keepNewlines() const { return brackets_.empty() || brackets_.back() == '{'; }

  void push(const Token& t) {
    // A separator repeated is one.
    if ((t.kind == Tok::Newline || t.kind == Tok::Semi) && !out_.list.empty() && out_.list.back().kind == t.kind)
      return;
    switch (t.kind) {
      case Tok::Int: case Tok::Float: case Tok::String: case Tok::Regex: case Tok::Name: case Tok::True:
      case Tok::False: case Tok::Null: case Tok::RParen: case Tok::RBrack: case Tok::RBrace:
        valueBefore_ = true;
        break;
      default:
        valueBefore_ = false;
    }
    out_.list.push_back(t);
  }

  // A `#` comment runs to the end of the line but leaves the newline itself for Run, so the line
  // still ends a statement.
  void skipSpace() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else if (c == '#') {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else {
        return;
      }
    }
  }

  void error(Token& t, Pos p, std::string msg) {
    diags_.Add(p, std::move(msg));
    t.kind = Tok::Error;
  }

  void scan(Token& t, char c) {
    // The order matters: a name starts with a letter, `_` or `$`, so a digit always begins a
    // number.
    if (isNameStart(c)) return name(t);
    if (isDigit(c)) return number(t);
    if (c == '"' || c == '\'') return string(t, c);
    // `/` opens a regex only where no value precedes: in `a / b` it divides, in `match(/x/)` it
    // opens a pattern.
    if (c == '/' && !valueBefore_) return regex(t);
    auto single = [&](Tok k) {
      ++i_;
      t.kind = k;
    };
    auto two = [&](char next) { return i_ + 1 < s_.size() && s_[i_ + 1] == next; };
    // OpOf maps the n bytes at i_ through the operator table; n is 2 only when the second
    // character makes a two-character operator.
    auto op = [&](size_t n) {
      t.kind = Tok::Op;
      t.op = OpOf(s_.substr(i_, n));
      i_ += n;
    };
    switch (c) {
      case ';': return single(Tok::Semi);
      case ',': return single(Tok::Comma);
      case ':': return single(Tok::Colon);
      case '.': return single(Tok::Dot);
      case '(': brackets_ += '('; return single(Tok::LParen);
      case '[': brackets_ += '['; return single(Tok::LBrack);
      case '{': brackets_ += '{'; return single(Tok::LBrace);
      case ')': case ']': case '}':
        if (!brackets_.empty()) brackets_.pop_back();
        return single(c == ')' ? Tok::RParen : c == ']' ? Tok::RBrack : Tok::RBrace);
      // A lone `|`, `&` or `=` breaks out of the switch and is reported below as unexpected.
      case '|': if (two('|')) return op(2); break;
      case '&': if (two('&')) return op(2); break;
      case '=': if (two('=') || two('~')) return op(2); break;
      // A lone `!` is the not operator, while `!=` and `!~` take two characters.
      case '!': return op(two('=') || two('~') ? 2 : 1);
      case '<': case '>': return op(two('=') ? 2 : 1);
      case '+': case '-': case '*': case '/': return op(1);
      default: break;
    }
    Pos p = here();
    const auto u = static_cast<unsigned char>(c);
    size_t n = 1;
    // The length comes from the lead byte, so the message quotes a whole character; it is clamped
    // at the end of input. Control bytes and DEL are shown by number.
    if (u >= 0xC0) n = u >= 0xF0 ? 4 : u >= 0xE0 ? 3 : 2;  // a whole character: the text is UTF-8
    n = std::min(n, s_.size() - i_);
    std::string shown = u < 0x20 || u == 0x7f ? "byte " + std::to_string(u) : "`" + std::string(s_.substr(i_, n)) + "`";
    i_ += n;
    error(t, p, "unexpected " + shown);
  }

  void name(Token& t) {
    size_t start = i_++;  // the first character may be `$`, which cannot follow
    while (i_ < s_.size() && isNameChar(s_[i_])) ++i_;
    const std::string_view text = s_.substr(start, i_ - start);
    if (text == "true") t.kind = Tok::True;
    else if (text == "false") t.kind = Tok::False;
    else if (text == "null") t.kind = Tok::Null;
    else if (text == "if") t.kind = Tok::If;
    else if (text == "else") t.kind = Tok::Else;
    else t.kind = Tok::Name;
  }

  // A number is read whole, including letters stuck to it, so that `12ab` or `0x1g` is reported as
  // one malformed number instead of a number followed by a name.
  void number(Token& t) {
    Pos p = here();
    size_t start = i_;
    if (s_[i_] == '0' && i_ + 1 < s_.size() && (s_[i_ + 1] == 'x' || s_[i_ + 1] == 'X')) {
      i_ += 2;
      uint64_t v = 0;
      bool any = false, over = false;
      while (i_ < s_.size() && hexVal(s_[i_]) >= 0) {
        // The overflow check runs before the shift: once v exceeds UINT64_MAX >> 4, shifting by
        // four would lose its high bits.
        if (v > (UINT64_MAX >> 4)) over = true;
        v = (v << 4) | static_cast<uint64_t>(hexVal(s_[i_]));
        any = true;
        ++i_;
      }
      bool trailing = i_ < s_.size() && isNameChar(s_[i_]);
      while (i_ < s_.size() && isNameChar(s_[i_])) ++i_;
      if (!any || trailing) return error(t, p, "malformed number `" + std::string(s_.substr(start, i_ - start)) + "`");
      // As with decimals, 2^63 is kept so that a minus sign can fold it into the smallest integer.
      if (over || v > (uint64_t{1} << 63)) return error(t, p, "integer out of range");
      t.kind = Tok::Int;
      t.value = v;
      return;
    }
    while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    bool isFloat = false;
    // A dot counts as a decimal point only when a digit follows, so `1.foo` lexes as the integer
    // 1, a dot and a name.
    if (i_ + 1 < s_.size() && s_[i_] == '.' && isDigit(s_[i_ + 1])) {
      isFloat = true;
      ++i_;
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    }
    // An exponent is taken only when digits follow it. Otherwise i_ stays before the `e`, which
    // the check below then reports, as in `1e`.
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      size_t k = i_ + 1;
      if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
      if (k < s_.size() && isDigit(s_[k])) {
        isFloat = true;
        i_ = k;
        while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
      }
    }
    std::string text(s_.substr(start, i_ - start));
    if (i_ < s_.size() && isNameChar(s_[i_])) {
      while (i_ < s_.size() && isNameChar(s_[i_])) ++i_;
      return error(t, p, "malformed number `" + std::string(s_.substr(start, i_ - start)) + "`");
    }
    if (isFloat) {
      double v = std::strtod(text.c_str(), nullptr);
      // strtod overflows to infinity for a text like `1e400`, which is rejected here.
      if (!std::isfinite(v)) return error(t, p, "number out of range");
      t.kind = Tok::Float;
      t.value = std::bit_cast<uint64_t>(v);
      return;
    }
    uint64_t v = 0;
    for (char d : text) {
      uint64_t digit = static_cast<uint64_t>(d - '0');
      // The test is done before multiplying, so v * 10 + digit never wraps around.
      if (v > (UINT64_MAX - digit) / 10) return error(t, p, "integer out of range");
      v = v * 10 + digit;
    }
    // 2^63 itself is kept: written after a minus it is the smallest integer.
    if (v > (uint64_t{1} << 63)) return error(t, p, "integer out of range");
    t.kind = Tok::Int;
    t.value = v;
  }

  void string(Token& t, char quote) {
    Pos p = here();
    ++i_;
    std::string out;
    while (true) {
      // A string may not span lines; a newline or the end of input before the closing quote ends
      // it with an error at the opening quote.
      if (i_ >= s_.size() || s_[i_] == '\n') return error(t, p, "unterminated string");
      char c = s_[i_];
      if (c == quote) {
        ++i_;
        break;
      }
      if (c != '\\') {
        out += c;
        ++i_;
        continue;
      }
      // Escape errors are reported at the backslash, not at the opening quote.
      Pos ep = here();
      if (i_ + 1 >= s_.size()) return error(t, p, "unterminated string");
      char e = s_[i_ + 1];
      i_ += 2;
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case '\'': out += '\''; break;
        case 'u': {
          auto hex4 = [&](uint32_t& cp) {
            if (i_ + 4 > s_.size()) return false;
            cp = 0;
            for (int k = 0; k < 4; ++k) {
              int h = hexVal(s_[i_ + static_cast<size_t>(k)]);
              if (h < 0) return false;
              cp = cp * 16 + static_cast<uint32_t>(h);
            }
            i_ += 4;
            return true;
          };
          uint32_t cp = 0;
          if (!hex4(cp)) {
            skipString(quote);
            return error(t, ep, "malformed \\u escape: four hex digits expected");
          }
          if (cp >= 0xD800 && cp < 0xDC00 && i_ + 6 <= s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
            size_t save = i_;
            i_ += 2;
            uint32_t lo = 0;
            if (hex4(lo) && lo >= 0xDC00 && lo < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              // If the second escape is not a low surrogate, i_ goes back to it, and it is read as
              // an escape of its own.
              i_ = save;
            }
          }
          if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;  // a lone surrogate is no character
          appendUtf8(out, cp);
          break;
        }
        default:
          skipString(quote);
          return error(t, ep, std::string("unknown escape `\\") + e + "` in string");
      }
    }
    t.kind = Tok::String;
    // The token keeps only the index of the decoded text in the side table.
    t.value = out_.texts.size();
    out_.texts.push_back(std::move(out));
  }

  // After an error inside a string: on to its end, so the rest is not read as code.
  void skipString(char quote) {
    while (i_ < s_.size() && s_[i_] != '\n') {
      // An escaped character, an escaped quote among them, is stepped over so it cannot end the
      // skip early.
      if (s_[i_] == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] != '\n') {
        i_ += 2;
        continue;
      }
      if (s_[i_++] == quote) return;
    }
  }

  void regex(Token& t) {
    Pos p = here();
    ++i_;
    std::string out;
    while (true) {
      if (i_ >= s_.size() || s_[i_] == '\n') return error(t, p, "unterminated regex");
      char c = s_[i_];
      if (c == '/') {
        ++i_;
        break;
      }
      // `\/` is how a pattern holds a slash. It is unescaped here, while any other escape is
      // passed through with its backslash for the regex engine.
      if (c == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
        out += '/';
        i_ += 2;
        continue;
      }
      if (c == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] != '\n') {
        out += c;
        out += s_[i_ + 1];
        i_ += 2;
        continue;
      }
      out += c;
      ++i_;
    }
    t.kind = Tok::Regex;
    t.value = out_.texts.size();
    out_.texts.push_back(std::move(out));
  }
};

}  // namespace

// Each call lexes with a fresh Lexer, so no state carries over between sources.
Tokens Lex(std::string_view src, Diagnostics& diags) { return Lexer(src, diags).Run(); }

}  // namespace llx::compiler
