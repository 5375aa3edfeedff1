/*
 * Tests the Google Cloud Secret Manager store against a FakeGcp server that serves both the token
 * endpoint and a secret-access route added in SetUp. Each test builds a store with New. The store
 * finds its service-account key through the file that FakeGcp::Start names in
 * GOOGLE_APPLICATION_CREDENTIALS, exchanges a signed JWT for the fake's token, and sends that
 * token to the access route. The route and the tests share the secrets_ map and lastID_, which
 * shows the secret name the store actually asked for. Environment variables set during a test are
 * cleared again so later tests start without them.
 */
#include <gtest/gtest.h>

#include "providers-sdk/v1/vault/gcpsecretmanager/gcpsecretmanager.h"
#include "tests/providers-sdk/v1/vault/internal/fake_gcp.h"

namespace vault::gcpsecretmanager {
namespace {

// Builds a SecretID with only its Key set; every other field keeps its default.
SecretID Id(std::string k) {
  SecretID id;
  id.Key = std::move(k);
  return id;
}

class GcpSecretManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The route captures the project and secret name from the path. A request without the fake's
    // bearer token gets 401 before anything else is looked at.
    gcp_.server().Get(R"(/v1/projects/([^/]+)/secrets/([^/]+)/versions/latest:access)",
                      [this](const httplib::Request& req, httplib::Response& res) {
                        if (!vault::testing::FakeGcp::Authorized(req)) {
                          res.status = 401;
                          return;
                        }
                        std::string project = req.matches[1], id = req.matches[2];
                        // Recorded before the project check, so even a refused request shows which
                        // name the store asked for.
                        lastID_ = id;
                        // Only project "proj" exists; any other project answers 403, which the
                        // tests expect not to surface as a not-found error.
                        if (project != "proj") {
                          res.status = 403;
                          return;
                        }
                        auto it = secrets_.find(id);
                        if (it == secrets_.end()) {
                          // An unknown secret gets 404 with a NOT_FOUND body, the case the store
                          // must map to ErrSecretNotFound.
                          res.status = 404;
                          res.set_content(R"({"error":{"code":404,"status":"NOT_FOUND"}})", "application/json");
                          return;
                        }
                        // The value goes back base64-encoded under payload.data, so binary bytes
                        // survive the JSON body.
                        res.set_content(nlohmann::json{{"name", id}, {"payload", {{"data", utils::Base64Encode(it->second)}}}}.dump(),
                                        "application/json");
                      });
    // The explicit length 8 keeps the trailing NUL byte that the plain C-string constructor would
    // drop, so the test checks that binary data comes back whole.
    secrets_["team-db-creds-json"] = std::string("{\"a\":1}\0", 8);
    // Start comes after the route is added; it also writes the key file whose token URI points at
    // this same server.
    base_ = gcp_.Start();
    // Pointing the store's endpoint at the fake sends secret reads to the route above.
    settings_.SecretManagerEndpoint = base_;
  }
  // Clears the key-file path so a later test does not pick up this test's credentials; FakeGcp
  // removes the file itself.
  void TearDown() override { unsetenv("GOOGLE_APPLICATION_CREDENTIALS"); }
  vault::testing::FakeGcp gcp_;
  std::map<std::string, std::string> secrets_;
  std::string base_, lastID_;
  gcpauth::Settings settings_;
  Context ctx_;
};

