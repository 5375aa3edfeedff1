/*
 * Runs the hand-written test device. Start loads a localhost certificate into a TLS context and
 * binds a loopback socket; unless the fault is kClosed, it also starts an acceptor thread. The
 * acceptor gives each accepted socket a thread of its own, and serve picks by fault between a
 * silent hold, a raw reply that is not TLS, and one TLS request answered from the table that
 * Answer fills. The answer table, the request log, the open descriptors and the connection threads
 * share one mutex, while the stopping flag is an atomic read without it. Stop sets that flag
 * first, joins the acceptor, shuts down the open sockets so that their threads return, and then
 * joins those threads.
 */
#include "tools/fortios-sim/raw_device.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <thread>

#include "providers-sdk/v1/plugin/serving/serving.h"
#include "utils/sync.h"

namespace fortios_sim {

// Shared by the public methods, the acceptor and every connection thread. fault, ctx, listen_fd
// and port are set in Start before any thread runs; every container below is touched only under
// mu.
struct RawDevice::Impl {
  Fault fault = Fault::kNone;
  SSL_CTX* ctx = nullptr;
  int listen_fd = -1;
  int port = 0;
  // Set once, by Stop; exchange makes a second Stop return at once. The acceptor, the silent hold,
  // the drain in answerRaw and pause all check it between waits of at most 20 ms, so they end soon
  // after it is set.
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  mutable utils::Mutex mu;
  std::map<std::string, RawAnswer> answers SYNC_GUARDED_BY(mu);
  std::vector<std::string> requests SYNC_GUARDED_BY(mu);
  // The sockets being served now. Its size is what kMaxConnections limits, and Stop shuts each one
  // down to wake a thread blocked reading it.
  std::set<int> open_fds SYNC_GUARDED_BY(mu);
  // The threads of the connections, by a number of their own (a descriptor is reused), and the
  // numbers of those that have ended and wait to be joined.
  std::map<uint64_t, std::thread> connections SYNC_GUARDED_BY(mu);
  std::vector<uint64_t> finished SYNC_GUARDED_BY(mu);
  // Only grows, so a new connection's number never equals that of a thread still waiting in
  // finished to be joined.
  uint64_t next_connection SYNC_GUARDED_BY(mu) = 0;

  void accept();
  void serve(int fd);
  void serveTls(int fd);
  void holdSilent(int fd);
  void answerRaw(int fd, const std::string& bytes);
  // Sleeps for d in steps of at most 5 ms so that a Stop is noticed. It returns false when
  // stopping is set before or during the wait, which ends the byte-by-byte head in serveTls early.
  bool pause(std::chrono::milliseconds d) {
    auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
      if (stopping.load()) return false;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          std::chrono::milliseconds(5), until - std::chrono::steady_clock::now()));
    }
    return !stopping.load();
  }
};

