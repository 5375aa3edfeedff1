// Making the children of a list table.
//
// A list table can hold tens of thousands of records. Each record becomes its child instance
// while the body is decoded: the decoded values move straight into the child's cells, in the
// state the child's setters would leave them in. Nothing is cached until the whole body has
// decoded, so a read that fails leaves the cache as it was; then each child, in the device's
// order, takes the rest of a create (the recorded fields when the host replays a recording) and
// goes through the cache, where an instance already stored under its key stays the answer.
#include "providers/fortios/resources/fortios_tables.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "utils/huge_pages.h"

namespace fortios::resources {
namespace {

// ---- the direct way: decoded values into the cells ----

}  // namespace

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

// The children of one read, made in a few large blocks instead of one allocation each. A table of
// tens of thousands of children otherwise costs a page fault every few children as the heap grows;
// the large blocks are backed by huge pages. A block goes when the last child made in it goes
// (each child's control block counts on its block), so a child that outlives the others keeps its
// block's memory: the children of a read are cached together and mostly go together.
class InstanceSlab {
 public:
  // The head of a block, at its start: the block's memory and the references to it (the slab's,
  // while the block is its current one, and one per child made in it).
  struct Block {
    size_t size = 0;
    size_t used = 0;
    bool mapped = false;
    std::atomic<size_t> refs{1};

    char* base() { return reinterpret_cast<char*>(this); }
    void ref() { refs.fetch_add(1, std::memory_order_relaxed); }
    void unref() {
      if (refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
      const size_t bytes = size;
      const bool was_mapped = mapped;
      void* memory = base();
      this->~Block();
      if (was_mapped) {
        ::munmap(memory, bytes);
      } else {
        std::free(memory);
      }
    }
  };

  InstanceSlab() = default;
  InstanceSlab(const InstanceSlab&) = delete;
  InstanceSlab& operator=(const InstanceSlab&) = delete;
  InstanceSlab& operator=(InstanceSlab&& other) noexcept {
    if (this != &other) {
      if (block_) block_->unref();
      block_ = std::exchange(other.block_, nullptr);
      next_ = other.next_;
    }
    return *this;
  }
  ~InstanceSlab() {
    if (block_) block_->unref();
  }

  // A block with room for `n` bytes aligned to `align`, made when the current one is full.
  Block& room(size_t n, size_t align) {
    if (!block_ || fit(*block_, n, align) == nullptr) grow(n + align);
    return *block_;
  }

  // The next `n` bytes of `b` aligned to `align`, or nullptr when they do not fit.
  static char* fit(Block& b, size_t n, size_t align) {
    size_t at = (b.used + align - 1) & ~(align - 1);
    if (at > b.size || b.size - at < n) return nullptr;
    return b.base() + at;
  }

 private:
  static constexpr size_t kFirst = 64 * 1024;
  static constexpr size_t kHugePage = size_t{2} << 20;
  static constexpr size_t kLargest = 4 * kHugePage;

  void grow(size_t least) {
    least += sizeof(Block);
    size_t size = std::max(least, next_);
    next_ = std::min(next_ * 2, kLargest);
    void* memory = nullptr;
    bool mapped = false;
    if (size >= kHugePage) {
      size = utils::HugePageRoundUp(size);
      memory = utils::MapHugePages(size);
      mapped = true;
    } else {
      memory = std::malloc(size);
    }
    if (!memory) throw std::bad_alloc();
    auto* b = new (memory) Block;
    b->size = size;
    b->used = sizeof(Block);
    b->mapped = mapped;
    if (block_) block_->unref();
    block_ = b;
  }

  Block* block_ = nullptr;
  size_t next_ = kFirst;
};

namespace {

// Allocates from one block of a slab, which it keeps; what it gives back stays in the block until
// the block goes.
template <class T>
struct SlabAllocator {
  using value_type = T;
  InstanceSlab::Block* block;

