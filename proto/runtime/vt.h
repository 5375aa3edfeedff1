// The small runtime shared by the records that protoc-gen-vt generates: the record allocator, the
// decoder's kept records and string cache (per-thread caches of freed records, of whole decoded
// records and of string blocks), the nullable deep-copying owner of nested records, the byte
// string that knows absence, the varint and fixed-width
// helpers of the back-to-front writer and the forward reader, the field skipper, the codec's
// error texts and depth limit, and the descriptor-based text and JSON forms.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "utils/error.h"

#if defined(__GNUC__)
#define VT_LIKELY(x) __builtin_expect(!!(x), 1)
#define VT_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define VT_NOINLINE __attribute__((noinline))
#define VT_COLD __attribute__((noinline, cold))
#define VT_INLINE inline __attribute__((always_inline))
#else
#define VT_LIKELY(x) (x)
#define VT_UNLIKELY(x) (x)
#define VT_NOINLINE
#define VT_COLD
#define VT_INLINE inline
#endif

// Cached strings' blocks are poisoned under AddressSanitizer, so a use after free is still reported.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VT_STRING_POISON 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(VT_STRING_POISON)
#define VT_STRING_POISON 1
#endif
#if defined(VT_STRING_POISON)
#include <sanitizer/asan_interface.h>
#define VT_POISON_STRING(s) ASAN_POISON_MEMORY_REGION((s).data(), (s).capacity() + 1)
#define VT_UNPOISON_STRING(s) ASAN_UNPOISON_MEMORY_REGION((s).data(), (s).capacity() + 1)
#define VT_POISON_RANGE(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define VT_UNPOISON_RANGE(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define VT_POISON_STRING(s) ((void)0)
#define VT_UNPOISON_STRING(s) ((void)0)
#define VT_POISON_RANGE(p, n) ((void)(p), (void)(n))
#define VT_UNPOISON_RANGE(p, n) ((void)(p), (void)(n))
#endif

static_assert(std::endian::native == std::endian::little, "the fixed-width codec assumes little endian");

