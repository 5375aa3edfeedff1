// A misbehaving device for tests: a TLS server on loopback that answers each request with bytes
// written by hand, so that the status line, the header block and its pace are whatever a test
// needs (a reason phrase of its own, a header block too large for any client, headers sent one
// byte at a time). One answer per connection; the connection closes after it.
//
// Started with a fault, it is instead a device that fails below HTTP, as a fleet's bad devices
// do: a port that refuses, a device that accepts and never answers, one that answers in plain
// text on its TLS port, and one that answers each request one byte a second.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "utils/error.h"

namespace fortios_sim {

struct RawAnswer {
  // The status line and the headers, each ended by CRLF; the blank line and a Content-Length
  // header for `body` are added unless `complete` says the head is already whole.
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  std::string body;
  bool complete = false;
  // The head goes out one byte per interval (zero: at once).
  std::chrono::milliseconds byte_interval{0};
};

enum class Fault {
  kNone,       // answers as set with Answer
  kClosed,     // holds its port without listening: every connection is refused
  kSilent,     // accepts connections and never sends a byte
  kPlainHttp,  // answers the TLS hello with a plain-text HTTP answer, then closes
  kGarbage,    // answers the TLS hello with bytes that are neither TLS nor HTTP, then closes
  kSlow,       // answers every request over TLS, its head one byte a second
};

class RawDevice {
 public:
  ~RawDevice();
  // On 127.0.0.1:`port` (0: any free port).
  static utils::Expected<std::unique_ptr<RawDevice>> Start(Fault fault = Fault::kNone, int port = 0);

  // "127.0.0.1:PORT".
  std::string address() const;
  // The answer for a path (without its query); other paths answer 404 with an empty JSON object.
  void Answer(const std::string& path, RawAnswer answer);
  // The paths of the requests received so far, in order.
  std::vector<std::string> Requests() const;
  size_t RequestCount(const std::string& path) const;
  // Closes the listening socket and every open connection; waits for the connection threads.
  void Stop();

 private:
  RawDevice() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fortios_sim
