#include "providers-sdk/v1/upstream/upstream.h"

#include <gtest/gtest.h>

#include "dravon-rpc/plugins/dravonguard/crypto/crypto.h"
#include "providers-sdk/v1/upstream/sysinfo.h"
#include "tests/dravon-rpc/env_guard.h"
#include "tests/dravon-rpc/fake_proxy.h"
#include "tests/dravon-rpc/log_capture.h"
#include "tests/dravon-rpc/test_keys.h"
#include "utils/format.h"

namespace upstream {
namespace {

constexpr char kQrid[] = "//agents.api.kelvor.test/spaces/s1/serviceaccounts/sa1";

UpstreamConfig settings(const std::string& private_key) {
  UpstreamConfig cfg;
  cfg.AssetQrid = "//assets.api.kelvor.test/spaces/s1/assets/a1";
  cfg.SpaceQrid = "//captain.api.kelvor.test/spaces/s1";
  cfg.ApiEndpoint = "https://api.kelvor.test";
  auto& creds = cfg.Creds.mut();
  creds.Qrid = kQrid;
  creds.ParentQrid = "//captain.api.kelvor.test/spaces/s1";
  creds.PrivateKey = private_key;
  creds.Certificate = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  creds.ApiEndpoint = "https://api.kelvor.test";
  creds.ScopeQrid = "//captain.api.kelvor.test/spaces/s1";
  return cfg;
}

class UpstreamClientTest : public ::testing::Test {
 protected:
  dravon_test::ProxyEnvGuard env_;
  dravon_test::PKeyPtr key_ = dravon_test::NewECKey("P-384");
  std::string pem_ = dravon_test::PKCS8PEM(key_.get());
};

TEST_F(UpstreamClientTest, BuildsSettingsPluginsAndHttpClient) {
  const UpstreamConfig cfg = settings(pem_);
  auto client = InitClient(cfg);
  ASSERT_TRUE(client.ok()) << client.error().Message();
  const UpstreamClient& c = **client;

  // The settings, as copied.
  EXPECT_EQ(c.GetApiEndpoint(), "https://api.kelvor.test");
  EXPECT_EQ(c.GetAssetQrid(), cfg.AssetQrid);
  EXPECT_EQ(c.String(), cfg.String());
  EXPECT_TRUE(c.CloneVT() == cfg);
  EXPECT_EQ(c.MarshalVT(), cfg.MarshalVT());

  ASSERT_EQ(c.Plugins.size(), 3u);
  EXPECT_EQ(c.Plugins[0]->GetName(), "Dravon Guard Signer Plugin");
  EXPECT_EQ(c.Plugins[1]->GetName(), "Request Scope Plugin");
  EXPECT_EQ(c.Plugins[2]->GetName(), "Custom Header Plugin");

  ASSERT_TRUE(c.HttpClient);
  ASSERT_TRUE(c.HttpClient->transport);
  EXPECT_FALSE(c.HttpClient->transport->proxy.has_value());
}

TEST_F(UpstreamClientTest, HeadersForARequestBody) {
  auto client = InitClient(settings(pem_));
  ASSERT_TRUE(client.ok());
  const auto& plugins = (*client)->Plugins;
  const std::string body = R"({"agentInfo":{"name":"fw-01"}})";

  // Guard signer: a token for the account that verifies with the account's public key.
  const int64_t before = std::time(nullptr);
  const dravon::Header auth = plugins[0]->GetHeader(body);
  const int64_t after = std::time(nullptr);
  ASSERT_EQ(auth.size(), 1u);
  const std::string bearer = auth.Get("Authorization");
  ASSERT_EQ(bearer.rfind("Bearer ", 0), 0u);
  const auto token = dravon_test::SplitToken(bearer.substr(7));
  EXPECT_TRUE(dravon_test::VerifyES384(key_.get(), token));
  EXPECT_EQ(token.header, (nlohmann::json{{"alg", "ES384"}, {"kid", kQrid}, {"typ", "JWT"}}));
  const int64_t iat = token.claims.at("iat");
  EXPECT_GE(iat, before);
  EXPECT_LE(iat, after);
  const nlohmann::json want_claims = {
      {"iss", "kelvor/qsv"}, {"sub", kQrid}, {"iat", iat}, {"nbf", iat}, {"exp", iat + 60},
      {"chash", utils::FormatHex(dravon::plugins::dravonguard::crypto::HashPayload(body))},
  };
  EXPECT_EQ(token.claims, want_claims);

  // Request id: one id for every request of the client.
  const std::string id = plugins[1]->GetHeader(body).Get("X-Request-ID");
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(plugins[1]->GetHeader("other body").Get("X-Request-ID"), id);
  auto second = InitClient(settings(pem_));
  ASSERT_TRUE(second.ok());
  EXPECT_NE((*second)->Plugins[1]->GetHeader(body).Get("X-Request-ID"), id);
  auto again = (*client)->InitClient();
  ASSERT_TRUE(again.ok());
  EXPECT_NE((*again)->Plugins[1]->GetHeader(body).Get("X-Request-ID"), id);

  // Custom headers of this process: no system information, no features.
  dravon::Header custom;
  custom.Set("User-Agent", "PN/linux build/ vesk/");
  custom.Set("Kelvor-Features", "");
  EXPECT_EQ(plugins[2]->GetHeader(body), custom);
}

TEST_F(UpstreamClientTest, FeaturesAndSystemInformation) {
  SetSystemInfoSource([] {
    SystemInfo info;
    info.PlatformName = "debian";
    info.PlatformID = "//platformid.test/m1";
    return std::optional<SystemInfo>(info);
  });
  auto client = InitClient(settings(pem_), vesk::CallContext().WithFeatures(vesk::DefaultFeatures()));
  SetSystemInfoSource(nullptr);
  ASSERT_TRUE(client.ok());
  const dravon::Header h = (*client)->Plugins[2]->GetHeader("");
  EXPECT_EQ(h.Get("Kelvor-Features"), "BwkKCw4=");
  EXPECT_EQ(h.Get("Kelvor-PlatformID"), "//platformid.test/m1");
  EXPECT_EQ(h.Get("User-Agent"), "HN/ IP/ PA/ PN/debian PR/ build/ vesk/");
}

TEST_F(UpstreamClientTest, CredentialFailures) {
  auto rsa = dravon_test::NewRSAKey();
  const std::string prefix = "could not initialize client authentication: ";
  struct Case {
    const char* name;
    std::optional<std::string> private_key;  // nothing: no credentials
    std::string error;
  };
  const Case cases[] = {
      {"no credentials", std::nullopt, prefix + "agent credentials must be set"},
      {"no PEM block", "not a key", prefix + "cannot load retrieved key: AuthKey must be a valid .p8 PEM file"},
      {"empty key", "", prefix + "cannot load retrieved key: AuthKey must be a valid .p8 PEM file"},
      {"RSA key", dravon_test::PKCS8PEM(rsa.get()),
       prefix + "cannot load retrieved key: AuthKey must be of type ecdsa.PrivateKey"},
      {"EC key not in PKCS#8", dravon_test::TraditionalPEM(key_.get()),
       prefix + "cannot load retrieved key: pkcs8: failed to parse private key: the key is in SEC 1 form "
                "(EC PRIVATE KEY), not PKCS#8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpstreamConfig cfg = settings(c.private_key.value_or(""));
    if (!c.private_key) cfg.Creds = nullptr;
    auto client = InitClient(cfg);
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().Message(), c.error);
    // The cause stays reachable.
    EXPECT_EQ(client.error().Unwrap().Message(), c.error.substr(prefix.size()));
  }
}

TEST_F(UpstreamClientTest, KeyOnAnotherCurveSignsNothing) {
  auto p256 = dravon_test::NewECKey("P-256");
  auto client = InitClient(settings(dravon_test::PKCS8PEM(p256.get())));
  ASSERT_TRUE(client.ok()) << client.error().Message();  // the key loads

  dravon_test::LogCapture capture;
  EXPECT_TRUE((*client)->Plugins[0]->GetHeader("body").empty());
  EXPECT_EQ(capture.Lines(),
            std::vector<std::string>{"x could not generate bearer token error=\"cannot sign with ES384: the key is on "
                                     "curve prime256v1, not P-384\" component=guard"});
  // The other plugins are unaffected.
  EXPECT_EQ((*client)->Plugins[1]->GetHeader("body").size(), 1u);
}

TEST_F(UpstreamClientTest, LogLinesHoldNoSecrets) {
  dravon_test::LogCapture capture;
  UpstreamConfig cfg = settings(pem_);
  cfg.ApiProxy = "http://alice:s3cret@proxy.test:3128";
  auto client = InitClient(cfg);
  ASSERT_TRUE(client.ok());
  (*client)->Plugins[0]->GetHeader("body");
  auto p256 = dravon_test::NewECKey("P-256");
  auto bad = InitClient(settings(dravon_test::PKCS8PEM(p256.get())));
  ASSERT_TRUE(bad.ok());
  (*bad)->Plugins[0]->GetHeader("body");
  cfg.ApiProxy = "http://alice:s3cret@proxy.test:%zz";
  EXPECT_FALSE(InitClient(cfg).ok());

  const auto lines = capture.Lines();
  // One debug line per signer made (the last call fails only after its signer), one error line.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], std::string("DBG initialize client authentication issuer=kelvor/qsv kid=") + kQrid);
  EXPECT_EQ(lines[1], lines[0]);
  EXPECT_EQ(lines[2].rfind("x could not generate bearer token ", 0), 0u);
  EXPECT_EQ(lines[3], lines[0]);
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("PRIVATE KEY"), std::string::npos) << line;
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_EQ(line.find("BEGIN CERTIFICATE"), std::string::npos) << line;
  }
}

