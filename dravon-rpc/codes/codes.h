// RPC status codes: the 17 outcomes of a call, with their names, JSON names and the two tables
// between codes and HTTP statuses that a client of the platform service uses.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace dravon::codes {

// Any 32-bit value is a Code; the 17 below have names.
enum class Code : uint32_t {
  OK = 0,
  Canceled = 1,
  Unknown = 2,
  InvalidArgument = 3,
  DeadlineExceeded = 4,
  NotFound = 5,
  AlreadyExists = 6,
  PermissionDenied = 7,
  ResourceExhausted = 8,
  FailedPrecondition = 9,
  Aborted = 10,
  OutOfRange = 11,
  Unimplemented = 12,
  Internal = 13,
  Unavailable = 14,
  DataLoss = 15,
  Unauthenticated = 16,
};

inline constexpr uint32_t kCodeCount = 17;

// The code's name ("NotFound"), or "Code(17)" for a value without one.
std::string String(Code c);
// The code's JSON name without quotes ("NOT_FOUND", "CANCELLED"); empty for a value without one.
std::string_view JSONName(Code c);

// Sets *c from JSON bytes: "null" changes nothing; an unsigned decimal below 17, or a JSON
// name in its double quotes, sets the code. Fails with "nil receiver passed to UnmarshalJSON"
// when c is null and "invalid code: %q" otherwise.
utils::Error UnmarshalJSON(Code* c, std::string_view data);

// The HTTP status of every named code (17 entries).
const std::map<Code, int>& CodeToHTTPStatus();
// The code of the HTTP statuses that have one (12 entries); not the inverse of the above.
const std::map<int, Code>& HTTPStatusToCode();

inline std::ostream& operator<<(std::ostream& os, Code c) { return os << String(c); }

}  // namespace dravon::codes
