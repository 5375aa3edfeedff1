/*
 * Implements the out-of-line half of the generated records' runtime: the per-thread caches of
 * freed records, kept decoded records and string blocks, plus the decoder's run estimates, error
 * values, slow varint read and field skipper, and the descriptor-based text and JSON conversions.
 * Freed records go to size-class lists in tl_record_cache, kept decoded records to per-type
 * KeptRecords lists hung off it, and string blocks to the bins of tl_string_cache. The first time
 * a thread caches anything it touches tl_drainer, whose destructor closes both caches and empties
 * them when the thread ends. The parse helpers report failure by returning nullptr or false with
 * ctx.err set. The text and JSON forms build a dynamic message from the generated descriptor pool.
 */
#include "proto/runtime/vt.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VT_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(VT_ASAN)
#define VT_ASAN 1
#endif
#if defined(VT_ASAN)
#include <sanitizer/asan_interface.h>
#define VT_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define VT_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define VT_POISON(p, n) ((void)(p), (void)(n))
#define VT_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace vt {
namespace internal {

// ---- record allocation ----

namespace {

constexpr size_t kGrain = kRecordGrain;
constexpr size_t kClasses = RecordCache::kClasses;
// Blocks are multiples of 16 bytes, so the heap gives them 16-byte aligned (see IsDecoded).
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16);
// KeptLink writes one pointer into the kDecodedOffset bytes in front of a decoded record, so that
// gap must hold at least a FreeRecord's link word.
static_assert(kDecodedOffset >= sizeof(FreeRecord));

// Leaves both the size-class lists and the kept lists empty; bytes is zeroed wholesale because
// every block it counted has left the cache.
void DrainRecordCache() noexcept {
  RecordCache& c = tl_record_cache;
  // Kept records first: they go straight to the heap.
  while (KeptRecords* k = c.kept) {
    while (void* r = k->head) {
      // The link sits in the block that drop frees, so it is read before drop runs.
      k->head = KeptLink(r);
      // drop is DropKept<T>: it unpoisons and destroys the record, then frees its block from rec -
      // kDecodedOffset.
      k->drop(r);
    }
    c.kept = k->next;
    // Clearing listed lets KeepDecoded list the type again when the thread goes on after
    // ReleaseRecordCache.
    k->next = nullptr;
    k->listed = false;
  }
  for (size_t i = 0; i < kClasses; ++i) {
    // Class i holds blocks of (i + 1) * 16 bytes, e.g. i = 2 holds 48-byte blocks.
    const size_t size = (i + 1) * kGrain;
    while (FreeRecord* r = c.head[i]) {
      // CacheRecord poisoned all but the link word, so the whole block is unpoisoned before it
      // goes back to the heap.
      VT_UNPOISON(r, size);
      c.head[i] = r->next;
      ::operator delete(r);
    }
  }
  c.bytes = 0;
}

void DrainStrings() noexcept;

// Closing comes before draining, so records freed while draining, such as nested records destroyed
// by drop, go to the heap instead of back into the lists being emptied.
struct RecordCacheDrainer {
  bool armed = false;
  ~RecordCacheDrainer() {
    tl_record_cache.closed = true;
    tl_string_cache.closed = true;
    DrainRecordCache();
    DrainStrings();
  }
};
thread_local RecordCacheDrainer tl_drainer;

}  // namespace

constinit thread_local RecordCache tl_record_cache{};

namespace {

// n - 1 is unsigned, so n == 0 wraps and takes the heap path. For example, n = 40 gives class 2, a
// 48-byte block. The heap path also rounds to 16 bytes (n = 600 gives 608), so every block is
// 16-aligned, which IsDecoded relies on.
void* AllocRecord(size_t n) {
  if (kRecordCache && VT_LIKELY(n - 1 < kPooledRecordSize)) {
    const size_t i = (n - 1) / kGrain;
    if (void* r = TakeCachedRecord(i)) return r;
    return ::operator new((i + 1) * kGrain);
  }
  return ::operator new((n + kGrain - 1) / kGrain * kGrain);
}

}  // namespace

