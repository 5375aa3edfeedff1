// Key files named by credentials: resolving their paths and reading them with limits.
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace inventory::keyfile {

// Lexical path helpers with the usual rules: Clean removes ".", "..", repeated and trailing
// slashes; Dir is the cleaned part before the last slash ("." when there is none); Join cleans
// the two parts joined by a slash (an empty first part gives the second, cleaned).
std::string Clean(std::string_view path);
std::string Dir(std::string_view path);
std::string Join(std::string_view a, std::string_view b);

// The home directory of the process's user from the user database.
utils::Expected<std::string> UserHomeDir();

// The whole content of a regular file of at most `maxSize` bytes. Fails with
// "cannot read credential: PATH" (the cause reachable, not part of the text) when the file cannot
// be opened or read, and with that text followed by ": not a regular file" or ": larger than N
// bytes" otherwise. Never blocks on a FIFO and never reads more than maxSize + 1 bytes.
utils::Expected<std::string> Read(const std::string& path, size_t maxSize);

}  // namespace inventory::keyfile
