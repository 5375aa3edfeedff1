/*
 * Obtains a Google Cloud access token from the default credentials file, without contacting a
 * metadata server. AccessToken finds and parses the file, then acts on its "type": a service
 * account signs a JWT with MakeJWT, and an authorized user sends its refresh token. Both forms go
 * to Exchange, which POSTs them to the token endpoint and extracts "access_token". DefaultSettings
 * only copies endpoint overrides from the environment. Request bodies, response bodies and the
 * string fields of the parsed credentials are handed to internal::Wipe once they are used.
 */
#include "providers-sdk/v1/vault/gcpauth/gcpauth.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logger/logger.h"
#include "providers-sdk/v1/vault/internal/crypto.h"
#include "providers-sdk/v1/vault/internal/http.h"
#include "providers-sdk/v1/vault/internal/keys.h"
#include "utils/json.h"
#include "utils/handle.h"

namespace vault::gcpauth {

namespace {

// An unset variable and an empty one both give "", so every caller treats them alike.
std::string Env(const char* n) {
  const char* v = getenv(n);
  return v ? v : "";
}

// JWT segments use the raw URL alphabet chosen here for both the header and the claims and for the
// signature.
std::string B64(std::string_view s) { return utils::Base64Encode(s, utils::Base64Alphabet::kRawURL); }

// Each form value is escaped with internal::EscapeSegment before AccessToken joins the values with
// "&" and "=".
std::string FormEncode(const std::string& s) { return internal::EscapeSegment(s); }

// The 1 MiB limit (1u << 20 = 1048576 bytes) is checked only after the whole file has been read,
// so it bounds what gets parsed, not what gets read.
utils::Expected<std::string> ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return utils::Error::New("cannot read " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  if (s.size() > (1u << 20)) return utils::Error::New(path + " is too large");
  return s;
}

// The token URI is checked first because it may come from the credentials file. The form is wiped
// right after the call, whether or not the call succeeded. On a non-200 answer, only the
// endpoint's "error" string and the status reach the log and the message, never the rest of the
// body.
utils::Expected<std::string> Exchange(const Context& ctx, const std::string& tokenURI, std::string form) {
  if (auto err = internal::CheckEndpoint(tokenURI)) return utils::Wrap(err, "invalid token_uri");
  internal::HttpRequest req;
  req.method = "POST";
  req.url = tokenURI;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = std::move(form);
  auto res = internal::HttpDo(ctx, req);
  internal::Wipe(req.body);
  if (!res) return res.error();
  auto j = nlohmann::json::parse(res->body, nullptr, false);
  internal::Wipe(res->body);
  if (res->status != 200) {
    std::string code;
    if (!j.is_discarded() && j.is_object() && j.contains("error") && j["error"].is_string())
      code = j["error"].get<std::string>();
    logger::Debug().Int("status", res->status).Str("error", code).Msg("token endpoint refused the credentials");
    return utils::Error::New(fmt::format("token endpoint refused the credentials: {} (status {})",
                                         code.empty() ? "unknown" : code, res->status));
  }
  // A 200 answer still fails when the body is not a JSON object with a string access_token.
  if (j.is_discarded() || !j.is_object() || !j.contains("access_token") || !j["access_token"].is_string())
    return utils::Error::New("token endpoint gave no access token");
  std::string tok = j["access_token"].get<std::string>();
  // Only the copy inside the parsed JSON is wiped; the returned copy belongs to the caller.
  internal::Wipe(j["access_token"].get_ref<std::string&>());
  return tok;
}

}  // namespace

// An override replaces a default only when its variable is set and non-empty.
Settings DefaultSettings() {
  Settings s;
  if (auto e = Env("CLOUDSDK_API_ENDPOINT_OVERRIDES_SECRETMANAGER"); !e.empty()) s.SecretManagerEndpoint = e;
  if (auto e = Env("CLOUDSDK_API_ENDPOINT_OVERRIDES_STORAGE"); !e.empty()) s.StorageEndpoint = e;
  if (auto e = Env("CLOUDSDK_API_ENDPOINT_OVERRIDES_CLOUDKMS"); !e.empty()) s.KmsEndpoint = e;
  return s;
}

utils::Expected<std::string> MakeJWT(const std::string& email, const std::string& keyID, const std::string& privateKeyPem,
                                     const std::string& tokenURI, std::chrono::system_clock::time_point now) {
  utils::Handle<BIO, BIO_free> bio(BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size())));
  utils::Handle<EVP_PKEY, EVP_PKEY_free> key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                                                 : nullptr);
  if (!key) return utils::Error::New("invalid service account private key");
  // Only RSA keys are accepted because the header fixes alg to RS256.
  if (EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) return utils::Error::New("service account key is not an RSA key");
  // iat counts whole seconds from the injected clock, so a fixed Now gives a reproducible token.
  // For example, iat 1000 gives exp 4600.
  long long iat = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  nlohmann::json hdr = {{"alg", "RS256"}, {"typ", "JWT"}};
  if (!keyID.empty()) hdr["kid"] = keyID;
  nlohmann::json claims = {{"iss", email}, {"scope", kScope}, {"aud", tokenURI}, {"iat", iat}, {"exp", iat + 3600}};
  // The signing input is base64url(header) "." base64url(claims). The replace error handler keeps
  // invalid UTF-8 in the email or key id from throwing.
  std::string input = B64(hdr.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) + "." +
                      B64(claims.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  utils::Handle<EVP_MD_CTX, EVP_MD_CTX_free> md(EVP_MD_CTX_new());
  // EVP_DigestSign runs twice: first with a null buffer to learn the maximum signature length,
  // then to sign. sigLen is then reduced to the actual length.
  size_t sigLen = 0;
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &sigLen, reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1)
    return utils::Error::New("cannot sign the token request");
  std::string sig(sigLen, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &sigLen,
                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1)
    return utils::Error::New("cannot sign the token request");
  sig.resize(sigLen);
  return input + "." + B64(sig);
}

