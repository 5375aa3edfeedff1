// One connection of a provider at run time: its connection object, the cache of resource
// instances made on it, the client that calls back into the host, whether the host replays a
// recording, and the four resource functions the provider installs; with the types of those
// functions, the factory a resource class is registered with and the instance cache key.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "llx/rawdata.h"
#include "llx/resource.h"
#include "plugin.vt.h"
#include "providers-sdk/v1/plugin/args.h"
#include "providers-sdk/v1/plugin/connection.h"
#include "utils/error.h"
#include "utils/syncx/map.h"

namespace upstream {
struct UpstreamClient;
}

namespace plugin {

namespace pb = ::brastel::providers::v1;
using ::llx::Resource;
using ResourcePtr = std::shared_ptr<::llx::Resource>;

// The host's callback service, as the provider sees it.
class ProviderCallback {
 public:
  virtual ~ProviderCallback() = default;
  virtual utils::Error Collect(const pb::DataRes& req) = 0;
  virtual utils::Expected<pb::DataRes> GetData(const pb::DataReq& req) = 0;
  // An absent record when the host has no recording of the instance.
  virtual utils::Expected<vt::Ptr<pb::ResourceData>> GetRecording(const pb::DataReq& req) = 0;
};

// The instance cache of a runtime, by ResourceCacheKey.
using Resources = utils::syncx::Map<ResourcePtr>;

struct Runtime;

// The resource functions a provider installs in its runtimes, and the create function of one
// resource class. The types bear the names of the functions they hold, so a runtime's members
// spell their type with the namespace.
using CreateResource = std::function<utils::Expected<ResourcePtr>(Runtime&, const Args&)>;
using CreateNamedResource = std::function<utils::Expected<ResourcePtr>(Runtime&, const std::string&, const Args&)>;
using NewResource = CreateNamedResource;
using GetData = std::function<pb::DataRes(const ResourcePtr&, const std::string& field, const Args&)>;
using SetData = std::function<utils::Error(const ResourcePtr&, const std::string& field, const ::llx::RawDataPtr&)>;

// What a resource's init gives: rewritten arguments, or an instance that already exists.
struct InitResult {
  Args args;
  ResourcePtr resource;
};
using ParseArgsFun = std::function<utils::Expected<InitResult>(Runtime&, const Args&)>;

// How a resource class is made: an optional init and the create function.
struct ResourceFactory {
  ParseArgsFun Init;
  plugin::CreateResource Create;
};

// The cache key of an instance: its resource name, a NUL byte, its id.
std::string ResourceCacheKey(const std::string& name, const std::string& id);

// Instances keep a weak reference to their runtime (weak_from_this): a runtime may go away while
// instances it made live on in a cache shared with its parent.
struct Runtime : std::enable_shared_from_this<Runtime> {
  std::shared_ptr<plugin::Connection> Connection;
  std::shared_ptr<plugin::Resources> Resources = std::make_shared<plugin::Resources>();
  std::shared_ptr<ProviderCallback> Callback;
  bool HasRecording = false;
  plugin::CreateNamedResource CreateResource;
  plugin::NewResource NewResource;
  plugin::GetData GetData;
  plugin::SetData SetData;
  std::shared_ptr<upstream::UpstreamClient> Upstream;

  // The recorded creation arguments of an instance (nullopt when nothing is recorded); fields
  // that hold resources are left out.
  utils::Expected<std::optional<Args>> ResourceFromRecording(const std::string& name, const std::string& id);
  // One recorded field, with the resources inside it rebuilt (nullptr when not recorded); a
  // resource that cannot be rebuilt fails the whole field.
  utils::Expected<::llx::RawDataPtr> FieldResourceFromRecording(const std::string& name, const std::string& id,
                                                                const std::string& field);
  utils::Expected<ResourcePtr> CreateSharedResource(const std::string& name, const Args& args);
  utils::Expected<::llx::RawDataPtr> GetSharedData(const std::string& name, const std::string& id,
                                                   const std::string& field);

 private:
  utils::Expected<::llx::Value> initResourcesFromRecording(const ::llx::Value& value, const types::Type& type);
};

struct RuntimeOptions {
  std::shared_ptr<plugin::Connection> connection;
  std::shared_ptr<ProviderCallback> callback;
  bool has_recording = false;
  plugin::CreateNamedResource create_resource;
  plugin::NewResource new_resource;
  plugin::GetData get_data;
  plugin::SetData set_data;
  std::shared_ptr<upstream::UpstreamClient> upstream;
};
std::shared_ptr<Runtime> NewRuntime(RuntimeOptions opts);

}  // namespace plugin
