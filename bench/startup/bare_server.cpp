// The anchor for the provider's start-up: a bare gRPC synchronous server on a Unix socket that
// writes a handshake-like line once it serves, then serves until killed. It serves one unary
// method that answers its request (a synchronous server needs one), and nothing else.
//   bench_bare_server [--exit]
// --exit ends the program as soon as main runs (loading and static initialisation only).
// bench_bare_server_services is the same server with the serving layer's health and reflection
// services (with the protobuf library), which the provider also starts, to show what they cost on
// their own. It links them as the provider does, protobuf from its static
// archive; both servers load gRPC itself as shared libraries, as the provider does.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <absl/synchronization/mutex.h>
#include <grpc/support/log.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/codegen/method_handler.h>
#include <grpcpp/impl/codegen/rpc_service_method.h>
#include <grpcpp/support/byte_buffer.h>
#if defined(WITH_SERVICES)
#include "providers-sdk/v1/plugin/serving/health.h"
#include "providers-sdk/v1/plugin/serving/reflection.h"
#endif

namespace {

// A synchronous server starts only with at least one synchronous method.
class Echo : public grpc::Service {
 public:
  Echo() {
    AddMethod(new grpc::internal::RpcServiceMethod(
        "/bare.Echo/Call", grpc::internal::RpcMethod::NORMAL_RPC,
        new grpc::internal::RpcMethodHandler<Echo, grpc::ByteBuffer, grpc::ByteBuffer>(
            [](Echo*, grpc::ServerContext*, const grpc::ByteBuffer* req, grpc::ByteBuffer* res) {
              *res = *req;
              return grpc::Status::OK;
            },
            this)));
  }
};

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--exit") == 0) _exit(0);
  }
  gpr_set_log_function([](gpr_log_func_args*) {});
  // At its best, as the provider runs: without the lock-order checking of the system's abseil.
#ifdef NDEBUG
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
#endif
  const char* dir = std::getenv("PLUGIN_UNIX_SOCKET_DIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/bare" + std::to_string(::getpid());
  Echo echo;
#if defined(WITH_SERVICES)
  plugin::serving::Health health;
#endif
  grpc::ServerBuilder builder;
#if defined(WITH_SERVICES)
  builder.SetOption(plugin::serving::ReflectionOption());
  builder.SetOption(health.Option());
#endif
  builder.RegisterService(&echo);
  builder.AddListeningPort("unix:" + path, grpc::InsecureServerCredentials());
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) return 1;
  std::string line = "1|1|unix|" + path + "|grpc|\n";
  if (::write(1, line.data(), line.size()) < 0) return 1;
  server->Wait();
  return 0;
}
