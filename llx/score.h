// Score values of the query language. Score bytes hold either a simple score (0x00 and a number
// from 0 to 100) or a CVSS version 3 base vector packed into nine bytes (0x01 and one byte per
// metric). The numeric score runs the other way from CVSS: 100 is best, 0 is worst.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace llx {

// The simple score bytes of n (0 to 100); other numbers fail with "Not a valid score (n)".
utils::Expected<std::string> scoreVector(int64_t n);
// The CVSS version 3 score bytes of a vector text such as
// "CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H".
utils::Expected<std::string> scoreString(std::string_view vector);
// The numeric score: the simple score, or 100 minus ten times the CVSS base score.
utils::Expected<int64_t> scoreValue(std::string_view score);
// Display text: "75", "9.80 (CVSSv3)" or "<unknown-score-type>".
std::string ScoreString(std::string_view score);

}  // namespace llx
