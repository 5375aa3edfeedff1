// gcpauth: what the two Google Cloud secret stores share: the service endpoints, the default
// credentials from the environment and the shared files (no metadata server is contacted), and
// the access-token flows: a service-account key signs a JWT (RS256) that the token endpoint
// exchanges for an access token; a user's refresh token is exchanged likewise.
//
// Credentials: the file named by GOOGLE_APPLICATION_CREDENTIALS, else
// "$CLOUDSDK_CONFIG/application_default_credentials.json" or
// "~/.config/gcloud/application_default_credentials.json". Endpoints: the base URLs in
// CLOUDSDK_API_ENDPOINT_OVERRIDES_SECRETMANAGER, ..._STORAGE and ..._CLOUDKMS, else Google's.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "providers-sdk/v1/vault/vault.h"
#include "utils/error.h"

namespace vault::gcpauth {

struct Settings {
  std::string SecretManagerEndpoint = "https://secretmanager.googleapis.com";
  std::string StorageEndpoint = "https://storage.googleapis.com";
  std::string KmsEndpoint = "https://cloudkms.googleapis.com";
  std::function<std::chrono::system_clock::time_point()> Now = [] { return std::chrono::system_clock::now(); };
};

// The settings with the environment's endpoint overrides.
Settings DefaultSettings();

inline constexpr const char* kScope = "https://www.googleapis.com/auth/cloud-platform";
inline constexpr const char* kDefaultTokenURI = "https://oauth2.googleapis.com/token";

// The signed assertion of the service-account flow: header {"alg":"RS256","typ":"JWT","kid"},
// claims {"iss": email, "scope", "aud": token URI, "iat", "exp" = iat + 3600}.
utils::Expected<std::string> MakeJWT(const std::string& email, const std::string& keyID, const std::string& privateKeyPem,
                                     const std::string& tokenURI, std::chrono::system_clock::time_point now);

// An access token from the default credentials. Fails with "no GCP credentials in environment or
// shared files" when there are none, and with the token endpoint's refusal as such.
utils::Expected<std::string> AccessToken(const Context& ctx, const Settings& s);

}  // namespace vault::gcpauth
