// The parts of an HTTP transfer on libcurl (utils/libcurl.h) that every client of the tree needs
// alike, and the only place that hands libcurl callbacks: the body taken up to a limit, kept in
// memory or passed on as it arrives; the header block taken up to a limit, its lines told apart
// into status lines and name/value pairs, the announced length passed on before the first byte;
// interim (1xx) answers told from the final one; a way to end the transfer from outside. Each
// client keeps its own policy (handle options, proxies, pooling, retries, error texts).
//
//   utils::http::Transfer t;
//   t.body = {&res.body, kMaxBody};
//   t.on_header = [&](const utils::http::HeaderLine& line) { ... };
//   CURLcode rc = t.Perform(handle);
//   if (t.body.too_large) ...
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace utils::http {

// Where a body goes while it arrives, when it is not kept whole in a string.
class BodySink {
 public:
  // The length the answer announced (its Content-Length, when within the body's limit), before
  // its first byte. An interim answer may announce one too.
  virtual void Announced(uint64_t length) { (void)length; }
  // The next bytes; false ends the transfer.
  virtual bool Append(const char* data, size_t n) = 0;

 protected:
  ~BodySink() = default;
};

// A response body taken up to `limit` bytes: kept in `*body`, or handed to `sink` when set.
struct BodyLimit {
  std::string* body = nullptr;
  size_t limit = 0;
  bool too_large = false;  // the transfer was ended because the body passed the limit
  BodySink* sink = nullptr;
  size_t received = 0;  // bytes taken so far
};

// libcurl's write callback for a BodyLimit (CURLOPT_WRITEDATA); a refusal ends the transfer.
size_t CollectBody(char* data, size_t size, size_t n, void* user);

// One header line as libcurl hands it over.
struct HeaderLine {
  enum Kind { Other, Status, Field } kind = Other;
  int status = -1;  // Status: the three-digit code (non-digits count as 0); -1 when the line has none
  std::string_view name;   // Field: as sent
  std::string_view value;  // Field: without surrounding blanks
  std::string_view text;   // the whole line without its line break (empty: the end of a block)
};

// Reads `raw` (the line with its line break). A status line ("HTTP/1.1 200 OK") starts the
// headers of a new response: after a proxy's CONNECT answer or an interim 1xx answer, the last
// response's lines are the ones that count.
HeaderLine ParseHeaderLine(std::string_view raw);

// One request's callbacks on a handle the client has set up. Set the fields, then Perform.
class Transfer {
 public:
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  BodyLimit body;
  // The most header bytes taken, of every answer together (interim ones included); past it the
  // transfer ends and header_too_large is set.
  size_t header_limit = SIZE_MAX;
  // When set, a body kept in a string reserves the announced length and this many bytes more
  // (room for readers that read ahead), so that it is made in one allocation. Only for a body
  // limit the process can afford to reserve.
  std::optional<size_t> reserve_slack;
  // Told every status and field line, of interim answers too, in order.
  std::function<void(const HeaderLine&)> on_header;
  // Asked about once a second and whenever data moves; true ends the transfer
  // (CURLE_ABORTED_BY_CALLBACK).
  std::function<bool()> stop;

  // Sets this transfer's callbacks and error buffer on `h`, performs the request, and takes them
  // off again, so that a pooled handle keeps no reference to this transfer.
  CURLcode Perform(CURL* h);

  // ---- after Perform ----
  bool header_too_large = false;
  // The last status line without its line break; empty when none came.
  const std::string& StatusLine() const { return status_line_; }
  // The header block of a final (not 1xx) answer was complete.
  bool HeadersDone() const { return headers_done_; }
  // libcurl's reason for `rc`: the text it wrote for this transfer, else the code's own, without
  // a trailing line break.
  std::string Reason(CURLcode rc) const;

 private:
  static size_t onHeader(char* data, size_t size, size_t n, void* user);
  static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  size_t header_bytes_ = 0;
  std::string status_line_;
  bool headers_done_ = false;
  char errbuf_[CURL_ERROR_SIZE] = {0};
};

}  // namespace utils::http
