// Compiled-code helpers: checksums, block building, RefDatapoints, ComparableLabel, chunk types.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "llx/exec/code.h"
#include "llx/exec/testing/code_builder.h"
#include "utils/json.h"

namespace llx::code {
namespace {

using exec::testing::CodeBuilder;
// The ref of the first block, as in the executor tests.
constexpr uint64_t kB1 = uint64_t{1} << 32;

TEST(ChecksumTest, Digests) {
  EXPECT_EQ(utils::Base64Encode(Sha256("abc")), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
  EXPECT_EQ(HashBase64(kFnvOffset), "JSMihOSc8ss=");
  EXPECT_EQ(HashBase64(Fnv1a64(kFnvOffset, "abc")), "S1dBBRmiH+c=");
  Block empty;
  CodeV2 code;
  // An empty block and empty code both hash to the bare FNV offset: nothing is mixed in.
  EXPECT_EQ(BlockChecksum(empty, code), "JSMihOSc8ss=");
  EXPECT_EQ(CodeChecksum(code), "JSMihOSc8ss=");
}

TEST(ChecksumTest, ChunkChecksums) {
  Chunk c;
  c.Id = "x";
  c.Primitive = ::vt::Ptr<Primitive>(CodeBuilder::IntArg(1));
  CodeV2 code;
  // ChecksumV2 returns either a checksum or an error, so it is tested for truth before being read.
  auto sum = ChecksumV2(c, code);
  ASSERT_TRUE(sum);
  EXPECT_EQ(*sum, "RvCQOvoFt8gQMeUDfh5yXzWP7GZe3Go8KSpW7xDRercsLkB0vShM81agma7nnZIW9nUr6ovNObLFj2N+l91gjA==");

  // The same call in two blocks sums alike; a reference contributes the referenced checksum.
  CodeBuilder b;
  uint64_t b1 = b.Block(), b2 = b.Block();
  // Both calls have binding 0 and the same argument. Equal sums show that the block a chunk sits
  // in does not enter its checksum.
  uint64_t a1 = b.Call(b1, "f", 0, {CodeBuilder::IntArg(3)});
  uint64_t a2 = b.Call(b2, "f", 0, {CodeBuilder::IntArg(3)});
  EXPECT_EQ(b.Sum(a1), b.Sum(a2));
  uint64_t l1 = b.Int(b1, 9), l2 = b.Int(b2, 9);
  uint64_t r1 = b.Ref(b1, l1), r2 = b.Ref(b2, l2);
  EXPECT_EQ(b.Sum(r1), b.Sum(r2));
  // A reference sums differently from the literal it names, even though the literal's sum goes
  // into it.
  EXPECT_NE(b.Sum(r1), b.Sum(l1));

  // Map entries go by key in byte order.
  Primitive m1, m2;
  m1.Type = m2.Type = "\x1a\x07\x05";
  m1.Map["b"] = ::vt::Ptr<Primitive>(CodeBuilder::IntArg(1));
  m1.Map["a"] = ::vt::Ptr<Primitive>(CodeBuilder::IntArg(2));
  m2.Map["a"] = ::vt::Ptr<Primitive>(CodeBuilder::IntArg(2));
  m2.Map["b"] = ::vt::Ptr<Primitive>(CodeBuilder::IntArg(1));
  Chunk c1, c2;
  c1.Primitive = ::vt::Ptr<Primitive>(m1);
  c2.Primitive = ::vt::Ptr<Primitive>(m2);
  // The same entries inserted in opposite order give the same sum.
  EXPECT_EQ(*ChecksumV2(c1, code), *ChecksumV2(c2, code));

  // References without an entry cannot be summed.
  Chunk dangling;
  // Points at chunk 7 of block 1, which this code lacks, so summing fails with an error instead of
  // reading past the chunks.
  dangling.Primitive = ::vt::Ptr<Primitive>(CodeBuilder::RefArg(kB1 + 7));
  EXPECT_EQ(ChecksumV2(dangling, code).error().Message(),
            "llx> cannot compute checksum for primitive, it doesn't seem to reference a variable on the stack");
  Chunk bound;
  // mut() opens the Function for writing. The binding names the same missing chunk, giving the
  // function-side error.
  bound.Function.mut().Binding = kB1 + 7;
  EXPECT_EQ(ChecksumV2(bound, code).error().Message(),
            "cannot compute checksum for chunk, it doesn't seem to reference a function on the stack");
}

TEST(BlockTest, BuildingAndPopping) {
  CodeV2 code;
  auto [blk1, ref1] = AddBlock(code);
  auto [blk, ref] = AddBlock(code);
  (void)blk1;
  // An empty block's tail ref is its own ref and its head, the next free chunk, is ref + 1.
  EXPECT_EQ(ref, uint64_t{2} << 32);
  EXPECT_EQ(TailRef(*blk, ref), ref);
  EXPECT_EQ(HeadRef(*blk, ref), ref + 1);
  Chunk c;
  c.Id = "x";
  // AddChunk returns an error that is false on success, and records the new chunk's checksum at
  // ref + 1.
  ASSERT_FALSE(AddChunk(*blk, code, ref, c));
  EXPECT_TRUE(code.Checksums.count(ref + 1));
  // The placeholder takes "given" as its checksum at ref + 2 and counts as one parameter.
  ASSERT_FALSE(AddArgumentPlaceholder(*blk, code, ref, types::KindInt, "given"));
  EXPECT_EQ(code.Checksums[ref + 2], "given");
  EXPECT_EQ(blk->Parameters, 1);
  blk->Entrypoints = {ref + 2};
  // PopChunk removes the last chunk and reports that it was an entrypoint. It also drops its
  // checksum and its entry in Entrypoints.
  auto popped = PopChunk(*blk, code, ref);
  EXPECT_TRUE(popped.chunk);
  EXPECT_TRUE(popped.wasEntrypoint);
  EXPECT_FALSE(popped.wasDatapoint);
  EXPECT_FALSE(code.Checksums.count(ref + 2));
  EXPECT_TRUE(blk->Entrypoints.empty());
  EXPECT_EQ(LastBlockRef(code), uint64_t{2} << 32);
  // Lookups past the last block, past the last chunk or of ref 0 give null rather than failing.
  EXPECT_EQ(BlockOf(code, uint64_t{3} << 32), nullptr);
  EXPECT_EQ(ChunkOf(code, ref + 5), nullptr);
  EXPECT_EQ(ChunkOf(code, 0), nullptr);
}

TEST(CodeTest, ComparableLabel) {
  struct Case {
    std::string label;
    std::string op;
    bool found;
  };
  // Each case gives the leading comparison operator and whether one was found. "<x" yields "<",
  // while "=", "&" and labels not starting with an operator yield ("", false).
  std::vector<Case> cases = {
      {">=\x05", ">=", true}, {"<x", "<", true},  {"&&", "&&", true}, {"!=", "!=", true}, {"=", "", false},
      {"&", "", false},       {"!a==", "", false}, {"length", "", false}, {"==", "==", true},
  };
  for (const auto& c : cases) {
    auto [op, found] = ComparableLabel(c.label);
    EXPECT_EQ(found, c.found) << c.label;
    EXPECT_EQ(op, c.op) << c.label;
  }
}

TEST(CodeTest, RefDatapoints) {
  CodeBuilder b;
  uint64_t blk = b.Block();
  uint64_t f = b.Call(blk, "g", 0, {});
  uint64_t eq = b.Call(blk, std::string("==\x05", 3), f, {CodeBuilder::IntArg(1)});
  for (int i = 0; i < 2; ++i) b.Int(blk, 100 + i);
  uint64_t any = b.Call(blk, "$any", 0, {});
  // For a comparison, the datapoint is the compared call f, held as the binding here and as the
  // argument in eq2.
  EXPECT_EQ(*RefDatapoints(*b.code, eq), std::vector<uint64_t>{f});
  // For $any it is the chunk just before it, here the second Int. A plain call f has none.
  EXPECT_EQ(*RefDatapoints(*b.code, any), std::vector<uint64_t>{any - 1});
  EXPECT_FALSE(RefDatapoints(*b.code, f));
  uint64_t lit = b.Int(blk, 5);
  uint64_t eq2 = b.Call(blk, std::string("==\x05", 3), lit, {CodeBuilder::RefArg(f)});
  EXPECT_EQ(*RefDatapoints(*b.code, eq2), std::vector<uint64_t>{f});
}

TEST(CodeTest, ChunkTypes) {
  CodeBuilder b;
  uint64_t blk = b.Block();
  uint64_t lit = b.Int(blk, 1);
  uint64_t r1 = b.Ref(blk, lit);
  uint64_t r2 = b.Ref(blk, r1);
  // Two levels of reference still resolve to int.
  EXPECT_EQ(*DereferencedTypeV2(*ChunkOf(*b.code, r2), *b.code), types::Type(types::KindInt));
  Chunk asset;
  asset.Call = vesk::llx::Chunk_Call::FUNCTION;
  asset.Id = "asset";
  // A function chunk with no binding is typed from its Id. The V1 path, with no code for it,
  // resolves it to any.
  EXPECT_EQ(ChunkType(asset), types::Type(std::string("\x1b" "asset")));
  EXPECT_EQ(*DereferencedTypeV2(asset, *b.code), types::Type(std::string("\x1b" "asset")));
  CodeV1 v1;
  EXPECT_EQ(*DereferencedTypeV1(asset, v1), types::Type(types::KindAny));
  Chunk boolMap;
  boolMap.Primitive = ::vt::Ptr<Primitive>(CodeBuilder::TypedArg(types::Type(std::string("\x1a\x04\x05", 3)), ""));
  // V2 rejects a map whose key type is bool, while the V1 type string still renders it.
  EXPECT_EQ(DereferencedTypeV2(boolMap, *b.code).error().Message(), "Unsupported map on key type bool");
  EXPECT_EQ(*TypeStringV1(*boolMap.Primitive, v1), "map[bool]int");
  Block two;
  two.Entrypoints = {lit, r1};
  // A block with two entrypoints has the block type.
  EXPECT_EQ(*DereferencedBlockType(*b.code, two), types::Type(types::KindBlock));
  // A reference to a chunk that does not exist is an error, not a crash.
  Chunk dangling;
  dangling.Primitive = ::vt::Ptr<Primitive>(CodeBuilder::RefArg(kB1 + 99));
  EXPECT_FALSE(DereferencedTypeV2(dangling, *b.code));
}

TEST(CodeTest, BundleChecksumsAndFilter) {
  CodeBundle bundle;
  EXPECT_TRUE(CodepointChecksums(bundle).empty());
  CodeBuilder b;
  uint64_t blk = b.Block();
  uint64_t c1 = b.Int(blk, 1), c2 = b.Int(blk, 2);
  b.Entry(blk, c1);
  b.Data(blk, c2);
  // c2 + 9 has no checksum, so its slot is an empty string, keeping the list aligned with the
  // points.
  b.Data(blk, c2 + 9);
  bundle.CodeV2 = ::vt::Ptr<CodeV2>(*b.code);
  EXPECT_EQ(CodepointChecksums(bundle), (std::vector<std::string>{b.Sum(c1), b.Sum(c2), ""}));
  std::map<std::string, std::shared_ptr<int>> results = {
      {b.Sum(c1), std::make_shared<int>(1)}, {"other", std::make_shared<int>(2)}, {b.Sum(c2), nullptr}};
  // Only results whose ID is a point's checksum and whose value is non-null are kept. "other" is
  // not a point and c2's value is null, leaving c1 alone.
  auto kept = FilterResults(bundle, results);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept.count(b.Sum(c1)));
}

// The executor stands below the builtin tables and the global functions: it reaches them through
// the vocabulary of call.h only, never by including them.
TEST(LayeringTest, TheExecutorIncludesNothingAboveIt) {
  namespace fs = std::filesystem;
  // The paths are relative, so the test must run from the source root.
  ASSERT_TRUE(fs::is_directory("llx/exec")) << "run from the source root";
  for (const auto& entry : fs::recursive_directory_iterator("llx/exec")) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      // Only lines beginning with #include are checked; rfind at position 0 tests the prefix.
      if (line.rfind("#include", 0) != 0) continue;
      EXPECT_EQ(line.find("llx/builtins/"), std::string::npos) << entry.path() << ":" << n << ": " << line;
      EXPECT_EQ(line.find("llx/globals/"), std::string::npos) << entry.path() << ":" << n << ": " << line;
    }
  }
}

}  // namespace
}  // namespace llx::code
