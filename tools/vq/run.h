// Shared parts of `vq run`: one target (an asset to reach), the answers of one asset, and the
// inventory reader.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "inventory.vt.h"
#include "providers-sdk/v1/plugin/host/exec_runtime.h"
#include "providers-sdk/v1/vault/vault.h"
#include "utils/error.h"

namespace vq {

// One asset to run the query against. `error` set: the asset cannot be reached (a missing
// secret, an unsupported connection) and every statement answers it.
struct Target {
  std::string name;
  std::string host;  // host, or host:port
  std::string token;
  // Set instead of token: the secret to read from the inventory's store, within the asset's time.
  std::string secretId;
  bool insecure = false;
  std::string error;
};

// The targets of an inventory and the secret store they read their tokens from.
struct InventoryPlan {
  std::vector<Target> targets;
  std::shared_ptr<vault::Vault> store;  // shared by the workers: the stores read side by side
  std::string storeName;
};

// What an asset answered.
struct AssetAnswers {
  std::string name;
  std::string platform;  // "FortiOS v7.4.5", empty when not connected
  std::string error;     // the asset's own failure; each statement then carries it
  std::vector<plugin::host::Statement> statements;
  bool ok() const;
};

// Reads an inventory file (YAML, the schema's field names as keys; see inventory::FromYAML).
utils::Expected<brastel::providers::v1::Inventory> LoadInventory(const std::string& path);

// The targets of an inventory: credentials preprocessed; a token the inventory holds is taken, one
// in its secret store is left for the asset's worker to read (ReadSecretToken). A failure of the
// whole inventory (an env credential whose variable is unset or blank, a credential that cannot
// be prepared, a store that cannot be opened, two assets that answer under one name, an asset
// without name or host) is the error; a failure of one asset stays with that asset.
utils::Expected<InventoryPlan> InventoryTargets(brastel::providers::v1::Inventory inv, const std::string& path);

// The token held by the secret `id` of the store, read before `deadline` (the asset's --timeout,
// `timeout` seconds, which the error names when it passed).
utils::Expected<std::string> ReadSecretToken(vault::Vault& store, const std::string& storeName, const std::string& id,
                                             std::chrono::steady_clock::time_point deadline, double timeout);

// host, or host:port with brackets around an IPv6 address; port 0 and 443 leave the host alone.
std::string HostWithPort(const std::string& host, int port);

}  // namespace vq
