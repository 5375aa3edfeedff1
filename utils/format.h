// Helpers for the formatting verbs where fmt's "{}" does not already give the system's text.
// %s and %d are plain fmt::format("{}"); these cover %q, %#v of a text, %v of floats, bools
// and byte lists, and %x of bytes. Each has a function form and, where it reads better inside a
// format string, a small wrapper with an fmt formatter:
//
//   fmt::format("invalid code: {}", utils::Q(text))        // %q
//   fmt::format("took {}", utils::V(1e21))                 // %v of a float
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "utils/strconv.h"

namespace utils {

// %q and %#v of a text: double-quoted with escapes (Quote).
inline std::string FormatQ(std::string_view s) { return Quote(s); }
inline std::string FormatSharpV(std::string_view s) { return Quote(s); }

// %v of a float (FormatFloatV), of a bool ("true"/"false").
inline std::string FormatV(double v) { return FormatFloatV(v); }
inline std::string FormatV(bool v) { return v ? "true" : "false"; }

// %v of a byte list: "[1 2 3]", decimal, blank-separated; "[]" when empty.
std::string FormatBytesV(std::span<const uint8_t> b);
std::string FormatBytesV(std::string_view b);

// %v of a list of texts: "[a b c]", the texts bare.
std::string FormatStringsV(std::span<const std::string> items);

// %x of bytes: two lower-case hex digits per byte, no separators.
std::string FormatHex(std::span<const uint8_t> b);
std::string FormatHex(std::string_view b);

// Wrappers for use as fmt arguments.
struct QuotedArg {
  std::string_view text;
};
inline QuotedArg Q(std::string_view s) { return QuotedArg{s}; }

struct FloatVArg {
  double value;
};
inline FloatVArg V(double v) { return FloatVArg{v}; }

}  // namespace utils

template <>
struct fmt::formatter<utils::QuotedArg> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const utils::QuotedArg& q, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(utils::Quote(q.text), ctx);
  }
};

template <>
struct fmt::formatter<utils::FloatVArg> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const utils::FloatVArg& v, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(utils::FormatFloatV(v.value), ctx);
  }
};
