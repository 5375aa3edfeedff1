// The tables that follow from the vocabulary (fortios.lr.def): create functions, the factory
// table, the field getters and the field setters; and the shared lazy-list accessor.
#include "providers/fortios/resources/fortios_lr.h"

#include <stdexcept>

#include "providers/fortios/resources/registry.h"

namespace fortios::resources {
namespace {

template <class C>
utils::Expected<plugin::ResourcePtr> createInstance(plugin::Runtime& runtime, const plugin::Args& args) {
  auto instance = std::make_shared<C>(&runtime);
  plugin::ResourcePtr as_resource = instance;
  if (auto err = SetAllData(as_resource, args)) return err;
  if (auto err = completeInstance(runtime, *instance, as_resource, C::kName, C::kDefaultId)) return err;
  return as_resource;
}

// The resource name a field refers to ("" for none).
template <class C>
constexpr std::string_view veskElemName() {
  return C::kName;
}

using GetterMap = std::unordered_map<std::string, FieldGetter>;
using SetterMap = std::unordered_map<std::string, FieldSetter>;

std::string keyOf(std::string_view resource, std::string_view field) {
  std::string key;
  key.reserve(resource.size() + 1 + field.size());
  key.append(resource).append(".").append(field);
  return key;
}

template <class C, class K, class Accessor>
void addGetter(GetterMap& table, const char* field, Accessor accessor, std::string_view elem) {
  types::Type type = K::TypeOf(elem);
  table.emplace(keyOf(C::kName, field),
                [accessor, type](::llx::Resource& r) -> std::optional<plugin::pb::DataRes> {
                  auto* instance = dynamic_cast<C*>(&r);
                  if (!instance) return std::nullopt;
                  return (instance->*accessor)().ToDataRes(type);
                });
}

// Only an instance of the referenced class fits a resource-typed cell: a resource that the host
// sent (rebuilt from the wire) or an instance of another class is refused.
bool refersTo(const ::llx::ResourcePtr& r, std::string_view elem) {
  auto* instance = dynamic_cast<const FortiosResource*>(r.get());
  return instance && instance->VeskName() == elem;
}

template <class C, class K>
void addSetter(SetterMap& table, const char* field, plugin::Cell<typename K::Data> C::*cell,
               std::string_view elem) {
  table.emplace(keyOf(C::kName, field), [cell, elem](::llx::Resource& r, const ::llx::RawDataPtr& value) {
    (void)elem;  // only resource-typed cells check it
    auto* instance = dynamic_cast<C*>(&r);
    if (!instance) return SetOutcome::OtherClass;
    // A field without a value record is stored as a null.
    auto [tv, accepted] = value ? plugin::RawToTValue<typename K::Data>(value->Value, value->Error)
                                : plugin::RawToTValue<typename K::Data>(::llx::Value(), utils::Error());
    if constexpr (std::is_same_v<K, kinds::ResourceRef>) {
      if (accepted && tv.Data && !refersTo(tv.Data, elem)) {
        tv = plugin::TValue<typename K::Data>();
        accepted = false;
      }
    }
    (instance->*cell).Store(std::move(tv));
    return accepted ? SetOutcome::Accepted : SetOutcome::Refused;
  });
}

template <class C>
void addIdSetter(SetterMap& table) {
  table.emplace(keyOf(C::kName, "__id"), [](::llx::Resource& r, const ::llx::RawDataPtr& value) {
    auto* instance = dynamic_cast<C*>(&r);
    if (!instance) return SetOutcome::OtherClass;
    const std::string* text = value ? std::get_if<std::string>(&value->Value) : nullptr;
    instance->SetVeskID(text ? *text : std::string());
    return text ? SetOutcome::Accepted : SetOutcome::Refused;
  });
}

GetterMap buildGetters() {
  GetterMap table;
  table.reserve(kFieldCount);
#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule) \
  {                                                  \
    using Class = vesk##Suffix;
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read) \
  addGetter<Class, kinds::Kind>(table, #field, &Class::Get##CellName, veskElemName<vesk##Elem>());
#define FORTIOS_END(Suffix) }
#include "providers/fortios/vocabulary/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_FIELD
#undef FORTIOS_END
  return table;
}

SetterMap buildSetters() {
  SetterMap table;
  table.reserve(kFieldCount + kResourceCount);
#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule) \
  {                                                  \
    using Class = vesk##Suffix;                      \
    addIdSetter<Class>(table);
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read) \
  addSetter<Class, kinds::Kind>(table, #field, &Class::CellName, veskElemName<vesk##Elem>());
#define FORTIOS_END(Suffix) }
#include "providers/fortios/vocabulary/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_FIELD
#undef FORTIOS_END
  return table;
}

constexpr std::nullptr_t noInit = nullptr;

std::vector<std::pair<std::string, plugin::ResourceFactory>> buildFactories() {
  std::vector<std::pair<std::string, plugin::ResourceFactory>> table;
  table.reserve(kResourceCount);
#define FORTIOS_RESOURCE(Suffix, Name, InitFn, IdRule)                \
  {                                                                   \
    plugin::ResourceFactory factory;                                  \
    factory.Init = InitFn;                                            \
    factory.Create = create##Suffix;                                  \
    table.emplace_back(std::string(Name), std::move(factory));        \
  }
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read)
#define FORTIOS_END(Suffix)
#include "providers/fortios/vocabulary/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_FIELD
#undef FORTIOS_END
  return table;
}

// The tables are built while the process starts, before any request.
[[maybe_unused]] const bool kTablesBuilt = (fieldGetters(), fieldSetters(), factoryTable(), true);

}  // namespace

#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule)                                                  \
  utils::Expected<plugin::ResourcePtr> create##Suffix(plugin::Runtime& runtime, const plugin::Args& args) { \
    return createInstance<vesk##Suffix>(runtime, args);                                               \
  }
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read)
#define FORTIOS_END(Suffix)
#include "providers/fortios/vocabulary/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_FIELD
#undef FORTIOS_END

