// Hexadecimal byte strings for the codec tests ("0A 01 05", spaces optional).
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace vttest_util {

inline std::string Hex(std::string_view hex) {
  std::string out;
  int hi = -1;
  for (char c : hex) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<char>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

inline std::string ToHex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Normalised form of a hex text, for comparisons.
inline std::string Norm(std::string_view hex) { return ToHex(Hex(hex)); }

// "FF" repeated n times.
inline std::string Rep(std::string_view hexByte, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += hexByte;
    s += ' ';
  }
  return s;
}

}  // namespace vttest_util
