// The three forms arguments and field values take between the host and a provider: wire
// arguments (Primitive by name, as in a data request), in-memory arguments (RawData by name,
// what the resource functions receive) and stored fields (Result by name, as in a recording),
// and the converters between them.
#pragma once

#include <map>
#include <string>

#include "llx.vt.h"
#include "llx/rawdata.h"
#include "utils/error.h"

namespace plugin {

struct Runtime;

// In-memory arguments and field values.
using Args = std::map<std::string, ::llx::RawDataPtr>;
// Wire arguments.
using PrimitiveArgs = std::map<std::string, vt::Ptr<::vesk::llx::Primitive>>;
using StoredFields = std::map<std::string, vt::Ptr<::vesk::llx::Result>>;

// Wire arguments to in-memory arguments; resources cached on the runtime become those instances.
Args PrimitiveArgsToRawDataArgs(const PrimitiveArgs& args, Runtime& runtime);
utils::Expected<PrimitiveArgs> RawDataArgsToPrimitiveArgs(const Args& args);
Args ProtoArgsToRawDataArgs(const StoredFields& fields);

}  // namespace plugin
