// keyring: the secret store on the operating system's keyrings. Each operation opens the keyring
// anew with the store's settings; the keyring library (backend.h) takes the first allowed backend
// this system offers. Three kinds: the desktop keyrings (New), the Linux kernel keyring
// (NewLinuxKernelKeyring) and one encrypted file per secret (NewEncryptedFile).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "providers-sdk/v1/vault/keyring/backend.h"
#include "providers-sdk/v1/vault/vault.h"

namespace vault::keyring {

class KeyringVault final : public Vault {
 public:
  explicit KeyringVault(Config cfg) : cfg_(std::move(cfg)) {}
  utils::Expected<VaultInfo> About(const Context& ctx, const Empty& req) override;
  // A missing item answers ErrSecretNotFound(); any other failure (no backend, a wrong file
  // password, a damaged file, a backend failure) answers its own error.
  utils::Expected<Secret> Get(const Context& ctx, const SecretID& id) override;
  // Only secrets with encoding_undefined or encoding_json; a failed write answers the error.
  utils::Expected<SecretID> Set(const Context& ctx, const Secret& secret) override;

  const Config& config() const { return cfg_; }

 private:
  Config cfg_;
};

// The desktop keyrings: "wincred", "keychain", "secret-service", "kwallet", "pass" in this order,
// the file directory "~/.kelvor/" (unused: "file" is not allowed) and a password function that
// refuses with "file-fallback is not supported".
std::unique_ptr<KeyringVault> New(const std::string& serviceName);
// The kernel keyring ("keyctl"), scope "user".
std::unique_ptr<KeyringVault> NewLinuxKernelKeyring(const std::string& serviceName);
// One encrypted file per secret in `dir`, with the password given here.
std::unique_ptr<KeyringVault> NewEncryptedFile(const std::string& serviceName, const std::string& dir,
                                               const std::string& password);

}  // namespace vault::keyring
