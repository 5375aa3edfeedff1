/*
 * Opens a keyring by walking the configured backend names in order and returning the first usable
 * one. "secret-service" and "pass" are probed for availability first, while "keyctl" and "file"
 * are opened directly and their result, success or error, is returned. Names that match nothing
 * here are logged and skipped.
 */
#include "providers-sdk/v1/vault/keyring/backend.h"

#include "logger/logger.h"

namespace vault::keyring {

const utils::Error& ErrKeyNotFound() {
  // A function-local static built once, so every call returns the same error object.
  static const utils::Error err = utils::Error::New("The specified item could not be found in the keyring");
  return err;
}

const utils::Error& ErrNoAvailImpl() {
  static const utils::Error err = utils::Error::New("no keyring backend available");
  return err;
}

utils::Expected<std::unique_ptr<Keyring>> Open(const Config& cfg) {
  for (const auto& name : cfg.AllowedBackends) {
    if (name == "secret-service") {
      if (SecretServiceAvailable()) return OpenSecretService(cfg);
    } else if (name == "pass") {
      if (PassAvailable()) return OpenPass(cfg);
    } else if (name == "keyctl") {
      // Returned without a probe, so a failed open here ends the search instead of trying later
      // names.
      return OpenKeyCtl(cfg);
    } else if (name == "file") {
      return OpenFile(cfg);
    }
    // "wincred", "keychain", "kwallet": not offered on this system.
    logger::Debug().Str("backend", name).Msg("keyring backend not available");
  }
  return ErrNoAvailImpl();
}

}  // namespace vault::keyring
