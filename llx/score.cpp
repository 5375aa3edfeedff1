/*
 * Builds and reads score bytes, whose first byte tags the form: simple scores carry their number
 * in the second byte, and CVSS ones are packed by, and scored through, the cvss helpers. The
 * readers check the tag and length before touching later bytes, so an empty, one-byte or untagged
 * text falls to the failure or unknown case.
 */
#include "llx/score.h"

#include <fmt/format.h>

#include "llx/cvss.h"

namespace llx {

namespace {

constexpr char kSimple = 0x00;
constexpr char kCvss3 = 0x01;

}  // namespace

utils::Expected<std::string> scoreVector(int64_t n) {
  if (n < 0 || n > 100) return utils::Error::New("Not a valid score (" + std::to_string(n) + ")");
  return std::string{kSimple, static_cast<char>(n)};
}

utils::Expected<std::string> scoreString(std::string_view vector) {
  auto bytes = parseCvss3Vector(vector);
  if (!bytes) return utils::Error::New("cannot parse this CVSS vector into a Kelvor score");
  return std::move(*bytes);
}

utils::Expected<int64_t> scoreValue(std::string_view score) {
  // The byte is read unsigned, so 0 to 100 come back as stored; bytes after the second are
  // ignored.
  if (score.size() >= 2 && score[0] == kSimple) return static_cast<int64_t>(static_cast<uint8_t>(score[1]));
  if (!score.empty() && score[0] == kCvss3) {
    // A base of 9.8 gives 9.8 * 10 = 98 and a score of 2. The cast truncates instead of rounding.
    // A vector with no base score falls through to the error.
    if (auto base = cvss3BaseScore(score)) return 100 - static_cast<int64_t>(*base * 10);
  }
  return utils::Error::New("unknown score value");
}

std::string ScoreString(std::string_view score) {
  if (score.size() >= 2 && score[0] == kSimple) return std::to_string(static_cast<uint8_t>(score[1]));
  if (!score.empty() && score[0] == kCvss3) {
    if (auto base = cvss3BaseScore(score)) return fmt::format("{:.2f} (CVSSv3)", *base);
  }
  return "<unknown-score-type>";
}

}  // namespace llx
