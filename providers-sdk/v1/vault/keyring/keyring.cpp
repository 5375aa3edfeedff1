/*
 * Implements KeyringVault over the backend layer: every Get and Set calls Open(cfg_) afresh to
 * obtain a Keyring and maps between Secret and Item. Item data is raw bytes, and every secret read
 * is reported as JSON-encoded. The three factory functions differ only in the Config they fill:
 * allowed backends, kernel keyring scope, file directory and password function.
 */
#include "providers-sdk/v1/vault/keyring/keyring.h"

#include "logger/logger.h"
#include "providers-sdk/v1/vault/internal/crypto.h"

namespace vault::keyring {

utils::Expected<VaultInfo> KeyringVault::About(const Context&, const Empty&) {
  VaultInfo info;
  info.Name = "Keyring Vault: " + cfg_.ServiceName;
  return info;
}

utils::Expected<Secret> KeyringVault::Get(const Context& ctx, const SecretID& id) {
  logger::Debug().Str("id", id.Key).Msg("get secret from keyring");
  auto ring = Open(cfg_);
  if (!ring) return ring.error();
  auto item = (*ring)->Get(ctx, id.Key);
  if (!item) {
    logger::Debug().Err(item.error()).Msg("could not retrieve secret from keyring");
    // The backend's key-not-found error is translated to the vault's ErrSecretNotFound; other
    // errors pass through unchanged.
    if (item.error().Is(ErrKeyNotFound())) return ErrSecretNotFound();
    return item.error();
  }
  Secret s;
  // An empty key from the backend falls back to the requested key.
  s.Key = item->Key.empty() ? id.Key : item->Key;
  s.Label = item->Label;
  s.Data = std::move(item->Data);
  s.Encoding = SecretEncoding::encoding_json;
  return s;
}

utils::Expected<SecretID> KeyringVault::Set(const Context& ctx, const Secret& secret) {
  auto ring = Open(cfg_);
  if (!ring) return ring.error();
  // Open runs before the encoding check, so when no backend can be opened that error is reported
  // even for an unsupported encoding.
  if (secret.Encoding != SecretEncoding::encoding_undefined && secret.Encoding != SecretEncoding::encoding_json)
    return utils::Error::New("only json encoding is supported");
  // The description is always empty. The copied data is wiped right after the backend call,
  // whether it succeeded or not.
  Item item{secret.Key, secret.Data.str(), secret.Label, ""};
  auto err = (*ring)->Set(ctx, item);
  internal::Wipe(item.Data);
  if (err) {
    logger::Debug().Err(err).Msg("could not write secret to keyring");
    return err;
  }
  SecretID id;
  id.Key = secret.Key;
  return id;
}

std::unique_ptr<KeyringVault> New(const std::string& serviceName) {
  Config c;
  c.ServiceName = serviceName;
  c.AllowedBackends = {"wincred", "keychain", "secret-service", "kwallet", "pass"};
  c.FileDir = "~/.kelvor/";
  // The file backend is not in the allowed list; the function refuses any call.
  c.FilePasswordFunc = [](const std::string&) -> utils::Expected<std::string> {
    return utils::Error::New("file-fallback is not supported");
  };
  return std::make_unique<KeyringVault>(std::move(c));
}

std::unique_ptr<KeyringVault> NewLinuxKernelKeyring(const std::string& serviceName) {
  Config c;
  c.ServiceName = serviceName;
  c.AllowedBackends = {"keyctl"};
  c.KeyCtlScope = "user";
  return std::make_unique<KeyringVault>(std::move(c));
}

std::unique_ptr<KeyringVault> NewEncryptedFile(const std::string& serviceName, const std::string& dir,
                                               const std::string& password) {
  Config c;
  c.ServiceName = serviceName;
  c.AllowedBackends = {"file"};
  c.FileDir = dir;
  // The password lives in one shared SecretBytes captured by the lambda, so every copy of the
  // Config uses the same object; each call returns a string copy of it.
  auto pw = std::make_shared<internal::SecretBytes>(password);
  c.FilePasswordFunc = [pw](const std::string&) -> utils::Expected<std::string> { return pw->str(); };
  return std::make_unique<KeyringVault>(std::move(c));
}

}  // namespace vault::keyring
