#include "providers/fortios/connection/rest_client.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "logger/logger.h"
#include "providers-sdk/v1/plugin/call.h"
#include "providers/fortios/connection/stdlog.h"
#include "utils/handle.h"
#include "utils/http_transfer.h"
#include "utils/libcurl.h"
#include "utils/strconv.h"
#include "utils/sync.h"
#include "utils/timex.h"

namespace fortios {
namespace {

namespace libcurl = utils::libcurl;

std::atomic<int64_t> retryPauseMs{1000};
std::atomic<int64_t> requestLimitMs{120000};

// The process is stopping: transfers end, pauses end, no request starts. `cancelled` is read
// lock-free by every transfer; `pausesEnd` is what a pause waits on, so that a cancel cannot
// fall between a pause's check and its wait.
std::atomic<bool> cancelled{false};
utils::Mutex cancelMu;
std::condition_variable cancelCv;
bool pausesEnd SYNC_GUARDED_BY(cancelMu) = false;

// Whether the request should end now: the process is stopping, or the host gave up on the call
// the request is made for.
bool stopRequested() { return cancelled.load() || plugin::CallAbandoned(); }

// Waits `d` unless the transfers are cancelled first; false when they are. The call the pause
// is made for is looked at every little while: it is not told of its end.
bool pauseFor(std::chrono::milliseconds d) {
  constexpr auto kLook = std::chrono::milliseconds(50);
  const auto until = std::chrono::steady_clock::now() + d;
  utils::UniqueLock lock(cancelMu);
  while (!pausesEnd) {
    if (plugin::CallAbandoned()) return false;
    const auto next = std::min(until, std::chrono::steady_clock::now() + kLook);
    if (cancelCv.wait_until(lock.Native(), next) == std::cv_status::timeout && next == until) return !pausesEnd;
  }
  return false;
}

// At most `max` bytes of `text`, cut before a UTF-8 character that would not fit whole.
std::string cutText(std::string text, size_t max) {
  if (text.size() <= max) return text;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
  return text + "...";
}

// The tokens of every client made so far; kept for the life of the process so that no log line
// carries any of them, whichever connection writes it.
utils::Mutex secretsMu;
std::vector<std::string> secrets SYNC_GUARDED_BY(secretsMu);  // longest first

void registerSecret(const std::string& token) {
  if (token.empty()) return;
  utils::MutexLock lock(secretsMu);
  if (std::find(secrets.begin(), secrets.end(), token) != secrets.end()) return;
  secrets.push_back(token);
  std::stable_sort(secrets.begin(), secrets.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

bool isHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// The most of a refused host that an error repeats.
constexpr size_t kMaxHostEcho = 256;

utils::Error invalidHost(std::string_view host, std::string_view why) {
  std::string echo = host.size() > kMaxHostEcho ? utils::Quote(cutText(std::string(host), kMaxHostEcho)) + " (" +
                                                      std::to_string(host.size()) + " bytes)"
                                                : utils::Quote(host);
  return utils::Error::New("invalid hostname " + echo + ": " + std::string(why) +
                           " (expected a host name or IP address with an optional port, as in 192.0.2.1:8443)");
}

// The text between the status code and the end of a status line, or the standard phrase.
std::string statusText(const std::string& line, long status) {
  // "HTTP/1.1 401 Unauthorized"
  std::string_view v = line;
  auto sp = v.find(' ');
  std::string code = std::to_string(status);
  if (sp == std::string_view::npos) return code + " " + std::string(ReasonPhrase(status));
  v.remove_prefix(sp + 1);
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  auto sp2 = v.find(' ');
  std::string_view reason = sp2 == std::string_view::npos ? std::string_view() : v.substr(sp2 + 1);
  while (!reason.empty() && reason.front() == ' ') reason.remove_prefix(1);
  if (reason.empty()) reason = ReasonPhrase(status);
  std::string out = code;
  if (!reason.empty()) out += " " + std::string(reason);
  return out;
}

// Spare capacity kept behind a body (a JSON parser's padding).
constexpr size_t kBodySlack = 64;

// A body read while it arrives, with the announced length reserved in one buffer.
class StreamSink final : public utils::http::BodySink {
 public:
  explicit StreamSink(BodyStream& stream) : stream_(stream) {}
  void Announced(uint64_t length) override { stream_.Expect(length, kBodySlack); }
  bool Append(const char* data, size_t n) override { return stream_.Append(data, n); }

 private:
  BodyStream& stream_;
};

class CurlRestClient final : public RestClient {
 public:
  explicit CurlRestClient(RestClientOptions opts) : opts_(std::move(opts)) {
    headers_.reset(libcurl::SlistAppend(nullptr, "Content-Type: application/json"));
    if (!opts_.token.empty()) {
      std::string auth = "Authorization: Bearer " + opts_.token;
      if (curl_slist* next = libcurl::SlistAppend(headers_.get(), auth.c_str())) {
        (void)headers_.release();
        headers_.reset(next);
      }
      // The copy in `auth` is not needed past this point.
      std::fill(auth.begin(), auth.end(), '\0');
    }
  }

  ~CurlRestClient() override {
    utils::MutexLock lock(mu_);
    for (CURL* h : idle_) libcurl::EasyCleanup(h);
  }

  utils::Expected<HttpResponse> Send(const std::string& method, const std::string& path,
                                     const std::string& vdom) override {
    return send(method, path, vdom, nullptr);
  }

  utils::Expected<std::string> JsonRequest(const std::string& method, const std::string& path,
                                           const std::string& vdom) override {
    auto r = JsonResponse(method, path, vdom);
    if (!r) return r.error();
    return std::move(r->body);
  }

  utils::Expected<HttpResponse> JsonResponse(const std::string& method, const std::string& path,
                                             const std::string& vdom) override {
    auto r = send(method, path, vdom, nullptr);
    if (auto err = answered(r, path)) return err;
    if (stdlog::Enabled()) stdlog::Print("FOS-fortios response1: " + MaskSecrets(r->body));
    return r;
  }

  void StreamJsonRequest(const std::string& method, const std::string& path, const std::string& vdom,
                         BodyStream& stream) override {
    // The whole body goes to the log line at the end.
    if (stdlog::Enabled()) (void)stream.KeepWhole();
    auto r = send(method, path, vdom, &stream);
    utils::Error err = answered(r, path);
    if (r) stream.SetStatus(r->status, r->status_text);
    if (!err && stdlog::Enabled()) stdlog::Print("FOS-fortios response1: " + MaskSecrets(std::string(stream.Received())));
    stream.Finish(std::move(err));
  }

 private:
  // The failure a JSON request answers for a send, if any; a read the device refused is logged.
  static utils::Error answered(const utils::Expected<HttpResponse>& r, const std::string& path) {
    if (!r) return utils::Error::New("cannot send request " + r.error().Message());
    if (r->body_error) return utils::Error::New("cannot get response body " + r->body_error.Message());
    // The body still goes to the caller (an error page fails its decoding there), but a read the
    // device refused must not pass unnoticed when its body happens to decode.
    if (r->status >= 400) {
      logger::Warn().Str("path", path).Str("status", r->status_text).Msg("FortiOS answered the read with an error status");
    }
    return {};
  }

  utils::Expected<HttpResponse> send(const std::string& method, const std::string& path, const std::string& vdom,
                                     BodyStream* stream) {
    if (method != "GET") return utils::Error::New("unsupported method " + utils::Quote(method));
    std::string url = "https://" + opts_.host + path;
    if (!vdom.empty()) url += "?vdom=" + vdom;
    // One limit for the whole request, however many attempts it takes.
    const auto deadline = std::chrono::steady_clock::now() + opts_.total_timeout;
    auto remaining = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    utils::Error last;
    const auto started = std::chrono::steady_clock::now();
    int attempts = 0;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
      if (stopRequested()) {
        last = cancelledError(url);
        break;
      }
      if (stream) stream->Reset();
      auto r = once(url, stream, std::max(remaining(), std::chrono::milliseconds(1)));
      ++attempts;
      if (r) return r;
      last = r.error();
      const auto* te = last.As<TransportError>();
      if (te && te->Final()) break;
      if (attempt + 1 >= kMaxAttempts || remaining().count() <= 0) break;
      stdlog::Printf("Error found: {}, will resend again {}, {}", MaskSecrets(last.Message()), url, attempt);
      // The standard log output is off unless asked for: a device that does not answer must not
      // leave the user waiting in silence.
      if (attempt == 0) {
        // The code lets the host tell a refused connection, a non-TLS answer and a silent device apart.
        logger::Warn()
            .Str("url", url)
            .Str("error", MaskSecrets(last.Message()))
            .Int("curl_code", te ? te->CurlCode() : 0)
            .Msgf("FortiOS device not reachable, trying again: up to {} attempts, {} apart", kMaxAttempts,
                  utils::DurationString(std::chrono::duration_cast<std::chrono::nanoseconds>(RetryPause()).count()));
      }
      if (!pauseFor(std::min(RetryPause(), remaining()))) {
        last = cancelledError(url);
        break;
      }
      if (remaining().count() <= 0) break;
    }
    if (attempts > 1) {
      // The failure's own text speaks of the last attempt only ("after 0 ms").
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      logger::Warn()
          .Str("url", url)
          .Msgf("FortiOS device not reachable: gave up after {} attempts in {}", attempts,
                utils::DurationString(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()));
    }
    return utils::WithCause("Error found: " + last.Message(), last);
  }

  static utils::Error cancelledError(const std::string& url) {
    const char* why = cancelled.load() ? "the provider is stopping" : "the host gave up on the call";
    return utils::Error(std::make_shared<TransportError>("Get " + utils::Quote(url) + ": request cancelled: " + why,
                                                         CURLE_ABORTED_BY_CALLBACK, false, true));
  }

  CURL* acquire() {
    {
      utils::MutexLock lock(mu_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    return libcurl::EasyInit();
  }

  void release(CURL* h) {
    utils::MutexLock lock(mu_);
    if (idle_.size() < 16) {
      idle_.push_back(h);
    } else {
      libcurl::EasyCleanup(h);
    }
  }

  utils::Expected<HttpResponse> once(const std::string& url, BodyStream* stream, std::chrono::milliseconds limit) {
    CURL* h = acquire();
    if (!h) return utils::Error(std::make_shared<TransportError>("cannot make an HTTP request", CURLE_OUT_OF_MEMORY, false));
    libcurl::EasyReset(h);  // keeps the handle's open connections and TLS sessions
    std::string body;
    std::optional<StreamSink> sink;
    utils::http::Transfer t;
    t.body = {&body, kMaxBodyBytes};
    if (stream) t.body.sink = &sink.emplace(*stream);
    // The whole body in one allocation, with room behind it for JSON parsers that read ahead in
    // blocks, so that a caller can parse it in place.
    t.reserve_slack = kBodySlack;
    t.header_limit = kMaxHeaderBytes;
    t.stop = [] { return stopRequested(); };
    libcurl::Setopt(h, CURLOPT_URL, url.c_str());
    libcurl::Setopt(h, CURLOPT_HTTPGET, 1L);
    libcurl::Setopt(h, CURLOPT_HTTPHEADER, headers_.get());
    libcurl::Setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    libcurl::Setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    libcurl::Setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    libcurl::Setopt(h, CURLOPT_NOSIGNAL, 1L);
    libcurl::Setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(opts_.connect_timeout, limit).count()));
    libcurl::Setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    libcurl::Setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    libcurl::Setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (opts_.insecure) {
      libcurl::Setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
      libcurl::Setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
      libcurl::Setopt(h, CURLOPT_PROXY, "");  // no proxy from the environment
    } else {
      libcurl::Setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
      libcurl::Setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    }
    CURLcode rc = t.Perform(h);
    long status = 0;
    libcurl::Getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // The request went out: the device is reachable, whatever happens next.
    long request_size = 0;
    libcurl::Getinfo(h, CURLINFO_REQUEST_SIZE, &request_size);
    const bool sent = request_size > 0 || !t.StatusLine().empty();
    release(h);

    // libcurl's reason may quote the device's answer.
    std::string reason = MaskSecrets(t.Reason(rc));
    if (rc == CURLE_ABORTED_BY_CALLBACK && stopRequested()) {
      if (!(t.HeadersDone() && status > 0)) return cancelledError(url);
      reason = cancelled.load() ? "request cancelled: the provider is stopping" : "request cancelled: the host gave up on the call";
    }
    if (rc != CURLE_OK && !(t.HeadersDone() && status > 0)) {
      // libcurl refuses a single header line of 100 kB or more as if out of memory.
      if (t.header_too_large || (rc == CURLE_OUT_OF_MEMORY && sent)) {
        std::string text = "Get " + utils::Quote(url) + ": header too large: the answer's header block passed " +
                           std::to_string(kMaxHeaderBytes) + " bytes";
        return utils::Error(std::make_shared<TransportError>(std::move(text), rc, false, true));
      }
      std::string text = "Get " + utils::Quote(url) + ": " + reason;
      // A device that took the request but did not answer in time is slow, not unreachable:
      // another attempt would only wait as long again.
      bool final_attempt = rc == CURLE_OPERATION_TIMEDOUT && sent;
      return utils::Error(
          std::make_shared<TransportError>(std::move(text), rc, IsCertificateFailure(rc), final_attempt));
    }
    HttpResponse res;
    res.status = status;
    res.status_text = cutText(MaskSecrets(statusText(t.StatusLine(), status)), kMaxStatusText);
    res.body = std::move(body);
    if (rc != CURLE_OK) {
      res.body_error = t.body.too_large
                           ? utils::Error::New("body larger than " + std::to_string(kMaxBodyBytes) + " bytes")
                           : utils::Error::New(reason);
    }
    return res;
  }

  RestClientOptions opts_;
  utils::Handle<curl_slist, libcurl::SlistFreeAll> headers_;
  utils::Mutex mu_;
  std::vector<CURL*> idle_ SYNC_GUARDED_BY(mu_);
};

}  // namespace

bool IsCertificateFailure(int code) {
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default:
      return false;
  }
}

void SetRetryPause(std::chrono::milliseconds pause) { retryPauseMs.store(pause.count()); }
std::chrono::milliseconds RetryPause() { return std::chrono::milliseconds(retryPauseMs.load()); }

void SetRequestLimit(std::chrono::milliseconds limit) { requestLimitMs.store(limit.count()); }
std::chrono::milliseconds RequestLimit() { return std::chrono::milliseconds(requestLimitMs.load()); }

void CancelAllTransfers() {
  {
    utils::MutexLock lock(cancelMu);
    cancelled.store(true);
    pausesEnd = true;
  }
  cancelCv.notify_all();
}

bool TransfersCancelled() { return cancelled.load(); }

// For a URL given as a host: the host and port it names, when they are plain enough to suggest.
static std::string hostOfURL(std::string_view url) {
  std::string_view rest = url.substr(url.find("://") + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // A user name or password is not repeated.
  if (rest.empty() || rest.find('@') != std::string_view::npos || rest.size() > kMaxHostEcho) return {};
  return std::string(rest);
}

utils::Error ValidateHost(std::string_view host) {
  if (host.empty()) return invalidHost(host, "it is empty");
  if (host.find("://") != std::string_view::npos) {
    std::string bare = hostOfURL(host);
    return invalidHost(host, bare.empty() ? std::string("a URL is not a host name: give the host alone")
                                          : "a URL is not a host name: give the host alone, " + utils::Quote(bare));
  }
  std::string_view name = host;
  std::string_view port;
  if (host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return invalidHost(host, "the IPv6 address has no closing bracket");
    std::string addr(host.substr(1, close - 1));
    in6_addr a6{};
    if (addr.empty() || inet_pton(AF_INET6, addr.c_str(), &a6) != 1) {
      return invalidHost(host, "the text in brackets is no IPv6 address");
    }
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return invalidHost(host, "only a port may follow the address");
      port = rest.substr(1);
      if (port.empty()) return invalidHost(host, "the port is empty");
    }
    name = {};
  } else {
    auto colon = host.rfind(':');
    if (colon != std::string_view::npos) {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
      if (port.empty()) return invalidHost(host, "the port is empty");
      if (name.find(':') != std::string_view::npos) {
        return invalidHost(host, "an IPv6 address must be written in brackets");
      }
    }
    if (name.empty()) return invalidHost(host, "the host name is empty");
    if (name.size() > 253) return invalidHost(host, "the host name is longer than 253 characters");
    for (char c : name) {
      if (!isHostChar(c)) return invalidHost(host, "it holds a character that is not allowed in a host name");
    }
    if (name.front() == '.' || name.front() == '-') return invalidHost(host, "the host name begins with '" + std::string(1, name.front()) + "'");
    if (name.find("..") != std::string_view::npos) return invalidHost(host, "the host name has an empty label");
  }
  if (!port.empty()) {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || p != port.data() + port.size() || value == 0 || value > 65535) {
      return invalidHost(host, "the port is not a number from 1 to 65535");
    }
  }
  return {};
}

utils::Expected<std::shared_ptr<RestClient>> NewRestClient(const RestClientOptions& opts) {
  if (auto err = ValidateHost(opts.host)) return err;
  for (char c : opts.token) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return utils::Error::New("the API token holds a control character and cannot be sent");
    }
  }
  if (auto err = libcurl::Load()) return err;
  registerSecret(opts.token);
  return std::shared_ptr<RestClient>(std::make_shared<CurlRestClient>(opts));
}

std::string MaskSecrets(std::string text) {
  utils::MutexLock lock(secretsMu);
  for (const auto& tok : secrets) {
    for (size_t pos = text.find(tok); pos != std::string::npos; pos = text.find(tok, pos + 8)) {
      text.replace(pos, tok.size(), "********");
    }
  }
  return text;
}

utils::Error MaskSecrets(const utils::Error& err) {
  if (!err) return err;
  std::string text = err.Message();
  std::string masked = MaskSecrets(text);
  if (masked == text) return err;
  return utils::Error::New(std::move(masked));
}

std::string_view ReasonPhrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Request Entity Too Large";
    case 424: return "Failed Dependency";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

}  // namespace fortios
