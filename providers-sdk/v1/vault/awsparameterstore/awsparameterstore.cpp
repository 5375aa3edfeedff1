/*
 * Reads one parameter by its ARN through awsconfig::Call with decryption requested, mapping the
 * service's ParameterNotFound code to ErrSecretNotFound; writing always fails.
 */
#include "providers-sdk/v1/vault/awsparameterstore/awsparameterstore.h"

#include "logger/logger.h"
#include "providers-sdk/v1/vault/internal/crypto.h"

namespace vault::awsparameterstore {

namespace {
const awsconfig::Service kService{"ssm", "SSM", "AmazonSSM"};
}  // namespace

std::unique_ptr<AwsParameterStore> New(awsconfig::Config cfg) {
  return std::make_unique<AwsParameterStore>(std::move(cfg));
}

utils::Expected<VaultInfo> AwsParameterStore::About(const Context&, const Empty&) {
  VaultInfo info;
  info.Name = "AWS Parameter Store";
  return info;
}

utils::Expected<Secret> AwsParameterStore::Get(const Context& ctx, const SecretID& id) {
  auto arn = awsconfig::ParseARN(id.Key);
  if (!arn) return arn.error();
  std::string name = arn->Resource;
  // A leading "parameter/" is stripped, so "parameter/app/db" asks for "app/db". A resource
  // without that prefix is sent unchanged.
  if (name.rfind("parameter/", 0) == 0) name = name.substr(10);
  if (name.empty()) return utils::Error::New("invalid parameter ARN: no parameter name");
  // The call goes to the ARN's partition and region, not to the configured region.
  auto res = awsconfig::Call(ctx, cfg_, kService, arn->Partition, arn->Region, "GetParameter",
                             {{"Name", name}, {"WithDecryption", true}});
  if (!res) {
    logger::Debug().Err(res.error()).Str("secret-id", id.Key).Msg("could not retrieve parameter from aws parameter store");
    auto* aws = res.error().As<awsconfig::AwsError>();
    if (aws && aws->Code() == "ParameterNotFound") return ErrSecretNotFound();
    return res.error();
  }
  Secret s;
  s.Key = id.Key;
  s.Encoding = SecretEncoding::encoding_binary;
  // An answer without a string Parameter.Value gives empty data rather than an error.
  s.Data = std::string();
  if (auto p = res->find("Parameter"); p != res->end() && p->is_object()) {
    if (auto v = p->find("Value"); v != p->end() && v->is_string()) {
      s.Data = v->get<std::string>();
      // The copy left in the parsed answer goes to Wipe once the value has been copied into the
      // secret.
      internal::Wipe(v->get_ref<std::string&>());
    }
  }
  return s;
}

utils::Expected<SecretID> AwsParameterStore::Set(const Context&, const Secret&) {
  return utils::Error::New("not implemented");
}

}  // namespace vault::awsparameterstore
