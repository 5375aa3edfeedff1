// Inventory preprocessing, validation and bulk edits.
#include "providers-sdk/v1/inventory/inventory.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "providers-sdk/v1/inventory/keyfile.h"

namespace {

namespace v1 = brastel::providers::v1;
namespace fs = std::filesystem;
using v1::CredentialType;
using v1::Inventory;

// A fresh directory under the temporary directory, removed at the end.
class TempDir {
 public:
  // mkdtemp fills in the XXXXXX of tmpl in place, so tmpl then holds the created directory; on
  // failure path_ stays empty.
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "inventory-test-XXXXXX").string();
    path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    // The error_code overload keeps remove_all from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  // Returns the full path so tests can put it straight into PrivateKeyPath; binary mode writes the
  // content byte for byte.
  std::string Write(const std::string& name, const std::string& content) const {
    std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

 private:
  std::string path_;
};

struct EnvVar {
  std::string name;
  // Overwrites any existing value (third argument 1), and the destructor unsets it so the variable
  // does not leak into later tests.
  EnvVar(std::string n, const char* value) : name(std::move(n)) { setenv(name.c_str(), value, 1); }
  ~EnvVar() { unsetenv(name.c_str()); }
};

vt::Ptr<v1::Credential> Cred(CredentialType type, std::string user = "", std::string password = "") {
  auto c = vt::Ptr<v1::Credential>::Make();
  c->Type = type;
  c->User = std::move(user);
  c->Password = std::move(password);
  return c;
}

// An inventory with one asset whose one connection holds `creds`.
Inventory WithCredentials(std::vector<vt::Ptr<v1::Credential>> creds) {
  Inventory inv;
  // Spec.mut() creates the spec, since a default Inventory has none.
  auto& asset = inv.Spec.mut().Assets.emplace_back(vt::Ptr<v1::Asset>::Make());
  asset->Name = "fw";
  auto& conn = asset->Connections.emplace_back(vt::Ptr<v1::Config>::Make());
  conn->Type = "fortios";
  conn->Credentials = std::move(creds);
  return inv;
}

// Indexes without checks; callers must have built the inventory with WithCredentials and at least
// i+1 credentials.
v1::Credential& ConnCred(Inventory& inv, size_t i = 0) { return *inv.Spec->Assets[0]->Connections[0]->Credentials[i]; }

// PreProcess moves each inline credential into Spec.Credentials under a generated 27-character id,
// distinct per credential, and leaves on the connection a credential holding only that SecretId. A
// password credential's Password moves to Secret and is cleared, while a bearer credential keeps
// its Password; Metadata is created as well.
TEST(PreProcess, InlineCredentialBecomesReference) {
  Inventory inv = WithCredentials({Cred(CredentialType::password, "admin", "pw"), Cred(CredentialType::bearer, "", "tok")});
  ASSERT_FALSE(inventory::PreProcess(inv));

  ASSERT_TRUE(inv.Metadata);
  ASSERT_EQ(inv.Spec->Credentials.size(), 2u);
  const std::string id = ConnCred(inv, 0).SecretId;
  EXPECT_EQ(id.size(), 27u);
  EXPECT_NE(ConnCred(inv, 1).SecretId, id);

  v1::Credential ref;
  ref.SecretId = id;
  EXPECT_EQ(ConnCred(inv, 0), ref) << "the connection keeps only the id";

  const v1::Credential& stored = *inv.Spec->Credentials.at(id);
  EXPECT_EQ(stored.SecretId, id);
  EXPECT_EQ(stored.Type, CredentialType::password);
  EXPECT_EQ(stored.User, "admin");
  EXPECT_EQ(stored.Secret.str(), "pw");
  EXPECT_EQ(stored.Password, "");

  const v1::Credential& bearer = *inv.Spec->Credentials.at(ConnCred(inv, 1).SecretId);
  EXPECT_EQ(bearer.Type, CredentialType::bearer);
  EXPECT_EQ(bearer.Password, "tok") << "a bearer credential keeps its password";

  // The rewritten references pass Validate.
  EXPECT_FALSE(inventory::Validate(inv));
}

// A sample with every kind of credential: inline password, inline key file, a reference to the
// spec's map, an environment variable and a credential with an id and an inline secret.
Inventory Sample(const std::string& keyPath) {
  // An untyped credential with only a key path; PreProcess reads the file into Secret and types it
  // private_key.
  auto key = Cred(CredentialType::undefined);
  key->PrivateKeyPath = keyPath;
  auto env = Cred(CredentialType::env);
  env->Env = "INVENTORY_TEST_TOKEN";
  auto ref = Cred(CredentialType::undefined);
  ref->SecretId = "shared";
  auto named = Cred(CredentialType::password, "root", "named-pw");
  named->SecretId = "named";
  Inventory inv = WithCredentials({Cred(CredentialType::password, "admin", "pw"), key, env, ref, named});
  // A map entry with an inline PrivateKey, which becomes its Secret with type private_key; the
  // "ref" credential above points here.
  auto shared = Cred(CredentialType::undefined, "svc");
  shared->PrivateKey = "PEM";
  inv.Spec->Credentials["shared"] = shared;
  return inv;
}

// A second PreProcess must change nothing. The map holds five entries: generated ids for the
// inline password, the key file and the env credential, plus "shared" and "named", while the plain
// reference adds none.
TEST(PreProcess, TwiceGivesTheSameResult) {
  TempDir dir;
  EnvVar token("INVENTORY_TEST_TOKEN", "env-secret");
  Inventory inv = Sample(dir.Write("id_key", "KEY DATA"));
  ASSERT_FALSE(inventory::PreProcess(inv));
  const Inventory once = inv;
  ASSERT_FALSE(inventory::PreProcess(inv));
  EXPECT_EQ(inv, once);
  EXPECT_EQ(inv.Spec->Credentials.size(), 5u) << "no second copy";
  ASSERT_FALSE(inventory::Validate(inv));

  // Connection index 1 is the key-file credential, index 2 the env one, following the order in
  // Sample.
  EXPECT_EQ(inv.Spec->Credentials.at(ConnCred(inv, 1).SecretId)->Secret.str(), "KEY DATA");
  EXPECT_EQ(inv.Spec->Credentials.at(ConnCred(inv, 1).SecretId)->Type, CredentialType::private_key);
  EXPECT_EQ(inv.Spec->Credentials.at(ConnCred(inv, 2).SecretId)->Secret.str(), "env-secret");
  EXPECT_EQ(ConnCred(inv, 2).Env, "INVENTORY_TEST_TOKEN") << "env stays on the connection";
  EXPECT_EQ(inv.Spec->Credentials.at("shared")->Secret.str(), "PEM");
  EXPECT_EQ(inv.Spec->Credentials.at("shared")->Type, CredentialType::private_key);
}

// A credential that already has a SecretId is stored under that id, not a generated one, and still
// has its inline password moved into the stored Secret.
TEST(PreProcess, CredentialWithIdKeepsItsInlineSecret) {
  auto named = Cred(CredentialType::password, "root", "pw");
  named->SecretId = "named";
  Inventory inv = WithCredentials({named});
  ASSERT_FALSE(inventory::PreProcess(inv));
  const v1::Credential& stored = *inv.Spec->Credentials.at("named");
  EXPECT_EQ(stored.Type, CredentialType::password);
  EXPECT_EQ(stored.User, "root");
  EXPECT_EQ(stored.Secret.str(), "pw");
  v1::Credential ref;
  ref.SecretId = "named";
  EXPECT_EQ(ConnCred(inv), ref);
  EXPECT_FALSE(inventory::Validate(inv));

  // The same inline secret given again under an id already stored: accepted.
  auto again = Cred(CredentialType::password, "root", "pw");
  again->SecretId = "named";
  inv.Spec->Assets[0]->Connections[0]->Credentials.push_back(again);
  // The stored entry is given the same user and password, so the inline copy matches and is
  // accepted.
  inv.Spec->Credentials["named"] = Cred(CredentialType::password, "root", "pw");
  EXPECT_FALSE(inventory::PreProcess(inv));

  // A different one: refused.
  Inventory clash = WithCredentials({Cred(CredentialType::password, "root", "other")});
  ConnCred(clash).SecretId = "named";
  clash.Spec->Credentials["named"] = Cred(CredentialType::password, "root", "pw");
  // Same id, different password: PreProcess refuses instead of overwriting the stored credential.
  utils::Error err = inventory::PreProcess(clash);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "credential \"named\" carries an inline secret that differs from the inventory's credential with that id");
}

