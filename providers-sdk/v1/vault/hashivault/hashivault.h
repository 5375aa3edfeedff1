// hashivault: a read-only secret store on the key/value engine (version 2) of a HashiCorp Vault
// server, mounted at "secret/". A key is the path below "secret/data/".
#pragma once

#include <memory>
#include <string>

#include "providers-sdk/v1/vault/vault.h"

namespace vault::hashivault {

class HashiVault final : public Vault {
 public:
  HashiVault(std::string address, std::string token);
  ~HashiVault() override;
  utils::Expected<VaultInfo> About(const Context& ctx, const Empty& req) override;
  // A missing key or a deleted version answers ErrSecretNotFound(); a refused token, a server
  // failure or no answer at all answer their own errors.
  utils::Expected<Secret> Get(const Context& ctx, const SecretID& id) override;
  // "not implemented".
  utils::Expected<SecretID> Set(const Context& ctx, const Secret& secret) override;

 private:
  std::string address_;
  std::string token_;
};

// The store for the server address (empty: "https://127.0.0.1:8200") and the token (empty: none
// is sent). The token is never logged.
std::unique_ptr<HashiVault> New(const std::string& address, const std::string& token);

// The data of a read's answer: the entry "data" as a JSON object of texts. Exposed for tests.
utils::Expected<std::string> SecretData(const std::string& responseBody);

}  // namespace vault::hashivault
