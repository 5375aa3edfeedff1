// The loops that every written form of a value shares (the display text, the JSON form and the
// JSON document): brackets, commas, member keys and the null of a container without storage.
// Each form says only how one element is written. An element writer returns nothing, or a
// utils::Error that stops the loop and is returned as it is.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>

#include "utils/error.h"
#include "utils/json.h"

namespace llx::write {

// How member keys are written: as JSON strings (escaped), or between double quotes as they are
// (the display text).
enum class Key { kJSON, kQuoted };

inline void AppendKey(std::string& out, std::string_view k, Key how) {
  if (how == Key::kJSON) {
    utils::AppendJSONString(out, k);
  } else {
    out += '"';
    out += k;
    out += '"';
  }
  out += ':';
}
inline void AppendKey(std::string& out, int64_t k, Key how) { AppendKey(out, std::to_string(k), how); }

// Writes null for a container without storage; true when it did.
template <class Ptr>
bool Null(std::string& out, const Ptr& p) {
  if (p) return false;
  out += "null";
  return true;
}

// "[", each element, joined by ",", "]".
template <class Items, class Each>
auto List(std::string& out, const Items& items, Each&& each) {
  using R = decltype(each(*std::begin(items)));
  out += '[';
  bool first = true;
  for (const auto& e : items) {
    if (!first) out += ',';
    first = false;
    if constexpr (std::is_void_v<R>) {
      each(e);
    } else {
      if (auto err = each(e)) return R(std::move(err));
    }
  }
  out += ']';
  if constexpr (!std::is_void_v<R>) return R();
}

// "{", for each (key, value) pair in its order the key, ":" and the value, joined by ",", "}".
template <class Entries, class Each>
auto Object(std::string& out, const Entries& entries, Key how, Each&& each) {
  using R = decltype(each(std::begin(entries)->second));
  out += '{';
  bool first = true;
  for (const auto& [k, v] : entries) {
    if (!first) out += ',';
    first = false;
    AppendKey(out, k, how);
    if constexpr (std::is_void_v<R>) {
      each(v);
    } else {
      if (auto err = each(v)) return R(std::move(err));
    }
  }
  out += '}';
  if constexpr (!std::is_void_v<R>) return R();
}

}  // namespace llx::write
