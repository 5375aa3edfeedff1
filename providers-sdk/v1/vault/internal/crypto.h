// Small cryptographic helpers the secret stores share, all on OpenSSL: random bytes, SHA-256,
// HMAC-SHA256, PBKDF2-HMAC-SHA256, AES key wrap (RFC 3394), AES-GCM, and wiping key material.
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace vault::internal {

// Overwrites the bytes of s (and empties it) so key material does not linger in memory.
void Wipe(std::string& s);

// A string that is wiped when it goes out of scope.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::string s) : s_(std::move(s)) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { Wipe(s_); }
  std::string& str() { return s_; }
  const std::string& str() const { return s_; }

 private:
  std::string s_;
};

utils::Expected<std::string> RandomBytes(size_t n);
std::string Sha256(std::string_view data);
std::string HmacSha256(std::string_view key, std::string_view data);
std::string Hex(std::string_view bytes);
utils::Expected<std::string> Pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations,
                                          size_t length);

// RFC 3394 key wrap with a 128-, 192- or 256-bit key encryption key.
utils::Expected<std::string> AesKeyWrap(std::string_view kek, std::string_view key);
// Fails when the integrity check does not hold (a wrong key encryption key or a changed input).
utils::Expected<std::string> AesKeyUnwrap(std::string_view kek, std::string_view wrapped);

struct GcmSealed {
  std::string ciphertext;
  std::string tag;  // 16 bytes
};
// AES-GCM with a 128- or 256-bit key and a 12-byte nonce.
utils::Expected<GcmSealed> AesGcmSeal(std::string_view key, std::string_view nonce, std::string_view plaintext,
                                      std::string_view aad);
// Fails with "message authentication failed" when the tag does not match.
utils::Expected<std::string> AesGcmOpen(std::string_view key, std::string_view nonce, std::string_view ciphertext,
                                        std::string_view tag, std::string_view aad);

}  // namespace vault::internal
