// IP values of the query language: an IPv4 or IPv6 address with its version and an optional
// prefix length. Values are made from text (ParseIP), from an integer (ParseIntIP) or from the
// wire (UnmarshalIP), and answer the text forms and network operations that the ip operators
// and the value converters use. Nothing here fails on bad input: text that is not an address
// gives a value of version 0 with an empty address.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "utils/error.h"

namespace llx {

// Operations on raw address bytes (network byte order; empty, 4 or 16 bytes, any length when
// they came from the wire). An empty byte string also stands for "no such address".

// The address text: "<nil>" when empty, dotted decimal when the address has an IPv4 view,
// the canonical IPv6 text for other 16-byte addresses, "?" and hex digits otherwise.
std::string IPAddressText(std::string_view addr);
// The 4-byte IPv4 view, or empty when there is none.
std::string IPTo4(std::string_view addr);
// The 16-byte IPv6 view (IPv4-mapped for a 4-byte address), or empty when there is none.
std::string IPTo16(std::string_view addr);
// Equal lengths: equal bytes; a 4- and a 16-byte address: the 16-byte one is the mapped form
// of the other; otherwise false.
bool IPEqual(std::string_view a, std::string_view b);
// The address masked by `mask` (new bytes); empty when the lengths do not fit together.
std::string IPMask(std::string_view addr, std::string_view mask);
// Strict text parser: dotted IPv4 without leading zeros, or IPv6 text (one "::" at most, an
// optional dotted IPv4 tail, no zone). Gives the 16-byte form, or empty when `text` is no address.
std::string ParseIPAddress(std::string_view text);

// A mask of exactly `bytes` bytes with `ones` one bits starting `offset` bits from the front
// (bit 0 is the high bit of the first byte). Out-of-range arguments are clipped to the width.
std::string createMask(int64_t ones, int64_t offset, int bytes);
// The mask bytes in decimal joined by ".".
std::string mask2string(std::string_view mask);
// The version (4, 6 or 0) of an address and the prefix length with its default filled in for
// a missing prefix (-1): the classful length for IPv4, 64 for IPv6.
std::pair<uint8_t, int32_t> ipVersionPrefix(std::string_view addr, int32_t prefix);
// The IPv4-mapped 16-byte address of the low 32 bits of n.
std::string int2ip(uint32_t n);

struct RawIP {
  std::string IP;  // the address bytes
  uint8_t Version = 0;
  bool HasPrefixLength = false;
  int32_t PrefixLength = 0;

  // Operations of the address itself (see the free functions above).
  std::string To4() const { return IPTo4(IP); }
  std::string To16() const { return IPTo16(IP); }
  bool Equal(std::string_view other) const { return IPEqual(IP, other); }
  std::string Mask(std::string_view mask) const { return IPMask(IP, mask); }
  // The classful IPv4 mask (4 bytes), or empty without an IPv4 view.
  std::string DefaultMask() const;
  bool IsUnspecified() const;
  bool IsLoopback() const;
  bool IsPrivate() const;
  bool IsMulticast() const;
  bool IsLinkLocalUnicast() const;
  bool IsLinkLocalMulticast() const;
  bool IsInterfaceLocalMulticast() const;
  bool IsGlobalUnicast() const;
  // The address text as bytes (empty for an empty address); fails for an address that is
  // neither 4 nor 16 bytes long.
  utils::Expected<std::string> MarshalText() const;
  utils::Expected<std::string> AppendText(std::string b) const;
  // Replaces only the address bytes with the parsed text (an empty text clears them);
  // version and prefix stay as they were. Text that is no address fails and changes nothing.
  utils::Error UnmarshalText(std::string_view text);

  // Text forms.
  std::string Address() const { return IPAddressText(IP); }
  std::string CIDR() const;
  std::string String() const { return HasPrefixLength ? CIDR() : Address(); }
  std::string Prefix() const { return IPAddressText(prefix()); }
  std::string Suffix() const;
  std::string Subnet() const;

  // The address masked to its network part (an address, not text); empty for version 0.
  std::string prefix() const;
  // Both values lie in one network, each masked by its own version and prefix length.
  bool inRange(const RawIP& other) const;
  // Byte-wise order of the stored addresses (-1, 0, 1); version and prefix take no part.
  int Cmp(const RawIP& other) const;

  // The bytes of the wire IP message.
  utils::Expected<std::string> Marshal() const;

  bool operator==(const RawIP&) const = default;
};

// From text: never fails; a missing prefix gets the version's default.
RawIP ParseIP(std::string_view text);

// From the low 32 bits of an integer: an IPv4 value with the classful default prefix.
template <std::integral T>
RawIP ParseIntIP(T n) {
  RawIP ip;
  ip.IP = int2ip(static_cast<uint32_t>(n));
  auto [version, prefix] = ipVersionPrefix(ip.IP, -1);
  ip.Version = version;
  ip.PrefixLength = prefix;
  return ip;
}

// From the bytes of a wire IP message: the address as it came (any length), no default prefix.
// `hasAddress`, when given, tells whether the message carried an address field at all (an
// empty address field counts), which the ip converter needs to tell null from an empty address.
utils::Expected<RawIP> UnmarshalIP(std::string_view data, bool* hasAddress = nullptr);

}  // namespace llx
