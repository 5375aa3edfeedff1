// A local HTTP fake for the secret-store tests: cpp-httplib on 127.0.0.1 at a free port, started
// on a thread of its own and stopped when the fake goes out of scope. Every request it receives
// is counted, so tests can tell that a refused request never left the client.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace vault::testing {

class FakeServer {
 public:
  FakeServer() {
    server_.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      ++requests_;
      return httplib::Server::HandlerResponse::Unhandled;
    });
  }
  ~FakeServer() { Stop(); }

  httplib::Server& server() { return server_; }

  // Starts listening; answers "http://127.0.0.1:PORT".
  std::string Start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake server cannot bind");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server_.is_running() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!server_.is_running()) throw std::runtime_error("fake server did not start");
    return "http://127.0.0.1:" + std::to_string(port_);
  }
  void Stop() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }
  int requests() const { return requests_.load(); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> requests_{0};
};

}  // namespace vault::testing
