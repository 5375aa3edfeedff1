#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "providers-sdk/v1/vault/awsconfig/awsconfig.h"

namespace vault::awsconfig {
namespace {

namespace fs = std::filesystem;

// 2015-08-30 12:36:00 UTC, the time of the published test suite.
std::chrono::system_clock::time_point SuiteTime() { return std::chrono::system_clock::from_time_t(1440938160); }

Credentials SuiteCreds() {
  Credentials c;
  c.AccessKeyID = "AKIDEXAMPLE";
  c.SecretAccessKey = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
  return c;
}

// Cases of the Signature Version 4 test suite (region us-east-1, service "service").
TEST(SigV4Test, PublishedSuite) {
  struct Case {
    const char* name;
    SignableRequest req;
    const char* signature;
  } cases[] = {
      {"get-vanilla", {"GET", "/", {}, {{"Host", "example.amazonaws.com"}}, ""},
       "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
      {"post-vanilla", {"POST", "/", {}, {{"Host", "example.amazonaws.com"}}, ""},
       "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
      {"get-vanilla-query-order-key-case",
       {"GET", "/", {{"Param2", "value2"}, {"Param1", "value1"}}, {{"Host", "example.amazonaws.com"}}, ""},
       "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
  };
  for (auto& c : cases) {
    std::string auth = Sign(c.req, SuiteCreds(), "us-east-1", "service", SuiteTime());
    EXPECT_EQ(auth, std::string("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
                                "SignedHeaders=host;x-amz-date, Signature=") +
                        c.signature)
        << c.name;
  }
}

TEST(SigV4Test, CanonicalRequestOfGetVanilla) {
  SignableRequest req{"GET", "/", {}, {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}}, ""};
  std::string signedHeaders;
  EXPECT_EQ(CanonicalRequest(req, &signedHeaders),
            "GET\n/\n\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(signedHeaders, "host;x-amz-date");
}

TEST(ArnTest, Parse) {
  auto a = ParseARN("arn:aws:secretsmanager:eu-west-1:123456789012:secret:db/creds-AbCdEf");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->Partition, "aws");
  EXPECT_EQ(a->Service, "secretsmanager");
  EXPECT_EQ(a->Region, "eu-west-1");
  EXPECT_EQ(a->AccountID, "123456789012");
  EXPECT_EQ(a->Resource, "secret:db/creds-AbCdEf");
  EXPECT_EQ(ParseARN("db/creds").error().Message(), "arn: invalid prefix");
  EXPECT_EQ(ParseARN("arn:aws:ssm:eu").error().Message(), "arn: not enough sections");
}

class LoadConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVars) {
      if (const char* cur = getenv(v)) saved_[v] = cur;
      unsetenv(v);
    }
    char tmpl[] = "/tmp/vault-aws-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("AWS_CONFIG_FILE", (dir_ / "config").c_str(), 1);
    setenv("AWS_SHARED_CREDENTIALS_FILE", (dir_ / "credentials").c_str(), 1);
  }
  void TearDown() override {
    for (const char* v : kVars) unsetenv(v);
    for (auto& [k, v] : saved_) setenv(k.c_str(), v.c_str(), 1);
    fs::remove_all(dir_);
  }
  static constexpr const char* kVars[] = {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
                                          "AWS_REGION", "AWS_DEFAULT_REGION", "AWS_PROFILE", "AWS_CONFIG_FILE",
                                          "AWS_SHARED_CREDENTIALS_FILE", "AWS_ENDPOINT_URL",
                                          "AWS_ENDPOINT_URL_SECRETS_MANAGER", "AWS_ENDPOINT_URL_SSM"};
  std::map<std::string, std::string> saved_;
  fs::path dir_;
};

TEST_F(LoadConfigTest, EnvironmentThenSharedFiles) {
  std::ofstream(dir_ / "config") << "[default]\nregion = eu-west-1\n[profile other]\nregion = us-west-2\n";
  std::ofstream(dir_ / "credentials") << "[default]\naws_access_key_id = AKIDFILE\naws_secret_access_key = filesecret\n"
                                         "[other]\naws_access_key_id = AKIDOTHER\naws_secret_access_key = othersecret\n"
                                         "aws_session_token = tok\n";
  auto c = LoadDefaultConfig();
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->Region, "eu-west-1");
  ASSERT_TRUE(c->Creds.has_value());
  EXPECT_EQ(c->Creds->AccessKeyID, "AKIDFILE");

  setenv("AWS_PROFILE", "other", 1);
  c = LoadDefaultConfig();
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->Region, "us-west-2");
  EXPECT_EQ(c->Creds->SessionToken, "tok");

  setenv("AWS_REGION", "ap-south-1", 1);
  setenv("AWS_ACCESS_KEY_ID", "AKIDENV", 1);
  setenv("AWS_SECRET_ACCESS_KEY", "envsecret", 1);
  setenv("AWS_ENDPOINT_URL_SSM", "http://127.0.0.1:1", 1);
  c = LoadDefaultConfig();
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->Region, "ap-south-1");
  EXPECT_EQ(c->Creds->AccessKeyID, "AKIDENV");
  EXPECT_EQ(c->Creds->SessionToken, "");
  EXPECT_EQ(c->Endpoints["SSM"], "http://127.0.0.1:1");

  setenv("AWS_PROFILE", "nowhere", 1);
  auto bad = LoadDefaultConfig();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "failed to get shared config profile, nowhere");
}

TEST_F(LoadConfigTest, MissingCredentialsAreReportedAsSuch) {
  auto c = LoadDefaultConfig();
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(c->Creds.has_value());
  Service svc{"ssm", "SSM", "AmazonSSM"};
  c->Endpoints[""] = "http://127.0.0.1:1";
  auto r = Call(Context(), *c, svc, "aws", "us-east-1", "GetParameter", nlohmann::json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "no AWS credentials in environment or shared files");
}

}  // namespace
}  // namespace vault::awsconfig
