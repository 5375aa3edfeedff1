/*
 * Sends HTTP requests through libcurl and keeps a pool of idle curl easy handles between them. Do
 * checks the request, picks the proxy with Transport::ProxyFor, then takes a handle from acquire
 * keyed by an origin text made of scheme, host, port and proxy. It sets every option afresh after
 * a reset, performs the transfer and hands the handle back with release. The idle deque is ordered
 * by release time, oldest first, and is only touched under mu_; curl cleanup of dropped handles
 * runs after the lock is left.
 */
#include "dravon-rpc/http_client.h"

#include "utils/handle.h"
#include "utils/http_transfer.h"
#include "utils/libcurl.h"
#include "utils/strconv.h"

namespace dravon {
namespace {

namespace libcurl = utils::libcurl;

// True when the text holds a CR or LF; either would split a request or header line.
bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

long toMillis(std::chrono::milliseconds d) { return static_cast<long>(d.count()); }

}  // namespace

// The proxy variables are read once here, so later changes to the environment do not reach this
// transport.
Transport::Transport() : environment(ProxyEnvironment::FromEnvironment()) {}

Transport::~Transport() {
  // Only pooled handles are freed here; a handle taken by a running Do is not in idle_ at that
  // moment.
  for (auto& i : idle_) libcurl::EasyCleanup(static_cast<CURL*>(i.handle));
}

utils::Expected<std::optional<URL>> Transport::ProxyFor(const URL& target) const {
  // A fixed proxy wins outright: the NO_PROXY list is not consulted for it.
  if (proxy) return std::optional<URL>(*proxy);
  return environment.ProxyFor(target);
}

size_t Transport::IdleCount() const {
  utils::MutexLock lock(mu_);
  return idle_.size();
}

void* Transport::acquire(const std::string& origin) {
  std::vector<CURL*> expired;
  CURL* handle = nullptr;
  {
    utils::MutexLock lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    // Release pushes at the back, so the front is the oldest and expiry stops at the first fresh
    // entry. With the 30 s default, a handle released 31 s ago is dropped and one released 5 s ago
    // ends the loop.
    while (!idle_.empty() && now - idle_.front().since > idle_conn_timeout) {
      expired.push_back(static_cast<CURL*>(idle_.front().handle));
      idle_.pop_front();
    }
    // The newest handle for this origin, else the newest of any: its connection is dropped
    // when it is used for another origin.
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if (it->origin == origin) {
        handle = static_cast<CURL*>(it->handle);
        // std::next(it).base() is the forward iterator of the element that `it` points at.
        idle_.erase(std::next(it).base());
        break;
      }
    }
    if (handle == nullptr && !idle_.empty()) {
      handle = static_cast<CURL*>(idle_.back().handle);
      idle_.pop_back();
    }
  }
  // Cleanup runs outside the lock, so closing connections does not hold up other threads.
  for (CURL* h : expired) libcurl::EasyCleanup(h);
  // With nothing pooled a new handle is made; EasyInit may give null, which Do reports as an
  // error.
  return handle != nullptr ? handle : libcurl::EasyInit();
}

void Transport::release(void* handle, const std::string& origin) {
  CURL* evicted = nullptr;
  {
    utils::MutexLock lock(mu_);
    // A limit of zero turns pooling off: every returned handle is freed at once.
    if (max_idle_conns == 0) {
      evicted = static_cast<CURL*>(handle);
    } else {
      // A full pool drops its oldest entry first, so the count never exceeds max_idle_conns.
      if (idle_.size() >= max_idle_conns) {
        evicted = static_cast<CURL*>(idle_.front().handle);
        idle_.pop_front();
      }
      idle_.push_back(Idle{handle, origin, std::chrono::steady_clock::now()});
    }
  }
  if (evicted != nullptr) libcurl::EasyCleanup(evicted);
}