  explicit SlabAllocator(InstanceSlab::Block& b) : block(&b) { block->ref(); }
  SlabAllocator(const SlabAllocator& other) : block(other.block) { block->ref(); }
  template <class U>
  SlabAllocator(const SlabAllocator<U>& other) : block(other.block) {
    block->ref();
  }
  SlabAllocator& operator=(const SlabAllocator&) = delete;
  ~SlabAllocator() { block->unref(); }

  T* allocate(size_t n) {
    if (char* p = InstanceSlab::fit(*block, n * sizeof(T), alignof(T))) {
      block->used = static_cast<size_t>(p - block->base()) + n * sizeof(T);
      return reinterpret_cast<T*>(p);
    }
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, size_t) {
    char* c = reinterpret_cast<char*>(p);
    if (c >= block->base() && c < block->base() + block->size) return;
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const SlabAllocator<U>& other) const {
    return block == other.block;
  }
};

template <class C, class K, auto cell>
void writeCell(FortiosResource& r, const ColumnView& value, ListInterner& lists) {
  plugin::TValue<typename K::Data> tv;
  tv.State = plugin::StateIsSet;
  if constexpr (std::is_same_v<K, kinds::String>) {
    tv.Data.assign(value.text);
  } else if constexpr (std::is_same_v<K, kinds::Int>) {
    tv.Data = value.integer;
  } else {
    static_assert(std::is_same_v<K, kinds::StringList>, "a list table's columns are texts, integers and name lists");
    tv.Data = lists.get(value.names);
  }
  (static_cast<C&>(r).*cell).Init(std::move(tv));
}

template <class C>
std::shared_ptr<FortiosResource> makeBlank(plugin::Runtime* runtime, InstanceSlab& slab) {
  // Room for the instance with its control block (a few words more).
  constexpr size_t kControl = 64;
  return std::allocate_shared<C>(SlabAllocator<C>(slab.room(sizeof(C) + kControl, alignof(std::max_align_t))), runtime);
}

// The list table of a resource class, from its FORTIOS_TABLE(..., List, ...) row. A class without
// one has no list table: naming it does not compile.
template <class C>
const ListTable& listTableOf() {
  static_assert(sizeof(C) == 0, "this resource is not read from a list table");
  static const ListTable none;
  return none;
}

// A field's cell writer, for the kinds a column can have; nullptr for the others.
template <class C, class K, auto cell>
constexpr CellWriter cellWriter() {
  if constexpr (std::is_same_v<K, kinds::String> || std::is_same_v<K, kinds::Int> ||
                std::is_same_v<K, kinds::StringList>) {
    return &writeCell<C, K, cell>;
  } else {
    return nullptr;
  }
}

// The fields of each class as columns (by their JSON keys) and the writers of their cells.
template <class C>
struct FieldsOf;
#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule) \
  template <>                                        \
  struct FieldsOf<vesk##Suffix> {                    \
    using Class = vesk##Suffix;                      \
    static constexpr Column kColumns[] = {
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read) Column{Key, #field, kinds::Kind::kKind},
#define FORTIOS_END(Suffix) \
  }                         \
  ;                         \
  }                         \
  ;
#include "providers/fortios/vocabulary/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_FIELD
#undef FORTIOS_END

template <class C>
struct WritersOf;
#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule) \
  template <>                                        \
  struct WritersOf<vesk##Suffix> {                   \
    using Class = vesk##Suffix;                      \
    static constexpr CellWriter kWriters[] = {
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read) cellWriter<Class, kinds::Kind, &Class::CellName>(),
#define FORTIOS_END(Suffix) \
  }                         \
  ;                         \
  }                         \
  ;
#include "providers/fortios/vocabulary/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_FIELD
#undef FORTIOS_END

// Whether every field of a class is a column with a JSON key.
template <class C>
constexpr bool allColumns() {
  for (const Column& c : FieldsOf<C>::kColumns) {
    if (c.key.empty() || !(c.kind == FieldKind::String || c.kind == FieldKind::Int || c.kind == FieldKind::StringList)) {
      return false;
    }
  }
  return true;
}