TEST_F(UpstreamClientTest, UnparsableProxyFailsTheCall) {
  struct Case {
    std::string proxy;
    std::string error;
  };
  const Case cases[] = {
      {"http://proxy\x7f.test:3128", "could not parse proxy URL: invalid control character in URL"},
      {"http://alice:s3cret@proxy.test:3128/%zz", "could not parse proxy URL: invalid URL escape \"%zz\""},
      {"http://alice:s3cret@proxy.test:31x8", "could not parse proxy URL: invalid port \":31x8\" after host"},
      {"http://alice:s3cret@", "could not parse proxy URL: missing host in URL"},
  };
  for (const auto& c : cases) {
    UpstreamConfig cfg = settings(pem_);
    cfg.ApiProxy = c.proxy;
    auto client = InitClient(cfg);
    ASSERT_FALSE(client.ok()) << c.proxy;
    EXPECT_EQ(client.error().Message(), c.error);
    EXPECT_EQ(client.error().Message().find("s3cret"), std::string::npos);
  }
  // Bad credentials are reported first.
  UpstreamConfig both = settings("no key");
  both.ApiProxy = "http://proxy\x01";
  EXPECT_EQ(InitClient(both).error().Message(),
            "could not initialize client authentication: cannot load retrieved key: AuthKey must be a valid .p8 PEM file");
}

