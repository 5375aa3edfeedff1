// The "keyctl" backend: items are "user" keys in a kernel keyring of the configured scope, each
// described as the service name, ":" and the item's key. Reading searches the scope's keyring
// for the description (a remembered key id may name a key this process may no longer read).
// The kernel keeps only the data: label and description do not survive.
#include <keyutils.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "providers-sdk/v1/vault/internal/crypto.h"
#include "providers-sdk/v1/vault/keyring/backend.h"

namespace vault::keyring {

namespace {

class KeyCtlKeyring final : public Keyring {
 public:
  KeyCtlKeyring(std::string service, key_serial_t ring) : service_(std::move(service)), ring_(ring) {}
  std::string Backend() const override { return "keyctl"; }

  utils::Expected<Item> Get(const Context&, const std::string& key) override {
    auto desc = Description(key);
    if (!desc) return desc.error();
    long id = keyctl_search(ring_, "user", desc->c_str(), 0);
    if (id < 0) {
      if (errno == ENOKEY || errno == EKEYEXPIRED || errno == EKEYREVOKED) return ErrKeyNotFound();
      return utils::Error::New(std::string("kernel keyring search failed: ") + std::strerror(errno));
    }
    void* buf = nullptr;
    long n = keyctl_read_alloc(static_cast<key_serial_t>(id), &buf);
    if (n < 0) return utils::Error::New(std::string("kernel keyring read failed: ") + std::strerror(errno));
    Item it;
    it.Key = key;
    it.Data.assign(static_cast<const char*>(buf), static_cast<size_t>(n));
    std::memset(buf, 0, static_cast<size_t>(n));
    free(buf);
    return it;
  }

  utils::Error Set(const Context&, const Item& item) override {
    auto desc = Description(item.Key);
    if (!desc) return desc.error();
    key_serial_t id = add_key("user", desc->c_str(), item.Data.data(), item.Data.size(), ring_);
    if (id < 0) return utils::Error::New(std::string("kernel keyring write failed: ") + std::strerror(errno));
    return {};
  }

 private:
  utils::Expected<std::string> Description(const std::string& key) const {
    if (key.empty() || key.find('\0') != std::string::npos)
      return utils::Error::New("invalid secret key for the kernel keyring");
    std::string d = service_ + ":" + key;
    if (d.size() > 4095) return utils::Error::New("secret key too long for the kernel keyring");
    return d;
  }

  std::string service_;
  key_serial_t ring_;
};

}  // namespace

utils::Expected<std::unique_ptr<Keyring>> OpenKeyCtl(const Config& cfg) {
  key_serial_t ring;
  const std::string& scope = cfg.KeyCtlScope;
  if (scope.empty() || scope == "user") {
    ring = KEY_SPEC_USER_KEYRING;
  } else if (scope == "session") {
    ring = KEY_SPEC_SESSION_KEYRING;
  } else if (scope == "process") {
    ring = KEY_SPEC_PROCESS_KEYRING;
  } else if (scope == "thread") {
    ring = KEY_SPEC_THREAD_KEYRING;
  } else if (scope == "usersession") {
    ring = KEY_SPEC_USER_SESSION_KEYRING;
  } else {
    return utils::Error::New("unknown kernel keyring scope: " + scope);
  }
  if (keyctl_get_keyring_ID(ring, 1) < 0)
    return utils::Error::New(std::string("cannot open the kernel keyring: ") + std::strerror(errno));
  return std::unique_ptr<Keyring>(new KeyCtlKeyring(cfg.ServiceName, ring));
}

}  // namespace vault::keyring
