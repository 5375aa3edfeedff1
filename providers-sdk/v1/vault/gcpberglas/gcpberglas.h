// gcpberglas: a secret store of encrypted objects in a Google Cloud Storage bucket. Each secret is
// sealed with a fresh 32-byte data key (AES-256-GCM); the data key is encrypted by a Cloud KMS key
// with the object's name as additional authenticated data. A secret's key is "storage", the
// bucket and the object joined by "/".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "providers-sdk/v1/vault/gcpauth/gcpauth.h"
#include "providers-sdk/v1/vault/vault.h"

namespace vault::gcpberglas {

class GcpBerglas;
using Option = std::function<void(GcpBerglas&)>;
Option WithKmsKey(const std::string& keyID);
Option WithBucket(const std::string& bucket);

class GcpBerglas final : public Vault {
 public:
  GcpBerglas(std::string projectID, gcpauth::Settings settings)
      : projectID_(std::move(projectID)), settings_(std::move(settings)) {}
  utils::Expected<VaultInfo> About(const Context& ctx, const Empty& req) override;
  // A missing object answers ErrSecretNotFound(); access denied, a damaged object, a refused
  // decryption and network failures answer their own errors.
  utils::Expected<Secret> Get(const Context& ctx, const SecretID& id) override;
  // Writes the object (created when missing, else replaced if unchanged since read) and answers
  // "storage/BUCKET/KEY".
  utils::Expected<SecretID> Set(const Context& ctx, const Secret& secret) override;

  std::string storageType;
  std::string kmsKeyID;
  std::string bucket;

 private:
  std::string projectID_;
  gcpauth::Settings settings_;
};

std::unique_ptr<GcpBerglas> New(const std::string& projectID, const std::vector<Option>& opts = {});
std::unique_ptr<GcpBerglas> New(const std::string& projectID, gcpauth::Settings settings,
                                const std::vector<Option>& opts);

// The KMS key name without a key-version part (at most its first 8 "/"-separated parts).
std::string KeyWithoutVersion(const std::string& key);

}  // namespace vault::gcpberglas
