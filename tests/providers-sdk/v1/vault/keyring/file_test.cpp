/*
 * Exercises the encrypted-file keyring through its vault interface and by reading the files it
 * writes. Each fixture test gets a fresh temporary root, and dir_ points two levels below it, so
 * the store itself must create the missing directories; TearDown removes the whole tree. The tests
 * cover round trips and file naming, the on-disk JWE layout, how failures are told apart from
 * not-found, refusals that happen before anything is written, home expansion with a password
 * prompt, the desktop store's refusal of a file fallback, and checks on item files and on the
 * directory's mode and owner.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "providers-sdk/v1/vault/internal/crypto.h"
#include "providers-sdk/v1/vault/keyring/jwe.h"
#include "providers-sdk/v1/vault/keyring/keyring.h"
#include "utils/json.h"

namespace vault::keyring {
namespace {

namespace fs = std::filesystem;

SecretID Id(std::string k) {
  SecretID id;
  id.Key = std::move(k);
  return id;
}

// Builds a secret whose label is derived from its key, so reads can check that each item kept its
// own label.
Secret Make(std::string key, std::string data, SecretEncoding enc = SecretEncoding::encoding_json) {
  Secret s;
  s.Key = std::move(key);
  s.Data = std::move(data);
  s.Label = "label of " + s.Key;
  s.Encoding = enc;
  return s;
}

// Reads the whole file in binary mode so a token's exact bytes can be inspected or altered.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class FileKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vault-file-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ / "secrets" / "nested";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_, dir_;
  Context ctx_;
};

TEST_F(FileKeyringTest, RoundTripModesAndFileNames) {
  auto v = NewEncryptedFile("svc", dir_.string(), "pw");
  EXPECT_EQ(v->About(ctx_, {})->Name, "Keyring Vault: svc");
  // Ten bytes, including a zero byte and 0xff. The length is given explicitly so the string does
  // not stop at the first zero.
  std::string binary("\x00\x01\xff{\"x\":1}", 10);
  struct Case {
    std::string key, file;
  } cases[] = {{"plain", "plain"}, {"a/b%c", "a%2fb%25c"}, {"with space", "with space"}};
  for (const auto& c : cases) {
    auto id = v->Set(ctx_, Make(c.key, binary));
    ASSERT_TRUE(id.ok()) << id.error().Message();
    EXPECT_EQ(id->Key, c.key);
    struct stat st {};
    ASSERT_EQ(stat((dir_ / c.file).c_str(), &st), 0) << c.file;
    // Item files must be readable and writable by the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto got = v->Get(ctx_, Id(c.key));
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->Key, c.key);
    EXPECT_EQ(got->Data.str(), binary);
    EXPECT_EQ(got->Label, "label of " + c.key);
    EXPECT_EQ(got->Encoding, SecretEncoding::encoding_json);
  }
  struct stat st {};
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  // The directory the store created must be owner-only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Replacing leaves no temporary files behind.
  ASSERT_TRUE(v->Set(ctx_, Make("plain", "second")).ok());
  EXPECT_EQ(v->Get(ctx_, Id("plain"))->Data.str(), "second");
  int files = 0;
  for (auto& e : fs::directory_iterator(dir_)) {
    (void)e;
    ++files;
  }
  // Three keys were written and "plain" was then replaced. Exactly three entries means the
  // replacement left no temporary file beside them.
  EXPECT_EQ(files, 3);
}

TEST_F(FileKeyringTest, FileIsTheDocumentedJwe) {
  auto v = NewEncryptedFile("svc", dir_.string(), "pw");
  ASSERT_TRUE(v->Set(ctx_, Make("k", "secret-data")).ok());
  std::string token = ReadFile(dir_ / "k");
  // The plaintext must not appear anywhere in the file.
  EXPECT_EQ(token.find("secret-data"), std::string::npos);
  // The part before the first dot is the protected header, in unpadded URL-safe base64.
  auto hdr = utils::Base64Decode(token.substr(0, token.find('.')), utils::Base64Alphabet::kRawURL);
  ASSERT_TRUE(hdr.ok());
  auto j = nlohmann::json::parse(*hdr);
  EXPECT_EQ(j["alg"], "PBES2-HS256+A128KW");
  EXPECT_EQ(j["enc"], "A256GCM");
  EXPECT_TRUE(j.contains("created"));
  // JweDecrypt takes only the password and the token, so the file itself carries everything else a
  // reader needs.
  auto payload = JweDecrypt("pw", token);
  ASSERT_TRUE(payload.ok());
  auto item = nlohmann::json::parse(*payload);
  EXPECT_EQ(item["Key"], "k");
  // Data is stored base64-encoded inside the JSON payload.
  EXPECT_EQ(item["Data"], utils::Base64Encode("secret-data"));
  EXPECT_EQ(item["Label"], "label of k");
  EXPECT_EQ(item["KeychainNotTrustApplication"], false);
  EXPECT_EQ(item["KeychainNotSynchronizable"], false);
}

// The PBES2 salt is the algorithm name, a zero byte and the header's salt input.
TEST(Pbes2Test, SaltLayout) {
  // The length 27 keeps the zero byte between the algorithm name and the salt input: 18 name
  // characters, plus 1 zero byte, plus 8 salt characters.
  std::string salt("PBES2-HS256+A128KW\0abcdefgh", 27);
  // 16 bytes is the key length for 128-bit key wrap. Pbes2Key must match this direct derivation
  // from the assembled salt.
  auto expect = internal::Pbkdf2Sha256("pw", salt, 1000, 16);
  auto got = Pbes2Key("pw", "PBES2-HS256+A128KW", "abcdefgh", 1000);
  ASSERT_TRUE(got.ok() && expect.ok());
  EXPECT_EQ(*got, *expect);
}

TEST_F(FileKeyringTest, FailuresAreNotNotFound) {
  auto v = NewEncryptedFile("svc", dir_.string(), "pw");
  auto missing = v->Get(ctx_, Id("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(ErrSecretNotFound()));

  ASSERT_TRUE(v->Set(ctx_, Make("k", "data")).ok());
  // A second vault over the same directory but with another password. Decryption fails and is
  // reported as a bad password or damaged file, not as a missing item.
  auto wrong = NewEncryptedFile("svc", dir_.string(), "other")->Get(ctx_, Id("k"));
  ASSERT_FALSE(wrong.ok());
  EXPECT_FALSE(wrong.error().Is(ErrSecretNotFound()));
  EXPECT_EQ(wrong.error().Message(), "wrong password or damaged file");

  std::string token = ReadFile(dir_ / "k");
  // Changes the third character from the end, which lies in the tag. Choosing B or A guarantees
  // the character really changes.
  token[token.size() - 3] = token[token.size() - 3] == 'A' ? 'B' : 'A';  // the tag
  std::ofstream(dir_ / "k", std::ios::binary | std::ios::trunc) << token;
  auto tampered = v->Get(ctx_, Id("k"));
  ASSERT_FALSE(tampered.ok());
  EXPECT_FALSE(tampered.error().Is(ErrSecretNotFound()));

  // A file asking for more iterations than a read allows is refused before any work.
  auto big = JweEncrypt("pw", "{}", "now", kPbes2MaxIterations + 1);
  ASSERT_TRUE(big.ok());
  std::ofstream(dir_ / "big", std::ios::binary | std::ios::trunc) << *big;
  auto refused = v->Get(ctx_, Id("big"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "invalid encrypted file: p2c out of range");
}

TEST_F(FileKeyringTest, RefusalsBeforeWriting) {
  auto v = NewEncryptedFile("svc", dir_.string(), "pw");
  auto bin = v->Set(ctx_, Make("k", "x", SecretEncoding::encoding_binary));
  ASSERT_FALSE(bin.ok());
  // Binary encoding is refused at Set.
  EXPECT_EQ(bin.error().Message(), "only json encoding is supported");
  // Invalid keys fail both Set and Get. Get must not answer not-found for them, so a refused key
  // is never mistaken for an absent one.
  for (std::string key : std::vector<std::string>{"", ".", "..", std::string("a\0b", 3)}) {
    EXPECT_FALSE(v->Set(ctx_, Make(key, "x")).ok()) << key;
    EXPECT_FALSE(v->Get(ctx_, Id(key)).error().Is(ErrSecretNotFound())) << key;
  }
  // None of the refused calls left a file in the directory.
  EXPECT_TRUE(fs::is_empty(dir_));

  // An empty directory argument is reported on Get with its own message.
  auto noDir = NewEncryptedFile("svc", "", "pw")->Get(ctx_, Id("k"));
  ASSERT_FALSE(noDir.ok());
  EXPECT_EQ(noDir.error().Message(), "No directory provided for file keyring");
}

TEST_F(FileKeyringTest, HomeDirectoryAndPasswordPrompt) {
  const char* oldHome = getenv("HOME");
  std::string saved = oldHome ? oldHome : "";
  // HOME points at the fixture root so "~/kr" expands inside it. The previous value, or its
  // absence, is restored at the end.
  setenv("HOME", root_.c_str(), 1);
  std::vector<std::string> prompts;
  Config c;
  c.ServiceName = "svc";
  c.AllowedBackends = {"file"};
  c.FileDir = "~/kr";
  // Records each prompt so the test can check that it was asked exactly once and that it quotes
  // the expanded directory rather than "~/kr".
  c.FilePasswordFunc = [&](const std::string& p) -> utils::Expected<std::string> {
    prompts.push_back(p);
    return std::string("pw");
  };
  KeyringVault v(c);
  ASSERT_TRUE(v.Set(ctx_, Make("k", "v")).ok());
  EXPECT_TRUE(fs::exists(root_ / "kr" / "k"));
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0], "Enter passphrase to unlock \"" + (root_ / "kr").string() + "\"");
  if (oldHome) setenv("HOME", saved.c_str(), 1); else unsetenv("HOME");
}

// The desktop keyring store never falls back to files; with none of its backends available it
// answers the keyring's own error.
TEST_F(FileKeyringTest, DesktopStoreWithoutBackends) {
  std::string savedBus = getenv("DBUS_SESSION_BUS_ADDRESS") ? getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  // With no session bus address and PASSWORD_STORE_DIR set to a path that does not exist, the test
  // expects no desktop backend to be usable.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("PASSWORD_STORE_DIR", (root_ / "no-store").c_str(), 1);
  auto v = New("svc");
  EXPECT_EQ(v->config().AllowedBackends,
            (std::vector<std::string>{"wincred", "keychain", "secret-service", "kwallet", "pass"}));
  // This store's password function always fails, which keeps the file fallback out.
  auto pw = v->config().FilePasswordFunc("prompt");
  ASSERT_FALSE(pw.ok());
  EXPECT_EQ(pw.error().Message(), "file-fallback is not supported");
  auto got = v->Get(ctx_, Id("k"));
  ASSERT_FALSE(got.ok());
  // Get reports ErrNoAvailImpl, not not-found.
  EXPECT_TRUE(got.error().Is(ErrNoAvailImpl()));
  EXPECT_FALSE(v->Set(ctx_, Make("k", "v")).ok());
  unsetenv("PASSWORD_STORE_DIR");
  if (!savedBus.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", savedBus.c_str(), 1);
}

// A file copied over another item's file decrypts with the same password, but the key inside
// it is not the key asked for: refused, and not as not-found.
TEST_F(FileKeyringTest, SwappedFileIsRefused) {
  auto v = NewEncryptedFile("svc", dir_.string(), "pw");
  ASSERT_TRUE(v->Set(ctx_, Make("dev-token", "dev-data")).ok());
  ASSERT_TRUE(v->Set(ctx_, Make("prod-token", "prod-data")).ok());
  // Overwrites prod-token's file with dev-token's. Both use the same password, so only the key
  // stored inside the payload tells them apart.
  fs::copy_file(dir_ / "dev-token", dir_ / "prod-token", fs::copy_options::overwrite_existing);
  auto got = v->Get(ctx_, Id("prod-token"));
  ASSERT_FALSE(got.ok());
  EXPECT_FALSE(got.error().Is(ErrSecretNotFound()));
  EXPECT_EQ(got.error().Message(), "keyring file for \"prod-token\" holds the item \"dev-token\": refused as tampered");
  // The dev-token item itself still reads normally.
  EXPECT_EQ(v->Get(ctx_, Id("dev-token"))->Data.str(), "dev-data");
}

// Whatever sits in place of an item file, a read ends at once with an error.
TEST_F(FileKeyringTest, ItemFilesMustBeRegularAndSmall) {
  auto v = NewEncryptedFile("svc", dir_.string(), "pw");
  ASSERT_TRUE(v->Set(ctx_, Make("seed", "x")).ok());
  struct Case {
    const char* key;
    std::function<void(const fs::path&)> make;
    std::string message;
  } cases[] = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "keyring file \"" + (dir_ / "fifo").string() + "\" is not a regular file"},
      {"dir", [](const fs::path& p) { fs::create_directory(p); },
       "keyring file \"" + (dir_ / "dir").string() + "\" is not a regular file"},
      {"huge", [](const fs::path& p) {
         std::ofstream(p).close();
         // 16u << 20 is 16,777,216 bytes, so this file is one byte over that size.
         fs::resize_file(p, (16u << 20) + 1);
       },
       "keyring file too large"},
  };
  for (const auto& c : cases) {
    // make builds the odd entry at the item's path. The "seed" write above ensures the directory
    // already exists for mkfifo and create_directory.
    c.make(dir_ / c.key);
    auto got = v->Get(ctx_, Id(c.key));
    ASSERT_FALSE(got.ok()) << c.key;
    EXPECT_EQ(got.error().Message(), c.message);
  }
}

TEST_F(FileKeyringTest, EmptyPasswordIsRefused) {
  // An item is first written with a real password. The Get below therefore fails because the
  // password is empty, not because the file is missing.
  ASSERT_TRUE(NewEncryptedFile("svc", dir_.string(), "pw")->Set(ctx_, Make("k", "data")).ok());
  auto v = NewEncryptedFile("svc", dir_.string(), "");
  const std::string want = "the encrypted-file store needs a password: set the vault option \"password\"";
  auto set = v->Set(ctx_, Make("other", "data"));
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().Message(), want);
  // The refused Set created no file.
  EXPECT_FALSE(fs::exists(dir_ / "other"));
  auto get = v->Get(ctx_, Id("k"));
  ASSERT_FALSE(get.ok());
  EXPECT_EQ(get.error().Message(), want);
}

// A directory others can write to is refused as it is; it is neither used nor changed.
TEST_F(FileKeyringTest, DirectoryOthersCanWriteIsRefused) {
  // The directory is created beforehand so each case can set its mode with chmod.
  fs::create_directories(dir_);
  struct Case {
    mode_t mode;
    bool ok;
  } cases[] = {{0700, true}, {0755, true}, {0770, false}, {0777, false}, {0702, false}};
  for (const auto& c : cases) {
    ASSERT_EQ(chmod(dir_.c_str(), c.mode), 0);
    auto v = NewEncryptedFile("svc", dir_.string(), "pw");
    auto set = v->Set(ctx_, Make("k", "data"));
    auto get = v->Get(ctx_, Id("k"));
    EXPECT_EQ(set.ok(), c.ok) << std::oct << c.mode;
    if (!c.ok) {
      ASSERT_FALSE(get.ok());
      EXPECT_EQ(get.error().Message(),
                fmt::format("bad permissions of the keyring directory \"{}\": mode {:04o} lets other users write; "
                            "remove their write permission (chmod go-w)",
                            dir_.string(), c.mode));
      struct stat st {};
      ASSERT_EQ(stat(dir_.c_str(), &st), 0);
      // All twelve permission bits are compared, so a refused directory must be left exactly as it
      // was.
      EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
    // Removing k means the next case starts without an item. In refused cases the file was never
    // written.
    fs::remove(dir_ / "k");
  }

  struct stat foreign {};
  foreign.st_mode = S_IFDIR | 0700;
  // A hand-made stat whose uid differs from the effective user. CheckDirOwnership takes the stat
  // directly, so no real foreign directory is needed.
  foreign.st_uid = geteuid() + 4242;
  auto err = CheckDirOwnership("/some/dir", foreign);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), fmt::format("bad ownership of the keyring directory \"/some/dir\": owned by user id {}, "
                                       "not by this user",
                                       foreign.st_uid));
  foreign.st_uid = 0;
  // A directory owned by uid 0 is accepted: the returned error is empty.
  EXPECT_FALSE(CheckDirOwnership("/some/dir", foreign));
}

}  // namespace
}  // namespace vault::keyring
