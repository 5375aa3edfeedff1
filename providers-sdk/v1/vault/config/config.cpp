/*
 * Turns a VaultConfiguration into a Vault chosen by its type, reading settings from its string
 * options map. Both AWS types load the default AWS configuration when they are built and wrap any
 * failure. The other types pass their options straight to their constructors. A null configuration
 * or an unhandled type gives an error, the latter naming the vault and its type.
 */
#include "providers-sdk/v1/vault/config/config.h"

#include <fmt/format.h>

#include "logger/logger.h"
#include "providers-sdk/v1/vault/awsconfig/awsconfig.h"
#include "providers-sdk/v1/vault/awsparameterstore/awsparameterstore.h"
#include "providers-sdk/v1/vault/awssecretsmanager/awssecretsmanager.h"
#include "providers-sdk/v1/vault/gcpberglas/gcpberglas.h"
#include "providers-sdk/v1/vault/gcpsecretmanager/gcpsecretmanager.h"
#include "providers-sdk/v1/vault/hashivault/hashivault.h"
#include "providers-sdk/v1/vault/inmemory/inmemory.h"
#include "providers-sdk/v1/vault/keyring/keyring.h"

namespace vault::config {

namespace {

// A missing option reads as empty, so constructors receive "" and cannot tell an absent key from
// an empty value.
std::string Option(const VaultConfiguration& cfg, const char* key) {
  auto it = cfg.Options.find(key);
  return it == cfg.Options.end() ? std::string() : it->second;
}

}  // namespace

utils::Expected<std::unique_ptr<Vault>> New(const VaultConfiguration* cfg) {
  if (!cfg) return utils::Error::New("vault configuration cannot be empty");
  logger::Debug()
      .Str("vault-name", cfg->Name)
      .Str("vault-type", brastel::providers::v1::VaultType_Name(cfg->Type))
      .Msg("initialize new vault");
  switch (cfg->Type) {
    case VaultType::KeyRing:
      return std::unique_ptr<Vault>(keyring::New(cfg->Name));
    case VaultType::LinuxKernelKeyring:
      return std::unique_ptr<Vault>(keyring::NewLinuxKernelKeyring(cfg->Name));
    case VaultType::EncryptedFile:
      return std::unique_ptr<Vault>(keyring::NewEncryptedFile(cfg->Name, Option(*cfg, "path"), Option(*cfg, "password")));
    case VaultType::HashiCorp:
      return std::unique_ptr<Vault>(hashivault::New(Option(*cfg, "url"), Option(*cfg, "token")));
    case VaultType::GCPSecretsManager:
      return std::unique_ptr<Vault>(gcpsecretmanager::New(Option(*cfg, "project-id")));
    case VaultType::AWSSecretsManager:
    case VaultType::AWSParameterStore: {
      // LoadDefaultConfig runs on each New for these types, so environment changes are picked up
      // each time. Missing credentials do not fail here, only on the first call.
      auto aws = awsconfig::LoadDefaultConfig();
      if (!aws) return utils::Wrap(aws.error(), "cannot not determine aws environment");
      if (cfg->Type == VaultType::AWSSecretsManager)
        return std::unique_ptr<Vault>(awssecretsmanager::New(std::move(*aws)));
      return std::unique_ptr<Vault>(awsparameterstore::New(std::move(*aws)));
    }
    case VaultType::GCPBerglas: {
      std::vector<gcpberglas::Option> opts;
      // The KMS key and bucket options are added only when non-empty; otherwise New gets no option
      // for them.
      if (auto k = Option(*cfg, "kms-key-id"); !k.empty()) opts.push_back(gcpberglas::WithKmsKey(k));
      if (auto b = Option(*cfg, "bucket-name"); !b.empty()) opts.push_back(gcpberglas::WithBucket(b));
      return std::unique_ptr<Vault>(gcpberglas::New(Option(*cfg, "project-id"), opts));
    }
    case VaultType::Memory:
      return std::unique_ptr<Vault>(inmemory::New());
    default:
      break;
  }
  return utils::Error::New(fmt::format("could not connect to vault: {} ({})", cfg->Name,
                                       brastel::providers::v1::VaultType_Name(cfg->Type)));
}

}  // namespace vault::config
