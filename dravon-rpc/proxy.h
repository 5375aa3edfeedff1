// Proxy selection from the environment: "HTTPS_PROXY" for https requests, "HTTP_PROXY" for
// http requests (upper-case names first, then the lower-case ones), except for hosts that
// "NO_PROXY" names. A proxy address without a scheme is an http proxy.
//
// NO_PROXY is a comma-separated list: "*" turns every proxy off; an IP address or a CIDR
// block matches request hosts by address; a name matches itself and every name below it
// ("example.com" matches "example.com" and "a.example.com"); a name with a leading "." or "*."
// matches only the names below it; a ":port" after a name restricts the entry to that port.
// Under CGI (REQUEST_METHOD set) the upper-case HTTP_PROXY is ignored, since a request header
// could have set it.
#pragma once

#include <optional>
#include <string>

#include "dravon-rpc/url.h"
#include "utils/error.h"

namespace dravon {

struct ProxyEnvironment {
  std::string http_proxy;
  std::string https_proxy;
  std::string no_proxy;

  // Reads the process environment now.
  static ProxyEnvironment FromEnvironment();

  // The proxy for a request to `target`, or nothing for a direct connection. Fails with
  // "invalid proxy address: " and the parse error when the chosen address is no URL.
  utils::Expected<std::optional<URL>> ProxyFor(const URL& target) const;
  // Whether NO_PROXY lets a request to the host and port go direct.
  bool Bypass(const std::string& hostname, const std::string& port) const;
};

}  // namespace dravon
