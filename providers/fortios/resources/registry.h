// The FortiOS resource registry: the 19 resource names with the functions that build their
// instances, the instance cache of each connection, and the field getters and setters. Its four
// operations are installed into every runtime of this provider.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "llx/rawdata.h"
#include "plugin.vt.h"
#include "providers-sdk/v1/plugin/runtime.h"
#include "utils/error.h"

namespace fortios::resources {

namespace pb = ::brastel::providers::v1;

// Runs the resource's init, then its create function; caches the instance (first one wins).
utils::Expected<plugin::ResourcePtr> NewResource(plugin::Runtime& runtime, const std::string& name,
                                                 const plugin::Args& args);
// Runs the create function only; caches the instance (first one wins).
utils::Expected<plugin::ResourcePtr> CreateResource(plugin::Runtime& runtime, const std::string& name,
                                                    const plugin::Args& args);
// Answers one field through the getter table ("<resource>.<field>").
pb::DataRes GetData(const plugin::ResourcePtr& resource, const std::string& field, const plugin::Args& args);
// Stores one field value through the setter table.
utils::Error SetData(const plugin::ResourcePtr& resource, const std::string& field, const ::llx::RawDataPtr& value);
// Stores every argument through SetData; stops at the first failure (earlier ones stay applied).
utils::Error SetAllData(const plugin::ResourcePtr& resource, const plugin::Args& args);

// The factory table in registration order: resource name and its init and create functions.
const std::vector<std::pair<std::string, plugin::ResourceFactory>>& factoryTable();

}  // namespace fortios::resources
