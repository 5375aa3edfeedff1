/*
 * Loads the service account key and hashes payloads. PrivateKeyFromBytes takes the first PEM block
 * and parses it as a PKCS#8 structure that must use every byte. It converts that to an EVP_PKEY
 * and keeps it only if it is an EC key, cleansing the decoded bytes on every path after the PEM
 * read. When the bytes are no PKCS#8 key, pkcs8Error explains the refusal by trying the SEC 1 and
 * PKCS#1 forms.
 */
#include "dravon-rpc/plugins/dravonguard/crypto/crypto.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "utils/handle.h"

namespace dravon::plugins::dravonguard::crypto {
namespace {

// The contents of the first PEM block, or nothing. OpenSSL frees the block with a cleansing
// free; the copy here is cleansed by the caller.
bool firstPemBlock(std::string_view pem, std::string* der) {
  utils::Handle<BIO, BIO_free> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return false;
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  const int ok = PEM_read_bio(bio.get(), &name, &header, &data, &len);
  // A failed read leaves errors queued; clearing them keeps them out of later OpenSSL error
  // reports.
  ERR_clear_error();
  if (ok != 1) return false;
  der->assign(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_clear_free(data, static_cast<size_t>(len));
  return true;
}

// Why DER bytes that are no PKCS#8 key were refused: name the forms that are often confused
// with it, so the operator knows which conversion is needed.
std::string pkcs8Error(const std::string& der) {
  const auto tryForm = [&der](int type) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    // Each probe frees what it parsed and clears the errors; only whether parsing succeeded
    // matters.
    EVP_PKEY* k = d2i_PrivateKey(type, nullptr, &p, static_cast<long>(der.size()));
    EVP_PKEY_free(k);
    ERR_clear_error();
    return k != nullptr;
  };
  if (tryForm(EVP_PKEY_EC)) {
    return "pkcs8: failed to parse private key: the key is in SEC 1 form (EC PRIVATE KEY), not PKCS#8";
  }
  if (tryForm(EVP_PKEY_RSA)) {
    return "pkcs8: failed to parse private key: the key is in PKCS#1 form (RSA PRIVATE KEY), not PKCS#8";
  }
  return "pkcs8: failed to parse private key";
}

}  // namespace

std::string PrivateKey::CurveName() const {
  if (!key_) return {};
  // A failure to read the group name, for example a key without a group or a buffer too small,
  // gives the empty text.
  char name[80] = {0};
  size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(key_.get(), OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof(name), &len) != 1) {
    ERR_clear_error();
    return {};
  }
  return std::string(name, len);
}

utils::Expected<PrivateKey> PrivateKeyFromBytes(std::string_view pem) {
  std::string der;
  if (!firstPemBlock(pem, &der)) return utils::Error::New("AuthKey must be a valid .p8 PEM file");

  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  utils::Handle<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  // Trailing bytes after the structure make the key invalid: p must stop exactly at the end of
  // der.
  const bool whole = info && p == reinterpret_cast<const unsigned char*>(der.data()) + der.size();
  EVP_PKEY* raw = whole ? EVP_PKCS82PKEY(info.get()) : nullptr;
  if (raw == nullptr) {
    std::string text = pkcs8Error(der);
    OPENSSL_cleanse(der.data(), der.size());
    return utils::Error::New(std::move(text));
  }
  OPENSSL_cleanse(der.data(), der.size());
  ERR_clear_error();

  // Owned before the type check, so a key that is not EC is freed on that return.
  std::shared_ptr<EVP_PKEY> key(raw, EVP_PKEY_free);
  if (EVP_PKEY_get_base_id(raw) != EVP_PKEY_EC) return utils::Error::New("AuthKey must be of type ecdsa.PrivateKey");
  return PrivateKey(std::move(key));
}

std::string HashPayload(std::string_view payload) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(payload.data(), payload.size(), md, &len, EVP_sha256(), nullptr);
  // For SHA-256, len comes back as 32.
  return std::string(reinterpret_cast<const char*>(md), len);
}

}  // namespace dravon::plugins::dravonguard::crypto
