// The resource layer of the FortiOS provider, generated from the vocabulary in fortios.lr.def:
// one class per resource (its runtime, its id and one cell per field), the create function of
// each class, and the init functions that the resource groups implement. The tables of getters,
// setters and factories are built from the same vocabulary in fortios_lr.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "llx/rawdata.h"
#include "providers/fortios/json/walk.h"
#include "providers-sdk/v1/plugin/runtime.h"
#include "providers-sdk/v1/plugin/tvalue.h"
#include "types/types.h"
#include "utils/error.h"

namespace fortios::resources {

using json::FieldKind;

// Field kinds of the vocabulary (FieldKind as types): the data their cells hold and their query
// type.
namespace kinds {
struct String {
  static constexpr FieldKind kKind = FieldKind::String;
  using Data = std::string;
  static types::Type TypeOf(std::string_view) { return types::Type(types::KindString); }
};
struct Int {
  static constexpr FieldKind kKind = FieldKind::Int;
  using Data = int64_t;
  static types::Type TypeOf(std::string_view) { return types::Type(types::KindInt); }
};
struct StringList {
  static constexpr FieldKind kKind = FieldKind::StringList;
  using Data = ::llx::ListPtr;
  static types::Type TypeOf(std::string_view) { return types::Array(types::KindString); }
};
struct ResourceList {
  static constexpr FieldKind kKind = FieldKind::ResourceList;
  using Data = ::llx::ListPtr;
  static types::Type TypeOf(std::string_view elem) { return types::Array(types::Resource(elem)); }
};
struct ResourceRef {
  static constexpr FieldKind kKind = FieldKind::ResourceRef;
  using Data = ::llx::ResourcePtr;
  static types::Type TypeOf(std::string_view elem) { return types::Resource(elem); }
};
}  // namespace kinds

// The referenced resource of a field that refers to none.
struct veskNoElem {
  static constexpr std::string_view kName = "";
};

inline constexpr bool NameAsDefaultId = true;
inline constexpr bool NoDefaultId = false;

// How many resources and fields the vocabulary has.
#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule) +1
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read)
#define FORTIOS_END(Suffix)
inline constexpr int kResourceCount = 0
#include "providers/fortios/vocabulary/fortios.lr.def"
    ;
#undef FORTIOS_RESOURCE
#undef FORTIOS_FIELD
#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule)
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read) +1
inline constexpr int kFieldCount = 0
#include "providers/fortios/vocabulary/fortios.lr.def"
    ;
#undef FORTIOS_RESOURCE
#undef FORTIOS_FIELD
#undef FORTIOS_END

// What every FortiOS resource instance holds besides its cells: the runtime that made it and
// its id. The reference is weak: a child connection's runtime can be dropped while its
// instances live on in the cache it shared with its parent.
class FortiosResource : public ::llx::Resource {
 public:
  explicit FortiosResource(plugin::Runtime* runtime) : runtime_(runtime ? runtime->weak_from_this() : std::weak_ptr<plugin::Runtime>()) {}

  // The runtime, or nullptr once its connection is gone.
  std::shared_ptr<plugin::Runtime> VeskRuntime() const { return runtime_.lock(); }

  std::string VeskID() const override {
    utils::LockGuard<plugin::SmallMutex> lock(id_mu_);
    return id_;
  }
  void SetVeskID(std::string id) {
    utils::LockGuard<plugin::SmallMutex> lock(id_mu_);
    id_ = std::move(id);
  }

  // The error a field read answers when the connection that made the instance is gone.
  static utils::Error ConnectionGone() { return utils::Error::New("connection of this resource is closed"); }

 private:
  std::weak_ptr<plugin::Runtime> runtime_;
  mutable plugin::SmallMutex id_mu_;
  std::string id_ SYNC_GUARDED_BY(id_mu_);
};

using ListResult = std::pair<::llx::ListPtr, utils::Error>;

// The lazy list accessors share this: the list kept in the cell, else the recorded list when
// the host replays a recording, else the builder's list; the outcome (or its error) stays in
// the cell. A recorded value that is not a list fails the whole request (it throws) and leaves
// the cell unset.
plugin::TValue<::llx::ListPtr> lazyList(FortiosResource& self, plugin::Cell<::llx::ListPtr>& cell,
                                        const char* field, const std::function<ListResult()>& build);

