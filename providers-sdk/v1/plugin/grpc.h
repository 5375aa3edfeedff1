// The adapters between the provider's own interfaces and gRPC: GRPCServer serves the
// provider protocol by forwarding to the provider (catching exceptions, dialling the host's
// callback server on connect, making field errors valid UTF-8), and the callback client is
// the ProviderCallback the provider's runtimes use to reach the host.
#pragma once

#include <memory>
#include <string>

#include "plugin.vt.grpc.h"
#include "providers-sdk/v1/plugin/service.h"
#include "providers-sdk/v1/plugin/serving/serving.h"

namespace grpc {
class Channel;
}

namespace plugin {

// Drops every byte that does not start a valid UTF-8 character; valid text comes back as is.
std::string sanitizeUtf8(std::string text);

class GRPCServer final : public pb::ProviderPlugin::Service {
 public:
  GRPCServer(ProviderPlugin* impl, serving::Broker* broker) : impl_(impl), broker_(broker) {}

  ::grpc::Status Heartbeat(::grpc::ServerContext*, const pb::HeartbeatReq* req, pb::HeartbeatRes* res) override;
  ::grpc::Status ParseCLI(::grpc::ServerContext*, const pb::ParseCLIReq* req, pb::ParseCLIRes* res) override;
  ::grpc::Status Connect(::grpc::ServerContext*, const pb::ConnectReq* req, pb::ConnectRes* res) override;
  ::grpc::Status Disconnect(::grpc::ServerContext*, const pb::DisconnectReq* req, pb::DisconnectRes* res) override;
  ::grpc::Status MockConnect(::grpc::ServerContext*, const pb::ConnectReq* req, pb::ConnectRes* res) override;
  ::grpc::Status Shutdown(::grpc::ServerContext*, const pb::ShutdownReq* req, pb::ShutdownRes* res) override;
  ::grpc::Status GetData(::grpc::ServerContext*, const pb::DataReq* req, pb::DataRes* res) override;
  ::grpc::Status StoreData(::grpc::ServerContext*, const pb::StoreReq* req, pb::StoreRes* res) override;

 private:
  ::grpc::Status connect(const pb::ConnectReq* req, pb::ConnectRes* res, bool mock);
  ProviderPlugin* impl_;
  serving::Broker* broker_;
};

// The host's callback service over a client connection.
class GRPCProviderCallbackClient final : public ProviderCallback {
 public:
  explicit GRPCProviderCallbackClient(std::shared_ptr<::grpc::Channel> channel) : channel_(std::move(channel)) {}
  utils::Error Collect(const pb::DataRes& req) override;
  utils::Expected<pb::DataRes> GetData(const pb::DataReq& req) override;
  utils::Expected<vt::Ptr<pb::ResourceData>> GetRecording(const pb::DataReq& req) override;

 private:
  std::shared_ptr<::grpc::Channel> channel_;
};

// gRPC status for an error a provider operation returned: status errors keep their code,
// anything else is Unknown with the error's text.
::grpc::Status ToStatus(const utils::Error& err);

}  // namespace plugin
