// The provider-independent state of a provider process: live connections by id with their
// runtimes, the counter that issues connection ids, the heartbeat watchdog and a memoizer.
// A concrete provider derives from Service and adds ParseCLI, Connect and MockConnect.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>


#include "providers-sdk/v1/plugin/runtime.h"
#include "providers-sdk/v1/util/memoize/memoize.h"
#include "utils/sync.h"

namespace plugin {

// The provider protocol without call contexts: what a provider implements.
class ProviderPlugin {
 public:
  virtual ~ProviderPlugin() = default;
  virtual utils::Expected<pb::ConnectRes> Connect(pb::ConnectReq& req, std::shared_ptr<ProviderCallback> callback) = 0;
  virtual utils::Expected<pb::DisconnectRes> Disconnect(const pb::DisconnectReq& req) = 0;
  virtual utils::Expected<pb::DataRes> GetData(const pb::DataReq& req) = 0;
  virtual utils::Expected<pb::HeartbeatRes> Heartbeat(const pb::HeartbeatReq& req) = 0;
  virtual utils::Expected<pb::ConnectRes> MockConnect(pb::ConnectReq& req, std::shared_ptr<ProviderCallback> callback) = 0;
  virtual utils::Expected<pb::ParseCLIRes> ParseCLI(const pb::ParseCLIReq& req) = 0;
  virtual utils::Expected<pb::ShutdownRes> Shutdown(const pb::ShutdownReq& req) = 0;
  virtual utils::Expected<pb::StoreRes> StoreData(const pb::StoreReq& req) = 0;
  // The process is about to stop: work in flight (device transfers) should end now rather than
  // be waited for. Called once, from the thread that stops the server.
  virtual void Stopping() {}
};

using RuntimeFactory = std::function<utils::Expected<std::shared_ptr<Runtime>>(uint32_t id)>;

class Service : public ProviderPlugin {
 public:
  Service();  // an empty table, and a memoizer keeping results 3 hours, swept every 6 hours

  // The runtime of the configuration's connection, made by `factory` when it is new. A
  // configuration without id is issued the next id (and gets "disable-delayed-discovery").
  // `created` (when given) tells whether this call made the runtime.
  utils::Expected<std::shared_ptr<Runtime>> AddRuntime(pb::Config& conf, const RuntimeFactory& factory,
                                                       bool* created = nullptr) SYNC_EXCLUDES(runtimesLock_);
  // Forgets the runtime registered under `id` if it is `rt` (a connect that failed after making
  // it): the id answers "connection N not found" again, and the runtime's connection and host
  // client go as soon as no call holds them.
  void DropRuntime(uint32_t id, const std::shared_ptr<Runtime>& rt) SYNC_EXCLUDES(runtimesLock_);
  // How many runtimes are registered.
  size_t RuntimeCount() SYNC_EXCLUDES(runtimesLock_);
  utils::Expected<std::shared_ptr<Runtime>> GetRuntime(uint32_t id) SYNC_EXCLUDES(runtimesLock_);

  utils::Expected<pb::DisconnectRes> Disconnect(const pb::DisconnectReq& req) SYNC_EXCLUDES(runtimesLock_) override;
  utils::Expected<pb::DataRes> GetData(const pb::DataReq& req) override;
  utils::Expected<pb::HeartbeatRes> Heartbeat(const pb::HeartbeatReq& req) SYNC_EXCLUDES(heartbeatLock_) override;
  utils::Expected<pb::ShutdownRes> Shutdown(const pb::ShutdownReq& req) SYNC_EXCLUDES(runtimesLock_) override;
  utils::Expected<pb::StoreRes> StoreData(const pb::StoreReq& req) override;

  memoize::Memoized Memoize(const std::string& key, const std::function<utils::Expected<std::any>()>& compute) {
    return memoizer_->Memoize(key, compute);
  }
  void Flush() { memoizer_->Flush(); }

  // How the watchdog ends the process; tests replace it.
  std::function<void(int status)> exit_process;

 private:
  utils::Expected<std::shared_ptr<Runtime>> doGetRuntime(uint32_t id) SYNC_REQUIRES(runtimesLock_);
  utils::Expected<std::shared_ptr<Runtime>> deprecatedAddRuntime(pb::Config& conf, const RuntimeFactory& factory)
      SYNC_EXCLUDES(runtimesLock_);
  // Shares the resource cache of the runtime's parent connection, when it has one.
  utils::Error linkParent(Runtime& rt) SYNC_REQUIRES(runtimesLock_);
  void doDisconnect(uint32_t id) SYNC_REQUIRES(runtimesLock_);
  void heartbeatWatchdog(std::chrono::nanoseconds interval, int64_t stamp) SYNC_EXCLUDES(heartbeatLock_);

  utils::Mutex runtimesLock_;
  std::map<uint32_t, std::shared_ptr<Runtime>> runtimes_ SYNC_GUARDED_BY(runtimesLock_);
  uint32_t lastConnectionID_ SYNC_GUARDED_BY(runtimesLock_) = 0;
  utils::Mutex heartbeatLock_;
  int64_t lastHeartbeat_ SYNC_GUARDED_BY(heartbeatLock_) = 0;
  std::shared_ptr<memoize::Memoizer> memoizer_;
};

}  // namespace plugin
