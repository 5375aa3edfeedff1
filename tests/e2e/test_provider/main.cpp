// A small provider on the plugin runtime, for end-to-end tests of the whole path before a real
// provider exists. Resource "test.thing" (init arguments "id" and "name") has the fields
// "name" (string), "count" (int, the length of the name), "children" (a list of two
// "test.child" resources computed on first read) and "explode" (throws). ParseCLI turns the
// flag "host" into the asset's connection.
#include <atomic>
#include <stdexcept>

#include "llx/convert.h"
#include "providers-sdk/v1/plugin/connection.h"
#include "providers-sdk/v1/plugin/start.h"
#include "providers-sdk/v1/plugin/tvalue.h"

namespace {

namespace pb = brastel::providers::v1;
using plugin::Args;
using plugin::ResourcePtr;
using plugin::Runtime;

// Type descriptors passed to ToDataRes for the name and count fields.
const types::Type kString(types::KindString);
const types::Type kInt(types::KindInt);

// Returns "" when the argument is absent, null or not a string.
std::string ArgText(const Args& args, const std::string& name) {
  auto it = args.find(name);
  if (it == args.end() || !it->second) return "";
  auto s = std::get_if<std::string>(&it->second->Value);
  return s ? *s : "";
}

// One type serves both test.thing and test.child. Its name member holds the resource name, while
// the "name" argument is stored in text. VeskID and VeskName expose id and name.
struct Thing : llx::Resource {
  std::string name, id;
  plugin::Cell<std::string> text;
  plugin::Cell<llx::ListPtr> children;
  std::string VeskID() const override { return id; }
  std::string VeskName() const override { return name; }
};

// Instances are deduplicated by ResourceCacheKey(name, id). If the key is already cached, the
// cached instance is returned and t is discarded, along with its text. For example, creating
// test.thing with id "a" and name "x", then again with id "a" and name "y", leaves name reading
// "x".
utils::Expected<ResourcePtr> Cache(Runtime& rt, std::shared_ptr<Thing> t) {
  std::string key = plugin::ResourceCacheKey(t->name, t->id);
  if (auto cached = rt.Resources->Get(key)) return *cached;
  rt.Resources->Set(key, t);
  return ResourcePtr(t);
}

// Also installed as new_resource below. Any other resource name fails before anything is cached.
utils::Expected<ResourcePtr> Create(Runtime& rt, const std::string& name, const Args& args) {
  if (name != "test.thing" && name != "test.child") {
    return utils::Error::New("resource '" + name + "' is not supported");
  }
  auto t = std::make_shared<Thing>();
  t->name = name;
  t->id = ArgText(args, "id");
  plugin::TValue<std::string> v;
  v.Data = ArgText(args, "name");
  v.State = plugin::StateIsSet;
  t->text.Store(v);
  return Cache(rt, t);
}

pb::DataRes GetField(const std::shared_ptr<Runtime>& rt, const ResourcePtr& r, const std::string& field) {
  auto* t = dynamic_cast<Thing*>(r.get());
  pb::DataRes res;
  if (!t) {
    res.Error = "not a test resource";
    return res;
  }
  // Count is the byte length of the stored name, so "child 1" gives 7.
  if (field == "name") return t->text.Load().ToDataRes(kString);
  if (field == "count") {
    plugin::TValue<int64_t> c;
    c.Data = static_cast<int64_t>(t->text.Load().Data.size());
    c.State = plugin::StateIsSet;
    return c.ToDataRes(kInt);
  }
  if (field == "children") {
    // GetOrCompute runs the lambda to fill the children cell. Child ids are the parent's id plus
    // "/1" and "/2", so parent "a" yields "a/1" named "child 1" and "a/2" named "child 2". If
    // creating a child fails, its error is returned in place of a list.
    auto cell = t->children.GetOrCompute([&]() -> std::pair<llx::ListPtr, utils::Error> {
      llx::List list;
      for (int i = 1; i <= 2; ++i) {
        Args a;
        a["id"] = llx::StringData(t->id + "/" + std::to_string(i));
        a["name"] = llx::StringData("child " + std::to_string(i));
        // The child is created through the runtime's CreateResource, which is set to Create below,
        // so each child also passes through Cache.
        auto c = rt->CreateResource(*rt, "test.child", a);
        if (!c) return {nullptr, c.error()};
        list.push_back(llx::Value(*c));
      }
      return {llx::MakeList(std::move(list)), {}};
    });
    return cell.ToDataRes(types::Array(types::Resource("test.child")));
  }
  // The exception is not caught here and leaves get_data.
  if (field == "explode") throw std::runtime_error("field exploded");
  res.Error = "field '" + field + "' not found on " + t->name;
  return res;
}

class TestProvider final : public plugin::Service {
 public:
  // ParseCLI always succeeds. A missing or null host flag leaves Host empty, and the connection
  // type is always "test".
  utils::Expected<pb::ParseCLIRes> ParseCLI(const pb::ParseCLIReq& req) override {
    pb::ParseCLIRes res;
    auto& asset = res.Asset.emplace();
    auto& conf = asset.Connections.emplace_back().emplace();
    conf.Type = "test";
    if (auto it = req.Flags.find("host"); it != req.Flags.end() && it->second) {
      conf.Host = it->second->Value.str();
    }
    return res;
  }

