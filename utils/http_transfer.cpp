/*
 * Connects a libcurl transfer to size-limited collection of the body and the headers. Perform
 * installs onHeader, CollectBody and, when stop is set, onProgress, giving them this Transfer and
 * its BodyLimit as user data. Once the call returns it clears those data pointers, so the handle
 * keeps none that point into this object. onHeader tracks the last status line, notices the end of
 * the final header block, and uses Content-Length to size the sink or string before the body
 * arrives. Reason turns a result code into text, preferring the error buffer libcurl filled.
 */
#include "utils/http_transfer.h"

#include <charconv>

#include "utils/libcurl.h"

namespace utils::http {
namespace {

bool equalsNoCase(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

size_t CollectBody(char* data, size_t size, size_t n, void* user) {
  auto* b = static_cast<BodyLimit*>(user);
  const size_t len = size * n;
  // Compared against the remaining allowance so that received plus len cannot overflow. Returning
  // fewer bytes than were given makes libcurl abort the transfer with a write error.
  if (len > b->limit - b->received) {
    b->too_large = true;
    return 0;
  }
  b->received += len;
  // A sink that refuses the bytes aborts the transfer the same way.
  if (b->sink) return b->sink->Append(data, len) ? len : 0;
  b->body->append(data, len);
  return len;
}

HeaderLine ParseHeaderLine(std::string_view line) {
  HeaderLine out;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  out.text = line;
  if (line.rfind("HTTP/", 0) == 0) {
    out.kind = HeaderLine::Status;
    const auto sp = line.find(' ');
    // Needs three characters after the first blank. Non-digits count as 0, so "HTTP/1.1 2x0" gives
    // status 200.
    if (sp != std::string_view::npos && sp + 4 <= line.size()) {
      out.status = 0;
      for (char ch : line.substr(sp + 1, 3)) out.status = out.status * 10 + (ch >= '0' && ch <= '9' ? ch - '0' : 0);
    }
    return out;
  }
  const auto colon = line.find(':');
  // A line with no colon, or one that starts with a colon, comes back with only its text set.
  if (colon == std::string_view::npos || colon == 0) return out;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  out.kind = HeaderLine::Field;
  out.name = line.substr(0, colon);
  out.value = value;
  return out;
}

size_t Transfer::onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  t->header_bytes_ += len;
  // header_bytes_ only grows here, so the limit covers every header block the transfer receives,
  // including interim and redirect blocks.
  if (t->header_bytes_ > t->header_limit) {
    t->header_too_large = true;
    return 0;
  }
  const HeaderLine line = ParseHeaderLine(std::string_view(data, len));
  if (line.kind == HeaderLine::Status) {
    t->status_line_.assign(line.text);
    // A new status line, after a redirect or an interim answer, reopens the headers.
    t->headers_done_ = false;
  } else if (line.text.empty()) {
    // The end of a header block; an interim answer's is followed by another status line.
    const std::string& s = t->status_line_;
    const auto sp = s.find(' ');
    // For example, "HTTP/1.1 100 Continue" is interim, so its blank line does not end the headers,
    // while the blank line after "HTTP/1.1 200 OK" does.
    const bool interim = sp != std::string::npos && sp + 1 < s.size() && s[sp + 1] == '1';
    if (!s.empty() && !interim) t->headers_done_ = true;
  } else if (line.kind == HeaderLine::Field && equalsNoCase(line.name, "content-length")) {
    uint64_t length = 0;
    const auto [end, ec] = std::from_chars(line.value.data(), line.value.data() + line.value.size(), length);
    (void)end;
    // Zero, unparsable or over-limit lengths are ignored, and CollectBody still enforces the
    // limit. The reserve adds the slack on top of the length and is skipped when the sum would
    // overflow size_t.
    if (ec == std::errc() && length > 0 && length <= t->body.limit) {
      if (t->body.sink) {
        t->body.sink->Announced(length);
      } else if (t->reserve_slack && t->body.body && length <= SIZE_MAX - *t->reserve_slack) {
        t->body.body->reserve(static_cast<size_t>(length) + *t->reserve_slack);
      }
    }
  }
  if (t->on_header && line.kind != HeaderLine::Other) t->on_header(line);
  return len;
}

int Transfer::onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero return makes libcurl abort the transfer with CURLE_ABORTED_BY_CALLBACK.
  return static_cast<Transfer*>(user)->stop() ? 1 : 0;
}

CURLcode Transfer::Perform(CURL* h) {
  namespace libcurl = utils::libcurl;
  // Cleared so that Reason can tell whether this call wrote a message.
  errbuf_[0] = '\0';
  libcurl::Setopt(h, CURLOPT_ERRORBUFFER, errbuf_);
  libcurl::Setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  libcurl::Setopt(h, CURLOPT_HEADERDATA, this);
  libcurl::Setopt(h, CURLOPT_WRITEFUNCTION, CollectBody);
  libcurl::Setopt(h, CURLOPT_WRITEDATA, &body);
  if (stop) {
    libcurl::Setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    libcurl::Setopt(h, CURLOPT_XFERINFODATA, this);
    libcurl::Setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  const CURLcode rc = libcurl::Perform(h);
  // The error buffer and the data pointers point into this object, so they are unset after the
  // call. The callback functions stay installed but are left without their data.
  libcurl::Setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  libcurl::Setopt(h, CURLOPT_HEADERDATA, nullptr);
  libcurl::Setopt(h, CURLOPT_WRITEDATA, nullptr);
  if (stop) {
    libcurl::Setopt(h, CURLOPT_NOPROGRESS, 1L);
    libcurl::Setopt(h, CURLOPT_XFERINFODATA, nullptr);
  }
  return rc;
}

std::string Transfer::Reason(CURLcode rc) const {
  // Falls back to libcurl's generic text for the code when the buffer is empty, and cuts trailing
  // line breaks from either text.
  std::string reason = errbuf_[0] ? std::string(errbuf_) : std::string(utils::libcurl::Strerror(rc));
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  return reason;
}

}  // namespace utils::http
