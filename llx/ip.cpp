/*
 * Converts IP addresses between raw bytes and text, builds prefix masks, and answers RawIP's
 * classification, network and serialization questions. An address is 4 bytes (IPv4) or 16 bytes
 * (IPv6); parsed IPv4 text is always stored in the 16-byte mapped form, and IPTo4/IPEqual treat
 * the two forms as the same address. ParseIP splits "addr/prefix", parses the address with
 * ParseIPAddress, and fills Version and a default prefix through ipVersionPrefix. The RawIP
 * methods then derive network, host and subnet parts from PrefixLength via createMask. Marshal and
 * UnmarshalIP go through the vesk::llx::IP message and recompute Version on reading.
 */
#include "llx/ip.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "llx.vt.h"

namespace llx {

namespace {

// Ten zero bytes then two 0xff bytes, the standard IPv4-mapped IPv6 prefix; an IPv4 address
// follows in the last four bytes.
constexpr char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '\xff', '\xff'};

uint8_t At(std::string_view b, size_t i) { return static_cast<uint8_t>(b[i]); }

bool IsMapped(std::string_view addr) {
  return addr.size() == 16 && addr.substr(0, 12) == std::string_view(kMappedPrefix, 12);
}

const char kHex[] = "0123456789abcdef";

// Lower-case hex, two digits per byte, used only for addresses of unexpected length; bytes 01 02
// ab give "0102ab".
std::string HexBytes(std::string_view b) {
  std::string out;
  out.reserve(b.size() * 2);
  for (char c : b) {
    out += kHex[static_cast<uint8_t>(c) >> 4];
    out += kHex[static_cast<uint8_t>(c) & 0xf];
  }
  return out;
}

// Prints every byte as a decimal, for any length, so it serves masks as well as addresses.
std::string DottedText(std::string_view v4) {
  std::string out;
  for (size_t i = 0; i < v4.size(); ++i) {
    if (i) out += '.';
    out += std::to_string(At(v4, i));
  }
  return out;
}

// Canonical IPv6 text: lower-case groups without leading zeros, the longest run of two or more
// zero groups (the first of equal runs) as "::".
std::string IPv6Text(std::string_view a) {
  std::array<unsigned, 8> g{};
  for (int i = 0; i < 8; ++i) g[i] = (At(a, 2 * i) << 8) | At(a, 2 * i + 1);
  int bestStart = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i >= 2 && j - i > bestLen) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      i += bestLen - 1;
      continue;
    }
    // No separator is added right after "::", since the text already ends in ':'.
    if (!out.empty() && out.back() != ':') out += ':';
    char buf[8];
    int n = 0;
    unsigned v = g[i];
    do {
      buf[n++] = kHex[v & 0xf];
      v >>= 4;
    } while (v);
    while (n) out += buf[--n];
  }
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four decimal parts 0..255 without leading zeros.
std::optional<std::array<uint8_t, 4>> ParseIPv4(std::string_view s) {
  std::array<uint8_t, 4> out{};
  size_t p = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (p >= s.size() || s[p] != '.') return std::nullopt;
      ++p;
    }
    size_t start = p;
    unsigned v = 0;
    while (p < s.size() && IsDigit(s[p]) && p - start < 3) v = v * 10 + (s[p++] - '0');
    size_t n = p - start;
    if (n == 0 || (n > 1 && s[start] == '0') || v > 255) return std::nullopt;
    if (p < s.size() && IsDigit(s[p])) return std::nullopt;
    out[part] = static_cast<uint8_t>(v);
  }
  if (p != s.size()) return std::nullopt;
  return out;
}

