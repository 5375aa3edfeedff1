// Helpers for the wire tests of the generated records: hexadecimal byte strings, and an encoder
// check that runs every encoding entry point and compares them.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace wiretest {

// "0A 01 05" (spaces optional, either case) -> bytes.
inline std::string Hex(std::string_view hex) {
  std::string out;
  int hi = -1;
  for (char c : hex) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    if (v < 0 || v > 15) {
      ADD_FAILURE() << "bad hex digit in " << hex;
      return out;
    }
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<char>(hi * 16 + v));
      hi = -1;
    }
  }
  if (hi >= 0) ADD_FAILURE() << "odd number of hex digits in " << hex;
  return out;
}

// bytes -> "0A 01 05".
inline std::string ToHex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(' ');
    auto b = static_cast<uint8_t>(bytes[i]);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Normalises a hex text for comparison ("0a 01" -> "0A 01").
inline std::string NormHex(std::string_view hex) { return ToHex(Hex(hex)); }

// Encodes through MarshalVT, MarshalToVT and MarshalToSizedBufferVT, checks that all agree with
// SizeVT and leave the rest of the buffer alone, and returns the encoding as hex.
template <class M>
std::string Encode(const M& m) {
  std::string bytes = m.MarshalVT();
  size_t n = m.SizeVT();
  EXPECT_EQ(bytes.size(), n) << "SizeVT disagrees with MarshalVT";

  std::vector<uint8_t> buf(n + 3, 0xEE);
  EXPECT_EQ(m.MarshalToVT(buf.data(), buf.size()), static_cast<int>(n));
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(buf.data()), n), bytes) << "MarshalToVT";
  for (size_t i = n; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xEE) << "MarshalToVT wrote past SizeVT";

  std::vector<uint8_t> back(n + 3, 0xEE);
  EXPECT_EQ(m.MarshalToSizedBufferVT(back.data(), back.size()), static_cast<int>(n));
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(back.data()) + 3, n), bytes) << "MarshalToSizedBufferVT";
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(back[i], 0xEE) << "MarshalToSizedBufferVT wrote before its encoding";
  return ToHex(bytes);
}

// Decodes hex into a new record; fails the test on a decoding error.
template <class M>
M Decode(std::string_view hex) {
  M m;
  utils::Error err = m.UnmarshalVT(Hex(hex));
  EXPECT_FALSE(err) << "decoding " << hex << ": " << err.Message();
  return m;
}

// The decoder's error text for hex ("" on success).
template <class M>
std::string DecodeError(std::string_view hex) {
  M m;
  return m.UnmarshalVT(Hex(hex)).Message();
}

// The decoded record re-encoded, as hex.
template <class M>
std::string Reencode(std::string_view hex) {
  return Encode(Decode<M>(hex));
}

// One decoding failure: input bytes and the exact error text.
struct DecodeErrorCase {
  std::string name;
  std::string hex;
  std::string error;
};

inline void PrintTo(const DecodeErrorCase& c, std::ostream* os) { *os << c.name; }

// A table row of encodings: the name, what to encode, the expected bytes in hex.
struct EncodeCase {
  std::string name;
  std::function<std::string()> encode;
  std::string hex;
};

// A table row of decodings: the name, how to decode, the input in hex, the expected error text.
struct Case {
  std::string name;
  std::function<std::string(std::string_view)> decode;
  std::string hex;
  std::string error;
};

// The decoder of M as a table entry: gives the error text for an input.
template <class M>
std::function<std::string(std::string_view)> Err() {
  return [](std::string_view h) { return DecodeError<M>(h); };
}

}  // namespace wiretest
