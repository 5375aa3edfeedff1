// Sorted keys of text-keyed maps, so that output that walks a map is reproducible.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace utils::sortx {

// The keys of a map with text keys, in ascending byte order (works for ordered and unordered
// maps, and for any key type convertible to std::string).
template <class Map>
std::vector<std::string> Keys(const Map& m) {
  std::vector<std::string> keys;
  keys.reserve(m.size());
  for (const auto& kv : m) keys.emplace_back(kv.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace utils::sortx
