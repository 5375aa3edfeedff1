// A local fake of Google's token endpoint for the Google Cloud store tests, with a service-account
// key made for the test. The endpoint verifies each JWT assertion with the key's public half and
// checks its claims before it hands out its one access token.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/providers-sdk/v1/vault/internal/fake_server.h"
#include "utils/json.h"

namespace vault::testing {

// Returns the key as an unencrypted PEM private key; the text is copied out of the memory BIO
// before the BIO is freed.
inline std::string PemOf(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* p = nullptr;
  long n = BIO_get_mem_data(bio.get(), &p);
  return std::string(p, static_cast<size_t>(n));
}

// Whether `jwt` is an RS256 token signed by `key`; the claims go to *claims.
inline bool VerifyJWT(EVP_PKEY* key, const std::string& jwt, nlohmann::json* claims) {
  // The first and last dots split header, claims and signature; a token with only one dot has no
  // third part and fails.
  auto d1 = jwt.find('.'), d2 = jwt.rfind('.');
  if (d1 == std::string::npos || d1 == d2) return false;
  auto hdr = utils::Base64Decode(jwt.substr(0, d1), utils::Base64Alphabet::kRawURL);
  auto body = utils::Base64Decode(jwt.substr(d1 + 1, d2 - d1 - 1), utils::Base64Alphabet::kRawURL);
  auto sig = utils::Base64Decode(jwt.substr(d2 + 1), utils::Base64Alphabet::kRawURL);
  if (!hdr || !body || !sig) return false;
  auto h = nlohmann::json::parse(*hdr, nullptr, false);
  if (h.is_discarded() || h.value("alg", "") != "RS256") return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The signature covers everything before the last dot, that is, the encoded header and claims.
  std::string input = jwt.substr(0, d2);
  if (EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1)
    return false;
  *claims = nlohmann::json::parse(*body, nullptr, false);
  // Claims are written only after the signature checks, and a claims segment that is not JSON
  // still fails.
  return !claims->is_discarded();
}

class FakeGcp {
 public:
  static constexpr const char* kEmail = "vault-test@proj.iam.gserviceaccount.com";
  static constexpr const char* kToken = "ya29.fake-access-token";

  // Each fake gets a fresh 2048-bit RSA key, whose public half checks each assertion.
  FakeGcp() : key_(EVP_RSA_gen(2048), &EVP_PKEY_free) {
    fake_.server().Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      nlohmann::json claims;
      // A grant is refused with invalid_grant unless the grant type is JWT bearer, the signature
      // verifies, iss is kEmail, aud is this server's /token, and exp minus iat is 3600 (iat
      // 1700000000 with exp 1700003600 passes).
      if (req.get_param_value("grant_type") != "urn:ietf:params:oauth:grant-type:jwt-bearer" ||
          !VerifyJWT(key_.get(), req.get_param_value("assertion"), &claims) || claims.value("iss", "") != kEmail ||
          claims.value("aud", "") != base_ + "/token" ||
          claims.value("exp", 0LL) - claims.value("iat", 0LL) != 3600) {
        res.status = 400;
        res.set_content(R"({"error":"invalid_grant"})", "application/json");
        return;
      }
      // Every successful exchange returns the same kToken, which Authorized later checks.
      res.set_content(nlohmann::json{{"access_token", kToken}, {"expires_in", 3599}, {"token_type", "Bearer"}}.dump(),
                      "application/json");
    });
  }
  ~FakeGcp() {
    // dir_ is set only by Start, so a fake that never started removes nothing.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  httplib::Server& server() { return fake_.server(); }
  int requests() const { return fake_.requests(); }
  EVP_PKEY* key() { return key_.get(); }

  // Starts the fake and writes a key file for it (into GOOGLE_APPLICATION_CREDENTIALS).
  std::string Start(EVP_PKEY* signWith = nullptr) {
    // base_ must be set before the key file is written, since the file's token_uri is built from
    // it.
    base_ = fake_.Start();
    char tmpl[] = "/tmp/vault-gcp-XXXXXX";
    // Throws when the temporary directory cannot be made.
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    WriteKeyFile(signWith ? signWith : key_.get());
    return base_;
  }
  // Needs Start to have set dir_ and base_ first. A later call overwrites sa.json, so the next
  // token request is signed with the new key.
  void WriteKeyFile(EVP_PKEY* signWith) {
    nlohmann::json sa = {{"type", "service_account"}, {"project_id", "proj"}, {"private_key_id", "kid-1"},
                         {"private_key", PemOf(signWith)}, {"client_email", kEmail}, {"token_uri", base_ + "/token"}};
    std::ofstream(dir_ / "sa.json") << sa.dump();
    // Overwrite is on, so the latest file wins; the GCP test fixture's TearDown unsets the
    // variable.
    setenv("GOOGLE_APPLICATION_CREDENTIALS", (dir_ / "sa.json").c_str(), 1);
  }
  static bool Authorized(const httplib::Request& req) {
    // Accepts only the exact header Bearer followed by kToken.
    return req.get_header_value("Authorization") == std::string("Bearer ") + kToken;
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
  FakeServer fake_;
  std::string base_;
  std::filesystem::path dir_;
};

}  // namespace vault::testing
