// Credential preprocessing and the decoding of stored secrets.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "providers-sdk/v1/vault/preprocess.h"
#include "providers-sdk/v1/vault/secret_decode.h"
#include "providers-sdk/v1/vault/vault.h"
#include "utils/json.h"

namespace {

using brastel::providers::v1::Credential;
using vault::CredentialType;
using vault::Secret;
using vault::SecretEncoding;

// A variable name no environment holds, and one set for the duration of a test.
constexpr const char* kUnsetVar = "CREDENTIAL_TEST_UNSET_7f3a";
struct EnvVar {
  std::string name;
  EnvVar(std::string n, const char* value) : name(std::move(n)) { setenv(name.c_str(), value, 1); }
  ~EnvVar() { unsetenv(name.c_str()); }
};

Credential Cred(CredentialType type, std::string password, std::string privateKey, std::string env = "") {
  Credential c;
  c.Type = type;
  c.Password = std::move(password);
  c.PrivateKey = std::move(privateKey);
  c.Env = std::move(env);
  return c;
}

TEST(PreProcess, FoldsInputsIntoSecret) {
  EnvVar var("CREDENTIAL_TEST_TOKEN", "from-env");
  struct Case {
    const char* name;
    Credential in;
    CredentialType type;
    std::string secret, password, privateKey;
  };
  const std::vector<Case> cases = {
      {"key only", Cred(CredentialType::undefined, "", "KEY"), CredentialType::private_key, "KEY", "", ""},
      {"key and password, no type", Cred(CredentialType::undefined, "pw", "KEY"), CredentialType::private_key, "KEY",
       "pw", ""},
      {"password type with key and password", Cred(CredentialType::password, "pw", "KEY"), CredentialType::password,
       "pw", "", ""},
      {"bearer keeps its password", Cred(CredentialType::bearer, "tok", ""), CredentialType::bearer, "", "tok", ""},
      {"password only", Cred(CredentialType::undefined, "pw", ""), CredentialType::password, "pw", "", ""},
      {"env with blanks around the name", Cred(CredentialType::env, "", "", "  CREDENTIAL_TEST_TOKEN\t"),
       CredentialType::password, "from-env", "", ""},
      {"env with a key", Cred(CredentialType::env, "", "KEY", "CREDENTIAL_TEST_TOKEN"), CredentialType::password,
       "from-env", "", ""},
  };
  for (const auto& c : cases) {
    Credential got = c.in;
    got.SecretId = "id";
    got.User = "u";
    got.PrivateKeyPath = "/k";
    ASSERT_FALSE(vault::PreProcess(got)) << c.name;
    EXPECT_EQ(got.Type, c.type) << c.name;
    EXPECT_EQ(got.Secret.str(), c.secret) << c.name;
    EXPECT_EQ(got.Password, c.password) << c.name;
    EXPECT_EQ(got.PrivateKey, c.privateKey) << c.name;
    EXPECT_EQ(got.Env, c.in.Env) << c.name;
    EXPECT_EQ(got.SecretId, "id");
    EXPECT_EQ(got.User, "u");
    EXPECT_EQ(got.PrivateKeyPath, "/k");
  }
}

// An unset variable and one set to the empty text are refused alike, naming the variable; the
// credential keeps its env type and no secret.
TEST(PreProcess, EnvVariableUnsetOrEmptyFails) {
  EnvVar empty("CREDENTIAL_TEST_EMPTY", "");
  struct Case {
    std::string env, message;
  } cases[] = {
      {std::string(" ") + kUnsetVar, std::string("environment variable \"") + kUnsetVar + "\" is not set"},
      {"CREDENTIAL_TEST_EMPTY", "environment variable \"CREDENTIAL_TEST_EMPTY\" is empty"},
      {"  ", "credential of type env names no environment variable"},
  };
  for (const auto& c : cases) {
    Credential cred = Cred(CredentialType::env, "", "", c.env);
    utils::Error err = vault::PreProcess(cred);
    ASSERT_TRUE(err) << c.env;
    EXPECT_EQ(err.Message(), c.message);
    EXPECT_EQ(cred.Type, CredentialType::env);
    EXPECT_TRUE(cred.Secret.empty());
  }
}

Secret MakeSecret(SecretEncoding enc, std::string data, std::string key = "k") {
  Secret s;
  s.Key = std::move(key);
  s.Label = "label";
  s.Data = vt::Bytes(std::move(data));
  s.Encoding = enc;
  return s;
}

TEST(CredentialFromSecret, Encodings) {
  Credential withKey;
  withKey.PrivateKey = "PEM";
  struct Case {
    const char* name;
    Secret secret;
    std::string wantErr;  // empty: succeeds
    CredentialType type = CredentialType::undefined;
    std::string secretBytes = {};
  };
  const std::vector<Case> cases = {
      {"binary", MakeSecret(SecretEncoding::encoding_binary, std::string("raw\x00" "bytes", 9)), "", CredentialType::undefined,
       std::string("raw\x00" "bytes", 9)},
      {"binary empty", MakeSecret(SecretEncoding::encoding_binary, ""), "", CredentialType::undefined, ""},
      {"proto with a private key", MakeSecret(SecretEncoding::encoding_proto, withKey.MarshalVT()), "",
       CredentialType::private_key, "PEM"},
      {"proto empty", MakeSecret(SecretEncoding::encoding_proto, ""), "", CredentialType::undefined, ""},
      {"json empty", MakeSecret(SecretEncoding::encoding_json, ""),
       "unknown secret format: " + utils::ParseJSON("").error().Message()},
      {"json null", MakeSecret(SecretEncoding::encoding_json, "null"), "", CredentialType::undefined, ""},
      {"undefined encoding", MakeSecret(SecretEncoding::encoding_undefined, "x"),
       "unknown secret format: unknown secret encoding"},
      {"encoding 7", MakeSecret(static_cast<SecretEncoding>(7), "x"), "unknown secret format: unknown secret encoding"},
  };
  for (const auto& c : cases) {
    auto got = vault::CredentialFromSecret(c.secret);
    if (!c.wantErr.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Message(), c.wantErr) << c.name;
      EXPECT_TRUE(got.error().Unwrap()) << c.name << ": the cause stays reachable";
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(got->SecretId, "k") << c.name;
    EXPECT_EQ(got->Type, c.type) << c.name;
    EXPECT_EQ(got->Secret.str(), c.secretBytes) << c.name;
  }
}

TEST(CredentialFromSecret, JSONKeys) {
  struct Case {
    const char* name;
    std::string json;
    std::string wantErr;  // empty: succeeds
    CredentialType type = CredentialType::undefined;
    std::string secret = {}, user = {}, password = {};
  };
  const std::vector<Case> cases = {
      {"password typed by name", R"({"type":"password","password":"pw"})", "", CredentialType::password, "pw"},
      {"stored id is replaced", R"({"secret_id":"other","user":"u"})", "", CredentialType::undefined, "", "u"},
      {"keys in any case", R"({"Secret_ID":"x","TYPE":" bearer ","PassWord":"tok","USER":"u"})", "",
       CredentialType::bearer, "", "u", "tok"},
      {"later of two case variants wins", R"({"password":"first","PASSWORD":"second"})", "", CredentialType::password,
       "second"},
      {"later of two case variants wins, other order", R"({"PASSWORD":"first","password":"second"})", "",
       CredentialType::password, "second"},
      {"exact duplicate: last wins", R"({"user":"a","user":"b"})", "", CredentialType::undefined, "", "b"},
      {"long s folds to s", "{\"u\xC5\xBF" "er\":\"folded\"}", "", CredentialType::undefined, "", "folded"},
      {"unknown keys ignored", R"({"usr":"x","extra":{"a":[1,2]}})", ""},
      {"null leaves a field empty", R"({"user":null,"secret":null,"type":null})", ""},
      {"secret is Base64", R"({"secret":"aGVsbG8="})", "", CredentialType::undefined, "hello"},
      {"type by number", R"({"type":4,"password":"tok"})", "", CredentialType::bearer, "", "", "tok"},
      {"wrong kind for a text", R"({"user":5})",
       "unknown secret format: json: cannot unmarshal number into credential field user of type string"},
      {"wrong kind for the secret", R"({"secret":true})",
       "unknown secret format: json: cannot unmarshal bool into credential field secret of type string"},
      {"bad Base64", R"({"secret":"!!"})", "unknown secret format: illegal base64 data at input byte 0"},
      {"unknown type name", R"({"type":"Bearer"})", "unknown secret format: unknown type value: \"Bearer\""},
      {"not an object", R"(["user"])", "unknown secret format: json: cannot unmarshal array into a credential"},
      {"trailing text", R"({"user":"u"} x)", "unknown secret format: " + utils::ParseJSON(R"({"user":"u"} x)").error().Message()},
  };
  for (const auto& c : cases) {
    auto got = vault::CredentialFromSecret(MakeSecret(SecretEncoding::encoding_json, c.json));
    if (!c.wantErr.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Message(), c.wantErr) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(got->SecretId, "k") << c.name;
    EXPECT_EQ(got->Type, c.type) << c.name;
    EXPECT_EQ(got->Secret.str(), c.secret) << c.name;
    EXPECT_EQ(got->User, c.user) << c.name;
    EXPECT_EQ(got->Password, c.password) << c.name;
  }
}

// Hand-made wire data for what our own codec would read differently.
std::string Tag(int field, int wireType) {
  std::string out;
  uint64_t v = static_cast<uint64_t>(field) << 3 | static_cast<uint64_t>(wireType);
  while (v >= 0x80) {
    out.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
  return out;
}
std::string Text(int field, std::string_view s) { return Tag(field, 2) + static_cast<char>(s.size()) + std::string(s); }

TEST(CredentialFromSecret, ProtoInvalidUTF8Fails) {
  for (int field : {1, 3, 21, 22, 23, 24}) {
    auto got = vault::CredentialFromSecret(MakeSecret(SecretEncoding::encoding_proto, Text(field, "bad\xff")));
    ASSERT_FALSE(got) << field;
    EXPECT_EQ(got.error().Message(), "unknown secret format: proto: string field contains invalid UTF-8") << field;
  }
  // Bytes may hold anything.
  auto ok = vault::CredentialFromSecret(MakeSecret(SecretEncoding::encoding_proto, Text(4, "bin\xff")));
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->Secret.str(), "bin\xff");
}

TEST(CredentialFromSecret, ProtoWrongWireTypeIsKeptAsUnknown) {
  // user as a varint and type as a length-delimited field: both kept as unknown fields, not
  // refused; the fields after them are still read.
  const std::string userAsVarint = Tag(3, 0) + "\x05";
  const std::string typeAsBytes = Text(2, "x");
  const std::string data = userAsVarint + typeAsBytes + Text(21, "pw") + Text(99, "future");
  auto got = vault::CredentialFromSecret(MakeSecret(SecretEncoding::encoding_proto, data));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->User, "");
  EXPECT_EQ(got->Type, CredentialType::password);
  EXPECT_EQ(got->Secret.str(), "pw");
  EXPECT_EQ(got->unknown_fields, userAsVarint + typeAsBytes + Text(99, "future"));

