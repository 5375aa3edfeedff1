// Primitive, Result and IP on the wire, and the codec rules every llx message shares.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <functional>

#include "llx.vt.h"
#include "tests/proto/wire_test_util.h"

namespace {

using namespace wiretest;
using vesk::llx::IP;
using vesk::llx::Primitive;
using vesk::llx::Result;

// One encoding example. The name labels a failing case, encode builds its own message each time it
// is called, and hex is the expected encoding with spaces between bytes.
struct EncodeCase {
  // Streamed after a failed check, so the loop below reports which case broke.
  std::string name;
  std::function<std::string()> encode;
  std::string hex;
};

// Builds a Primitive from raw type and value bytes. Pass std::string with an explicit length when
// the bytes hold a NUL, or the literal is cut at the NUL.
Primitive Prim(std::string type, std::string value) {
  Primitive p;
  p.Type = std::move(type);
  p.Value = vt::Bytes(std::move(value));
  return p;
}

// A tag byte is the field number shifted left three bits, ORed with the wire type, so 0A is field
// 1 length-delimited and 12 is field 2. In "0A 01 05 12 01 02", Type is field 1 with one byte and
// Value is field 2 with one byte. Records with nothing set encode to no bytes at all.
TEST(LlxValueMessages, Encodings) {
  const std::vector<EncodeCase> cases = {
      {"empty primitive", [] { return Encode(Primitive{}); }, ""},
      {"int primitive", [] { return Encode(Prim("\x05", "\x02")); }, "0A 01 05 12 01 02"},
      {"string primitive", [] { return Encode(Prim("\x07", "hi")); }, "0A 01 07 12 02 68 69"},
      {"type with NUL byte, empty value not written", [] { return Encode(Prim(std::string("\x19\x00", 2), "")); }, "0A 02 19 00"},
      {"absent element",
       [] {
         // A null element still takes its slot. It is written as 1A 00, field 3 with length 0, the
         // same bytes an empty element would give.
         Primitive p;
         p.Array.emplace_back();
         return Encode(p);
       },
       "1A 00"},
      {"map value absent",
       [] {
         Primitive p;
         // operator[] inserts key "a" with a null value. The entry still gets an empty value field
         // 12 00, so on encode it matches the next case byte for byte.
         p.Map["a"];
         return Encode(p);
       },
       "22 05 0A 01 61 12 00"},
      {"map value empty",
       [] {
         Primitive p;
         p.Map["a"] = vt::Ptr<Primitive>::Make();
         return Encode(p);
       },
       "22 05 0A 01 61 12 00"},
      {"result with empty data",
       [] {
         Result r;
         // A present but empty Data is still written as field 1 with length 0, while Result{}
         // writes nothing.
         r.Data = vt::Ptr<Primitive>::Make();
         return Encode(r);
       },
       "0A 00"},
      {"result empty", [] { return Encode(Result{}); }, ""},
      {"result texts",
       [] {
         Result r;
         // Error is field 2 and CodeId field 3, and each one-character text has length 1.
         r.Error = "e";
         r.CodeId = "c";
         return Encode(r);
       },
       "12 01 65 1A 01 63"},
      {"ip with prefix",
       [] {
         IP ip;
         ip.Address = vt::Bytes(std::string("\x0a\x00\x00\x01", 4));
         // The true bool becomes 10 01, and 24 fits in one varint byte, 0x18, after tag 18.
         ip.HasPrefix = true;
         ip.PrefixLength = 24;
         return Encode(ip);
       },
       "0A 04 0A 00 00 01 10 01 18 18"},
      {"ip negative prefix",
       [] {
         IP ip;
         // A negative int32 is sign-extended to 64 bits, so -1 needs the full ten varint bytes,
         // the last being 01. The null Address and false HasPrefix are left out.
         ip.PrefixLength = -1;
         return Encode(ip);
       },
       "18 FF FF FF FF FF FF FF FF FF 01"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.encode(), NormHex(c.hex)) << c.name;
}

TEST(LlxValueMessages, AbsentAndEmptyDecodeApart) {
  // An absent element comes back as a present, empty record.
  Primitive arr = Decode<Primitive>("1A 00");
  // The one element decodes as present but holds no fields, so its SizeVT is 0.
  ASSERT_EQ(arr.Array.size(), 1u);
  ASSERT_TRUE(arr.Array[0]);
  EXPECT_EQ(arr.Array[0]->SizeVT(), 0u);

  // A map entry with a value field of length 0 gives an empty Primitive; without one, absent.
  Primitive withValue = Decode<Primitive>("22 05 0A 01 61 12 00");
  ASSERT_EQ(withValue.Map.count("a"), 1u);
  EXPECT_TRUE(withValue.Map["a"]);
  // Entry length 3 covers only the key field, so the value stays null.
  Primitive noValue = Decode<Primitive>("22 03 0A 01 61");
  ASSERT_EQ(noValue.Map.count("a"), 1u);
  EXPECT_FALSE(noValue.Map["a"]);

  // The key field twice and no value: the later key, with an absent value.
  Primitive twice = Decode<Primitive>("22 06 0A 01 61 0A 01 62");
  ASSERT_EQ(twice.Map.size(), 1u);
  ASSERT_EQ(twice.Map.count("b"), 1u);
  EXPECT_FALSE(twice.Map["b"]);

  // A value record of length 0 is present and empty; no record leaves it absent.
  EXPECT_FALSE(Decode<Primitive>("12 00").Value.IsNil());
  // This input carries only Type, so Value is never set and stays nil.
  EXPECT_TRUE(Decode<Primitive>("0A 01 07").Value.IsNil());
  EXPECT_FALSE(Decode<IP>("0A 00").Address.IsNil());
  // Empty input leaves Address nil, while "0A 00" above makes it non-nil with no bytes.
  EXPECT_TRUE(Decode<IP>("").Address.IsNil());
}

TEST(LlxValueMessages, DecodedValues) {
  IP ip = Decode<IP>("0A 04 0A 00 00 01 10 01 18 18");
  EXPECT_EQ(ip.Address.view(), std::string_view("\x0a\x00\x00\x01", 4));
  EXPECT_TRUE(ip.HasPrefix);
  EXPECT_EQ(ip.PrefixLength, 24);
  // The ten-byte varint truncates to 32 bits and comes back as -1.
  EXPECT_EQ(Decode<IP>("18 FF FF FF FF FF FF FF FF FF 01").PrefixLength, -1);
  // Any nonzero varint reads as true; here it is 2.
  EXPECT_TRUE(Decode<IP>("10 02").HasPrefix);

  // Two data records merge: the later type wins, the arrays grow.
  Result r = Decode<Result>("0A 05 0A 01 05 1A 00  0A 05 0A 01 07 1A 00");
  ASSERT_TRUE(r.Data);
  EXPECT_EQ(r.Data->Type, "\x07");
  EXPECT_EQ(r.Data->Array.size(), 2u);

  // Decoding merges into what the record holds.
  Primitive p = Prim("\x05", "\x01");
  // UnmarshalVT gives a false value on success, so ASSERT_FALSE checks that the bytes parsed.
  ASSERT_FALSE(p.UnmarshalVT(Hex("1A 00")));
  // Type is not in the input, so the earlier value stays, and the one element is appended.
  EXPECT_EQ(p.Type, "\x05");
  EXPECT_EQ(p.Array.size(), 1u);
}

TEST(LlxValueMessages, UnknownFieldsKeptAndReset) {
  // 48 05 is field 9 as a varint, which Result does not know, so it is kept as raw bytes.
  Result r = Decode<Result>("48 05 12 01 65");
  EXPECT_EQ(r.Error, "e");
  // On re-encode the known Error field comes first and the kept unknown bytes follow it.
  EXPECT_EQ(Encode(r), NormHex("12 01 65 48 05"));
  // Reset clears known fields and kept unknown bytes alike, so nothing is encoded afterwards.
  r.Reset();
  EXPECT_EQ(Encode(r), "");
  EXPECT_TRUE(r.Error.empty());
}

TEST(LlxValueMessages, DecodeErrors) {
  // 00 is field 0 and 0C is field 1 with wire type 4. 04, field 0 with wire type 4, gets the
  // end-group message instead of the tag-0 one. A known field with the wrong wire type names the
  // field but not the message. Errors from nested records pass up unchanged and name the inner
  // type. Eleven varint bytes overflow. Ten continuation bytes overflow before more input is
  // needed, while nine just run out. The length 80 80 80 80 08 is 2^31, which reads as negative.
  const std::vector<DecodeErrorCase> primitive = {
      {"tag 0", "00", "proto: Primitive: illegal tag 0 (wire type 0)"},
      {"end group field 1", "0C", "proto: Primitive: wiretype end group for non-group"},
      {"end group field 0", "04", "proto: Primitive: wiretype end group for non-group"},
      {"type as varint", "08 00", "proto: wrong wireType = 0 for field Type"},
      {"value as varint", "10 00", "proto: wrong wireType = 0 for field Value"},
      {"array as fixed32", "1D 00 00 00 00", "proto: wrong wireType = 5 for field Array"},
      {"map as fixed64", "21 00 00 00 00 00 00 00 00", "proto: wrong wireType = 1 for field Map"},
      {"key past entry end", "22 02 0A 03 61 62 63", "unexpected EOF"},
      {"value past entry end", "22 04 0A 00 12 05 00 00 00 00 00", "unexpected EOF"},
      {"nested error unchanged", "1A 01 00", "proto: Primitive: illegal tag 0 (wire type 0)"},
      {"map value error", "22 03 12 01 0C", "proto: Primitive: wiretype end group for non-group"},
      {"text past end", "0A 05 61", "unexpected EOF"},
      {"tag cut off", "80", "unexpected EOF"},
      {"eleven-byte varint", "48 FF FF FF FF FF FF FF FF FF FF 01", "proto: integer overflow"},
      {"nine continuation bytes at end", "48 FF FF FF FF FF FF FF FF FF", "unexpected EOF"},
      {"ten continuation bytes at end", "FF FF FF FF FF FF FF FF FF FF", "proto: integer overflow"},
      {"negative length", "0A 80 80 80 80 08", "proto: negative length found during unmarshaling"},
      {"unknown wire type 6", "7E", "proto: illegal wireType 6"},
      {"unknown wire type 7", "7F", "proto: illegal wireType 7"},
      {"unclosed group", "7B 08 01", "unexpected EOF"},
      {"end group inside entry", "22 01 1C", "proto: unexpected end of group"},
      {"key field as end group", "22 01 0C", "unexpected EOF"},
  };
  // Each case decodes the hex into a fresh Primitive and compares the error text.
  for (const auto& c : primitive) EXPECT_EQ(DecodeError<Primitive>(c.hex), c.error) << c.name;

  // Result fields 1 to 3 have the wrong wire type here. The last case fails inside Data, so the
  // Primitive error comes through.
  const std::vector<DecodeErrorCase> result = {
      {"tag 0", "00", "proto: Result: illegal tag 0 (wire type 0)"},
      {"end group", "0C", "proto: Result: wiretype end group for non-group"},
      {"data as varint", "08 00", "proto: wrong wireType = 0 for field Data"},
      {"error as varint", "10 00", "proto: wrong wireType = 0 for field Error"},
      {"code id as varint", "18 00", "proto: wrong wireType = 0 for field CodeId"},
      {"error of data", "0A 01 00", "proto: Primitive: illegal tag 0 (wire type 0)"},
  };
  for (const auto& c : result) EXPECT_EQ(DecodeError<Result>(c.hex), c.error) << c.name;

  // HasPrefix is field 2 and PrefixLength field 3, and both must be varints, so length-delimited
  // 12 and 1A fail.
  const std::vector<DecodeErrorCase> ip = {
      {"tag 0", "00", "proto: IP: illegal tag 0 (wire type 0)"},
      {"end group", "0C", "proto: IP: wiretype end group for non-group"},
      {"address as varint", "08 00", "proto: wrong wireType = 0 for field Address"},
      {"has prefix as bytes", "12 00", "proto: wrong wireType = 2 for field HasPrefix"},
      {"prefix length as bytes", "1A 00", "proto: wrong wireType = 2 for field PrefixLength"},
  };
  for (const auto& c : ip) EXPECT_EQ(DecodeError<IP>(c.hex), c.error) << c.name;
}

TEST(LlxValueMessages, SkippedFieldsKeptWhole) {
  // A group is kept whole; the end of another field number closes it too.
  EXPECT_EQ(Reencode<Primitive>("7B 08 01 7C"), NormHex("7B 08 01 7C"));
  // 84 01 is the varint 132, an end group on field 16, while the group opened on field 15 with 7B.
  EXPECT_EQ(Reencode<Primitive>("7B 08 01 84 01"), NormHex("7B 08 01 84 01"));
  // Unknown fields go after the known ones, whatever their number.
  EXPECT_EQ(Reencode<Primitive>("7D 01 02 03 04 0A 01 05"), NormHex("0A 01 05 7D 01 02 03 04"));
  // Fields other than key and value inside a map entry are dropped; numbers 0 and below included.
  EXPECT_EQ(Reencode<Primitive>("22 07 18 05 00 01 0A 01 61"), NormHex("22 05 0A 01 61 12 00"));
}

TEST(LlxSchema, Registration) {
  // The generated pool holds the descriptors built into the program, so "llx.proto" is found by
  // name without loading anything.
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  const auto* file = pool->FindFileByName("llx.proto");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->package(), "vesk.llx");
  EXPECT_EQ(file->dependency_count(), 0);
  EXPECT_EQ(file->service_count(), 0);
  // message_type(i) indexes in declaration order, so this list must follow the order of llx.proto,
  // not alphabetical order.
  const std::vector<std::string> order = {
      "Primitive", "Function", "Chunk",  "AssertionMessage",  "CodeV1", "Block",  "CodeV2",     "Labels",
      "Documentation", "CodeBundle", "Result", "ResourceRecording", "Rating", "AssessmentItem", "Assessment", "IP"};
  ASSERT_EQ(file->message_type_count(), static_cast<int>(order.size()));
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(file->message_type(static_cast<int>(i))->name(), order[i]);
  EXPECT_EQ(Primitive::kFullName, "vesk.llx.Primitive");
  const auto* call = pool->FindEnumTypeByName("vesk.llx.Chunk.Call");
  ASSERT_NE(call, nullptr);
  // The nested enum Chunk.Call is looked up by its full dotted name and holds three values.
  EXPECT_EQ(call->value_count(), 3);
  const auto* code = pool->FindFieldByName("vesk.llx.Result.code_id");
  ASSERT_NE(code, nullptr);
  // JSON names are the snake_case field names in lowerCamelCase, as code_id becomes codeId.
  EXPECT_EQ(code->json_name(), "codeId");
  EXPECT_EQ(pool->FindFieldByName("vesk.llx.AssertionMessage.decode_block")->json_name(), "decodeBlock");
}

}  // namespace
