/*
 * Implements the host's calls to a provider plugin and the host's callback service for it. Each
 * typed call gets a fresh client context with a deadline and goes through the generated stub.
 * RawCall sends untyped bytes to a named method on the same channel. RecordingCallback serves
 * recordings, keyed by resource name and id, under one mutex and counts every lookup.
 */
#include "providers-sdk/v1/plugin/host/client.h"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/impl/codegen/client_unary_call.h>
#include <grpcpp/impl/codegen/rpc_method.h>
#include <grpcpp/support/byte_buffer.h>

namespace plugin::host {
namespace {

// A default (epoch) time_point means no deadline was given. It is replaced with now plus 120
// seconds, so no call is left unbounded.
std::unique_ptr<grpc::ClientContext> Ctx(ProviderClient::Deadline deadline = {}) {
  auto ctx = std::make_unique<grpc::ClientContext>();
  ctx->set_deadline(deadline == ProviderClient::Deadline{} ? std::chrono::system_clock::now() + std::chrono::seconds(120)
                                                           : deadline);
  return ctx;
}

// The NUL separator keeps pairs distinct: ("ab","c") gives "ab\0c" while ("a","bc") gives "a\0bc".
std::string Key(const std::string& name, const std::string& id) { return name + '\0' + id; }

}  // namespace

ProviderClient::ProviderClient(std::shared_ptr<grpc::Channel> channel)
    : channel_(channel), stub_(pb::ProviderPlugin::NewStub(channel)) {}
ProviderClient::~ProviderClient() = default;

// Each expansion defines one method that builds its own context and calls the stub method of the
// same name.
#define HOST_CALL(Method, Req, Res)                                                        \
  grpc::Status ProviderClient::Method(const pb::Req& req, pb::Res* res, Deadline deadline) { \
    auto ctx = Ctx(deadline);                                                              \
    return stub_->Method(ctx.get(), req, res);                                             \
  }
HOST_CALL(ParseCLI, ParseCLIReq, ParseCLIRes)
HOST_CALL(Connect, ConnectReq, ConnectRes)
HOST_CALL(MockConnect, ConnectReq, ConnectRes)
HOST_CALL(GetData, DataReq, DataRes)
HOST_CALL(StoreData, StoreReq, StoreRes)
HOST_CALL(Heartbeat, HeartbeatReq, HeartbeatRes)
HOST_CALL(Disconnect, DisconnectReq, DisconnectRes)
HOST_CALL(Shutdown, ShutdownReq, ShutdownRes)
#undef HOST_CALL

grpc::Status ProviderClient::RawCall(const std::string& method, const std::string& request, std::string* response) {
  grpc::Slice slice(request);
  grpc::ByteBuffer in(&slice, 1), out;
  auto ctx = Ctx();
  grpc::internal::RpcMethod m(method.c_str(), grpc::internal::RpcMethod::NORMAL_RPC);
  auto st = grpc::internal::BlockingUnaryCall<grpc::ByteBuffer, grpc::ByteBuffer>(channel_.get(), m, ctx.get(), in, &out);
  // Cleared before the status check, so a failed call leaves it empty rather than holding earlier
  // bytes.
  response->clear();
  if (st.ok()) {
    std::vector<grpc::Slice> slices;
    // The buffer may hold several slices; appending them in order rebuilds the whole reply.
    out.Dump(&slices);
    for (auto& s : slices) response->append(reinterpret_cast<const char*>(s.begin()), s.size());
  }
  return st;
}

void RecordingCallback::AddRecording(const pb::ResourceData& rd) {
  utils::MutexLock lock(mu_);
  // A later recording for the same name and id replaces the earlier one.
  recordings_[Key(rd.Name, rd.Id)] = rd;
}

int RecordingCallback::recording_requests() const {
  utils::MutexLock lock(mu_);
  return recording_requests_;
}

grpc::Status RecordingCallback::Collect(grpc::ServerContext*, const pb::DataRes*, pb::CollectRes*) {
  return grpc::Status::OK;
}

grpc::Status RecordingCallback::GetRecording(grpc::ServerContext*, const pb::DataReq* req, pb::ResourceData* res) {
  utils::MutexLock lock(mu_);
  // Counted on every request, whether or not a recording is found.
  ++recording_requests_;
  auto it = recordings_.find(Key(req->Resource, req->ResourceId));
  // On a miss, res stays untouched and the status is still OK.
  if (it != recordings_.end()) *res = it->second;
  return grpc::Status::OK;
}

grpc::Status RecordingCallback::GetData(grpc::ServerContext*, const pb::DataReq* req, pb::DataRes* res) {
  // Every request gets an error inside an OK response, so the plugin sees a provider error, not a
  // failed call.
  res->Error = "no shared resource " + req->Resource;
  return grpc::Status::OK;
}

}  // namespace plugin::host
