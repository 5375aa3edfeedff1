/*
 * Reads the proxy environment variables and decides for each target URL whether a proxy applies.
 * ProxyFor picks the variable by scheme, then Bypass walks the comma-separated NO_PROXY list. Its
 * entries match as a wildcard, a CIDR range, an exact IP, or a host name with an optional port.
 * Addresses are compared in one 16-byte form, with IPv4 mapped into IPv6 space.
 */
#include "dravon-rpc/proxy.h"

#include <arpa/inet.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace dravon {
namespace {

// An upper-case variable counts only when non-empty; the lower-case one is taken even when empty.
std::string getEnvAny(const char* upper, const char* lower_name, bool skip_upper = false) {
  if (!skip_upper) {
    if (const char* v = std::getenv(upper); v != nullptr && *v != '\0') return v;
  }
  if (const char* v = std::getenv(lower_name); v != nullptr) return v;
  return {};
}

using Address = std::array<unsigned char, 16>;

// An IPv4 or IPv6 address in 16-byte form (IPv4 as IPv4-mapped), or nothing.
std::optional<Address> parseIP(const std::string& s) {
  Address a{};
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    // IPv4 a.b.c.d becomes ::ffff:a.b.c.d, so both families compare as 16 bytes.
    a[10] = 0xff;
    a[11] = 0xff;
    std::memcpy(a.data() + 12, &v4, 4);
    return a;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(a.data(), &v6, 16);
    return a;
  }
  return std::nullopt;
}

bool isV4(const Address& a) {
  for (int i = 0; i < 10; ++i) {
    if (a[i] != 0) return false;
  }
  return a[10] == 0xff && a[11] == 0xff;
}

struct CIDR {
  Address net{};
  int bits = 0;  // over the 16-byte form
  bool v4 = false;

  bool Contains(const Address& ip) const {
    // An IPv4 range never matches an IPv6 address, nor the other way round.
    if (v4 != isV4(ip)) return false;
    for (int i = 0; i < bits; ++i) {
      const int byte = i / 8;
      const int mask = 0x80 >> (i % 8);
      if ((net[byte] & mask) != (ip[byte] & mask)) return false;
    }
    return true;
  }
};

std::optional<CIDR> parseCIDR(const std::string& s) {
  const auto slash = s.find('/');
  const std::string ip = s.substr(0, slash);
  const std::string len = s.substr(slash + 1);
  auto addr = parseIP(ip);
  // The prefix length must be one to three digits.
  if (!addr || len.empty() || len.size() > 3) return std::nullopt;
  int n = 0;
  for (char c : len) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  CIDR c;
  // The family comes from the text: no colon means IPv4.
  c.v4 = ip.find(':') == std::string::npos;
  if (n > (c.v4 ? 32 : 128)) return std::nullopt;
  c.net = *addr;
  c.bits = c.v4 ? n + 96 : n;
  return c;
}

std::string trimLower(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

ProxyEnvironment ProxyEnvironment::FromEnvironment() {
  ProxyEnvironment env;
  const char* method = std::getenv("REQUEST_METHOD");
  // Under CGI a request's Proxy header arrives as HTTP_PROXY, so then only the lower-case name is
  // read.
  const bool cgi = method != nullptr && *method != '\0';
  env.http_proxy = getEnvAny("HTTP_PROXY", "http_proxy", cgi);
  env.https_proxy = getEnvAny("HTTPS_PROXY", "https_proxy");
  env.no_proxy = getEnvAny("NO_PROXY", "no_proxy");
  return env;
}

bool ProxyEnvironment::Bypass(const std::string& hostname, const std::string& port) const {
  const std::string host = trimLower(hostname);
  const auto ip = parseIP(host);
  std::string_view list = no_proxy;
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string entry = trimLower(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;

    if (entry.find('/') != std::string::npos) {
      // A CIDR entry matches only a host given as an IP literal; an entry that does not parse is
      // skipped.
      if (auto c = parseCIDR(entry); c && ip && c->Contains(*ip)) return true;
      continue;
    }
    if (auto eip = parseIP(entry)) {
      if (ip && *eip == *ip) return true;
      continue;
    }

    std::string ehost = entry;
    std::string eport;
    // A bracketed entry such as "[::1]:8080" is split at the bracket, so the address's own colons
    // are not read as a port.
    if (entry.front() == '[') {
      const auto close = entry.find(']');
      if (close == std::string::npos) continue;
      ehost = entry.substr(1, close - 1);
      if (close + 1 < entry.size() && entry[close + 1] == ':') eport = entry.substr(close + 2);
    } else if (auto colon = entry.rfind(':'); colon != std::string::npos) {
      ehost = entry.substr(0, colon);
      eport = entry.substr(colon + 1);
    }
    if (ehost.empty()) continue;
    // "*.example.com" is treated as ".example.com".
    if (ehost.rfind("*.", 0) == 0) ehost.erase(0, 1);
    // A leading dot matches subdomains only. Without one, "example.com" matches itself and
    // "api.example.com" but not "badexample.com".
    const bool match_self = ehost.front() != '.';
    const std::string suffix = match_self ? "." + ehost : ehost;
    const bool name_match = endsWith(host, suffix) || (match_self && host == ehost);
    // Ports compare as text, and an entry without a port matches any port.
    if (name_match && (eport.empty() || eport == port)) return true;
  }
  return false;
}

utils::Expected<std::optional<URL>> ProxyEnvironment::ProxyFor(const URL& target) const {
  std::string chosen;
  if (target.scheme == "https") {
    chosen = https_proxy;
  } else if (target.scheme == "http") {
    chosen = http_proxy;
  }
  // Schemes other than http and https, or an unset variable, mean no proxy.
  if (chosen.empty()) return std::optional<URL>();
  if (Bypass(target.Hostname(), target.PortOrDefault())) return std::optional<URL>();
  // The proxy text is parsed only when it is used, so a bad value fails only the requests that
  // need it.
  auto proxy = ParseURL(chosen);
  if (!proxy) return utils::Error::New("invalid proxy address: " + proxy.error().Message());
  return std::optional<URL>(std::move(*proxy));
}

}  // namespace dravon