// Bytes are filled left to right, and ellipsis records how many were filled before "::"; the part
// after it is then shifted to the end.
std::optional<std::array<uint8_t, 16>> ParseIPv6(std::string_view s) {
  std::array<uint8_t, 16> out{};
  int n = 0;          // bytes filled
  int ellipsis = -1;  // byte position of "::"
  size_t p = 0;
  if (s.substr(0, 2) == "::") {
    ellipsis = 0;
    p = 2;
  }
  while (p < s.size()) {
    size_t start = p;
    unsigned v = 0;
    while (p < s.size() && HexValue(s[p]) >= 0 && p - start < 5) v = v * 16 + HexValue(s[p++]);
    size_t digits = p - start;
    if (p < s.size() && s[p] == '.') {
      // A dotted IPv4 tail ends the address.
      if (n > 12) return std::nullopt;
      auto v4 = ParseIPv4(s.substr(start));
      if (!v4) return std::nullopt;
      std::copy(v4->begin(), v4->end(), out.begin() + n);
      n += 4;
      p = s.size();
      break;
    }
    if (digits == 0 || digits > 4 || n > 14) return std::nullopt;
    out[n] = static_cast<uint8_t>(v >> 8);
    out[n + 1] = static_cast<uint8_t>(v);
    n += 2;
    if (p == s.size()) break;
    if (s[p] != ':') return std::nullopt;
    ++p;
    if (p < s.size() && s[p] == ':') {
      if (ellipsis >= 0) return std::nullopt;
      ellipsis = n;
      ++p;
    } else if (p == s.size()) {
      return std::nullopt;  // a single trailing ":"
    }
  }
  // "1::2": bytes 0–1 hold 1 and ellipsis is 2; the two tail bytes move to 14–15 and bytes 2–13
  // are zeroed. "::" alone gives all zeros.
  if (n < 16) {
    if (ellipsis < 0) return std::nullopt;
    int tail = n - ellipsis;
    std::copy_backward(out.begin() + ellipsis, out.begin() + n, out.end());
    std::fill(out.begin() + ellipsis, out.begin() + (16 - tail), 0);
  } else if (ellipsis >= 0) {
    return std::nullopt;  // "::" must stand for at least one group
  }
  return out;
}

// A signed decimal with an optional sign; anything else reads as 0; out of range clips.
int32_t ParsePrefixText(std::string_view s) {
  bool neg = false;
  size_t p = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    p = 1;
  }
  if (p == s.size()) return 0;
  int64_t v = 0;
  constexpr int64_t kLimit = int64_t{1} << 32;
  for (; p < s.size(); ++p) {
    if (!IsDigit(s[p])) return 0;
    if (v < kLimit) v = v * 10 + (s[p] - '0');
  }
  if (neg) v = -v;
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Complements each byte, turning a network mask into the host mask used by Suffix.
std::string Invert(std::string mask) {
  for (char& c : mask) c = static_cast<char>(~static_cast<uint8_t>(c));
  return mask;
}

}  // namespace

std::string IPAddressText(std::string_view addr) {
  if (addr.empty()) return "<nil>";
  std::string v4 = IPTo4(addr);
  if (!v4.empty()) return DottedText(v4);
  if (addr.size() == 16) return IPv6Text(addr);
  return "?" + HexBytes(addr);
}

// An empty result means the address is not IPv4 in either form.
std::string IPTo4(std::string_view addr) {
  if (addr.size() == 4) return std::string(addr);
  if (IsMapped(addr)) return std::string(addr.substr(12));
  return {};
}

std::string IPTo16(std::string_view addr) {
  if (addr.size() == 4) return std::string(kMappedPrefix, 12) + std::string(addr);
  if (addr.size() == 16) return std::string(addr);
  return {};
}

// A 4-byte address equals its mapped 16-byte form. Any other length mismatch is unequal.
bool IPEqual(std::string_view a, std::string_view b) {
  if (a.size() == b.size()) return a == b;
  if (a.size() == 4 && b.size() == 16) return IsMapped(b) && b.substr(12) == a;
  if (a.size() == 16 && b.size() == 4) return IsMapped(a) && a.substr(12) == b;
  return false;
}