  // Our own codec refuses the same data.
  Credential own;
  EXPECT_TRUE(own.UnmarshalVT(data));
}

TEST(CredentialFromSecret, ProtoMalformedFails) {
  auto got = vault::CredentialFromSecret(MakeSecret(SecretEncoding::encoding_proto, Tag(3, 2) + "\x09" "short"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "unknown secret format: proto: cannot parse invalid wire-format data");
}

TEST(CredentialFromSecret, RefusesEnvironmentCredentials) {
  EnvVar var("CREDENTIAL_TEST_LEAK", "process-secret");
  Credential envCred;
  envCred.Type = CredentialType::env;
  envCred.Env = "CREDENTIAL_TEST_LEAK";
  const std::vector<Secret> secrets = {
      MakeSecret(SecretEncoding::encoding_json, R"({"type":"env","env":"CREDENTIAL_TEST_LEAK"})"),
      MakeSecret(SecretEncoding::encoding_json, R"({"type":10,"env":"CREDENTIAL_TEST_LEAK"})"),
      MakeSecret(SecretEncoding::encoding_proto, envCred.MarshalVT()),
  };
  for (const auto& s : secrets) {
    auto got = vault::CredentialFromSecret(s);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(),
              "a credential read from a secret store cannot name an environment variable to read");
  }
}

