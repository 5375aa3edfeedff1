// Key loading and payload hashing for the guard signer: a service account's private key
// arrives as the PEM text of a PKCS#8 ECDSA key, and a request body is signed through its
// SHA-256 digest. The key material stays inside OpenSSL and is never written anywhere.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "utils/error.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace dravon::plugins::dravonguard::crypto {

// An ECDSA private key. Copies share the one immutable key.
class PrivateKey {
 public:
  PrivateKey() = default;
  explicit PrivateKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}

  explicit operator bool() const { return key_ != nullptr; }
  EVP_PKEY* get() const { return key_.get(); }
  // The key's curve as OpenSSL names it ("secp384r1", "prime256v1"); empty when unknown.
  std::string CurveName() const;

 private:
  std::shared_ptr<EVP_PKEY> key_;
};

// Loads the first PEM block of the bytes (any block type) as a PKCS#8 ECDSA private key.
// Fails with "AuthKey must be a valid .p8 PEM file" without a PEM block, with the PKCS#8
// parser's error when the block is no PKCS#8 key, and with "AuthKey must be of type
// ecdsa.PrivateKey" for a key of another kind.
utils::Expected<PrivateKey> PrivateKeyFromBytes(std::string_view pem);

// The 32-byte SHA-256 digest of the payload.
std::string HashPayload(std::string_view payload);

}  // namespace dravon::plugins::dravonguard::crypto
