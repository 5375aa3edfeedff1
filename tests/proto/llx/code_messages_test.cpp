// Function, Chunk, AssertionMessage, Block and CodeV2 on the wire.
#include <gtest/gtest.h>

#include <functional>

#include "llx.vt.h"
#include "tests/proto/wire_test_util.h"

namespace {

using namespace wiretest;
using vesk::llx::AssertionMessage;
using vesk::llx::Block;
using vesk::llx::Chunk;
using vesk::llx::CodeV2;
using vesk::llx::Function;
using vesk::llx::Primitive;

// Checks the wire form of Function, Chunk, AssertionMessage, Block and CodeV2: their encodings,
// how packed lists and maps decode and merge, enum names, and decode errors. Each test builds
// messages or hex bytes and compares them through the wiretest helpers Encode, Decode, Reencode
// and DecodeError. Ref packs a block number into the high 32 bits and a chunk number into the low
// 32 bits. For example, Ref(1, 1) = 2^32 + 1 encodes as the five-byte varint 81 80 80 80 10, where
// the final 0x10 carries bit 32.
constexpr uint64_t Ref(uint32_t block, uint32_t chunk) { return (uint64_t{block} << 32) | chunk; }

// Each row builds its message inside a lambda, so every case starts from a fresh default object.
struct EncodeCase {
  std::string name;
  std::function<std::string()> encode;
  std::string hex;
};

TEST(LlxCodeMessages, DefaultsEncodeToNothing) {
  EXPECT_EQ(Encode(Function{}), "");
  EXPECT_EQ(Encode(Chunk{}), "");
  EXPECT_EQ(Encode(AssertionMessage{}), "");
  EXPECT_EQ(Encode(Block{}), "");
  EXPECT_EQ(Encode(CodeV2{}), "");
  Chunk primitiveCall;
  // PRIMITIVE maps to 0 in Chunk_Call_value, so it equals the default and is not written.
  primitiveCall.Call = vesk::llx::Chunk_Call::PRIMITIVE;
  EXPECT_EQ(Encode(primitiveCall), "");
  // Empty input decodes to a message equal to a default-constructed one.
  EXPECT_EQ(Decode<Block>(""), Block{});
  EXPECT_EQ(Decode<CodeV2>(""), CodeV2{});
}

TEST(LlxCodeMessages, Encodings) {
  const std::vector<EncodeCase> cases = {
      {"block entrypoints packed",
       [] {
         Block b;
         // Entrypoints is packed field 4 holding two five-byte varints, so the run length is 0x0A
         // = 10.
         b.Entrypoints = {Ref(1, 1), Ref(1, 2)};
         return Encode(b);
       },
       "22 0A 81 80 80 80 10 82 80 80 80 10"},
      {"block parameters -1",
       [] {
         Block b;
         // Parameters is written sign-extended, so -1 takes ten bytes.
         b.Parameters = -1;
         return Encode(b);
       },
       "18 FF FF FF FF FF FF FF FF FF 01"},
      {"block singleValue",
       [] {
         Block b;
         b.SingleValue = true;
         return Encode(b);
       },
       "10 01"},
      {"block field order",
       [] {
         // The output order is field 1 Chunks (empty record), then 2 SingleValue, 3 Parameters, 4
         // Entrypoints and 5 Datapoints.
         Block b;
         b.Datapoints = {3};
         b.Entrypoints = {2};
         b.Parameters = 1;
         b.SingleValue = true;
         b.Chunks.emplace_back();
         return Encode(b);
       },
       "0A 00 10 01 18 01 22 01 02 2A 01 03"},
      {"decode_block two-byte tag",
       [] {
         AssertionMessage a;
         // A8 01 is 168 = 21 * 8 + 0, so DecodeBlock is varint field 21.
         a.DecodeBlock = true;
         return Encode(a);
       },
       "A8 01 01"},
      {"assertion message fields",
       [] {
         AssertionMessage a;
         a.Template = "t";
         // 300 = 0x12C encodes as AC 02, so the packed Refs run is 3 bytes long. Repeated
         // Checksums strings are written even when empty ("1A 00").
         a.Refs = {1, 300};
         a.Checksums = {"", "c"};
         return Encode(a);
       },
       "0A 01 74 12 03 01 AC 02 1A 00 1A 01 63"},
      {"chunk fields",
       [] {
         Chunk c;
         // FUNCTION is 1. Primitive (field 3) and Function (field 4) are present but empty, so
         // each writes its tag and a zero length.
         c.Call = vesk::llx::Chunk_Call::FUNCTION;
         c.Id = "f";
         c.Primitive = vt::Ptr<Primitive>::Make();
         c.Function = vt::Ptr<Function>::Make();
         return Encode(c);
       },
       "08 01 12 01 66 1A 00 22 00"},
      {"chunk negative call",
       [] {
         Chunk c;
         // A value outside the named enumerators still encodes, sign-extended to ten bytes.
         c.Call = static_cast<vesk::llx::Chunk_Call>(-1);
         return Encode(c);
       },
       "08 FF FF FF FF FF FF FF FF FF 01"},
      {"function fields",
       [] {
         Function f;
         f.Type = "\x07";
         f.Args.emplace_back();
         f.Binding = Ref(1, 1);
         return Encode(f);
       },
       "0A 01 07 1A 00 20 81 80 80 80 10"},
      {"checksums entry",
       [] {
         CodeV2 c;
         // The Checksums entry in field 5 is 1 + 5 + 1 + 1 + 3 = 11 = 0x0B bytes long.
         c.Checksums[Ref(1, 1)] = "abc";
         return Encode(c);
       },
       "2A 0B 08 81 80 80 80 10 12 03 61 62 63"},
      {"checksums zero key empty text",
       [] {
         CodeV2 c;
         // The zero key and the empty value are both written inside the entry.
         c.Checksums[0] = "";
         return Encode(c);
       },
       "2A 04 08 00 12 00"},
      {"assertions entry absent",
       [] {
         CodeV2 c;
         // The next case shows that a null value and an empty message produce identical bytes.
         c.Assertions[Ref(1, 1)];
         return Encode(c);
       },
       "A2 01 08 08 81 80 80 80 10 12 00"},
      {"assertions entry empty",
       [] {
         CodeV2 c;
         c.Assertions[Ref(1, 1)] = vt::Ptr<AssertionMessage>::Make();
         return Encode(c);
       },
       "A2 01 08 08 81 80 80 80 10 12 00"},
      {"code v2 id and blocks",
       [] {
         CodeV2 c;
         c.Id = "x";
         // A default-constructed element and one made with Make both encode as "12 00" in field 2.
         c.Blocks.emplace_back();
         c.Blocks.push_back(vt::Ptr<Block>::Make());
         return Encode(c);
       },
       "0A 01 78 12 00 12 00"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.encode(), NormHex(c.hex)) << c.name;
}

TEST(LlxCodeMessages, PackedLists) {
  const std::vector<uint64_t> refs = {Ref(1, 1), Ref(1, 2)};
  // Unpacked values decode to the same list and are written back packed.
  Block unpacked = Decode<Block>("20 81 80 80 80 10 20 82 80 80 80 10");
  EXPECT_EQ(unpacked.Entrypoints, refs);
  EXPECT_EQ(Encode(unpacked), NormHex("22 0A 81 80 80 80 10 82 80 80 80 10"));
  // Two packed runs append; an empty run adds nothing; forms may be mixed.
  EXPECT_EQ(Decode<Block>("2A 02 01 02 2A 00 2A 01 03").Datapoints, (std::vector<uint64_t>{1, 2, 3}));
  // 0x28 is field 5 unpacked and 0x2A is field 5 packed. Values from both forms append in wire
  // order.
  EXPECT_EQ(Decode<Block>("28 07 2A 01 08 28 09").Datapoints, (std::vector<uint64_t>{7, 8, 9}));
  EXPECT_EQ(Decode<AssertionMessage>("10 05 12 01 06").Refs, (std::vector<uint64_t>{5, 6}));
  // Decoding merges into lists that already hold values.
  Block b;
  b.Entrypoints = {1};
  // UnmarshalVT on an existing Block appends to Entrypoints rather than clearing it. A falsy error
  // means success.
  ASSERT_FALSE(b.UnmarshalVT(Hex("22 01 02")));
  EXPECT_EQ(b.Entrypoints, (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(Decode<Block>("18 FF FF FF FF FF FF FF FF FF 01").Parameters, -1);
}

TEST(LlxCodeMessages, Maps) {
  // A missing value gives an absent message, which re-encodes the same way.
  CodeV2 noValue = Decode<CodeV2>("A2 01 06 08 81 80 80 80 10");
  ASSERT_EQ(noValue.Assertions.count(Ref(1, 1)), 1u);
  EXPECT_FALSE(noValue.Assertions[Ref(1, 1)]);
  // When written back, the entry gains "12 00" and grows to 8 bytes.
  EXPECT_EQ(Encode(noValue), NormHex("A2 01 08 08 81 80 80 80 10 12 00"));

  // The later of two entries with one key wins; so does the later key field inside one entry.
  CodeV2 twice = Decode<CodeV2>("2A 05 08 01 12 01 61 2A 05 08 01 12 01 62");
  EXPECT_EQ(twice.Checksums, (std::map<uint64_t, std::string>{{1, "b"}}));
  // Inside one entry key field 1 appears twice, and the later value 2 is used.
  CodeV2 keyTwice = Decode<CodeV2>("2A 06 08 01 08 02 12 00");
  EXPECT_EQ(keyTwice.Checksums, (std::map<uint64_t, std::string>{{2, ""}}));
  CodeV2 assertionKeyTwice = Decode<CodeV2>("A2 01 06 08 01 08 02 12 00");
  ASSERT_EQ(assertionKeyTwice.Assertions.size(), 1u);
  // This entry has a value field, so the stored message is non-null.
  EXPECT_TRUE(assertionKeyTwice.Assertions[2]);

  // Key and value are read by number whatever their wire type; a missing key is 0.
  CodeV2 noKey = Decode<CodeV2>("2A 03 12 01 7A");
  // The entry carries only a value field, so the key stays 0.
  EXPECT_EQ(noKey.Checksums, (std::map<uint64_t, std::string>{{0, "z"}}));
}

TEST(LlxCodeMessages, ChunkDetails) {
  // An unnamed call number is kept and written back.
  Chunk c = Decode<Chunk>("08 03");
  // Call number 3 has no name but is kept as it was read.
  EXPECT_EQ(static_cast<int32_t>(c.Call), 3);
  EXPECT_EQ(Encode(c), NormHex("08 03"));
  // Chunk_Call_Name falls back to the decimal number for unnamed values, including negative ones.
  EXPECT_EQ(vesk::llx::Chunk_Call_Name(static_cast<vesk::llx::Chunk_Call>(3)), "3");
  EXPECT_EQ(vesk::llx::Chunk_Call_Name(vesk::llx::Chunk_Call::FUNCTION), "FUNCTION");
  EXPECT_EQ(vesk::llx::Chunk_Call_Name(static_cast<vesk::llx::Chunk_Call>(-1)), "-1");
  EXPECT_EQ(vesk::llx::Chunk_Call_name().at(2), "PROPERTY");
  EXPECT_EQ(vesk::llx::Chunk_Call_value().at("PRIMITIVE"), 0);
  EXPECT_EQ(vesk::llx::Chunk_Call_name().size(), 3u);

  // Two primitive records merge into one primitive.
  Chunk merged = Decode<Chunk>("1A 03 0A 01 07 1A 03 12 01 02");
  ASSERT_TRUE(merged.Primitive);
  EXPECT_EQ(merged.Primitive->Type, "\x07");
  EXPECT_EQ(merged.Primitive->Value.view(), "\x02");

  // Function's unused field 2 is kept and written after binding.
  EXPECT_EQ(Reencode<Function>("12 01 78 20 05"), NormHex("20 05 12 01 78"));
}

TEST(LlxCodeMessages, DecodeErrors) {
  struct Case {
    std::string name;
    std::function<std::string(std::string_view)> decode;
    std::string hex;
    std::string error;
  };
  // These wrappers give every row one signature, so the table can mix message types.
  auto block = [](std::string_view h) { return DecodeError<Block>(h); };
  auto chunk = [](std::string_view h) { return DecodeError<Chunk>(h); };
  auto code = [](std::string_view h) { return DecodeError<CodeV2>(h); };
  auto func = [](std::string_view h) { return DecodeError<Function>(h); };
  auto assertion = [](std::string_view h) { return DecodeError<AssertionMessage>(h); };
  // In "refs run ends inside a value", 0x81 needs a continuation byte that the 1-byte run lacks.
  // In "checksum value past entry", the entry length of 4 bounds the 5-byte value read. Errors
  // from nested messages name the innermost type.
  const std::vector<Case> cases = {
      {"refs run ends inside a value", assertion, "12 01 81 01", "unexpected EOF"},
      {"entrypoints as fixed64", block, "21 00 00 00 00 00 00 00 00", "proto: wrong wireType = 1 for field Entrypoints"},
      {"datapoints as fixed32", block, "2D 00 00 00 00", "proto: wrong wireType = 5 for field Datapoints"},
      {"chunks as varint", block, "08 00", "proto: wrong wireType = 0 for field Chunks"},
      {"singleValue as bytes", block, "12 00", "proto: wrong wireType = 2 for field SingleValue"},
      {"parameters as bytes", block, "1A 00", "proto: wrong wireType = 2 for field Parameters"},
      {"block tag 0", block, "00", "proto: Block: illegal tag 0 (wire type 0)"},
      {"block end group", block, "0C", "proto: Block: wiretype end group for non-group"},
      {"code id as varint", code, "08 00", "proto: wrong wireType = 0 for field Id"},
      {"code blocks as varint", code, "10 00", "proto: wrong wireType = 0 for field Blocks"},
      {"code checksums as varint", code, "28 00", "proto: wrong wireType = 0 for field Checksums"},
      {"code assertions as varint", code, "A0 01 00", "proto: wrong wireType = 0 for field Assertions"},
      {"code end group", code, "0C", "proto: CodeV2: wiretype end group for non-group"},
      {"code tag 0", code, "02", "proto: CodeV2: illegal tag 0 (wire type 2)"},
      {"checksum value past entry", code, "2A 04 08 01 12 05 61 62 63 64 65", "unexpected EOF"},
      {"chunk tag 0 wire type 2", chunk, "02", "proto: Chunk: illegal tag 0 (wire type 2)"},
      {"chunk end group", chunk, "0C", "proto: Chunk: wiretype end group for non-group"},
      {"chunk call as bytes", chunk, "0A 00", "proto: wrong wireType = 2 for field Call"},
      {"chunk id as varint", chunk, "10 00", "proto: wrong wireType = 0 for field Id"},
      {"chunk primitive as varint", chunk, "18 00", "proto: wrong wireType = 0 for field Primitive"},
      {"chunk function as varint", chunk, "20 00", "proto: wrong wireType = 0 for field Function"},
      {"function type as varint", func, "08 00", "proto: wrong wireType = 0 for field Type"},
      {"function args as varint", func, "18 00", "proto: wrong wireType = 0 for field Args"},
      {"function binding as bytes", func, "22 00", "proto: wrong wireType = 2 for field Binding"},
      {"function tag 0", func, "00", "proto: Function: illegal tag 0 (wire type 0)"},
      {"function end group", func, "0C", "proto: Function: wiretype end group for non-group"},
      {"assertion template as varint", assertion, "08 00", "proto: wrong wireType = 0 for field Template"},
      {"assertion refs as fixed32", assertion, "15 00 00 00 00", "proto: wrong wireType = 5 for field Refs"},
      {"assertion checksums as varint", assertion, "18 00", "proto: wrong wireType = 0 for field Checksums"},
      {"assertion decode_block as bytes", assertion, "AA 01 00", "proto: wrong wireType = 2 for field DecodeBlock"},
      {"assertion tag 0", assertion, "00", "proto: AssertionMessage: illegal tag 0 (wire type 0)"},
      {"assertion end group", assertion, "0C", "proto: AssertionMessage: wiretype end group for non-group"},
      // A malformed Primitive inside a Function inside a Chunk inside a Block.
      {"deep nested error", block, "0A 05 22 03 1A 01 00", "proto: Primitive: illegal tag 0 (wire type 0)"},
      {"assertion value error", code, "A2 01 04 08 01 12 00 A2 01 05 08 02 12 01 00",
       "proto: AssertionMessage: illegal tag 0 (wire type 0)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.hex), c.error) << c.name;
}

TEST(LlxCodeMessages, FailedEntryIsNotStored) {
  CodeV2 c;
  // The first entry (key 1) decodes; the second entry's value holds an illegal tag 0, so the call
  // returns a truthy error.
  utils::Error err = c.UnmarshalVT(Hex("A2 01 04 08 01 12 00 A2 01 05 08 02 12 01 00"));
  ASSERT_TRUE(err);
  // The entry decoded before the failure stays in the map.
  EXPECT_EQ(c.Assertions.count(1), 1u);
  // The entry whose value failed is never inserted, not even as null.
  EXPECT_EQ(c.Assertions.count(2), 0u);
}

}  // namespace
