// The RPC library's HTTP client defaults: a libcurl client with fixed transport settings, the
// proxy from the environment unless one is configured, and a pool of idle connections.
//
// Transport settings (NewHttpClient):
//   connect timeout 30 s (it also bounds the TLS handshake: libcurl has no separate limit, so
//   the 10 s handshake limit is kept as a setting but cannot be enforced on its own);
//   TCP keep-alive probes after 30 s idle, every 30 s; at most 100 idle connections over all
//   hosts, each closed after 30 s idle; expect-continue wait 1 s; HTTP/1.1; no redirects
//   followed; http and https only; one request may take 30 s in all.
//
// The pool keeps idle libcurl handles, each allowed one live connection, so the count of idle
// handles bounds the idle connections. A request takes the idle handle last used for the same
// origin and proxy when there is one.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dravon-rpc/header.h"
#include "dravon-rpc/proxy.h"
#include "dravon-rpc/url.h"
#include "utils/error.h"
#include "utils/sync.h"

namespace dravon {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Header header;
  std::string body;
};

struct HttpResponse {
  int status_code = 0;
  Header header;
  std::string body;
};

class Transport {
 public:
  Transport();
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  std::chrono::milliseconds dial_timeout{30000};
  std::chrono::milliseconds keep_alive{30000};
  size_t max_idle_conns = 100;
  std::chrono::milliseconds idle_conn_timeout{30000};
  std::chrono::milliseconds tls_handshake_timeout{10000};
  std::chrono::milliseconds expect_continue_timeout{1000};
  // A response body larger than this fails the request instead of filling memory.
  size_t max_response_body = 64u << 20;
  // A fixed proxy for every request, in place of the environment's.
  std::optional<URL> proxy;
  // The proxy settings of the environment, read when the transport is made.
  ProxyEnvironment environment;

  // The proxy for a request to `target`: the fixed one, or the environment's choice.
  utils::Expected<std::optional<URL>> ProxyFor(const URL& target) const;
  // Idle connections held now (for tests and diagnostics).
  size_t IdleCount() const;

 private:
  friend class HttpClient;
  struct Idle {
    void* handle;  // CURL*
    std::string origin;
    std::chrono::steady_clock::time_point since;
  };
  void* acquire(const std::string& origin);
  void release(void* handle, const std::string& origin);

  mutable utils::Mutex mu_;
  std::deque<Idle> idle_ SYNC_GUARDED_BY(mu_);
};

class HttpClient {
 public:
  std::shared_ptr<Transport> transport;
  // The limit of one request, connection and body included.
  std::chrono::milliseconds timeout{30000};

  // Sends the request and reads the whole answer, whatever its status. Fails on transport
  // errors, on a URL that is not http or https, and on header values holding line breaks.
  utils::Expected<HttpResponse> Do(const HttpRequest& req) const;
};

// An option changes a client after the defaults are set.
using HttpClientOption = std::function<void(HttpClient&)>;

// A client with the default transport, then the options applied in order.
std::shared_ptr<HttpClient> NewHttpClient(const std::vector<HttpClientOption>& options = {});
// The same as NewHttpClient.
std::shared_ptr<HttpClient> DefaultHttpClient(const std::vector<HttpClientOption>& options = {});

// Sends every request through the proxy, whatever the environment says. Changes nothing when
// the proxy is absent or the client has no transport.
HttpClientOption WithProxy(std::optional<URL> proxy);

// The content types the RPC library accepts in answers.
const std::set<std::string>& AcceptedContentTypes();

}  // namespace dravon
