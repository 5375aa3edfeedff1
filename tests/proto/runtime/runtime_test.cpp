// The runtime under the generated records: varint sizes and writers, the reader, the length and
// skip rules with their error texts, the value types Ptr, Bytes and Map, and the record cache.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "proto/runtime/vt.h"
#include "tests/proto/runtime/hex.h"

namespace {

using vttest_util::Hex;
using vttest_util::Norm;
using vttest_util::Rep;
using vttest_util::ToHex;

// SizeOfVarint must match the byte count, and PutVarintBack writes backwards from the end and
// returns the first byte written; for example, 300 gives its low seven bits 2C plus the
// continuation bit as AC, then 02.
TEST(Varint, SizeAndBackToFrontWriting) {
  struct Case {
    uint64_t v;
    const char* hex;
  };
  const std::vector<Case> cases = {
      {0, "00"},
      {1, "01"},
      {127, "7F"},
      {128, "80 01"},
      {300, "AC 02"},
      {16383, "FF 7F"},
      {16384, "80 80 01"},
      {(1ull << 32) + 5, "85 80 80 80 10"},
      {1ull << 63, "80 80 80 80 80 80 80 80 80 01"},
      {std::numeric_limits<uint64_t>::max(), "FF FF FF FF FF FF FF FF FF 01"},
  };
  for (const auto& c : cases) {
    std::string want = Hex(c.hex);
    EXPECT_EQ(vt::SizeOfVarint(c.v), want.size()) << c.v;
    uint8_t buf[16] = {};
    // The 16-byte buffer is larger than the at most 10 bytes a 64-bit varint takes.
    uint8_t* start = vt::PutVarintBack(buf + sizeof buf, c.v);
    EXPECT_EQ(ToHex(std::string(reinterpret_cast<char*>(start), buf + sizeof buf - start)), Norm(c.hex)) << c.v;
  }
  // A negative int32 is widened with its sign to 64 bits, so -1 takes the full 10 bytes.
  EXPECT_EQ(vt::SizeOfVarintS32(-1), 10u);
  EXPECT_EQ(vt::SizeOfVarintS32(1), 1u);
}

// ZigZag keeps small magnitudes small: 0, -1, 1, -2 become 0, 1, 2, 3, and the extremes of int64
// map to the two largest unsigned values.
TEST(Varint, ZigZag) {
  const std::vector<std::pair<int64_t, uint64_t>> cases = {
      {0, 0}, {-1, 1}, {1, 2}, {-2, 3}, {std::numeric_limits<int64_t>::max(), ~1ull}, {std::numeric_limits<int64_t>::min(), ~0ull}};
  for (const auto& [v, z] : cases) {
    EXPECT_EQ(vt::ZigZag64(v), z);
    EXPECT_EQ(vt::UnZigZag64(z), v);
  }
  // At 32 bits the most negative value maps to all ones, and the mapping reverses exactly.
  EXPECT_EQ(vt::ZigZag32(std::numeric_limits<int32_t>::min()), 0xFFFFFFFFu);
  EXPECT_EQ(vt::UnZigZag32(0xFFFFFFFFu), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(vt::UnZigZag32(3), -2);
}

// One reader case; value and used are checked only when err is empty.
struct ReadCase {
  const char* name;
  std::string hex;
  uint64_t value;    // when err is empty
  size_t used;       // bytes consumed
  const char* err;   // expected error text, or ""
};

// ReadVarint returns the position after the varint, or null with the text in ctx.err; bits of a
// tenth byte beyond 64 are dropped silently if that byte ends the varint, while a tenth byte that
// continues is an overflow.
TEST(Reader, Varints) {
  const std::vector<ReadCase> cases = {
      {"one byte", "05", 5, 1, ""},
      {"two bytes", "AC 02", 300, 2, ""},
      {"ten bytes", Rep("FF", 9) + "01", std::numeric_limits<uint64_t>::max(), 10, ""},
      {"bits past 64 dropped", Rep("FF", 9) + "7F", std::numeric_limits<uint64_t>::max(), 10, ""},
      {"empty", "", 0, 0, "unexpected EOF"},
      {"ends inside", "80 80", 0, 0, "unexpected EOF"},
      {"nine continuation bytes then end", Rep("FF", 9), 0, 0, "unexpected EOF"},
      {"tenth byte continues", Rep("FF", 10), 0, 0, "proto: integer overflow"},
      {"eleven bytes", Rep("FF", 10) + "01", 0, 0, "proto: integer overflow"},
  };
  for (const auto& c : cases) {
    std::string in = Hex(c.hex);
    const uint8_t* p = vt::internal::U8(in.data());
    vt::internal::ParseCtx ctx;
    uint64_t v = 0;
    const uint8_t* q = vt::internal::ReadVarint(p, p + in.size(), &v, ctx);
    if (*c.err) {
      EXPECT_EQ(q, nullptr) << c.name;
      EXPECT_EQ(ctx.err.Message(), c.err) << c.name;
    } else {
      ASSERT_NE(q, nullptr) << c.name << ": " << ctx.err.Message();
      EXPECT_EQ(v, c.value) << c.name;
      EXPECT_EQ(static_cast<size_t>(q - p), c.used) << c.name;
    }
  }
}

// ReadLength returns the position after the length varint, not after the payload, which is why
// used is 1; lengths of 2^31 or more, and FF FF FF FF 07 (2^31-1, whose end lies five bytes
// further), count as negative before any end-of-input check.
TEST(Reader, Lengths) {
  const char* kNeg = "proto: negative length found during unmarshaling";
  const std::vector<ReadCase> cases = {
      {"fits", "02 61 62", 2, 1, ""},
      {"zero", "00", 0, 1, ""},
      {"past the end", "05 61", 0, 0, "unexpected EOF"},
      {"2^31", "80 80 80 80 08", 0, 0, kNeg},
      {"2^32", "80 80 80 80 10", 0, 0, kNeg},
      {"end position past 2^31-1", "FF FF FF FF 07", 0, 0, kNeg},
      {"length varint cut", "80", 0, 0, "unexpected EOF"},
  };
  for (const auto& c : cases) {
    std::string in = Hex(c.hex);
    const uint8_t* p = vt::internal::U8(in.data());
    vt::internal::ParseCtx ctx;
    size_t n = 0;
    const uint8_t* q = vt::internal::ReadLength(p, p + in.size(), p, &n, ctx);
    if (*c.err) {
      EXPECT_EQ(q, nullptr) << c.name;
      EXPECT_EQ(ctx.err.Message(), c.err) << c.name;
    } else {
      ASSERT_NE(q, nullptr) << c.name << ": " << ctx.err.Message();
      EXPECT_EQ(n, c.value) << c.name;
      EXPECT_EQ(static_cast<size_t>(q - p), c.used) << c.name;
    }
  }
}

// SkipField is called after the tag; the case gives the whole field, tag first.
TEST(Reader, SkipField) {
  // Groups (wire type 3) are skipped up to an end-group tag (wire type 4), counting nested starts:
  // in 0B 13 18 01 14 0C, 13 opens and 14 closes an inner group, so 0C ends the field after 6
  // bytes.
  const std::vector<ReadCase> cases = {
      {"varint", "08 96 01 FF", 0, 3, ""},
      {"fixed64", "09 01 02 03 04 05 06 07 08", 0, 9, ""},
      {"fixed64 short", "09 01 02", 0, 0, "unexpected EOF"},
      {"length", "0A 02 61 62 63", 0, 4, ""},
      {"length past end", "0A 05 61", 0, 0, "unexpected EOF"},
      {"fixed32", "0D 01 02 03 04", 0, 5, ""},
      {"fixed32 short", "0D 01 02 03", 0, 0, "unexpected EOF"},
      {"group", "0B 08 01 0C 00", 0, 4, ""},
      {"nested groups counted", "0B 13 18 01 14 0C", 0, 6, ""},
      {"group end of another number closes it", "0B 08 01 84 01", 0, 5, ""},
      {"group not closed", "0B 08 01", 0, 0, "unexpected EOF"},
      {"wire type 6 inside group", "0B 0E", 0, 0, "proto: illegal wireType 6"},
      {"end group without group", "0C", 0, 0, "proto: unexpected end of group"},
      {"wire type 6", "0E", 0, 0, "proto: illegal wireType 6"},
      {"wire type 7", "0F", 0, 0, "proto: illegal wireType 7"},
      {"varint overflow", "08 " + Rep("FF", 10), 0, 0, "proto: integer overflow"},
  };
  for (const auto& c : cases) {
    std::string in = Hex(c.hex);
    const uint8_t* p = vt::internal::U8(in.data());
    vt::internal::ParseCtx ctx;
    // Every case starts with a one-byte tag, so its low three bits are the wire type.
    uint32_t wt = static_cast<uint32_t>(p[0] & 7);
    // SkipField starts after the tag, but used is measured from p and so includes the tag byte.
    const uint8_t* q = vt::internal::SkipField(p + 1, p + in.size(), p, wt, ctx);
    if (*c.err) {
      EXPECT_EQ(q, nullptr) << c.name;
      EXPECT_EQ(ctx.err.Message(), c.err) << c.name;
    } else {
      ASSERT_NE(q, nullptr) << c.name << ": " << ctx.err.Message();
      EXPECT_EQ(static_cast<size_t>(q - p), c.used) << c.name;
    }
  }
}

// Minimal record for the Ptr tests; the defaulted equality lets Ptr compare contents.
struct Rec {
  int v = 0;
  bool operator==(const Rec&) const = default;
};

// Ptr keeps an absent record apart from a present default one, and two present records compare
// equal when their contents match.
TEST(Ptr, AbsenceCopyAndEquality) {
  vt::Ptr<Rec> absent;
  EXPECT_FALSE(absent);
  EXPECT_TRUE(absent == nullptr);
  EXPECT_FALSE(absent.CloneVT());

  // Make gives a present record with default values.
  vt::Ptr<Rec> empty = vt::Ptr<Rec>::Make();
  EXPECT_TRUE(empty);
  EXPECT_FALSE(absent == empty);  // absent and empty differ
  EXPECT_EQ(empty, vt::Ptr<Rec>(Rec{}));

  vt::Ptr<Rec> a(Rec{7});
  vt::Ptr<Rec> b = a;  // deep copy
  b->v = 8;
  EXPECT_EQ(a->v, 7);
  EXPECT_NE(a.get(), b.get());
  vt::Ptr<Rec> c = a.CloneVT();
  EXPECT_EQ(c, a);
  c.reset();
  EXPECT_FALSE(c);
  c.mut().v = 3;  // mut() makes it present
  EXPECT_EQ(c->v, 3);
  c.emplace(Rec{4});
  EXPECT_EQ((*c).v, 4);
}

// Bytes keeps absent apart from empty in the same way; copies are independent, reset makes it
// absent again, and assign makes it present.
TEST(Bytes, AbsentVersusEmpty) {
  vt::Bytes nil;
  vt::Bytes empty("");
  EXPECT_TRUE(nil.IsNil());
  EXPECT_FALSE(empty.IsNil());
  EXPECT_TRUE(empty.empty());
  EXPECT_FALSE(nil == empty);
  vt::Bytes b(std::string("\x00\xff", 2));
  EXPECT_EQ(b.size(), 2u);
  EXPECT_EQ(b.view(), std::string_view("\x00\xff", 2));
  vt::Bytes copy = b;
  copy.mut() += "x";
  EXPECT_EQ(b.size(), 2u);
  b.reset();
  EXPECT_TRUE(b.IsNil());
  nil.assign("ab", 2);
  EXPECT_FALSE(nil.IsNil());
  EXPECT_EQ(nil.str(), "ab");
}

// A Map becomes present through SetPresent, through insertion with operator[], or by construction
// from a std::map, even an empty one; an absent map and a present empty map compare unequal.
TEST(Map, AbsentVersusPresent) {
  vt::Map<std::string, int> m;
  EXPECT_TRUE(m.IsNil());
  m.SetPresent();
  EXPECT_FALSE(m.IsNil());
  EXPECT_TRUE(m.empty());
  vt::Map<std::string, int> n;
  EXPECT_FALSE(m == n);
  n["a"] = 1;  // an entry makes it present
  EXPECT_FALSE(n.IsNil());
  n.reset();
  EXPECT_TRUE(n.IsNil());
  vt::Map<std::string, int> from = std::map<std::string, int>{};
  EXPECT_FALSE(from.IsNil());
}

}  // namespace

namespace {

TEST(RecordCache, ReusesFreedRecordsOfTheSameSizeClass) {
  // Emptying the cache first makes the record freed next the first one that can be handed out
  // again.
  vt::internal::ReleaseRecordCache();
  void* a = vt::internal::NewRecord(40);
  std::memset(a, 0xab, 40);
  vt::internal::DeleteRecord(a, 40);
  // Sizes 33..48 share a class; the freed record comes back first.
  void* b = vt::internal::NewRecord(48);
  // With kRecordCache false, records are not reused, so the identity check is made only when it is
  // set.
  if (vt::internal::kRecordCache) {
    EXPECT_EQ(a, b);
  }
  std::memset(b, 0, 48);
  vt::internal::DeleteRecord(b, 48);
  // Larger than the pooled sizes, and null: straight to the heap.
  void* big = vt::internal::NewRecord(vt::internal::kPooledRecordSize + 1);
  std::memset(big, 0, vt::internal::kPooledRecordSize + 1);
  vt::internal::DeleteRecord(big, vt::internal::kPooledRecordSize + 1);
  // DeleteRecord accepts null.
  vt::internal::DeleteRecord(nullptr, 16);
  // Releasing again leaves no cached records behind for later tests.
  vt::internal::ReleaseRecordCache();
}

TEST(RecordCache, BoundedAndDrainedAcrossThreads) {
  // More than the cache keeps, made on one thread and freed on another that then ends: the
  // excess goes back to the heap at once, the rest when the thread ends (the leak checker of
  // the sanitizer build sees both).
  constexpr size_t kSize = 256;
  // One hundred more records than kRecordCacheBytes holds at 256 bytes each, so freeing all of
  // them overflows the cache.
  const size_t n = vt::internal::kRecordCacheBytes / kSize + 100;
  std::vector<void*> records;
  for (size_t i = 0; i < n; ++i) {
    records.push_back(vt::internal::NewRecord(kSize));
    std::memset(records.back(), static_cast<int>(i), kSize);
  }
  std::thread([&] {
    for (void* r : records) vt::internal::DeleteRecord(r, kSize);
    // Reused on this thread, distinct while live.
    std::set<void*> again;
    // The set checks that the 100 records taken while all are still live are distinct pointers.
    for (int i = 0; i < 100; ++i) again.insert(vt::internal::NewRecord(kSize));
    EXPECT_EQ(again.size(), 100u);
    for (void* r : again) vt::internal::DeleteRecord(r, kSize);
  }).join();
}

// CountLenRun counts consecutive length-delimited elements under the same tag of taglen bytes, and
// the element whose length is cut, too long or past the end is not counted; in the second case, 12
// ends the run at three even though 0A follows.
TEST(Reader, CountLenRun) {
  struct Case {
    const char* name;
    std::string hex;
    size_t taglen;
    size_t want;
  } cases[] = {
      {"one element", "0A 01 61", 1, 1},
      {"a run up to another tag", "0A 00 0A 02 61 62 0A 01 63 12 00 0A 00", 1, 3},
      {"two-byte tag", "92 01 00 92 01 01 61 08 01", 2, 2},
      {"length past the end stops the count", "0A 00 0A 05 61", 1, 1},
      {"unfinished length", "0A 00 0A", 1, 1},
      {"length varint too long", "0A 00 0A FF FF FF FF FF 01", 1, 1},
  };
  for (const auto& c : cases) {
    std::string b = Hex(c.hex);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(b.data());
    EXPECT_EQ(vt::internal::CountLenRun(p, p + b.size(), c.taglen), c.want) << c.name;
  }
}

TEST(Reader, EstimateLenRun) {
  // Elements of 2 + 6 bytes; a run longer than the sample is scaled to the bytes left.
  const std::string elem = "0A 06 61 62 63 64 65 66 ";
  std::string longRun, emptyRun;
  for (int i = 0; i < 200; ++i) longRun += elem;
  for (int i = 0; i < 200; ++i) emptyRun += "0A 00 ";
  // Short runs are counted exactly, while a run longer than the sample gives the bytes left over
  // at least 8 bytes per element: 200 empty elements make 400 bytes and give 50, and 1600 + 2 + 22
  // bytes give 203.
  struct Case {
    const char* name;
    std::string hex;
    size_t want;
  } cases[] = {
      {"short run: its count", elem + elem + "12 00" + elem, 2},
      {"short run cut by a length past the end", elem + "0A 05 61", 1},
      {"long run up to the end", longRun, 200},
      {"long run, then other bytes counted as more elements", longRun + "12 16" + Rep("00", 22), 203},
      {"elements under 8 bytes: one per 8 bytes", emptyRun, 50},
  };
  for (const auto& c : cases) {
    std::string b = Hex(c.hex);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(b.data());
    // All cases use a one-byte tag.
    EXPECT_EQ(vt::internal::EstimateLenRun(p, p + b.size(), 1), c.want) << c.name;
  }
}

}  // namespace