TEST_F(UpstreamClientTest, ProxySelection) {
  dravon_test::FakeProxy env_proxy;
  dravon_test::FakeProxy api_proxy;
  env_.Set("HTTP_PROXY", env_proxy.url());
  const dravon::HttpRequest ping{"GET", "http://platform.test/api/v1/ping", {}, {}};

  {
    SCOPED_TRACE("empty api_proxy: the environment's proxy");
    auto client = InitClient(settings(pem_));
    ASSERT_TRUE(client.ok());
    auto res = (*client)->HttpClient->Do(ping);
    ASSERT_TRUE(res.ok()) << res.error().Message();
    EXPECT_EQ(res->body, "via-proxy");
    EXPECT_EQ(env_proxy.RequestLines(), std::vector<std::string>{"GET http://platform.test/api/v1/ping HTTP/1.1"});
  }
  {
    SCOPED_TRACE("api_proxy set: that proxy, whatever the environment says");
    env_.Set("NO_PROXY", "*");
    UpstreamConfig cfg = settings(pem_);
    cfg.ApiProxy = api_proxy.url();
    auto client = InitClient(cfg);
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE((*client)->HttpClient->transport->proxy.has_value());
    auto res = (*client)->HttpClient->Do(ping);
    ASSERT_TRUE(res.ok()) << res.error().Message();
    EXPECT_EQ(res->body, "via-proxy");
    EXPECT_EQ(api_proxy.RequestLines().size(), 1u);
    EXPECT_EQ(env_proxy.RequestLines().size(), 1u);
  }
}

