/*
 * Builds version values from text and orders them. NewVersion tries a plain semantic parse first
 * and only then parseEpoch, which strips the digits-and-separator prefix found by the shared
 * pattern; Compare then uses the epoch, parsed form and text that NewVersion filled in.
 */
#include "llx/version.h"

#include <limits>

#include <re2/re2.h>

#include "llx/rawdata.h"

namespace llx {

const re2::RE2& versionEpochPattern() {
  static const re2::RE2& re = *[] {
    re2::RE2::Options opts;
    opts.set_log_errors(false);
    return new re2::RE2(R"(^[0-9]+[:!])", opts);  // lives for the whole process
  }();
  return re;
}

std::tuple<std::optional<semver::SemVer>, int64_t, uint8_t> parseEpoch(std::string_view text) {
  re2::StringPiece input(text.data(), text.size()), match;
  if (!versionEpochPattern().Match(input, 0, input.size(), re2::RE2::ANCHOR_START, &match, 1))
    return {std::nullopt, 0, versionKindPlain};
  // The match covers the digits and the separator: for "12!1.0.0" it is "12!", so digits is "12",
  // sep is '!' and the rest parsed is "1.0.0".
  std::string_view digits = text.substr(0, match.size() - 1);
  char sep = text[match.size() - 1];
  auto rest = semver::Parse(text.substr(match.size()));
  if (!rest) return {std::nullopt, 0, versionKindPlain};
  // Digits beyond a signed 32-bit integer make the text plain; stop counting once past it.
  int64_t epoch = 0;
  // Checking after each digit keeps the value below about ten times the 32-bit limit, well inside
  // int64_t.
  for (char c : digits) {
    epoch = epoch * 10 + (c - '0');
    if (epoch > std::numeric_limits<int32_t>::max()) return {std::nullopt, 0, versionKindPlain};
  }
  return {std::move(rest), epoch, sep == ':' ? versionKindDebianEpoch : versionKindPythonEpoch};
}

Version NewVersion(std::string_view text) {
  Version v;
  v.text = std::string(text);
  if (auto sv = semver::Parse(text)) {
    v.parsed = std::move(sv);
    v.kind = versionKindSemantic;
    return v;
  }
  auto [parsed, epoch, kind] = parseEpoch(text);
  v.parsed = std::move(parsed);
  v.epoch = epoch;
  v.kind = kind;
  return v;
}

int64_t Version::Compare(const Version& other) const {
  if (epoch != other.epoch) return epoch - other.epoch;
  if (parsed && other.parsed) return semver::Compare(*parsed, *other.parsed);
  // Reached when either side lacks a semantic form, so plain text against a semantic version of
  // equal epoch compares byte by byte.
  int c = text.compare(other.text);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace llx
