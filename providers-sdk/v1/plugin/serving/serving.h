// The plugin serving layer: everything the host sees of a provider process around the
// provider protocol itself. It checks the handshake cookie, listens on a Unix socket (with
// mutual TLS when the host asks for it), prints the one handshake line, serves health,
// reflection, the broker, the controller and the standard-I/O stream beside the plugin's own
// services, forwards the process's standard output and error to the host, and returns when
// the host stops the plugin through the controller.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "providers-sdk/v1/plugin/serving/certs.h"
#include "utils/error.h"

namespace grpc {
class Channel;
class ServerBuilder;
}  // namespace grpc

namespace plugin::serving {

// Shared with the host: the protocol version and the cookie the host puts in the environment.
struct HandshakeConfig {
  uint32_t protocol_version = 1;
  std::string cookie_key;
  std::string cookie_value;
};

// Dials the servers that the host announces on the broker stream (the host's callback server).
class Broker {
 public:
  virtual ~Broker() = default;
  // Waits up to `timeout` for the host to announce the server `id`, then opens a channel to it.
  virtual utils::Expected<std::shared_ptr<grpc::Channel>> Dial(
      uint32_t id, std::chrono::milliseconds timeout = std::chrono::seconds(5)) = 0;
};

struct ServeOptions {
  HandshakeConfig handshake;
  // Registers the plugin's own services on the server. The services must outlive Serve.
  std::function<void(grpc::ServerBuilder&, Broker&)> register_plugin;
  // Adds the plugin's schemas to the generated descriptor pool where the program does not add
  // them at load; called once, before reflection first answers.
  std::function<void()> register_descriptors;
  // Called once right after the handshake line, while the server already serves: work the
  // process needs soon but the host need not wait for.
  std::function<void()> after_handshake;
  // Called once when the host stops the plugin, before the server stops: work in flight should
  // end now.
  std::function<void()> on_stop;
  // How long calls still running when the server stops may take to end. Past it the process
  // ends through `exit_now` (by default _exit(0)) rather than wait for them.
  std::chrono::milliseconds stop_grace{500};
  std::function<void()> exit_now;
};

// Serves until the host stops the plugin. Ends the process with status 1 when the cookie is
// missing or wrong, or when the output pipes cannot be made. Returns at once, without a
// handshake line, when the socket cannot be set up. When the host stops the plugin while calls
// are running, they are cut off: Serve returns once they have ended, or ends the process when
// they have not within the stop grace.
void Serve(const ServeOptions& opts);

// Leaves out the lock-order checking of the system's abseil, whose locks gRPC takes: a debugging
// aid, on in the system's build, that costs a few percent of every call. Builds without NDEBUG
// keep it. For a program's start, before its threads.
void LeaveOutLockOrderChecks();

// The texts the host may see.
inline constexpr const char* kNotAPluginNotice =
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n";

}  // namespace plugin::serving
