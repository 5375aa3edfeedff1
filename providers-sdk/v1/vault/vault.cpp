/*
 * Converts the store kinds and the credential and encoding enums to and from their JSON and
 * configuration-name forms, and implements the store context. NewVaultType tries configuration
 * names before exact value names. Each UnmarshalJSON tries ReadInt32 first, so any 32-bit number
 * is stored unchanged even when it has no name, and only then looks up a name. Context pairs an
 * optional deadline with a flag shared between copies, so Cancel on one copy makes Done true on
 * every copy.
 */
#include "providers-sdk/v1/vault/vault.h"

#include <limits>

#include "dravon-rpc/codes/codes.h"
#include "dravon-rpc/status/status.h"
#include "utils/json.h"

namespace vault {
namespace {

using brastel::providers::v1::CredentialType_name;
using brastel::providers::v1::CredentialType_value;
using brastel::providers::v1::SecretEncoding_name;
using brastel::providers::v1::SecretEncoding_value;
using brastel::providers::v1::VaultType_value;

constexpr std::string_view kSpace = " \t\n\v\f\r";

// A string of nothing but blanks trims to an empty view rather than to one blank.
std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

// Only ASCII letters change; every other byte, UTF-8 included, is copied as it is.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The JSON text read as a 32-bit signed integer: null reads as 0; a number with a fraction or an
// exponent, or outside the range, is no integer.
std::optional<int32_t> ReadInt32(std::string_view raw, const utils::Expected<utils::JSONValue>& v) {
  if (!v) return std::nullopt;
  if (v->IsNull()) return 0;
  if (!v->IsNumber()) return std::nullopt;
  // The parsed number is a double, so "1.0" would read as 1; the raw text is checked instead,
  // which refuses "1.0" and "1e2" alike.
  if (Trim(raw).find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  double d = v->AsNumber();
  // For example 2147483648 is refused, while -2147483648 still fits.
  if (d < std::numeric_limits<int32_t>::min() || d > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(d);
}

utils::Error UnknownTypeValue(std::string_view text) {
  return utils::Error::New("unknown type value: " + std::string(text));
}

template <class E>
utils::Expected<std::string> NameAsJSON(const std::map<int32_t, std::string>& names, E v, const char* failure) {
  // Looks the enum up by its integer value, so a number without a name fails with `failure`.
  auto it = names.find(static_cast<int32_t>(v));
  if (it == names.end()) return utils::Error::New(failure);
  return utils::JSONString(it->second);
}

}  // namespace

const std::map<VaultType, std::string>& VaultTypeNames() {
  static const std::map<VaultType, std::string> names = {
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
  return names;
}

utils::Expected<VaultType> NewVaultType(std::string_view text) {
  // Example: " KeyRing\n" lowers to " keyring\n" and trims to "keyring", which matches.
  std::string name(Trim(Lower(text)));
  for (const auto& [type, configName] : VaultTypeNames()) {
    if (configName == name) return type;
  }
  const auto& values = VaultType_value();
  // This second lookup uses `text` untrimmed and with its case, so "HashiCorp" matches but "
  // hashicorp" does not.
  if (auto it = values.find(std::string(text)); it != values.end()) return static_cast<VaultType>(it->second);
  return UnknownTypeValue(text);
}

std::string Value(VaultType t) {
  const auto& names = VaultTypeNames();
  auto it = names.find(t);
  // A value without a configuration name gives an empty string rather than an error.
  return it == names.end() ? std::string() : it->second;
}

std::string Value(const VaultType* t) { return t ? Value(*t) : std::string(); }

utils::Expected<std::string> MarshalJSON(CredentialType t) {
  return NameAsJSON(CredentialType_name(), t, "could not marshal CredentialType");
}

utils::Expected<std::string> MarshalJSON(SecretEncoding e) {
  return NameAsJSON(SecretEncoding_name(), e, "could not marshal SecretEncoding");
}

utils::Expected<std::string> MarshalJSON(VaultType t) {
  const auto& names = VaultTypeNames();
  auto it = names.find(t);
  if (it == names.end()) return utils::Error::New("could not marshal VaultType");
  return utils::JSONString(it->second);
}

utils::Error UnmarshalJSON(std::string_view raw, CredentialType* t) {
  auto v = utils::ParseJSON(raw);
  if (auto n = ReadInt32(raw, v)) {
    *t = static_cast<CredentialType>(*n);
    return {};
  }
  // Anything that is not a JSON string is looked up as the empty name, which does not exist.
  std::string name = (v && v->IsString()) ? std::string(Trim(v->AsString())) : std::string();
  const auto& values = CredentialType_value();
  auto it = values.find(name);
  // The error quotes the raw JSON text, quotes included, not the trimmed name.
  if (it == values.end()) return UnknownTypeValue(raw);
  *t = static_cast<CredentialType>(it->second);
  return {};
}

utils::Error UnmarshalJSON(std::string_view raw, SecretEncoding* e) {
  auto v = utils::ParseJSON(raw);
  if (auto n = ReadInt32(raw, v)) {
    *e = static_cast<SecretEncoding>(*n);
    return {};
  }
  if (!v || !v->IsString()) return UnknownTypeValue(raw);
  const auto& values = SecretEncoding_value();
  // Encoding names are looked up lower-cased behind "encoding_": "JSON" becomes "encoding_json",
  // whereas credential type names must match exactly after trimming.
  auto it = values.find("encoding_" + Lower(Trim(v->AsString())));
  if (it == values.end()) return UnknownTypeValue(raw);
  *e = static_cast<SecretEncoding>(it->second);
  return {};
}

utils::Error UnmarshalJSON(std::string_view raw, VaultType* t) {
  auto v = utils::ParseJSON(raw);
  if (auto n = ReadInt32(raw, v)) {
    *t = static_cast<VaultType>(*n);
    return {};
  }
  // Unlike the other two readers, text that is not valid JSON reports the parser's own error.
  if (!v) return v.error();
  if (!v->IsString()) return utils::Error::New("json: a VaultType must be a string or an integer");
  auto parsed = NewVaultType(v->AsString());
  if (!parsed) return parsed.error();
  *t = *parsed;
  return {};
}

const utils::Error& ErrSecretNotFound() {
  // Built once, so every call returns the same object.
  static const utils::Error err = dravon::status::Error(dravon::codes::Code::NotFound, "secret not found");
  return err;
}

Context Context::WithDeadline(std::chrono::steady_clock::time_point deadline) {
  Context c;
  // No cancellation flag is made, so Cancel on this context or its copies does nothing.
  c.deadline_ = deadline;
  return c;
}

Context Context::WithCancel() {
  Context c;
  c.cancelled_ = std::make_shared<std::atomic<bool>>(false);
  return c;
}

void Context::Cancel() const {
  if (cancelled_) cancelled_->store(true);
}

bool Context::Done() const {
  if (cancelled_ && cancelled_->load()) return true;
  // Without a deadline, only cancellation can make the context done.
  return deadline_ && std::chrono::steady_clock::now() >= *deadline_;
}

}  // namespace vault
