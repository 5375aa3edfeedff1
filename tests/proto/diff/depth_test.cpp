// Deeply nested input: every recursive path through the schemas decodes up to the depth limit
// and fails cleanly beyond it, with the depth error and without exhausting the stack, also
// for input far deeper than the limit.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "inventory.vt.h"
#include "llx.vt.h"
#include "plugin.vt.h"
#include "resources.vt.h"
#include "tests/proto/diff/random_message.h"

namespace {

constexpr std::string_view kDepthError = "proto: exceeded maximum recursion depth";

// A chain of length-delimited records: `outer` once (outermost first), then `level` repeated
// `times`, the innermost record empty. Written front to back from precomputed sizes, so that a
// chain of a million levels costs linear time.
std::string Chain(const std::vector<std::string>& outer, const std::vector<std::string>& level,
                  int times) {
  std::vector<const std::string*> tags;
  for (const auto& t : outer) tags.push_back(&t);
  for (int i = 0; i < times; ++i)
    for (const auto& t : level) tags.push_back(&t);
  std::vector<size_t> inner(tags.size());  // payload size of each record
  size_t size = 0;
  for (size_t i = tags.size(); i-- > 0;) {
    inner[i] = size;
    std::string len;
    wiretest::AppendVarint(&len, size);
    size += tags[i]->size() + len.size();
  }
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < tags.size(); ++i) {
    out += *tags[i];
    wiretest::AppendVarint(&out, inner[i]);
  }
  return out;
}

struct DeepCase {
  const char* name;
  std::vector<std::string> outer;  // tags of the records around the chain
  int outer_records;               // how many of those are records (map entries are not)
  std::vector<std::string> level;  // tags of one level of the chain
  // Decodes, and on success gives the re-encoding.
  std::function<utils::Error(std::string_view, std::string*)> decode;
};

template <class M>
std::function<utils::Error(std::string_view, std::string*)> Decoder() {
  return [](std::string_view in, std::string* out) {
    M m;
    utils::Error err = m.UnmarshalVT(in);
    if (!err) *out = m.MarshalVT();
    return err;
  };
}

std::vector<DeepCase> Cases() {
  namespace llx = vesk::llx;
  namespace pv = brastel::providers::v1;
  namespace res = kelvor::resources;
  return {
      {"Primitive.array", {}, 0, {"\x1a"}, Decoder<llx::Primitive>()},
      {"Primitive.map value", {}, 0, {"\x22", "\x12"}, Decoder<llx::Primitive>()},
      {"Result.data then Primitive.array", {"\x0a"}, 1, {"\x1a"}, Decoder<llx::Result>()},
      {"CodeV1.functions", {}, 0, {"\x3a"}, Decoder<llx::CodeV1>()},
      {"Asset.related_assets", {}, 0, {"\x8a\x02"}, Decoder<pv::Asset>()},
      {"AssetUrlBranch.parent", {}, 0, {"\xaa\x01"}, Decoder<pv::AssetUrlBranch>()},
      {"AssetUrlBranch.values", {}, 0, {"\x1a", "\x12"}, Decoder<pv::AssetUrlBranch>()},
      {"ResourceInfo.others", {}, 0, {"\xea\x01"}, Decoder<res::ResourceInfo>()},
      {"Field.others", {}, 0, {"\xea\x01"}, Decoder<res::Field>()},
      {"Schema.resources then ResourceInfo.others", {"\x1a", "\x12"}, 1, {"\xea\x01"},
       Decoder<res::Schema>()},
      {"DataReq.args then Primitive.array", {"\x32", "\x12"}, 1, {"\x1a"}, Decoder<pv::DataReq>()},
      {"DataRes.data then Primitive.map", {"\x0a"}, 1, {"\x22", "\x12"}, Decoder<pv::DataRes>()},
      {"ConnectReq.asset then Asset.related_assets", {"\x1a"}, 1, {"\x8a\x02"},
       Decoder<pv::ConnectReq>()},
      {"ConnectRes.inventory then spec.assets then Asset.related_assets", {"\x22", "\x12", "\x0a"}, 3,
       {"\x8a\x02"}, Decoder<pv::ConnectRes>()},
      {"StoreReq.resources then fields then Result.data then Primitive.array",
       {"\x12", "\x2a", "\x12", "\x0a"}, 3, {"\x1a"}, Decoder<pv::StoreReq>()},
  };
}

TEST(Depth, ModerateNestingRoundTrips) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::string in = Chain(c.outer, c.level, 150);
    std::string out;
    utils::Error err = c.decode(in, &out);
    ASSERT_FALSE(err) << err.Message();
    // Map entries come back with their (empty) key written, so compare a second round.
    std::string again;
    ASSERT_FALSE(c.decode(out, &again));
    EXPECT_EQ(out, again);
    EXPECT_GE(out.size(), in.size());
  }
}

// The top-level record plus 1000 nested ones decode; one more level fails, on every path.
TEST(Depth, LimitIsAThousandNestedRecords) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    const int levels = 1000 - c.outer_records;
    std::string out;
    utils::Error err = c.decode(Chain(c.outer, c.level, levels), &out);
    EXPECT_FALSE(err) << err.Message();
    err = c.decode(Chain(c.outer, c.level, levels + 1), &out);
    EXPECT_EQ(kDepthError, err.Message());
  }
}

TEST(Depth, BeyondTheLimitFailsWithTheDepthError) {
  for (int levels : {1100, 5000, 1'000'000}) {
    for (const auto& c : Cases()) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << levels << " levels");
      std::string out;
      utils::Error err = c.decode(Chain(c.outer, c.level, levels), &out);
      EXPECT_EQ(kDepthError, err.Message());
    }
  }
}

}  // namespace