// Key paths resolve against the source-file label's directory when set (after cleaning
// "./sub/.."), against homeDir for "~/", as written when absolute even with a label, and otherwise
// against the working directory.
TEST(PreProcess, KeyPathsResolve) {
  TempDir dir;
  TempDir home;
  dir.Write("rel_key", "relative to the source file");
  home.Write("home_key", "under home");
  const std::string abs = dir.Write("abs_key", "absolute");
  fs::create_directory(dir.path() + "/cwd");
  dir.Write("cwd/cwd_key", "relative to the working directory");

  struct Case {
    const char* name;
    std::string path;
    std::string sourceFile;  // empty: no label
    std::string want;
  };
  const std::vector<Case> cases = {
      {"source file label", "rel_key", dir.path() + "/inventory.yaml", "relative to the source file"},
      {"source file label, dotted path", "./sub/../rel_key", dir.path() + "/inventory.yaml",
       "relative to the source file"},
      {"home", "~/home_key", "", "under home"},
      {"absolute", abs, dir.path() + "/elsewhere/inv.yaml", "absolute"},
      {"working directory", "cwd_key", "", "relative to the working directory"},
  };
  // Restores the working directory in its destructor, so an ASSERT leaving the test early does not
  // change it for later tests.
  struct Chdir {
    fs::path saved = fs::current_path();
    explicit Chdir(const std::string& to) { fs::current_path(to); }
    ~Chdir() { fs::current_path(saved); }
  } chdir(dir.path() + "/cwd");
  inventory::PreProcessOptions opts;
  // Replaces the real home lookup so "~/" resolves to the temporary directory.
  opts.homeDir = [&] { return utils::Expected<std::string>(home.path()); };
  for (const auto& c : cases) {
    auto cred = Cred(CredentialType::undefined);
    cred->PrivateKeyPath = c.path;
    Inventory inv = WithCredentials({cred});
    if (!c.sourceFile.empty()) inv.Metadata.mut().Labels[inventory::kSourceFileLabel] = c.sourceFile;
    utils::Error err = inventory::PreProcess(inv, opts);
    ASSERT_FALSE(err) << c.name << ": " << err.Message();
    // Each case has one credential, so the map's first entry is the one that was read.
    const v1::Credential& stored = *inv.Spec->Credentials.begin()->second;
    EXPECT_EQ(stored.Secret.str(), c.want) << c.name;
    EXPECT_EQ(stored.Type, CredentialType::private_key) << c.name;
    // Only the file contents are stored; PrivateKeyPath keeps its original text, tilde and dots
    // included.
    EXPECT_EQ(stored.PrivateKeyPath, c.path) << c.name << ": the path stays as written";
  }
}

