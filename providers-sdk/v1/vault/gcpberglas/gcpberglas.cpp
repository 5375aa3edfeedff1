/*
 * Implements a store of KMS-wrapped secrets kept as objects in a Cloud Storage bucket. Get splits
 * "storage/BUCKET/OBJECT", validates the names, makes a Client (a fresh access token on each call)
 * and runs ReadSecret. Set validates its fields, reads the object's metadata for its generation,
 * seals the data locally, encrypts the data key through KMS, and uploads the metadata and the
 * content in one multipart request. Client builds every authorized request, and each request's
 * headers and body go to internal::Wipe after sending. Stored content is base64(encrypted data
 * key) ":" base64(12-byte nonce + ciphertext + 16-byte tag).
 */
#include "providers-sdk/v1/vault/gcpberglas/gcpberglas.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logger/logger.h"
#include "providers-sdk/v1/vault/internal/crypto.h"
#include "providers-sdk/v1/vault/internal/http.h"
#include "providers-sdk/v1/vault/internal/keys.h"
#include "utils/json.h"

namespace vault::gcpberglas {

namespace {

// This is written as the cacheControl of every uploaded object.
constexpr const char* kCacheControl = "private, no-cache, no-store, no-transform, max-age=0";

// Empty fields are kept: "a//b" gives {"a","","b"} and a trailing "/" adds an empty last part. A
// stray "/" therefore changes the part counts that the callers check.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

// This is one path component for a KMS name. "." and ".." are refused because the name is placed
// unescaped into the KMS URL.
bool NameChars(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.';
    if (!ok) return false;
  }
  return s != "." && s != "..";
}

// projects/P/locations/L/keyRings/R/cryptoKeys/K, optionally /cryptoKeyVersions/V.
utils::Error CheckKmsKey(const std::string& key) {
  // Even indexes must hold the fixed words in order, and odd indexes must hold a valid name. 8
  // parts name a key and 10 name a key version. For example,
  // "projects/p/locations/global/keyRings/r/cryptoKeys/k" splits into 8 parts and passes.
  auto parts = Split(key, '/');
  static const char* names[] = {"projects", "locations", "keyRings", "cryptoKeys", "cryptoKeyVersions"};
  if (parts.size() != 8 && parts.size() != 10) return utils::Error::New("invalid KMS key name");
  for (size_t i = 0; i < parts.size(); i += 2) {
    if (parts[i] != names[i / 2] || !NameChars(parts[i + 1])) return utils::Error::New("invalid KMS key name");
  }
  return {};
}

utils::Error CheckBucket(const std::string& b) {
  // Only 3 to 222 lowercase letters, digits, "-", "_" and "." are accepted. The bucket is put into
  // URLs without escaping.
  if (b.size() < 3 || b.size() > 222) return utils::Error::New("invalid bucket name");
  for (char c : b) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.'))
      return utils::Error::New("invalid bucket name");
  }
  return {};
}

utils::Error CheckObject(const std::string& o) {
  // A "/" is refused because Get splits keys on "/" into exactly three parts, so such an object
  // could never be read back.
  if (o.empty() || o == "." || o == "..") return utils::Error::New("invalid secret key: not an object name");
  if (o.find('/') != std::string::npos)
    return utils::Error::New("invalid secret key: a \"/\" in the name cannot be read back");
  for (unsigned char c : o) {
    if (c < 0x20 || c == 0x7f) return utils::Error::New("invalid secret key: control character");
  }
  if (o.size() > 1024) return utils::Error::New("invalid secret key: too long");
  return {};
}

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// 401 and 403 are named as permission denied; other statuses keep only their number.
utils::Error StatusError(const char* what, long status) {
  if (status == 401 || status == 403) return utils::Error::New(fmt::format("{}: permission denied (status {})", what, status));
  return utils::Error::New(fmt::format("{}: status {}", what, status));
}

// One client: an access token and the endpoints.
struct Client {
  // This is a reference, so a Client must not outlive the settings it was made from, which are the
  // store's settings_.
  const gcpauth::Settings& s;
  std::string token;

  // The token is wiped when the per-call Client is destroyed.
  ~Client() { internal::Wipe(token); }

  // Every request carries the bearer token, so callers must pass it to Clean after sending.
  internal::HttpRequest Req(std::string method, std::string url) const {
    internal::HttpRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.headers = {{"Authorization", "Bearer " + token}};
    return r;
  }
  static void Clean(internal::HttpRequest& r) {
    for (auto& h : r.headers) internal::Wipe(h.second);
    internal::Wipe(r.body);
  }