void* NewRecord(size_t n) { return AllocRecord(n); }

// Pushes k on the front of the thread's kept lists and arms the drainer, because kept records must
// be freed when the thread ends. After closing it refuses, so a thread-exit destructor cannot list
// a type that is never drained again.
bool ListKept(KeptRecords& k, void (*drop)(void*) noexcept) noexcept {
  RecordCache& c = tl_record_cache;
  if (c.closed) return false;
  if (VT_UNLIKELY(!c.registered)) {
    c.registered = true;
    tl_drainer.armed = true;
  }
  k.drop = drop;
  k.next = c.kept;
  c.kept = &k;
  k.listed = true;
  return true;
}

// The block is 16-aligned, so the returned address has bit 3 set: a block at 0x1000 gives a record
// at 0x1008.
void* NewDecodedRecordSlow(size_t n) { return static_cast<unsigned char*>(AllocRecord(n + kDecodedOffset)) + kDecodedOffset; }

// Reached when DeleteRecord's fast path declines: the cache is off, the thread is not yet
// registered, the record is too large, the cache is full, or it is closed.
void DeleteRecordSlow(void* rec, size_t n) noexcept {
  if (!rec) return;
  void* p = rec;
  if (IsDecoded(rec)) {
    p = static_cast<unsigned char*>(rec) - kDecodedOffset;
    n += kDecodedOffset;
  }
  if (kRecordCache && VT_LIKELY(n - 1 < kPooledRecordSize)) {
    const size_t i = (n - 1) / kGrain;
    const size_t size = (i + 1) * kGrain;
    RecordCache& c = tl_record_cache;
    // The limit covers record blocks and kept records together (4 MiB a thread).
    if (VT_LIKELY(c.bytes + size <= kRecordCacheBytes && !c.closed)) {
      if (VT_UNLIKELY(!c.registered)) {
        // The drainer is a thread-local object with a destructor: touching it once makes the
        // thread run it at its end.
        c.registered = true;
        tl_drainer.armed = true;
      }
      CacheRecord(p, i);
      return;
    }
    ::operator delete(p);
    return;
  }
  ::operator delete(p);
}

// ---- string blocks ----

namespace {

// The strings were moved into raw realloc memory, so each is destroyed by hand before the array
// goes to free. A zeroed bin makes GiveString start a fresh array of 256.
void DrainStrings() noexcept {
  StringCache& c = tl_string_cache;
  for (StringBin& bin : c.bins) {
    for (size_t i = 0; i < bin.size; ++i) {
      VT_UNPOISON_STRING(bin.data[i]);
      bin.data[i].~basic_string();
    }
    std::free(bin.data);
    bin = StringBin{};
  }
  c.bytes = 0;
}

}  // namespace

constinit thread_local StringCache tl_string_cache{};

// Only the top (last) string of each bin is looked at. For n = 40 the search starts at bin 1, [32,
// 64); if its top has capacity 35 it moves on to bin 2, whose blocks hold 64 or more. If nothing
// fits, s is left as it was.
void TakeString(std::string& s, size_t n) noexcept {
  if (n > kPooledStringMax) return;
  StringCache& c = tl_string_cache;
  // The bin of n may hold a block a little short of n; the next one up never does.
  for (size_t b = StringBinOf(n); b < StringCache::kBins; ++b) {
    StringBin& bin = c.bins[b];
    if (bin.size == 0) continue;
    std::string& top = bin.data[bin.size - 1];
    const size_t cap = top.capacity();
    if (cap < n) continue;
    VT_UNPOISON_STRING(top);
    c.bytes -= cap;
    s = std::move(top);
    // The slot is raw memory, so the moved-from string is destroyed explicitly before the bin
    // shrinks.
    top.~basic_string();
    --bin.size;
    return;
  }
}

