// The registry's four operations and SetAllData over the tables of fortios_lr.
#include "providers/fortios/resources/registry.h"

#include <unordered_map>

#include "providers/fortios/resources/fortios_lr.h"

namespace fortios::resources {
namespace {

const plugin::ResourceFactory* findFactory(const std::string& name) {
  static const auto index = [] {
    std::unordered_map<std::string, const plugin::ResourceFactory*> m;
    for (const auto& [n, f] : factoryTable()) m.emplace(n, &f);
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

utils::Error notInProvider(const std::string& name) {
  return utils::Error::New("cannot find resource " + name + " in this provider");
}

plugin::ResourcePtr cache(plugin::Runtime& runtime, const std::string& name, plugin::ResourcePtr instance) {
  return cacheInstance(runtime, name, std::move(instance));
}

utils::Error cannotSet(const std::string& field, const std::string& resource, const char* why) {
  return utils::Error::New("[fortios] cannot set '" + field + "' in resource '" + resource + "', " + why);
}

}  // namespace

// The first instance stored under a key stays the answer; lookup and store are one step.
plugin::ResourcePtr cacheInstance(plugin::Runtime& runtime, const std::string& name, plugin::ResourcePtr instance) {
  std::string key = plugin::ResourceCacheKey(name, instance->VeskID());
  return runtime.Resources->LoadOrStore(key, std::move(instance));
}

utils::Expected<plugin::ResourcePtr> NewResource(plugin::Runtime& runtime, const std::string& name,
                                                 const plugin::Args& args) {
  const plugin::ResourceFactory* factory = findFactory(name);
  if (!factory) return notInProvider(name);
  const plugin::Args* use = &args;
  plugin::InitResult init;
  if (factory->Init) {
    auto res = factory->Init(runtime, args);
    if (!res) return res.error();
    init = std::move(*res);
    if (init.resource) return cache(runtime, name, init.resource);
    use = &init.args;
  }
  auto created = factory->Create(runtime, *use);
  if (!created) return created.error();
  return cache(runtime, name, *created);
}

utils::Expected<plugin::ResourcePtr> CreateResource(plugin::Runtime& runtime, const std::string& name,
                                                    const plugin::Args& args) {
  const plugin::ResourceFactory* factory = findFactory(name);
  if (!factory) return notInProvider(name);
  auto created = factory->Create(runtime, args);
  if (!created) return created.error();
  return cache(runtime, name, *created);
}

pb::DataRes GetData(const plugin::ResourcePtr& resource, const std::string& field, const plugin::Args&) {
  std::string name = resource ? resource->VeskName() : std::string();
  if (resource) {
    const auto& getters = fieldGetters();
    if (auto it = getters.find(name + "." + field); it != getters.end()) {
      if (auto res = it->second(*resource)) return std::move(*res);
    }
  }
  pb::DataRes res;
  res.Error = "cannot find '" + field + "' in resource '" + name + "'";
  return res;
}

utils::Error SetData(const plugin::ResourcePtr& resource, const std::string& field, const ::llx::RawDataPtr& value) {
  std::string name = resource ? resource->VeskName() : std::string();
  SetOutcome outcome = SetOutcome::OtherClass;
  if (resource) {
    const auto& setters = fieldSetters();
    if (auto it = setters.find(name + "." + field); it != setters.end()) outcome = it->second(*resource, value);
  }
  switch (outcome) {
    case SetOutcome::Accepted:
      return {};
    case SetOutcome::Refused:
      return cannotSet(field, name, "type does not match");
    case SetOutcome::OtherClass:
      break;
  }
  return cannotSet(field, name, "field not found");
}

utils::Error SetAllData(const plugin::ResourcePtr& resource, const plugin::Args& args) {
  for (const auto& [field, value] : args) {
    if (auto err = SetData(resource, field, value)) return err;
  }
  return {};
}

}  // namespace fortios::resources
