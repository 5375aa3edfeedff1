// A small URL parser for the HTTP client: request URLs and proxy addresses. Error texts never
// repeat the user information of a URL, since a proxy address may carry a password.
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace dravon {

struct URL {
  std::string scheme;    // lower case; "http" when the text names none
  std::string userinfo;  // as written (percent escapes kept), without the "@"
  std::string host;      // as written; an IPv6 address keeps its brackets
  std::string port;      // digits, or empty
  std::string path;      // from the first "/" of the path on, or empty
  std::string query;     // without the "?"
  std::string fragment;  // without the "#"
  bool has_scheme = false;

  // The host without IPv6 brackets, in lower case.
  std::string Hostname() const;
  // The port, or the scheme's default (80 for http, 443 for https, 1080 for socks).
  std::string PortOrDefault() const;
  // The URL as text (scheme://[userinfo@]host[:port]path[?query][#fragment]).
  std::string String() const;
  // The same with the password of the user information replaced by "xxxxx", for messages.
  std::string Redacted() const;
};

// Parses "scheme://[userinfo@]host[:port][/path][?query][#fragment]"; without "scheme://" the
// text is taken as the part after it, with the scheme "http" (so "proxy.local:3128" reads as
// an http proxy). Fails on control characters ("invalid control character in URL"), broken
// percent escapes ("invalid URL escape \"%zz\""), characters that cannot stand in a host name,
// a port that is not a number up to 65535, a missing "]" after an IPv6 address, and an empty
// host ("missing host in URL").
utils::Expected<URL> ParseURL(std::string_view text);

}  // namespace dravon
