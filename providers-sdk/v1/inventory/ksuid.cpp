/*
 * Makes KSUID texts. NewKSUID takes 16 random bytes and the seconds elapsed since kKSUIDEpoch, and
 * KSUIDString writes those 20 bytes as a fixed-width base62 number by repeated long division.
 */
#include "providers-sdk/v1/inventory/ksuid.h"

#include <openssl/rand.h>

#include <chrono>

namespace inventory {

std::string KSUIDString(uint32_t timestamp, const std::array<uint8_t, 16>& payload) {
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  constexpr size_t kLen = 27;

  // The 160-bit number as five big-endian 32-bit words, divided by 62 repeatedly.
  uint32_t words[5];
  words[0] = timestamp;
  for (int w = 0; w < 4; ++w) {
    words[w + 1] = static_cast<uint32_t>(payload[4 * w]) << 24 | static_cast<uint32_t>(payload[4 * w + 1]) << 16 |
                   static_cast<uint32_t>(payload[4 * w + 2]) << 8 | static_cast<uint32_t>(payload[4 * w + 3]);
  }
  std::string out(kLen, '0');
  // Each pass divides the whole 160-bit number by 62 in place, most significant word first,
  // carrying the remainder down; that remainder is the next digit from the right. 27 digits always
  // suffice, since 62^27 exceeds 2^160, and a zero value gives all '0'.
  for (size_t pos = kLen; pos > 0; --pos) {
    uint64_t rem = 0;
    for (uint32_t& word : words) {
      uint64_t cur = rem << 32 | word;
      word = static_cast<uint32_t>(cur / 62);
      rem = cur % 62;
    }
    out[pos - 1] = kDigits[rem];
  }
  return out;
}

utils::Expected<std::string> NewKSUID() {
  std::array<uint8_t, 16> payload{};
  if (RAND_bytes(payload.data(), static_cast<int>(payload.size())) != 1) {
    return utils::Error::New("cannot generate a random id: no random data");
  }
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The cast keeps the low 32 bits of the difference.
  return KSUIDString(static_cast<uint32_t>(now - kKSUIDEpoch), payload);
}

}  // namespace inventory