namespace vt {

// ---- record allocation ----

namespace internal {

// Every generated record is allocated through these (its class operators new and delete). Freed
// records are kept in a cache of the freeing thread, by size, and handed out again to the next
// record of about that size made on that thread: decoding a list of 10,000 records then takes
// no trip through malloc per element, and freeing a decoded message does not hand its pages back
// to the kernel only to fault them in again on the next decode. A thread keeps at most
// kRecordCacheBytes; beyond that, and for records larger than kPooledRecordSize, the heap serves.
// The cache is drained when the thread ends. Under AddressSanitizer cached records are poisoned,
// so a use after free is still reported; builds with ThreadSanitizer use the heap directly.
//
// Records are 16-byte aligned, except those the decoder made (NewDecodedRecord), which sit 8 bytes
// into their block: the address tells them apart, and only they hand their strings' blocks back
// to the string cache below. Records need no more than 8-byte alignment.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kRecordCache = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kRecordCache = false;
#else
inline constexpr bool kRecordCache = true;
#endif
#else
inline constexpr bool kRecordCache = true;
#endif
inline constexpr size_t kPooledRecordSize = 512;
inline constexpr size_t kRecordCacheBytes = size_t{4} << 20;
// The offset of a decoded record in its block.
inline constexpr size_t kDecodedOffset = 8;
void* NewRecord(size_t n);

// One thread's cache of freed records: a list per size class of kRecordGrain bytes, linked
// through the first word of each block. Constant-initialised and trivially destructible, so
// reaching it costs no guard; a drainer empties it when the thread ends and marks it closed,
// after which records freed on the thread (by later thread-exit destructors) go to the heap.
struct FreeRecord {
  FreeRecord* next;
};
inline constexpr size_t kRecordGrain = 16;
struct KeptRecords;
struct RecordCache {
  static constexpr size_t kClasses = kPooledRecordSize / kRecordGrain;
  FreeRecord* head[kClasses];
  size_t bytes;
  KeptRecords* kept;  // the thread's lists of kept decoded records, one per type (below)
  bool registered;
  bool closed;
};
extern constinit thread_local RecordCache tl_record_cache;

VT_NOINLINE void* NewDecodedRecordSlow(size_t n);
VT_NOINLINE void DeleteRecordSlow(void* rec, size_t n) noexcept;

// A cached block of size class i (blocks of (i + 1) * kRecordGrain bytes), or nullptr.
VT_INLINE void* TakeCachedRecord(size_t i) noexcept {
  RecordCache& c = tl_record_cache;
  FreeRecord* r = c.head[i];
  if (!r) return nullptr;
  const size_t size = (i + 1) * kRecordGrain;
  VT_UNPOISON_RANGE(r, size);
  c.head[i] = r->next;
  c.bytes -= size;
  return r;
}
// Caches block p of size class i; the caller has checked that the cache takes it.
VT_INLINE void CacheRecord(void* p, size_t i) noexcept {
  RecordCache& c = tl_record_cache;
  const size_t size = (i + 1) * kRecordGrain;
  FreeRecord* r = static_cast<FreeRecord*>(p);
  r->next = c.head[i];
  // All but the link: the leak checker follows the cached list only through readable words.
  VT_POISON_RANGE(static_cast<unsigned char*>(p) + sizeof(FreeRecord), size - sizeof(FreeRecord));
  c.head[i] = r;
  c.bytes += size;
}

// A record made by the decoder (the common case, a cached block, here).
VT_INLINE void* NewDecodedRecord(size_t n) {
  const size_t b = n + kDecodedOffset;
  if (kRecordCache && VT_LIKELY(b - 1 < kPooledRecordSize)) {
    if (void* r = TakeCachedRecord((b - 1) / kRecordGrain)) return static_cast<unsigned char*>(r) + kDecodedOffset;
  }
  return NewDecodedRecordSlow(n);
}

// Frees a record (the common case, into the cache, here).
VT_INLINE void DeleteRecord(void* rec, size_t size_of) noexcept {
  if (kRecordCache && rec) {
    void* p = rec;
    size_t n = size_of;
    if (reinterpret_cast<uintptr_t>(rec) & kDecodedOffset) {
      p = static_cast<unsigned char*>(rec) - kDecodedOffset;
      n += kDecodedOffset;
    }
    if (VT_LIKELY(n - 1 < kPooledRecordSize)) {
      const size_t i = (n - 1) / kRecordGrain;
      const size_t size = (i + 1) * kRecordGrain;
      const RecordCache& c = tl_record_cache;
      if (VT_LIKELY(c.registered && !c.closed && c.bytes + size <= kRecordCacheBytes)) {
        CacheRecord(p, i);
        return;
      }
    }
  }
  DeleteRecordSlow(rec, size_of);
}
// Hands the calling thread's cached records and string blocks back to the heap.
void ReleaseRecordCache() noexcept;

// Whether the record at p (from NewRecord or NewDecodedRecord) was made by the decoder.
inline bool IsDecoded(const void* p) noexcept { return (reinterpret_cast<uintptr_t>(p) & kDecodedOffset) != 0; }

// A new record. Generated records initialise every member themselves, so they skip the zero fill
// of value initialisation.
template <class T>
T* NewDefault() {
  if constexpr (requires { T::kFullName; }) {
    return new T;
  } else {
    return new T();
  }
}

// Decoded records kept whole. A record the decoder made that a vt::Ptr lets go is kept by the
// thread in a list of its type, emptied but still holding its strings' blocks (vt_keep), and the
// decoder's next record of that type is taken from there (vt_reuse empties its strings): a list
// of 10,000 decoded records then costs neither a construction and destruction per element nor
// a trip of its strings through a cache of their own, and the record and its strings stay
// together in memory. The kept records and their blocks count against kRecordCacheBytes. A
// list is linked through the word in front of each record (free in a decoded record's block).
// Under AddressSanitizer the kept records and their strings' blocks are poisoned, all but the
// string objects, through which the leak checker still finds the blocks.
struct KeptRecords {
  void* head;
  KeptRecords* next;               // the thread's next list
  void (*drop)(void*) noexcept;    // destroys and frees one kept record of the list's type
  bool listed;                     // in the thread's lists (drained with the record cache)
};
template <class T>
inline constinit thread_local KeptRecords tl_kept{};

// The size of a decoded record's block.
template <class T>
inline constexpr size_t kDecodedBlock = (sizeof(T) + kDecodedOffset + kRecordGrain - 1) / kRecordGrain * kRecordGrain;

inline void*& KeptLink(void* rec) noexcept {
  return *reinterpret_cast<void**>(static_cast<unsigned char*>(rec) - kDecodedOffset);
}

// Adds k to the thread's lists; false once the thread's caches are closed.
VT_NOINLINE bool ListKept(KeptRecords& k, void (*drop)(void*) noexcept) noexcept;

template <class T>
void DropKept(void* rec) noexcept {
  T* t = static_cast<T*>(rec);
  t->vt_reuse();  // unpoisons it
  t->~T();
  ::operator delete(static_cast<unsigned char*>(rec) - kDecodedOffset);
}

// Keeps the decoded record r (emptied) when the thread's cache has room; false when it was not
// kept (it is then freed the usual way: what vt_keep emptied already went its own way).
template <class T>
VT_INLINE bool KeepDecoded(T* r) noexcept {
  KeptRecords& k = tl_kept<T>;
  if (VT_UNLIKELY(!k.listed) && !ListKept(k, &DropKept<T>)) return false;
  const size_t held = r->vt_keep() + kDecodedBlock<T>;
  RecordCache& c = tl_record_cache;
  if (VT_UNLIKELY(c.bytes + held > kRecordCacheBytes)) return false;
  c.bytes += held;
  KeptLink(r) = k.head;
  k.head = r;
#if defined(VT_STRING_POISON)
  r->vt_poison();
#endif
  return true;
}

template <class T>
VT_NOINLINE T* NewDecodedSlow() {
  static_assert(alignof(T) <= kDecodedOffset);
  void* mem = NewDecodedRecord(sizeof(T));
  return new (mem) T;  // the record's own placement form: nothing to free if this throws
}

// A new empty record made by the decoder (a kept one, the common case, here).
template <class T>
VT_INLINE T* NewDecoded() {
  if constexpr (kRecordCache && requires(T& t) { t.vt_reuse(); }) {
    KeptRecords& k = tl_kept<T>;
    if (void* r = k.head) {
      k.head = KeptLink(r);
      T* t = static_cast<T*>(r);
      tl_record_cache.bytes -= t->vt_reuse() + kDecodedBlock<T>;
      return t;
    }
  }
  return NewDecodedSlow<T>();
}

// The blocks of strings that decoded records held are kept per thread, by capacity, and the
// decoder gives a string field such a block before copying into it: a list of 10,000 decoded
// records whose strings outgrow the in-place buffer then costs no trip through malloc and free
// per element once the thread has decoded and freed one before. Only records made by the decoder
// give their blocks back (when a vt::Ptr lets them go), so records built and freed elsewhere go
// on using the heap as before. Blocks of kPooledStringMin to kPooledStringMax bytes are kept, at
// most kStringCacheBytes a thread; the cache is drained with the record cache.
inline constexpr size_t kPooledStringMin = 16;
inline constexpr size_t kPooledStringMax = 256;
inline constexpr size_t kStringCacheBytes = size_t{2} << 20;

// The cache: bins by capacity, [16, 32), [32, 64), [64, 128), [128, 256], each a plain array of
// strings that hold their blocks. Constant-initialised and trivially destructible, so reaching
// it costs no guard; the record cache's drainer empties and closes it when the thread ends.
struct StringBin {
  std::string* data;
  size_t size;
  size_t cap;
};
struct StringCache {
  static constexpr size_t kBins = 4;
  StringBin bins[kBins];
  size_t bytes;
  bool closed;
};
extern constinit thread_local StringCache tl_string_cache;

inline size_t StringBinOf(size_t cap) noexcept {
  const size_t b = static_cast<size_t>(std::bit_width(cap)) - 5;
  return b < StringCache::kBins ? b : StringCache::kBins - 1;
}

// Gives s (too small for n bytes) a cached block that holds n bytes, when there is one.
VT_NOINLINE void TakeString(std::string& s, size_t n) noexcept;
// Moves the block of s to the cache when it qualifies; s is then empty.
VT_NOINLINE void GiveString(std::string& s) noexcept;

// The decoder's copy into a string field (appending to an emptied string is the cheaper copy).
// The common case, the top block of n's own bin, is taken here; the rest in TakeString.
VT_INLINE void SetString(std::string& s, const char* p, size_t n) {
  if (kRecordCache && n - kPooledStringMin <= kPooledStringMax - kPooledStringMin && s.capacity() < n) {
    StringCache& c = tl_string_cache;
    StringBin& bin = c.bins[StringBinOf(n)];
    if (VT_LIKELY(bin.size != 0) && bin.data[bin.size - 1].capacity() >= n) {
      std::string& top = bin.data[bin.size - 1];
      c.bytes -= top.capacity();
      VT_UNPOISON_STRING(top);
      s = std::move(top);
      top.~basic_string();
      --bin.size;
    } else {
      TakeString(s, n);
    }
  }
  s.clear();
  s.append(p, n);
}
// A string of a decoded record being let go. The common case, room left in its bin, is handled
// here; the rest (the bin's room, its size limits) in GiveString.
VT_INLINE void RecycleString(std::string& s) noexcept {
  if (!kRecordCache) return;
  const size_t cap = s.capacity();
  if (cap < kPooledStringMin) return;
  StringCache& c = tl_string_cache;
  if (cap <= kPooledStringMax && c.bytes + cap <= kStringCacheBytes) {
    StringBin& bin = c.bins[StringBinOf(cap)];
    if (VT_LIKELY(bin.size < bin.cap)) {
      [[maybe_unused]] std::string* slot = new (&bin.data[bin.size]) std::string(std::move(s));
      ++bin.size;
      c.bytes += cap;
      VT_POISON_STRING(*slot);
      return;
    }
  }
  GiveString(s);
}

// A string of a record being kept: its block stays unless it is larger than the decoder reuses.
// Returns the bytes it holds.
VT_INLINE size_t KeepString(std::string& s) noexcept {
  const size_t cap = s.capacity();
  if (cap < kPooledStringMin) return 0;
  if (VT_UNLIKELY(cap > kPooledStringMax)) {
    std::string().swap(s);
    return 0;
  }
  return cap + 1;
}
// The bytes a kept record's string holds (as KeepString counted them), the string made empty.
VT_INLINE size_t ReuseString(std::string& s) noexcept {
  VT_UNPOISON_STRING(s);
  s.clear();
  const size_t cap = s.capacity();
  return cap < kPooledStringMin ? 0 : cap + 1;
}
// A kept record's string: its object stays readable, its characters are poisoned.
inline void PoisonKeptString([[maybe_unused]] const std::string& s) noexcept {
  VT_UNPOISON_RANGE(&s, sizeof(s));
  VT_POISON_STRING(s);
}
// A list of a record being kept: freed with its elements.
template <class V>
VT_INLINE void KeepList(V& v) noexcept {
  if (v.capacity() != 0) V().swap(v);
}

// The number of consecutive length-delimited fields at p (up to end) that begin with the same
// tag bytes as the one at p, whose tag is taglen bytes long. The scan stops at the first other
// tag or malformed field. Decoders reserve a list's room from it when a run of elements begins.
size_t CountLenRun(const uint8_t* p, const uint8_t* end, size_t taglen) noexcept;
// The room for such a run: its count when it is short, else the count of its first elements
// scaled to the bytes up to end (at most (end - p) / 8). A list that then holds less than half
// of it is trimmed (TrimRun).
size_t EstimateLenRun(const uint8_t* p, const uint8_t* end, size_t taglen) noexcept;
template <class V>
VT_INLINE void TrimRun(V& v) {
  if (VT_UNLIKELY(v.capacity() > 2 * v.size() + 64)) v.shrink_to_fit();
}

}  // namespace internal

// Nested records deeper than this fail to decode instead of exhausting the stack.
inline constexpr int kMaxDepth = 1000;

// A nullable owner of one record. Copying copies the record (deep copy); absence is a state of its
// own, distinct from an empty record. operator-> on an absent Ptr is a programming error.
template <class T>
class Ptr {
 public:
  Ptr() noexcept = default;
  Ptr(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor)
  explicit Ptr(T value) : p_(new T(std::move(value))) {}
  explicit Ptr(std::unique_ptr<T> p) noexcept : p_(std::move(p)) {}
  Ptr(const Ptr& o) : p_(o.p_ ? new T(*o.p_) : nullptr) {}
  Ptr(Ptr&& o) noexcept = default;
  Ptr& operator=(const Ptr& o) {
    if (this != &o) {
      std::unique_ptr<T> n(o.p_ ? new T(*o.p_) : nullptr);
      reset();
      p_ = std::move(n);
    }
    return *this;
  }
  // o may be held by this record: it is taken before the old record goes.
  Ptr& operator=(Ptr&& o) noexcept {
    std::unique_ptr<T> n = std::move(o.p_);
    reset();
    p_ = std::move(n);
    return *this;
  }
  Ptr& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }
  ~Ptr() { Dispose(); }

