/*
 * Implements the byte and list formatters, each of which builds its text in one pass over the
 * input.
 */
#include "utils/format.h"

namespace utils {

namespace {

constexpr char kHex[] = "0123456789abcdef";

template <class Bytes>
std::string BytesV(const Bytes& b) {
  std::string out = "[";
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i) out.push_back(' ');
    // The double cast makes a negative signed char, such as -1, print as 255 rather than as a
    // negative number.
    out += std::to_string(static_cast<unsigned>(static_cast<uint8_t>(b[i])));
  }
  out.push_back(']');
  return out;
}

template <class Bytes>
std::string Hex(const Bytes& b) {
  std::string out;
  out.reserve(b.size() * 2);
  for (auto c : b) {
    const auto u = static_cast<uint8_t>(c);
    // Writes the high nibble first, so byte 0x3c gives "3c".
    out.push_back(kHex[u >> 4]);
    out.push_back(kHex[u & 0xF]);
  }
  return out;
}

}  // namespace

std::string FormatBytesV(std::span<const uint8_t> b) { return BytesV(b); }
std::string FormatBytesV(std::string_view b) { return BytesV(b); }

std::string FormatStringsV(std::span<const std::string> items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back(' ');
    // Items are written bare, so an item containing a blank reads the same as two items.
    out += items[i];
  }
  out.push_back(']');
  return out;
}

std::string FormatHex(std::span<const uint8_t> b) { return Hex(b); }
std::string FormatHex(std::string_view b) { return Hex(b); }

}  // namespace utils