// Only regular files of at most kMaxKeyFileSize bytes are read; a fifo, a character device and a
// directory are refused before reading, and the message shows the 1048576-byte limit.
TEST(PreProcess, KeyFileFaults) {
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  // A fifo with no writer would block a plain read, so it shows the file-type check runs first.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir.Write("big", std::string(inventory::kMaxKeyFileSize + 1, 'k'));
  const std::string limit = dir.Write("limit", std::string(inventory::kMaxKeyFileSize, 'k'));

  struct Case {
    const char* name;
    std::string path;
    std::string want;  // empty: reads
  };
  const std::vector<Case> cases = {
      {"missing", dir.path() + "/missing", "cannot read credential: " + dir.path() + "/missing"},
      {"fifo", fifo, "cannot read credential: " + fifo + ": not a regular file"},
      {"/dev/zero", "/dev/zero", "cannot read credential: /dev/zero: not a regular file"},
      {"directory", dir.path(), "cannot read credential: " + dir.path() + ": not a regular file"},
      {"over 1 MiB", big, "cannot read credential: " + big + ": larger than 1048576 bytes"},
      {"exactly 1 MiB", limit, ""},
  };
  for (const auto& c : cases) {
    auto cred = Cred(CredentialType::undefined);
    cred->PrivateKeyPath = c.path;
    Inventory inv = WithCredentials({cred});
    utils::Error err = inventory::PreProcess(inv);
    if (c.want.empty()) {
      ASSERT_FALSE(err) << c.name << ": " << err.Message();
      // A file exactly at the limit is read whole.
      EXPECT_EQ(inv.Spec->Credentials.begin()->second->Secret.size(), inventory::kMaxKeyFileSize);
      continue;
    }
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Message(), c.want) << c.name;
  }
}