  // A present, empty record.
  static Ptr Make() { return Ptr(std::unique_ptr<T>(internal::NewDefault<T>())); }

  explicit operator bool() const noexcept { return p_ != nullptr; }
  T* operator->() const noexcept { return p_.get(); }
  T& operator*() const noexcept { return *p_; }
  T* get() const noexcept { return p_.get(); }
  void reset() noexcept {
    Dispose();
    p_.reset();
  }
  // Replaces the content with a new record built from args and returns it.
  template <class... A>
  T& emplace(A&&... args) {
    p_.reset(new T(std::forward<A>(args)...));
    return *p_;
  }
  // The record, made present (and empty) first when absent.
  T& mut() {
    if (!p_) p_.reset(internal::NewDefault<T>());
    return *p_;
  }
  std::unique_ptr<T> release() noexcept { return std::move(p_); }
  Ptr CloneVT() const { return *this; }

  // Deep equality; two absent pointers are equal, absent and empty are not.
  friend bool operator==(const Ptr& a, const Ptr& b) {
    if (!a.p_ || !b.p_) return !a.p_ && !b.p_;
    return *a.p_ == *b.p_;
  }
  friend bool operator==(const Ptr& a, std::nullptr_t) noexcept { return !a.p_; }

 private:
  // A record the decoder made is kept for the decoder's next one when there is room, else it
  // hands its strings' blocks to the string cache before it is freed.
  void Dispose() noexcept {
    if constexpr (internal::kRecordCache && requires(T& t) { t.vt_dispose(); }) {
      if (p_ && internal::IsDecoded(p_.get())) {
        if (internal::KeepDecoded(p_.get())) {
          (void)p_.release();
          return;
        }
        p_->vt_dispose();
      }
    }
  }

