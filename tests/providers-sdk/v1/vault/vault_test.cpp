/*
 * Checks the vault type name table, parsing a vault type from text, and the JSON writers and
 * readers for the credential-type, secret-encoding and vault-type enums. It also checks the
 * not-found error and the cancel and deadline behaviour of Context. The reader tests preset every
 * value to 99, so each case can tell whether a failed read left its target untouched.
 */
#include "providers-sdk/v1/vault/vault.h"

#include <gtest/gtest.h>

#include "dravon-rpc/status/status.h"

namespace {

using vault::CredentialType;
using vault::SecretEncoding;
using vault::VaultType;

TEST(VaultTypeNames, Table) {
  const auto& names = vault::VaultTypeNames();
  // Exactly ten entries, one for each pair listed below.
  ASSERT_EQ(names.size(), 10u);
  const std::vector<std::pair<VaultType, std::string>> want = {
      {VaultType::None, "none"},
      {VaultType::KeyRing, "keyring"},
      {VaultType::LinuxKernelKeyring, "linux-kernel-keyring"},
      {VaultType::EncryptedFile, "encrypted-file"},
      {VaultType::HashiCorp, "hashicorp-vault"},
      {VaultType::GCPSecretsManager, "gcp-secret-manager"},
      {VaultType::AWSSecretsManager, "aws-secrets-manager"},
      {VaultType::AWSParameterStore, "aws-parameter-store"},
      {VaultType::GCPBerglas, "gcp-berglas"},
      {VaultType::Memory, "memory"},
  };
  for (const auto& [type, name] : want) EXPECT_EQ(names.at(type), name);
}

TEST(NewVaultType, Cases) {
  struct Case {
    std::string text;
    int want;  // -1: fails
  };
  // Expected numbers follow the order of the table above, starting at 0 for none. The -1 cases
  // must fail, and the message quotes the input unchanged, blanks included.
  const std::vector<Case> cases = {
      {" Hashicorp-Vault ", 4}, {"GCPBerglas", 8}, {"gcpberglas", -1}, {" KeyRing", 1},
      {"AWSParameterStore ", -1}, {"memory", 9},   {"None", 0},        {"", -1},
  };
  for (const auto& c : cases) {
    auto got = vault::NewVaultType(c.text);
    if (c.want < 0) {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().Message(), "unknown type value: " + c.text);
    } else {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(static_cast<int>(*got), c.want) << c.text;
    }
  }
}

TEST(VaultTypeValue, ConfigurationName) {
  VaultType h = VaultType::HashiCorp;
  EXPECT_EQ(vault::Value(&h), "hashicorp-vault");
  // A null pointer and a value outside the table both give an empty name rather than an error.
  EXPECT_EQ(vault::Value(nullptr), "");
  EXPECT_EQ(vault::Value(static_cast<VaultType>(42)), "");
  // The generated enum name is the value name, not the configuration name written by Value.
  EXPECT_EQ(brastel::providers::v1::VaultType_Name(h), "HashiCorp");
}

TEST(EnumJSON, Writers) {
  struct Case {
    std::string name;
    utils::Expected<std::string> got;
    std::string want;  // empty: fails with `error`
    std::string error;
  };
  // Unnamed values make each writer fail with a message naming its type. Named values are written
  // as quoted JSON strings, and the vault type uses its configuration name.
  const std::vector<Case> cases = {
      {"credential type", vault::MarshalJSON(CredentialType::private_key), "\"private_key\"", ""},
      {"credential type unnamed", vault::MarshalJSON(static_cast<CredentialType>(11)), "", "could not marshal CredentialType"},
      {"encoding", vault::MarshalJSON(SecretEncoding::encoding_json), "\"encoding_json\"", ""},
      {"encoding unnamed", vault::MarshalJSON(static_cast<SecretEncoding>(9)), "", "could not marshal SecretEncoding"},
      {"vault type", vault::MarshalJSON(VaultType::HashiCorp), "\"hashicorp-vault\"", ""},
      {"vault type unnamed", vault::MarshalJSON(static_cast<VaultType>(42)), "", "could not marshal VaultType"},
  };
  for (const auto& c : cases) {
    if (c.want.empty()) {
      ASSERT_FALSE(c.got) << c.name;
      EXPECT_EQ(c.got.error().Message(), c.error) << c.name;
    } else {
      ASSERT_TRUE(c.got) << c.name;
      EXPECT_EQ(*c.got, c.want) << c.name;
    }
  }
}

