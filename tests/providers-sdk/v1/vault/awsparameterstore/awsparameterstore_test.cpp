#include <gtest/gtest.h>

#include "providers-sdk/v1/vault/awsparameterstore/awsparameterstore.h"
#include "tests/providers-sdk/v1/vault/internal/fake_aws.h"

namespace vault::awsparameterstore {
namespace {

SecretID Id(std::string k) {
  SecretID id;
  id.Key = std::move(k);
  return id;
}

class ParameterStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_.Region = "us-east-1";
    awsconfig::Credentials c;
    c.AccessKeyID = "AKIDTEST";
    c.SecretAccessKey = "test-secret-key";
    c.SessionToken = "session-token";
    cfg_.Creds = c;
    cfg_.Endpoints["SSM"] = fake_.Start();
    fake_.parameters["app/db-password"] = "s3cret";
  }
  vault::testing::FakeAws fake_{"eu-central-1", "AKIDTEST", "test-secret-key"};
  awsconfig::Config cfg_;
  Context ctx_;
};

TEST_F(ParameterStoreTest, ReadsWithDecryptionInTheArnsRegion) {
  auto v = New(cfg_);
  EXPECT_EQ(v->About(ctx_, {})->Name, "AWS Parameter Store");
  std::string arn = "arn:aws:ssm:eu-central-1:123456789012:parameter/app/db-password";
  auto got = v->Get(ctx_, Id(arn));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(fake_.lastBody["Name"], "app/db-password");
  EXPECT_EQ(fake_.lastBody["WithDecryption"], true);
  EXPECT_EQ(got->Key, arn);
  EXPECT_EQ(got->Data.str(), "s3cret");
  EXPECT_EQ(got->Encoding, SecretEncoding::encoding_binary);
}

TEST_F(ParameterStoreTest, Failures) {
  auto v = New(cfg_);
  auto missing = v->Get(ctx_, Id("arn:aws:ssm:eu-central-1:123456789012:parameter/none"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(ErrSecretNotFound()));

  auto wrongRegion = v->Get(ctx_, Id("arn:aws:ssm:us-east-1:123456789012:parameter/app/db-password"));
  ASSERT_FALSE(wrongRegion.ok());
  EXPECT_FALSE(wrongRegion.error().Is(ErrSecretNotFound()));

  int before = fake_.requests();
  EXPECT_EQ(v->Get(ctx_, Id("app/db-password")).error().Message(), "arn: invalid prefix");
  EXPECT_FALSE(v->Get(ctx_, Id("arn:aws:ssm:evil.com/x:1:parameter/p")).ok());
  EXPECT_EQ(fake_.requests(), before);
  EXPECT_EQ(v->Set(ctx_, Secret()).error().Message(), "not implemented");
}

}  // namespace
}  // namespace vault::awsparameterstore
