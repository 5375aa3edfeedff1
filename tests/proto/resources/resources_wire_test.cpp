// Resource schema catalogue messages on the wire.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <functional>

#include "resources.vt.h"
#include "tests/proto/wire_test_util.h"

namespace {

using namespace wiretest;
using namespace kelvor::resources;

// Each case builds one record, encodes it to hex and compares it with the expected bytes. Tags
// follow the protobuf rule (field number << 3 | wire type) written as a varint, so "A2 01" is 0x22
// + 1·128 = 162, which is field 20 (Init) with wire type 2. An empty Init still writes its tag and
// a zero length, while an empty Field writes nothing at all.
TEST(ResourcesEncoding, Examples) {
  const std::vector<EncodeCase> cases = {
      {"empty field", [] { return Encode(Field{}); }, ""},
      {"empty init only", [] {
         ResourceInfo r;
         r.Init = vt::Ptr<Init>::Make();
         return Encode(r);
       }, "A2 01 00"},
      {"versions and extension in number order", [] {
         // The members are set out of order (IsExtension 28, then MinKelvorVersion 25, then
         // MinProviderVersion 31), but the expected bytes come in ascending field number: "CA 01"
         // is 25, "E0 01" is 28 and "FA 01" is 31.
         ResourceInfo r;
         r.IsExtension = true;
         r.MinKelvorVersion = "k";
         r.MinProviderVersion = "p";
         return Encode(r);
       }, "CA 01 01 6B E0 01 01 FA 01 01 70"},
      {"resource info all fields", [] {
         // The members are set from the highest field down, and the output must still climb from
         // Id (field 1, "0A") to MinProviderVersion (field 31, "FA 01"). Others gets one empty
         // element, written as "EA 01 00". The key-only map entry is written with an explicit
         // empty value, "12 00".
         ResourceInfo r;
         r.MinKelvorVersion = "m";
         r.Others.emplace_back();
         r.Provider = "p";
         r.Context = "c";
         r.Defaults = "d";
         r.MinProviderVersion = "v";
         r.IsExtension = true;
         r.Private = true;
         r.Desc = "s";
         r.Title = "t";
         // ListType holds raw bytes, written back byte for byte after the length 02.
         r.ListType = "\x19\x07";
         r.Init = vt::Ptr<Init>::Make();
         r.Fields["f"];
         r.Name = "n";
         r.Id = "i";
         return Encode(r);
       },
       "0A 01 69 12 01 6E 1A 05 0A 01 66 12 00 A2 01 00 AA 01 02 19 07 B2 01 01 74 BA 01 01 73 C0 01 01"
       " CA 01 01 6D D2 01 01 64 DA 01 01 70 E0 01 01 EA 01 00 F2 01 01 63 FA 01 01 76"},
      {"field all fields", [] {
         // As with ResourceInfo, the members are assigned in reverse and the output runs from Name
         // (field 1) to MinProviderVersion (field 30, "F2 01"). The empty first element of Refs is
         // still written, as "22 00", so list positions survive.
         Field f;
         f.Others.emplace_back();
         f.IsEmbedded = true;
         f.IsImplicitResource = true;
         f.MinKelvorVersion = "m";
         f.Provider = "p";
         f.MinProviderVersion = "v";
         f.IsPrivate = true;
         f.Desc = "d";
         f.Title = "t";
         f.Refs = {"", "r"};
         f.IsMandatory = true;
         f.Type = "\x1b" "a";
         f.Name = "n";
         return Encode(f);
       },
       "0A 01 6E 12 02 1B 61 18 01 22 00 22 01 72 A2 01 01 74 AA 01 01 64 B0 01 01 BA 01 01 6D"
       " C0 01 01 C8 01 01 DA 01 01 70 EA 01 00 F2 01 01 76"},
      {"schema maps", [] {
         // Dependencies (field 4, "22") is filled first, yet Resources (field 3, "1A") is written
         // ahead of it. Each entry is key field 1 plus an empty value record of length 0.
         Schema s;
         s.Dependencies["d"];
         s.Resources["r"];
         return Encode(s);
       }, "1A 05 0A 01 72 12 00 22 05 0A 01 64 12 00"},
      {"typed arg", [] {
         // Name is field 1, Type is field 2 and Optional is field 3, where a varint 01 stands for
         // true.
         TypedArg a;
         a.Optional = true;
         a.Type = "\x07";
         a.Name = "n";
         return Encode(a);
       }, "0A 01 6E 12 01 07 18 01"},
      {"init args keep order and empties", [] {
         // A default-constructed argument is still written as "0A 00", so the count and order of
         // Args survive a round trip.
         Init i;
         i.Args.emplace_back();
         TypedArg a;
         a.Name = "x";
         i.Args.emplace_back(std::move(a));
         return Encode(i);
       }, "0A 00 0A 03 0A 01 78"},
      {"provider info and resource id", [] {
         // The two records are encoded separately and joined with a space, so one expected string
         // checks both.
         ProviderInfo p;
         p.Id = "i";
         p.Name = "n";
         ResourceID r;
         r.Id = "j";
         return Encode(p) + " " + Encode(r);
       }, "0A 01 69 12 01 6E 0A 01 6A"},
  };
  // Each encode result is compared with the expected text passed through NormHex. The case name is
  // streamed into the failure message so a mismatch can be traced to its case.
  for (const auto& c : cases) EXPECT_EQ(c.encode(), NormHex(c.hex)) << c.name;
}

// Decoding checks. Bytes the schema does not name are kept and re-emitted. Repeated keys and
// repeated single records follow last-wins or merge rules, and map entries may lack either half.
TEST(ResourcesDecoding, Values) {
  // Unknown field 99 inside a Field is kept and written back after field 30.
  EXPECT_EQ(Reencode<Field>("98 06 05 F2 01 01 76"), NormHex("F2 01 01 76 98 06 05"));
  // Type bytes go through unchanged.
  Field typed = Decode<Field>("12 05 1B 61 2E 62 63");
  // Type comes back holding all five bytes, including the leading 0x1B, with no check of their
  // content.
  EXPECT_EQ(typed.Type, "\x1b" "a.bc");
  EXPECT_EQ(Encode(typed), NormHex("12 05 1B 61 2E 62 63"));
  // A varint of 2 for a bool field decodes as true, because any nonzero value counts.
  EXPECT_TRUE(Decode<TypedArg>("18 02").Optional);

  // Two entries with one key: the second wins.
  Schema twice = Decode<Schema>("1A 08 0A 01 61 12 03 0A 01 31 1A 08 0A 01 61 12 03 0A 01 32");
  // Both entries use key "a". The first value carries Id "1" and the second Id "2". The map keeps
  // one entry, and its value is replaced, not merged.
  ASSERT_EQ(twice.Resources.size(), 1u);
  ASSERT_TRUE(twice.Resources["a"]);
  EXPECT_EQ(twice.Resources["a"]->Id, "2");

  // An entry with only a key holds an empty record, written back with length 0.
  Schema keyOnly = Decode<Schema>("1A 03 0A 01 61");
  // The value record exists even though the entry has no field 2.
  ASSERT_TRUE(keyOnly.Resources["a"]);
  // Re-encoding adds the value field back as "12 00", so the bytes differ from the input but the
  // record is equal.
  EXPECT_EQ(Encode(keyOnly), NormHex("1A 05 0A 01 61 12 00"));
  // The same key-only rule holds for the Fields map inside ResourceInfo.
  ResourceInfo fieldKeyOnly = Decode<ResourceInfo>("1A 03 0A 01 66");
  ASSERT_TRUE(fieldKeyOnly.Fields["f"]);
  // An entry of length 0 stores an empty record under the empty text.
  Schema bare = Decode<Schema>("22 00");
  // "22 00" is a Dependencies entry with no bytes at all, so both the key and the value take their
  // defaults.
  ASSERT_EQ(bare.Dependencies.count(""), 1u);
  EXPECT_TRUE(bare.Dependencies[""]);
  // Other fields inside an entry are skipped and not kept.
  Schema skipped = Decode<Schema>("1A 05 18 01 0A 01 61");
  // The "18 01" inside the entry is field 3 as a varint. It is dropped rather than added to the
  // Schema's unknown_fields.
  EXPECT_TRUE(skipped.unknown_fields.empty());
  EXPECT_EQ(skipped.Resources.count("a"), 1u);

  // init seen again merges: its arguments are appended.
  ResourceInfo init = Decode<ResourceInfo>("A2 01 02 0A 00 A2 01 02 0A 00");
  // Two Init occurrences, each holding one empty argument, merge into one Init with two arguments.
  ASSERT_TRUE(init.Init);
  EXPECT_EQ(init.Init->Args.size(), 2u);
}

// A map field tracks presence apart from its contents: IsNil says whether the map was ever set.
TEST(ResourcesDecoding, MapPresence) {
  // No entry leaves a map absent; the first entry makes it present.
  ResourceInfo none = Decode<ResourceInfo>("0A 01 69");
  EXPECT_TRUE(none.Fields.IsNil());
  // A single Fields entry, even one holding only a key, is enough to make the map present.
  EXPECT_FALSE(Decode<ResourceInfo>("1A 03 0A 01 66").Fields.IsNil());
  // A present empty map writes nothing and so decodes back absent.
  ResourceInfo present;
  // SetPresent marks the map present without adding an entry.
  present.Fields.SetPresent();
  EXPECT_FALSE(present.Fields.IsNil());
  // Presence alone has nothing to write, so a present empty map encodes to no bytes.
  EXPECT_EQ(Encode(present), "");
  // Encoding and then decoding therefore loses presence, and the map comes back nil.
  EXPECT_TRUE(Decode<ResourceInfo>(Encode(present)).Fields.IsNil());
  EXPECT_TRUE(Decode<Schema>("").Resources.IsNil());
  EXPECT_TRUE(Decode<Schema>("").Dependencies.IsNil());
  // The static getter accepts a null record pointer and returns a nil map instead of dereferencing
  // it.
  EXPECT_TRUE(ResourceInfo::GetFields(vt::Ptr<ResourceInfo>()).IsNil());
  // A copy keeps presence.
  EXPECT_FALSE(present.CloneVT().Fields.IsNil());
}

// Each case decodes bad bytes into one record type and expects an exact error text. "18 00" is
// field 3 as a varint, where the field expects wire type 2. "0C" is field 1 with wire type 4 (end
// group). "00" is tag 0. Two-byte tags such as "C2 01" (field 24, wire type 2) check the same
// rules on high field numbers.
TEST(ResourcesDecoding, Errors) {
  const std::vector<Case> cases = {
      {"schema tag 0", Err<Schema>(), "00", "proto: Schema: illegal tag 0 (wire type 0)"},
      {"schema end group", Err<Schema>(), "0C", "proto: Schema: wiretype end group for non-group"},
      {"schema resources", Err<Schema>(), "18 00", "proto: wrong wireType = 0 for field Resources"},
      {"schema dependencies", Err<Schema>(), "20 00", "proto: wrong wireType = 0 for field Dependencies"},
      {"typed arg optional as bytes", Err<TypedArg>(), "1A 00", "proto: wrong wireType = 2 for field Optional"},
      {"typed arg name", Err<TypedArg>(), "08 00", "proto: wrong wireType = 0 for field Name"},
      {"typed arg type", Err<TypedArg>(), "10 00", "proto: wrong wireType = 0 for field Type"},
      {"typed arg end group", Err<TypedArg>(), "0C", "proto: TypedArg: wiretype end group for non-group"},
      {"provider info id", Err<ProviderInfo>(), "08 00", "proto: wrong wireType = 0 for field Id"},
      {"provider info tag 0", Err<ProviderInfo>(), "00", "proto: ProviderInfo: illegal tag 0 (wire type 0)"},
      {"resource id name", Err<ResourceID>(), "10 00", "proto: wrong wireType = 0 for field Name"},
      {"resource id end group", Err<ResourceID>(), "0C", "proto: ResourceID: wiretype end group for non-group"},
      {"init args", Err<Init>(), "08 00", "proto: wrong wireType = 0 for field Args"},
      {"init tag 0", Err<Init>(), "00", "proto: Init: illegal tag 0 (wire type 0)"},
      {"info fields", Err<ResourceInfo>(), "18 00", "proto: wrong wireType = 0 for field Fields"},
      {"info init", Err<ResourceInfo>(), "A0 01 00", "proto: wrong wireType = 0 for field Init"},
      {"info list type", Err<ResourceInfo>(), "A8 01 00", "proto: wrong wireType = 0 for field ListType"},
      {"info private", Err<ResourceInfo>(), "C2 01 00", "proto: wrong wireType = 2 for field Private"},
      {"info is extension", Err<ResourceInfo>(), "E2 01 00", "proto: wrong wireType = 2 for field IsExtension"},
      {"info min provider version", Err<ResourceInfo>(), "F8 01 00", "proto: wrong wireType = 0 for field MinProviderVersion"},
      {"info defaults", Err<ResourceInfo>(), "D0 01 00", "proto: wrong wireType = 0 for field Defaults"},
      {"info context", Err<ResourceInfo>(), "F0 01 00", "proto: wrong wireType = 0 for field Context"},
      {"info provider", Err<ResourceInfo>(), "D8 01 00", "proto: wrong wireType = 0 for field Provider"},
      {"info others", Err<ResourceInfo>(), "E8 01 00", "proto: wrong wireType = 0 for field Others"},
      {"info min kelvor version", Err<ResourceInfo>(), "C8 01 00", "proto: wrong wireType = 0 for field MinKelvorVersion"},
      {"info end group", Err<ResourceInfo>(), "0C", "proto: ResourceInfo: wiretype end group for non-group"},
      {"info nested field error", Err<ResourceInfo>(), "1A 03 12 01 00", "proto: Field: illegal tag 0 (wire type 0)"},
      {"field is mandatory", Err<Field>(), "1A 00", "proto: wrong wireType = 2 for field IsMandatory"},
      {"field refs", Err<Field>(), "20 00", "proto: wrong wireType = 0 for field Refs"},
      {"field is private", Err<Field>(), "B2 01 00", "proto: wrong wireType = 2 for field IsPrivate"},
      {"field implicit resource", Err<Field>(), "C2 01 00", "proto: wrong wireType = 2 for field IsImplicitResource"},
      {"field is embedded", Err<Field>(), "CA 01 00", "proto: wrong wireType = 2 for field IsEmbedded"},
      {"field others", Err<Field>(), "E8 01 00", "proto: wrong wireType = 0 for field Others"},
      {"field tag 0", Err<Field>(), "00", "proto: Field: illegal tag 0 (wire type 0)"},
      {"varint too long", Err<Field>(), "18 FF FF FF FF FF FF FF FF FF FF 01", "proto: integer overflow"},
      {"negative length", Err<Field>(), "0A FF FF FF FF 0F", "proto: negative length found during unmarshaling"},
      {"text past end", Err<Field>(), "0A 02 61", "unexpected EOF"},
      {"unknown wire type 6", Err<Field>(), "9E 06", "proto: illegal wireType 6"},
      {"wire type 7 inside skipped group", Err<Field>(), "9B 06 0F 9C 06", "proto: illegal wireType 7"},
  };
  // Each decoder returns the error message as text, and the case name tags any failure.
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.hex), c.error) << c.name;
}

