// A typed concurrent map from text keys to values: the instance cache of every runtime.
// Each Get and Set is atomic for its key; readers never block each other.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "utils/sync.h"

namespace utils::syncx {

template <class V>
class Map {
 public:
  // The value under `key`, or nothing.
  std::optional<V> Get(const std::string& key) const {
    utils::SharedLock lock(mu_);
    auto it = m_.find(key);
    if (it == m_.end()) return std::nullopt;
    return it->second;
  }
  // Stores `value` under `key`, replacing any value there.
  void Set(const std::string& key, V value) {
    utils::WriterLock lock(mu_);
    m_.insert_or_assign(key, std::move(value));
  }
  // Stores `value` unless the key is taken; answers the value that is stored afterwards.
  V LoadOrStore(const std::string& key, V value) {
    utils::WriterLock lock(mu_);
    auto [it, inserted] = m_.try_emplace(key, std::move(value));
    return it->second;
  }
  // LoadOrStore of many entries under one lock, in order: each entry's value becomes the value
  // stored under its key afterwards.
  void LoadOrStoreAll(std::vector<std::pair<std::string, V>>& entries) {
    utils::WriterLock lock(mu_);
    m_.reserve(m_.size() + entries.size());
    for (auto& [key, value] : entries) {
      auto it = m_.try_emplace(std::move(key), std::move(value)).first;
      value = it->second;
    }
  }
  void Delete(const std::string& key) {
    utils::WriterLock lock(mu_);
    m_.erase(key);
  }
  size_t Size() const {
    utils::SharedLock lock(mu_);
    return m_.size();
  }
  // Calls f(key, value) for every entry on a snapshot; f may use the map.
  template <class F>
  void Range(F&& f) const {
    std::unordered_map<std::string, V> copy;
    {
      utils::SharedLock lock(mu_);
      copy = m_;
    }
    for (const auto& [k, v] : copy) {
      if (!f(k, v)) break;
    }
  }

 private:
  mutable utils::SharedMutex mu_;
  std::unordered_map<std::string, V> m_ SYNC_GUARDED_BY(mu_);
};

}  // namespace utils::syncx
