// Inventories for `vq run`: the file read into an Inventory record (the YAML form is the
// inventory library's), checked as a whole, and the credentials of each FortiOS asset made ready:
// preprocessed, then taken from the inventory's own credentials or named for reading from its
// secret store, which each asset's worker does within that asset's time.
#include <cstdio>
#include <cstdlib>
#include <map>

#include "providers-sdk/v1/inventory/inventory.h"
#include "providers-sdk/v1/vault/secret_decode.h"
#include "tools/vq/input.h"
#include "tools/vq/run.h"
#include "utils/json.h"

namespace vq {
namespace {

namespace v1 = brastel::providers::v1;

// A secret read from the store as the token it holds.
utils::Expected<std::string> tokenOf(const v1::Credential& c) {
  if (!c.Password.empty()) return c.Password;
  if (!c.Secret.empty()) return std::string(c.Secret.view());
  return utils::Error::New("the credential holds no token (password or secret)");
}

std::string place(size_t i, const v1::Asset* a) {
  std::string p = "spec.assets[" + std::to_string(i) + "]";
  if (a && !a->Name.empty()) p += " (" + utils::JSONString(a->Name) + ")";
  return p;
}

bool blank(const char* v) {
  for (; *v; ++v)
    if (*v != ' ' && *v != '\t' && *v != '\n' && *v != '\r' && *v != '\v' && *v != '\f') return false;
  return true;
}

// An env credential whose variable is unset or blank fails the whole inventory, before any
// device is asked: a typo in a name must not show up as one device refusing a token.
utils::Error checkEnvCredentials(const v1::Inventory& inv) {
  if (!inv.Spec) return {};
  const auto check = [](const v1::Credential& c, const std::string& owner) -> utils::Error {
    if (c.Type != v1::CredentialType::env) return {};
    const auto b = c.Env.find_first_not_of(" \t"), e = c.Env.find_last_not_of(" \t");
    const std::string name = b == std::string::npos ? "" : c.Env.substr(b, e - b + 1);
    if (name.empty()) return utils::Error::New("the env credential of " + owner + " names no variable (env: VAR)");
    const char* v = std::getenv(name.c_str());
    if (!v) return utils::Error::New("the environment variable " + name + " of " + owner + " is not set");
    if (blank(v)) return utils::Error::New("the environment variable " + name + " of " + owner + " is blank");
    return {};
  };
  const auto& assets = inv.Spec->Assets;
  for (size_t i = 0; i < assets.size(); ++i) {
    if (!assets[i]) continue;
    for (const auto& conn : assets[i]->Connections) {
      if (!conn) continue;
      for (const auto& c : conn->Credentials) {
        if (!c) continue;
        if (auto err = check(*c, place(i, assets[i].get()))) return err;
        // A reference to a stored env credential: the asset that uses it is the one to name.
        auto stored = inv.Spec->Credentials.find(c->SecretId);
        if (!c->SecretId.empty() && stored != inv.Spec->Credentials.end() && stored->second)
          if (auto err = check(*stored->second, place(i, assets[i].get()))) return err;
      }
    }
  }
  for (const auto& [id, c] : inv.Spec->Credentials)
    if (c)
      if (auto err = check(*c, "credential " + utils::JSONString(id))) return err;
  return {};
}

}  // namespace

utils::Expected<v1::Inventory> LoadInventory(const std::string& path) {
  auto text = ReadInput(path, kMaxInventoryBytes);
  if (!text) return utils::Error::New("cannot read the inventory " + path + ": " + text.error().Message());
  auto inv = inventory::FromYAML(*text);
  if (!inv) return utils::Error::New("cannot read the inventory " + path + ": " + inv.error().Message());
  return inv;
}

utils::Expected<InventoryPlan> InventoryTargets(v1::Inventory inv, const std::string& path) {
  if (auto err = checkEnvCredentials(inv)) return err;
  if (!inv.Metadata) inv.Metadata.emplace();
  inv.Metadata->Labels[inventory::kSourceFileLabel] = path;
  if (auto err = inventory::PreProcess(inv))
    return utils::Error::New("cannot prepare the inventory's credentials: " + err.Message());
  InventoryPlan plan;
  if (inv.Spec && inv.Spec->Vault) {
    auto v = inventory::GetVault(inv);
    if (!v) return utils::Error::New("cannot open the inventory's secret store: " + v.error().Message());
    plan.store = std::shared_ptr<vault::Vault>(std::move(*v));
    plan.storeName = inv.Spec->Vault->Name;
  }
  if (!inv.Spec) return plan;
  std::map<std::string, size_t> names;  // the name an asset answers under -> its place
  const auto& assets = inv.Spec->Assets;
  for (size_t i = 0; i < assets.size(); ++i) {
    const auto& asset = assets[i];
    if (!asset) continue;
    Target t;
    t.name = asset->Name;
    const v1::Config* conf = asset->Connections.empty() || !asset->Connections.front() ? nullptr
                                                                                       : &*asset->Connections.front();
    if (t.name.empty() && conf) t.name = conf->Host;
    if (t.name.empty()) return utils::Error::New(place(i, nullptr) + " has neither a name nor a connection host");
    auto [seen, fresh] = names.emplace(t.name, i);
    if (!fresh)
      return utils::Error::New(place(i, nullptr) + " answers as " + utils::JSONString(t.name) + ", as " +
                               place(seen->second, nullptr) + " does; give each asset a name of its own");
    if (!conf) {
      t.error = "the asset has no connection";
    } else if (conf->Type != "fortios") {
      t.error = "connection type " + utils::JSONString(conf->Type) + " is not one vq reaches; use type: fortios";
    } else if (conf->Host.empty()) {
      t.error = "the connection has no host";
    } else if (conf->Credentials.empty() || !conf->Credentials.front()) {
      t.error = "the connection has no credential";
    } else {
      t.host = HostWithPort(conf->Host, conf->Port);
      auto opt = conf->Options.find("insecure");
      t.insecure = conf->Insecure || (opt != conf->Options.end() && opt->second == "true");
      const std::string& id = conf->Credentials.front()->SecretId;
      auto inline_cred = inv.Spec->Credentials.find(id);
      if (inline_cred != inv.Spec->Credentials.end() && inline_cred->second) {
        auto token = tokenOf(*inline_cred->second);
        if (token) {
          t.token = *token;
        } else {
          t.error = token.error().Message();
        }
      } else if (!plan.store) {
        t.error = "secret " + utils::JSONString(id) + " is not in the inventory and it names no vault";
      } else {
        t.secretId = id;  // read by the asset's worker
      }
    }
    plan.targets.push_back(std::move(t));
  }
  return plan;
}

utils::Expected<std::string> ReadSecretToken(vault::Vault& store, const std::string& storeName, const std::string& id,
                                             std::chrono::steady_clock::time_point deadline, double timeout) {
  v1::SecretID sid;
  sid.Key = id;
  auto ctx = vault::Context::WithDeadline(deadline);
  auto secret = store.Get(ctx, sid);
  if (!secret && secret.error().Is(vault::ErrSecretNotFound()))
    return utils::Error::New("secret " + utils::JSONString(id) + " is not in the vault " + utils::JSONString(storeName));
  // A store's own limit is the time left, rounded down: it can give up a little short of the deadline.
  if (!secret && std::chrono::steady_clock::now() + std::chrono::milliseconds(100) >= deadline) {
    char secs[32];
    std::snprintf(secs, sizeof secs, "%g", timeout);
    return utils::Error::New("secret " + utils::JSONString(id) + " was not read from the vault " +
                             utils::JSONString(storeName) + " within --timeout " + secs + " s: " +
                             secret.error().Message());
  }
  if (!secret)
    return utils::Error::New("cannot read secret " + utils::JSONString(id) + " from the vault " +
                             utils::JSONString(storeName) + ": " + secret.error().Message());
  auto cred = vault::CredentialFromSecret(*secret);
  if (!cred) return utils::Error::New("secret " + utils::JSONString(id) + ": " + cred.error().Message());
  return tokenOf(*cred);
}

}  // namespace vq
