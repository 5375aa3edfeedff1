#include "dravon-rpc/plugins/authentication/cert/cert.h"

#include <ctime>

#include <gtest/gtest.h>

#include "utils/format.h"
#include "tests/dravon-rpc/log_capture.h"
#include "tests/dravon-rpc/test_keys.h"

namespace dravon::plugins::authentication::cert {
namespace {

using nlohmann::json;

constexpr char kAccount[] = "//agents.api.kelvor.test/spaces/test-space/serviceaccounts/sa-1";

ClientConfig accountConfig(const dravon_test::PKeyPtr& key) {
  auto loaded = dravonguard::crypto::PrivateKeyFromBytes(dravon_test::PKCS8PEM(key.get()));
  EXPECT_TRUE(loaded.ok());
  ClientConfig cfg;
  cfg.Subject = kAccount;
  cfg.Issuer = "kelvor/qsv";
  cfg.Kid = kAccount;
  cfg.PrivateKey = *loaded;
  return cfg;
}

TEST(GuardSigner, TokenCarriesExactlyTheHeaderAndClaims) {
  auto key = dravon_test::NewECKey("P-384");
  auto signer = NewDravonPlugin(accountConfig(key));
  const std::string payload = dravonguard::crypto::HashPayload("{\"query\":1}");
  const int64_t t = 1700000000;

  auto token = signer->SignAt(payload, t);
  ASSERT_TRUE(token.ok()) << token.error().Message();
  const auto parts = dravon_test::SplitToken(*token);

  EXPECT_EQ(dravon_test::Base64URLDecode(parts.header_part),
            std::string(R"({"alg":"ES384","kid":")") + kAccount + R"(","typ":"JWT"})");
  const json want_claims = {
      {"iss", "kelvor/qsv"}, {"sub", kAccount}, {"iat", t}, {"nbf", t}, {"exp", t + 60},
      {"chash", utils::FormatHex(payload)},
  };
  EXPECT_EQ(parts.claims, want_claims);
  EXPECT_EQ(parts.claims["chash"].get<std::string>().size(), 64u);
  // No padding anywhere in the compact form.
  EXPECT_EQ(token->find('='), std::string::npos);
  EXPECT_EQ(parts.signature.size(), 96u);
  EXPECT_TRUE(dravon_test::VerifyES384(key.get(), parts));

  // The signature covers the claims: another claims part does not verify.
  auto tampered = parts;
  tampered.claims_part = parts.claims_part + "A";
  EXPECT_FALSE(dravon_test::VerifyES384(key.get(), tampered));
  // Nor does another key.
  auto other = dravon_test::NewECKey("P-384");
  EXPECT_FALSE(dravon_test::VerifyES384(other.get(), parts));
}

TEST(GuardSigner, OptionalClaims) {
  auto key = dravon_test::NewECKey("P-384");
  struct Case {
    const char* name;
    bool no_expiration;
    bool disable_hashing;
    bool empty_names;
    std::string payload;
    std::vector<std::string> want_keys;
  };
  const Case cases[] = {
      {"all", false, false, false, "digest", {"chash", "exp", "iat", "iss", "nbf", "sub"}},
      {"no expiration", true, false, false, "digest", {"chash", "iat", "iss", "nbf", "sub"}},
      {"no content hashing", false, true, false, "digest", {"exp", "iat", "iss", "nbf", "sub"}},
      {"empty payload", false, false, false, "", {"exp", "iat", "iss", "nbf", "sub"}},
      {"no issuer or subject", false, false, true, "digest", {"chash", "exp", "iat", "nbf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = accountConfig(key);
    cfg.NoExpiration = c.no_expiration;
    cfg.DisableContentHashing = c.disable_hashing;
    if (c.empty_names) cfg.Issuer = cfg.Subject = "";
    auto token = NewDravonPlugin(cfg)->SignAt(c.payload, 100);
    ASSERT_TRUE(token.ok());
    const auto parts = dravon_test::SplitToken(*token);
    std::vector<std::string> keys;
    for (const auto& [k, v] : parts.claims.items()) keys.push_back(k);
    EXPECT_EQ(keys, c.want_keys);
    EXPECT_TRUE(dravon_test::VerifyES384(key.get(), parts));
  }
}

TEST(GuardSigner, GetHeaderSignsTheBodyDigest) {
  auto key = dravon_test::NewECKey("P-384");
  auto signer = NewDravonPlugin(accountConfig(key));
  EXPECT_EQ(signer->GetName(), "Dravon Guard Signer Plugin");

  for (const std::string& body : {std::string("{\"agent\":\"x\"}"), std::string()}) {
    const int64_t before = std::time(nullptr);
    const Header h = signer->GetHeader(body);
    const int64_t after = std::time(nullptr);
    ASSERT_EQ(h.size(), 1u);
    const std::string auth = h.Get("Authorization");
    ASSERT_EQ(auth.rfind("Bearer ", 0), 0u);
    const auto parts = dravon_test::SplitToken(auth.substr(7));
    EXPECT_TRUE(dravon_test::VerifyES384(key.get(), parts));
    // The digest of every body is hashed, the empty one included.
    EXPECT_EQ(parts.claims["chash"], utils::FormatHex(dravonguard::crypto::HashPayload(body)));
    const int64_t iat = parts.claims["iat"];
    EXPECT_GE(iat, before);
    EXPECT_LE(iat, after);
    EXPECT_EQ(parts.claims["nbf"], iat);
    EXPECT_EQ(parts.claims["exp"], iat + 60);
  }
}

TEST(GuardSigner, KeyOnAnotherCurveSendsNoAuthorization) {
  auto key = dravon_test::NewECKey("P-256");
  auto signer = NewDravonPlugin(accountConfig(key));

  auto token = signer->Sign("digest");
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error().Message(), "cannot sign with ES384: the key is on curve prime256v1, not P-384");

  dravon_test::LogCapture capture;
  const Header h = signer->GetHeader("body");
  EXPECT_TRUE(h.empty());
  EXPECT_EQ(capture.Lines(), std::vector<std::string>{"x could not generate bearer token error=\"" +
                                                      token.error().Message() + "\" component=guard"});
}

TEST(GuardSigner, NoKeyFails) {
  ClientConfig cfg;
  cfg.Kid = "k";
  auto token = NewDravonPlugin(cfg)->Sign("x");
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error().Message(), "cannot sign with ES384: no private key");
}

}  // namespace
}  // namespace dravon::plugins::authentication::cert
