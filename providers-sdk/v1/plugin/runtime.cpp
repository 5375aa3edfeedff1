/*
 * Builds a plugin Runtime from its options and reads resources and fields through the host's
 * callback, from a recording or as shared data. Recorded values are rebuilt by
 * initResourcesFromRecording, which walks lists and maps by their type. Each resource found is
 * created anew through CreateResource from its recorded plain fields, which ResourceFromRecording
 * supplies. Shared reads turn a callback answer that carries an error text into an error.
 */
#include "providers-sdk/v1/plugin/runtime.h"

#include "llx/convert.h"
#include "types/types.h"

namespace plugin {
namespace {

::llx::RawDataPtr FromPrimitive(const vt::Ptr<::vesk::llx::Primitive>& p) { return ::llx::RawDataOf(p.get()); }
::llx::RawDataPtr FromResult(const vt::Ptr<::vesk::llx::Result>& r) { return ::llx::RawDataOf(r.get()); }

}  // namespace

// The NUL between the parts keeps "ab"+"c" apart from "a"+"bc", as long as the name holds no NUL.
std::string ResourceCacheKey(const std::string& name, const std::string& id) {
  std::string key;
  key.reserve(name.size() + 1 + id.size());
  key += name;
  key += '\0';
  key += id;
  return key;
}

// Each option is moved out of `opts`, which is taken by value.
std::shared_ptr<Runtime> NewRuntime(RuntimeOptions opts) {
  auto rt = std::make_shared<Runtime>();
  rt->Connection = std::move(opts.connection);
  rt->Callback = std::move(opts.callback);
  rt->HasRecording = opts.has_recording;
  rt->CreateResource = std::move(opts.create_resource);
  rt->NewResource = std::move(opts.new_resource);
  rt->GetData = std::move(opts.get_data);
  rt->SetData = std::move(opts.set_data);
  rt->Upstream = std::move(opts.upstream);
  return rt;
}

utils::Expected<std::optional<Args>> Runtime::ResourceFromRecording(const std::string& name, const std::string& id) {
  pb::DataReq req;
  req.Resource = name;
  req.ResourceId = id;
  auto res = Callback->GetRecording(req);
  if (!res) return res.error();
  // No recording for the resource is an empty optional, not an error.
  if (!*res) return std::optional<Args>();
  StoredFields kept;
  for (const auto& [field, result] : (*res)->Fields) {
    // Fields whose type holds a resource are left out, so only plain fields become args. A null
    // result or one without Data is kept.
    bool contains = result && result->Data && types::Type(result->Data->Type).ContainsResource();
    if (!contains) kept[field] = result;
  }
  return std::optional<Args>(ProtoArgsToRawDataArgs(kept));
}

utils::Expected<::llx::RawDataPtr> Runtime::FieldResourceFromRecording(const std::string& name, const std::string& id,
                                                                       const std::string& field) {
  pb::DataReq req;
  req.Resource = name;
  req.ResourceId = id;
  req.Field = field;
  auto res = Callback->GetRecording(req);
  if (!res) return res.error();
  // No recording, no such field or a null result gives an empty pointer, not an error.
  if (!*res) return ::llx::RawDataPtr();
  auto it = (*res)->Fields.find(field);
  if (it == (*res)->Fields.end() || !it->second) return ::llx::RawDataPtr();
  ::llx::RawDataPtr raw = FromResult(it->second);
  if (!raw) return ::llx::RawDataPtr();
  auto rebuilt = initResourcesFromRecording(raw->Value, raw->Type);
  if (!rebuilt) return rebuilt.error();  // the caller keeps the field's error
  // The rebuilt value keeps the recorded type and error.
  auto out = std::make_shared<const ::llx::RawData>(raw->Type, std::move(*rebuilt), raw->Error);
  return out;
}

utils::Expected<::llx::Value> Runtime::initResourcesFromRecording(const ::llx::Value& value, const types::Type& type) {
  // A value with no type set is returned as it is.
  if (type.NotSet()) return value;
  uint8_t kind = type.KindCode();
  if (kind == types::KindArray.code) {
    auto list = std::get_if<::llx::ListPtr>(&value);
    // A value that is not a list, or a null one, is returned as it is. Otherwise a copy is rebuilt
    // element by element with the child type, and the first error ends the walk.
    if (!list || !*list) return value;
    ::llx::List rebuilt = **list;
    types::Type child = type.Child();
    for (auto& el : rebuilt) {
      auto r = initResourcesFromRecording(el, child);
      if (!r) return r.error();
      el = std::move(*r);
    }
    return ::llx::Value(::llx::MakeList(std::move(rebuilt)));
  }
  if (kind == types::KindMap.code) {
    auto map = std::get_if<::llx::MapPtr>(&value);
    if (!map || !*map) return value;
    ::llx::Map rebuilt = **map;
    types::Type child = type.Child();
    for (auto& [k, v] : rebuilt) {
      auto r = initResourcesFromRecording(v, child);
      if (!r) return r.error();
      v = std::move(*r);
    }
    return ::llx::Value(::llx::MakeMap(std::move(rebuilt)));
  }
  if (kind == types::KindResource.code) {
    auto res = std::get_if<ResourcePtr>(&value);
    // A resource is created anew from its recorded args, or from empty args when it has no
    // recording.
    if (!res || !*res) return value;
    std::string rname = (*res)->VeskName();
    std::string rid = (*res)->VeskID();
    auto args = ResourceFromRecording(rname, rid);
    if (!args) return args.error();
    auto created = CreateResource(*this, rname, args->value_or(Args()));
    if (!created) return created.error();
    return ::llx::Value(*created);
  }
  return value;
}

utils::Expected<ResourcePtr> Runtime::CreateSharedResource(const std::string& name, const Args& args) {
  auto prim = RawDataArgsToPrimitiveArgs(args);
  if (!prim) return prim.error();
  pb::DataReq req;
  req.Resource = name;
  req.Args = std::move(*prim);
  auto res = Callback->GetData(req);
  if (!res) return res.error();
  // An error text in the answer becomes the call's error.
  if (!res->Error.empty()) return utils::Error::New(res->Error);
  ::llx::RawDataPtr raw = FromPrimitive(res->Data);
  // Any answer that is not a resource, a null one included, gives the error below.
  if (raw && raw->Type.IsResource()) {
    if (auto r = std::get_if<ResourcePtr>(&raw->Value)) return *r;
  }
  return utils::Error::New("failed to create shared resource '" + name + "' (non-resource return)");
}

utils::Expected<::llx::RawDataPtr> Runtime::GetSharedData(const std::string& name, const std::string& id,
                                                          const std::string& field) {
  pb::DataReq req;
  req.Resource = name;
  req.ResourceId = id;
  req.Field = field;
  auto res = Callback->GetData(req);
  if (!res) return res.error();
  if (!res->Error.empty()) return utils::Error::New(res->Error);
  return FromPrimitive(res->Data);
}

}  // namespace plugin
