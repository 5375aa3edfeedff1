// CodeBundle, CodeV1, Labels and Documentation on the wire.
#include <gtest/gtest.h>

#include <functional>

#include "llx.vt.h"
#include "tests/proto/wire_test_util.h"

namespace {

using namespace wiretest;
using vesk::llx::AssertionMessage;
using vesk::llx::CodeBundle;
using vesk::llx::CodeV1;
using vesk::llx::CodeV2;
using vesk::llx::Documentation;
using vesk::llx::Labels;

// Checks the wire form of CodeBundle, CodeV1, Labels and Documentation through the wiretest
// helpers. Encode cases build a message, serialize it with Encode and compare the result to
// NormHex of the expected bytes. Decoding cases parse hex with Decode and check both the fields
// and what they encode back to. Error cases pass bad bytes to DecodeError and compare the returned
// text. Each expected tag is the varint of (field << 3) | wire type, so "a2 01" is 34 + 128 = 162
// = 20 * 8 + 2, meaning field 20 with wire type 2.
struct EncodeCase {
  std::string name;
  std::function<std::string()> encode;
  std::string hex;
};

// Every row carries a name that is streamed into the failure message, so one failing row reports
// itself without stopping the rest.
TEST(LlxBundleMessages, Encodings) {
  const std::vector<EncodeCase> cases = {
      {"source",
       [] {
         CodeBundle b;
         // Source is field 3 as bytes: tag 0x1a = 3 << 3 | 2, then length 3 and the three
         // characters.
         b.Source = "abc";
         return Encode(b);
       },
       "1a 03 61 62 63"},
      {"version",
       [] {
         CodeBundle b;
         // Version needs a two-byte tag because field 20 is above 15.
         b.Version = "1";
         return Encode(b);
       },
       "a2 01 01 31"},
      {"min version",
       [] {
         CodeBundle b;
         // b2 01 is 178 = 22 * 8 + 2, so MinKelvorVersion is field 22.
         b.MinKelvorVersion = "9.0.0";
         return Encode(b);
       },
       "b2 01 05 39 2e 30 2e 30"},
      {"empty code and labels, labels first",
       [] {
         CodeBundle b;
         // CodeV2 is field 6 and Labels field 4, so Labels comes first in the output whatever
         // order they are set in. A present but empty submessage still writes its tag and a zero
         // length.
         b.CodeV2 = vt::Ptr<CodeV2>::Make();
         b.Labels = vt::Ptr<Labels>::Make();
         return Encode(b);
       },
       "22 00 32 00"},
      {"nothing set", [] { return Encode(CodeBundle{}); }, ""},
      {"vars",
       [] {
         CodeBundle b;
         // Vars is field 25 (ca 01 = 202 = 25 * 8 + 2). Its 5-byte entry holds key field 1 as a
         // varint (08 07) and value field 2 as bytes (12 01 78).
         b.Vars[7] = "x";
         return Encode(b);
       },
       "ca 01 05 08 07 12 01 78"},
      {"auto expand zero value",
       [] {
         CodeBundle b;
         // Inside a map entry the zero value is still written as "10 00", unlike a zero scalar at
         // the top level, which is omitted.
         b.AutoExpand["a"] = 0;
         return Encode(b);
       },
       "c2 01 05 0a 01 61 10 00"},
      {"props empty key and value",
       [] {
         CodeBundle b;
         // An empty key and an empty value are both written inside the entry, giving a 4-byte
         // entry for field 5.
         b.Props[""] = "";
         return Encode(b);
       },
       "2a 04 0a 00 12 00"},
      {"assertions absent value",
       [] {
         CodeBundle b;
         // operator[] inserts a null value. The entry still carries a zero-length value field "12
         // 00", in field 23 (ba 01 = 186).
         b.Assertions["k"];
         return Encode(b);
       },
       "ba 01 05 0a 01 6b 12 00"},
      {"suggestions",
       [] {
         CodeBundle b;
         // The default-constructed first element encodes as the empty record "12 00". The second
         // element writes Documentation fields 1 to 4 in order.
         b.Suggestions.emplace_back();
         Documentation d;
         d.Field = "f";
         d.Title = "t";
         d.Desc = "d";
         d.Provider = "p";
         b.Suggestions.emplace_back(std::move(d));
         return Encode(b);
       },
       "12 00 12 0c 0a 01 66 12 01 74 1a 01 64 22 01 70"},
      {"code v1 entrypoints 1 and -1",
       [] {
         CodeV1 c;
         // Entrypoints is a packed field 4. The value -1 is sign-extended to 64 bits, so it takes
         // ten bytes (nine ff then 01), and the run length is 0x0b = 1 + 10.
         c.Entrypoints = {1, -1};
         return Encode(c);
       },
       "22 0b 01 ff ff ff ff ff ff ff ff ff 01"},
      {"code v1 parameters and singleValue",
       [] {
         CodeV1 c;
         // Parameters is field 3 as a varint (0x18) and SingleValue is field 8 (0x40).
         c.Parameters = 2;
         c.SingleValue = true;
         return Encode(c);
       },
       "18 02 40 01"},
      {"code v1 negative checksum key",
       [] {
         CodeV1 c;
         // The -1 key again takes ten bytes, so the Checksums entry in field 6 is 1 + 10 + 3 = 14
         // = 0x0e bytes long.
         c.Checksums[-1] = "a";
         return Encode(c);
       },
       "32 0e 08 ff ff ff ff ff ff ff ff ff 01 12 01 61"},
      {"code v1 assertion empty",
       [] {
         CodeV1 c;
         // CodeV1 also uses field 20 for Assertions. The 4-byte entry is key 3 plus an empty
         // value.
         c.Assertions[3] = vt::Ptr<AssertionMessage>::Make();
         return Encode(c);
       },
       "a2 01 04 08 03 12 00"},
      {"code v1 nested function",
       [] {
         CodeV1 c;
         CodeV1 f;
         f.Id = "f";
         // Functions is field 7 and nests a whole CodeV1, whose Id is written as field 1.
         c.Functions.emplace_back(std::move(f));
         return Encode(c);
       },
       "3a 03 0a 01 66"},
      {"code v1 all fields in order",
       [] {
         CodeV1 c;
         // The fields are set out of order, yet the expected bytes follow field numbers 1, 2, 3,
         // 4, 5, 6, 7, 8, 20. The absent assertion value and the empty checksum each still write
         // "12 00" inside their entries.
         c.Assertions[1];
         c.SingleValue = true;
         c.Functions.emplace_back();
         c.Checksums[1] = "";
         c.Datapoints = {2};
         c.Entrypoints = {1};
         c.Parameters = 1;
         c.Code.emplace_back();
         c.Id = "i";
         return Encode(c);
       },
       "0a 01 69 12 00 18 01 22 01 01 2a 01 02 32 04 08 01 12 00 3a 00 40 01 a2 01 04 08 01 12 00"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.encode(), NormHex(c.hex)) << c.name;
}

TEST(LlxBundleMessages, Decodings) {
  // An absent assertion comes back present and empty and encodes the same.
  CodeBundle absent = Decode<CodeBundle>("ba 01 05 0a 01 6b 12 00");
  ASSERT_EQ(absent.Assertions.count("k"), 1u);
  ASSERT_TRUE(absent.Assertions["k"]);
  EXPECT_EQ(Encode(absent), NormHex("ba 01 05 0a 01 6b 12 00"));

  // Nothing into an empty bundle leaves it empty.
  EXPECT_EQ(Decode<CodeBundle>(""), CodeBundle{});

  // Single and packed entrypoints mix and encode again as one packed field.
  CodeV1 mixed = Decode<CodeV1>("20 05 22 02 06 07 20 08");
  // "20 05" and "20 08" are unpacked field 4 varints and "22 02 06 07" is a packed run. All of
  // them append in the order they are read.
  EXPECT_EQ(mixed.Entrypoints, (std::vector<int32_t>{5, 6, 7, 8}));
  // On output the four values come back as one packed run of length 4.
  EXPECT_EQ(Encode(mixed), NormHex("22 04 05 06 07 08"));
  // The ten-byte varint is cut back to int32, which gives -1.
  EXPECT_EQ(Decode<CodeV1>("22 0b 01 ff ff ff ff ff ff ff ff ff 01").Entrypoints, (std::vector<int32_t>{1, -1}));

  // An empty functions element is a present CodeV1 with every field empty.
  CodeV1 fn = Decode<CodeV1>("3a 00");
  // "3a 00" is a zero-length record in field 7.
  ASSERT_EQ(fn.Functions.size(), 1u);
  ASSERT_TRUE(fn.Functions[0]);
  EXPECT_EQ(Encode(fn), NormHex("3a 00"));

  // The later key field of a vars entry wins.
  EXPECT_EQ(Decode<CodeBundle>("ca 01 07 08 01 08 02 12 01 78").Vars, (std::map<uint64_t, std::string>{{2, "x"}}));

  // Two labels occurrences merge into one Labels.
  CodeBundle labels = Decode<CodeBundle>("22 05 0a 03 0a 01 61 22 05 0a 03 0a 01 62");
  // Each field 4 record holds one Labels entry with a key and no value, so each value decodes as
  // "". The two records merge rather than replace.
  ASSERT_TRUE(labels.Labels);
  EXPECT_EQ(labels.Labels->Labels, (std::map<std::string, std::string>{{"a", ""}, {"b", ""}}));
  // Both entries use key "a", so the later value "hi" replaces the earlier "".
  EXPECT_EQ(Decode<Labels>("0a 05 0a 01 61 12 00 0a 07 0a 01 61 12 02 68 69").Labels,
            (std::map<std::string, std::string>{{"a", "hi"}}));

  // Reserved field 1 is kept as unknown bytes and written after the known fields.
  CodeBundle reserved = Decode<CodeBundle>("0a 01 61 1a 01 62");
  // "0a 01 61" is field 1, which the decoder does not map to any member. Only "1a 01 62" sets
  // Source.
  EXPECT_EQ(reserved.Source, "b");
  EXPECT_EQ(Encode(reserved), NormHex("1a 01 62 0a 01 61"));
  // aa 01 is 170 = 21 * 8 + 2, an unknown empty field 21. It is kept and moved after Source.
  EXPECT_EQ(Reencode<CodeBundle>("aa 01 00 1a 01 62"), NormHex("1a 01 62 aa 01 00"));

  // int32 map keys take the low 32 bits; an assertions value is decoded afresh, not merged.
  CodeV1 keys = Decode<CodeV1>("32 0e 08 ff ff ff ff ff ff ff ff ff 01 12 01 61");
  // The map key arrives as a ten-byte varint, and taking its low 32 bits gives -1.
  EXPECT_EQ(keys.Checksums, (std::map<int32_t, std::string>{{-1, "a"}}));
  // The 12-byte entry has key 3 and two value records: Template "a" (field 1), then Checksums "b"
  // (field 3). The second record replaces the first instead of merging with it, so Template ends
  // up empty.
  CodeV1 fresh = Decode<CodeV1>("a2 01 0c 08 03 12 03 0a 01 61 12 03 1a 01 62");
  ASSERT_TRUE(fresh.Assertions[3]);
  EXPECT_EQ(fresh.Assertions[3]->Template, "");
  EXPECT_EQ(fresh.Assertions[3]->Checksums, (std::vector<std::string>{"b"}));
}

TEST(LlxBundleMessages, DecodeErrors) {
  struct Case {
    std::string name;
    std::function<std::string(std::string_view)> decode;
    std::string hex;
    std::string error;
  };
  // These wrappers give every row the same call signature, so one table can mix message types.
  auto bundle = [](std::string_view h) { return DecodeError<CodeBundle>(h); };
  auto v1 = [](std::string_view h) { return DecodeError<CodeV1>(h); };
  auto labels = [](std::string_view h) { return DecodeError<Labels>(h); };
  auto doc = [](std::string_view h) { return DecodeError<Documentation>(h); };
  // In "packed run element past its run", 0x80 needs a continuation byte beyond the 1-byte run, so
  // the error is EOF. Nested errors name the innermost type. A field 0 tag with wire type 4 ("04")
  // reports end group rather than tag 0.
  const std::vector<Case> cases = {
      {"packed run element past its run", v1, "22 01 80 01", "unexpected EOF"},
      {"source as varint", bundle, "18 00", "proto: wrong wireType = 0 for field Source"},
      {"version as varint", bundle, "a0 01 00", "proto: wrong wireType = 0 for field Version"},
      {"suggestions as varint", bundle, "10 00", "proto: wrong wireType = 0 for field Suggestions"},
      {"labels as varint", bundle, "20 00", "proto: wrong wireType = 0 for field Labels"},
      {"props as varint", bundle, "28 00", "proto: wrong wireType = 0 for field Props"},
      {"code_v2 as varint", bundle, "30 00", "proto: wrong wireType = 0 for field CodeV2"},
      {"min version as varint", bundle, "b0 01 00", "proto: wrong wireType = 0 for field MinKelvorVersion"},
      {"assertions as varint", bundle, "b8 01 00", "proto: wrong wireType = 0 for field Assertions"},
      {"auto expand as varint", bundle, "c0 01 00", "proto: wrong wireType = 0 for field AutoExpand"},
      {"vars as varint", bundle, "c8 01 00", "proto: wrong wireType = 0 for field Vars"},
      {"singleValue as bytes", v1, "42 00", "proto: wrong wireType = 2 for field SingleValue"},
      {"parameters as bytes", v1, "1a 00", "proto: wrong wireType = 2 for field Parameters"},
      {"entrypoints as fixed32", v1, "25 00 00 00 00", "proto: wrong wireType = 5 for field Entrypoints"},
      {"datapoints as fixed32", v1, "2d 00 00 00 00", "proto: wrong wireType = 5 for field Datapoints"},
      {"v1 id as varint", v1, "08 00", "proto: wrong wireType = 0 for field Id"},
      {"v1 code as varint", v1, "10 00", "proto: wrong wireType = 0 for field Code"},
      {"v1 checksums as varint", v1, "30 00", "proto: wrong wireType = 0 for field Checksums"},
      {"v1 functions as varint", v1, "38 00", "proto: wrong wireType = 0 for field Functions"},
      {"v1 assertions as varint", v1, "a0 01 00", "proto: wrong wireType = 0 for field Assertions"},
      {"v1 tag 0", v1, "00", "proto: CodeV1: illegal tag 0 (wire type 0)"},
      {"v1 end group", v1, "0c", "proto: CodeV1: wiretype end group for non-group"},
      {"nested function error names CodeV1", v1, "3a 01 00", "proto: CodeV1: illegal tag 0 (wire type 0)"},
      {"nested chunk error", v1, "12 01 02", "proto: Chunk: illegal tag 0 (wire type 2)"},
      {"nested documentation error", bundle, "12 02 08 00", "proto: wrong wireType = 0 for field Field"},
      {"nested labels error", bundle, "22 02 08 00", "proto: wrong wireType = 0 for field Labels"},
      {"nested code_v2 error", bundle, "32 01 0c", "proto: CodeV2: wiretype end group for non-group"},
      {"labels wrong wire type", labels, "08 00", "proto: wrong wireType = 0 for field Labels"},
      {"labels tag 0", labels, "00", "proto: Labels: illegal tag 0 (wire type 0)"},
      {"labels end group", labels, "0c", "proto: Labels: wiretype end group for non-group"},
      {"documentation title as varint", doc, "10 00", "proto: wrong wireType = 0 for field Title"},
      {"documentation desc as varint", doc, "18 00", "proto: wrong wireType = 0 for field Desc"},
      {"documentation provider as varint", doc, "20 00", "proto: wrong wireType = 0 for field Provider"},
      {"documentation tag 0", doc, "00", "proto: Documentation: illegal tag 0 (wire type 0)"},
      {"documentation end group", doc, "0c", "proto: Documentation: wiretype end group for non-group"},
      {"bundle tag 0", bundle, "00", "proto: CodeBundle: illegal tag 0 (wire type 0)"},
      {"bundle end group field 0", bundle, "04", "proto: CodeBundle: wiretype end group for non-group"},
      {"bundle end group field 1", bundle, "0c", "proto: CodeBundle: wiretype end group for non-group"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.hex), c.error) << c.name;
}

}  // namespace