// When s does not qualify (capacity outside 16 to 256, cache closed or full, or realloc failing),
// it keeps its block, which its owner frees as usual.
void GiveString(std::string& s) noexcept {
  const size_t cap = s.capacity();
  if (cap < kPooledStringMin || cap > kPooledStringMax) return;
  StringCache& c = tl_string_cache;
  if (VT_UNLIKELY(c.closed) || c.bytes + cap > kStringCacheBytes) return;
  StringBin& bin = c.bins[StringBinOf(cap)];
  if (bin.size == bin.cap) {
    // The array of strings moves by bytes: a string that holds a block of its own does not point
    // into itself.
    const size_t ncap = bin.cap ? bin.cap * 2 : 256;
    // Bins double from 256 entries. The drainer is armed here because the array itself must be
    // freed when the thread ends.
    void* data = std::realloc(static_cast<void*>(bin.data), ncap * sizeof(std::string));
    if (!data) return;
    bin.data = static_cast<std::string*>(data);
    bin.cap = ncap;
    RecordCache& rc = tl_record_cache;
    if (VT_UNLIKELY(!rc.registered)) {
      rc.registered = true;
      tl_drainer.armed = true;
    }
  }
  [[maybe_unused]] std::string* slot = new (&bin.data[bin.size]) std::string(std::move(s));
  ++bin.size;
  VT_POISON_STRING(*slot);
  c.bytes += cap;
}

// Unlike the drainer, this does not close the caches, so the thread fills them again as it goes
// on.
void ReleaseRecordCache() noexcept {
  DrainRecordCache();
  DrainStrings();
}


namespace {
// The length of a run element at p (after its tag), p moved past it; false when it is cut short,
// too long for a length, or longer than what is left.
inline bool ReadRunLength(const uint8_t*& p, const uint8_t* end, uint64_t& len) noexcept {
  if (VT_LIKELY(p < end && *p < 0x80)) {
    len = *p++;
  } else {
    len = 0;
    // At most five bytes (shifts 0 to 28), so a length has at most 35 bits; for example, 0xAC 0x02
    // reads as 44 + 2 * 128 = 300.
    for (unsigned shift = 0;; shift += 7) {
      if (p >= end || shift > 28) return false;
      const uint8_t b = *p++;
      len |= static_cast<uint64_t>(b & 0x7f) << shift;
      if (b < 0x80) break;
    }
  }
  return len <= static_cast<uint64_t>(end - p);
}
}  // namespace

// Each element must start with the same tag bytes as the first. For example, 0a 03 x x x 0a 01 y
// gives 2.
size_t CountLenRun(const uint8_t* p, const uint8_t* end, size_t taglen) noexcept {
  const uint8_t* const tag = p;
  const uint8_t first = *p;
  size_t count = 0;
  if (taglen == 1) {
    // The common run: one-byte tags and lengths.
    while (end - p >= 2 && p[0] == first && p[1] < 0x80) {
      const size_t len = p[1];
      if (len > static_cast<size_t>(end - p) - 2) return count;
      p += 2 + len;
      ++count;
    }
  }
  // More than taglen bytes must remain, so at least one byte follows the tag for its length.
  while (static_cast<size_t>(end - p) > taglen && *p == first &&
         (taglen == 1 || std::memcmp(p + 1, tag + 1, taglen - 1) == 0)) {
    p += taglen;
    uint64_t len;
    if (!ReadRunLength(p, end, len)) return count;
    p += len;
    ++count;
  }
  return count;
}

// Counts at most 64 elements; a shorter run is exact. For example, 64 elements over 640 bytes give
// 10 bytes each, so 10,000 bytes from begin estimate 1,000. With 3-byte elements the floor of 8
// gives 1,250 instead.
size_t EstimateLenRun(const uint8_t* p, const uint8_t* end, size_t taglen) noexcept {
  constexpr size_t kSample = 64;
  const uint8_t* const tag = p;
  const uint8_t* const begin = p;
  size_t count = 0;
  while (count < kSample && static_cast<size_t>(end - p) > taglen && *p == *tag &&
         (taglen == 1 || std::memcmp(p + 1, tag + 1, taglen - 1) == 0)) {
    const uint8_t* q = p + taglen;
    uint64_t len;
    if (!ReadRunLength(q, end, len)) return count;
    p = q + len;
    ++count;
  }
  if (count < kSample) return count;
  // Elements like the first ones up to the end, but room for no more than one element per
  // 8 bytes: the room a wrong guess wastes stays below the input's size.
  const size_t each = std::max<size_t>(static_cast<size_t>(p - begin) / count, 8);
  return static_cast<size_t>(end - begin) / each;
}

