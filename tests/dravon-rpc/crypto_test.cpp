#include "dravon-rpc/plugins/dravonguard/crypto/crypto.h"

#include <gtest/gtest.h>

#include "utils/format.h"
#include "tests/dravon-rpc/test_keys.h"

namespace dravon::plugins::dravonguard::crypto {
namespace {

TEST(PrivateKeyFromBytes, LoadsPKCS8ECKeys) {
  for (const auto& [curve, name] : {std::pair{"P-384", "secp384r1"}, std::pair{"P-256", "prime256v1"}}) {
    auto key = dravon_test::NewECKey(curve);
    auto loaded = PrivateKeyFromBytes(dravon_test::PKCS8PEM(key.get()));
    ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
    EXPECT_EQ(loaded->CurveName(), name);
    EXPECT_EQ(EVP_PKEY_eq(loaded->get(), key.get()), 1);
  }
  // Text before the block is skipped; only the first block counts.
  auto key = dravon_test::NewECKey("P-384");
  auto loaded = PrivateKeyFromBytes("service account key\n" + dravon_test::PKCS8PEM(key.get()));
  EXPECT_TRUE(loaded.ok());
}

TEST(PrivateKeyFromBytes, Failures) {
  auto ec = dravon_test::NewECKey("P-384");
  auto rsa = dravon_test::NewRSAKey();
  std::shared_ptr<EVP_PKEY> ed(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
  const std::string not_pem = "AuthKey must be a valid .p8 PEM file";
  const std::string not_ec = "AuthKey must be of type ecdsa.PrivateKey";

  const std::pair<std::string, std::string> cases[] = {
      {"", not_pem},
      {"not a key at all", not_pem},
      {"-----BEGIN PRIVATE KEY-----\n!!!!\n-----END PRIVATE KEY-----\n", not_pem},
      {dravon_test::PKCS8PEM(rsa.get()), not_ec},
      {dravon_test::PKCS8PEM(ed.get()), not_ec},
      {dravon_test::PKCS8PEM(rsa.get()) + dravon_test::PKCS8PEM(ec.get()), not_ec},
      {dravon_test::TraditionalPEM(ec.get()),
       "pkcs8: failed to parse private key: the key is in SEC 1 form (EC PRIVATE KEY), not PKCS#8"},
      {dravon_test::TraditionalPEM(rsa.get()),
       "pkcs8: failed to parse private key: the key is in PKCS#1 form (RSA PRIVATE KEY), not PKCS#8"},
      {"-----BEGIN JUNK-----\nAAAA\n-----END JUNK-----\n", "pkcs8: failed to parse private key"},
  };
  for (const auto& [pem, want] : cases) {
    auto got = PrivateKeyFromBytes(pem);
    ASSERT_FALSE(got.ok()) << want;
    EXPECT_EQ(got.error().Message(), want);
  }
}

TEST(HashPayload, IsSHA256) {
  EXPECT_EQ(utils::FormatHex(HashPayload("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(utils::FormatHex(HashPayload("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace dravon::plugins::dravonguard::crypto
