// The FortiOS REST client on libcurl: GET over HTTPS (HTTP/1.1) to "https://" + host + path,
// with "?vdom=" + vdom when a virtual domain is given, the headers "Content-Type:
// application/json" and "Authorization: Bearer <token>", no redirects, connect and total time
// limits. A transport failure is retried up to 17 attempts with a pause between them (one second
// unless changed for tests); a certificate failure is recognised by its libcurl code and never
// retried. The token is sent only in the Authorization header and is masked in every line this
// client logs.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "providers/fortios/connection/connection.h"
#include "utils/error.h"

namespace fortios {

inline constexpr int kMaxAttempts = 17;
// The largest body read from the device; a larger one fails its read.
inline constexpr size_t kMaxBodyBytes = size_t{1} << 30;

struct RestClientOptions {
  std::string host;   // "name", "name:port", "1.2.3.4:port", "[::1]:port"
  std::string token;  // empty: no Authorization header
  // Skip verification of the device's certificate; such a client also takes no proxy from the
  // environment. Otherwise the certificate is verified and the environment's proxy is used.
  bool insecure = false;
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds total_timeout{120000};
};

// Checks that `host` is a host name, an IPv4 address or a bracketed IPv6 address, each with an
// optional ":port": anything that could change the URL's user, path, query or fragment is refused.
utils::Error ValidateHost(std::string_view host);

utils::Expected<std::shared_ptr<RestClient>> NewRestClient(const RestClientOptions& opts);

// A request that got no HTTP answer. Its text names the method, the URL and libcurl's reason.
class TransportError final : public utils::ErrorBase {
 public:
  TransportError(std::string text, int curl_code, bool certificate)
      : text_(std::move(text)), code_(curl_code), certificate_(certificate) {}
  std::string Message() const override { return text_; }
  int CurlCode() const { return code_; }
  // The device's certificate was not accepted (verification, name, issuer, pinning).
  bool Certificate() const { return certificate_; }

 private:
  std::string text_;
  int code_;
  bool certificate_;
};

// Whether a libcurl result code is a certificate failure.
bool IsCertificateFailure(int curl_code);

// The pause between two attempts, process-wide (one second by default). Tests shorten it.
void SetRetryPause(std::chrono::milliseconds pause);
std::chrono::milliseconds RetryPause();

// `text` with every API token that a client of this process was made with replaced by
// "********", longest first. Every line that may carry device text goes through it.
std::string MaskSecrets(std::string text);

// The standard reason phrase of an HTTP status code ("Unauthorized" for 401), empty if unknown.
std::string_view ReasonPhrase(long status);

}  // namespace fortios