TEST(PreProcess, HomeLookupFailureEndsIt) {
  auto cred = Cred(CredentialType::undefined);
  cred->PrivateKeyPath = "~/key";
  Inventory inv = WithCredentials({cred});
  inventory::PreProcessOptions opts;
  opts.homeDir = [] { return utils::Expected<std::string>(utils::Error::New("no home")); };
  // The error from the homeDir hook is returned unchanged and stops preprocessing.
  EXPECT_EQ(inventory::PreProcess(inv, opts).Message(), "no home");
}

// A key path beside either a password or a private key is refused; both variants give the same
// message naming the id.
TEST(PreProcess, PasswordWithKeyFileFails) {
  TempDir dir;
  for (bool privateKey : {false, true}) {
    auto cred = Cred(CredentialType::undefined, "u", privateKey ? "" : "pw");
    if (privateKey) cred->PrivateKey = "PEM";
    cred->PrivateKeyPath = dir.Write("key", "KEY");
    cred->SecretId = "both";
    Inventory inv;
    inv.Spec.mut().Credentials["both"] = cred;
    utils::Error err = inventory::PreProcess(inv);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "credential \"both\" has a key file together with a password or a private key; give only one");
  }
}

TEST(PreProcess, UnsetEnvironmentVariableFails) {
  auto cred = Cred(CredentialType::env);
  cred->Env = "INVENTORY_TEST_UNSET_41c9";
  Inventory inv;
  inv.Spec.mut().Credentials["e"] = cred;
  utils::Error err = inventory::PreProcess(inv);
  ASSERT_TRUE(err);
  // An unset variable is an error naming both the credential id and the variable.
  EXPECT_EQ(err.Message(), "credential \"e\": environment variable \"INVENTORY_TEST_UNSET_41c9\" is not set");
}

// Null credentials, connections, assets and map entries are skipped by PreProcess, Validate and
// ToYAML alike.
TEST(PreProcess, AbsentEntriesAreSkipped) {
  Inventory inv = WithCredentials({nullptr, Cred(CredentialType::password, "u", "pw")});
  inv.Spec->Assets.push_back(nullptr);
  inv.Spec->Assets[0]->Connections.push_back(nullptr);
  inv.Spec->Credentials["null"] = nullptr;
  ASSERT_FALSE(inventory::PreProcess(inv));
  EXPECT_FALSE(inventory::Validate(inv));
  EXPECT_TRUE(inventory::ToYAML(inv));

  Inventory empty;
  // Even an empty inventory comes out with both Spec and Metadata created.
  ASSERT_FALSE(inventory::PreProcess(empty));
  EXPECT_TRUE(empty.Spec);
  EXPECT_TRUE(empty.Metadata);
}

// A connection credential must be a reference: it needs a SecretId and type undefined. Validate
// reports the first fault in connection order, so swapping noId and typed changes the message, and
// it never changes the inventory.
TEST(Validate, FirstBadReference) {
  auto noId = Cred(CredentialType::undefined);
  auto typed = Cred(CredentialType::password);
  typed->SecretId = "x";
  auto ok = Cred(CredentialType::undefined);
  ok->SecretId = "y";
  struct Case {
    std::vector<vt::Ptr<v1::Credential>> creds;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{ok}, ""},
      {{ok, noId, typed}, "credential is missing the secret_id"},
      {{typed, noId}, "credential reference has a wrong type defined"},
  };
  for (const auto& c : cases) {
    Inventory inv = WithCredentials(c.creds);
    const Inventory before = inv;
    EXPECT_EQ(inventory::Validate(inv).Message(), c.want);
    EXPECT_EQ(inv, before);
  }
  // A default inventory with no spec passes.
  EXPECT_FALSE(inventory::Validate(Inventory{}));
}