  std::unique_ptr<T> p_;
};

namespace internal {

// A present, empty record made by the decoder.
template <class T>
Ptr<T> MakeDecoded() {
  return Ptr<T>(std::unique_ptr<T>(NewDecoded<T>()));
}
// A new empty decoded record added at the end of list v.
template <class T>
VT_INLINE T& AddDecoded(std::vector<Ptr<T>>& v) {
  std::unique_ptr<T> r(NewDecoded<T>());
  T& t = *r;
  v.emplace_back(std::move(r));
  return t;
}
// p's record, made present (by the decoder) first when absent.
template <class T>
T& MutDecoded(Ptr<T>& p) {
  if (!p) p = MakeDecoded<T>();
  return *p;
}

}  // namespace internal

// A byte string that may be absent (never set) or present, possibly empty. Both encode alike (not
// at all); the decoder makes a present value from every record of the field.
class Bytes {
 public:
  Bytes() = default;
  Bytes(std::string s) : s_(std::move(s)), set_(true) {}        // NOLINT(google-explicit-constructor)
  Bytes(std::string_view s) : s_(s), set_(true) {}              // NOLINT(google-explicit-constructor)
  Bytes(const char* s) : s_(s), set_(true) {}                   // NOLINT(google-explicit-constructor)
  Bytes(const void* p, size_t n) : s_(static_cast<const char*>(p), n), set_(true) {}