// An explicit GOOGLE_APPLICATION_CREDENTIALS is used even if its file is missing, so the read
// error surfaces instead of a fallback. The default file is taken only when stat finds it.
utils::Expected<std::string> AccessToken(const Context& ctx, const Settings& s) {
  std::string path = Env("GOOGLE_APPLICATION_CREDENTIALS");
  if (path.empty()) {
    std::string dir = Env("CLOUDSDK_CONFIG");
    if (dir.empty()) {
      std::string home = Env("HOME");
      if (!home.empty()) dir = home + "/.config/gcloud";
    }
    struct stat st {};
    if (!dir.empty() && stat((dir + "/application_default_credentials.json").c_str(), &st) == 0)
      path = dir + "/application_default_credentials.json";
  }
  if (path.empty()) return utils::Error::New("no GCP credentials in environment or shared files");
  auto text = ReadSmallFile(path);
  if (!text) return text.error();
  internal::SecretBytes raw(std::move(*text));
  auto j = nlohmann::json::parse(raw.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return utils::Error::New("invalid GCP credentials file");
  // A missing or non-string field reads as an empty string, so a missing private_key ends in
  // MakeJWT's invalid-key error.
  auto str = [&](const char* k) {
    auto f = j.find(k);
    return f != j.end() && f->is_string() ? f->get<std::string>() : std::string();
  };
  std::string tokenURI = str("token_uri");
  if (tokenURI.empty()) tokenURI = kDefaultTokenURI;
  std::string type = str("type");
  // The result starts as the unsupported-type error, so any type other than the two handled ones
  // answers it. This includes an absent type, which leaves an empty name at the end of the
  // message.
  utils::Expected<std::string> result = utils::Error::New("unsupported GCP credentials type: " + type);
  if (type == "service_account") {
    internal::SecretBytes pem(str("private_key"));
    auto jwt = MakeJWT(str("client_email"), str("private_key_id"), pem.str(), tokenURI, s.Now());
    if (!jwt) {
      result = jwt.error();
    } else {
      internal::SecretBytes form("grant_type=" + FormEncode("urn:ietf:params:oauth:grant-type:jwt-bearer") +
                                 "&assertion=" + FormEncode(*jwt));
      // The form already holds its own escaped copy of the JWT, so the JWT itself can be wiped
      // before the exchange.
      internal::Wipe(*jwt);
      result = Exchange(ctx, tokenURI, form.str());
    }
  } else if (type == "authorized_user") {
    internal::SecretBytes form("grant_type=refresh_token&client_id=" + FormEncode(str("client_id")) +
                               "&client_secret=" + FormEncode(str("client_secret")) +
                               "&refresh_token=" + FormEncode(str("refresh_token")));
    result = Exchange(ctx, tokenURI, form.str());
  }
  // This runs on every path after a successful parse, failures included, so top-level strings such
  // as private_key or refresh_token are wiped before returning.
  for (auto& [k, v] : j.items())
    if (v.is_string()) internal::Wipe(v.get_ref<std::string&>());
  return result;
}

}  // namespace vault::gcpauth
