// awssecretsmanager: the secret store on AWS Secrets Manager. Secrets are read by ARN (the
// request goes to the ARN's region) and written by name in the configuration's region.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "providers-sdk/v1/vault/awsconfig/awsconfig.h"
#include "providers-sdk/v1/vault/vault.h"

namespace vault::awssecretsmanager {

class AwsSecretsManager;
using Option = std::function<void(AwsSecretsManager&)>;

class AwsSecretsManager final : public Vault {
 public:
  explicit AwsSecretsManager(awsconfig::Config cfg) : cfg_(std::move(cfg)) {}
  utils::Expected<VaultInfo> About(const Context& ctx, const Empty& req) override;
  // A secret the service does not know answers ErrSecretNotFound(); access denied, a bad
  // signature, a network failure and the like answer their own errors.
  utils::Expected<Secret> Get(const Context& ctx, const SecretID& id) override;
  // Creates the secret, or updates it when one of that name exists; answers the service's name.
  utils::Expected<SecretID> Set(const Context& ctx, const Secret& secret) override;

  std::string kmsKeyID;

 private:
  utils::Expected<SecretID> updateSecret(const Context& ctx, const Secret& secret);
  awsconfig::Config cfg_;
};

std::unique_ptr<AwsSecretsManager> New(awsconfig::Config cfg, const std::vector<Option>& opts = {});

}  // namespace vault::awssecretsmanager
