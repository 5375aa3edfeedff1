// awsparameterstore: a read-only secret store on AWS Systems Manager Parameter Store. A key is
// the parameter's ARN; the request goes to the ARN's region and asks for decryption.
#pragma once

#include <memory>
#include <string>

#include "providers-sdk/v1/vault/awsconfig/awsconfig.h"
#include "providers-sdk/v1/vault/vault.h"

namespace vault::awsparameterstore {

class AwsParameterStore final : public Vault {
 public:
  explicit AwsParameterStore(awsconfig::Config cfg) : cfg_(std::move(cfg)) {}
  utils::Expected<VaultInfo> About(const Context& ctx, const Empty& req) override;
  // A parameter the service does not know answers ErrSecretNotFound(); other failures answer
  // their own errors.
  utils::Expected<Secret> Get(const Context& ctx, const SecretID& id) override;
  // "not implemented".
  utils::Expected<SecretID> Set(const Context& ctx, const Secret& secret) override;

 private:
  awsconfig::Config cfg_;
};

std::unique_ptr<AwsParameterStore> New(awsconfig::Config cfg);

}  // namespace vault::awsparameterstore