const std::unordered_map<std::string, FieldGetter>& fieldGetters() {
  static const GetterMap table = buildGetters();
  return table;
}

const std::unordered_map<std::string, FieldSetter>& fieldSetters() {
  static const SetterMap table = buildSetters();
  return table;
}

const std::vector<std::pair<std::string, plugin::ResourceFactory>>& factoryTable() {
  static const auto table = buildFactories();
  return table;
}

utils::Error completeInstance(plugin::Runtime& runtime, FortiosResource& instance, const plugin::ResourcePtr& as_resource,
                              std::string_view name, bool default_id) {
  if (default_id && instance.VeskID().empty()) instance.SetVeskID(std::string(name));
  if (!runtime.HasRecording) return {};
  auto recorded = runtime.ResourceFromRecording(std::string(name), instance.VeskID());
  if (!recorded) return recorded.error();
  if (!*recorded) return {};
  return SetAllData(as_resource, **recorded);
}

plugin::TValue<::llx::ListPtr> lazyList(FortiosResource& self, plugin::Cell<::llx::ListPtr>& cell, const char* field,
                                        const std::function<ListResult()>& build) {
  return cell.GetOrCompute([&]() -> ListResult {
    auto rt = self.VeskRuntime();
    if (!rt) return {nullptr, FortiosResource::ConnectionGone()};
    plugin::Runtime& runtime = *rt;
    if (runtime.HasRecording) {
      auto recorded = runtime.FieldResourceFromRecording(self.VeskName(), self.VeskID(), field);
      if (!recorded) return {nullptr, recorded.error()};
      if (const ::llx::RawDataPtr& value = *recorded) {
        if (auto list = std::get_if<::llx::ListPtr>(&value->Value)) return {*list, utils::Error()};
        if (value->Value.IsAbsent() && value->Error) return {nullptr, value->Error};
        throw std::runtime_error("recorded value of '" + std::string(field) + "' in resource '" + self.VeskName() +
                                 "' is not a list");
      }
    }
    return build();
  });
}

}  // namespace fortios::resources
