/*
 * Serves the provider RPCs by forwarding each request to the provider and turning its Expected
 * result into a gRPC status and response. Every method but Heartbeat runs inside Guarded, which
 * logs an exception with a stack and answers Internal. Connect first dials the host's callback
 * server through the broker and hands the provider a callback client on that channel; it also ties
 * CallAbandoned to the call's cancellation. The callback client sends raw byte buffers and decodes
 * the replies itself. Error texts in data responses are reduced to valid UTF-8 in both directions.
 */
#include "providers-sdk/v1/plugin/grpc.h"

#include <execinfo.h>

#include <exception>
#include <typeinfo>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/impl/codegen/client_unary_call.h>
#include <grpcpp/impl/codegen/rpc_method.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/byte_buffer.h>

#include "dravon-rpc/internal/status/error.h"
#include "dravon-rpc/status/status.h"
#include "logger/logger.h"
#include "providers-sdk/v1/plugin/call.h"

namespace plugin {
namespace {

// Captures at most 64 frames. backtrace_symbols returns one malloc'd block, so a single free
// releases it; if that block is null, each frame prints as "?".
std::string StackText() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  char** names = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += names ? names[i] : "?";
    out += '\n';
  }
  std::free(names);
  return out;
}

// Runs `fn` and turns an exception into the Internal status the host expects.
template <class Fn>
::grpc::Status Guarded(const char* method, Fn&& fn) {
  // A normal return leaves through the try block, so logging and the Internal status happen only
  // after a throw. For example, runtime_error("x") thrown in GetData answers "panic in provider
  // GetData: x".
  std::string what;
  try {
    return fn();
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  logger::Error().Str("method", method).Str("panic", what).Str("stack", StackText()).Msg("recovered panic in provider");
  return ::grpc::Status(::grpc::StatusCode::INTERNAL, std::string("panic in provider ") + method + ": " + what);
}

// On error the response is left untouched and the status comes from ToStatus.
template <class Res>
::grpc::Status Answer(utils::Expected<Res>&& r, Res* out) {
  if (!r) return ToStatus(r.error());
  *out = std::move(*r);
  return ::grpc::Status::OK;
}

// A unary call that decodes the answer itself, so a decoding failure keeps the codec's text.
template <class Req, class Res>
utils::Expected<Res> CallHost(::grpc::Channel* channel, const char* path, const Req& req) {
  // Sends the request as a single slice through a generic blocking unary method at `path`, so no
  // generated stub is needed.
  std::string bytes = req.MarshalVT();
  ::grpc::Slice slice(bytes);
  ::grpc::ByteBuffer in(&slice, 1), out;
  ::grpc::ClientContext ctx;
  ::grpc::internal::RpcMethod method(path, ::grpc::internal::RpcMethod::NORMAL_RPC);
  ::grpc::Status st = ::grpc::internal::BlockingUnaryCall<::grpc::ByteBuffer, ::grpc::ByteBuffer>(
      channel, method, &ctx, in, &out);
  // A transport failure keeps gRPC's code and message.
  if (!st.ok()) {
    return dravon::status::Error(static_cast<dravon::codes::Code>(st.error_code()), st.error_message());
  }
  // The reply can arrive in several slices, so they are joined before decoding.
  std::vector<::grpc::Slice> slices;
  out.Dump(&slices);
  std::string data;
  for (auto& s : slices) data.append(reinterpret_cast<const char*>(s.begin()), s.size());
  Res res;
  if (auto err = res.UnmarshalVT(data)) {
    return dravon::status::Error(dravon::codes::Code::Internal,
                                 "grpc: failed to unmarshal the received message: " + err.Message());
  }
  return res;
}

// Reports whether `p` starts a well-formed UTF-8 sequence within `n` bytes, and its length. Lead
// bytes 0x80 to 0xC1 and 0xF5 to 0xFF are rejected outright. For example, E2 82 AC builds 0x02,
// then 0x82, then 0x20AC, with length 3.
bool DecodeRune(const unsigned char* p, size_t n, size_t* len) {
  unsigned char c = p[0];
  if (c < 0x80) {
    *len = 1;
    return true;
  }
  uint32_t cp;
  size_t need;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    cp = c & 0x07;
  } else {
    return false;
  }
  // A sequence cut off by the end of the text fails.
  if (n < need) return false;
  for (size_t i = 1; i < need; ++i) {
    if ((p[i] & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // Rejects overlong 3- and 4-byte forms, values above U+10FFFF and surrogates; for example, ED A0
  // 80 decodes to 0xD800 and fails.
  if ((need == 3 && cp < 0x800) || (need == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return false;
  }
  *len = need;
  return true;
}

}  // namespace

// The first pass finds the valid prefix, so fully valid text returns without a copy. After that,
// bad bytes are skipped one at a time so decoding can resynchronise: "a", FF, "b" becomes "ab",
// and E2, 82, "x" becomes "x".
std::string sanitizeUtf8(std::string text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size(), i = 0, len = 0;
  while (i < n && DecodeRune(p + i, n - i, &len)) i += len;
  if (i == n) return text;
  std::string out(text, 0, i);
  while (i < n) {
    if (DecodeRune(p + i, n - i, &len)) {
      out.append(text, i, len);
      i += len;
    } else {
      ++i;
    }
  }
  return out;
}

::grpc::Status ToStatus(const utils::Error& err) {
  if (auto* st = err.As<dravon::internal::status::Error>()) {
    // Status errors keep their code and message.
    return ::grpc::Status(static_cast<::grpc::StatusCode>(st->GRPCStatus().Code()), st->GRPCStatus().Message());
  }
  return ::grpc::Status(::grpc::StatusCode::UNKNOWN, err.Message());
}

::grpc::Status GRPCServer::Heartbeat(::grpc::ServerContext*, const pb::HeartbeatReq* req, pb::HeartbeatRes* res) {
  // Called directly, without Guarded.
  return Answer(impl_->Heartbeat(*req), res);
}

::grpc::Status GRPCServer::ParseCLI(::grpc::ServerContext*, const pb::ParseCLIReq* req, pb::ParseCLIRes* res) {
  return Guarded("ParseCLI", [&] { return Answer(impl_->ParseCLI(*req), res); });
}

::grpc::Status GRPCServer::connect(const pb::ConnectReq* req, pb::ConnectRes* res, bool mock) {
  // A failed dial answers before the provider sees the request.
  auto channel = broker_->Dial(req->CallbackServer);
  if (!channel) return ToStatus(channel.error());
  auto callback = std::make_shared<GRPCProviderCallbackClient>(*channel);
  // The request belongs to this call; the provider may record options in its asset.
  auto& mutable_req = const_cast<pb::ConnectReq&>(*req);
  return Answer(mock ? impl_->MockConnect(mutable_req, callback) : impl_->Connect(mutable_req, callback), res);
}

::grpc::Status GRPCServer::Connect(::grpc::ServerContext* ctx, const pb::ConnectReq* req, pb::ConnectRes* res) {
  // A connect the host no longer waits for stops checking its device (a connect that fails
  // leaves nothing behind, so cutting it short is safe).
  CallScope scope([ctx] { return ctx && ctx->IsCancelled(); });
  // The scope covers the whole guarded call, so CallAbandoned on this thread follows the context's
  // cancellation. MockConnect sets no scope.
  return Guarded("Connect", [&] { return connect(req, res, false); });
}

::grpc::Status GRPCServer::MockConnect(::grpc::ServerContext*, const pb::ConnectReq* req, pb::ConnectRes* res) {
  return Guarded("MockConnect", [&] { return connect(req, res, true); });
}

::grpc::Status GRPCServer::Disconnect(::grpc::ServerContext*, const pb::DisconnectReq* req, pb::DisconnectRes* res) {
  return Guarded("Disconnect", [&] { return Answer(impl_->Disconnect(*req), res); });
}

::grpc::Status GRPCServer::Shutdown(::grpc::ServerContext*, const pb::ShutdownReq* req, pb::ShutdownRes* res) {
  return Guarded("Shutdown", [&] { return Answer(impl_->Shutdown(*req), res); });
}

::grpc::Status GRPCServer::GetData(::grpc::ServerContext*, const pb::DataReq* req, pb::DataRes* res) {
  return Guarded("GetData", [&] {
    auto r = impl_->GetData(*req);
    if (!r) return ToStatus(r.error());
    *res = std::move(*r);
    // Only Error is cleaned, after the provider's result has been moved into the response.
    res->Error = sanitizeUtf8(std::move(res->Error));
    return ::grpc::Status::OK;
  });
}

::grpc::Status GRPCServer::StoreData(::grpc::ServerContext*, const pb::StoreReq* req, pb::StoreRes* res) {
  return Guarded("StoreData", [&] { return Answer(impl_->StoreData(*req), res); });
}

utils::Error GRPCProviderCallbackClient::Collect(const pb::DataRes& req) {
  auto r = CallHost<pb::DataRes, pb::CollectRes>(channel_.get(), "/brastel.providers.v1.ProviderCallback/Collect", req);
  // The CollectRes content is dropped; an empty Error means success.
  return r ? utils::Error() : r.error();
}

utils::Expected<pb::DataRes> GRPCProviderCallbackClient::GetData(const pb::DataReq& req) {
  auto r = CallHost<pb::DataReq, pb::DataRes>(channel_.get(), "/brastel.providers.v1.ProviderCallback/GetData", req);
  if (!r) return r.error();
  // The host's error text is cleaned the same way as the server's own.
  r->Error = sanitizeUtf8(std::move(r->Error));
  return r;
}

utils::Expected<vt::Ptr<pb::ResourceData>> GRPCProviderCallbackClient::GetRecording(const pb::DataReq& req) {
  auto r = CallHost<pb::DataReq, pb::ResourceData>(channel_.get(),
                                                    "/brastel.providers.v1.ProviderCallback/GetRecording", req);
  if (!r) return r.error();
  vt::Ptr<pb::ResourceData> out;
  out.emplace(std::move(*r));
  return out;
}

}  // namespace plugin
