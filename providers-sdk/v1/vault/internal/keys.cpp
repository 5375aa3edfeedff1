/*
 * Validates keys segment by segment and percent-encodes the parts that pass. CheckPathKey and
 * EscapePath split on "/" the same way, so a key that passes encodes segment for segment.
 * ValidRegion is an independent character and length check.
 */
#include "providers-sdk/v1/vault/internal/keys.h"

namespace vault::internal {

utils::Error CheckPathKey(std::string_view key) {
  // Segments are split on "/", so "a//b", "/a" and "a/" all fail with an empty segment.
  if (key.empty()) return utils::Error::New("invalid secret key: empty");
  size_t start = 0;
  while (true) {
    size_t end = key.find('/', start);
    std::string_view seg = key.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (seg.empty()) return utils::Error::New("invalid secret key: empty path segment");
    if (seg == "." || seg == "..") return utils::Error::New("invalid secret key: \".\" or \"..\" segment");
    for (unsigned char c : seg) {
      // Only control bytes are refused here; other bytes, including non-ASCII, pass and are
      // escaped later.
      if (c < 0x20 || c == 0x7f) return utils::Error::New("invalid secret key: control character");
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {};
}

std::string EscapeSegment(std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // Example: a space becomes "%20" and "é" in UTF-8 becomes "%C3%A9".
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Slashes are kept as separators: "a b/c" gives "a%20b/c".
std::string EscapePath(std::string_view path) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t end = path.find('/', start);
    out += EscapeSegment(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    out += '/';
    start = end + 1;
  }
  return out;
}

bool ValidRegion(std::string_view region) {
  // 63 is the longest label a DNS host name allows.
  if (region.empty() || region.size() > 63) return false;
  for (char c : region) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace vault::internal