  static Bytes Nil() { return Bytes(); }
  bool IsNil() const noexcept { return !set_; }
  bool empty() const noexcept { return s_.empty(); }
  size_t size() const noexcept { return s_.size(); }
  const char* data() const noexcept { return s_.data(); }
  const std::string& str() const noexcept { return s_; }
  std::string_view view() const noexcept { return s_; }
  operator std::string_view() const noexcept { return s_; }  // NOLINT(google-explicit-constructor)
  // The bytes for writing; makes the value present.
  std::string& mut() noexcept {
    set_ = true;
    return s_;
  }
  void assign(const char* p, size_t n) {
    s_.assign(p, n);
    set_ = true;
  }
  void assign(std::string_view v) { assign(v.data(), v.size()); }
  void reset() noexcept {
    s_.clear();
    set_ = false;
  }

  friend bool operator==(const Bytes& a, const Bytes& b) noexcept { return a.set_ == b.set_ && a.s_ == b.s_; }

 private:
  std::string s_;
  bool set_ = false;
};

namespace internal {

// Bytes fields of a record being kept, as strings (KeepString and the rest); reused ones are nil.
inline size_t KeepString(Bytes& b) noexcept { return KeepString(b.mut()); }
inline size_t ReuseString(Bytes& b) noexcept {
  const size_t n = ReuseString(b.mut());
  b.reset();
  return n;
}
inline void PoisonKeptString(const Bytes& b) noexcept { PoisonKeptString(b.str()); }

}  // namespace internal

