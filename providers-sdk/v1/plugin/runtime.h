// One connection of a provider: its connection object, the cache of resource instances made
// on it, the client that calls back into the host, whether the host replays a recording, and
// the four resource functions the provider installs. Also the small interfaces around it
// (resources, connections, the host callback) and the argument converters.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "inventory.vt.h"
#include "llx.vt.h"
#include "llx/rawdata.h"
#include "llx/resource.h"
#include "plugin.vt.h"
#include "utils/error.h"
#include "utils/syncx/map.h"

namespace upstream {
struct UpstreamClient;
}

namespace plugin {

namespace pb = ::brastel::providers::v1;
using ::llx::Resource;
using ResourcePtr = std::shared_ptr<::llx::Resource>;

// The provider's connection object.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual uint32_t ID() const = 0;
  virtual uint32_t ParentID() const = 0;
};

// A connection that must be closed when its runtime is dropped.
class Closer {
 public:
  virtual ~Closer() = default;
  virtual void Close() = 0;
};

// The basic connection a provider's connection embeds.
class BasicConnection : public Connection {
 public:
  BasicConnection(uint32_t id, uint32_t parent_id) : id_(id), parent_id_(parent_id) {}
  uint32_t ID() const override { return id_; }
  uint32_t ParentID() const override { return parent_id_; }

 private:
  uint32_t id_;
  uint32_t parent_id_;
};

// A basic connection with the given id and the parent id of the asset's first connection.
BasicConnection NewConnection(uint32_t id, const pb::Asset* asset);

// The host's callback service, as the provider sees it.
class ProviderCallback {
 public:
  virtual ~ProviderCallback() = default;
  virtual utils::Error Collect(const pb::DataRes& req) = 0;
  virtual utils::Expected<pb::DataRes> GetData(const pb::DataReq& req) = 0;
  // An absent record when the host has no recording of the instance.
  virtual utils::Expected<vt::Ptr<pb::ResourceData>> GetRecording(const pb::DataReq& req) = 0;
};

using Resources = syncx::Map<ResourcePtr>;
// In-memory arguments and field values.
using Args = std::map<std::string, ::llx::RawDataPtr>;
// Wire arguments.
using PrimitiveArgs = std::map<std::string, vt::Ptr<::vesk::llx::Primitive>>;
using StoredFields = std::map<std::string, vt::Ptr<::vesk::llx::Result>>;

struct Runtime;

using CreateResourceFn = std::function<utils::Expected<ResourcePtr>(Runtime&, const Args&)>;
using CreateNamedResourceFn = std::function<utils::Expected<ResourcePtr>(Runtime&, const std::string&, const Args&)>;
using NewResourceFn = CreateNamedResourceFn;
using GetDataFn = std::function<pb::DataRes(const ResourcePtr&, const std::string& field, const Args&)>;
using SetDataFn = std::function<utils::Error(const ResourcePtr&, const std::string& field, const ::llx::RawDataPtr&)>;

// What a resource's init gives: rewritten arguments, or an instance that already exists.
struct InitResult {
  Args args;
  ResourcePtr resource;
};
using ParseArgsFun = std::function<utils::Expected<InitResult>(Runtime&, const Args&)>;

// How a resource class is made: an optional init and the create function.
struct ResourceFactory {
  ParseArgsFun Init;
  CreateResourceFn Create;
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
  CreateNamedResourceFn CreateResource;
  NewResourceFn NewResource;
  GetDataFn GetData;
  SetDataFn SetData;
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
  CreateNamedResourceFn create_resource;
  NewResourceFn new_resource;
  GetDataFn get_data;
  SetDataFn set_data;
  std::shared_ptr<upstream::UpstreamClient> upstream;
};
std::shared_ptr<Runtime> NewRuntime(RuntimeOptions opts);

// Wire arguments to in-memory arguments; resources cached on the runtime become those instances.
Args PrimitiveArgsToRawDataArgs(const PrimitiveArgs& args, Runtime& runtime);
utils::Expected<PrimitiveArgs> RawDataArgsToPrimitiveArgs(const Args& args);
Args ProtoArgsToRawDataArgs(const StoredFields& fields);

// The not-ready sentinel: the value is not available yet and will arrive later.
class NotReady final : public utils::ErrorBase {
 public:
  std::string Message() const override { return "NotReady"; }
};
const utils::Error& NotReadyError();
bool IsNotReady(const utils::Error& err);

}  // namespace plugin
