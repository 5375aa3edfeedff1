// Test helpers: fresh keys as PEM text and a checker for compact ES384 tokens, both on
// OpenSSL directly so they share nothing with the code under test.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace dravon_test {

using PKeyPtr = std::shared_ptr<EVP_PKEY>;

inline std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(len));
}

// A new EC key on the curve ("P-384", "P-256").
inline PKeyPtr NewECKey(const char* curve) { return PKeyPtr(EVP_EC_gen(curve), EVP_PKEY_free); }

inline PKeyPtr NewRSAKey() { return PKeyPtr(EVP_RSA_gen(2048), EVP_PKEY_free); }

// "-----BEGIN PRIVATE KEY-----" (PKCS#8), unencrypted.
inline std::string PKCS8PEM(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return bioText(bio.get());
}

// The key's own older form ("-----BEGIN EC PRIVATE KEY-----" for EC keys).
inline std::string TraditionalPEM(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return bioText(bio.get());
}

inline std::string Base64URLDecode(std::string in) {
  for (char& c : in) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  const size_t unpadded = in.size();
  while (in.size() % 4 != 0) in += '=';
  std::string out(in.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return {};
  out.resize(static_cast<size_t>(n) - (in.size() - unpadded));
  return out;
}

struct Token {
  std::string header_part, claims_part, signature_part;
  nlohmann::json header, claims;
  std::string signature;  // raw bytes
};

inline Token SplitToken(const std::string& token) {
  Token t;
  const auto d1 = token.find('.');
  const auto d2 = token.find('.', d1 + 1);
  t.header_part = token.substr(0, d1);
  t.claims_part = token.substr(d1 + 1, d2 - d1 - 1);
  t.signature_part = token.substr(d2 + 1);
  t.header = nlohmann::json::parse(Base64URLDecode(t.header_part));
  t.claims = nlohmann::json::parse(Base64URLDecode(t.claims_part));
  t.signature = Base64URLDecode(t.signature_part);
  return t;
}

// Whether the raw r||s signature of the token verifies over "header.claims" with SHA-384.
inline bool VerifyES384(EVP_PKEY* key, const Token& t) {
  if (t.signature.size() != 96) return false;
  const auto* raw = reinterpret_cast<const unsigned char*>(t.signature.data());
  ECDSA_SIG* sig = ECDSA_SIG_new();
  ECDSA_SIG_set0(sig, BN_bin2bn(raw, 48, nullptr), BN_bin2bn(raw + 48, 48, nullptr));
  unsigned char* der = nullptr;
  const int der_len = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  const std::string input = t.header_part + "." + t.claims_part;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha384(), nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, der, static_cast<size_t>(der_len),
                             reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  EVP_MD_CTX_free(ctx);
  OPENSSL_free(der);
  return ok;
}

}  // namespace dravon_test
