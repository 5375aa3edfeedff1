// Making the children of a list table.
//
// A list table can hold tens of thousands of records. Each record becomes its child instance
// while the body is decoded: the decoded values move straight into the child's cells, in the
// state the child's setters would leave them in. Nothing is cached until the whole body has
// decoded, so a read that fails leaves the cache as it was; then each child, in the device's
// order, takes the rest of a create (the recorded fields when the host replays a recording) and
// goes through the cache, where an instance already stored under its key stays the answer.
#include "providers/fortios/resources/fortios_tables.h"

#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace fortios::resources {
namespace {

// ---- the generic way: arguments through the registry's create ----

::llx::RawDataPtr argumentOf(ColumnValue& value) {
  if (auto* text = std::get_if<std::string>(&value)) return ::llx::StringData(std::move(*text));
  if (auto* number = std::get_if<int64_t>(&value)) return ::llx::IntData(*number);
  auto& names = std::get<std::vector<std::string>>(value);
  ::llx::List list;
  list.reserve(names.size());
  for (auto& n : names) list.emplace_back(std::move(n));
  return ::llx::ArrayData(std::move(list), types::Type(types::KindString));
}

std::string idOf(const ColumnValue& value) {
  if (auto* text = std::get_if<std::string>(&value)) return *text;
  if (auto* number = std::get_if<int64_t>(&value)) return std::to_string(*number);
  return std::string();
}

ListResult buildThroughArgs(plugin::Runtime& runtime, const ListTable& table) {
  const std::string path(table.path);
  auto res = fetchFortiOSCMDB(runtime, path, table.columns);
  if (!res) return {nullptr, utils::Wrap(res.error(), std::string(table.context))};
  const std::string child(table.child);
  ::llx::List children;
  children.reserve(res->Results.size());
  for (ListRecord& record : res->Results) {
    plugin::Args args;
    args["__id"] = ::llx::StringData(idOf(record.front()));
    for (size_t i = 0; i < table.columns.size(); ++i) {
      args[std::string(table.columns[i].field)] = argumentOf(record[i]);
    }
    ListRecord().swap(record);  // the record is no longer needed
    auto instance = CreateResource(runtime, child, args);
    if (!instance) return {nullptr, instance.error()};
    children.emplace_back(*instance);
  }
  return {::llx::MakeList(std::move(children)), utils::Error()};
}

// ---- the direct way: decoded values into the cells ----

// Name lists repeat from record to record (the same interfaces, "all", the same services), and
// their values are immutable: one read shares one list among the children that name the same
// members. Only so many distinct lists are remembered, so a table of unique lists costs no more
// than it did.
class ListInterner {
 public:
  ::llx::ListPtr get(const std::vector<std::string_view>& names) {
    key_.clear();
    for (std::string_view n : names) {
      uint32_t size = static_cast<uint32_t>(n.size());
      key_.append(reinterpret_cast<const char*>(&size), sizeof size).append(n);
    }
    if (auto it = lists_.find(key_); it != lists_.end()) return it->second;
    ::llx::List list;
    list.reserve(names.size());
    for (std::string_view n : names) list.emplace_back(std::string(n));
    ::llx::ListPtr made = ::llx::MakeList(std::move(list));
    if (lists_.size() < kMaxLists) lists_.emplace(key_, made);
    return made;
  }

