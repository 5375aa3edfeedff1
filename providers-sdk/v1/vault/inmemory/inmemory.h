// inmemory: a secret store kept in a map in memory, for tests and short-lived use. It keeps a
// copy of every secret it is given and hands out copies, under a lock, so one store may be shared
// between threads.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "providers-sdk/v1/vault/vault.h"
#include "utils/sync.h"

namespace vault::inmemory {

class InMemoryVault final : public Vault {
 public:
  utils::Expected<VaultInfo> About(const Context& ctx, const Empty& req) override;
  // A key never stored answers ErrSecretNotFound().
  utils::Expected<Secret> Get(const Context& ctx, const SecretID& id) override;
  utils::Expected<SecretID> Set(const Context& ctx, const Secret& secret) override;

 private:
  utils::Mutex mu_;
  std::map<std::string, Secret> secrets_ SYNC_GUARDED_BY(mu_);
};

// A new, empty store.
std::unique_ptr<Vault> New();

}  // namespace vault::inmemory
