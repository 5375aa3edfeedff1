/*
 * Reads and writes secrets through awsconfig::Call. Get sends the whole ARN as SecretId to the
 * ARN's region and returns SecretString unchanged or SecretBinary base64-decoded. Set tries
 * CreateSecret in the configured region; when that name already exists, it falls back to
 * updateSecret with the same data and KMS key. Both writes return the name the service answers.
 * The options given to New run in order on the new instance, for example to set kmsKeyID.
 */
#include "providers-sdk/v1/vault/awssecretsmanager/awssecretsmanager.h"

#include "logger/logger.h"
#include "providers-sdk/v1/vault/internal/crypto.h"
#include "utils/json.h"

namespace vault::awssecretsmanager {

namespace {

const awsconfig::Service kService{"secretsmanager", "SECRETS_MANAGER", "secretsmanager"};

bool IsCode(const utils::Error& err, const char* code) {
  auto* aws = err.As<awsconfig::AwsError>();
  return aws && aws->Code() == code;
}

// Rejects empty names and the ASCII control bytes 0x00 to 0x1f and 0x7f; bytes above 0x7f pass.
utils::Error CheckName(const std::string& name) {
  if (name.empty()) return utils::Error::New("invalid secret key: empty");
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return utils::Error::New("invalid secret key: control character");
  }
  return {};
}

}  // namespace

std::unique_ptr<AwsSecretsManager> New(awsconfig::Config cfg, const std::vector<Option>& opts) {
  auto v = std::make_unique<AwsSecretsManager>(std::move(cfg));
  for (const auto& o : opts) o(*v);
  return v;
}

utils::Expected<VaultInfo> AwsSecretsManager::About(const Context&, const Empty&) {
  VaultInfo info;
  info.Name = "AWS Secrets Manager";
  return info;
}

utils::Expected<Secret> AwsSecretsManager::Get(const Context& ctx, const SecretID& id) {
  auto arn = awsconfig::ParseARN(id.Key);
  if (!arn) return arn.error();
  logger::Debug().Str("secret-id", id.Key).Msg("getting cred from aws secrets manager");
  auto res = awsconfig::Call(ctx, cfg_, kService, arn->Partition, arn->Region, "GetSecretValue",
                             {{"SecretId", id.Key}});
  if (!res) {
    logger::Debug().Err(res.error()).Str("secret-id", id.Key).Msg("could not retrieve secret from aws secret manager");
    if (IsCode(res.error(), "ResourceNotFoundException")) return ErrSecretNotFound();
    return res.error();
  }
  Secret s;
  s.Key = id.Key;
  s.Encoding = SecretEncoding::encoding_binary;
  auto& j = *res;
  // SecretString is preferred over SecretBinary, and neither present gives empty data. A
  // SecretBinary that fails to decode is an error.
  if (auto str = j.find("SecretString"); str != j.end() && str->is_string()) {
    s.Data = str->get<std::string>();
    internal::Wipe(str->get_ref<std::string&>());
  } else if (auto bin = j.find("SecretBinary"); bin != j.end() && bin->is_string()) {
    auto d = utils::Base64Decode(bin->get<std::string>());
    internal::Wipe(bin->get_ref<std::string&>());
    if (!d) return utils::Error::New("invalid SecretBinary in the answer");
    s.Data = std::move(*d);
  } else {
    s.Data = std::string();
  }
  return s;
}

utils::Expected<SecretID> AwsSecretsManager::Set(const Context& ctx, const Secret& secret) {
  if (auto err = CheckName(secret.Key)) return err;
  if (secret.Data.empty()) return utils::Error::New("secret data is empty");
  // The data is always sent as base64 SecretBinary, so Get returns the same bytes.
  nlohmann::json body = {{"Name", secret.Key}, {"SecretBinary", utils::Base64Encode(secret.Data)}};
  if (!kmsKeyID.empty()) body["KmsKeyId"] = kmsKeyID;
  // Writes use the fixed "aws" partition, which only picks the public host suffix, together with
  // the configuration's region.
  auto res = awsconfig::Call(ctx, cfg_, kService, "aws", cfg_.Region, "CreateSecret", body);
  internal::Wipe(body["SecretBinary"].get_ref<std::string&>());
  if (!res) {
    // Only ResourceExistsException leads to an update; any error from the update is returned
    // unchanged.
    if (IsCode(res.error(), "ResourceExistsException")) return updateSecret(ctx, secret);
    return res.error();
  }
  SecretID id;
  // An answer without a string Name gives an empty key rather than an error.
  if (auto n = res->find("Name"); n != res->end() && n->is_string()) id.Key = n->get<std::string>();
  return id;
}

utils::Expected<SecretID> AwsSecretsManager::updateSecret(const Context& ctx, const Secret& secret) {
  nlohmann::json body = {{"SecretId", secret.Key}, {"SecretBinary", utils::Base64Encode(secret.Data)}};
  if (!kmsKeyID.empty()) body["KmsKeyId"] = kmsKeyID;
  auto res = awsconfig::Call(ctx, cfg_, kService, "aws", cfg_.Region, "UpdateSecret", body);
  internal::Wipe(body["SecretBinary"].get_ref<std::string&>());
  if (!res) return res.error();
  SecretID id;
  if (auto n = res->find("Name"); n != res->end() && n->is_string()) id.Key = n->get<std::string>();
  return id;
}

}  // namespace vault::awssecretsmanager
