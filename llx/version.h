// Version values of the query language. A version value holds its text; NewVersion reads that
// text as a semantic version, as a semantic version behind a numeric epoch ("1:2.3.4" in the
// Debian style, "2!1.0" in the Python style), or as plain text, and Compare orders two versions:
// epochs first, then semantic precedence, else the texts byte by byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "llx/semver.h"

namespace re2 {
class RE2;
}

namespace llx {

inline constexpr uint8_t versionKindPlain = 1;
inline constexpr uint8_t versionKindSemantic = 2;
inline constexpr uint8_t versionKindDebianEpoch = 3;
inline constexpr uint8_t versionKindPythonEpoch = 4;

struct Version {
  std::optional<semver::SemVer> parsed;  // none for a plain text
  std::string text;                      // the whole text that was parsed
  uint8_t kind = versionKindPlain;
  int64_t epoch = 0;  // 0 for the semantic and plain kinds

  // Negative, zero or positive as this version orders before, with or after `other`.
  int64_t Compare(const Version& other) const;
};

// Never fails: a text that is neither semantic nor an epoch form is a plain version.
Version NewVersion(std::string_view text);

// The epoch forms: (the semantic version after the epoch, the epoch, the kind) when the text
// starts with decimal digits and ":" or "!", the rest is a semantic version and the digits fit a
// signed 32-bit integer; otherwise (none, 0, versionKindPlain).
std::tuple<std::optional<semver::SemVer>, int64_t, uint8_t> parseEpoch(std::string_view text);
// The epoch prefix parseEpoch looks for: "^[0-9]+[:!]" (RE2 syntax, compiled once).
const re2::RE2& versionEpochPattern();

}  // namespace llx
