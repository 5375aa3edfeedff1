// The keyring library under the keyring store: an opened keyring is one backend chosen from the
// allowed list among those this system offers. Backends on Linux: "secret-service" (the desktop
// keyring over D-Bus), "pass" (the pass password manager), "keyctl" (the kernel keyring) and
// "file" (one encrypted file per item). "wincred", "keychain" and "kwallet" need desktops this
// build does not support and are skipped.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "providers-sdk/v1/vault/vault.h"
#include "utils/error.h"

namespace vault::keyring {

struct Item {
  std::string Key;
  std::string Data;
  std::string Label;
  std::string Description;
};

// Asked for the file password, with a prompt.
using PasswordFunc = std::function<utils::Expected<std::string>(const std::string& prompt)>;

struct Config {
  std::string ServiceName;
  std::vector<std::string> AllowedBackends;
  std::string FileDir;
  PasswordFunc FilePasswordFunc;
  std::string KeyCtlScope;
};

// The keyring's own not-found failure: "The specified item could not be found in the keyring".
const utils::Error& ErrKeyNotFound();
// Opening with no allowed backend available: "no keyring backend available".
const utils::Error& ErrNoAvailImpl();

class Keyring {
 public:
  virtual ~Keyring() = default;
  virtual std::string Backend() const = 0;
  // ErrKeyNotFound() for a missing item; other failures as they are.
  virtual utils::Expected<Item> Get(const Context& ctx, const std::string& key) = 0;
  virtual utils::Error Set(const Context& ctx, const Item& item) = 0;
};

// Opens the first allowed backend that this system offers.
utils::Expected<std::unique_ptr<Keyring>> Open(const Config& cfg);

// The backends, each available or not on this system.
bool SecretServiceAvailable();
bool PassAvailable();
utils::Expected<std::unique_ptr<Keyring>> OpenFile(const Config& cfg);
// The file backend's directory must be owned by this user (or root) and writable by no one else.
utils::Error CheckDirOwnership(const std::string& dir, const struct stat& st);
utils::Expected<std::unique_ptr<Keyring>> OpenKeyCtl(const Config& cfg);
utils::Expected<std::unique_ptr<Keyring>> OpenPass(const Config& cfg);
utils::Expected<std::unique_ptr<Keyring>> OpenSecretService(const Config& cfg);

}  // namespace vault::keyring
