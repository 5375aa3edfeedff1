// The "pass" backend against the real program, in a throw-away GnuPG home and password store.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "providers-sdk/v1/vault/internal/process.h"
#include "providers-sdk/v1/vault/keyring/keyring.h"

namespace vault::keyring {
namespace {

namespace fs = std::filesystem;

SecretID Id(std::string k) {
  SecretID id;
  id.Key = std::move(k);
  return id;
}

// Runs a command-line tool with empty stdin, no extra environment and a 30-second deadline.
utils::Expected<internal::ProcessResult> RunTool(const std::vector<std::string>& argv) {
  return internal::RunProcess(argv, {}, "", std::chrono::steady_clock::now() + std::chrono::seconds(30));
}

class PassTest : public ::testing::Test {
 protected:
  // Runs once per suite. It creates a private GnuPG home and password store under a temporary
  // root, and points the tools at them through GNUPGHOME and PASSWORD_STORE_DIR. It then makes a
  // key with an empty passphrase and initialises the store for it. Any failing step aborts the
  // setup.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/vault-pass-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "gnupg");
    // The GnuPG home gets owner-only permissions before gpg runs there.
    fs::permissions(root_ / "gnupg", fs::perms::owner_all);
    setenv("GNUPGHOME", (root_ / "gnupg").c_str(), 1);
    setenv("PASSWORD_STORE_DIR", (root_ / "store").c_str(), 1);
    auto gen = RunTool({"gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", "", "--quick-gen-key",
                    "Vault Test <vault-test@example.invalid>", "future-default", "default", "never"});
    ASSERT_TRUE(gen.ok()) << gen.error().Message();
    ASSERT_EQ(gen->exit_status, 0) << gen->err;
    auto init = RunTool({"pass", "init", "vault-test@example.invalid"});
    ASSERT_TRUE(init.ok()) << init.error().Message();
    ASSERT_EQ(init->exit_status, 0) << init->err;
  }
  static void TearDownTestSuite() {
    (void)RunTool({"gpgconf", "--kill", "gpg-agent"});
    unsetenv("GNUPGHOME");
    unsetenv("PASSWORD_STORE_DIR");
    fs::remove_all(root_);
  }
  static fs::path root_;
  Context ctx_;
};
fs::path PassTest::root_;

TEST_F(PassTest, RoundTripThroughDesktopStore) {
  ASSERT_TRUE(PassAvailable());
  // The desktop store picks "pass" here: no session bus in this test.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  auto v = New("svc");
  Secret s;
  s.Key = "team/db";
  s.Label = "db login";
  s.Data = std::string("{\"password\":\"p\"}\n\0\x01", 19);
  auto id = v->Set(ctx_, s);
  ASSERT_TRUE(id.ok()) << id.error().Message();
  EXPECT_EQ(id->Key, "team/db");
  // The entry lands under the service name, with the key's slash becoming a directory and .gpg
  // appended.
  EXPECT_TRUE(fs::exists(root_ / "store" / "svc" / "team" / "db.gpg"));
  auto got = v->Get(ctx_, Id("team/db"));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Data.str(), s.Data.str());
  EXPECT_EQ(got->Label, "db login");
  EXPECT_EQ(got->Encoding, SecretEncoding::encoding_json);

  // Both a missing entry and a directory count as not found.
  for (std::string missing : {"team/other", "team"}) {  // "team" is a directory, not an entry
    auto r = v->Get(ctx_, Id(missing));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().Is(ErrSecretNotFound())) << missing;
  }
}

TEST_F(PassTest, HostileKeysRefused) {
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  auto v = New("svc");
  // Keys that would leave or rewrite the store path must fail on Set. Get must fail on them too,
  // and not as not-found.
  for (std::string key : {"../escape", "a/./b", "/abs", "a//b", "", "x/.."}) {
    Secret s;
    s.Key = key;
    s.Data = "x";
    auto r = v->Set(ctx_, s);
    EXPECT_FALSE(r.ok()) << key;
    auto g = v->Get(ctx_, Id(key));
    ASSERT_FALSE(g.ok());
    EXPECT_FALSE(g.error().Is(ErrSecretNotFound())) << key;
  }
  // No escape.gpg file appeared in the temporary root.
  EXPECT_FALSE(fs::exists(root_ / "escape.gpg"));
}

}  // namespace
}  // namespace vault::keyring