 private:
  static constexpr size_t kMaxLists = 4096;
  std::string key_;
  std::unordered_map<std::string, ::llx::ListPtr> lists_;
};

// Fills a cell of a new instance from a decoded value, as the field's setter stores an accepted
// value. The instance is not shared yet.
using CellWriter = void (*)(FortiosResource&, const ColumnView&, ListInterner&);

template <class C, class K, auto cell>
void writeCell(FortiosResource& r, const ColumnView& value, ListInterner& lists) {
  plugin::TValue<typename K::Data> tv;
  tv.State = plugin::StateIsSet;
  if constexpr (std::is_same_v<K, kinds::String>) {
    tv.Data.assign(value.text);
  } else if constexpr (std::is_same_v<K, kinds::Int>) {
    tv.Data = value.integer;
  } else {
    tv.Data = lists.get(value.names);
  }
  (static_cast<C&>(r).*cell).Init(std::move(tv));
}

struct ChildField {
  ColumnKind kind;
  CellWriter write;
};

// A class that list tables make children of: how to make a blank instance and the cells a
// column can fill, by field name.
struct ChildClass {
  std::string_view name;
  bool default_id = false;
  std::shared_ptr<FortiosResource> (*make)(plugin::Runtime*) = nullptr;
  std::unordered_map<std::string_view, ChildField> fields;
};

template <class C>
std::shared_ptr<FortiosResource> makeBlank(plugin::Runtime* runtime) {
  return std::make_shared<C>(runtime);
}

template <class C, class K, auto cell>
void addField(ChildClass& c, std::string_view field) {
  if constexpr (std::is_same_v<K, kinds::String>) {
    c.fields.emplace(field, ChildField{ColumnKind::Text, &writeCell<C, K, cell>});
  } else if constexpr (std::is_same_v<K, kinds::Int>) {
    c.fields.emplace(field, ChildField{ColumnKind::Integer, &writeCell<C, K, cell>});
  } else if constexpr (std::is_same_v<K, kinds::StringList>) {
    c.fields.emplace(field, ChildField{ColumnKind::NameList, &writeCell<C, K, cell>});
  }
}

const std::unordered_map<std::string_view, ChildClass>& childClasses() {
  static const auto table = [] {
    std::unordered_map<std::string_view, ChildClass> m;
#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule) \
  {                                                  \
    using Class = vesk##Suffix;                      \
    ChildClass& c = m[Class::kName];                 \
    c.name = Class::kName;                           \
    c.default_id = Class::kDefaultId;                \
    c.make = &makeBlank<Class>;
#define FORTIOS_FIELD(CellName, field, Kind, Elem, Read) \
  addField<Class, kinds::Kind, &Class::CellName>(c, #field);
#define FORTIOS_END(Suffix) }
#include "providers/fortios/resources/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_FIELD
#undef FORTIOS_END
    return m;
  }();
  return table;
}

}  // namespace

ListResult buildList(FortiosResource& container, const ListTable& table) {
  auto rt = container.VeskRuntime();
  if (!rt) return {nullptr, FortiosResource::ConnectionGone()};
  plugin::Runtime& runtime = *rt;

  // Every column must name a cell of its own kind; otherwise the registry's setters decide.
  const auto& classes = childClasses();
  auto cls = classes.find(table.child);
  std::vector<CellWriter> writers;
  if (cls != classes.end() && !table.columns.empty()) {
    for (const Column& column : table.columns) {
      auto f = cls->second.fields.find(column.field);
      if (f == cls->second.fields.end() || f->second.kind != column.kind) break;
      writers.push_back(f->second.write);
    }
  }
  if (writers.size() != table.columns.size() || table.columns.empty()) return buildThroughArgs(runtime, table);
  const ChildClass& child = cls->second;

  // Each child with its cache key, made beside the decoding.
  const std::string name(table.child);
  std::vector<std::pair<std::string, plugin::ResourcePtr>> made;
  ListInterner lists;
  const ColumnKind id_kind = table.columns.front().kind;
  auto err = fetchListTable(
      runtime, std::string(table.path), table.columns,
      [&](RecordView& record) {
        auto instance = child.make(&runtime);
        const ColumnView& first = record.columns.front();
        std::string id = id_kind == ColumnKind::Text      ? std::string(first.text)
                         : id_kind == ColumnKind::Integer ? std::to_string(first.integer)
                                                          : std::string();
        std::string key = plugin::ResourceCacheKey(name, id);
        instance->SetVeskID(std::move(id));
        for (size_t i = 0; i < writers.size(); ++i) writers[i](*instance, record.columns[i], lists);
        made.emplace_back(std::move(key), std::move(instance));
      },
      [&] { made.clear(); });
  if (err) return {nullptr, utils::Wrap(err, std::string(table.context))};

  // A replayed recording or a default id can change an id.
  const bool ids_may_change = runtime.HasRecording || child.default_id;
  for (auto& [key, instance] : made) {
    auto& r = static_cast<FortiosResource&>(*instance);
    if (auto e = completeInstance(runtime, r, instance, child.name, child.default_id)) return {nullptr, e};
    if (ids_may_change) key = plugin::ResourceCacheKey(name, r.VeskID());
  }
  runtime.Resources->LoadOrStoreAll(made);
  ::llx::List children;
  children.reserve(made.size());
  for (auto& entry : made) children.emplace_back(std::move(entry.second));
  return {::llx::MakeList(std::move(children)), utils::Error()};
}

}  // namespace fortios::resources
