/*
 * Keeps secrets in a map keyed by Key, guarded by one mutex; Set stores a copy and returns the key
 * as its ID, and Get returns a copy or ErrSecretNotFound().
 */
#include "providers-sdk/v1/vault/inmemory/inmemory.h"

namespace vault::inmemory {

utils::Expected<VaultInfo> InMemoryVault::About(const Context&, const Empty&) {
  VaultInfo info;
  info.Name = "In-Memory Vault";
  return info;
}

utils::Expected<Secret> InMemoryVault::Get(const Context&, const SecretID& id) {
  utils::MutexLock lock(mu_);
  auto it = secrets_.find(id.Key);
  if (it == secrets_.end()) return ErrSecretNotFound();
  return it->second;
}

utils::Expected<SecretID> InMemoryVault::Set(const Context&, const Secret& secret) {
  utils::MutexLock lock(mu_);
  // A second Set with the same key replaces the earlier secret rather than failing.
  secrets_[secret.Key] = secret;
  SecretID id;
  id.Key = secret.Key;
  return id;
}

std::unique_ptr<Vault> New() { return std::make_unique<InMemoryVault>(); }

}  // namespace vault::inmemory