// The values are built once, on first call, and returned by reference; kMaxDepth, and any value
// outside the enum, yields the depth error.
const utils::Error& Error(Fail f) {
  static const utils::Error kOverflow = utils::Error::New("proto: integer overflow");
  static const utils::Error kEOF = utils::Error::New("unexpected EOF");
  static const utils::Error kNegative = utils::Error::New("proto: negative length found during unmarshaling");
  static const utils::Error kEndOfGroup = utils::Error::New("proto: unexpected end of group");
  static const utils::Error kDepth = utils::Error::New("proto: exceeded maximum recursion depth");
  switch (f) {
    case Fail::kIntegerOverflow:
      return kOverflow;
    case Fail::kUnexpectedEOF:
      return kEOF;
    case Fail::kNegativeLength:
      return kNegative;
    case Fail::kUnexpectedEndOfGroup:
      return kEndOfGroup;
    case Fail::kMaxDepth:
      break;
  }
  return kDepth;
}

bool SetFail(ParseCtx& ctx, Fail f) {
  ctx.err = Error(f);
  return false;
}

bool FailIllegalWireType(ParseCtx& ctx, uint32_t wt) {
  ctx.err = utils::Error::New("proto: illegal wireType " + std::to_string(wt));
  return false;
}

bool FailEndGroup(ParseCtx& ctx, std::string_view msg) {
  std::string s = "proto: ";
  s += msg;
  s += ": wiretype end group for non-group";
  ctx.err = utils::Error::New(std::move(s));
  return false;
}

bool FailIllegalTag(ParseCtx& ctx, std::string_view msg, int32_t num, uint32_t wt) {
  std::string s = "proto: ";
  s += msg;
  s += ": illegal tag ";
  s += std::to_string(num);
  s += " (wire type ";
  s += std::to_string(wt);
  s += ")";
  ctx.err = utils::Error::New(std::move(s));
  return false;
}

bool FailWrongWireType(ParseCtx& ctx, uint32_t wt, std::string_view field) {
  std::string s = "proto: wrong wireType = ";
  s += std::to_string(wt);
  s += " for field ";
  s += field;
  ctx.err = utils::Error::New(std::move(s));
  return false;
}

// Shifts 0 to 63 cover ten bytes, and an eleventh fails as an overflow. At shift 63 only the low
// bit of the tenth byte survives the shift.
const uint8_t* ReadVarintSlow(const uint8_t* p, const uint8_t* end, uint64_t* out, ParseCtx& ctx) {
  uint64_t v = 0;
  for (unsigned shift = 0;; shift += 7) {
    if (shift >= 70) {
      SetFail(ctx, Fail::kIntegerOverflow);
      return nullptr;
    }
    if (p >= end) {
      SetFail(ctx, Fail::kUnexpectedEOF);
      return nullptr;
    }
    uint8_t b = *p++;
    if (shift < 64) v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (b < 0x80) break;
  }
  *out = v;
  return p;
}