namespace {

// Sends at most 1 MiB per SSL_write so that the length fits an int. It returns false at the first
// call that writes nothing or fails, and the rest stays unsent.
bool writeAll(SSL* ssl, const char* data, size_t n) {
  while (n > 0) {
    int w = SSL_write(ssl, data, static_cast<int>(std::min<size_t>(n, 1 << 20)));
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// More connections at once than a test or a fleet makes; past it a connection is closed at once.
constexpr size_t kMaxConnections = 256;
// How long a silent device holds a connection its client keeps open.
constexpr auto kHoldAtMost = std::chrono::minutes(10);
// The pace for Fault::kSlow; serveTls puts it in place of whatever interval the matched answer
// had, the 404 included.
constexpr auto kSlowByte = std::chrono::seconds(1);

// Built once. Content-Length matches the body and the answer carries Connection: close, so a
// client that reads it as HTTP sees one whole 400 answer.
const std::string& PlainHttpAnswer() {
  static const std::string body = "<html><body>This port speaks plain HTTP.</body></html>\n";
  static const std::string answer = "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  return answer;
}

// Neither a TLS record (no such record type as 0) nor text.
const std::string& GarbageAnswer() {
  // Computed once, 64 bytes; with i = 0 the first byte is 0, the record type the comment above
  // relies on.
  static const std::string bytes = [] {
    std::string b;
    for (int i = 0; i < 64; ++i) b += static_cast<char>((i * 37) & 0xff);
    return b;
  }();
  return bytes;
}

}  // namespace

// Each pass first takes the ended threads out of connections under the lock and joins them after
// releasing it, so no join runs while mu is held. It then waits at most 20 ms for a connection so
// that stopping is checked often. A connection that arrives while kMaxConnections sockets are open
// is closed unserved.
void RawDevice::Impl::accept() {
  while (!stopping.load()) {
    std::vector<std::thread> ended;
    {
      utils::MutexLock lock(mu);
      for (uint64_t id : finished) {
        ended.push_back(std::move(connections[id]));
        connections.erase(id);
      }
      finished.clear();
    }
    for (auto& t : ended) t.join();
    pollfd p{listen_fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Turns off Nagle's algorithm, so small writes such as the one-byte head writes leave at once
    // instead of being held to be coalesced.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    utils::MutexLock lock(mu);
    if (open_fds.size() >= kMaxConnections) {
      ::close(fd);
      continue;
    }
    open_fds.insert(fd);
    uint64_t id = next_connection++;
    // The thread reports its number in finished only after serve has closed its socket, and the
    // acceptor's next pass joins it.
    connections.emplace(id, std::thread([this, fd, id] {
                          serve(fd);
                          utils::MutexLock done(mu);
                          finished.push_back(id);
                        }));
  }
}

// Blocks SIGPIPE for this thread only. kNone and kSlow both go to serveTls; kClosed does not get
// here, because Start runs no acceptor for it. The socket leaves open_fds before it is closed, so
// Stop cannot shut down a descriptor number that accept4 has already handed out again.
void RawDevice::Impl::serve(int fd) {
  // A client that hangs up mid-answer makes the write fail, not the process end.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  switch (fault) {
    case Fault::kSilent:
      holdSilent(fd);
      break;
    case Fault::kPlainHttp:
      answerRaw(fd, PlainHttpAnswer());
      break;
    case Fault::kGarbage:
      answerRaw(fd, GarbageAnswer());
      break;
    default:
      serveTls(fd);
  }
  {
    utils::MutexLock lock(mu);
    open_fds.erase(fd);
  }
  ::close(fd);
}

// Reads what the client sends, and sends nothing, until the client hangs up.
void RawDevice::Impl::holdSilent(int fd) {
  // The hold ends after kHoldAtMost even if the client stays connected.
  const auto until = std::chrono::steady_clock::now() + kHoldAtMost;
  char buf[4096];
  while (!stopping.load() && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, 20);
    if (r < 0 && errno != EINTR) return;
    // Whatever the client sends is read and dropped. A return of 0 (hang-up) or an error ends the
    // hold, and so does a poll error other than EINTR.
    if (r > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) return;
  }
}

// Waits for the client's first bytes (its TLS hello), sends `bytes` in their place and lets the
// client read them before the connection closes (closing with its hello unread would reset it).
void RawDevice::Impl::answerRaw(int fd, const std::string& bytes) {
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  // Gives the client 2 s to send its hello. If it sends nothing or hangs up, nothing is sent back.
  if (::poll(&p, 1, 2000) <= 0 || ::recv(fd, buf, sizeof buf, 0) <= 0) return;
  for (size_t sent = 0; sent < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  // SHUT_WR sends the FIN after the bytes while the socket stays readable. The loop then drains
  // the client's data for up to 2 s, or until the client hangs up.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!stopping.load() && std::chrono::steady_clock::now() < until) {
    if (::poll(&p, 1, 20) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) return;
  }
}

// Handles one request per connection. The request is read until the blank line that ends the
// headers or until it reaches 64 KiB, whichever comes first; a request body is not read.
void RawDevice::Impl::serveTls(int fd) {
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    // "GET /path?query HTTP/1.1"
    std::string path;
    size_t sp = request.find(' ');
    if (sp != std::string::npos) {
      // For "GET /a/b?x=1 HTTP/1.1" this takes "/a/b": the text from after the first space up to
      // the next space or '?'. A request with no such path gets the 404 and is not logged.
      size_t end = request.find_first_of(" ?", sp + 1);
      if (end != std::string::npos) path = request.substr(sp + 1, end - sp - 1);
    }
    RawAnswer answer;
    answer.head = "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\n";
    answer.body = "{}";
    if (!path.empty()) {
      utils::MutexLock lock(mu);
      requests.push_back(path);
      // The answer is copied under the lock, so a later Answer for the same path does not change
      // one that is already being sent.
      if (auto it = answers.find(path); it != answers.end()) answer = it->second;
    }
    if (fault == Fault::kSlow) answer.byte_interval = kSlowByte;
    std::string head = answer.head;
    // With complete set, the head goes out exactly as given, so a test can send a malformed or
    // oversized header block. Otherwise Content-Length and Connection: close plus the blank line
    // end it.
    if (!answer.complete) head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
    bool ok = true;
    // Only the head is paced: one byte per write, with a pause after each. A stop or a failed
    // write ends it, and the body is then skipped.
    if (answer.byte_interval.count() > 0) {
      for (size_t i = 0; ok && i < head.size(); ++i) {
        ok = writeAll(ssl, head.data() + i, 1) && pause(answer.byte_interval);
      }
    } else {
      ok = writeAll(ssl, head.data(), head.size());
    }
    if (ok) writeAll(ssl, answer.body.data(), answer.body.size());
    // Sent only after a handshake that succeeded. A failed handshake goes straight to SSL_free.
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
}

RawDevice::~RawDevice() { Stop(); }

// Returns an error at the first step that fails. The certificate and key are parsed from PEM,
// loaded into the context and released here.
utils::Expected<std::unique_ptr<RawDevice>> RawDevice::Start(Fault fault, int port) {
  std::unique_ptr<RawDevice> dev(new RawDevice());
  dev->impl_ = std::make_unique<Impl>();
  Impl& im = *dev->impl_;
  im.fault = fault;
  auto cert = plugin::serving::MakeLocalhostCertificate();
  if (!cert) return cert.error();
  im.ctx = SSL_CTX_new(TLS_server_method());
  if (!im.ctx) return utils::Error::New("cannot make a TLS context");
  BIO* cb = BIO_new_mem_buf(cert->cert_pem.data(), static_cast<int>(cert->cert_pem.size()));
  X509* x509 = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(cert->key_pem.data(), static_cast<int>(cert->key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  bool loaded = x509 && key && SSL_CTX_use_certificate(im.ctx, x509) == 1 && SSL_CTX_use_PrivateKey(im.ctx, key) == 1;
  X509_free(x509);
  EVP_PKEY_free(key);
  if (!loaded) return utils::Error::New("cannot load the device certificate");

  im.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // len is both input and output for getsockname, which reads back the bound port, including the
  // one the kernel chose when port is 0.
  socklen_t len = sizeof addr;
  // A closed port stays bound, so that nothing else takes it while the device is there.
  if (im.listen_fd < 0 || ::bind(im.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      (fault != Fault::kClosed && ::listen(im.listen_fd, 256) != 0) ||
      ::getsockname(im.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return utils::Error::New("cannot listen for the raw device");
  }
  im.port = ntohs(addr.sin_port);
  // The thread gets Impl's address, which stays put for the device's lifetime because impl_ holds
  // Impl through unique_ptr.
  if (fault != Fault::kClosed) im.acceptor = std::thread([self = &im] { self->accept(); });
  return dev;
}

std::string RawDevice::address() const { return "127.0.0.1:" + std::to_string(impl_->port); }

// Replaces any earlier answer for the path. Connections that looked up their answer before this
// keep the old one.
void RawDevice::Answer(const std::string& path, RawAnswer answer) {
  utils::MutexLock lock(impl_->mu);
  impl_->answers[path] = std::move(answer);
}

std::vector<std::string> RawDevice::Requests() const {
  utils::MutexLock lock(impl_->mu);
  return impl_->requests;
}

size_t RawDevice::RequestCount(const std::string& path) const {
  utils::MutexLock lock(impl_->mu);
  size_t n = 0;
  for (const auto& p : impl_->requests) n += p == path;
  return n;
}

// The exchange lets only the first call proceed, and the destructor calls Stop as well. Joining
// the acceptor before swapping out connections means no thread is added afterwards. The context is
// freed only after every thread that used it has been joined.
void RawDevice::Stop() {
  if (!impl_ || impl_->stopping.exchange(true)) return;
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  std::map<uint64_t, std::thread> threads;
  {
    utils::MutexLock lock(impl_->mu);
    // Shutting down the sockets wakes threads blocked in recv or SSL_read, so the joins below can
    // finish.
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
    threads.swap(impl_->connections);
  }
  for (auto& [id, t] : threads) t.join();
  if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
  SSL_CTX_free(impl_->ctx);
  impl_->ctx = nullptr;
}

}  // namespace fortios_sim
