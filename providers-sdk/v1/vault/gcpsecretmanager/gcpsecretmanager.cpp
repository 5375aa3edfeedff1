/*
 * Reads secrets through the Secret Manager REST API. Get maps the key to a secret id with gcpKeyID
 * and checks it. It then fetches an access token through gcpauth on every call and requests the
 * latest version. The base64 payload data becomes the secret's bytes, and a 404 maps to
 * ErrSecretNotFound.
 */
#include "providers-sdk/v1/vault/gcpsecretmanager/gcpsecretmanager.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logger/logger.h"
#include "providers-sdk/v1/vault/internal/crypto.h"
#include "providers-sdk/v1/vault/internal/http.h"
#include "providers-sdk/v1/vault/internal/keys.h"
#include "utils/json.h"

namespace vault::gcpsecretmanager {

std::unique_ptr<GcpSecretManager> New(const std::string& projectID) {
  return New(projectID, gcpauth::DefaultSettings());
}

std::unique_ptr<GcpSecretManager> New(const std::string& projectID, gcpauth::Settings settings) {
  return std::make_unique<GcpSecretManager>(projectID, std::move(settings));
}

// For example, "app/db.password" becomes "app-db-password".
std::string gcpKeyID(const std::string& key) {
  std::string out = key;
  for (char& c : out) {
    if (c == '/' || c == '.') c = '-';
  }
  return out;
}

utils::Expected<VaultInfo> GcpSecretManager::About(const Context&, const Empty&) {
  VaultInfo info;
  info.Name = "GCP Secret Manager: " + projectID_;
  return info;
}

utils::Expected<Secret> GcpSecretManager::Get(const Context& ctx, const SecretID& id) {
  const std::string& key = id.Key;
  // This is checked before the mapping, because a leading "/" would otherwise become an accepted
  // "-".
  if (!key.empty() && key[0] == '/') return utils::Error::New("leading / are not allowed");
  std::string secretID = gcpKeyID(key);
  if (secretID.empty()) return utils::Error::New("invalid secret key: empty");
  // secretID goes into the URL unescaped, so this check limits it to letters, digits, "-" and "_".
  for (char c : secretID) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return utils::Error::New("invalid secret key: a secret id holds letters, digits, \"-\" and \"_\" only");
  }
  // The project and the endpoint are checked before a token is fetched.
  if (projectID_.empty()) return utils::Error::New("no GCP project given");
  if (auto err = internal::CheckEndpoint(settings_.SecretManagerEndpoint))
    return utils::Wrap(err, "failed to setup gcp secret manager client");
  auto token = gcpauth::AccessToken(ctx, settings_);
  if (!token) return utils::Wrap(token.error(), "failed to setup gcp secret manager client");
  internal::SecretBytes tok(std::move(*token));

  // Trailing slashes are trimmed so the path does not start with "//".
  std::string base = settings_.SecretManagerEndpoint;
  while (!base.empty() && base.back() == '/') base.pop_back();
  internal::HttpRequest req;
  req.url = fmt::format("{}/v1/projects/{}/secrets/{}/versions/latest:access", base,
                        internal::EscapeSegment(projectID_), secretID);
  req.headers = {{"Authorization", "Bearer " + tok.str()}};
  auto res = internal::HttpDo(ctx, req);
  // The only header is the bearer token, which is wiped once the call returns.
  internal::Wipe(req.headers[0].second);
  if (!res) {
    logger::Debug().Err(res.error()).Str("secret", key).Msg("could not reach gcp secret manager");
    return res.error();
  }
  if (res->status == 404) {
    logger::Debug().Str("secret", key).Msg("secret not in gcp secret manager");
    return ErrSecretNotFound();
  }
  if (res->status != 200) {
    logger::Debug().Int("status", res->status).Str("secret", key).Msg("gcp secret manager refused the read");
    return utils::Error::New(fmt::format("gcp secret manager answered status {}", res->status));
  }
  auto j = nlohmann::json::parse(res->body, nullptr, false);
  internal::Wipe(res->body);
  std::string data64;
  // A missing or non-string payload.data leaves data64 empty, and it is handed to Base64Decode as
  // is.
  if (!j.is_discarded() && j.is_object() && j.contains("payload") && j["payload"].is_object()) {
    auto& p = j["payload"];
    if (p.contains("data") && p["data"].is_string()) {
      data64 = p["data"].get<std::string>();
      internal::Wipe(p["data"].get_ref<std::string&>());
    }
  }
  auto data = utils::Base64Decode(data64);
  internal::Wipe(data64);
  if (!data) return utils::Error::New("invalid payload in the gcp secret manager answer");
  Secret s;
  s.Key = key;
  // No Encoding is set; the data is the raw decoded payload.
  s.Data = std::move(*data);
  return s;
}

utils::Expected<SecretID> GcpSecretManager::Set(const Context&, const Secret&) {
  return utils::Error::New("not implemented");
}

}  // namespace vault::gcpsecretmanager
