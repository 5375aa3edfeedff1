// Shared parts of `vq run`: one target (an asset to reach), the answers of one asset, and the
// inventory reader.
#pragma once

#include <string>
#include <vector>

#include "inventory.vt.h"
#include "providers-sdk/v1/plugin/host/exec_runtime.h"
#include "utils/error.h"

namespace vq {

// One asset to run the query against. `error` set: the asset cannot be reached (a missing
// secret, an unsupported connection) and every statement answers it.
struct Target {
  std::string name;
  std::string host;  // host, or host:port
  std::string token;
  bool insecure = false;
  std::string error;
};

// What an asset answered.
struct AssetAnswers {
  std::string name;
  std::string platform;  // "FortiOS v7.4.5", empty when not connected
  std::string error;     // the asset's own failure; each statement then carries it
  std::vector<plugin::host::Statement> statements;
  bool ok() const;
};

// Reads an inventory file (YAML, the schema's field names as keys).
utils::Expected<brastel::providers::v1::Inventory> LoadInventory(const std::string& path);

// The targets of an inventory: credentials preprocessed and read from the inventory's secret
// store. A failure of the whole inventory (a credential that cannot be prepared, a store that
// cannot be opened) is the error; a failure of one asset stays with that asset.
utils::Expected<std::vector<Target>> InventoryTargets(brastel::providers::v1::Inventory inv, const std::string& path);

// host, or host:port with brackets around an IPv6 address; port 0 and 443 leave the host alone.
std::string HostWithPort(const std::string& host, int port);

}  // namespace vq
