/*
 * Serves grpc.health.v1.Health without generated code. Check and Watch take and return raw byte
 * buffers: a small protobuf wire parser decodes the request and the reply is encoded by hand. A
 * mutex-guarded map from service name to status, paired with a condition variable, lets Set and
 * Shutdown wake any Watch loops. Health owns the service, and a builder option hands the server a
 * plugin that registers it without ownership.
 */
#include "providers-sdk/v1/plugin/serving/health.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include <grpcpp/impl/codegen/method_handler.h>
#include <grpcpp/impl/codegen/rpc_service_method.h>
#include <grpcpp/impl/server_builder_option.h>
#include <grpcpp/impl/server_builder_plugin.h>
#include <grpcpp/impl/server_initializer.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/sync_stream.h>

#include "utils/sync.h"

namespace plugin::serving {
namespace {

// grpc.health.v1.HealthCheckResponse.ServingStatus
enum ServingStatus : uint8_t { kServing = 1, kNotServing = 2, kServiceUnknown = 3 };

// The `service` field (1) of a HealthCheckRequest; other fields are skipped. Nothing when the
// message does not parse.
std::optional<std::string> ServiceOf(const grpc::ByteBuffer& buffer) {
  // The buffer may be split across several slices, so they are joined before parsing.
  std::vector<grpc::Slice> slices;
  if (!buffer.Dump(&slices).ok()) return std::nullopt;
  std::string bytes;
  for (const auto& s : slices) bytes.append(reinterpret_cast<const char*>(s.begin()), s.size());
  size_t at = 0;
  // Reads 7 bits per byte, low bits first, while the high bit is set. For example, 0x96 0x01
  // decodes to 0x16 | 1<<7 = 150. It fails on truncated input or after ten bytes.
  auto varint = [&](uint64_t* out) {
    *out = 0;
    for (int shift = 0; shift < 64 && at < bytes.size(); shift += 7) {
      const auto b = static_cast<uint8_t>(bytes[at++]);
      *out |= static_cast<uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  };
  std::string service;
  while (at < bytes.size()) {
    uint64_t tag = 0, n = 0;
    // Field number 0 is not valid on the wire.
    if (!varint(&tag) || (tag >> 3) == 0) return std::nullopt;
    // Wire types: 0 varint, 1 fixed 64-bit, 2 length-delimited, 5 fixed 32-bit. Group types 3 and
    // 4 are rejected.
    switch (tag & 7) {
      case 0:
        if (!varint(&n)) return std::nullopt;
        break;
      case 1:
      case 5: {
        const size_t width = (tag & 7) == 1 ? 8 : 4;
        if (bytes.size() - at < width) return std::nullopt;
        at += width;
        break;
      }
      case 2:
        // Lengths beyond the remaining bytes are rejected before the copy.
        if (!varint(&n) || n > bytes.size() - at) return std::nullopt;
        // A later field 1 replaces an earlier one. A request with no field gives "", the server as
        // a whole.
        if ((tag >> 3) == 1) service.assign(bytes, at, n);
        at += n;
        break;
      default:
        return std::nullopt;
    }
  }
  return service;
}

grpc::ByteBuffer ResponseOf(ServingStatus status) {
  // 0x08 is the tag of field 1 as a varint; status values below 128 fit in one byte, e.g.
  // kNotServing gives {0x08, 0x02}.
  const char bytes[2] = {0x08, static_cast<char>(status)};
  grpc::Slice slice(bytes, sizeof bytes);
  return grpc::ByteBuffer(&slice, 1);
}

}  // namespace

class HealthService final : public grpc::Service {
 public:
  HealthService() {
    statuses_[""] = kServing;
    // The handlers receive this service as `self` and call its private methods.
    AddMethod(new grpc::internal::RpcServiceMethod(
        "/grpc.health.v1.Health/Check", grpc::internal::RpcMethod::NORMAL_RPC,
        new grpc::internal::RpcMethodHandler<HealthService, grpc::ByteBuffer, grpc::ByteBuffer>(
            [](HealthService* self, grpc::ServerContext*, const grpc::ByteBuffer* req, grpc::ByteBuffer* res) {
              return self->Check(*req, res);
            },
            this)));
    AddMethod(new grpc::internal::RpcServiceMethod(
        "/grpc.health.v1.Health/Watch", grpc::internal::RpcMethod::SERVER_STREAMING,
        new grpc::internal::ServerStreamingHandler<HealthService, grpc::ByteBuffer, grpc::ByteBuffer>(
            [](HealthService* self, grpc::ServerContext* ctx, const grpc::ByteBuffer* req,
               grpc::ServerWriter<grpc::ByteBuffer>* writer) { return self->Watch(ctx, *req, writer); },
            this)));
  }

