/*
 * Sends the host's typed provider calls over a gRPC channel, each under its own 120-second
 * deadline, plus a raw call that sends already-encoded request bytes to a method path and returns
 * the reply's bytes. The recording callback stores recordings under a name-plus-id key behind a
 * mutex, answers GetRecording from them while counting requests, accepts Collect doing nothing,
 * and answers every GetData with an error.
 */
#include "tools/testhost/provider_client.h"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/impl/codegen/client_unary_call.h>
#include <grpcpp/impl/codegen/rpc_method.h>
#include <grpcpp/support/byte_buffer.h>

namespace testhost {
namespace {

std::unique_ptr<grpc::ClientContext> Ctx() {
  auto ctx = std::make_unique<grpc::ClientContext>();
  // A fresh context per call, because a ClientContext serves one call only; the deadline counts
  // from the call's start.
  ctx->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(120));
  return ctx;
}

// The NUL separator keeps pairs apart: ("a", "bc") and ("ab", "c") would otherwise both give
// "abc".
std::string Key(const std::string& name, const std::string& id) { return name + '\0' + id; }

}  // namespace

ProviderClient::ProviderClient(std::shared_ptr<grpc::Channel> channel)
    : channel_(channel), stub_(pb::ProviderPlugin::NewStub(channel)) {}
ProviderClient::~ProviderClient() = default;

#define TESTHOST_CALL(Method, Req, Res)                                    \
  grpc::Status ProviderClient::Method(const pb::Req& req, pb::Res* res) { \
    auto ctx = Ctx();                                                      \
    return stub_->Method(ctx.get(), req, res);                             \
  }
TESTHOST_CALL(ParseCLI, ParseCLIReq, ParseCLIRes)
TESTHOST_CALL(Connect, ConnectReq, ConnectRes)
TESTHOST_CALL(MockConnect, ConnectReq, ConnectRes)
TESTHOST_CALL(GetData, DataReq, DataRes)
TESTHOST_CALL(StoreData, StoreReq, StoreRes)
TESTHOST_CALL(Heartbeat, HeartbeatReq, HeartbeatRes)
TESTHOST_CALL(Disconnect, DisconnectReq, DisconnectRes)
TESTHOST_CALL(Shutdown, ShutdownReq, ShutdownRes)
#undef TESTHOST_CALL

grpc::Status ProviderClient::RawCall(const std::string& method, const std::string& request, std::string* response) {
  grpc::Slice slice(request);
  grpc::ByteBuffer in(&slice, 1), out;
  auto ctx = Ctx();
  grpc::internal::RpcMethod m(method.c_str(), grpc::internal::RpcMethod::NORMAL_RPC);
  auto st = grpc::internal::BlockingUnaryCall<grpc::ByteBuffer, grpc::ByteBuffer>(channel_.get(), m, ctx.get(), in, &out);
  // Cleared before the status check, so a failed call leaves the response empty.
  response->clear();
  if (st.ok()) {
    std::vector<grpc::Slice> slices;
    // The reply may arrive in several slices; they are joined in order.
    out.Dump(&slices);
    for (auto& s : slices) response->append(reinterpret_cast<const char*>(s.begin()), s.size());
  }
  return st;
}

void RecordingCallback::AddRecording(const pb::ResourceData& rd) {
  std::lock_guard<std::mutex> lock(mu_);
  // A later recording with the same name and id replaces the earlier one.
  recordings_[Key(rd.Name, rd.Id)] = rd;
}

int RecordingCallback::recording_requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return recording_requests_;
}

grpc::Status RecordingCallback::Collect(grpc::ServerContext*, const pb::DataRes*, pb::CollectRes*) {
  return grpc::Status::OK;
}

grpc::Status RecordingCallback::GetRecording(grpc::ServerContext*, const pb::DataReq* req, pb::ResourceData* res) {
  std::lock_guard<std::mutex> lock(mu_);
  ++recording_requests_;
  auto it = recordings_.find(Key(req->Resource, req->ResourceId));
  // A key with no recording still answers OK, leaving res untouched.
  if (it != recordings_.end()) *res = it->second;
  return grpc::Status::OK;
}

grpc::Status RecordingCallback::GetData(grpc::ServerContext*, const pb::DataReq* req, pb::DataRes* res) {
  // The failure travels in the answer's Error while the call itself succeeds.
  res->Error = "no shared resource " + req->Resource;
  return grpc::Status::OK;
}

}  // namespace testhost