TEST(Hash, CoversTheCredentialsOnly) {
  UpstreamConfig base;
  auto& creds = base.Creds.mut();
  creds.Qrid = "q";
  creds.PrivateKey = "k";
  creds.Certificate = "c";
  creds.ScopeQrid = "s";
  // Pinned: the hash is stable across builds and runs (see upstream.h for the bytes hashed).
  EXPECT_EQ(Hash(base), 0xdae8cb768439aee1ull);
  EXPECT_EQ(Hash(UpstreamConfig{}), 0xaf63bd4c8601b7dfull);
  UpstreamConfig empty_creds;
  empty_creds.Creds.mut();
  EXPECT_EQ(Hash(empty_creds), 0x37f3da3e3691217bull);

  const auto with = [&](auto change) {
    UpstreamConfig c = base;
    change(c);
    return Hash(c);
  };
  // Settings outside the credentials do not count.
  EXPECT_EQ(with([](UpstreamConfig& c) { c.ApiProxy = "http://proxy.test:1"; }), Hash(base));
  EXPECT_EQ(with([](UpstreamConfig& c) { c.Incognito = true; }), Hash(base));
  EXPECT_EQ(with([](UpstreamConfig& c) { c.ApiEndpoint = "https://other.test"; }), Hash(base));
  EXPECT_EQ(with([](UpstreamConfig& c) { c.AssetQrid = "a"; c.SpaceQrid = "s"; }), Hash(base));
  EXPECT_EQ(with([](UpstreamConfig& c) { c.Creds->unknown_fields = "\x38\x05"; }), Hash(base));
  // Every credential field does, and so do field boundaries.
  EXPECT_NE(with([](UpstreamConfig& c) { c.Creds->Certificate = "d"; }), Hash(base));
  EXPECT_NE(with([](UpstreamConfig& c) { c.Creds->Qrid = "r"; }), Hash(base));
  EXPECT_NE(with([](UpstreamConfig& c) { c.Creds->ParentQrid = "p"; }), Hash(base));
  EXPECT_NE(with([](UpstreamConfig& c) { c.Creds->PrivateKey = "l"; }), Hash(base));
  EXPECT_NE(with([](UpstreamConfig& c) { c.Creds->ApiEndpoint = "e"; }), Hash(base));
  EXPECT_NE(with([](UpstreamConfig& c) { c.Creds->ScopeQrid = "t"; }), Hash(base));
  EXPECT_NE(with([](UpstreamConfig& c) { c.Creds->Qrid = "qk"; c.Creds->ParentQrid = ""; }),
            with([](UpstreamConfig& c) { c.Creds->Qrid = "q"; c.Creds->ParentQrid = "k"; }));
  EXPECT_NE(Hash(UpstreamConfig{}), Hash(empty_creds));

  UpstreamClient client;
  static_cast<UpstreamConfig&>(client) = base;
  EXPECT_EQ(client.Hash(), Hash(base));
}

}  // namespace
}  // namespace upstream
