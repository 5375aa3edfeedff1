/*
 * Runs the kernel keyring backend against the real user keyring. Each test uses a service name
 * built from the process id and a random number, so repeated or parallel runs do not share keys.
 * Every key written is recorded so TearDown can remove it.
 */
#include <gtest/gtest.h>

#include <keyutils.h>
#include <unistd.h>

#include <random>

#include "providers-sdk/v1/vault/keyring/keyring.h"

namespace vault::keyring {
namespace {

SecretID Id(std::string k) {
  SecretID id;
  id.Key = std::move(k);
  return id;
}

class KeyCtlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    service_ = "vault-keyctl-test-" + std::to_string(getpid()) + "-" + std::to_string(rd());
  }
  void TearDown() override {
    for (const auto& k : written_) {
      // The description searched for is the service name and key joined by a colon. A negative
      // result means there is nothing to unlink.
      long id = keyctl_search(KEY_SPEC_USER_KEYRING, "user", (service_ + ":" + k).c_str(), 0);
      if (id >= 0) keyctl_unlink(static_cast<key_serial_t>(id), KEY_SPEC_USER_KEYRING);
    }
  }
  std::string service_;
  std::vector<std::string> written_;
  Context ctx_;
};

TEST_F(KeyCtlTest, RoundTripReplaceAndMissing) {
  auto v = NewLinuxKernelKeyring(service_);
  EXPECT_EQ(v->config().KeyCtlScope, "user");
  EXPECT_EQ(v->config().AllowedBackends, std::vector<std::string>{"keyctl"});
  // Fourteen bytes ending in a zero byte and 0xff. They must come back byte for byte.
  std::string data("{\"user\":\"u\"}\0\xff", 14);
  Secret s;
  s.Key = "cred/one";
  s.Data = data;
  written_.push_back(s.Key);
  auto id = v->Set(ctx_, s);
  ASSERT_TRUE(id.ok()) << id.error().Message();
  EXPECT_EQ(id->Key, "cred/one");
  auto got = v->Get(ctx_, Id("cred/one"));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Data.str(), data);
  EXPECT_EQ(got->Encoding, SecretEncoding::encoding_json);

  s.Data = "second";
  ASSERT_TRUE(v->Set(ctx_, s).ok());
  EXPECT_EQ(v->Get(ctx_, Id("cred/one"))->Data.str(), "second");

  auto missing = v->Get(ctx_, Id("never-written"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(ErrSecretNotFound()));
}

TEST_F(KeyCtlTest, RefusedKeysAndWrites) {
  auto v = NewLinuxKernelKeyring(service_);
  Secret s;
  s.Key = std::string("a\0b", 3);
  s.Data = "x";
  auto r = v->Set(ctx_, s);
  EXPECT_FALSE(r.ok());
  // A payload beyond what the kernel takes for a user key answers the error, not an id.
  s.Key = "too-big";
  // Recorded before the write, so TearDown still removes the key if the write unexpectedly
  // succeeds.
  written_.push_back(s.Key);
  // One MiB of data, which the test expects to exceed what the kernel accepts for a user key. Set
  // must then fail with the write-failure text.
  s.Data = std::string(1 << 20, 'x');
  auto big = v->Set(ctx_, s);
  ASSERT_FALSE(big.ok());
  EXPECT_NE(big.error().Message().find("kernel keyring write failed"), std::string::npos);
}

}  // namespace
}  // namespace vault::keyring
