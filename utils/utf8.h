// UTF-8 handling shared by the text helpers: rune decoding and encoding, validity checks,
// repair of invalid input and the printability test that quoting relies on.
//
// Decoding is byte-oriented: a byte that does not begin a complete, shortest-form encoding of a
// scalar value (surrogates and values above U+10FFFF are invalid) decodes as U+FFFD of size 1,
// so every invalid byte is one error and decoding always makes progress.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utils {

inline constexpr char32_t kRuneError = 0xFFFD;   // the replacement character
inline constexpr char32_t kMaxRune = 0x10FFFF;  // the largest scalar value

struct DecodedRune {
  char32_t rune;  // kRuneError for an invalid or missing encoding
  int size;       // bytes consumed: 1..4; 1 for an invalid byte; 0 only for empty input
};

// The first rune of s.
DecodedRune DecodeRune(std::string_view s);

// Whether r is a Unicode scalar value (not a surrogate, not above U+10FFFF).
bool ValidRune(char32_t r);

// Bytes needed to encode r; -1 when r is not a valid rune.
int RuneLen(char32_t r);

// Appends the UTF-8 encoding of r; an invalid rune is written as U+FFFD.
void AppendRune(std::string& out, char32_t r);

// Whether s is entirely valid UTF-8.
bool ValidUTF8(std::string_view s);

// The number of runes in s, counting each invalid byte as one.
std::size_t RuneCount(std::string_view s);

// s with every run of consecutive invalid bytes replaced by one copy of `replacement`
// (by default U+FFFD). Valid text, including an encoded U+FFFD, is kept as it is.
std::string ToValidUTF8(std::string_view s, std::string_view replacement = "\xEF\xBF\xBD");

// s with every invalid byte replaced by its own U+FFFD, the way a rune-by-rune decoder sees it
// (the JSON reader and writer treat invalid input this way).
std::string ReplaceInvalidUTF8(std::string_view s);

// Whether r is printable: a letter, mark, number, punctuation or symbol, or the ASCII space.
// Other spaces, control and format characters, unassigned and private-use code points are not.
bool IsPrint(char32_t r);

}  // namespace utils