// The list table of a resource class, from its FORTIOS_TABLE(..., List, ...) row. A class without
// one has no list table: naming it does not compile.
template <class C>
struct ListTableOf {
  static_assert(sizeof(C) == 0, "this resource is not read from a list table");
};
#define FORTIOS_LIST_TABLE_Settings(Suffix, Path, ErrorText)
#define FORTIOS_LIST_TABLE_List(Suffix, Path, ErrorText)                                                      \
  template <>                                                                                                 \
  struct ListTableOf<vesk##Suffix> {                                                                          \
    using Class = vesk##Suffix;                                                                               \
    static_assert(allColumns<Class>(), "every field of a list table's child is a column with a JSON key");  \
    static constexpr ListTable kTable{Path,        FieldsOf<Class>::kColumns, Class::kName,      ErrorText,   \
                                      WritersOf<Class>::kWriters, &makeBlank<Class>, Class::kDefaultId}; \
  };
#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule)
#define FORTIOS_TABLE(Suffix, Shape, Path, ErrorText) FORTIOS_LIST_TABLE_##Shape(Suffix, Path, ErrorText)
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read)
#define FORTIOS_END(Suffix)
#include "providers/fortios/vocabulary/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_TABLE
#undef FORTIOS_FIELD
#undef FORTIOS_END
#undef FORTIOS_LIST_TABLE_Settings
#undef FORTIOS_LIST_TABLE_List

}  // namespace

ListResult buildList(FortiosResource& container, const ListTable& table) {
  auto rt = container.VeskRuntime();
  if (!rt) return {nullptr, FortiosResource::ConnectionGone()};
  plugin::Runtime& runtime = *rt;

  const ListTable& child = table;
  const std::span<const CellWriter> writers = table.writers;

  // Each child with its cache key, made beside the decoding.
  const std::string name(table.child);
  std::vector<std::pair<std::string, plugin::ResourcePtr>> made;
  ListInterner lists;
  InstanceSlab slab;
  const FieldKind id_kind = table.columns.front().kind;
  auto err = fetchListTable(
      runtime, std::string(table.path), table.columns,
      [&](RecordView& record) {
        auto instance = child.make(&runtime, slab);
        const ColumnView& first = record.columns.front();
        std::string id = id_kind == FieldKind::String ? std::string(first.text)
                         : id_kind == FieldKind::Int  ? std::to_string(first.integer)
                                                      : std::string();
        std::string key = plugin::ResourceCacheKey(name, id);
        instance->SetVeskID(std::move(id));
        for (size_t i = 0; i < writers.size(); ++i) writers[i](*instance, record.columns[i], lists);
        made.emplace_back(std::move(key), std::move(instance));
      },
      [&] {
        made.clear();
        slab = InstanceSlab();
      });
  if (err) return {nullptr, utils::Wrap(err, std::string(table.context))};

  // A replayed recording or a default id can change an id.
  const bool ids_may_change = runtime.HasRecording || child.default_id;
  for (auto& [key, instance] : made) {
    auto& r = static_cast<FortiosResource&>(*instance);
    if (auto e = completeInstance(runtime, r, instance, child.child, child.default_id)) return {nullptr, e};
    if (ids_may_change) key = plugin::ResourceCacheKey(name, r.VeskID());
  }
  runtime.Resources->LoadOrStoreAll(made);
  ::llx::List children;
  children.reserve(made.size());
  for (auto& entry : made) children.emplace_back(std::move(entry.second));
  return {::llx::MakeList(std::move(children)), utils::Error()};
}

// ---- generated from the vocabulary: the lazy list getters and the settings reads ----

// The Table fields: read from the list table of their element class on first use. Every class a
// Table field names must have a list table.
template <class C>
ListResult buildListOf(FortiosResource& container) {
  return buildList(container, ListTableOf<C>::kTable);
}
#define FORTIOS_INSTANCE_Plain(Elem)
#define FORTIOS_INSTANCE_Lazy(Elem)
#define FORTIOS_INSTANCE_Table(Elem) template ListResult buildListOf<vesk##Elem>(FortiosResource&);
#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule)
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read) FORTIOS_INSTANCE_##Read(Elem)
#define FORTIOS_END(Suffix)
#include "providers/fortios/vocabulary/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_FIELD
#undef FORTIOS_END
#undef FORTIOS_INSTANCE_Plain
#undef FORTIOS_INSTANCE_Lazy
#undef FORTIOS_INSTANCE_Table

