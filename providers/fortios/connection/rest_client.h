// The FortiOS REST client on libcurl: GET over HTTPS (HTTP/1.1) to "https://" + host + path,
// with "?vdom=" + vdom when a virtual domain is given, the headers "Content-Type:
// application/json" and "Authorization: Bearer <token>", no redirects, a connect limit per attempt
// and one overall limit per request that covers every attempt and every pause. A transport
// failure is retried up to 17 attempts with a pause between them (one second unless changed for
// tests), except where another attempt cannot help: a certificate failure (recognised by its
// libcurl code), a header block too large, a time-out after the device began to answer, a
// process that is stopping and a connect call the host gave up on (plugin/call.h). The token is sent only in the Authorization header; every text that
// came from the device (status text, libcurl's reasons, bodies) is masked before it reaches a log
// line or an error.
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

// The largest header block read from the device; a larger one fails its request at once.
inline constexpr size_t kMaxHeaderBytes = 64 * 1024;
// The longest status text kept from the device's status line.
inline constexpr size_t kMaxStatusText = 200;

struct RestClientOptions {
  std::string host;   // "name", "name:port", "1.2.3.4:port", "[::1]:port"
  std::string token;  // empty: no Authorization header
  // Skip verification of the device's certificate; such a client also takes no proxy from the
  // environment. Otherwise the certificate is verified and the environment's proxy is used.
  bool insecure = false;
  // The limit of one attempt's connection set-up (TCP and TLS).
  std::chrono::milliseconds connect_timeout{10000};
  // The limit of one whole request: every attempt and every pause between them.
  std::chrono::milliseconds total_timeout{120000};
};

// Checks that `host` is a host name, an IPv4 address or a bracketed IPv6 address, each with an
// optional ":port": anything that could change the URL's user, path, query or fragment is refused.
utils::Error ValidateHost(std::string_view host);

utils::Expected<std::shared_ptr<RestClient>> NewRestClient(const RestClientOptions& opts);

// A request that got no HTTP answer. Its text names the method, the URL and libcurl's reason.
class TransportError final : public utils::ErrorBase {
 public:
  TransportError(std::string text, int curl_code, bool certificate, bool final_attempt = false)
      : text_(std::move(text)), code_(curl_code), certificate_(certificate), final_(final_attempt || certificate) {}
  std::string Message() const override { return text_; }
  int CurlCode() const { return code_; }
  // The device's certificate was not accepted (verification, name, issuer, pinning).
  bool Certificate() const { return certificate_; }
  // Another attempt cannot help (see the top of this file).
  bool Final() const { return final_; }

 private:
  std::string text_;
  int code_;
  bool certificate_;
  bool final_;
};

// Whether a libcurl result code is a certificate failure.
bool IsCertificateFailure(int curl_code);

// The pause between two attempts, process-wide (one second by default). Tests shorten it.
void SetRetryPause(std::chrono::milliseconds pause);
std::chrono::milliseconds RetryPause();

// The overall limit of one request that connections are made with, process-wide (120 s by
// default). Tests shorten it.
void SetRequestLimit(std::chrono::milliseconds limit);
std::chrono::milliseconds RequestLimit();

// Ends every transfer in flight and every pause between attempts, and fails every request made
// from now on: the process is stopping. One-way.
void CancelAllTransfers();
bool TransfersCancelled();

// `text` with every API token that a client of this process was made with replaced by
// "********", longest first. Every line that may carry device text goes through it.
std::string MaskSecrets(std::string text);
// An error whose text may carry device text, masked; the error itself when nothing is masked.
utils::Error MaskSecrets(const utils::Error& err);

// The standard reason phrase of an HTTP status code ("Unauthorized" for 401), empty if unknown.
std::string_view ReasonPhrase(long status);

}  // namespace fortios