// A map that can be absent (never made) or present and possibly empty, for schemas whose readers
// tell the two apart. It is present once marked so or once it holds an entry; the decoder marks
// it at the first entry. Both encode alike (an empty map writes nothing).
template <class K, class V>
class Map : public std::map<K, V> {
 public:
  using Base = std::map<K, V>;
  using Base::Base;
  Map() = default;
  Map(Base m) : Base(std::move(m)), present_(true) {}  // NOLINT(google-explicit-constructor)

  bool IsNil() const noexcept { return !present_ && this->empty(); }
  void SetPresent() noexcept { present_ = true; }
  void reset() noexcept {
    this->clear();
    present_ = false;
  }

  friend bool operator==(const Map& a, const Map& b) {
    return a.IsNil() == b.IsNil() && static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }

 private:
  bool present_ = false;
};

// ---- sizes ----

inline size_t SizeOfVarint(uint64_t v) noexcept { return (static_cast<size_t>(std::bit_width(v | 1)) + 6) / 7; }
// A signed 32-bit value (int32, enum) is widened with its sign: a negative one takes ten bytes.
inline size_t SizeOfVarintS32(int32_t v) noexcept {
  return SizeOfVarint(static_cast<uint64_t>(static_cast<int64_t>(v)));
}
inline uint32_t ZigZag32(int32_t v) noexcept {
  return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31);
}
inline uint64_t ZigZag64(int64_t v) noexcept {
  return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}
inline int32_t UnZigZag32(uint32_t v) noexcept { return static_cast<int32_t>((v >> 1) ^ (~(v & 1) + 1)); }
inline int64_t UnZigZag64(uint64_t v) noexcept { return static_cast<int64_t>((v >> 1) ^ (~(v & 1) + 1)); }
// Length-delimited payload of n bytes, without its tag.
inline size_t SizeOfLen(size_t n) noexcept { return SizeOfVarint(n) + n; }
// Whether a float or double is written (any bit set: -0.0 is written, as protoc does).
template <class F>
inline bool FloatIsSet(F v) noexcept {
  if constexpr (sizeof(F) == 4) {
    return std::bit_cast<uint32_t>(v) != 0;
  } else {
    return std::bit_cast<uint64_t>(v) != 0;
  }
}

// ---- back-to-front writer: every Put*Back takes the current start p and returns the new one ----

inline uint8_t* PutVarintBack(uint8_t* p, uint64_t v) noexcept {
  if (VT_LIKELY(v < 0x80)) {
    *--p = static_cast<uint8_t>(v);
    return p;
  }
  size_t n = SizeOfVarint(v);
  p -= n;
  uint8_t* q = p;
  while (v >= 0x80) {
    *q++ = static_cast<uint8_t>(v) | 0x80;
    v >>= 7;
  }
  *q = static_cast<uint8_t>(v);
  return p;
}
template <class T>
inline uint8_t* PutFixedBack(uint8_t* p, T v) noexcept {
  static_assert(sizeof(T) == 4 || sizeof(T) == 8);
  p -= sizeof(T);
  std::memcpy(p, &v, sizeof(T));
  return p;
}
inline uint8_t* PutBytesBack(uint8_t* p, const void* data, size_t n) noexcept {
  p -= n;
  if (n) std::memcpy(p, data, n);
  return p;
}
// The bytes, then their length.
inline uint8_t* PutLenBytesBack(uint8_t* p, const void* data, size_t n) noexcept {
  return PutVarintBack(PutBytesBack(p, data, n), n);
}

// ---- forward reader ----

