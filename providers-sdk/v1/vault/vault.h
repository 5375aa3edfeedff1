// Credentials and secret stores around the records of vault.proto ("vault.vt.h"): the
// configuration names of the store kinds, the JSON forms of the three enums, the interface
// that every secret store implements and the shared not-found error.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.h"
#include "vault.vt.h"

namespace vault {

using brastel::providers::v1::CredentialType;
using brastel::providers::v1::Empty;
using brastel::providers::v1::Secret;
using brastel::providers::v1::SecretEncoding;
using brastel::providers::v1::SecretID;
using brastel::providers::v1::VaultInfo;
using brastel::providers::v1::VaultType;

// Store kind -> configuration name ("none", "keyring", ..., "memory"); ten rows.
const std::map<VaultType, std::string>& VaultTypeNames();

// The store kind for a configuration name (lower-cased and trimmed first) or, failing that,
// for an exact value name ("HashiCorp"). Otherwise "unknown type value: " and the text.
utils::Expected<VaultType> NewVaultType(std::string_view text);

// The configuration name of a store kind; empty for an absent value or a number without a name.
std::string Value(const VaultType* t);
std::string Value(VaultType t);

// JSON forms of the enums. Writers give a JSON string (CredentialType and SecretEncoding by
// value name, VaultType by configuration name) and fail for a number without a name. Readers
// take a 32-bit integer (or null, read as 0) unchanged, else a name; on failure the value is
// left as it was.
utils::Expected<std::string> MarshalJSON(CredentialType t);
utils::Expected<std::string> MarshalJSON(SecretEncoding e);
utils::Expected<std::string> MarshalJSON(VaultType t);
utils::Error UnmarshalJSON(std::string_view raw, CredentialType* t);
utils::Error UnmarshalJSON(std::string_view raw, SecretEncoding* e);
utils::Error UnmarshalJSON(std::string_view raw, VaultType* t);

// The one error every store answers for a secret it cannot read: a status error with the code
// NotFound and the message "secret not found". Always the same value, so callers can test Is().
const utils::Error& ErrSecretNotFound();

// The caller's deadline and cancellation, handed to every store operation.
class Context {
 public:
  Context() = default;
  // A context that is done once `deadline` has passed.
  static Context WithDeadline(std::chrono::steady_clock::time_point deadline);
  // A context that is done once `Cancel` has been called on it or on a copy.
  static Context WithCancel();

  void Cancel() const;
  bool Done() const;
  std::optional<std::chrono::steady_clock::time_point> Deadline() const { return deadline_; }

 private:
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

// A secret store.
class Vault {
 public:
  virtual ~Vault() = default;
  // Describes the store.
  virtual utils::Expected<VaultInfo> About(const Context& ctx, const Empty& req) = 0;
  // The secret stored under the key, or ErrSecretNotFound().
  virtual utils::Expected<Secret> Get(const Context& ctx, const SecretID& id) = 0;
  // Stores the secret and answers the id under which it was stored.
  virtual utils::Expected<SecretID> Set(const Context& ctx, const Secret& secret) = 0;
};

}  // namespace vault
