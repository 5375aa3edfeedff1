// gRPC glue for the generated records: the "proto" codec through our own SizeVT/MarshalVT/UnmarshalVT
// (grpc::SerializationTraits), the server-side request wrapper whose decode errors read
// "grpc: error unmarshalling request: ...", and the blocking client call that decodes the answer
// itself so a decode failure reads "grpc: failed to unmarshal the received message: ...".
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/impl/rpc_service_method.h>
#include <grpcpp/impl/serialization_traits.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/method_handler.h>
#include <grpcpp/support/slice.h>
#include <grpcpp/support/status.h>
#include <grpcpp/support/sync_stream.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "proto/runtime/vt.h"
#include "utils/huge_pages.h"

namespace vt::grpcglue {

// Calls fn(bytes) with the flattened content of the buffer (no copy when it is one slice) and
// clears the buffer afterwards, as the stock codec does. An absent buffer reads as no bytes.
template <class Fn>
grpc::Status WithFlatBytes(grpc::ByteBuffer* buffer, Fn&& fn) {
  if (buffer == nullptr || !buffer->Valid()) return fn(std::string_view());
  grpc::Slice slice;
  if (!buffer->TrySingleSlice(&slice).ok()) {
    grpc::Status st = buffer->DumpToSingleSlice(&slice);
    if (!st.ok()) {
      buffer->Clear();
      return st;
    }
  }
  grpc::Status st = fn(std::string_view(reinterpret_cast<const char*>(slice.begin()), slice.size()));
  buffer->Clear();
  return st;
}

// Encodes msg into one exactly sized slice.
template <class T>
grpc::Status Serialize(const T& msg, grpc::ByteBuffer* buffer, bool* own_buffer) {
  size_t n = msg.SizeVT();
  grpc::Slice slice(n);
  if (n) msg.MarshalToSizedBufferVT(const_cast<uint8_t*>(slice.begin()), n);
  grpc::ByteBuffer tmp(&slice, 1);
  buffer->Swap(&tmp);
  *own_buffer = true;
  return grpc::Status::OK;
}

// A message from this size up is decoded into heap room made ready for it (see Deserialize).
inline constexpr size_t kLargeMessage = size_t{128} << 10;
// The least room made ready for it: a few huge pages.
inline constexpr size_t kDecodeRoom = size_t{16} << 20;

// Decodes into msg; a codec error becomes INTERNAL with `prefix` and the codec's text. A large
// message (the answer of a list field holds a record per element) makes about eight times its size
// in small blocks, its flat copy first: the heap of the decoding thread grows in one step, on huge
// pages, instead of a page at a time (utils::ReserveHeap, in processes that asked for it).
template <class T>
grpc::Status Deserialize(grpc::ByteBuffer* buffer, T* msg, std::string_view prefix = {}) {
  if (buffer != nullptr && buffer->Valid()) {
    if (size_t n = buffer->Length(); n >= kLargeMessage) utils::ReserveHeap(std::max(8 * n, kDecodeRoom));
  }
  return WithFlatBytes(buffer, [&](std::string_view bytes) {
    utils::Error err = msg->UnmarshalVT(bytes);
    if (!err) return grpc::Status::OK;
    std::string text(prefix);
    text += err.Message();
    return grpc::Status(grpc::StatusCode::INTERNAL, text);
  });
}

// The codec for one record type; the generated code specialises grpc::SerializationTraits with it.
template <class T>
struct Traits {
  static grpc::Status Serialize(const T& msg, grpc::ByteBuffer* buffer, bool* own_buffer) {
    return grpcglue::Serialize(msg, buffer, own_buffer);
  }
  static grpc::Status Deserialize(grpc::ByteBuffer* buffer, T* msg) { return grpcglue::Deserialize(buffer, msg); }
};

// A request as the server decodes it: the record itself, with the server's error prefix.
template <class T>
struct ServerRequest : T {};

// Handler of a unary method of a generated service.
template <class Service, class Req, class Res>
grpc::internal::RpcMethodHandler<Service, ServerRequest<Req>, Res> * UnaryHandler(
    grpc::Status (Service::*method)(grpc::ServerContext*, const Req*, Res*), Service* service) {
  return new grpc::internal::RpcMethodHandler<Service, ServerRequest<Req>, Res>(
      [method](Service* s, grpc::ServerContext* ctx, const ServerRequest<Req>* req, Res* res) {
        return (s->*method)(ctx, static_cast<const Req*>(req), res);
      },
      service);
}

// Handler of a server-streaming method.
template <class Service, class Req, class Res>
grpc::internal::ServerStreamingHandler<Service, ServerRequest<Req>, Res>* ServerStreamingHandler(
    grpc::Status (Service::*method)(grpc::ServerContext*, const Req*, grpc::ServerWriter<Res>*), Service* service) {
  return new grpc::internal::ServerStreamingHandler<Service, ServerRequest<Req>, Res>(
      [method](Service* s, grpc::ServerContext* ctx, const ServerRequest<Req>* req, grpc::ServerWriter<Res>* w) {
        return (s->*method)(ctx, static_cast<const Req*>(req), w);
      },
      service);
}

inline constexpr std::string_view kRequestPrefix = "grpc: error unmarshalling request: ";
inline constexpr std::string_view kResponsePrefix = "grpc: failed to unmarshal the received message: ";

// A blocking unary call that decodes the answer with our codec and reports its error text.
template <class Req, class Res>
grpc::Status BlockingUnary(grpc::ChannelInterface* channel, const grpc::internal::RpcMethod& method,
                           grpc::ClientContext* context, const Req& request, Res* response) {
  grpc::ByteBuffer raw;
  grpc::Status st = grpc::internal::BlockingUnaryCall<Req, grpc::ByteBuffer>(channel, method, context, request, &raw);
  if (!st.ok()) return st;
  return Deserialize(&raw, response, kResponsePrefix);
}

}  // namespace vt::grpcglue

namespace grpc {

template <class T>
class SerializationTraits<vt::grpcglue::ServerRequest<T>, void> {
 public:
  static Status Serialize(const vt::grpcglue::ServerRequest<T>& msg, ByteBuffer* buffer, bool* own_buffer) {
    return vt::grpcglue::Serialize(static_cast<const T&>(msg), buffer, own_buffer);
  }
  static Status Deserialize(ByteBuffer* buffer, vt::grpcglue::ServerRequest<T>* msg) {
    return vt::grpcglue::Deserialize(buffer, static_cast<T*>(msg), vt::grpcglue::kRequestPrefix);
  }
};

}  // namespace grpc
