// The parts of an HTTP transfer on libcurl (utils/libcurl.h) that every client of the tree needs
// alike: a body collected up to a limit, and the header lines told apart into status lines and
// name/value pairs. Each client keeps its own policy (proxies, pooling, retries, error texts).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utils::http {

// A response body kept in memory, refused past `limit` bytes.
struct BodyLimit {
  std::string* body = nullptr;
  size_t limit = 0;
  bool too_large = false;  // the transfer was ended because the body passed the limit
};

// libcurl's write callback for a BodyLimit (CURLOPT_WRITEDATA); a refusal ends the transfer.
size_t CollectBody(char* data, size_t size, size_t n, void* user);

// One header line as libcurl hands it over.
struct HeaderLine {
  enum Kind { Other, Status, Field } kind = Other;
  int status = -1;  // Status: the three-digit code (non-digits count as 0); -1 when the line has none
  std::string_view name;   // Field: as sent
  std::string_view value;  // Field: without surrounding blanks
};

// Reads `raw` (the line with its line break). A status line ("HTTP/1.1 200 OK") starts the
// headers of a new response: after a proxy's CONNECT answer or an interim 1xx answer, the last
// response's lines are the ones that count.
HeaderLine ParseHeaderLine(std::string_view raw);

}  // namespace utils::http