  // Calls KEY:encrypt or KEY:decrypt. input and aad are base64-encoded into inField and
  // additionalAuthenticatedData, and outField of the answer is base64-decoded. Set and ReadSecret
  // both pass the object name as aad; a different name makes the decryption fail.
  utils::Expected<std::string> Kms(const Context& ctx, const std::string& key, const char* op, const char* inField,
                                   const char* outField, const std::string& input, const std::string& aad) const {
    auto r = Req("POST", Trimmed(s.KmsEndpoint) + "/v1/" + key + ":" + op);
    r.headers.emplace_back("Content-Type", "application/json");
    nlohmann::json body = {{inField, utils::Base64Encode(input)}, {"additionalAuthenticatedData", utils::Base64Encode(aad)}};
    r.body = body.dump();
    // The body is already serialized into r.body, so wiping the JSON copy leaves the request
    // intact.
    internal::Wipe(body[inField].get_ref<std::string&>());
    auto res = internal::HttpDo(ctx, r);
    Clean(r);
    if (!res) return res.error();
    auto j = nlohmann::json::parse(res->body, nullptr, false);
    internal::Wipe(res->body);
    if (res->status != 200) return StatusError(std::string("kms ").append(op).c_str(), res->status);
    if (j.is_discarded() || !j.is_object() || !j.contains(outField) || !j[outField].is_string())
      return utils::Error::New(std::string("invalid kms answer"));
    auto out = utils::Base64Decode(j[outField].get<std::string>());
    internal::Wipe(j[outField].get_ref<std::string&>());
    if (!out) return utils::Error::New("invalid kms answer");
    return std::move(*out);
  }

  // The bucket goes in as is, limited by CheckBucket. The object name is escaped as one path
  // segment.
  std::string ObjectURL(const std::string& bucket, const std::string& object) const {
    return Trimmed(s.StorageEndpoint) + "/storage/v1/b/" + bucket + "/o/" + internal::EscapeSegment(object);
  }
};

utils::Expected<std::unique_ptr<Client>> MakeClient(const Context& ctx, const gcpauth::Settings& s) {
  // Both endpoints are checked before any token is fetched, so a bad override fails without
  // calling the token endpoint.
  for (const auto* e : {&s.StorageEndpoint, &s.KmsEndpoint}) {
    if (auto err = internal::CheckEndpoint(*e)) return utils::Wrap(err, "failed to setup gcp berglas client");
  }
  auto tok = gcpauth::AccessToken(ctx, s);
  if (!tok) return utils::Wrap(tok.error(), "failed to setup gcp berglas client");
  auto c = std::make_unique<Client>(Client{s, std::move(*tok)});
  return c;
}

struct ObjectMeta {
  bool exists = false;
  std::string generation, metageneration, kmsKey;
};