// The least of a store: secrets by key, under a lock.
class MemoryVault : public vault::Vault {
 public:
  utils::Expected<vault::VaultInfo> About(const vault::Context&, const vault::Empty&) override {
    vault::VaultInfo info;
    info.Name = "memory";
    return info;
  }
  utils::Expected<Secret> Get(const vault::Context&, const vault::SecretID& id) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = secrets_.find(id.Key);
    if (it == secrets_.end()) return vault::ErrSecretNotFound();
    return it->second;
  }
  utils::Expected<vault::SecretID> Set(const vault::Context&, const Secret& s) override {
    std::lock_guard<std::mutex> lock(mu_);
    secrets_[s.Key] = s;
    vault::SecretID id;
    id.Key = s.Key;
    return id;
  }

 private:
  std::mutex mu_;
  std::map<std::string, Secret> secrets_;
};

TEST(CredentialFromSecret, FromAStore) {
  MemoryVault store;
  vault::Context ctx;
  Credential stored;
  stored.Type = CredentialType::password;
  stored.User = "admin";
  stored.Password = "pw";
  ASSERT_TRUE(store.Set(ctx, MakeSecret(SecretEncoding::encoding_proto, stored.MarshalVT(), "cred-1")));

  vault::SecretID id;
  id.Key = "cred-1";
  auto secret = store.Get(ctx, id);
  ASSERT_TRUE(secret);
  auto cred = vault::CredentialFromSecret(*secret);
  ASSERT_TRUE(cred) << cred.error().Message();
  EXPECT_EQ(cred->SecretId, "cred-1");
  EXPECT_EQ(cred->User, "admin");
  EXPECT_EQ(cred->Type, CredentialType::password);
  EXPECT_EQ(cred->Secret.str(), "pw");
  EXPECT_EQ(cred->Password, "");

  id.Key = "missing";
  auto missing = store.Get(ctx, id);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(vault::ErrSecretNotFound()));
}

}  // namespace