TEST_F(GcpSecretManagerTest, ReadsLatestVersion) {
  auto v = New("proj", settings_);
  EXPECT_EQ(v->About(ctx_, {})->Name, "GCP Secret Manager: proj");
  // The key with / and . is requested as team-db-creds-json, as lastID_ checks below, while the
  // returned Key keeps the caller's form.
  auto got = v->Get(ctx_, Id("team/db.creds/json"));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(lastID_, "team-db-creds-json");
  EXPECT_EQ(got->Key, "team/db.creds/json");
  EXPECT_EQ(got->Data.str(), std::string("{\"a\":1}\0", 8));
  EXPECT_EQ(got->Encoding, SecretEncoding::encoding_undefined);

  // The fake answers 404 here, which must surface as ErrSecretNotFound.
  auto missing = v->Get(ctx_, Id("nothing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(ErrSecretNotFound()));
  // A store for project "other" gets 403 from the fake, and that refusal must not look like a
  // missing secret.
  auto denied = New("other", settings_)->Get(ctx_, Id("team/db.creds/json"));
  ASSERT_FALSE(denied.ok());
  EXPECT_FALSE(denied.error().Is(ErrSecretNotFound()));
  EXPECT_EQ(v->Set(ctx_, Secret()).error().Message(), "not implemented");
}

// The assertion is an RS256 JWT the test key verifies, with the documented claims.
TEST_F(GcpSecretManagerTest, JwtSignedWithTheKey) {
  // A fixed clock makes the claims exact: iat is 1700000000 and exp is 3600 seconds later,
  // 1700003600.
  auto now = std::chrono::system_clock::from_time_t(1700000000);
  auto jwt = gcpauth::MakeJWT("a@b", "kid-9", vault::testing::PemOf(gcp_.key()), "https://tok.example/token", now);
  ASSERT_TRUE(jwt.ok()) << jwt.error().Message();
  nlohmann::json claims;
  ASSERT_TRUE(vault::testing::VerifyJWT(gcp_.key(), *jwt, &claims));
  EXPECT_EQ(claims, (nlohmann::json{{"iss", "a@b"}, {"scope", gcpauth::kScope}, {"aud", "https://tok.example/token"},
                                    {"iat", 1700000000}, {"exp", 1700003600}}));
  // The header is the first dot-separated segment, decoded with the unpadded URL-safe alphabet;
  // the key id passed to MakeJWT must show up as kid.
  auto hdr = utils::Base64Decode(jwt->substr(0, jwt->find('.')), utils::Base64Alphabet::kRawURL);
  EXPECT_EQ(nlohmann::json::parse(*hdr), (nlohmann::json{{"alg", "RS256"}, {"typ", "JWT"}, {"kid", "kid-9"}}));
  std::string tampered = *jwt;
  // Flipping one bit five characters from the end changes the signature segment, so verification
  // must fail.
  tampered[tampered.size() - 5] ^= 1;
  EXPECT_FALSE(vault::testing::VerifyJWT(gcp_.key(), tampered, &claims));
}

TEST_F(GcpSecretManagerTest, CredentialFailuresAreTheirOwn) {
  // A key the token endpoint does not know: its refusal is reported, not "not found".
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> other(EVP_RSA_gen(2048), &EVP_PKEY_free);
  // Overwrites the key file with a fresh key, so the fake token endpoint's signature check fails
  // and it answers invalid_grant with status 400.
  gcp_.WriteKeyFile(other.get());
  auto refused = New("proj", settings_)->Get(ctx_, Id("team/db.creds/json"));
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(refused.error().Is(ErrSecretNotFound()));
  EXPECT_EQ(refused.error().Message(),
            "failed to setup gcp secret manager client: token endpoint refused the credentials: invalid_grant (status 400)");

  unsetenv("GOOGLE_APPLICATION_CREDENTIALS");
  // With the key-file variable gone and the config directory pointing nowhere, the store finds no
  // credentials at all.
  setenv("CLOUDSDK_CONFIG", "/nonexistent", 1);
  auto none = New("proj", settings_)->Get(ctx_, Id("x"));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(),
            "failed to setup gcp secret manager client: no GCP credentials in environment or shared files");
  // Cleared so later tests do not inherit the missing config directory.
  unsetenv("CLOUDSDK_CONFIG");
}

TEST_F(GcpSecretManagerTest, HostileKeysRefusedBeforeAnyRequest) {
  // Taken before New, so the final check also shows that creating the store sends nothing.
  int before = gcp_.requests();
  auto v = New("proj", settings_);
  EXPECT_EQ(v->Get(ctx_, Id("/lead")).error().Message(), "leading / are not allowed");
  // Covers a query, a fragment, a percent escape, the empty key, a space, an embedded NUL and a
  // dotted prefix; each must be refused without a request.
  for (std::string key : std::vector<std::string>{"a?b", "a#b", "a%2e", "", "a b", std::string("a\0b", 3), "..:x"})
    EXPECT_FALSE(v->Get(ctx_, Id(key)).ok()) << key;
  EXPECT_EQ(gcp_.requests(), before);
}

}  // namespace
}  // namespace vault::gcpsecretmanager