// A 404 answers exists=false instead of an error. Set relies on this to choose
// ifGenerationMatch=0.
utils::Expected<ObjectMeta> ReadMeta(const Context& ctx, const Client& c, const std::string& bucket,
                                     const std::string& object) {
  auto r = c.Req("GET", c.ObjectURL(bucket, object) + "?alt=json");
  auto res = internal::HttpDo(ctx, r);
  Client::Clean(r);
  if (!res) return res.error();
  ObjectMeta m;
  if (res->status == 404) return m;
  if (res->status != 200) return StatusError("storage read", res->status);
  auto j = nlohmann::json::parse(res->body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return utils::Error::New("invalid storage answer");
  m.exists = true;
  // Generations may arrive as strings or as integers. Other kinds become "", which leaves a field
  // unset.
  auto text = [](const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    return std::string();
  };
  if (j.contains("generation")) m.generation = text(j["generation"]);
  if (j.contains("metageneration")) m.metageneration = text(j["metageneration"]);
  if (j.contains("metadata") && j["metadata"].is_object() && j["metadata"].contains("berglas-kms-key"))
    m.kmsKey = text(j["metadata"]["berglas-kms-key"]);
  return m;
}

// Reads and decrypts; a missing object answers ErrSecretNotFound().
utils::Expected<std::string> ReadSecret(const Context& ctx, const Client& c, const std::string& bucket,
                                        const std::string& object) {
  // The metadata is read first for the KMS key and the generation. The download is then pinned to
  // that generation, so the key and the content belong to one version.
  auto meta = ReadMeta(ctx, c, bucket, object);
  if (!meta) return meta.error();
  if (!meta->exists) return ErrSecretNotFound();
  if (meta->kmsKey.empty()) return utils::Error::New("missing kms key in secret metadata");
  if (auto err = CheckKmsKey(meta->kmsKey)) return err;
  auto r = c.Req("GET", c.ObjectURL(bucket, object) + "?alt=media" +
                            (meta->generation.empty() ? "" : "&generation=" + internal::EscapeSegment(meta->generation)));
  auto res = internal::HttpDo(ctx, r);
  Client::Clean(r);
  if (!res) return res.error();
  // A 404 here means the object vanished between the metadata read and the download.
  if (res->status == 404) return ErrSecretNotFound();
  if (res->status != 200) return StatusError("storage read", res->status);
  const std::string& content = res->body;
  auto colon = content.find(':');
  if (colon == std::string::npos) return utils::Error::New("invalid ciphertext: not enough parts");
  auto encDek = utils::Base64Decode(content.substr(0, colon));
  if (!encDek) return utils::Error::New("invalid ciphertext: failed to parse dek");
  auto sealed = utils::Base64Decode(content.substr(colon + 1));
  if (!sealed) return utils::Error::New("invalid ciphertext: failed to parse ciphertext");
  // 28 bytes is the minimum: a 12-byte nonce plus a 16-byte tag, with an empty ciphertext between
  // them.
  if (sealed->size() < 12 + 16) return utils::Error::New("invalid ciphertext: too short");
  auto dekR = c.Kms(ctx, meta->kmsKey, "decrypt", "ciphertext", "plaintext", *encDek, object);
  if (!dekR) return utils::Wrap(dekR.error(), "failed to decrypt dek");
  internal::SecretBytes dek(std::move(*dekR));
  // The decrypted data key must be 32 bytes, the size Set generates.
  if (dek.str().size() != 32) return utils::Error::New("failed to decrypt dek: wrong key size");
  // The nonce is bytes 0 to 11, the ciphertext runs from byte 12 up to the last 16 bytes, and the
  // tag is the last 16. A 40-byte blob gives 12 bytes of ciphertext.
  auto plain = internal::AesGcmOpen(dek.str(), sealed->substr(0, 12), sealed->substr(12, sealed->size() - 28),
                                    sealed->substr(sealed->size() - 16), "");
  if (!plain) return utils::Wrap(plain.error(), "failed to decrypt secret");
  return std::move(*plain);
}

}  // namespace

Option WithKmsKey(const std::string& keyID) {
  return [keyID](GcpBerglas& v) { v.kmsKeyID = keyID; };
}

// This also sets storageType to "storage", which Set requires. Without this option Set fails.
Option WithBucket(const std::string& bucket) {
  return [bucket](GcpBerglas& v) {
    v.bucket = bucket;
    v.storageType = "storage";
  };
}

std::unique_ptr<GcpBerglas> New(const std::string& projectID, const std::vector<Option>& opts) {
  return New(projectID, gcpauth::DefaultSettings(), opts);
}

std::unique_ptr<GcpBerglas> New(const std::string& projectID, gcpauth::Settings settings,
                                const std::vector<Option>& opts) {
  auto v = std::make_unique<GcpBerglas>(projectID, std::move(settings));
  for (const auto& o : opts) o(*v);
  return v;
}