// The generated descriptors must be registered in protobuf's generated pool under the file name
// "resources.proto" and the package "kelvor.resources".
TEST(ResourcesSchema, Registration) {
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  const auto* file = pool->FindFileByName("resources.proto");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->package(), "kelvor.resources");
  // The message types must appear in exactly this declaration order.
  const std::vector<std::string> order = {"Schema", "ProviderInfo", "ResourceID", "TypedArg", "Init", "ResourceInfo", "Field"};
  // Checking the count first keeps the indexed loop below within range.
  ASSERT_EQ(file->message_type_count(), static_cast<int>(order.size()));
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(file->message_type(static_cast<int>(i))->name(), order[i]);
  // Both min_kelvor_version fields carry the deprecated option in their descriptors.
  EXPECT_TRUE(pool->FindFieldByName("kelvor.resources.ResourceInfo.min_kelvor_version")->options().deprecated());
  EXPECT_TRUE(pool->FindFieldByName("kelvor.resources.Field.min_kelvor_version")->options().deprecated());
  // The JSON name is the camel-case form of the snake-case field name.
  EXPECT_EQ(pool->FindFieldByName("kelvor.resources.Field.is_implicit_resource")->json_name(), "isImplicitResource");
  // Protobuf map fields have a nested entry message, and Schema.resources must have one named
  // ResourcesEntry.
  EXPECT_NE(pool->FindMessageTypeByName("kelvor.resources.Schema.ResourcesEntry"), nullptr);
}

}  // namespace