  void Set(const std::string& service, ServingStatus status) {
    utils::MutexLock lock(mu_);
    // After Shutdown the map is frozen.
    if (shut_down_) return;
    statuses_[service] = status;
    cv_.notify_all();
  }

  void Shutdown() {
    utils::MutexLock lock(mu_);
    if (shut_down_) return;
    shut_down_ = true;
    // Names are kept, so Check answers NOT_SERVING rather than NOT_FOUND for them.
    for (auto& [name, status] : statuses_) status = kNotServing;
    cv_.notify_all();
  }

 private:
  grpc::Status Check(const grpc::ByteBuffer& req, grpc::ByteBuffer* res) {
    auto service = ServiceOf(req);
    if (!service) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "could not parse request");
    ServingStatus status = Current(*service);
    if (status == kServiceUnknown) return grpc::Status(grpc::StatusCode::NOT_FOUND, "service name unknown");
    *res = ResponseOf(status);
    return grpc::Status::OK;
  }

  // The current status, then each change, until the call ends.
  grpc::Status Watch(grpc::ServerContext* ctx, const grpc::ByteBuffer& req, grpc::ServerWriter<grpc::ByteBuffer>* writer) {
    auto service = ServiceOf(req);
    if (!service) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "could not parse request");
    // `sent` starts empty, so the current status, SERVICE_UNKNOWN included, goes out at once.
    std::optional<ServingStatus> sent;
    for (;;) {
      ServingStatus status;
      {
        utils::UniqueLock lock(mu_);
        while ((status = StatusLocked(*service)) == sent) {
          if (ctx->IsCancelled()) return grpc::Status::OK;
          // Nothing signals the condition variable on cancellation, so the 100 ms timeout is what
          // lets a cancelled call be noticed.
          cv_.wait_for(lock.Native(), std::chrono::milliseconds(100));
        }
      }
      // The write happens outside the lock. Changes made in between collapse to the latest one, so
      // a flip that returns to the sent status sends nothing. A failed write means the stream is
      // gone.
      if (!writer->Write(ResponseOf(status))) return grpc::Status::OK;
      sent = status;
    }
  }

  ServingStatus Current(const std::string& service) {
    utils::MutexLock lock(mu_);
    return StatusLocked(service);
  }

  ServingStatus StatusLocked(const std::string& service) SYNC_REQUIRES(mu_) {
    auto it = statuses_.find(service);
    return it == statuses_.end() ? kServiceUnknown : it->second;
  }

  utils::Mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, ServingStatus> statuses_ SYNC_GUARDED_BY(mu_);
  bool shut_down_ SYNC_GUARDED_BY(mu_) = false;
};

namespace {

// has_sync_methods returning true makes the server run synchronous threads for this service.
class HealthPlugin final : public grpc::ServerBuilderPlugin {
 public:
  explicit HealthPlugin(HealthService* service) : service_(service) {}
  std::string name() override { return "plugin_health"; }
  void InitServer(grpc::ServerInitializer* si) override { si->RegisterService(shared_); }
  void Finish(grpc::ServerInitializer*) override {}
  void ChangeArguments(const std::string&, void*) override {}
  bool has_sync_methods() const override { return true; }

 private:
  // Not owned; the service belongs to Health.
  HealthService* service_;
  // The initializer takes shared ownership; the service itself belongs to its Health.
  std::shared_ptr<grpc::Service> shared_{std::shared_ptr<grpc::Service>(), service_};
};

class HealthBuilderOption final : public grpc::ServerBuilderOption {
 public:
  explicit HealthBuilderOption(HealthService* service) : service_(service) {}
  void UpdateArguments(grpc::ChannelArguments*) override {}
  void UpdatePlugins(std::vector<std::unique_ptr<grpc::ServerBuilderPlugin>>* plugins) override {
    plugins->push_back(std::make_unique<HealthPlugin>(service_));
  }

 private:
  HealthService* service_;
};

}  // namespace

// The server as a whole is reported serving from construction.
Health::Health() : service_(std::make_unique<HealthService>()) {}
Health::~Health() = default;

void Health::SetServing(const std::string& service, bool serving) {
  service_->Set(service, serving ? kServing : kNotServing);
}

void Health::Shutdown() { service_->Shutdown(); }

std::unique_ptr<grpc::ServerBuilderOption> Health::Option() {
  // The option holds only a raw pointer to the service.
  return std::make_unique<HealthBuilderOption>(service_.get());
}

}  // namespace plugin::serving
