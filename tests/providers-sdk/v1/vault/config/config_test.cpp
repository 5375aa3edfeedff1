#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "logger/logger.h"
#include "providers-sdk/v1/vault/config/config.h"
#include "providers-sdk/v1/vault/gcpberglas/gcpberglas.h"
#include "providers-sdk/v1/vault/keyring/keyring.h"

namespace vault::config {
namespace {

namespace fs = std::filesystem;

VaultConfiguration Conf(std::string name, VaultType type, std::map<std::string, std::string> opts = {}) {
  VaultConfiguration c;
  c.Name = std::move(name);
  c.Type = type;
  c.Options = std::move(opts);
  return c;
}

std::string AboutName(Vault& v) { return v.About(Context(), Empty())->Name; }

TEST(ConfigTest, BuildsEachStore) {
  struct Case {
    VaultType type;
    std::string about;
  } cases[] = {
      {VaultType::KeyRing, "Keyring Vault: inv"},
      {VaultType::LinuxKernelKeyring, "Keyring Vault: inv"},
      {VaultType::EncryptedFile, "Keyring Vault: inv"},
      {VaultType::HashiCorp, "Hashicorp Vault"},
      {VaultType::GCPSecretsManager, "GCP Secret Manager: "},
      {VaultType::GCPBerglas, "GCP Berglas: "},
      {VaultType::Memory, "In-Memory Vault"},
  };
  for (const auto& c : cases) {
    auto conf = Conf("inv", c.type);
    auto v = New(&conf);
    ASSERT_TRUE(v.ok()) << v.error().Message();
    EXPECT_EQ(AboutName(**v), c.about);
  }
}

TEST(ConfigTest, Failures) {
  auto none = New(nullptr);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "vault configuration cannot be empty");
  struct Case {
    VaultType type;
    std::string message;
  } cases[] = {
      {VaultType::None, "could not connect to vault: inv (None)"},
      {static_cast<VaultType>(42), "could not connect to vault: inv (42)"},
  };
  for (const auto& c : cases) {
    auto conf = Conf("inv", c.type);
    auto v = New(&conf);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().Message(), c.message);
  }
}

TEST(ConfigTest, EncryptedFileUsesPathAndPassword) {
  char tmpl[] = "/tmp/vault-config-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  fs::path dir = tmpl;
  auto conf = Conf("inv", VaultType::EncryptedFile, {{"path", (dir / "kr").string()}, {"password", "pw"}});
  auto v = New(&conf);
  ASSERT_TRUE(v.ok());
  auto* kv = dynamic_cast<keyring::KeyringVault*>(v->get());
  ASSERT_NE(kv, nullptr);
  EXPECT_EQ(kv->config().AllowedBackends, std::vector<std::string>{"file"});
  EXPECT_EQ(*kv->config().FilePasswordFunc("any prompt"), "pw");
  Secret s;
  s.Key = "k";
  s.Data = "v";
  ASSERT_TRUE((*v)->Set(Context(), s).ok());
  EXPECT_TRUE(fs::exists(dir / "kr" / "k"));
  auto again = New(&conf);
  EXPECT_EQ((*again)->Get(Context(), SecretID{"k", {}})->Data.str(), "v");

  auto kr = Conf("inv", VaultType::KeyRing);
  auto desktop = New(&kr);
  auto* dv = dynamic_cast<keyring::KeyringVault*>(desktop->get());
  ASSERT_NE(dv, nullptr);
  for (const auto& b : dv->config().AllowedBackends) EXPECT_NE(b, "file");
  EXPECT_EQ(dv->config().FilePasswordFunc("p").error().Message(), "file-fallback is not supported");
  fs::remove_all(dir);
}

