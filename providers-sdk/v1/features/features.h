// The runtime library's root facts: the feature numbers it supports, how a caller hands its
// features down with a call, and the library's version and build texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace re2 {
class RE2;
}

namespace vesk {

// Feature numbers, one per byte. The numbers carry no names.
using Features = std::vector<uint8_t>;

// The standard Base64 text of the bytes ("=" padded); empty for no features.
std::string Encode(const Features& features);

// The library's default features: 7, 9, 10, 11, and 14, which start-up adds to the list.
const Features& DefaultFeatures();

// What a caller hands down with a call. Only the feature list travels here; a context made
// without one carries none.
class CallContext {
 public:
  CallContext() = default;
  // A copy of this context that carries the features.
  CallContext WithFeatures(Features features) const;

 private:
  friend Features GetFeatures(const CallContext& ctx);
  std::optional<Features> features_;
};

// The features the context carries, else an empty list.
Features GetFeatures(const CallContext& ctx);

// The library's version and build texts; empty unless the build sets them.
const std::string& Version();
const std::string& Build();

// "^(\d+.\d+.\d+)" and "^(\d+)": the leading version triple and the leading major number of a
// version text.
const re2::RE2& VersionTriplePattern();
const re2::RE2& VersionMajorPattern();

}  // namespace vesk
