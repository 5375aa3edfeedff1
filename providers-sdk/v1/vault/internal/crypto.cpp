/*
 * Wraps OpenSSL calls behind string-in, string-out helpers that report failure as errors instead
 * of return codes. Cipher contexts live in handles that free them on every exit path. Output
 * buffers that held key or plain text are wiped before an error is returned. The key size picks
 * the AES variant, and sizes that match no variant are refused before any cipher is set up.
 */
#include "providers-sdk/v1/vault/internal/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>

#include "utils/handle.h"

namespace vault::internal {

namespace {

using CipherCtx = utils::Handle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

// Can yield an empty handle when allocation fails, so callers test it before use.
CipherCtx NewCtx() { return CipherCtx(EVP_CIPHER_CTX_new()); }

// OpenSSL takes unsigned byte pointers; these casts let strings be passed without copying.
const unsigned char* U(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* U(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

const EVP_CIPHER* WrapCipher(size_t keyLen) {
  switch (keyLen) {
    case 16: return EVP_aes_128_wrap();
    case 24: return EVP_aes_192_wrap();
    case 32: return EVP_aes_256_wrap();
    default: return nullptr;
  }
}

// Only 128- and 256-bit GCM keys are accepted; a 24-byte key returns nullptr and the caller fails.
const EVP_CIPHER* GcmCipher(size_t keyLen) {
  switch (keyLen) {
    case 16: return EVP_aes_128_gcm();
    case 32: return EVP_aes_256_gcm();
    default: return nullptr;
  }
}

// One routine serves both directions; `encrypt` picks wrap or unwrap in EVP_CipherInit_ex. Input
// must be at least two 8-byte blocks and a whole number of blocks, e.g. a 32-byte key wraps to 40
// bytes and those 40 unwrap back to 32.
utils::Expected<std::string> KeyWrapRun(std::string_view kek, std::string_view in, bool encrypt) {
  const EVP_CIPHER* c = WrapCipher(kek.size());
  if (!c) return utils::Error::New("key wrap: invalid key size");
  if (in.size() < 16 || in.size() % 8 != 0) return utils::Error::New("key wrap: invalid input size");
  auto ctx = NewCtx();
  if (!ctx) return utils::Error::New("key wrap: out of memory");
  if (EVP_CipherInit_ex(ctx.get(), c, nullptr, U(kek), nullptr, encrypt ? 1 : 0) != 1)
    return utils::Error::New("key wrap: cannot set up cipher");
  // Sized 16 bytes above the input so either direction fits, then trimmed to the written length n
  // + m.
  std::string out(in.size() + 16, '\0');
  int n = 0;
  if (EVP_CipherUpdate(ctx.get(), U(out), &n, U(in), static_cast<int>(in.size())) != 1) {
    Wipe(out);
    // On unwrap, a failed update or final is how a wrong key encryption key or altered input shows
    // up.
    return utils::Error::New(encrypt ? "key wrap failed" : "key unwrap failed: integrity check");
  }
  int m = 0;
  if (EVP_CipherFinal_ex(ctx.get(), U(out) + n, &m) != 1) {
    Wipe(out);
    return utils::Error::New(encrypt ? "key wrap failed" : "key unwrap failed: integrity check");
  }
  out.resize(static_cast<size_t>(n + m));
  return out;
}

}  // namespace

void Wipe(std::string& s) {
  // OPENSSL_cleanse writes zeros in a way the compiler may not remove as a dead store, unlike a
  // plain memset before clear.
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

utils::Expected<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  // A request for zero bytes returns an empty string without calling RAND_bytes.
  if (n && RAND_bytes(U(out), static_cast<int>(n)) != 1) return utils::Error::New("random source failed");
  return out;
}

std::string Sha256(std::string_view data) {
  std::string out(32, '\0');
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), U(out), &len, EVP_sha256(), nullptr);
  return out;
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  std::string out(32, '\0');
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), U(data), data.size(), U(out), &len);
  return out;
}

// Each byte becomes two lower-case digits, high nibble first: 0xAB gives "ab".
std::string Hex(std::string_view bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

utils::Expected<std::string> Pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations,
                                          size_t length) {
  // Zero or negative iteration counts are refused before OpenSSL is called.
  if (iterations < 1) return utils::Error::New("pbkdf2: invalid iteration count");
  std::string out(length, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), U(salt), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(length), U(out)) != 1)
    return utils::Error::New("pbkdf2 failed");
  return out;
}

utils::Expected<std::string> AesKeyWrap(std::string_view kek, std::string_view key) {
  return KeyWrapRun(kek, key, true);
}

utils::Expected<std::string> AesKeyUnwrap(std::string_view kek, std::string_view wrapped) {
  // Twenty-four bytes is the shortest output a 16-byte key can wrap to, so shorter input cannot be
  // a wrapped key.
  if (wrapped.size() < 24) return utils::Error::New("key unwrap failed: input too short");
  return KeyWrapRun(kek, wrapped, false);
}

utils::Expected<GcmSealed> AesGcmSeal(std::string_view key, std::string_view nonce, std::string_view plaintext,
                                      std::string_view aad) {
  const EVP_CIPHER* c = GcmCipher(key.size());
  if (!c || nonce.size() != 12) return utils::Error::New("aes-gcm: invalid key or nonce size");
  auto ctx = NewCtx();
  int n = 0;
  GcmSealed out;
  out.ciphertext.assign(plaintext.size(), '\0');
  out.tag.assign(16, '\0');
  // Update with a null output pointer feeds the additional authenticated data; empty AAD or
  // plaintext skips its update. Final writes no bytes in GCM, and the 16-byte tag is read only
  // after it.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), c, nullptr, U(key), U(nonce)) != 1 ||
      (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &n, U(aad), static_cast<int>(aad.size())) != 1) ||
      (!plaintext.empty() &&
       EVP_EncryptUpdate(ctx.get(), U(out.ciphertext), &n, U(plaintext), static_cast<int>(plaintext.size())) != 1) ||
      EVP_EncryptFinal_ex(ctx.get(), nullptr, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, U(out.tag)) != 1)
    return utils::Error::New("aes-gcm: encryption failed");
  return out;
}

utils::Expected<std::string> AesGcmOpen(std::string_view key, std::string_view nonce, std::string_view ciphertext,
                                        std::string_view tag, std::string_view aad) {
  const EVP_CIPHER* c = GcmCipher(key.size());
  if (!c || nonce.size() != 12 || tag.size() != 16) return utils::Error::New("aes-gcm: invalid key, nonce or tag size");
  auto ctx = NewCtx();
  int n = 0;
  std::string out(ciphertext.size(), '\0');
  // Copied because the set-tag control takes a writable pointer.
  std::string t(tag);
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), c, nullptr, U(key), U(nonce)) != 1 ||
      (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &n, U(aad), static_cast<int>(aad.size())) != 1) ||
      (!ciphertext.empty() &&
       EVP_DecryptUpdate(ctx.get(), U(out), &n, U(ciphertext), static_cast<int>(ciphertext.size())) != 1) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, U(t)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), nullptr, &n) != 1) {
    Wipe(out);
    return utils::Error::New("message authentication failed");
  }
  return out;
}

}  // namespace vault::internal
