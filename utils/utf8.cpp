/*
 * Decodes, encodes, counts, validates and repairs UTF-8 text, one rune at a time. DecodeRune is
 * the core, and the validity check, counting and both repair functions all step through the input
 * with it. Each of them relies on DecodeRune returning size 1 for any invalid byte, so that every
 * loop advances.
 */
#include "utils/utf8.h"

namespace utils {

namespace {

// A continuation byte has the bit pattern 10xxxxxx.
inline bool IsCont(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char c0 = p[0];
  // ASCII bytes stand for themselves with size 1.
  if (c0 < 0x80) return {c0, 1};
  const std::size_t n = s.size();
  if (c0 < 0xC2) return {kRuneError, 1};  // continuation byte or overlong 2-byte lead
  if (c0 < 0xE0) {
    if (n < 2 || !IsCont(p[1])) return {kRuneError, 1};
    // Worked example: for the bytes C3 A9, (0x03 << 6) | 0x29 gives U+00E9 with size 2.
    return {static_cast<char32_t>((c0 & 0x1F) << 6 | (p[1] & 0x3F)), 2};
  }
  if (c0 < 0xF0) {
    if (n < 3 || !IsCont(p[1]) || !IsCont(p[2])) return {kRuneError, 1};
    if (c0 == 0xE0 && p[1] < 0xA0) return {kRuneError, 1};  // overlong
    if (c0 == 0xED && p[1] > 0x9F) return {kRuneError, 1};  // surrogate
    return {static_cast<char32_t>((c0 & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F)), 3};
  }
  if (c0 < 0xF5) {
    if (n < 4 || !IsCont(p[1]) || !IsCont(p[2]) || !IsCont(p[3])) return {kRuneError, 1};
    if (c0 == 0xF0 && p[1] < 0x90) return {kRuneError, 1};  // overlong
    if (c0 == 0xF4 && p[1] > 0x8F) return {kRuneError, 1};  // above U+10FFFF
    return {static_cast<char32_t>((c0 & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 |
                                  (p[3] & 0x3F)),
            4};
  }
  // Bytes F5 through FF never start a valid sequence.
  return {kRuneError, 1};
}

bool ValidRune(char32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

int RuneLen(char32_t r) {
  if (!ValidRune(r)) return -1;
  if (r < 0x80) return 1;
  if (r < 0x800) return 2;
  if (r < 0x10000) return 3;
  return 4;
}

void AppendRune(std::string& out, char32_t r) {
  // Invalid runes are replaced first, so each branch below only sees values up to U+10FFFF.
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool ValidUTF8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    // A correctly encoded U+FFFD decodes as kRuneError with size 3, so only size 1 marks an error.
    if (d.rune == kRuneError && d.size == 1) return false;
    i += static_cast<std::size_t>(d.size);
  }
  return true;
}

std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  // Each pass adds at least one byte to i, since the input is never empty inside the loop.
  for (std::size_t i = 0; i < s.size(); ++n) i += static_cast<std::size_t>(DecodeRune(s.substr(i)).size);
  return n;
}

std::string ToValidUTF8(std::string_view s, std::string_view replacement) {
  std::string out;
  out.reserve(s.size());
  bool inInvalid = false;
  std::size_t i = 0;
  while (i < s.size()) {
    DecodedRune d = DecodeRune(s.substr(i));
    if (d.rune == kRuneError && d.size == 1) {
      // The flag collapses a run of bad bytes into a single replacement. For example, E2 82 (a
      // truncated sequence) yields one replacement here but two in ReplaceInvalidUTF8.
      if (!inInvalid) out.append(replacement);
      inInvalid = true;
      ++i;
      continue;
    }
    inInvalid = false;
    out.append(s.substr(i, static_cast<std::size_t>(d.size)));
    i += static_cast<std::size_t>(d.size);
  }
  return out;
}

std::string ReplaceInvalidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    DecodedRune d = DecodeRune(s.substr(i));
    if (d.rune == kRuneError && d.size == 1) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(s.substr(i, static_cast<std::size_t>(d.size)));
    }
    i += static_cast<std::size_t>(d.size);
  }
  return out;
}

}  // namespace utils
