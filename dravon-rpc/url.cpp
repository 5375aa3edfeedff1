/*
 * Parses URL text by peeling parts off from the outside in: checks over the whole text for control
 * characters and percent escapes, then the optional scheme, fragment, query, path, user
 * information, and finally host and port. Each split narrows a string_view over the input, and
 * fields are copied out only when stored. The accessors read the stored fields back: Hostname
 * strips brackets, PortOrDefault supplies a default by scheme, String rejoins the parts and
 * Redacted masks a password first.
 */
#include "dravon-rpc/url.h"

#include <cctype>

#include "utils/strconv.h"

namespace dravon {
namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool isSchemeStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

bool isSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// Characters of a registered host name (RFC 3986 unreserved, sub-delims and "%").
bool isHostChar(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%':
      return true;
    default:
      return false;
  }
}

// Characters inside the brackets of an IPv6 literal, including a zone after "%".
bool isIPv6Char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.' || c == '%' ||
         c == '-' || c == '_' || c == '~';
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Accepts up to five digits with a value of at most 65535. An empty port passes, so "host:" parses
// with an empty port. "65536" fails the range check, while "080" passes.
utils::Error checkPort(std::string_view port) {
  bool ok = port.size() <= 5;
  unsigned long v = 0;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      ok = false;
      break;
    }
    v = v * 10 + static_cast<unsigned long>(c - '0');
  }
  if (ok && v <= 65535) return {};
  return utils::Error::New("invalid port " + utils::Quote(":" + std::string(port)) + " after host");
}

}  // namespace

std::string URL::Hostname() const {
  std::string_view h = host;
  // Only a host that both starts with '[' and ends with ']' loses them: "[::1]" becomes "::1".
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return lower(h);
}

std::string URL::PortOrDefault() const {
  if (!port.empty()) return port;
  if (scheme == "https") return "443";
  // Any scheme beginning "socks" gets 1080; every other scheme, unknown ones included, falls back
  // to 80.
  if (scheme.rfind("socks", 0) == 0) return "1080";
  return "80";
}

std::string URL::String() const {
  std::string out = scheme + "://";
  // The user information is written as stored, password included; Redacted exists for messages.
  if (!userinfo.empty()) out += userinfo + "@";
  out += host;
  if (!port.empty()) out += ":" + port;
  out += path;
  if (!query.empty()) out += "?" + query;
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

std::string URL::Redacted() const {
  URL copy = *this;
  // Everything after the first colon is masked: "user:pa:ss" becomes "user:xxxxx". User
  // information without a colon is kept whole.
  if (auto colon = copy.userinfo.find(':'); colon != std::string::npos) {
    copy.userinfo = copy.userinfo.substr(0, colon) + ":xxxxx";
  }
  return copy.String();
}

utils::Expected<URL> ParseURL(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return utils::Error::New("invalid control character in URL");
  }
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // A truncated escape at the end is quoted only as far as it goes, e.g. "%4".
    if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) {
      return utils::Error::New("invalid URL escape " + utils::Quote(text.substr(i, 3)));
    }
  }

  URL u;
  std::string_view rest = text;
  if (!rest.empty() && isSchemeStart(rest[0])) {
    size_t i = 1;
    while (i < rest.size() && isSchemeChar(rest[i])) ++i;
    // A scheme counts only before "://". In "proxy.local:3128" the colon is not followed by "//",
    // so the whole text becomes the authority under the default scheme.
    if (rest.substr(i, 3) == "://") {
      u.scheme = lower(rest.substr(0, i));
      u.has_scheme = true;
      rest.remove_prefix(i + 3);
    }
  }
  if (!u.has_scheme) u.scheme = "http";

  // The fragment is cut before the query, so a '?' inside the fragment stays there, and a '/' in
  // either never starts a path.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  std::string_view authority = rest;
  if (auto slash = rest.find('/'); slash != std::string_view::npos) {
    u.path = std::string(rest.substr(slash));
    authority = rest.substr(0, slash);
  }

  // rfind takes the last '@', so an '@' inside the user information stays with it.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    u.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }

  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  if (!authority.empty() && authority[0] == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return utils::Error::New("missing ']' in host");
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      // Only ':' may follow the ']', so "[::1]x" fails.
      if (after[0] != ':') return utils::Error::New("invalid port " + utils::Quote(after) + " after host");
      port = after.substr(1);
      has_port = true;
    }
    for (char c : host.substr(1, host.size() - 2)) {
      if (!isIPv6Char(c)) return utils::Error::New("invalid character " + utils::Quote(std::string(1, c)) + " in host name");
    }
  } else {
    // The split is at the last colon, so a bare "::1" gives the host ":", which then fails the
    // character check.
    if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      has_port = true;
    }
    for (char c : host) {
      if (!isHostChar(c)) return utils::Error::New("invalid character " + utils::Quote(std::string(1, c)) + " in host name");
    }
  }
  if (has_port) {
    // The port is checked before the empty-host test, so ":abc" reports the port error rather than
    // a missing host.
    if (auto err = checkPort(port)) return err;
  }
  // "[]" is an empty bracketed literal, whose inner loop had no characters to check.
  if (host.empty() || host == "[]") return utils::Error::New("missing host in URL");
  u.host = std::string(host);
  u.port = std::string(port);
  return u;
}

}  // namespace dravon