namespace internal {

// Decoding state shared by the records of one UnmarshalVT call.
struct ParseCtx {
  int depth = kMaxDepth;
  utils::Error err;
};

enum class Fail : uint8_t {
  kIntegerOverflow,
  kUnexpectedEOF,
  kNegativeLength,
  kUnexpectedEndOfGroup,
  kMaxDepth,
};

// Error constructors: rare paths, kept out of line. Each stores the error and returns false.
VT_COLD bool SetFail(ParseCtx& ctx, Fail f);
VT_COLD bool FailIllegalWireType(ParseCtx& ctx, uint32_t wt);
VT_COLD bool FailEndGroup(ParseCtx& ctx, std::string_view msg);
VT_COLD bool FailIllegalTag(ParseCtx& ctx, std::string_view msg, int32_t num, uint32_t wt);
VT_COLD bool FailWrongWireType(ParseCtx& ctx, uint32_t wt, std::string_view field);

// The error values with fixed texts.
const utils::Error& Error(Fail f);

VT_NOINLINE const uint8_t* ReadVarintSlow(const uint8_t* p, const uint8_t* end, uint64_t* out, ParseCtx& ctx);

// Reads a varint of at most ten bytes ending before `end`. nullptr on failure (ctx.err set).
VT_INLINE const uint8_t* ReadVarint(const uint8_t* p, const uint8_t* end, uint64_t* out, ParseCtx& ctx) {
  if (VT_LIKELY(p < end && *p < 0x80)) {
    *out = *p;
    return p + 1;
  }
  return ReadVarintSlow(p, end, out, ctx);
}

// Reads a length and checks it: 2^31 or more, or an end position (relative to `base`, the start of
// the record's data) past 2^31 - 1, is a negative length; past `end` is an unexpected EOF.
VT_INLINE const uint8_t* ReadLength(const uint8_t* p, const uint8_t* end, const uint8_t* base, size_t* len,
                                 ParseCtx& ctx) {
  uint64_t v;
  p = ReadVarint(p, end, &v, ctx);
  if (VT_UNLIKELY(!p)) return nullptr;
  if (VT_UNLIKELY(v > 0x7fffffffu || static_cast<uint64_t>(p - base) + v > 0x7fffffffu)) {
    SetFail(ctx, Fail::kNegativeLength);
    return nullptr;
  }
  if (VT_UNLIKELY(v > static_cast<uint64_t>(end - p))) {
    SetFail(ctx, Fail::kUnexpectedEOF);
    return nullptr;
  }
  *len = static_cast<size_t>(v);
  return p;
}

template <class T>
inline const uint8_t* ReadFixed(const uint8_t* p, const uint8_t* end, T* out, ParseCtx& ctx) {
  if (VT_UNLIKELY(end - p < static_cast<ptrdiff_t>(sizeof(T)))) {
    SetFail(ctx, Fail::kUnexpectedEOF);
    return nullptr;
  }
  std::memcpy(out, p, sizeof(T));
  return p + sizeof(T);
}

// Skips the payload of a field whose tag (wire type wt) was just read; groups are skipped up to
// their matching end, nested groups counted. nullptr on failure.
const uint8_t* SkipField(const uint8_t* p, const uint8_t* end, const uint8_t* base, uint32_t wt, ParseCtx& ctx);

// Enters one level of nested record; false (with the depth error) beyond the limit.
inline bool Enter(ParseCtx& ctx) {
  if (VT_UNLIKELY(--ctx.depth < 0)) return SetFail(ctx, Fail::kMaxDepth);
  return true;
}
inline void Leave(ParseCtx& ctx) { ++ctx.depth; }

inline const uint8_t* U8(const char* p) { return reinterpret_cast<const uint8_t*>(p); }
inline const char* C8(const uint8_t* p) { return reinterpret_cast<const char*>(p); }

// Registers a serialized FileDescriptorProto with the generated descriptor pool.
void AddFileDescriptor(const void* data, int size);

}  // namespace internal

// ---- descriptor-based forms, for every registered message type ----

// The protobuf text form of the encoded message `bytes` of type `full_name` (e.g. "vesk.llx.Primitive").
std::string TextOf(std::string_view full_name, std::string_view bytes);
// The protobuf JSON form (JSON field names) of the encoded message.
std::string JsonOf(std::string_view full_name, std::string_view bytes);
// Parses the JSON form of a message of type `full_name` and encodes it into *bytes.
utils::Error BytesFromJson(std::string_view full_name, std::string_view json, std::string* bytes);

}  // namespace vt
