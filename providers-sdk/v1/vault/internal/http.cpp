#include "providers-sdk/v1/vault/internal/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace vault::internal {

namespace {

constexpr size_t kMaxBody = 16u << 20;

struct Transfer {
  HttpResponse* res;
  const Context* ctx;
  bool tooLarge = false;
};

size_t OnBody(char* p, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->res->body.size() + len > kMaxBody) {
    t->tooLarge = true;
    return 0;
  }
  t->res->body.append(p, len);
  return len;
}

size_t OnHeader(char* p, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string line(p, size * n);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    auto b = value.find_first_not_of(" \t");
    auto e = value.find_last_not_of(" \t\r\n");
    t->res->headers[name] = b == std::string::npos ? "" : value.substr(b, e - b + 1);
  }
  return size * n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->ctx->Done() ? 1 : 0;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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
  for (unsigned char c : endpoint) {
    if (c <= 0x20 || c == 0x7f || c == '?' || c == '#' || c == '\\')
      return utils::Error::New("invalid endpoint: unexpected character");
  }
  if (authority.find('@') != std::string::npos) return utils::Error::New("invalid endpoint: user info not allowed");
  return {};
}

utils::Expected<HttpResponse> HttpDo(const Context& ctx, const HttpRequest& req, const HttpLimits& limits) {
  GlobalInit();
  if (ctx.Done()) return utils::Error::New("context deadline exceeded");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), &curl_easy_cleanup);
  if (!h) return utils::Error::New("cannot make an HTTP client");
  HttpResponse res;
  Transfer t{&res, &ctx};
  auto total = limits.total;
  if (auto d = ctx.Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*d - std::chrono::steady_clock::now());
    if (left.count() <= 0) return utils::Error::New("context deadline exceeded");
    total = std::min(total, left);
  }
  auto connect = std::min(limits.connect, total);
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  if (req.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  curl_slist* hdrs = nullptr;
  for (const auto& [k, v] : req.headers) hdrs = curl_slist_append(hdrs, (k + ": " + v).c_str());
  hdrs = curl_slist_append(hdrs, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> hdrGuard(hdrs, &curl_slist_free_all);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(1, connect.count())));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, total.count())));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    if (t.tooLarge) return utils::Error::New("response body too large");
    if (rc == CURLE_ABORTED_BY_CALLBACK) return utils::Error::New("context canceled");
    return utils::Error::New(std::string("request failed: ") + curl_easy_strerror(rc));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &res.status);
  return res;
}

}  // namespace vault::internal