utils::Expected<HttpResponse> HttpClient::Do(const HttpRequest& req) const {
  if (!transport) return utils::Error::New("http client has no transport");
  auto target = ParseURL(req.url);
  if (!target) return utils::Error::New(req.method + " request: " + target.error().Message());
  // Every later error message starts with the method and the quoted redacted URL.
  const std::string where = req.method + " " + utils::Quote(target->Redacted());
  if (!target->has_scheme || (target->scheme != "http" && target->scheme != "https")) {
    return utils::Error::New(where + ": unsupported protocol scheme " + utils::Quote(target->scheme));
  }
  // The method goes into the request line as given, so an empty one, line breaks and blanks are
  // refused.
  if (req.method.empty() || hasLineBreak(req.method) || req.method.find(' ') != std::string::npos) {
    return utils::Error::New(where + ": invalid method");
  }

  // A failure to load libcurl becomes this request's error.
  if (auto err = libcurl::Load()) return utils::Error::New(where + ": " + err.Message());
  utils::Handle<curl_slist, libcurl::SlistFreeAll> headers;
  for (const auto& [name, values] : req.header) {
    // A colon or line break in a name would change the header line curl sends, so the name is
    // refused rather than escaped.
    if (name.empty() || hasLineBreak(name) || name.find(':') != std::string::npos) {
      return utils::Error::New(where + ": invalid header name " + utils::Quote(name));
    }
    for (const auto& v : values) {
      if (hasLineBreak(v)) return utils::Error::New(where + ": invalid header value for " + name);
      // "Name:" alone would remove a header; "Name;" sends it with an empty value.
      const std::string line = v.empty() ? name + ";" : name + ": " + v;
      curl_slist* next = libcurl::SlistAppend(headers.get(), line.c_str());
      if (next == nullptr) return utils::Error::New(where + ": out of memory");
      // SlistAppend returns the list head; releasing before reset keeps the Handle from freeing
      // the list it still points at. On a null result the old list stays owned and is freed on
      // return.
      headers.release();
      headers.reset(next);
    }
  }

  auto proxy = transport->ProxyFor(*target);
  if (!proxy) return utils::Error::New(where + ": " + proxy.error().Message());
  const std::string proxy_text = *proxy ? (*proxy)->String() : std::string();
  const std::string origin = target->scheme + "://" + target->Hostname() + ":" + target->PortOrDefault() + " " + proxy_text;

  CURL* h = static_cast<CURL*>(transport->acquire(origin));
  if (h == nullptr) return utils::Error::New(where + ": cannot make a transfer handle");
  // A reset keeps the handle's live connection for the next request.
  libcurl::EasyReset(h);

  HttpResponse res;
  utils::http::Transfer transfer;
  transfer.body = {&res.body, transport->max_response_body};
  // Every response curl reads counts (a proxy's CONNECT answer, interim 1xx answers, the final
  // one); a status line starts a new set, so the last response's headers remain.
  transfer.on_header = [&res](const utils::http::HeaderLine& line) {
    if (line.kind == utils::http::HeaderLine::Status) {
      res.header = Header();
      // A negative status leaves the code from an earlier status line.
      if (line.status >= 0) res.status_code = line.status;
    } else {
      res.header.Add(line.name, std::string(line.value));
    }
  };
  const std::string url = target->String();

  libcurl::Setopt(h, CURLOPT_URL, url.c_str());
  // Timeouts then work without signals, which libcurl needs in a multi-threaded process.
  libcurl::Setopt(h, CURLOPT_NOSIGNAL, 1L);
  libcurl::Setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  libcurl::Setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  libcurl::Setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  libcurl::Setopt(h, CURLOPT_CONNECTTIMEOUT_MS, toMillis(transport->dial_timeout));
  libcurl::Setopt(h, CURLOPT_TIMEOUT_MS, toMillis(timeout));
  libcurl::Setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  // The settings are milliseconds and curl takes whole seconds: 30000 ms gives 30, and anything
  // under 1000 ms gives 0.
  libcurl::Setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(transport->keep_alive.count() / 1000));
  libcurl::Setopt(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(transport->keep_alive.count() / 1000));
  // One cached connection per handle is what lets the idle handle count bound the idle
  // connections.
  libcurl::Setopt(h, CURLOPT_MAXCONNECTS, 1L);
  libcurl::Setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(transport->idle_conn_timeout.count() / 1000));
  libcurl::Setopt(h, CURLOPT_EXPECT_100_TIMEOUT_MS, toMillis(transport->expect_continue_timeout));
  // An empty proxy text turns off libcurl's own reading of the environment: the choice above
  // is the only one.
  libcurl::Setopt(h, CURLOPT_PROXY, proxy_text.c_str());
  // And an empty exception list stops libcurl from applying NO_PROXY on its own.
  libcurl::Setopt(h, CURLOPT_NOPROXY, "");
  libcurl::Setopt(h, CURLOPT_HTTPHEADER, headers.get());

  // HEAD sends no body and a GET without a body is a plain GET. Every other case, a GET with a
  // body included, sends req.body at its exact size and names the method with CUSTOMREQUEST unless
  // it is POST.
  if (req.method == "HEAD") {
    libcurl::Setopt(h, CURLOPT_NOBODY, 1L);
  } else if (req.method == "GET" && req.body.empty()) {
    libcurl::Setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    libcurl::Setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    // curl reads the body straight from req, which outlives Perform.
    libcurl::Setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    if (req.method != "POST") libcurl::Setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  const CURLcode rc = transfer.Perform(h);
  // Nothing of this request may stay referenced by the pooled handle.
  libcurl::Setopt(h, CURLOPT_HTTPHEADER, nullptr);
  // The handle goes back to the pool before the results are checked, so a failed transfer still
  // returns it.
  transport->release(h, origin);

  // Checked before rc, so an oversized body is reported with the limit whatever code curl
  // returned.
  if (transfer.body.too_large) {
    return utils::Error::New(where + ": response body exceeds " + std::to_string(transport->max_response_body) + " bytes");
  }
  if (rc != CURLE_OK) {
    return utils::Error::New(where + ": " + transfer.Reason(rc));
  }
  return res;
}

std::shared_ptr<HttpClient> NewHttpClient(const std::vector<HttpClientOption>& options) {
  auto c = std::make_shared<HttpClient>();
  // The transport exists before any option runs, so an option such as WithProxy can change it;
  // null options are skipped.
  c->transport = std::make_shared<Transport>();
  for (const auto& opt : options) {
    if (opt) opt(*c);
  }
  return c;
}

std::shared_ptr<HttpClient> DefaultHttpClient(const std::vector<HttpClientOption>& options) {
  return NewHttpClient(options);
}

HttpClientOption WithProxy(std::optional<URL> proxy) {
  return [proxy = std::move(proxy)](HttpClient& c) {
    if (proxy && c.transport) c.transport->proxy = proxy;
  };
}

const std::set<std::string>& AcceptedContentTypes() {
  // Allocated once and never freed, so the set stays valid even during static destruction at exit.
  static const auto* types = new std::set<std::string>{
      "application/protobuf", "application/octet-stream", "application/grpc+proto", "application/json"};
  return *types;
}

}  // namespace dravon