namespace {

// The children of a list of records in a settings record, made through the registry: each takes
// its record's members as arguments and the first one as id.
template <class C, class E>
utils::Error addChildren(kinds::ResourceList, plugin::Runtime& runtime, plugin::Args& args, const char* field,
                         const std::vector<E>& records) {
  ::llx::List children;
  children.reserve(records.size());
  for (const E& rec : records) {
    plugin::Args child = settingsArgs(rec);
    const auto& first = recordMembers<E>().front();
    if (first.text) child["__id"] = ::llx::StringData(rec.*(first.text));
    if (first.integer) child["__id"] = ::llx::StringData(std::to_string(rec.*(first.integer)));
    auto instance = CreateResource(runtime, std::string(C::kName), child);
    if (!instance) return instance.error();
    children.emplace_back(*instance);
  }
  args[field] = ::llx::ArrayData(std::move(children), types::Resource(C::kName));
  return {};
}

template <class C, class K, class V>
utils::Error addChildren(K, plugin::Runtime&, plugin::Args&, const char*, const V&) {
  return {};
}

// The fields of a settings record that a record can hold: texts, integers and lists of records.
constexpr bool fitsSettings(FieldKind k) {
  return k == FieldKind::String || k == FieldKind::Int || k == FieldKind::ResourceList;
}

template <class R>
constexpr bool kFitsSettings = false;

#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule) \
  template <>                                        \
  constexpr bool kFitsSettings<Suffix##Record> = true
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read) &&fitsSettings(FieldKind::Kind) && (Key[0] != '\0')
#define FORTIOS_END(Suffix) ;
#include "providers/fortios/vocabulary/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_FIELD
#undef FORTIOS_END

// The creation arguments of the children of a record's resource lists.
#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule)                                                   \
  [[maybe_unused]] utils::Error addChildrenOf(plugin::Runtime& runtime, plugin::Args& args,            \
                                              const Suffix##Record& rec) {                             \
    utils::Error err;
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read) \
  if (!err) err = addChildren<vesk##Elem>(kinds::Kind{}, runtime, args, #field, rec.CellName);
#define FORTIOS_END(Suffix) \
  return err;               \
  }
#include "providers/fortios/vocabulary/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_FIELD
#undef FORTIOS_END

// Reads a settings table and makes its resource (without an id) from the record.
template <class C, class R>
utils::Expected<plugin::InitResult> initSettings(plugin::Runtime& runtime, const std::string& path) {
  static_assert(kFitsSettings<R>, "a settings record holds texts, integers and lists of records, each with a JSON key");
  auto res = fetchFortiOSCMDB<R>(runtime, path);
  if (!res) return res.error();
  plugin::Args args = settingsArgs(res->Results);
  if (auto err = addChildrenOf(runtime, args, res->Results)) return err;
  auto instance = CreateResource(runtime, std::string(C::kName), args);
  if (!instance) return instance.error();
  return plugin::InitResult{std::move(args), *instance};
}

}  // namespace

#define FORTIOS_INIT_Settings(Suffix, Path)                                                               \
  utils::Expected<plugin::InitResult> init##Suffix(plugin::Runtime& runtime, const plugin::Args&) {      \
    return initSettings<vesk##Suffix, Suffix##Record>(runtime, Path);                                     \
  }
#define FORTIOS_INIT_List(Suffix, Path)
#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule)
#define FORTIOS_TABLE(Suffix, Shape, Path, ErrorText) FORTIOS_INIT_##Shape(Suffix, Path)
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read)
#define FORTIOS_END(Suffix)
#include "providers/fortios/vocabulary/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_TABLE
#undef FORTIOS_FIELD
#undef FORTIOS_END
#undef FORTIOS_INIT_Settings
#undef FORTIOS_INIT_List

}  // namespace fortios::resources