// The classes of the vocabulary.
#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule) class vesk##Suffix;
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read)
#define FORTIOS_END(Suffix)
#include "providers/fortios/vocabulary/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_FIELD
#undef FORTIOS_END

// The children of the list table of class C, made for a container (fortios_tables.cpp): what the
// Table fields hold.
template <class C>
ListResult buildListOf(FortiosResource& container);

#define FORTIOS_ACCESSOR_Plain(CellName, field, Kind, Elem) \
  plugin::TValue<kinds::Kind::Data> Get##CellName() const { return CellName.Load(); }
#define FORTIOS_ACCESSOR_Lazy(CellName, field, Kind, Elem) \
  plugin::TValue<kinds::Kind::Data> Get##CellName(); \
  std::pair<kinds::Kind::Data, utils::Error> field();
#define FORTIOS_ACCESSOR_Table(CellName, field, Kind, Elem)                                                     \
  plugin::TValue<kinds::Kind::Data> Get##CellName() {                                                           \
    return lazyList(*this, CellName, #field, [this] { return buildListOf<vesk##Elem>(*this); });                 \
  }

#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule)                             \
  class vesk##Suffix final : public FortiosResource {                          \
   public:                                                                     \
    static constexpr std::string_view kName = Name;                            \
    static constexpr bool kDefaultId = IdRule;                                 \
    using FortiosResource::FortiosResource;                                    \
    std::string VeskName() const override { return std::string(kName); }
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read) \
  plugin::Cell<kinds::Kind::Data> CellName;                   \
  FORTIOS_ACCESSOR_##Read(CellName, field, Kind, Elem)
#define FORTIOS_END(Suffix) \
  }                         \
  ;
#include "providers/fortios/vocabulary/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_FIELD
#undef FORTIOS_END
#undef FORTIOS_ACCESSOR_Plain
#undef FORTIOS_ACCESSOR_Lazy
#undef FORTIOS_ACCESSOR_Table

// The create function of every class: a new instance with the arguments applied through the
// setters, the default id of the containers, and the recorded fields when the host replays a
// recording.
#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule) \
  utils::Expected<plugin::ResourcePtr> create##Suffix(plugin::Runtime& runtime, const plugin::Args& args);
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read)
#define FORTIOS_END(Suffix)
#include "providers/fortios/vocabulary/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_FIELD
#undef FORTIOS_END

// Init functions of the resources that read the device when the host creates them: the firmware,
// and one per settings table (made from its FORTIOS_TABLE row).
utils::Expected<plugin::InitResult> initFortiosSystemFirmware(plugin::Runtime& runtime, const plugin::Args& args);
#define FORTIOS_INIT_Settings(Suffix) \
  utils::Expected<plugin::InitResult> init##Suffix(plugin::Runtime& runtime, const plugin::Args& args);
#define FORTIOS_INIT_List(Suffix)
#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule)
#define FORTIOS_TABLE(Suffix, Shape, Path, ErrorText) FORTIOS_INIT_##Shape(Suffix)
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read)
#define FORTIOS_END(Suffix)
#include "providers/fortios/vocabulary/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_TABLE
#undef FORTIOS_FIELD
#undef FORTIOS_END
#undef FORTIOS_INIT_Settings
#undef FORTIOS_INIT_List

// The field tables. A getter or setter serves instances of its own class only; reached with an
// instance of another class (a field name with a dot can spell another resource's key) it
// answers nothing, and the registry treats the field as missing.
enum class SetOutcome { Accepted, Refused, OtherClass };
using FieldGetter = std::function<std::optional<plugin::pb::DataRes>(::llx::Resource&)>;
using FieldSetter = std::function<SetOutcome(::llx::Resource&, const ::llx::RawDataPtr&)>;
// "<resource>.<field>" for every field.
const std::unordered_map<std::string, FieldGetter>& fieldGetters();
// The field keys and "<resource>.__id" for every resource.
const std::unordered_map<std::string, FieldSetter>& fieldSetters();

// What a create does after storing its arguments: the default id of the containers, then the
// recorded fields when the host replays a recording. `as_resource` is the same instance.
utils::Error completeInstance(plugin::Runtime& runtime, FortiosResource& instance, const plugin::ResourcePtr& as_resource,
                              std::string_view name, bool default_id);
// The cache step of a create: the instance already stored under its key, else this one.
plugin::ResourcePtr cacheInstance(plugin::Runtime& runtime, const std::string& name, plugin::ResourcePtr instance);

}  // namespace fortios::resources
