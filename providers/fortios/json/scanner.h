// The token level of the device-JSON reader: the kind of a value from its first character, and
// the checks and conversions of single tokens (strings with their escapes, numbers, literals).
// No state: the walk (walk.cpp) calls these on the tokens the first stage (stage1.h) found.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "utils/error.h"
#include "utils/utf8.h"

namespace fortios::json {

// How deep objects and arrays may nest.
inline constexpr int kMaxDepth = 1024;

inline utils::Error invalid(std::string_view what, size_t offset) {
  return utils::Error::New("invalid JSON: " + std::string(what) + " at byte " + std::to_string(offset));
}

enum class Kind : uint8_t { Object, Array, String, Number, Bool, Null, Bad };

[[gnu::always_inline]] inline Kind kindOf(char c) {
  switch (c) {
    case '{':
      return Kind::Object;
    case '[':
      return Kind::Array;
    case '"':
      return Kind::String;
    case 't':
    case 'f':
      return Kind::Bool;
    case 'n':
      return Kind::Null;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return Kind::Number;
    default:
      return Kind::Bad;
  }
}

inline const char* kindName(Kind k) {
  switch (k) {
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
    case Kind::Number:
      return "number";
    case Kind::String:
      return "string";
    case Kind::Bool:
      return "bool";
    case Kind::Null:
      return "null";
    case Kind::Bad:
      break;
  }
  return "value";
}

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

inline int hexValue(char c) {
  if (c <= '9') return c - '0';
  if (c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;
}

// Four hex digits at p (all four inside the string), or -1.
inline int hex4(const char* p) {
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    if (!isHex(p[i])) return -1;
    v = v * 16 + hexValue(p[i]);
  }
  return v;
}

// Decodes the text between a string's quotes, [p, end), that holds escapes, appending to out when
// out is set. An escape of a lone surrogate becomes U+FFFD. False for an invalid escape.
inline bool unescape(const char* p, const char* end, std::string* out) {
  while (p < end) {
    const char* s = static_cast<const char*>(std::memchr(p, '\\', static_cast<size_t>(end - p)));
    if (!s) s = end;
    if (out) out->append(p, s);
    if (s == end) return true;
    if (end - s < 2) return false;
    char simple = 0;
    switch (s[1]) {
      case '"':
        simple = '"';
        break;
      case '\\':
        simple = '\\';
        break;
      case '/':
        simple = '/';
        break;
      case 'b':
        simple = '\b';
        break;
      case 'f':
        simple = '\f';
        break;
      case 'n':
        simple = '\n';
        break;
      case 'r':
        simple = '\r';
        break;
      case 't':
        simple = '\t';
        break;
      case 'u': {
        if (end - s < 6) return false;
        int cp = hex4(s + 2);
        if (cp < 0) return false;
        p = s + 6;
        if (cp >= 0xD800 && cp <= 0xDBFF && end - s >= 12 && s[6] == '\\' && s[7] == 'u') {
          int lo = hex4(s + 8);
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            p = s + 12;
          }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
        if (out) utils::AppendRune(*out, static_cast<char32_t>(cp));
        continue;
      }
      default:
        return false;
    }
    if (out) out->push_back(simple);
    p = s + 2;
  }
  return true;
}

inline std::string_view trimBlanks(std::string_view t) {
  while (!t.empty() && isBlank(t.back())) t.remove_suffix(1);
  return t;
}

// A JSON number's grammar, on a token without trailing blanks.
inline bool validNumber(std::string_view t) {
  size_t i = 0, n = t.size();
  auto digit = [&](size_t k) { return k < n && t[k] >= '0' && t[k] <= '9'; };
  if (i < n && t[i] == '-') ++i;
  if (!digit(i)) return false;
  if (t[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < n && t[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == n;
}

// Whether a valid number token could lie beyond a double's range: only one with an exponent or
// with hundreds of digits can.
inline bool mayExceedDouble(std::string_view t) {
  return t.size() > 300 || t.find_first_of("eE") != std::string_view::npos;
}

// The value of a valid number token as a double. False when it lies beyond a double's range; a
// number too small for a double becomes zero.
inline bool toDouble(std::string_view t, double* out) {
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), *out);
  if (ec == std::errc()) return true;
  if (ec != std::errc::result_out_of_range) return false;
  // Out of range either way: the decimal magnitude tells overflow from underflow.
  size_t i = t[0] == '-' ? 1 : 0;
  int64_t magnitude = 0;
  bool nonzero = false;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    nonzero = nonzero || t[i] != '0';
    if (nonzero) ++magnitude;
  }
  if (i < t.size() && t[i] == '.') {
    for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
      if (nonzero) continue;
      if (t[i] != '0') {
        nonzero = true;
        break;
      }
      --magnitude;
    }
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  }
  int64_t exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool negative = i < t.size() && t[i] == '-';
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    for (; i < t.size(); ++i) exponent = std::min<int64_t>(exponent * 10 + (t[i] - '0'), int64_t{1} << 40);
    if (negative) exponent = -exponent;
  }
  if (magnitude + exponent > 0) return false;
  *out = 0;
  return true;
}

// A double truncated toward zero; out-of-range values saturate.
inline int64_t truncateToInt64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// An exact integer within 64 bits, from a valid number token.
inline bool toInt64(std::string_view t, int64_t* out) {
  bool negative = t[0] == '-';
  size_t i = negative ? 1 : 0;
  uint64_t v = 0;
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c < '0' || c > '9') return false;  // a fraction or an exponent
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (kLimit - d) / 10) return false;
    v = v * 10 + d;
  }
  if (!negative && v == kLimit) return false;
  *out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}


}  // namespace fortios::json