// Groups are skipped by a loop and a count instead of recursion, so deep nesting cannot exhaust
// the stack. An end-group tag closes the innermost group whatever its field number. For example,
// wt = 3, then a varint field, then an end-group tag brings depth back to 0 and returns just past
// that tag.
const uint8_t* SkipField(const uint8_t* p, const uint8_t* end, const uint8_t* base, uint32_t wt, ParseCtx& ctx) {
  int depth = 0;
  for (;;) {
    switch (wt) {
      case 0: {
        uint64_t v;
        p = ReadVarint(p, end, &v, ctx);
        if (!p) return nullptr;
        break;
      }
      case 1:
        if (end - p < 8) {
          SetFail(ctx, Fail::kUnexpectedEOF);
          return nullptr;
        }
        p += 8;
        break;
      case 2: {
        size_t n;
        p = ReadLength(p, end, base, &n, ctx);
        if (!p) return nullptr;
        p += n;
        break;
      }
      case 3:
        ++depth;
        break;
      // An end-group tag with no open group, including one passed in directly, fails.
      case 4:
        if (depth == 0) {
          SetFail(ctx, Fail::kUnexpectedEndOfGroup);
          return nullptr;
        }
        --depth;
        break;
      case 5:
        if (end - p < 4) {
          SetFail(ctx, Fail::kUnexpectedEOF);
          return nullptr;
        }
        p += 4;
        break;
      default:
        FailIllegalWireType(ctx, wt);
        return nullptr;
    }
    if (depth == 0) return p;
    // Inside a group: the next field's tag.
    if (p >= end) {
      SetFail(ctx, Fail::kUnexpectedEOF);
      return nullptr;
    }
    uint64_t tag;
    p = ReadVarint(p, end, &tag, ctx);
    if (!p) return nullptr;
    wt = static_cast<uint32_t>(tag & 7);
  }
}

// After this, NewDynamic can find the file's message types by full name.
void AddFileDescriptor(const void* data, int size) {
  google::protobuf::DescriptorPool::InternalAddGeneratedFile(data, size);
}

}  // namespace internal

namespace {

namespace pb = google::protobuf;

// A new dynamic message of the registered type, or nullptr when the type is unknown.
std::unique_ptr<pb::Message> NewDynamic(std::string_view full_name) {
  // A single factory for the process, never freed; the prototypes it hands out belong to it.
  static pb::DynamicMessageFactory* factory = new pb::DynamicMessageFactory();
  const pb::Descriptor* d = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(std::string(full_name));
  if (!d) return nullptr;
  return std::unique_ptr<pb::Message>(factory->GetPrototype(d)->New());
}

std::unique_ptr<pb::Message> ParseDynamic(std::string_view full_name, std::string_view bytes) {
  std::unique_ptr<pb::Message> m = NewDynamic(full_name);
  if (!m) return nullptr;
  // The stock parser refuses invalid UTF-8 in proto3 strings (and logs it); the text forms then
  // show what it read up to there.
  pb::LogSilencer quiet;
  // Partial parsing: missing required fields do not fail it, and the parse result is not checked.
  m->ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size()));
  return m;
}

}  // namespace

std::string TextOf(std::string_view full_name, std::string_view bytes) {
  std::unique_ptr<pb::Message> m = ParseDynamic(full_name, bytes);
  // An unknown type yields this placeholder text instead of an empty string.
  if (!m) return "<unregistered message type " + std::string(full_name) + ">";
  std::string out;
  pb::TextFormat::PrintToString(*m, &out);
  return out;
}

std::string JsonOf(std::string_view full_name, std::string_view bytes) {
  std::unique_ptr<pb::Message> m = ParseDynamic(full_name, bytes);
  // Both an unknown type and a failed print give an empty string.
  if (!m) return std::string();
  std::string out;
  pb::util::JsonPrintOptions opts;
  pb::LogSilencer quiet;
  if (!pb::util::MessageToJsonString(*m, &out, opts).ok()) return std::string();
  return out;
}

utils::Error BytesFromJson(std::string_view full_name, std::string_view json, std::string* bytes) {
  std::unique_ptr<pb::Message> m = NewDynamic(full_name);
  if (!m) return utils::Error::New("unregistered message type " + std::string(full_name));
  pb::util::JsonParseOptions opts;
  pb::LogSilencer quiet;
  auto st = pb::util::JsonStringToMessage(pb::StringPiece(json.data(), json.size()), m.get(), opts);
  if (!st.ok()) return utils::Error::New(std::string(st.message()));
  // *bytes is only touched once the JSON has parsed, and it is cleared first so the encoding
  // replaces its contents.
  bytes->clear();
  m->SerializePartialToString(bytes);
  return utils::Error();
}

}  // namespace vt