std::string IPMask(std::string_view addr, std::string_view mask) {
  if (mask.size() == 16 && addr.size() == 4 &&
      mask.substr(0, 12) == std::string_view("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 12)) {
    mask = mask.substr(12);
  }
  if (mask.size() == 4 && IsMapped(addr)) addr = addr.substr(12);
  if (addr.size() != mask.size()) return {};
  std::string out(addr.size(), '\0');
  for (size_t i = 0; i < addr.size(); ++i) out[i] = static_cast<char>(At(addr, i) & At(mask, i));
  return out;
}

// Any ':' selects IPv6 parsing. IPv4 results come back in the 16-byte mapped form, and failures as
// an empty string.
std::string ParseIPAddress(std::string_view text) {
  if (text.find(':') != std::string_view::npos) {
    auto v6 = ParseIPv6(text);
    if (!v6) return {};
    return std::string(v6->begin(), v6->end());
  }
  auto v4 = ParseIPv4(text);
  if (!v4) return {};
  return std::string(kMappedPrefix, 12) + std::string(v4->begin(), v4->end());
}

// Builds a mask of bytes bytes: offset zero bits, then ones one bits, then zeros. createMask(24,
// 0, 4) gives ff ff ff 00, and createMask(4, 60, 16) gives seven zero bytes, then 0x0f, then
// zeros. Requests past the end are clipped: createMask(40, 0, 4) gives ff ff ff ff.
std::string createMask(int64_t ones, int64_t offset, int bytes) {
  if (bytes < 0) bytes = 0;
  const int64_t total = int64_t{8} * bytes;
  // Callers pass 32-bit prefix lengths, so none of this can overflow 64 bits.
  if (ones + offset > total) {
    ones = total - offset;
    if (ones < 0) offset = total;
  }
  std::string mask;
  auto room = [&] { return static_cast<int64_t>(mask.size()) < bytes; };
  if (offset > 0) {
    for (int64_t i = 0; i < offset / 8 && room(); ++i) mask += '\0';
    if (int64_t r = offset % 8; r != 0) {
      // The byte that straddles the offset gets its low 8 − r bits set: r=4 gives 0x0f. Those bits
      // count toward ones.
      if (room()) mask += static_cast<char>((1u << (8 - r)) - 1);
      ones -= 8 - r;
    }
  }
  if (ones > 0) {
    for (int64_t i = 0; i < ones / 8 && room(); ++i) mask += '\xff';
    // The top s bits of the last partial byte: s=3 gives 256 − 32 = 0xe0.
    if (int64_t s = ones % 8; s != 0 && room()) mask += static_cast<char>(256 - (1u << (8 - s)));
  }
  mask.resize(bytes, '\0');
  return mask;
}

std::string mask2string(std::string_view mask) { return DottedText(mask); }

// A prefix of -1 means none was given. IPv4 then takes the length of its classful default mask, so
// 10.x gives 8, 172.16.x gives 16 and 192.168.x gives 24. IPv6 takes 64. An address of any other
// length gives version 0 with the prefix untouched.
std::pair<uint8_t, int32_t> ipVersionPrefix(std::string_view addr, int32_t prefix) {
  if (!IPTo4(addr).empty()) {
    if (prefix == -1) {
      RawIP tmp{std::string(addr)};
      std::string mask = tmp.DefaultMask();
      int32_t bits = 0;
      for (char c : mask) {
        uint8_t b = static_cast<uint8_t>(c);
        if (b == 0xff) {
          bits += 8;
          continue;
        }
        while (b & 0x80) {
          ++bits;
          b = static_cast<uint8_t>(b << 1);
        }
        break;
      }
      prefix = bits;
    }
    return {4, prefix};
  }
  if (!IPTo16(addr).empty()) return {6, prefix == -1 ? 64 : prefix};
  return {0, prefix};
}

// Big-endian in the mapped form: 0x0a000001 gives 10.0.0.1.
std::string int2ip(uint32_t n) {
  std::string out(kMappedPrefix, 12);
  out += static_cast<char>(n >> 24);
  out += static_cast<char>(n >> 16);
  out += static_cast<char>(n >> 8);
  out += static_cast<char>(n);
  return out;
}

// Classful by the first byte: below 128 gives /8, below 192 gives /16, anything higher (224 and up
// included) gives /24. Non-IPv4 addresses give an empty string.
std::string RawIP::DefaultMask() const {
  std::string v4 = To4();
  if (v4.empty()) return {};
  uint8_t first = At(v4, 0);
  if (first < 0x80) return std::string("\xff\x00\x00\x00", 4);
  if (first < 0xc0) return std::string("\xff\xff\x00\x00", 4);
  return std::string("\xff\xff\xff\x00", 4);
}

bool RawIP::IsUnspecified() const {
  static const std::string kV4Zero(4, '\0'), kV6Zero(16, '\0');
  return IPEqual(IP, kV4Zero) || IPEqual(IP, kV6Zero);
}

bool RawIP::IsLoopback() const {
  std::string v4 = To4();
  if (!v4.empty()) return At(v4, 0) == 127;
  return IP == std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\1", 16);
}

bool RawIP::IsPrivate() const {
  std::string v4 = To4();
  if (!v4.empty()) {
    uint8_t a = At(v4, 0), b = At(v4, 1);
    return a == 10 || (a == 172 && (b & 0xf0) == 16) || (a == 192 && b == 168);
  }
  return IP.size() == 16 && (At(IP, 0) & 0xfe) == 0xfc;
}

bool RawIP::IsMulticast() const {
  std::string v4 = To4();
  if (!v4.empty()) return (At(v4, 0) & 0xf0) == 0xe0;
  return IP.size() == 16 && At(IP, 0) == 0xff;
}

bool RawIP::IsLinkLocalUnicast() const {
  std::string v4 = To4();
  if (!v4.empty()) return At(v4, 0) == 169 && At(v4, 1) == 254;
  return IP.size() == 16 && At(IP, 0) == 0xfe && (At(IP, 1) & 0xc0) == 0x80;
}

bool RawIP::IsLinkLocalMulticast() const {
  std::string v4 = To4();
  if (!v4.empty()) return At(v4, 0) == 224 && At(v4, 1) == 0 && At(v4, 2) == 0;
  // The low four bits of the second byte are the IPv6 multicast scope; 2 is link-local here and 1
  // is interface-local below.
  return IP.size() == 16 && At(IP, 0) == 0xff && (At(IP, 1) & 0x0f) == 0x02;
}

bool RawIP::IsInterfaceLocalMulticast() const {
  return IP.size() == 16 && At(IP, 0) == 0xff && (At(IP, 1) & 0x0f) == 0x01;
}

bool RawIP::IsGlobalUnicast() const {
  if (IP.size() != 4 && IP.size() != 16) return false;
  // The limited broadcast address, in either form, is never global unicast.
  if (IPEqual(IP, std::string_view("\xff\xff\xff\xff", 4))) return false;
  return !IsUnspecified() && !IsLoopback() && !IsMulticast() && !IsLinkLocalUnicast();
}

utils::Expected<std::string> RawIP::MarshalText() const { return AppendText(std::string()); }

utils::Expected<std::string> RawIP::AppendText(std::string b) const {
  // An empty address appends nothing and succeeds; only lengths 4 and 16 have a text form.
  if (IP.empty()) return b;
  if (IP.size() != 4 && IP.size() != 16) {
    return utils::Error::New("invalid IP address of length " + std::to_string(IP.size()));
  }
  b += IPAddressText(IP);
  return b;
}

// Empty text clears the address. Unparsable text returns an error and leaves IP unchanged.
utils::Error RawIP::UnmarshalText(std::string_view text) {
  if (text.empty()) {
    IP.clear();
    return {};
  }
  std::string addr = ParseIPAddress(text);
  if (addr.empty()) return utils::Error::New("invalid IP address: " + std::string(text));
  IP = std::move(addr);
  return {};
}

std::string RawIP::CIDR() const { return Address() + "/" + std::to_string(PrefixLength); }

std::string RawIP::prefix() const {
  // The network part: Mask with a mask of PrefixLength leading ones, 4 bytes for version 4 and 16
  // for version 6. Other versions give an empty string.
  if (Version == 4) return Mask(createMask(PrefixLength, 0, 4));
  if (Version == 6) return Mask(createMask(PrefixLength, 0, 16));
  return {};
}

std::string RawIP::Suffix() const {
  std::string mask;
  if (Version == 4) {
    mask = createMask(PrefixLength, 0, 4);
  } else if (Version == 6) {
    // The host part never reaches above bit 64.
    mask = createMask(PrefixLength >= 64 ? PrefixLength : 64, 0, 16);
  } else {
    return {};
  }
  return IPAddressText(Mask(Invert(std::move(mask))));
}

std::string RawIP::Subnet() const {
  if (Version == 4) return mask2string(createMask(PrefixLength, 0, 4));
  if (PrefixLength >= 64) return {};
  std::string text = IPAddressText(Mask(createMask(int64_t{64} - PrefixLength, PrefixLength, 16)));
  std::string_view v = text;
  while (v.substr(0, 2) == "0:") v.remove_prefix(2);
  if (v.size() >= 2 && v.substr(v.size() - 2) == "::") v.remove_suffix(2);
  return std::string(v);
}

// Each side uses its own prefix length, and IPEqual lets a 4-byte network equal its mapped form.
bool RawIP::inRange(const RawIP& other) const { return IPEqual(prefix(), other.prefix()); }

int RawIP::Cmp(const RawIP& other) const {
  size_t n = std::min(IP.size(), other.IP.size());
  for (size_t i = 0; i < n; ++i) {
    uint8_t a = At(IP, i), b = At(other.IP, i);
    if (a != b) return a < b ? -1 : 1;
  }
  if (IP.size() == other.IP.size()) return 0;
  return IP.size() < other.IP.size() ? -1 : 1;
}

// Version is not stored; UnmarshalIP derives it again from the address.
utils::Expected<std::string> RawIP::Marshal() const {
  vesk::llx::IP msg;
  msg.Address = vt::Bytes(IP);
  msg.HasPrefix = HasPrefixLength;
  msg.PrefixLength = PrefixLength;
  return msg.MarshalVT();
}

RawIP ParseIP(std::string_view text) {
  std::string_view addrText = text, prefixText;
  if (size_t slash = text.find('/'); slash != std::string_view::npos) {
    addrText = text.substr(0, slash);
    prefixText = text.substr(slash + 1);
  }
  RawIP ip;
  ip.HasPrefixLength = !prefixText.empty();
  int32_t prefix = prefixText.empty() ? -1 : ParsePrefixText(prefixText);
  ip.IP = ParseIPAddress(addrText);
  auto [version, filled] = ipVersionPrefix(ip.IP, prefix);
  ip.Version = version;
  ip.PrefixLength = filled;
  return ip;
}

utils::Expected<RawIP> UnmarshalIP(std::string_view data, bool* hasAddress) {
  vesk::llx::IP msg;
  if (utils::Error err = msg.UnmarshalVT(data)) return err;
  // hasAddress is optional and reports whether the message carried an address at all, as distinct
  // from an empty one.
  if (hasAddress) *hasAddress = !msg.Address.IsNil();
  RawIP ip;
  ip.IP = std::string(msg.Address.data(), msg.Address.size());
  ip.HasPrefixLength = msg.HasPrefix;
  ip.PrefixLength = msg.PrefixLength;
  // Only the version is taken; PrefixLength stays as stored, so no default is filled in.
  ip.Version = ipVersionPrefix(ip.IP, 0).first;
  return ip;
}

}  // namespace llx
