// awsconfig: what the two AWS secret stores share. The default AWS configuration from the
// environment and the shared files (no instance-metadata endpoint is ever contacted), ARN
// parsing, the Signature Version 4 request signer, and one signed JSON call to an AWS service.
//
// Environment: AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN, AWS_REGION,
// AWS_DEFAULT_REGION, AWS_PROFILE, AWS_CONFIG_FILE, AWS_SHARED_CREDENTIALS_FILE, AWS_ENDPOINT_URL
// and AWS_ENDPOINT_URL_<SERVICE> (for example AWS_ENDPOINT_URL_SECRETS_MANAGER, AWS_ENDPOINT_URL_SSM).
// Shared files: "~/.aws/config" ("[default]", "[profile NAME]": region, endpoint_url, and the
// credential keys) and "~/.aws/credentials" ("[NAME]": aws_access_key_id, aws_secret_access_key,
// aws_session_token).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "providers-sdk/v1/vault/vault.h"
#include "utils/error.h"

namespace vault::awsconfig {

struct Credentials {
  std::string AccessKeyID;
  std::string SecretAccessKey;
  std::string SessionToken;
  Credentials() = default;
  Credentials(const Credentials&) = default;
  Credentials& operator=(const Credentials&) = default;
  ~Credentials();
};

struct Config {
  std::string Region;
  std::optional<Credentials> Creds;
  // Endpoint overrides: "" for all services, else the service id ("SECRETS_MANAGER", "SSM").
  std::map<std::string, std::string> Endpoints;
  // The clock requests are signed with.
  std::function<std::chrono::system_clock::time_point()> Now = [] { return std::chrono::system_clock::now(); };
};

// The default configuration. Fails when a profile named by AWS_PROFILE is in neither shared file
// ("failed to get shared config profile, NAME"). Missing credentials are no failure here.
utils::Expected<Config> LoadDefaultConfig();

struct ARN {
  std::string Partition, Service, Region, AccountID, Resource;
};
// "arn:PARTITION:SERVICE:REGION:ACCOUNT:RESOURCE"; fails with "arn: invalid prefix" or
// "arn: not enough sections".
utils::Expected<ARN> ParseARN(const std::string& text);

// ---- Signature Version 4 ----

struct SignableRequest {
  std::string method;
  std::string path = "/";  // already URI-encoded
  std::vector<std::pair<std::string, std::string>> query;  // decoded names and values
  std::vector<std::pair<std::string, std::string>> headers;  // must include "Host"
  std::string payload;
};

std::string CanonicalRequest(const SignableRequest& req, std::string* signedHeaders);
std::string StringToSign(const std::string& canonicalRequest, const std::string& amzDate, const std::string& scope);
// Adds "X-Amz-Date" (and "X-Amz-Security-Token" with a session token) to req.headers, and answers
// the "Authorization" value.
std::string Sign(SignableRequest& req, const Credentials& creds, const std::string& region, const std::string& service,
                 std::chrono::system_clock::time_point now);
// "20150830T123600Z".
std::string AmzDate(std::chrono::system_clock::time_point t);

// ---- service calls ----

// A failure the service answered: its "__type" (without a namespace prefix), message and status.
class AwsError : public utils::ErrorBase {
 public:
  AwsError(std::string code, std::string message, long status)
      : code_(std::move(code)), message_(std::move(message)), status_(status) {}
  std::string Message() const override;
  const std::string& Code() const { return code_; }
  long Status() const { return status_; }

 private:
  std::string code_, message_;
  long status_;
};

struct Service {
  const char* signingName;  // "secretsmanager", "ssm"
  const char* endpointId;   // "SECRETS_MANAGER", "SSM"
  const char* targetPrefix; // "secretsmanager", "AmazonSSM"
};

// One JSON call (POST "/", "X-Amz-Target: PREFIX.OPERATION") in `region`, signed with the
// configuration's credentials. The region must match [a-z0-9-]+ before it names a host.
utils::Expected<nlohmann::json> Call(const Context& ctx, const Config& cfg, const Service& svc,
                                     const std::string& partition, const std::string& region,
                                     const std::string& operation, const nlohmann::json& body);

}  // namespace vault::awsconfig
