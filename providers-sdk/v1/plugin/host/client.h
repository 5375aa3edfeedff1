// The host's side of the provider protocol: typed calls of ProviderPlugin over the plugin's
// channel, and a ProviderCallback service that answers recordings and shared data from tables
// the host fills in.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include <grpcpp/support/status.h>

#include "plugin.vt.grpc.h"
#include "utils/error.h"
#include "utils/sync.h"

namespace grpc {
class Channel;
}

namespace plugin::host {

namespace pb = ::brastel::providers::v1;

class ProviderClient {
 public:
  explicit ProviderClient(std::shared_ptr<grpc::Channel> channel);
  ~ProviderClient();

  using Deadline = std::chrono::system_clock::time_point;
  // Each call answers the response, or the call's status. Without a deadline a call may take
  // up to two minutes.
  grpc::Status ParseCLI(const pb::ParseCLIReq& req, pb::ParseCLIRes* res, Deadline deadline = {});
  grpc::Status Connect(const pb::ConnectReq& req, pb::ConnectRes* res, Deadline deadline = {});
  grpc::Status MockConnect(const pb::ConnectReq& req, pb::ConnectRes* res, Deadline deadline = {});
  grpc::Status GetData(const pb::DataReq& req, pb::DataRes* res, Deadline deadline = {});
  grpc::Status StoreData(const pb::StoreReq& req, pb::StoreRes* res, Deadline deadline = {});
  grpc::Status Heartbeat(const pb::HeartbeatReq& req, pb::HeartbeatRes* res, Deadline deadline = {});
  grpc::Status Disconnect(const pb::DisconnectReq& req, pb::DisconnectRes* res, Deadline deadline = {});
  grpc::Status Shutdown(const pb::ShutdownReq& req, pb::ShutdownRes* res, Deadline deadline = {});
  // Sends raw bytes to a method, for malformed requests.
  grpc::Status RawCall(const std::string& method, const std::string& request, std::string* response);

 private:
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<pb::ProviderPlugin::Stub> stub_;
};

// The host's callback service: recordings by resource name and id.
class RecordingCallback final : public pb::ProviderCallback::Service {
 public:
  void AddRecording(const pb::ResourceData& rd);
  int recording_requests() const;

  grpc::Status Collect(grpc::ServerContext*, const pb::DataRes*, pb::CollectRes*) override;
  grpc::Status GetRecording(grpc::ServerContext*, const pb::DataReq* req, pb::ResourceData* res) override;
  grpc::Status GetData(grpc::ServerContext*, const pb::DataReq* req, pb::DataRes* res) override;

 private:
  mutable utils::Mutex mu_;
  std::map<std::string, pb::ResourceData> recordings_ SYNC_GUARDED_BY(mu_);
  int recording_requests_ SYNC_GUARDED_BY(mu_) = 0;
};

}  // namespace plugin::host
