#include "providers-sdk/v1/vault/preprocess.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "utils/strconv.h"

namespace vault {
namespace {

using brastel::providers::v1::Credential;
using brastel::providers::v1::CredentialType;

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

}  // namespace

utils::Error PreProcess(Credential& cred) {
  if (!cred.PrivateKey.empty()) {
    cred.Secret = vt::Bytes(std::move(cred.PrivateKey));
    cred.PrivateKey.clear();
    if (cred.Type == CredentialType::undefined) cred.Type = CredentialType::private_key;
  }

  if ((cred.Type == CredentialType::undefined || cred.Type == CredentialType::password) && !cred.Password.empty()) {
    cred.Secret = vt::Bytes(std::move(cred.Password));
    cred.Password.clear();
    cred.Type = CredentialType::password;
  }

  if (cred.Type == CredentialType::env) {
    // An unset or empty variable is an error rather than an empty password: a typo in the name,
    // or a variable exported empty, must not pass for a credential.
    std::string name(TrimSpace(cred.Env));
    if (name.empty()) return utils::Error::New("credential of type env names no environment variable");
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return utils::Error::New("environment variable " + utils::Quote(name) + " is not set");
    if (*value == '\0') return utils::Error::New("environment variable " + utils::Quote(name) + " is empty");
    cred.Secret = vt::Bytes(std::string(value));
    cred.Type = CredentialType::password;
  }
  return {};
}

}  // namespace vault
