// Checks that a secret key is safe before it becomes a path, a file name, a host name or part of
// a URL, and the encodings the stores use for the parts that pass.
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace vault::internal {

// A key whose "/"-separated segments are each non-empty, neither "." nor "..", and hold no NUL
// or other control character. Fails with "invalid secret key: ..." otherwise.
utils::Error CheckPathKey(std::string_view key);

// One URL path segment, every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~) written as
// "%XX" (upper-case hex), so "/" becomes "%2F".
std::string EscapeSegment(std::string_view s);
// A "/"-separated path, each segment escaped alone.
std::string EscapePath(std::string_view path);

// A cloud region as it may appear in a host name: [a-z0-9-]+, at most 63 characters.
bool ValidRegion(std::string_view region);

}  // namespace vault::internal
