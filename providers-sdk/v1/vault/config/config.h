// config: the one factory of secret stores. New turns a vault configuration into a ready store of
// the configured type; building a store contacts no service (the AWS stores only read the AWS
// configuration of the environment and the shared files here).
#pragma once

#include <memory>

#include "providers-sdk/v1/vault/vault.h"

namespace vault::config {

using brastel::providers::v1::VaultConfiguration;

// Options read: "path" and "password" (encrypted-file), "url" and "token" (hashicorp-vault),
// "project-id" (gcp-secret-manager, gcp-berglas), "kms-key-id" and "bucket-name" (gcp-berglas).
// Fails with "vault configuration cannot be empty", "could not connect to vault: NAME (TYPE)"
// or "cannot not determine aws environment: CAUSE". The options are never logged.
utils::Expected<std::unique_ptr<Vault>> New(const VaultConfiguration* cfg);

}  // namespace vault::config