// A key with fewer than 9 parts is returned unchanged; otherwise the first 8 parts are rejoined.
// "…/cryptoKeys/k/cryptoKeyVersions/3" loses its last two parts.
std::string KeyWithoutVersion(const std::string& key) {
  auto parts = Split(key, '/');
  if (parts.size() < 9) return key;
  std::string out;
  for (size_t i = 0; i < 8; ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

utils::Expected<VaultInfo> GcpBerglas::About(const Context&, const Empty&) {
  VaultInfo info;
  info.Name = "GCP Berglas: " + projectID_;
  return info;
}

utils::Expected<Secret> GcpBerglas::Get(const Context& ctx, const SecretID& id) {
  auto parts = Split(id.Key, '/');
  // The key must split into exactly three parts. Only parts[1] (the bucket) and parts[2] (the
  // object) are used.
  if (parts.size() != 3) return utils::Error::New("invalid berglas key provided");
  const std::string& b = parts[1];
  const std::string& object = parts[2];
  if (auto err = CheckBucket(b)) return err;
  if (auto err = CheckObject(object)) return err;
  auto client = MakeClient(ctx, settings_);
  if (!client) return client.error();
  auto plain = ReadSecret(ctx, **client, b, object);
  if (!plain) {
    logger::Debug().Err(plain.error()).Str("secret", id.Key).Msg("could not retrieve secret from gcp berglas");
    return plain.error();
  }
  Secret s;
  s.Key = id.Key;
  s.Data = std::move(*plain);
  // The decrypted bytes are returned as binary.
  s.Encoding = SecretEncoding::encoding_binary;
  return s;
}

utils::Expected<SecretID> GcpBerglas::Set(const Context& ctx, const Secret& secret) {
  // The options are checked before any network call, then the names, then the data. A client and a
  // token are fetched only after all of these pass.
  if (kmsKeyID.empty()) return utils::Error::New("specified KMS key id is empty");
  if (storageType.empty()) return utils::Error::New("cannot create vault secret without a storage type");
  if (storageType == "storage" && bucket.empty()) return utils::Error::New("specified bucket name is empty");
  if (auto err = CheckKmsKey(kmsKeyID)) return err;
  if (auto err = CheckBucket(bucket)) return err;
  if (auto err = CheckObject(secret.Key)) return err;
  if (secret.Data.empty()) return utils::Error::New("missing plaintext");
  auto client = MakeClient(ctx, settings_);
  if (!client) return client.error();
  const Client& c = **client;
  SecretID out;
  // The key that is returned is the one Get accepts, as storageType/bucket/key.
  out.Key = fmt::format("{}/{}/{}", storageType, bucket, secret.Key);

  // The metadata is read before writing, to learn the generation used for the upload precondition.
  auto meta = ReadMeta(ctx, c, bucket, secret.Key);
  if (!meta) return meta.error();

  // Each write uses a fresh 32-byte data key and a fresh 12-byte nonce.
  auto dekR = internal::RandomBytes(32);
  auto nonce = internal::RandomBytes(12);
  if (!dekR || !nonce) return utils::Error::New("random source failed");
  internal::SecretBytes dek(std::move(*dekR));
  auto sealed = internal::AesGcmSeal(dek.str(), *nonce, secret.Data.view(), "");
  if (!sealed) return sealed.error();
  // The object name is the aad, matching what ReadSecret passes when it decrypts.
  auto encDek = c.Kms(ctx, kmsKeyID, "encrypt", "plaintext", "ciphertext", dek.str(), secret.Key);
  if (!encDek) return utils::Wrap(encDek.error(), "failed to encrypt dek");
  std::string content = utils::Base64Encode(*encDek) + ":" +
                        utils::Base64Encode(*nonce + sealed->ciphertext + sealed->tag);

  // The KMS key is stored without its version. ReadSecret reads it back from "berglas-kms-key" and
  // validates it with CheckKmsKey.
  nlohmann::json metadata = {{"name", secret.Key},
                             {"cacheControl", kCacheControl},
                             {"contentType", "text/plain"},
                             {"metadata", {{"berglas-secret", "1"}, {"berglas-kms-key", KeyWithoutVersion(kmsKeyID)}}}};
  std::string boundary = "berglas-" + internal::Hex(*internal::RandomBytes(12));
  std::string url = Trimmed(settings_.StorageEndpoint) + "/upload/storage/v1/b/" + bucket + "/o?uploadType=multipart";
  // For an existing object, both generations read earlier must still match. For a missing one,
  // ifGenerationMatch=0 allows creation only if no object exists yet. Either mismatch answers 412.
  if (meta->exists) {
    url += "&ifGenerationMatch=" + internal::EscapeSegment(meta->generation) +
           "&ifMetagenerationMatch=" + internal::EscapeSegment(meta->metageneration);
  } else {
    url += "&ifGenerationMatch=0";
  }
  auto r = c.Req("POST", url);
  r.headers.emplace_back("Content-Type", "multipart/related; boundary=" + boundary);
  // The body is two parts, the JSON metadata and the content, each opened by the boundary and
  // closed by "--boundary--".
  r.body = "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" +
           metadata.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\r\n--" + boundary +
           "\r\nContent-Type: text/plain\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
  auto res = internal::HttpDo(ctx, r);
  Client::Clean(r);
  if (!res) return res.error();
  if (res->status == 412) return utils::Error::New("secret was modified while writing it");
  if (res->status != 200) return StatusError("storage write", res->status);
  return out;
}

}  // namespace vault::gcpberglas
