// CVSS version 3 base vectors as score bytes: reading a vector text into the nine-byte form
// (0x01 and one byte per metric) and computing the base score of that form with the CVSS v3.0
// base equations and weights.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace llx {

// Positions of the metric bytes in the nine-byte form.
enum CvssByte : int {
  kCvssAttackVector = 1,
  kCvssAttackComplexity = 2,
  kCvssPrivilegesRequired = 3,  // 0..2 with a changed scope, 3..5 with an unchanged one
  kCvssUserInteraction = 4,
  kCvssScopeChanged = 5,
  kCvssConfidentiality = 6,
  kCvssIntegrity = 7,
  kCvssAvailability = 8,
};

// The nine score bytes of a "CVSS:3.0/" or "CVSS:3.1/" vector in canonical metric order with
// one-letter values, or nothing when the text has neither prefix or is too short.
std::optional<std::string> parseCvss3Vector(std::string_view vector);
// The base score (0.0 to 10.0, a multiple of 0.1) of nine CVSS score bytes, or nothing when
// the bytes are too short or a metric byte lies outside its weight list.
std::optional<double> cvss3BaseScore(std::string_view score);

}  // namespace llx
