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
#include "providers-sdk/v1/plugin/runtime.h"
#include "providers-sdk/v1/plugin/tvalue.h"
#include "types/types.h"
#include "utils/error.h"

namespace fortios::resources {

// Field kinds of the vocabulary: the data their cells hold and their query type.
namespace kinds {
struct String {
  using Data = std::string;
  static types::Type TypeOf(std::string_view) { return types::Type(types::KindString); }
};
struct Int {
  using Data = int64_t;
  static types::Type TypeOf(std::string_view) { return types::Type(types::KindInt); }
};
struct StringList {
  using Data = ::llx::ListPtr;
  static types::Type TypeOf(std::string_view) { return types::Array(types::KindString); }
};
struct ResourceList {
  using Data = ::llx::ListPtr;
  static types::Type TypeOf(std::string_view elem) { return types::Array(types::Resource(elem)); }
};
struct ResourceRef {
  using Data = ::llx::ResourcePtr;
  static types::Type TypeOf(std::string_view elem) { return types::Resource(elem); }
};
}  // namespace kinds

inline constexpr bool NameAsDefaultId = true;
inline constexpr bool NoDefaultId = false;

// What every FortiOS resource instance holds besides its cells: the runtime that made it and
// its id. The reference is weak: a child connection's runtime can be dropped while its
// instances live on in the cache it shared with its parent.
class FortiosResource : public ::llx::Resource {
 public:
  explicit FortiosResource(plugin::Runtime* runtime) : runtime_(runtime ? runtime->weak_from_this() : std::weak_ptr<plugin::Runtime>()) {}

  // The runtime, or nullptr once its connection is gone.
  std::shared_ptr<plugin::Runtime> VeskRuntime() const { return runtime_.lock(); }

  std::string VeskID() const override {
    std::lock_guard<plugin::SmallMutex> lock(id_mu_);
    return id_;
  }
  void SetVeskID(std::string id) {
    std::lock_guard<plugin::SmallMutex> lock(id_mu_);
    id_ = std::move(id);
  }

  // The error a field read answers when the connection that made the instance is gone.
  static utils::Error ConnectionGone() { return utils::Error::New("connection of this resource is closed"); }

 private:
  std::weak_ptr<plugin::Runtime> runtime_;
  mutable plugin::SmallMutex id_mu_;
  std::string id_;
};

using ListResult = std::pair<::llx::ListPtr, utils::Error>;

#define FORTIOS_ACCESSOR_Plain(CellName, field, Kind) \
  plugin::TValue<kinds::Kind::Data> Get##CellName() const { return CellName.Load(); }
#define FORTIOS_ACCESSOR_Lazy(CellName, field, Kind) \
  plugin::TValue<kinds::Kind::Data> Get##CellName(); \
  std::pair<kinds::Kind::Data, utils::Error> field();

#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule)                             \
  class vesk##Suffix final : public FortiosResource {                          \
   public:                                                                     \
    static constexpr std::string_view kName = Name;                            \
    static constexpr bool kDefaultId = IdRule;                                 \
    using FortiosResource::FortiosResource;                                    \
    std::string VeskName() const override { return std::string(kName); }
#define FORTIOS_FIELD(CellName, field, Kind, Elem, Read) \
  plugin::Cell<kinds::Kind::Data> CellName;              \
  FORTIOS_ACCESSOR_##Read(CellName, field, Kind)
#define FORTIOS_END(Suffix) \
  }                         \
  ;
#include "providers/fortios/resources/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_FIELD
#undef FORTIOS_END
#undef FORTIOS_ACCESSOR_Plain
#undef FORTIOS_ACCESSOR_Lazy

// The create function of every class: a new instance with the arguments applied through the
// setters, the default id of the containers, and the recorded fields when the host replays a
// recording.
#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule) \
  utils::Expected<plugin::ResourcePtr> create##Suffix(plugin::Runtime& runtime, const plugin::Args& args);
#define FORTIOS_FIELD(CellName, field, Kind, Elem, Read)
#define FORTIOS_END(Suffix)
#include "providers/fortios/resources/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_FIELD
#undef FORTIOS_END

// Init functions of the resources that read the device when the host creates them.
utils::Expected<plugin::InitResult> initFortiosSystemFirmware(plugin::Runtime& runtime, const plugin::Args& args);
utils::Expected<plugin::InitResult> initFortiosSystemGlobal(plugin::Runtime& runtime, const plugin::Args& args);
utils::Expected<plugin::InitResult> initFortiosSystemHa(plugin::Runtime& runtime, const plugin::Args& args);
utils::Expected<plugin::InitResult> initFortiosSystemDns(plugin::Runtime& runtime, const plugin::Args& args);
utils::Expected<plugin::InitResult> initFortiosSystemNtp(plugin::Runtime& runtime, const plugin::Args& args);
utils::Expected<plugin::InitResult> initFortiosLogSyslog(plugin::Runtime& runtime, const plugin::Args& args);
utils::Expected<plugin::InitResult> initFortiosLogFortianalyzer(plugin::Runtime& runtime, const plugin::Args& args);

// The field tables. A getter or setter serves instances of its own class only; reached with an
// instance of another class (a field name with a dot can spell another resource's key) it
// answers nothing, and the registry treats the field as missing.
enum class SetOutcome { Accepted, Refused, OtherClass };
using FieldGetter = std::function<std::optional<plugin::pb::DataRes>(::llx::Resource&)>;
using FieldSetter = std::function<SetOutcome(::llx::Resource&, const ::llx::RawDataPtr&)>;
// "<resource>.<field>" for the 127 fields.
const std::unordered_map<std::string, FieldGetter>& fieldGetters();
// The 127 field keys and "<resource>.__id" for the 19 resources.
const std::unordered_map<std::string, FieldSetter>& fieldSetters();

// What a create does after storing its arguments: the default id of the containers, then the
// recorded fields when the host replays a recording. `as_resource` is the same instance.
utils::Error completeInstance(plugin::Runtime& runtime, FortiosResource& instance, const plugin::ResourcePtr& as_resource,
                              std::string_view name, bool default_id);
// The cache step of a create: the instance already stored under its key, else this one.
plugin::ResourcePtr cacheInstance(plugin::Runtime& runtime, const std::string& name, plugin::ResourcePtr instance);

// The lazy list accessors share this: the list kept in the cell, else the recorded list when
// the host replays a recording, else the builder's list; the outcome (or its error) stays in
// the cell. A recorded value that is not a list fails the whole request (it throws) and leaves
// the cell unset.
plugin::TValue<::llx::ListPtr> lazyList(FortiosResource& self, plugin::Cell<::llx::ListPtr>& cell,
                                        const char* field, const std::function<ListResult()>& build);

}  // namespace fortios::resources
