// The host's side of starting a provider: runs the provider binary the way a host does (cookie in
// the environment, optionally mutual TLS), reads its handshake line, connects over the announced
// socket, serves callback servers through the broker, collects what the plugin writes to its
// standard output and error, and stops it through the controller. Every started provider is
// known to the termination cleanup (cleanup.h), so a host stopped by a signal leaves none behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "providers-sdk/v1/plugin/handshake.h"
#include "utils/error.h"

namespace grpc {
class Channel;
class Server;
class Service;
}  // namespace grpc

namespace plugin::host {


struct LaunchOptions {
  std::string binary;
  std::vector<std::string> args;
  // Extra environment entries; an empty value removes the variable.
  std::map<std::string, std::string> env;
  bool with_cookie = true;
  // Ask for mutual TLS: the host makes a client certificate and passes it in PLUGIN_CLIENT_CERT.
  bool mutual_tls = false;
  std::chrono::milliseconds handshake_timeout = std::chrono::seconds(20);
  // Give the provider a folder of its own for its socket (PLUGIN_UNIX_SOCKET_DIR, unless `env`
  // names one), removed with everything in it when the provider is gone: no socket file is left
  // behind, whatever way the provider ends.
  bool private_socket_dir = false;
  // The provider is sent SIGKILL when the thread that starts it ends (so start it from a thread
  // that lives as long as the provider should, such as main): no orphan even when the host is
  // killed outright.
  bool die_with_host = false;
  // The application protocol version the host speaks; the handshake line must name it.
  int protocol_version = static_cast<int>(kProtocolVersion);
  // Called with each line the provider writes to its standard error (its log), as the lines
  // arrive, without the line end and cut at kMaxLogLine bytes. It runs on a thread of its own, one
  // line at a time in order; when it falls more than kLogBacklog lines behind, the oldest waiting
  // lines are left out and one line says how many. Everything is delivered before the
  // PluginProcess is gone.
  std::function<void(std::string_view line)> on_log_line;
};

// The longest log line handed on whole; a longer one is cut and marked.
inline constexpr size_t kMaxLogLine = 16 * 1024;
// How many log lines may wait for on_log_line before the oldest are left out.
inline constexpr size_t kLogBacklog = 1024;
// How much of the provider's standard error ProcessErr keeps (the latest bytes).
inline constexpr size_t kKeptProcessErr = 4 * 1024 * 1024;

struct Handshake {
  std::string line;
  int core_version = 0;
  int protocol_version = 0;
  std::string network;
  std::string address;
  std::string protocol;
  std::string server_cert;  // Base64 DER, empty without TLS
  std::vector<std::string> extra;  // fields after the sixth
};

utils::Expected<Handshake> ParseHandshake(const std::string& line);
// Whether a handshake line is one this host can use: core protocol version 1, the application
// protocol version the host speaks, a "unix" or "tcp" network and the "grpc" protocol. The error
// names the expected and the received value.
utils::Error CheckHandshake(const Handshake& h, int protocol_version = static_cast<int>(kProtocolVersion));

// Output of a run that ended before or without a handshake.
struct ExitResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Keeps `kept` for the rest of the process, never destroyed, not even at exit. For objects that
// hold gRPC's state once gRPC may have lost a thread: short of threads, its shutdown can wait for
// ever for one of its own that never started.
void KeepForever(std::shared_ptr<void> kept);

// Runs the binary to its end (for start-up failures: cookie, flags, socket).
ExitResult RunToExit(const LaunchOptions& opts, std::chrono::milliseconds timeout = std::chrono::seconds(20));

class PluginProcess {
 public:
  ~PluginProcess();
  PluginProcess(const PluginProcess&) = delete;
  PluginProcess& operator=(const PluginProcess&) = delete;

  // `watch` (when given) sees every log line as on_log_line does, but on the thread that reads
  // them, before on_log_line: it must be quick and must not block.
  static utils::Expected<std::unique_ptr<PluginProcess>> Start(
      const LaunchOptions& opts, std::function<void(std::string_view line)> watch = {});

  const Handshake& handshake() const { return handshake_; }
  std::shared_ptr<grpc::Channel> channel() const { return channel_; }
  // Another channel to the plugin, on a connection of its own: calls spread over several
  // connections are carried side by side.
  std::shared_ptr<grpc::Channel> NewChannel() const;
  int pid() const { return pid_; }

  // Starts a server for `service` on a socket of its own and announces it on the broker under
  // the returned id (the id a connect request names as its callback server).
  utils::Expected<uint32_t> ServeCallback(grpc::Service* service);

  // What arrived through the standard-I/O stream so far.
  std::string StdioOut() const;
  std::string StdioErr() const;
  // What the process wrote to the standard error it started with (the log lines): the latest
  // kKeptProcessErr bytes.
  std::string ProcessErr() const;
  // Waits until `needle` shows up in the forwarded standard output.
  bool WaitForStdioOut(const std::string& needle, std::chrono::milliseconds timeout);
  bool WaitForProcessErr(const std::string& needle, std::chrono::milliseconds timeout);

  // The names of the services the plugin's reflection service lists.
  utils::Expected<std::vector<std::string>> ListServices();

  // Stops the plugin through the controller, waiting at most `timeout` for its answer.
  utils::Error Shutdown(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the process to end; nullopt on timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // Kills the provider, reaps it and removes its socket folder and callback sockets at once,
  // leaving every gRPC object as it is: for a host that will not destroy them (KeepForever).
  void Kill();

 private:
  PluginProcess() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Handshake handshake_;
  std::shared_ptr<grpc::Channel> channel_;
  int pid_ = -1;
};

}  // namespace plugin::host
