// The one HTTP client of the secret stores, on libcurl: certificates verified, no redirects
// followed, http and https only, a connect limit and a total limit, both cut short by the
// caller's deadline, and a cancelled context ends the transfer. Bodies above 16 MiB fail.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "providers-sdk/v1/vault/vault.h"
#include "utils/error.h"

namespace vault::internal {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct HttpResponse {
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct HttpLimits {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds total{30000};
};

// A transport failure (no answer) fails; any HTTP status is an answer.
utils::Expected<HttpResponse> HttpDo(const Context& ctx, const HttpRequest& req, const HttpLimits& limits = {});

// "http://" or "https://" followed by a host (and optional port), no user info, query or
// fragment; an optional path prefix. Fails otherwise with "invalid endpoint: ...".
utils::Error CheckEndpoint(const std::string& endpoint);

}  // namespace vault::internal
