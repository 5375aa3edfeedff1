// The memoizer a provider can use for expensive lookups: one computation per key at a time,
// successful results kept for a while. The store and its sweep thread exist only once
// something is memoized, and Flush drops them again.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "utils/error.h"

namespace memoize {

struct Memoized {
  std::any value;
  bool cached = false;  // answered from the store
  utils::Error error;
};

class Memoizer {
 public:
  virtual ~Memoizer() = default;
  virtual void Flush() = 0;
  virtual Memoized Memoize(const std::string& key, const std::function<utils::Expected<std::any>()>& compute) = 0;
};

std::shared_ptr<Memoizer> New(std::chrono::nanoseconds default_expiration, std::chrono::nanoseconds cleanup_interval);

}  // namespace memoize
