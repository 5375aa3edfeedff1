/*
 * Uses OpenSSL to build a P-256 key and a self-signed localhost CA certificate, and returns the
 * certificate as PEM and DER and the key as PEM. It also parses PEM to test for a certificate and
 * encodes bytes as Base64 without padding. Handle types free the OpenSSL objects on every return
 * path.
 */
#include "providers-sdk/v1/plugin/serving/certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "utils/handle.h"

namespace plugin::serving {
namespace {

using PKeyPtr = utils::Handle<EVP_PKEY, EVP_PKEY_free>;
using X509Ptr = utils::Handle<X509, X509_free>;
using BioPtr = utils::Handle<BIO, BIO_free_all>;

std::string BioText(BIO* b) {
  char* data = nullptr;
  // The pointer refers into the BIO's own buffer, so the text is copied before the BIO is freed.
  long n = BIO_get_mem_data(b, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is passed as both issuer and subject, because it signs itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores a copy of the extension, so the local one is freed either way.
  X509_EXTENSION_free(ext);
  return ok;
}

}  // namespace

bool HoldsPemCertificate(std::string_view pem) {
  BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  X509Ptr cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
  return cert != nullptr;
}

std::string Base64NoPadding(std::string_view der) {
  // Allows 4 characters per 3 input bytes, rounded up, plus the NUL that EVP_EncodeBlock writes.
  // For example, 5 bytes give 4*(7/3)+1 = 9, an encoded length of 8 with one '=', which is trimmed
  // to 7.
  std::string out(4 * ((der.size() + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()));
  out.resize(static_cast<size_t>(len));
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

utils::Expected<LocalhostCertificate> MakeLocalhostCertificate() {
  auto fail = [](const char* what) { return utils::Error::New(std::string("tls setup: ") + what); };
  PKeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return fail("cannot generate a key");
  X509Ptr cert(X509_new());
  // Version value 2 means X.509 v3, which is needed to carry extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return fail("no random serial");
  // Clearing the top bit keeps the serial positive when it is read as an ASN.1 INTEGER.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -30);
  // 262980 hours = 30 × 365.25 × 24.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 262980L * 3600);  // 30 years
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Provider plugin"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Setting the issuer to the subject makes the certificate self-signed.
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  // CA:TRUE with keyCertSign lets the certificate act as its own trust root; serverAuth and
  // clientAuth let either end of mutual TLS present it.
  if (!AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign") ||
      !AddExtension(cert.get(), NID_ext_key_usage, "serverAuth,clientAuth") ||
      !AddExtension(cert.get(), NID_subject_alt_name, "DNS:localhost")) {
    return fail("cannot build the certificate");
  }
  // X509_sign returns the signature size, and 0 on failure.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return fail("cannot sign the certificate");

  LocalhostCertificate out;
  BioPtr cb(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(cb.get(), cert.get());
  out.cert_pem = BioText(cb.get());
  BioPtr kb(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(kb.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  out.key_pem = BioText(kb.get());
  unsigned char* der = nullptr;
  // With *der null, i2d_X509 allocates the buffer itself, which is why OPENSSL_free releases it.
  int der_len = i2d_X509(cert.get(), &der);
  if (der_len <= 0) return fail("cannot encode the certificate");
  out.cert_der.assign(reinterpret_cast<char*>(der), static_cast<size_t>(der_len));
  OPENSSL_free(der);
  return out;
}

}  // namespace plugin::serving