TEST(ConfigTest, BerglasOptions) {
  auto full = Conf("b", VaultType::GCPBerglas, {{"project-id", "proj"}, {"kms-key-id", "k"}, {"bucket-name", "bkt"}});
  auto v = New(&full);
  ASSERT_TRUE(v.ok());
  auto* bv = dynamic_cast<gcpberglas::GcpBerglas*>(v->get());
  ASSERT_NE(bv, nullptr);
  EXPECT_EQ(bv->storageType, "storage");
  EXPECT_EQ(bv->bucket, "bkt");
  EXPECT_EQ(bv->kmsKeyID, "k");
  EXPECT_EQ(AboutName(**v), "GCP Berglas: proj");

  auto noKey = Conf("b", VaultType::GCPBerglas, {{"project-id", "proj"}, {"bucket-name", "bkt"}});
  Secret s;
  s.Key = "k";
  s.Data = "v";
  EXPECT_EQ((*New(&noKey))->Set(Context(), s).error().Message(), "specified KMS key id is empty");
  auto noBucket = Conf("b", VaultType::GCPBerglas, {{"project-id", "proj"}, {"kms-key-id", "k"}});
  EXPECT_EQ((*New(&noBucket))->Set(Context(), s).error().Message(), "cannot create vault secret without a storage type");
}

TEST(ConfigTest, MemoryStoresAreIndependent) {
  auto conf = Conf("m", VaultType::Memory);
  auto a = New(&conf), b = New(&conf);
  Secret s;
  s.Key = "k";
  ASSERT_TRUE((*a)->Set(Context(), s).ok());
  EXPECT_TRUE((*a)->Get(Context(), SecretID{"k", {}}).ok());
  EXPECT_TRUE((*b)->Get(Context(), SecretID{"k", {}}).error().Is(ErrSecretNotFound()));
}

TEST(ConfigTest, AwsEnvironment) {
  const char* old = getenv("AWS_PROFILE");
  std::string saved = old ? old : "";
  setenv("AWS_PROFILE", "vault-config-test-no-such-profile", 1);
  setenv("AWS_CONFIG_FILE", "/nonexistent/config", 1);
  setenv("AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/credentials", 1);
  auto conf = Conf("aws", VaultType::AWSParameterStore);
  auto v = New(&conf);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().Message(),
            "cannot not determine aws environment: failed to get shared config profile, "
            "vault-config-test-no-such-profile");
  unsetenv("AWS_PROFILE");
  for (VaultType t : {VaultType::AWSParameterStore, VaultType::AWSSecretsManager}) {
    conf.Type = t;
    auto ok = New(&conf);
    ASSERT_TRUE(ok.ok()) << ok.error().Message();
  }
  if (old) setenv("AWS_PROFILE", saved.c_str(), 1);
  unsetenv("AWS_CONFIG_FILE");
  unsetenv("AWS_SHARED_CREDENTIALS_FILE");
}

// The token and the password never reach the log.
TEST(ConfigTest, OptionsNotLogged) {
  class Capture : public logger::Writer {
   public:
    logger::WriteResult Write(std::string_view b) override {
      text += b;
      return {b.size(), {}};
    }
    std::string text;
  } out;
  auto saved = logger::Get();
  logger::SetLogger(logger::NewConsoleWriter(out, false));
  logger::SetGlobalLevel(logger::Level::Trace);
  auto h = Conf("inv", VaultType::HashiCorp, {{"url", "http://127.0.0.1:1"}, {"token", "tok-SECRET-1"}});
  auto f = Conf("inv", VaultType::EncryptedFile, {{"path", "/nonexistent"}, {"password", "pw-SECRET-2"}});
  ASSERT_TRUE(New(&h).ok());
  ASSERT_TRUE(New(&f).ok());
  auto u = Conf("inv", VaultType::HashiCorp, {{"url", "http://user:SECRET-3@127.0.0.1:1/"}});
  ASSERT_TRUE(New(&u).ok());
  logger::SetLogger(saved);
  EXPECT_NE(out.text.find("initialize new vault"), std::string::npos);
  EXPECT_NE(out.text.find("Using HashiCorp Vault at http://127.0.0.1:1"), std::string::npos);
  EXPECT_EQ(out.text.find("SECRET"), std::string::npos) << out.text;
}

}  // namespace
}  // namespace vault::config