// Runs a reader on a value preset to 99 and gives the resulting number and error text.
template <class E>
std::pair<int, std::string> Read(std::string_view raw) {
  // 99 is a sentinel: a reader that fails must leave it in place, so the returned number shows
  // whether the target was written.
  auto v = static_cast<E>(99);
  utils::Error err = vault::UnmarshalJSON(raw, &v);
  return {static_cast<int>(v), err.Message()};
}

TEST(EnumJSON, Readers) {
  struct Case {
    std::string name;
    std::function<std::pair<int, std::string>(std::string_view)> read;
    std::string raw;
    int want;           // value after reading (99: unchanged)
    std::string error;  // "" for success; "*" for any error
  };
  auto cred = [](std::string_view r) { return Read<CredentialType>(r); };
  auto enc = [](std::string_view r) { return Read<SecretEncoding>(r); };
  auto vt = [](std::string_view r) { return Read<VaultType>(r); };
  // Readers accept quoted names with surrounding blanks, plain integers even when unnamed, and
  // null as 0. Fractions, exponents, booleans and 2147483648 (one above the largest 32-bit int)
  // fail and leave 99. Credential and encoding errors quote the raw JSON, while the vault-type
  // name error shows the bare name.
  const std::vector<Case> cases = {
      {"credential name with blanks", cred, R"(" bearer ")", 4, ""},
      {"credential wrong case", cred, R"("Bearer")", 99, R"(unknown type value: "Bearer")"},
      {"credential number", cred, "3", 3, ""},
      {"credential unnamed number", cred, "42", 42, ""},
      {"credential null", cred, "null", 0, ""},
      {"credential fraction", cred, "1.5", 99, "unknown type value: 1.5"},
      {"credential exponent", cred, "1e2", 99, "unknown type value: 1e2"},
      {"credential out of range", cred, "2147483648", 99, "unknown type value: 2147483648"},
      {"credential bool", cred, "true", 99, "unknown type value: true"},
      {"credential empty name", cred, R"("")", 99, R"(unknown type value: "")"},
      {"encoding upper case", enc, R"("JSON")", 1, ""},
      {"encoding blanks", enc, R"(" binary ")", 3, ""},
      {"encoding undefined", enc, R"("undefined")", 0, ""},
      {"encoding full name not taken", enc, R"("encoding_json")", 99, R"(unknown type value: "encoding_json")"},
      {"encoding bool", enc, "true", 99, "unknown type value: true"},
      {"encoding null", enc, "null", 0, ""},
      {"encoding fraction", enc, "2.0", 99, "unknown type value: 2.0"},
      {"encoding negative", enc, "-1", -1, ""},
      {"vault config name", vt, R"("hashicorp-vault")", 4, ""},
      {"vault value name", vt, R"("HashiCorp")", 4, ""},
      {"vault number", vt, "4", 4, ""},
      {"vault unnamed number", vt, "42", 42, ""},
      {"vault null", vt, "null", 0, ""},
      {"vault unknown name", vt, R"("gcpberglas")", 99, "unknown type value: gcpberglas"},
      {"vault fraction", vt, "4.5", 99, "*"},
      {"vault not JSON", vt, "nope", 99, "*"},
  };
  for (const auto& c : cases) {
    auto [got, err] = c.read(c.raw);
    EXPECT_EQ(got, c.want) << c.name;
    // "*" accepts any non-empty error, for cases whose exact text the test does not fix.
    if (c.error == "*") {
      EXPECT_FALSE(err.empty()) << c.name;
    } else {
      EXPECT_EQ(err, c.error) << c.name;
    }
  }
}

TEST(ErrSecretNotFound, StatusError) {
  const utils::Error& err = vault::ErrSecretNotFound();
  EXPECT_EQ(err.Message(), "rpc error: code = NotFound desc = secret not found");
  EXPECT_TRUE(err.Is(vault::ErrSecretNotFound()));
  // Is compares the error's identity, not its text: a new error with the same message does not
  // match.
  EXPECT_FALSE(err.Is(utils::Error::New(err.Message())));
}

TEST(Context, DoneOnCancelOrDeadline) {
  vault::Context plain;
  EXPECT_FALSE(plain.Done());
  vault::Context c = vault::Context::WithCancel();
  // The copy shares cancellation with c, so cancelling c marks the copy done.
  vault::Context copy = c;
  EXPECT_FALSE(copy.Done());
  c.Cancel();
  EXPECT_TRUE(copy.Done());
  // A deadline already in the past is done at once. One an hour ahead is not.
  EXPECT_TRUE(vault::Context::WithDeadline(std::chrono::steady_clock::now() - std::chrono::seconds(1)).Done());
  EXPECT_FALSE(vault::Context::WithDeadline(std::chrono::steady_clock::now() + std::chrono::hours(1)).Done());
}

}  // namespace
