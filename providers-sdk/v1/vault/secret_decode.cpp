#include "providers-sdk/v1/vault/secret_decode.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/unknown_field_set.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "providers-sdk/v1/vault/preprocess.h"
#include "providers-sdk/v1/vault/vault.h"
#include "utils/json.h"
#include "utils/utf8.h"

namespace vault {
namespace {

namespace pb = google::protobuf;
using brastel::providers::v1::Credential;

// ---- JSON ----

utils::Error WrongKind(const utils::JSONValue& v, std::string_view field) {
  return utils::Error::New(std::string("json: cannot unmarshal ") + v.KindName() + " into credential field " +
                           std::string(field) + " of type " + (field == "type" ? "CredentialType" : "string"));
}

// Whether a key matches a field name regardless of case. Field names are lower-case ASCII; the
// two non-ASCII runes whose simple case folding gives an ASCII letter (U+017F for "s", U+212A for
// "k") match as well.
bool KeyMatches(std::string_view key, std::string_view field) {
  size_t i = 0;
  for (char f : field) {
    if (i >= key.size()) return false;
    utils::DecodedRune r = utils::DecodeRune(key.substr(i));
    i += static_cast<size_t>(r.size);
    char32_t want = static_cast<unsigned char>(f);
    if (r.rune == want) continue;
    if (f >= 'a' && f <= 'z' && r.rune == want - 'a' + 'A') continue;
    if (f == 's' && r.rune == 0x017F) continue;
    if (f == 'k' && r.rune == 0x212A) continue;
    return false;
  }
  return i == key.size();
}

enum class Field { kSecretId, kType, kUser, kSecret, kPassword, kPrivateKey, kPrivateKeyPath, kEnv };

struct FieldName {
  std::string_view name;
  Field field;
};

constexpr std::array<FieldName, 8> kFields = {{
    {"secret_id", Field::kSecretId},
    {"type", Field::kType},
    {"user", Field::kUser},
    {"secret", Field::kSecret},
    {"password", Field::kPassword},
    {"private_key", Field::kPrivateKey},
    {"private_key_path", Field::kPrivateKeyPath},
    {"env", Field::kEnv},
}};

std::string* TextField(Credential& c, Field f) {
  switch (f) {
    case Field::kSecretId:
      return &c.SecretId;
    case Field::kUser:
      return &c.User;
    case Field::kPassword:
      return &c.Password;
    case Field::kPrivateKey:
      return &c.PrivateKey;
    case Field::kPrivateKeyPath:
      return &c.PrivateKeyPath;
    case Field::kEnv:
      return &c.Env;
    default:
      return nullptr;
  }
}

utils::Error SetField(Credential& c, const FieldName& f, std::string_view raw, const utils::JSONValue& v) {
  if (f.field == Field::kType) return UnmarshalJSON(raw, &c.Type);
  if (v.IsNull()) return {};
  if (!v.IsString()) return WrongKind(v, f.name);
  if (f.field == Field::kSecret) {
    auto bytes = utils::Base64Decode(v.AsString());
    if (!bytes) return bytes.error();
    c.Secret = vt::Bytes(std::move(*bytes));
    return {};
  }
  *TextField(c, f.field) = v.AsString();
  return {};
}

size_t SkipSpace(std::string_view s, size_t pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r')) ++pos;
  return pos;
}

// Reads the members of the object in document order (the JSON reader's own objects are sorted
// by key and keep one member per exact key, which loses which of two matching keys came last).
utils::Error DecodeJSON(std::string_view data, Credential& c) {
  auto whole = utils::ParseJSON(data);
  if (!whole) return whole.error();
  if (whole->IsNull()) return {};
  if (!whole->IsObject()) {
    return utils::Error::New(std::string("json: cannot unmarshal ") + whole->KindName() + " into a credential");
  }
  // The text is known to be one well-formed object from here on.
  size_t pos = SkipSpace(data, 0) + 1;  // past '{'
  pos = SkipSpace(data, pos);
  if (pos < data.size() && data[pos] == '}') return {};
  while (pos < data.size()) {
    size_t n = 0;
    auto key = utils::ParseJSONPrefix(data.substr(pos), &n);
    if (!key || !key->IsString()) return utils::Error::New("json: invalid object key");
    pos = SkipSpace(data, pos + n);
    if (pos >= data.size() || data[pos] != ':') return utils::Error::New("json: invalid object");
    ++pos;
    auto value = utils::ParseJSONPrefix(data.substr(pos), &n);
    if (!value) return value.error();
    std::string_view raw = data.substr(pos, n);
    raw.remove_prefix(SkipSpace(raw, 0));
    pos = SkipSpace(data, pos + n);
    for (const auto& f : kFields) {
      if (!KeyMatches(key->AsString(), f.name)) continue;
      if (auto err = SetField(c, f, raw, *value)) return err;
      break;
    }
    if (pos >= data.size()) break;
    if (data[pos] == '}') return {};
    ++pos;  // ','
  }
  return utils::Error::New("json: invalid object");
}

// ---- protobuf ----

// The generic parser over the registered descriptor: it refuses invalid UTF-8 in proto3 text
// fields and keeps a field with the wrong wire type as an unknown field, unlike our own codec.
utils::Error DecodeProto(std::string_view data, Credential& c) {
  vt::gen::Register_vault_proto();
  static pb::DynamicMessageFactory* factory = new pb::DynamicMessageFactory();
  const pb::Descriptor* d = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(std::string(Credential::kFullName));
  if (d == nullptr) return utils::Error::New("proto: credential type is not registered");
  std::unique_ptr<pb::Message> m(factory->GetPrototype(d)->New());
  bool ok;
  {
    // The parser logs the name of a field with invalid UTF-8; the error below says it instead.
    pb::LogSilencer quiet;
    ok = m->ParseFromArray(data.data(), static_cast<int>(data.size()));
  }
  if (!ok) {
    // Well-formed wire data that the typed parse refused can only hold a text that is not UTF-8.
    pb::UnknownFieldSet raw;
    if (raw.ParseFromArray(data.data(), static_cast<int>(data.size()))) {
      return utils::Error::New("proto: string field contains invalid UTF-8");
    }
    return utils::Error::New("proto: cannot parse invalid wire-format data");
  }

  const pb::Reflection* r = m->GetReflection();
  auto text = [&](const char* name) { return r->GetString(*m, d->FindFieldByName(name)); };
  c.SecretId = text("secret_id");
  c.Type = static_cast<CredentialType>(r->GetEnumValue(*m, d->FindFieldByName("type")));
  c.User = text("user");
  if (const pb::FieldDescriptor* f = d->FindFieldByName("secret"); r->HasField(*m, f)) {
    c.Secret = vt::Bytes(r->GetString(*m, f));
  }
  c.Password = text("password");
  c.PrivateKey = text("private_key");
  c.PrivateKeyPath = text("private_key_path");
  c.Env = text("env");
  const pb::UnknownFieldSet& unknown = r->GetUnknownFields(*m);
  if (!unknown.empty()) unknown.SerializeToString(&c.unknown_fields);
  return {};
}

}  // namespace

utils::Expected<Credential> CredentialFromSecret(const brastel::providers::v1::Secret& secret) {
  Credential cred;
  utils::Error cause;
  switch (secret.Encoding) {
    case SecretEncoding::encoding_json:
      cause = DecodeJSON(secret.Data.view(), cred);
      break;
    case SecretEncoding::encoding_proto:
      cause = DecodeProto(secret.Data.view(), cred);
      break;
    case SecretEncoding::encoding_binary:
      cred.Secret = secret.Data;
      break;
    default:
      cause = utils::Error::New("unknown secret encoding");
      break;
  }
  if (cause) return utils::Wrap(cause, "unknown secret format");

  if (cred.Type == CredentialType::env) {
    return utils::Error::New("a credential read from a secret store cannot name an environment variable to read");
  }
  cred.SecretId = secret.Key;
  if (auto err = PreProcess(cred)) return err;
  return cred;
}

}  // namespace vault