TEST(BulkEdits, ApplyToEveryAsset) {
  // The bulk edits do nothing on an inventory without a spec and do not create one.
  Inventory none;
  inventory::MarkConnectionsInsecure(none);
  inventory::ApplyLabels(none, {{"a", "b"}});
  inventory::ApplyCategory(none, v1::AssetCategory::CATEGORY_CICD);
  EXPECT_FALSE(none.Spec);

  Inventory inv;
  // AddAssets creates the spec if needed and appends, so the later call keeps "first" at index 0.
  inventory::AddAssets(inv, {vt::Ptr<v1::Asset>::Make(), vt::Ptr<v1::Asset>::Make()});
  ASSERT_EQ(inv.Spec->Assets.size(), 2u);
  inv.Spec->Assets[0]->Name = "first";
  inventory::AddAssets(inv, {vt::Ptr<v1::Asset>::Make()});
  ASSERT_EQ(inv.Spec->Assets.size(), 3u);
  EXPECT_EQ(inv.Spec->Assets[0]->Name, "first");
  inv.Spec->Assets[1]->Labels = {{"a", "old"}, {"c", "d"}};
  inv.Spec->Assets[1]->Connections = {vt::Ptr<v1::Config>::Make(), vt::Ptr<v1::Config>::Make()};

  inventory::MarkConnectionsInsecure(inv);
  inventory::ApplyLabels(inv, {{"a", "b"}});
  inventory::ApplyCategory(inv, v1::AssetCategory::CATEGORY_CICD);
  for (const auto& a : inv.Spec->Assets) {
    EXPECT_EQ(a->Category, v1::AssetCategory::CATEGORY_CICD);
    EXPECT_EQ(a->Labels.at("a"), "b");
    for (const auto& c : a->Connections) EXPECT_TRUE(c->Insecure);
  }
  // ApplyLabels overwrites "a" but keeps the asset's other label "c".
  EXPECT_EQ(inv.Spec->Assets[1]->Labels.at("c"), "d");
}

TEST(KeyFile, PathHelpers) {
  // Clean is lexical: empty becomes ".", ".." above the root is dropped, leading ".." of a
  // relative path is kept, and repeated or trailing slashes and "." segments go.
  const std::vector<std::pair<std::string, std::string>> clean = {
      {"", "."},           {"a/b/../c", "a/c"}, {"/../a", "/a"}, {"../../a", "../../a"},
      {"a//b/./", "a/b"},  {"/", "/"},          {"a/..", "."},   {"/a/b/../../..", "/"},
  };
  for (const auto& [in, want] : clean) EXPECT_EQ(inventory::keyfile::Clean(in), want) << in;
  EXPECT_EQ(inventory::keyfile::Dir("inv.yaml"), ".");
  EXPECT_EQ(inventory::keyfile::Dir("/etc/inv.yaml"), "/etc");
  // Join cleans its result, so "../x" under "/home/u" becomes "/home/x".
  EXPECT_EQ(inventory::keyfile::Join("/home/u", "../x"), "/home/x");
  auto home = inventory::keyfile::UserHomeDir();
  // Only success is required, since the home directory depends on the machine running the test.
  ASSERT_TRUE(home) << home.error().Message();
}

}  // namespace

namespace {

TEST(GetVault, BuildsTheConfiguredStoreOrSaysWhatIsMissing) {
  Inventory none;
  // A missing spec and a spec without a vault give the same message.
  auto noSpec = inventory::GetVault(none);
  ASSERT_FALSE(noSpec);
  EXPECT_EQ(noSpec.error().Message(), "vault configuration cannot be empty");

  Inventory specOnly;
  // Creates an empty spec with no vault set.
  specOnly.Spec.mut();
  auto noVault = inventory::GetVault(specOnly);
  ASSERT_FALSE(noVault);
  EXPECT_EQ(noVault.error().Message(), "vault configuration cannot be empty");

  Inventory inv;
  inv.Spec.mut().Vault.mut().Type = v1::VaultType::Memory;
  auto store = inventory::GetVault(inv);
  ASSERT_TRUE(store) << store.error().Message();
  ASSERT_NE(*store, nullptr);
  v1::Secret secret;
  secret.Key = "k";
  secret.Data = "v";
  // A round trip through the Memory store shows GetVault returns a working store, not just a
  // non-null pointer.
  ASSERT_TRUE((*store)->Set(vault::Context(), secret));
  v1::SecretID id;
  id.Key = "k";
  auto got = (*store)->Get(vault::Context(), id);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Data, "v");
}

}  // namespace
