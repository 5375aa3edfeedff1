// The tables that follow from the vocabulary (fortios.lr.def): create functions, the factory
// table, the field getters and the field setters; and the shared lazy-list accessor.
#include "providers/fortios/resources/fortios_lr.h"

#include <stdexcept>
#include <typeinfo>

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

// The getters and setters are the same code for every class: one table entry needs only the
// class (its type: every class is final, so an exact type match is what a cast to the class would
// find), and the cell or accessor, reached through the common base. So the code below is made once
// per field kind, not once per class and field; the tables are built from plain data.
using Base = FortiosResource;

// The instance as the base of the class `cls`, or nullptr for an instance of another class.
Base* instanceOf(::llx::Resource& r, const std::type_info& cls) {
  return typeid(r) == cls ? static_cast<Base*>(&r) : nullptr;
}

// A field's value: its cell, or what its accessor computes.
template <class Data>
plugin::TValue<Data> readField(Base& instance, plugin::Cell<Data> Base::*cell) {
  return (instance.*cell).Load();
}
template <class Data>
plugin::TValue<Data> readField(Base& instance, plugin::TValue<Data> (Base::*accessor)()) {
  return (instance.*accessor)();
}

template <class Data, class Accessor>
void addGetter(GetterMap& table, std::string_view resource, const char* field, const std::type_info& cls,
               Accessor accessor, types::Type type) {
  table.emplace(keyOf(resource, field),
                [&cls, accessor, type = std::move(type)](::llx::Resource& r) -> std::optional<plugin::pb::DataRes> {
                  Base* instance = instanceOf(r, cls);
                  if (!instance) return std::nullopt;
                  return readField<Data>(*instance, accessor).ToDataRes(type);
                });
}

// Only an instance of the referenced class fits a resource-typed cell: a resource that the host
// sent (rebuilt from the wire) or an instance of another class is refused.
bool refersTo(const ::llx::ResourcePtr& r, std::string_view elem) {
  auto* instance = dynamic_cast<const FortiosResource*>(r.get());
  return instance && instance->VeskName() == elem;
}

template <class K>
void addSetter(SetterMap& table, std::string_view resource, const char* field, const std::type_info& cls,
               plugin::Cell<typename K::Data> Base::*cell, std::string_view elem) {
  table.emplace(keyOf(resource, field), [&cls, cell, elem](::llx::Resource& r, const ::llx::RawDataPtr& value) {
    (void)elem;  // only resource-typed cells check it
    Base* instance = instanceOf(r, cls);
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

void addIdSetter(SetterMap& table, std::string_view resource, const std::type_info& cls) {
  table.emplace(keyOf(resource, "__id"), [&cls](::llx::Resource& r, const ::llx::RawDataPtr& value) {
    Base* instance = instanceOf(r, cls);
    if (!instance) return SetOutcome::OtherClass;
    const std::string* text = value ? std::get_if<std::string>(&value->Value) : nullptr;
    instance->SetVeskID(text ? *text : std::string());
    return text ? SetOutcome::Accepted : SetOutcome::Refused;
  });
}

// A class's accessor or cell, reached through the base (the instance is checked to be of the
// class before either is used). A plain field's getter reads its cell, as its accessor does; only
// the computed fields go through their accessors, so no accessor is made for the others.
template <class Data, class C>
auto baseAccessor(plugin::TValue<Data> (C::*accessor)()) {
  return static_cast<plugin::TValue<Data> (Base::*)()>(accessor);
}
template <class Data, class C>
plugin::Cell<Data> Base::*baseCell(plugin::Cell<Data> C::*cell) {
  return static_cast<plugin::Cell<Data> Base::*>(cell);
}

GetterMap buildGetters() {
  GetterMap table;
  table.reserve(kFieldCount);
#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule) \
  {                                                  \
    using Class = vesk##Suffix;
#define FORTIOS_READ_Plain(CellName) baseCell(&Class::CellName)
#define FORTIOS_READ_Lazy(CellName) baseAccessor(&Class::Get##CellName)
#define FORTIOS_READ_Table(CellName) baseAccessor(&Class::Get##CellName)
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read)                                                \
  addGetter<kinds::Kind::Data>(table, Class::kName, #field, typeid(Class), FORTIOS_READ_##Read(CellName), \
                               kinds::Kind::TypeOf(veskElemName<vesk##Elem>()));
#define FORTIOS_END(Suffix) }
#include "providers/fortios/vocabulary/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_FIELD
#undef FORTIOS_END
#undef FORTIOS_READ_Plain
#undef FORTIOS_READ_Lazy
#undef FORTIOS_READ_Table
  return table;
}

SetterMap buildSetters() {
  SetterMap table;
  table.reserve(kFieldCount + kResourceCount);
#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule) \
  {                                                  \
    using Class = vesk##Suffix;                      \
    addIdSetter(table, Class::kName, typeid(Class));
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read)                                                 \
  addSetter<kinds::Kind>(table, Class::kName, #field, typeid(Class), baseCell(&Class::CellName), \
                         veskElemName<vesk##Elem>());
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
