// test-label: tsan
#include "utils/http_transfer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "utils/handle.h"
#include "utils/libcurl.h"

namespace {

using utils::http::HeaderLine;

// ParseHeaderLine takes a line with its CRLF. A status line's three-digit code counts each
// non-digit as 0, so "4x4" gives 404, and a shorter code gives -1. A field splits at its first
// colon, so "12:30" stays whole, and surrounding blanks and tabs are trimmed from the value. An
// empty name or a blank line is Other.
TEST(HttpTransfer, HeaderLines) {
  struct Case {
    std::string raw;
    HeaderLine::Kind kind;
    int status;
    std::string name, value;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n", HeaderLine::Status, 200, "", ""},
      {"HTTP/1.1 100 Continue\r\n", HeaderLine::Status, 100, "", ""},
      {"HTTP/2 4x4\r\n", HeaderLine::Status, 404, "", ""},  // a non-digit counts as 0
      {"HTTP/1.1 20\r\n", HeaderLine::Status, -1, "", ""},
      {"Content-Type: application/json\r\n", HeaderLine::Field, -1, "Content-Type", "application/json"},
      {"X-Empty:\t \r\n", HeaderLine::Field, -1, "X-Empty", ""},
      {"X-Time: 12:30 \r\n", HeaderLine::Field, -1, "X-Time", "12:30"},
      {": no name\r\n", HeaderLine::Other, -1, "", ""},
      {"\r\n", HeaderLine::Other, -1, "", ""},
  };
  for (const auto& c : cases) {
    auto got = utils::http::ParseHeaderLine(c.raw);
    EXPECT_EQ(got.kind, c.kind) << c.raw;
    EXPECT_EQ(got.status, c.status) << c.raw;
    EXPECT_EQ(got.name, c.name) << c.raw;
    EXPECT_EQ(got.value, c.value) << c.raw;
  }
}

// The limit is 5 bytes. The first call keeps 3 and the second 2, reaching the limit. The third
// call is refused by returning 0 instead of its size, which sets too_large. Each call reads from
// the start of data, so the kept text is "abc" followed by "ab".
TEST(HttpTransfer, BodyStopsAtItsLimit) {
  std::string body;
  utils::http::BodyLimit sink{&body, 5};
  char data[] = "abcdef";
  EXPECT_EQ(utils::http::CollectBody(data, 1, 3, &sink), 3u);
  EXPECT_EQ(utils::http::CollectBody(data, 1, 2, &sink), 2u);
  EXPECT_EQ(utils::http::CollectBody(data, 1, 1, &sink), 0u);
  EXPECT_TRUE(sink.too_large);
  EXPECT_EQ(body, "abcab");
}

// ---- transfers against a device that answers with canned bytes ----

namespace transfer {

using namespace std::chrono_literals;
namespace libcurl = utils::libcurl;

// A loopback server that answers its one connection with `answer` once the request has arrived,
// then closes it.
class CannedServer {
 public:
  // The server binds port 0 on loopback and reads the assigned port back through getsockname. If
  // any step fails, no thread starts and url() names port 0.
  explicit CannedServer(std::string answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // shutdown wakes an accept still waiting when no client connected, so the join returns. The
  // socket is closed only after the thread is finished with it.
  ~CannedServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  // The answer is held back until the blank line that ends the request headers has arrived.
  // MSG_NOSIGNAL keeps a client that has already hung up from raising SIGPIPE in the test process.
  void serve() {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    for (std::string_view rest = answer_; !rest.empty();) {
      ssize_t n = ::send(c, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    ::close(c);
  }

  std::string answer_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A sink that records what it was told and refuses bytes past `refuse_after`.
struct Recorder final : utils::http::BodySink {
  std::vector<uint64_t> announced;
  std::string bytes;
  size_t refuse_after = SIZE_MAX;
  void Announced(uint64_t length) override { announced.push_back(length); }
  // A chunk that would take the total past refuse_after is refused whole, and none of it is kept.
  bool Append(const char* data, size_t n) override {
    if (bytes.size() + n > refuse_after) return false;
    bytes.append(data, n);
    return true;
  }
};

// Fields a case leaves out keep their defaults: a 1 MiB kept-body limit, no header or sink limit,
// and an expected clean transfer with headers finished and nothing announced.
struct Case {
  const char* name;
  std::string answer;
  bool stream = false;       // the body goes to a Recorder instead of a string
  size_t body_limit = 1 << 20;
  size_t header_limit = SIZE_MAX;
  size_t refuse_after = SIZE_MAX;
  bool stop = false;
  // expected
  CURLcode rc = CURLE_OK;
  std::string status_line = {};
  bool headers_done = true;
  std::string lines = {};  // what on_header saw: "S<code>" per status line, "F<name>=<value>" per field
  std::string body = {};
  std::vector<uint64_t> announced = {};
  bool body_too_large = false;
  bool header_too_large = false;
};

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(HttpTransfer, Transfers) {
  ASSERT_FALSE(libcurl::Load());
  // Interim 100 and 102 answers reach on_header, but StatusLine keeps only the final one. A
  // Content-Length of 99 above a limit of 10 is never announced, and the server closing after 3
  // bytes gives CURLE_PARTIAL_FILE. Without a Content-Length, the 10-byte body passes a 4-byte
  // limit on its first chunk, so nothing is kept.
  const Case cases[] = {
      {.name = "plain answer",
       .answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A:  one \r\n\r\nhello",
       .status_line = "HTTP/1.1 200 OK",
       .lines = "S200 FContent-Length=5 FX-A=one ",
       .body = "hello"},
      {.name = "interim answers come first",
       .answer = "HTTP/1.1 100 Continue\r\nX-I: 1\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
                 "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone",
       .stream = true,
       .status_line = "HTTP/1.1 404 Not Found",
       .lines = "S100 FX-I=1 S102 S404 FContent-Length=4 ",
       .body = "gone",
       .announced = {4}},
      {.name = "a length beyond the limit is not announced",
       .answer = "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\nabc",
       .stream = true,
       .body_limit = 10,
       .rc = CURLE_PARTIAL_FILE,
       .status_line = "HTTP/1.1 200 OK",
       .lines = "S200 FContent-Length=99 ",
       .body = "abc"},
      {.name = "body past its limit",
       .answer = "HTTP/1.1 200 OK\r\n\r\n0123456789",
       .stream = true,
       .body_limit = 4,
       .rc = CURLE_WRITE_ERROR,
       .status_line = "HTTP/1.1 200 OK",
       .lines = "S200 ",
       .body_too_large = true},
      {.name = "kept body past its limit",
       .answer = "HTTP/1.1 200 OK\r\n\r\n0123456789",
       .body_limit = 4,
       .rc = CURLE_WRITE_ERROR,
       .status_line = "HTTP/1.1 200 OK",
       .lines = "S200 ",
       .body_too_large = true},
      {.name = "sink refuses",
       .answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
       .stream = true,
       .refuse_after = 2,
       .rc = CURLE_WRITE_ERROR,
       .status_line = "HTTP/1.1 200 OK",
       .lines = "S200 FContent-Length=5 ",
       .announced = {5}},
      {.name = "header block past its limit",
       .answer = "HTTP/1.1 200 OK\r\n" + repeat("X-Pad: 0123456789\r\n", 20) + "\r\nok",
       .header_limit = 200,
       .rc = CURLE_WRITE_ERROR,
       .status_line = "HTTP/1.1 200 OK",
       .headers_done = false,
       // 17 bytes of status line and 9 of 19 bytes fit in 200
       .lines = "S200 " + repeat("FX-Pad=0123456789 ", 9),
       .header_too_large = true},
      // libcurl takes a closed connection as the end of the answer: only HeadersDone tells.
      {.name = "header block cut short",
       .answer = "HTTP/1.1 200 OK\r\nX-A: 1\r\n",
       .status_line = "HTTP/1.1 200 OK",
       .headers_done = false,
       .lines = "S200 FX-A=1 "},
      {.name = "stopped from outside",
       .answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
       .stop = true,
       .rc = CURLE_ABORTED_BY_CALLBACK,
       .headers_done = false},
  };
  // Each case gets its own server and easy handle. The 5 s timeout bounds a case whose answer
  // never completes, and CURLOPT_NOSIGNAL stops libcurl from using signals for that timeout in
  // this multithreaded test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CannedServer server(c.answer);
    utils::Handle<CURL, libcurl::EasyCleanup> h(libcurl::EasyInit());
    ASSERT_TRUE(h);
    const std::string url = server.url();
    libcurl::Setopt(h.get(), CURLOPT_URL, url.c_str());
    libcurl::Setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
    libcurl::Setopt(h.get(), CURLOPT_TIMEOUT_MS, 5000L);

    std::string kept;
    Recorder sink;
    sink.refuse_after = c.refuse_after;
    utils::http::Transfer t;
    // The same limit applies whether the body is kept in the string or streamed to the Recorder.
    // In streaming cases the result is read from sink.bytes instead of kept.
    t.body = {&kept, c.body_limit};
    if (c.stream) t.body.sink = &sink;
    t.header_limit = c.header_limit;
    std::string lines;
    t.on_header = [&](const HeaderLine& line) {
      lines += line.kind == HeaderLine::Status ? "S" + std::to_string(line.status) + " "
                                               : "F" + std::string(line.name) + "=" + std::string(line.value) + " ";
    };
    // stop reports true before any header is read, so the transfer aborts with
    // CURLE_ABORTED_BY_CALLBACK and sees no status line, lines or body.
    if (c.stop) t.stop = [] { return true; };

    const CURLcode rc = t.Perform(h.get());
    EXPECT_EQ(rc, c.rc) << t.Reason(rc);
    EXPECT_EQ(t.StatusLine(), c.status_line);
    EXPECT_EQ(t.HeadersDone(), c.headers_done);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(c.stream ? sink.bytes : kept, c.body);
    // The announcements are checked in kept mode too, where the unused Recorder must have heard
    // nothing.
    EXPECT_EQ(sink.announced, c.announced);
    EXPECT_EQ(t.body.too_large, c.body_too_large);
    EXPECT_EQ(t.header_too_large, c.header_too_large);
    // Every failing code must come with a non-empty Reason.
    if (rc != CURLE_OK) {
      EXPECT_FALSE(t.Reason(rc).empty());
    }
  }
}

// A kept body with Content-Length 3000 reserves the announced length plus reserve_slack, so the
// string's capacity reaches at least 3000 + 64 = 3064 before the body fills it.
TEST(HttpTransfer, KeptBodyReservesTheAnnouncedLength) {
  ASSERT_FALSE(libcurl::Load());
  CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n" + std::string(3000, 'x'));
  utils::Handle<CURL, libcurl::EasyCleanup> h(libcurl::EasyInit());
  ASSERT_TRUE(h);
  const std::string url = server.url();
  libcurl::Setopt(h.get(), CURLOPT_URL, url.c_str());
  libcurl::Setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  std::string kept;
  utils::http::Transfer t;
  t.body = {&kept, 1 << 20};
  t.reserve_slack = 64;
  ASSERT_EQ(t.Perform(h.get()), CURLE_OK);
  EXPECT_EQ(kept.size(), 3000u);
  EXPECT_GE(kept.capacity(), 3064u);
}

}  // namespace transfer

}  // namespace
