// The guard signer: a header plugin that proves the service account on every request with a
// short-lived token, a compact JWS signed with ES384 whose claims bind it to the request body.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dravon-rpc/client_plugin.h"
#include "dravon-rpc/plugins/dravonguard/crypto/crypto.h"
#include "utils/error.h"

namespace dravon::plugins::authentication::cert {

inline constexpr int64_t kTokenLifetimeSeconds = 60;

struct ClientConfig {
  std::string Subject;
  std::string Issuer;
  std::string Kid;
  dravonguard::crypto::PrivateKey PrivateKey;
  bool DisableContentHashing = false;
  bool NoExpiration = false;
};

class certAuthenticationClientPlugin final : public ClientPlugin {
 public:
  explicit certAuthenticationClientPlugin(ClientConfig cfg) : cfg_(std::move(cfg)) {}

  // "Authorization" = "Bearer " + the token for the body's SHA-256 digest. When signing fails
  // the failure is logged and no header is returned.
  Header GetHeader(std::string_view body) const override;
  std::string GetName() const override { return "Dravon Guard Signer Plugin"; }

  // The compact JWS for the payload, issued now.
  utils::Expected<std::string> Sign(std::string_view payload) const;
  // The same, issued at the given Unix second.
  utils::Expected<std::string> SignAt(std::string_view payload, int64_t now) const;

 private:
  ClientConfig cfg_;
};

std::shared_ptr<const certAuthenticationClientPlugin> NewDravonPlugin(ClientConfig cfg);

}  // namespace dravon::plugins::authentication::cert
