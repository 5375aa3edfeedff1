// The standard gRPC health service (grpc.health.v1.Health: Check and Watch), served by the
// server's synchronous threads. gRPC's own implementation runs on a completion queue of its own
// with a pool of threads, all started before the server serves: this one costs the start-up
// nothing beyond its methods.
#pragma once

#include <memory>
#include <string>

namespace grpc {
class ServerBuilderOption;
}  // namespace grpc

namespace plugin::serving {

class HealthService;

// The statuses the health service reports, by service name; the server as a whole ("") is
// serving from the start. Must outlive the server it is added to.
class Health {
 public:
  Health();
  ~Health();
  Health(const Health&) = delete;
  Health& operator=(const Health&) = delete;

  void SetServing(const std::string& service, bool serving);
  // Every service is reported not serving from now on, and statuses no longer change; the
  // server is stopping.
  void Shutdown();

  // A builder option that adds the service to the server. The service is registered after the
  // server's own services and those of the options set before this one.
  std::unique_ptr<grpc::ServerBuilderOption> Option();

 private:
  std::unique_ptr<HealthService> service_;
};

}  // namespace plugin::serving
