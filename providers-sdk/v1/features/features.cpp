#include "providers-sdk/v1/features/features.h"

#include <re2/re2.h>

#include "utils/json.h"

namespace vesk {
namespace {

Features makeDefaultFeatures() {
  Features f = {7, 9, 10, 11};
  // Added at start-up on top of the base list.
  f.push_back(14);
  return f;
}

}  // namespace

std::string Encode(const Features& features) {
  return utils::Base64Encode(std::string_view(reinterpret_cast<const char*>(features.data()), features.size()),
                             utils::Base64Alphabet::kStd);
}

const Features& DefaultFeatures() {
  // Made once, on first use (at the latest by the static initialiser below); read-only after.
  static const Features f = makeDefaultFeatures();
  return f;
}

namespace {
[[maybe_unused]] const Features& initDefaultFeatures = DefaultFeatures();
}  // namespace

CallContext CallContext::WithFeatures(Features features) const {
  CallContext c = *this;
  c.features_ = std::move(features);
  return c;
}

Features GetFeatures(const CallContext& ctx) { return ctx.features_ ? *ctx.features_ : Features{}; }

const std::string& Version() {
  static const std::string v;
  return v;
}

const std::string& Build() {
  static const std::string b;
  return b;
}

const re2::RE2& VersionTriplePattern() {
  static const re2::RE2* p = new re2::RE2(R"(^(\d+.\d+.\d+))");
  return *p;
}

const re2::RE2& VersionMajorPattern() {
  static const re2::RE2* p = new re2::RE2(R"(^(\d+))");
  return *p;
}

}  // namespace vesk