  utils::Expected<pb::ConnectRes> Connect(pb::ConnectReq& req, std::shared_ptr<plugin::ProviderCallback> cb) override {
    if (!req.Asset || req.Asset->Connections.empty() || !req.Asset->Connections[0]) {
      return utils::Error::New("no connection provided");
    }
    pb::Config& conf = *req.Asset->Connections[0];
    // Host "fail" is rejected before any runtime is added.
    if (conf.Host == "fail") return utils::Error::New("cannot reach fail");
    auto rt = AddRuntime(conf, [&](uint32_t id) -> utils::Expected<std::shared_ptr<Runtime>> {
      plugin::RuntimeOptions o;
      o.connection = std::make_shared<plugin::BasicConnection>(plugin::NewConnection(id, &*req.Asset));
      o.callback = cb;
      o.has_recording = req.HasRecording;
      o.create_resource = Create;
      o.new_resource = Create;
      // get_data needs the runtime, but the runtime is built from options that already hold
      // get_data. The shared weak_ptr is filled in after NewRuntime, so the lambda can reach the
      // runtime without keeping it alive.
      auto holder = std::make_shared<std::weak_ptr<Runtime>>();
      o.get_data = [holder](const ResourcePtr& r, const std::string& field, const Args&) {
        return GetField(holder->lock(), r, field);
      };
      // Only "name" can be set. A null v is converted as an empty Value with no error, and a value
      // that does not convert to a string is rejected.
      o.set_data = [](const ResourcePtr& r, const std::string& field, const llx::RawDataPtr& v) -> utils::Error {
        auto* t = dynamic_cast<Thing*>(r.get());
        if (!t || field != "name") return utils::Error::New("cannot set " + field);
        auto [cell, ok] = plugin::RawToTValue<std::string>(v ? v->Value : llx::Value(), v ? v->Error : utils::Error());
        if (!ok) return utils::Error::New("wrong type for name");
        t->text.Store(cell);
        return {};
      };
      auto runtime = plugin::NewRuntime(std::move(o));
      *holder = runtime;
      return runtime;
    });
    if (!rt) return rt.error();
    pb::ConnectRes res;
    // The id is the one AddRuntime handed to the lambda, read back from the connection.
    res.Id = (*rt)->Connection->ID();
    res.Name = "test";
    res.Asset = req.Asset;
    return res;
  }

  utils::Expected<pb::ConnectRes> MockConnect(pb::ConnectReq&, std::shared_ptr<plugin::ProviderCallback>) override {
    return utils::Error::New("mock connect not yet implemented");
  }
};

}  // namespace

int main(int argc, char** argv) {
  // The provider is static, so it outlives the plugin::Start call.
  static TestProvider provider;
  plugin::Start(argc, argv, &provider);
  return 0;
}
