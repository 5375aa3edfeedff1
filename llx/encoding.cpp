// Byte encodings of single values (see encoding.h).
#include "llx/encoding.h"

#include <bit>

#include "proto/runtime/vt.h"
#include "utils/format.h"

namespace llx {

// Zigzag keeps small magnitudes short (-1 becomes 1, 1 becomes 2, 64 becomes 128), then 7 bits go
// per byte, low group first, with the high bit marking that more follow: 64 gives bytes 0x80 0x01.
std::string int2bytes(int64_t v) {
  uint64_t u = vt::ZigZag64(v);
  std::string out;
  while (u >= 0x80) {
    out += static_cast<char>(static_cast<uint8_t>(u) | 0x80);
    u >>= 7;
  }
  out += static_cast<char>(u);
  return out;
}

utils::Expected<int64_t> bytes2int(std::string_view b) {
  uint64_t u = 0;
  // At most ten bytes are read; the tenth can carry only bit 63, so a tenth byte above 1 overflows
  // and fails, as do bytes that run out before a byte below 0x80 ends the varint.
  for (size_t i = 0; i < b.size() && i < 10; ++i) {
    const auto c = static_cast<uint8_t>(b[i]);
    if (i == 9 && c > 1) break;  // beyond 64 bits
    u |= static_cast<uint64_t>(c & 0x7f) << (7 * i);
    if (c < 0x80) return vt::UnZigZag64(u);
  }
  return utils::Error::New("Failed to read bytes into integer: '" + utils::FormatHex(b) + "'\n");
}

std::string bool2bytes(bool v) { return std::string(1, v ? '\x01' : '\x00'); }

bool bytes2bool(std::string_view b) { return !b.empty() && b[0] != 0; }

std::string float2bytes(double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  std::string out(8, '\0');
  // bit_cast keeps NaN payloads and the sign of zero; shifting fixes little-endian order on any
  // host.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(bits >> (8 * i));
  return out;
}

utils::Expected<double> bytes2float(std::string_view b) {
  if (b.size() < 8) {
    return utils::Error::New("failed to read float: need 8 bytes, got " + std::to_string(b.size()));
  }
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(static_cast<uint8_t>(b[i])) << (8 * i);
  return std::bit_cast<double>(bits);
}

std::string time2bytes(const utils::Time& t) {
  // The cast keeps the two's-complement pattern, so a time before 1970 round-trips through the
  // signed cast in bytes2time.
  const auto sec = static_cast<uint64_t>(t.Unix());
  const auto nsec = static_cast<uint32_t>(t.Nanosecond());
  std::string out(12, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(sec >> (8 * i));
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<char>(nsec >> (8 * i));
  return out;
}

utils::Expected<utils::Time> bytes2time(std::string_view b) {
  if (b.size() < 12) {
    return utils::Error::New("failed to read time: need 12 bytes, got " + std::to_string(b.size()));
  }
  uint64_t sec = 0;
  uint32_t nsec = 0;
  for (int i = 0; i < 8; ++i) sec |= static_cast<uint64_t>(static_cast<uint8_t>(b[i])) << (8 * i);
  for (int i = 0; i < 4; ++i) nsec |= static_cast<uint32_t>(static_cast<uint8_t>(b[8 + i])) << (8 * i);
  return utils::Time::Unix(static_cast<int64_t>(sec), static_cast<int64_t>(nsec));
}

}  // namespace llx
