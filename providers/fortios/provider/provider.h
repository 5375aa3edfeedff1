// The FortiOS provider's service: the plugin service with the three operations each provider
// adds. ParseCLI turns the host's flags into an asset with one connection, Connect makes (or
// finds) the connection's runtime, detects the device's platform and reports the asset, and
// MockConnect refuses. A Connect that fails leaves no runtime behind. Errors that reach the host
// never carry an API token, whatever text the device put in them.
#pragma once

#include <memory>

#include "plugin.vt.grpc.h"
#include "providers-sdk/v1/plugin/service.h"
#include "upstream.vt.h"

namespace fortios::provider {

namespace pb = ::brastel::providers::v1;

// The namespace of the platform ids this provider reports: "//" + authority +
// "/runtime/fortios/hostname/" + the device's host. The host uses the same text.
inline constexpr const char* kPlatformIdAuthority = "platformid.kelvor.net";

class Service final : public plugin::Service {
 public:
  utils::Expected<pb::ParseCLIRes> ParseCLI(const pb::ParseCLIReq& req) override;
  utils::Expected<pb::ConnectRes> Connect(pb::ConnectReq& req, std::shared_ptr<plugin::ProviderCallback> callback) override;
  utils::Expected<pb::ConnectRes> MockConnect(pb::ConnectReq& req,
                                              std::shared_ptr<plugin::ProviderCallback> callback) override;
  utils::Expected<pb::DataRes> GetData(const pb::DataReq& req) override;
  utils::Expected<pb::StoreRes> StoreData(const pb::StoreReq& req) override;
  // Ends every device transfer in flight.
  void Stopping() override;

 private:
  utils::Expected<pb::ConnectRes> doConnect(pb::ConnectReq& req, std::shared_ptr<plugin::ProviderCallback> callback);
  utils::Expected<std::shared_ptr<plugin::Runtime>> connect(pb::ConnectReq& req, const std::shared_ptr<pb::Asset>& asset,
                                                           const std::shared_ptr<plugin::ProviderCallback>& callback,
                                                           bool* created);
  utils::Error detect(pb::Asset& asset, plugin::Runtime& runtime);
};

// The platform link's client for a connect request that carries upstream settings; the runtime
// keeps it. Isolated here because it is the provider's only use of the platform link.
utils::Expected<std::shared_ptr<upstream::UpstreamClient>> InitUpstreamClient(
    const ::kelvor::vesk::upstream::v1::UpstreamConfig& cfg);

}  // namespace fortios::provider
