// One provider process serving a host: started as a plugin (process.h), with the host's callback
// server announced on the broker, heartbeats sent on a thread of their own for as long as it
// runs, and typed steps for turning flags into an asset (ParseCLI), connecting, disconnecting
// and ending it (the Shutdown request, then the controller's stop, each bounded). One Provider
// serves every connection of a run; its calls may come from several threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "providers-sdk/v1/plugin/host/client.h"
#include "providers-sdk/v1/plugin/host/process.h"
#include "utils/error.h"
#include "utils/sync.h"

namespace plugin::host {

using Deadline = std::chrono::system_clock::time_point;
using Flags = std::map<std::string, ::vt::Ptr<vesk::llx::Primitive>>;

// The text of a failed call: its message, or what a timeout or a lost provider means.
std::string CallError(const grpc::Status& st);

// Why a device could not be reached, told from a failed attempt of the provider.
struct Unreachable {
  std::string kind;    // "connection refused", "not a TLS answer", ...
  std::string detail;  // the transport's own reason
  bool slow = false;   // the device took the connection but did not answer in time
  std::string Text() const { return detail.empty() ? kind : kind + " (" + detail + ")"; }
};
// Tells a transport failure apart by its libcurl code and reason.
Unreachable DescribeTransportFailure(int curl_code, std::string_view detail);
// The device host and the reason of a provider log line that reports a first failed attempt
// ("FortiOS device not reachable, trying again"); nullopt for any other line.
std::optional<std::pair<std::string, Unreachable>> ParseUnreachableLine(std::string_view line);

class Provider {
 public:
  // Starts the provider; heartbeats go out every third of `heartbeat` (the interval the provider
  // is told: it ends itself when one passes without a heartbeat).
  static utils::Expected<std::unique_ptr<Provider>> Start(const LaunchOptions& launch,
                                                          std::chrono::milliseconds heartbeat = std::chrono::seconds(30));
  ~Provider();
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  ProviderClient& client() { return *client_; }
  // Another client of the provider, on a connection of its own.
  std::unique_ptr<ProviderClient> NewClient() const;
  // One of a few more clients of the provider, each on a connection of its own, made when first
  // asked for and shared by every caller that asks for the same `slot`.
  std::shared_ptr<ProviderClient> SpareClient(size_t slot);
  PluginProcess& process() { return *proc_; }

  // The asset the provider makes of the flags for a connector.
  utils::Expected<pb::Asset> ParseCLI(const std::string& connector, const Flags& flags, Deadline deadline = {});
  // Connects to the asset's first connection; the host's callback server is named in the request.
  // A connection without id is given the next of this provider's ids (from 1), so that the
  // provider builds it without holding up any other connection. A connect that fails because
  // the device cannot be reached says why, as soon as the provider's first attempt has failed.
  utils::Expected<pb::ConnectRes> Connect(const pb::Asset& asset, Deadline deadline = {});
  void Disconnect(uint32_t connection);
  // Ends the provider within about kCloseTime: the Shutdown request, the controller's stop and
  // a wait for the process, which is killed when it has not ended by then. Called by the
  // destructor when not called before.
  utils::Error Close();
  // What the provider wrote to its standard error (its log lines) and through the standard-I/O
  // stream; complete once Close has returned.
  std::string Output() const;
  // Only what came through the standard-I/O stream (for a host that took the log lines as they
  // arrived, through LaunchOptions::on_log_line).
  std::string StdioOutput() const;

  static constexpr std::chrono::milliseconds kCloseTime{1000};

 private:
  Provider() = default;
  void Beat(std::chrono::milliseconds interval) SYNC_EXCLUDES(mu_);
  // Keeps what a log line says about an unreachable device.
  void Watch(std::string_view line) SYNC_EXCLUDES(failures_mu_);
  std::string ConnectError(const grpc::Status& st, const std::string& host,
                           std::chrono::steady_clock::time_point since) SYNC_EXCLUDES(failures_mu_);

  struct Failure {
    std::chrono::steady_clock::time_point at;
    Unreachable why;
  };
  // The latest failed first attempt by device host; bounded.
  utils::Mutex failures_mu_;
  std::map<std::string, Failure> failures_ SYNC_GUARDED_BY(failures_mu_);
  std::atomic<uint32_t> next_connection_{1};

  std::unique_ptr<PluginProcess> proc_;
  std::unique_ptr<ProviderClient> client_;
  RecordingCallback callback_;
  uint32_t callback_id_ = 0;
  utils::Mutex mu_;
  std::condition_variable cv_;
  bool closing_ SYNC_GUARDED_BY(mu_) = false;
  std::string output_;    // kept by Close
  std::string stdio_;     // kept by Close
  utils::Mutex spare_mu_;
  std::vector<std::shared_ptr<ProviderClient>> spare_ SYNC_GUARDED_BY(spare_mu_);
  std::thread heartbeat_;
};

}  // namespace plugin::host
