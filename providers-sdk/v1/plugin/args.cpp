/*
 * Converts argument maps between three forms: wire Primitives, in-memory RawData and stored
 * Results. A wire argument that names a resource can resolve to the instance the runtime has
 * cached.
 */
#include "providers-sdk/v1/plugin/args.h"

#include "llx/convert.h"
#include "providers-sdk/v1/plugin/runtime.h"
#include "types/types.h"

namespace plugin {

Args PrimitiveArgsToRawDataArgs(const PrimitiveArgs& args, Runtime& runtime) {
  Args out;
  for (const auto& [name, prim] : args) {
    // A Primitive whose type begins with the resource kind's code carries the resource name in the
    // rest of its type and the id in its value. Only a cache hit on that pair replaces plain
    // conversion; a miss, or a null Primitive, falls through to RawDataOf.
    if (prim && !prim->Type.empty() && static_cast<uint8_t>(prim->Type[0]) == types::KindResource.code) {
      std::string resource = prim->Type.substr(1);
      std::string id(prim->Value.str());
      if (auto cached = runtime.Resources->Get(ResourceCacheKey(resource, id))) {
        out[name] = ::llx::ResourceData(*cached, resource);
        continue;
      }
    }
    out[name] = ::llx::RawDataOf(prim.get());
  }
  return out;
}

utils::Expected<PrimitiveArgs> RawDataArgsToPrimitiveArgs(const Args& args) {
  PrimitiveArgs out;
  for (const auto& [name, value] : args) {
    ::vesk::llx::Result res = value ? value->Result() : ::llx::RawData().Result();
    // A null entry serializes as an empty RawData. An error in any entry fails the whole map, and
    // the message names that entry.
    if (!res.Error.empty()) {
      return utils::Error::New("failed to serialize, error in raw data '" + name + "'");
    }
    out[name] = std::move(res.Data);
  }
  return out;
}

Args ProtoArgsToRawDataArgs(const StoredFields& fields) {
  Args out;
  for (const auto& [name, result] : fields) out[name] = ::llx::RawDataOf(result.get());
  return out;
}

}  // namespace plugin
