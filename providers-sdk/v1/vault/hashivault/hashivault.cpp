/*
 * Reads secrets from a HashiCorp Vault key/value version 2 engine at the "secret" mount. Get
 * builds ADDR/v1/secret/data/KEY and sends X-Vault-Token when a token is set. It maps 404 and
 * deleted or destroyed versions to ErrSecretNotFound, and 401 or 403 to a permission error.
 * SecretData then turns data.data into a JSON object of strings. New logs the address with any
 * user info replaced. The token lives as long as the object and is wiped in its destructor.
 */
#include "providers-sdk/v1/vault/hashivault/hashivault.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logger/logger.h"
#include "providers-sdk/v1/vault/internal/crypto.h"
#include "providers-sdk/v1/vault/internal/http.h"
#include "providers-sdk/v1/vault/internal/keys.h"
#include "utils/json.h"

namespace vault::hashivault {

namespace {

// This address is used when the store was given an empty address.
constexpr const char* kDefaultAddress = "https://127.0.0.1:8200";

// The kind of a JSON value, for messages: the value itself may be a secret.
const char* KindName(const nlohmann::json& v) {
  // Messages name only the kind of a value, never its content.
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "number";
    case nlohmann::json::value_t::object: return "object";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::string: return "string";
    default: return "value";
  }
}

}  // namespace

HashiVault::HashiVault(std::string address, std::string token)
    : address_(std::move(address)), token_(std::move(token)) {}

HashiVault::~HashiVault() { internal::Wipe(token_); }

std::unique_ptr<HashiVault> New(const std::string& address, const std::string& token) {
  // User info in the address may hold a password: it is not shown (such an address is refused
  // when the store is used).
  std::string shown = address;
  if (auto scheme = shown.find("://"); scheme != std::string::npos) {
    auto end = shown.find_first_of("/?#", scheme + 3);
    auto at = shown.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at != std::string::npos && at > scheme) shown.replace(scheme + 3, at - scheme - 3, "REDACTED");
  }
  // The token is logged only as whether it is present.
  logger::Debug().Bool("token-sec", !token.empty()).Msgf("Using HashiCorp Vault at {}", shown);
  return std::make_unique<HashiVault>(address, token);
}

utils::Expected<VaultInfo> HashiVault::About(const Context&, const Empty&) {
  VaultInfo info;
  info.Name = "Hashicorp Vault";
  return info;
}

utils::Expected<std::string> SecretData(const std::string& responseBody) {
  auto j = nlohmann::json::parse(responseBody, nullptr, false);
  if (j.is_discarded()) return utils::Error::New("invalid answer from the vault server");
  if (!j.is_object()) return std::string();
  auto outer = j.find("data");
  if (outer == j.end() || !outer->is_object()) return std::string();
  auto inner = outer->find("data");
  if (inner == outer->end() || inner->is_null()) return std::string();
  if (!inner->is_object()) return utils::Error::New("unable to convert data field to expected format");
  nlohmann::json out = nlohmann::json::object();
  for (auto& [k, v] : inner->items()) {
    if (!v.is_string()) {
      return utils::Error::New(
          fmt::format("unable to convert data value of key {} ({}) to string", utils::JSONString(k), KindName(v)));
    }
    out[k] = v;
  }
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

utils::Expected<Secret> HashiVault::Get(const Context& ctx, const SecretID& id) {
  const std::string& key = id.Key;
  logger::Debug().Str("secret", key).Msg("gather secret from hashicorp-vault");
  // The address is checked before its trailing slashes are trimmed, and the trimming avoids a "//"
  // before v1.
  std::string addr = address_.empty() ? kDefaultAddress : address_;
  if (auto err = internal::CheckEndpoint(addr)) return err;
  while (!addr.empty() && addr.back() == '/') addr.pop_back();
  if (!key.empty() && key[0] == '/') return utils::Error::New("leading / are not allowed");
  // The key is validated by CheckPathKey and then escaped with EscapePath, keeping its "/"
  // separators as path levels.
  if (auto err = internal::CheckPathKey(key)) return err;

  internal::HttpRequest req;
  req.url = addr + "/v1/secret/data/" + internal::EscapePath(key);
  if (!token_.empty()) req.headers.emplace_back("X-Vault-Token", token_);
  auto res = internal::HttpDo(ctx, req);
  // The token header is wiped whether or not the call succeeded.
  for (auto& h : req.headers) internal::Wipe(h.second);
  if (!res) {
    logger::Debug().Err(res.error()).Str("secret", key).Msg("could not read from hashicorp-vault");
    return res.error();
  }
  if (res->status == 404) {
    logger::Debug().Str("secret", key).Msg("secret not in hashicorp-vault");
    return ErrSecretNotFound();
  }
  if (res->status == 401 || res->status == 403) {
    logger::Debug().Int("status", res->status).Str("secret", key).Msg("hashicorp-vault refused the read");
    return utils::Error::New("permission denied by the vault server");
  }
  if (res->status != 200) {
    logger::Debug().Int("status", res->status).Str("secret", key).Msg("hashicorp-vault read failed");
    return utils::Error::New(fmt::format("vault server answered status {}", res->status));
  }
  // A deleted or destroyed version comes back without data but with its deletion noted.
  auto j = nlohmann::json::parse(res->body, nullptr, false);
  // This runs on the raw body before SecretData, which would otherwise answer an empty string for
  // a deleted version.
  if (!j.is_discarded() && j.is_object() && j.contains("data") && j["data"].is_object()) {
    const auto& d = j["data"];
    auto meta = d.find("metadata");
    bool noData = !d.contains("data") || d["data"].is_null();
    if (noData && meta != d.end() && meta->is_object()) {
      auto del = meta->find("deletion_time");
      auto destroyed = meta->find("destroyed");
      if ((del != meta->end() && del->is_string() && !del->get<std::string>().empty()) ||
          (destroyed != meta->end() && destroyed->is_boolean() && destroyed->get<bool>())) {
        logger::Debug().Str("secret", key).Msg("secret version deleted in hashicorp-vault");
        return ErrSecretNotFound();
      }
    }
  }
  auto data = SecretData(res->body);
  internal::Wipe(res->body);
  if (!data) return data.error();
  Secret s;
  s.Key = key;
  s.Data = std::move(*data);
  // The data is the JSON object text, so the encoding is marked json.
  s.Encoding = SecretEncoding::encoding_json;
  return s;
}

utils::Expected<SecretID> HashiVault::Set(const Context&, const Secret&) {
  return utils::Error::New("not implemented");
}

}  // namespace vault::hashivault
