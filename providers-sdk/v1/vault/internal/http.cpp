/*
 * Sends one HTTP request through libcurl and collects status, headers and body. HttpDo loads
 * libcurl, checks the context, trims the time limits to the context's deadline, sets the transport
 * options, then runs the transfer with a stop callback that polls the context. CheckEndpoint is a
 * separate syntactic check on base addresses. Transport failures become errors, while any HTTP
 * status is returned as a response.
 */
#include "providers-sdk/v1/vault/internal/http.h"

#include <algorithm>
#include <cctype>

#include "utils/handle.h"
#include "utils/http_transfer.h"
#include "utils/libcurl.h"

namespace vault::internal {

namespace {

// 16 MiB, the largest body kept before the transfer is failed.
constexpr size_t kMaxBody = 16u << 20;

namespace libcurl = utils::libcurl;

}  // namespace

utils::Error CheckEndpoint(const std::string& endpoint) {
  std::string rest;
  if (endpoint.rfind("https://", 0) == 0) {
    rest = endpoint.substr(8);
  } else if (endpoint.rfind("http://", 0) == 0) {
    rest = endpoint.substr(7);
  } else {
    return utils::Error::New("invalid endpoint: the address must begin with http:// or https://");
  }
  auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  if (authority.empty()) return utils::Error::New("invalid endpoint: no host");
  // Scans the whole address, path included, not just the authority.
  for (unsigned char c : endpoint) {
    if (c <= 0x20 || c == 0x7f || c == '?' || c == '#' || c == '\\')
      return utils::Error::New("invalid endpoint: unexpected character");
  }
  if (authority.find('@') != std::string::npos) return utils::Error::New("invalid endpoint: user info not allowed");
  return {};
}

utils::Expected<HttpResponse> HttpDo(const Context& ctx, const HttpRequest& req, const HttpLimits& limits) {
  if (auto err = libcurl::Load()) return utils::Error::New("request failed: " + err.Message());
  if (ctx.Done()) return utils::Error::New("context deadline exceeded");
  utils::Handle<CURL, libcurl::EasyCleanup> h(libcurl::EasyInit());
  if (!h) return utils::Error::New("cannot make an HTTP client");
  HttpResponse res;
  utils::http::Transfer t;
  t.body = {&res.body, kMaxBody};
  // Header names are lower-cased so lookups ignore case; when a name repeats, the last value wins.
  t.on_header = [&res](const utils::http::HeaderLine& line) {
    if (line.kind != utils::http::HeaderLine::Field) return;
    std::string name(line.name);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    res.headers[name] = std::string(line.value);
  };
  t.stop = [&ctx] { return ctx.Done(); };
  // The caller's deadline can only shorten the limits: with 5 s left, total becomes 5000 ms and
  // connect min(10000, 5000) = 5000 ms.
  auto total = limits.total;
  if (auto d = ctx.Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*d - std::chrono::steady_clock::now());
    if (left.count() <= 0) return utils::Error::New("context deadline exceeded");
    total = std::min(total, left);
  }
  auto connect = std::min(limits.connect, total);
  CURL* c = h.get();
  libcurl::Setopt(c, CURLOPT_URL, req.url.c_str());
  libcurl::Setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  if (req.method == "HEAD") libcurl::Setopt(c, CURLOPT_NOBODY, 1L);
  // Also set for an empty POST or PUT so a zero-length body is sent.
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT") {
    libcurl::Setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    libcurl::Setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  utils::Handle<curl_slist, libcurl::SlistFreeAll> hdrs;
  // The list head libcurl returns replaces the handle; release comes first so reset does not free
  // the list that next still heads. On a failed append the old list is kept.
  auto append = [&](const std::string& line) {
    curl_slist* next = libcurl::SlistAppend(hdrs.get(), line.c_str());
    if (next) {
      (void)hdrs.release();
      hdrs.reset(next);
    }
  };
  for (const auto& [k, v] : req.headers) append(k + ": " + v);
  // An empty Expect header stops libcurl from waiting for a 100-continue answer before sending the
  // body.
  append("Expect:");
  libcurl::Setopt(c, CURLOPT_HTTPHEADER, hdrs.get());
  libcurl::Setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  libcurl::Setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  libcurl::Setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  libcurl::Setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  libcurl::Setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  libcurl::Setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Clamped to at least 1 ms because libcurl reads 0 as no limit.
  libcurl::Setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(1, connect.count())));
  libcurl::Setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, total.count())));
  CURLcode rc = t.Perform(c);
  if (rc != CURLE_OK) {
    // The size check comes first, since an overfull body also ends the transfer with an error
    // code.
    if (t.body.too_large) return utils::Error::New("response body too large");
    if (rc == CURLE_ABORTED_BY_CALLBACK) return utils::Error::New("context canceled");
    return utils::Error::New(std::string("request failed: ") + libcurl::Strerror(rc));
  }
  // The status is read only after a transfer that completed.
  libcurl::Getinfo(c, CURLINFO_RESPONSE_CODE, &res.status);
  return res;
}

}  // namespace vault::internal
