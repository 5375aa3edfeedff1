// gcpsecretmanager: a read-only secret store on Google Cloud Secret Manager. A key names a
// secret, with "/" and "." read as "-"; Get answers the latest version's payload, with no
// encoding set (callers read its data directly).
#pragma once

#include <memory>
#include <string>

#include "providers-sdk/v1/vault/gcpauth/gcpauth.h"
#include "providers-sdk/v1/vault/vault.h"

namespace vault::gcpsecretmanager {

class GcpSecretManager final : public Vault {
 public:
  GcpSecretManager(std::string projectID, gcpauth::Settings settings)
      : projectID_(std::move(projectID)), settings_(std::move(settings)) {}
  utils::Expected<VaultInfo> About(const Context& ctx, const Empty& req) override;
  // A missing secret or version answers ErrSecretNotFound(); refused credentials, access denied
  // and network failures answer their own errors.
  utils::Expected<Secret> Get(const Context& ctx, const SecretID& id) override;
  // "not implemented".
  utils::Expected<SecretID> Set(const Context& ctx, const Secret& secret) override;

 private:
  std::string projectID_;
  gcpauth::Settings settings_;
};

std::unique_ptr<GcpSecretManager> New(const std::string& projectID);
std::unique_ptr<GcpSecretManager> New(const std::string& projectID, gcpauth::Settings settings);

// The secret id of a key: every "/" and then every "." becomes "-".
std::string gcpKeyID(const std::string& key);

}  // namespace vault::gcpsecretmanager
