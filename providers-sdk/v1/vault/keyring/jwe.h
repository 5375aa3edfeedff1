// The encrypted form of one file-keyring item: a compact JWE with the key management
// "PBES2-HS256+A128KW" (a password-derived key wraps a random content key) and the content
// encryption "A256GCM".
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace vault::keyring {

// Iterations written into new files, and the most a file may ask for when read (a file must not
// be able to make a read run for minutes).
inline constexpr int kPbes2WriteIterations = 100000;
inline constexpr int kPbes2MaxIterations = 1000000;

// Encrypts payload; `created` goes into the protected header as "created".
utils::Expected<std::string> JweEncrypt(std::string_view password, std::string_view payload, std::string_view created,
                                        int iterations = kPbes2WriteIterations);
// Fails with "wrong password or damaged file" when the key unwrap or the tag check fails, and
// with "invalid encrypted file: ..." for a malformed token.
utils::Expected<std::string> JweDecrypt(std::string_view password, std::string_view token);

// The PBES2 key for a header's salt input and count: PBKDF2-HMAC-SHA256 over the salt
// (the algorithm name, a zero byte, then the salt input), 16 bytes for A128KW.
utils::Expected<std::string> Pbes2Key(std::string_view password, std::string_view alg, std::string_view saltInput,
                                      int iterations);

}  // namespace vault::keyring
