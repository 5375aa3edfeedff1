#include <gtest/gtest.h>

#include "providers-sdk/v1/vault/awssecretsmanager/awssecretsmanager.h"
#include "tests/providers-sdk/v1/vault/internal/fake_aws.h"

namespace vault::awssecretsmanager {
namespace {

SecretID Id(std::string k) {
  SecretID id;
  id.Key = std::move(k);
  return id;
}

class SecretsManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    endpoint_ = fake_.Start();
    cfg_.Region = "eu-west-1";
    awsconfig::Credentials c;
    c.AccessKeyID = "AKIDTEST";
    c.SecretAccessKey = "test-secret-key";
    cfg_.Creds = c;
    cfg_.Endpoints[""] = endpoint_;
  }
  vault::testing::FakeAws fake_{"eu-west-1", "AKIDTEST", "test-secret-key"};
  awsconfig::Config cfg_;
  std::string endpoint_;
  Context ctx_;
};

TEST_F(SecretsManagerTest, CreateUpdateAndReadBack) {
  auto v = New(cfg_);
  EXPECT_EQ(v->About(ctx_, {})->Name, "AWS Secrets Manager");
  Secret s;
  s.Key = "db/creds";
  s.Data = std::string("{\"password\":\"p\"}\0\xff", 18);
  auto id = v->Set(ctx_, s);
  ASSERT_TRUE(id.ok()) << id.error().Message();
  EXPECT_EQ(id->Key, "db/creds");
  EXPECT_EQ(fake_.lastTarget, "secretsmanager.CreateSecret");
  EXPECT_FALSE(fake_.lastBody.contains("KmsKeyId"));

  // The identifier the service hands out for the secret is its ARN; read by that.
  std::string arn = vault::testing::FakeAws::ArnOf("eu-west-1", id->Key);
  auto got = v->Get(ctx_, Id(arn));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Key, arn);
  EXPECT_EQ(got->Data.str(), s.Data.str());
  EXPECT_EQ(got->Encoding, SecretEncoding::encoding_binary);

  // A second write of the name updates the secret.
  v->kmsKeyID = "alias/custom";
  s.Data = "second";
  id = v->Set(ctx_, s);
  ASSERT_TRUE(id.ok()) << id.error().Message();
  EXPECT_EQ(id->Key, "db/creds");
  EXPECT_EQ(fake_.lastTarget, "secretsmanager.UpdateSecret");
  EXPECT_EQ(fake_.lastBody["KmsKeyId"], "alias/custom");
  EXPECT_EQ(v->Get(ctx_, Id(arn))->Data.str(), "second");
}

TEST_F(SecretsManagerTest, FailuresKeepTheirKind) {
  auto v = New(cfg_);
  auto missing = v->Get(ctx_, Id(vault::testing::FakeAws::ArnOf("eu-west-1", "nothing")));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(ErrSecretNotFound()));

  fake_.secrets["denied"] = "x";
  auto denied = v->Get(ctx_, Id(vault::testing::FakeAws::ArnOf("eu-west-1", "denied")));
  ASSERT_FALSE(denied.ok());
  EXPECT_FALSE(denied.error().Is(ErrSecretNotFound()));
  EXPECT_NE(denied.error().Message().find("AccessDeniedException"), std::string::npos);

  // A wrong secret key: the fake refuses the signature and the store says so.
  auto badCfg = cfg_;
  badCfg.Creds->SecretAccessKey = "not-the-key";
  fake_.secrets["k"] = "v";
  auto badSig = New(badCfg)->Get(ctx_, Id(vault::testing::FakeAws::ArnOf("eu-west-1", "k")));
  ASSERT_FALSE(badSig.ok());
  EXPECT_NE(badSig.error().Message().find("InvalidSignatureException"), std::string::npos);

  // A secret in another region is asked for in that region; this fake serves eu-west-1 only.
  auto otherRegion = v->Get(ctx_, Id(vault::testing::FakeAws::ArnOf("us-east-1", "k")));
  ASSERT_FALSE(otherRegion.ok());
  EXPECT_FALSE(otherRegion.error().Is(ErrSecretNotFound()));

  auto notArn = v->Get(ctx_, Id("db/creds"));
  ASSERT_FALSE(notArn.ok());
  EXPECT_EQ(notArn.error().Message(), "arn: invalid prefix");
}

TEST_F(SecretsManagerTest, HostileInputNeverSendsARequest) {
  int before = fake_.requests();
  auto v = New(cfg_);
  for (std::string region : {"evil.example.com/", "eu-west-1.attacker.net#", "EU", "a@b"}) {
    auto r = v->Get(ctx_, Id("arn:aws:secretsmanager:" + region + ":123:secret:x"));
    ASSERT_FALSE(r.ok()) << region;
    EXPECT_FALSE(r.error().Is(ErrSecretNotFound()));
  }
  Secret empty;
  empty.Key = "k";
  EXPECT_EQ(v->Set(ctx_, empty).error().Message(), "secret data is empty");
  Secret ctl;
  ctl.Key = "a\nb";
  ctl.Data = "x";
  EXPECT_FALSE(v->Set(ctx_, ctl).ok());
  auto noCreds = cfg_;
  noCreds.Creds.reset();
  ctl.Key = "ok";
  EXPECT_EQ(New(noCreds)->Set(ctx_, ctl).error().Message(), "no AWS credentials in environment or shared files");
  EXPECT_EQ(fake_.requests(), before);
}

}  // namespace
}  // namespace vault::awssecretsmanager
