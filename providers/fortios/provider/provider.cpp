/*
 * Builds the provider's answers to the host's calls. ParseCLI checks the flags in order (hostname,
 * then token, then the two boolean options) and fails at the first one that is wrong. doConnect
 * moves the asset out of the request, gets a runtime from AddRuntime through a factory, and
 * detects the platform only when the asset has none. When detection fails, or when the host has
 * abandoned the call, doConnect drops the runtime, but only if this call created it. The public
 * entry points pass every error through MaskSecrets before it reaches the host.
 */
#include "providers/fortios/provider/provider.h"

#include <stdexcept>

#include "llx/convert.h"
#include "logger/logger.h"
#include "providers-sdk/v1/plugin/call.h"
#include "providers/fortios/connection/connection.h"
#include "providers/fortios/connection/rest_client.h"
#include "providers/fortios/resources/fortios_firmware.h"
#include "providers/fortios/resources/registry.h"
#include "types/types.h"

namespace fortios::provider {
namespace {

// The value bytes of a flag as text; an absent value is empty.
std::string flagText(const vt::Ptr<vesk::llx::Primitive>& p) { return p ? p->Value.str() : std::string(); }

// A boolean flag as the option text "true" or "false"; any other kind of value is a fault of the
// caller that breaks the call off.
std::string boolOption(const std::string& flag, const vesk::llx::Primitive& p) {
  // Only a value that converts to a bool passes; a flag sent as the text "yes", for example, has a
  // string type and throws with that type's label.
  auto raw = llx::RawDataOf(p);
  if (const bool* b = std::get_if<bool>(&raw->Value)) return *b ? "true" : "false";
  throw std::invalid_argument("flag " + flag + " must be a bool, got a value of type " + raw->Type.Label());
}

}  // namespace

utils::Expected<pb::ParseCLIRes> Service::ParseCLI(const pb::ParseCLIReq& req) {
  pb::Config conf;
  conf.Type = req.Connector;

  auto host = req.Flags.find("hostname");
  // A missing hostname fails here. A hostname that is present but rejected fails in ValidateHost,
  // before the token is looked at.
  if (host == req.Flags.end()) return utils::Error::New("hostname is required");
  conf.Host = flagText(host->second);
  if (auto err = ValidateHost(conf.Host)) return err;

  // A token that is present but empty counts as absent, so the credentials check below fails with
  // its generic message.
  if (auto token = req.Flags.find("token"); token != req.Flags.end() && !flagText(token->second).empty()) {
    auto& cred = conf.Credentials.emplace_back().emplace();
    cred.Type = pb::CredentialType::bearer;
    cred.Password = flagText(token->second);
  }
  if (conf.Credentials.empty()) return utils::Error::New("at least one authentication method must be provided");

  for (const char* name : {"insecure", "enable-forti-sdk-logs"}) {
    auto it = req.Flags.find(name);
    // An absent flag, a null primitive or empty value bytes leave the option unset, so the
    // connection sees no entry rather than "false".
    if (it == req.Flags.end() || !it->second || it->second->Value.empty()) continue;
    conf.Options[name] = boolOption(name, *it->second);
  }

  pb::ParseCLIRes res;
  res.Asset.emplace().Connections.emplace_back(std::move(conf));
  return res;
}

utils::Expected<pb::ConnectRes> Service::Connect(pb::ConnectReq& req, std::shared_ptr<plugin::ProviderCallback> callback) {
  auto res = doConnect(req, std::move(callback));
  if (!res) return MaskSecrets(res.error());
  return res;
}

utils::Expected<pb::DataRes> Service::GetData(const pb::DataReq& req) {
  auto res = plugin::Service::GetData(req);
  if (!res) return MaskSecrets(res.error());
  // The base call can succeed and still carry an error text inside the answer, so that text is
  // masked as well.
  if (!res->Error.empty()) res->Error = MaskSecrets(std::move(res->Error));
  return res;
}

utils::Expected<pb::StoreRes> Service::StoreData(const pb::StoreReq& req) {
  auto res = plugin::Service::StoreData(req);
  if (!res) return MaskSecrets(res.error());
  return res;
}

void Service::Stopping() { CancelAllTransfers(); }

utils::Expected<pb::ConnectRes> Service::doConnect(pb::ConnectReq& req, std::shared_ptr<plugin::ProviderCallback> callback) {
  if (!req.Asset) return utils::Error::New("no connection data provided");
  // The connection keeps this asset; detection fills it and the answer carries a copy.
  auto asset = std::make_shared<pb::Asset>(std::move(*req.Asset));
  // The request's asset is emptied after the move; from here on the shared asset is the only copy.
  req.Asset.reset();

  bool created = false;
  // `created` tells whether this call made the runtime or AddRuntime returned one that already
  // existed; only a runtime this call made is dropped on failure.
  auto runtime = connect(req, asset, callback, &created);
  if (!runtime) return runtime.error();
  uint32_t id = (*runtime)->Connection->ID();
  // The runtime is looked up again by its connection id, so detection works on the registered
  // runtime that later calls will find.
  auto registered = GetRuntime(id);
  if (!registered) return registered.error();

  // An asset that already carries a platform skips detection, and with it the firmware request to
  // the device.
  if (!asset->Platform) {
    if (auto err = detect(*asset, **registered)) {
      // The connection this call made goes with it: its device client, its sockets and the
      // client of the host's callback server.
      if (created) DropRuntime(id, *registered);
      return err;
    }
  }

  // Nobody waits for this answer any more: the connection would only be left unused.
  if (created && plugin::CallAbandoned()) {
    DropRuntime(id, *registered);
    return utils::Error::New("the host gave up on the connect");
  }

  pb::ConnectRes res;
  res.Id = id;
  res.Name = "fortios";
  // The answer's asset is a copy taken after detection, with the platform and the connection id
  // set.
  res.Asset = vt::Ptr<pb::Asset>(*asset);
  return res;
}

utils::Expected<pb::ConnectRes> Service::MockConnect(pb::ConnectReq&, std::shared_ptr<plugin::ProviderCallback>) {
  return utils::Error::New("mock connect not yet implemented");
}

utils::Expected<std::shared_ptr<plugin::Runtime>> Service::connect(pb::ConnectReq& req,
                                                                  const std::shared_ptr<pb::Asset>& asset,
                                                                  const std::shared_ptr<plugin::ProviderCallback>& callback,
                                                                  bool* created) {
  if (asset->Connections.empty() || !asset->Connections.front()) {
    return utils::Error::New("no connection options for asset");
  }
  pb::Config* conf = asset->Connections.front().get();

  // AddRuntime calls the factory, with an id, only when it needs a new runtime. The lambda
  // captures by reference, so it must run within this call.
  auto runtimeFactory = [&](uint32_t id) -> utils::Expected<std::shared_ptr<plugin::Runtime>> {
    auto conn = NewFortiosConnection(id, asset, conf);
    if (!conn) return conn.error();

    std::shared_ptr<upstream::UpstreamClient> upstreamClient;
    // Upstream settings marked Incognito give the runtime no upstream client.
    if (req.Upstream && !req.Upstream->Incognito) {
      auto client = InitUpstreamClient(*req.Upstream);
      if (!client) return client.error();
      upstreamClient = std::move(*client);
    }

    // The id is written into the asset's own config only after the connection and the upstream
    // client have both succeeded.
    conf->Id = id;

    plugin::RuntimeOptions o;
    o.connection = std::move(*conn);
    o.callback = callback;
    o.has_recording = req.HasRecording;
    o.create_resource = resources::CreateResource;
    o.new_resource = resources::NewResource;
    o.get_data = resources::GetData;
    o.set_data = resources::SetData;
    o.upstream = std::move(upstreamClient);
    return plugin::NewRuntime(std::move(o));
  };
  return AddRuntime(*conf, runtimeFactory, created);
}

utils::Error Service::detect(pb::Asset& asset, plugin::Runtime& runtime) {
  const pb::Config& conf = ConnectionOf(runtime).Conf();
  asset.Id = conf.Type;
  asset.Name = conf.Host;
  auto& platform = asset.Platform.emplace();
  platform.Name = "fortios";
  platform.Family = {"fortios"};
  platform.Kind = "network-device";
  platform.Title = "FortiOS";
  asset.PlatformIds = {std::string("//") + kPlatformIdAuthority + "/runtime/fortios/hostname/" + conf.Host};

  auto firmware = resources::FetchFirmwareInfo(runtime);
  if (!firmware) {
    // The device's error goes only to the log, masked; the caller gets a generic text.
    logger::Warn().Err(MaskSecrets(firmware.error())).Msg("could not fetch firmware information for detection");
    return utils::Error::New("could not detect asset platform");
  }
  const auto& current = firmware->Results.Current;
  platform.Version = current.Version;
  // Build is a number in the firmware answer and is reported as decimal text, for example 1234
  // becomes "1234".
  platform.Build = std::to_string(current.Build);
  if (current.PlatformId) platform.Runtime = *current.PlatformId;
  return {};
}

}  // namespace fortios::provider
