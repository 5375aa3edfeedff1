// ResourceRecording, Rating, AssessmentItem and Assessment on the wire.
#include <gtest/gtest.h>

#include <functional>

#include "llx.vt.h"
#include "tests/proto/wire_test_util.h"

namespace {

using namespace wiretest;
using vesk::llx::Assessment;
using vesk::llx::AssessmentItem;
using vesk::llx::Primitive;
using vesk::llx::Rating;
using vesk::llx::ResourceRecording;
using vesk::llx::Result;

// Checks the wire form of ResourceRecording, Rating, AssessmentItem and Assessment. Encode cases
// build a message in a lambda and compare Encode output with NormHex of the expected bytes.
// Decoding checks read fields back with Decode, including merging of repeated submessage records
// and where unknown fields go on re-encode. Error cases feed bad bytes to DecodeError and compare
// the exact message, including which type is named when a nested record fails.
struct EncodeCase {
  std::string name;
  std::function<std::string()> encode;
  std::string hex;
};

TEST(LlxRecordingMessages, Encodings) {
  const std::vector<EncodeCase> cases = {
      {"recording with absent result",
       [] {
         ResourceRecording r;
         // Resource is field 1 and Id is field 2. The Fields map in field 3 writes the absent
         // value as "12 00".
         r.Resource = "a";
         r.Id = "1";
         r.Fields["x"];
         return Encode(r);
       },
       "0A 01 61 12 01 31 1A 05 0A 01 78 12 00"},
      {"recording created -1",
       [] {
         ResourceRecording r;
         // Created is signed and sign-extended, so -1 takes ten bytes.
         r.Created = -1;
         return Encode(r);
       },
       "20 FF FF FF FF FF FF FF FF FF 01"},
      {"recording updated",
       [] {
         ResourceRecording r;
         // 300 encodes as AC 02 in varint field 5.
         r.Updated = 300;
         return Encode(r);
       },
       "28 AC 02"},
      {"rating score -1",
       [] {
         Rating r;
         // Score is field 4, and -1 is written as ten bytes.
         r.Score = -1;
         return Encode(r);
       },
       "20 FF FF FF FF FF FF FF FF FF 01"},
      {"rating all fields",
       [] {
         // The six fields come out in field order 1 to 6, each using its own wire type.
         Rating r;
         r.Id = "i";
         r.Endpoint = "e";
         r.Tests = 1;
         r.Score = 2;
         r.Trend = 3;
         r.Date = "d";
         return Encode(r);
       },
       "0A 01 69 12 01 65 18 01 20 02 28 03 32 01 64"},
      {"item success ref template",
       [] {
         AssessmentItem i;
         i.Success = true;
         // Ref is field 9 (0x48 = 72 = 9 * 8) and Template is field 20 (A2 01).
         i.Ref = 1;
         i.Template = "t";
         return Encode(i);
       },
       "08 01 48 01 A2 01 01 74"},
      {"item absent data element",
       [] {
         AssessmentItem i;
         // Data is field 21 (AA 01 = 170). A default element writes an empty record.
         i.Data.emplace_back();
         return Encode(i);
       },
       "AA 01 00"},
      {"item wire order",
       [] {
         // Despite the order the fields are set in, the output follows field numbers: Success 1,
         // Checksum 2, Entrypoint 3, Expected 4, Actual 5, Operation 6, Error 7, IsAssertion 8,
         // Ref 9, Template 20, Data 21.
         AssessmentItem i;
         i.Data.emplace_back();
         i.Template = "t";
         i.Ref = 2;
         i.IsAssertion = true;
         i.Error = "e";
         i.Operation = "o";
         i.Actual = vt::Ptr<Primitive>::Make();
         i.Expected = vt::Ptr<Primitive>::Make();
         i.Entrypoint = 1;
         i.Checksum = "c";
         i.Success = true;
         return Encode(i);
       },
       "08 01 12 01 63 18 01 22 00 2A 00 32 01 6F 3A 01 65 40 01 48 02 A2 01 01 74 AA 01 00"},
      {"assessment success and empty item",
       [] {
         Assessment a;
         a.Success = true;
         // Success is field 2. The empty item is written as the zero-length Results record "22 00"
         // in field 4.
         a.Results.push_back(vt::Ptr<AssessmentItem>::Make());
         return Encode(a);
       },
       "10 01 22 00"},
      {"assessment all fields",
       [] {
         // The fields are written in order: Checksum 1, Success 2, IsAssertion 3, Results 4.
         Assessment a;
         a.Checksum = "c";
         a.Success = true;
         a.IsAssertion = true;
         a.Results.emplace_back();
         return Encode(a);
       },
       "0A 01 63 10 01 18 01 22 00"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.encode(), NormHex(c.hex)) << c.name;
}

TEST(LlxRecordingMessages, Decodings) {
  ResourceRecording r = Decode<ResourceRecording>("0A 01 61 12 01 31 1A 05 0A 01 78 12 00");
  EXPECT_EQ(r.Resource, "a");
  EXPECT_EQ(r.Id, "1");
  ASSERT_EQ(r.Fields.count("x"), 1u);
  // The entry carries "12 00", so the Result is present though empty.
  EXPECT_TRUE(r.Fields["x"]);
  // This entry has a key and no value field, so the stored Result is null.
  EXPECT_FALSE(Decode<ResourceRecording>("1A 03 0A 01 78").Fields["x"]);
  EXPECT_EQ(Decode<ResourceRecording>("20 FF FF FF FF FF FF FF FF FF 01").Created, -1);
  EXPECT_EQ(Decode<Rating>("20 FF FF FF FF FF FF FF FF FF 01").Score, -1);

  AssessmentItem data = Decode<AssessmentItem>("AA 01 00");
  ASSERT_EQ(data.Data.size(), 1u);
  // A zero-length Data record still yields a non-null element.
  EXPECT_TRUE(data.Data[0]);

  // Two expected records merge; two data records give two elements.
  AssessmentItem merged = Decode<AssessmentItem>("22 03 0A 01 07 22 03 12 01 02 AA 01 00 AA 01 00");
  ASSERT_TRUE(merged.Expected);
  EXPECT_EQ(merged.Expected->Type, "\x07");
  EXPECT_EQ(merged.Expected->Value.view(), "\x02");
  EXPECT_EQ(merged.Data.size(), 2u);

  // An undeclared field goes after the data records.
  EXPECT_EQ(Reencode<AssessmentItem>("50 07 AA 01 00"), NormHex("AA 01 00 50 07"));
}

TEST(LlxRecordingMessages, DecodeErrors) {
  struct Case {
    std::string name;
    std::function<std::string(std::string_view)> decode;
    std::string hex;
    std::string error;
  };
  auto rec = [](std::string_view h) { return DecodeError<ResourceRecording>(h); };
  auto rating = [](std::string_view h) { return DecodeError<Rating>(h); };
  auto item = [](std::string_view h) { return DecodeError<AssessmentItem>(h); };
  auto assessment = [](std::string_view h) { return DecodeError<Assessment>(h); };
  // Nested failures name the inner type: the Fields entry value "00" fails as a Result, and the
  // Results element "0C" fails as an AssessmentItem.
  const std::vector<Case> cases = {
      {"ref as bytes", item, "4A 00", "proto: wrong wireType = 2 for field Ref"},
      {"success as bytes", item, "0A 00", "proto: wrong wireType = 2 for field Success"},
      {"checksum as varint", item, "10 00", "proto: wrong wireType = 0 for field Checksum"},
      {"entrypoint as bytes", item, "1A 00", "proto: wrong wireType = 2 for field Entrypoint"},
      {"expected as varint", item, "20 00", "proto: wrong wireType = 0 for field Expected"},
      {"actual as varint", item, "28 00", "proto: wrong wireType = 0 for field Actual"},
      {"operation as varint", item, "30 00", "proto: wrong wireType = 0 for field Operation"},
      {"error as varint", item, "38 00", "proto: wrong wireType = 0 for field Error"},
      {"is_assertion as bytes", item, "42 00", "proto: wrong wireType = 2 for field IsAssertion"},
      {"template as varint", item, "A0 01 00", "proto: wrong wireType = 0 for field Template"},
      {"data as varint", item, "A8 01 00", "proto: wrong wireType = 0 for field Data"},
      {"item tag 0", item, "00", "proto: AssessmentItem: illegal tag 0 (wire type 0)"},
      {"item end group", item, "0C", "proto: AssessmentItem: wiretype end group for non-group"},
      {"item nested primitive error", item, "22 01 00", "proto: Primitive: illegal tag 0 (wire type 0)"},
      {"resource as varint", rec, "08 00", "proto: wrong wireType = 0 for field Resource"},
      {"recording id as varint", rec, "10 00", "proto: wrong wireType = 0 for field Id"},
      {"fields as varint", rec, "18 00", "proto: wrong wireType = 0 for field Fields"},
      {"created as bytes", rec, "22 00", "proto: wrong wireType = 2 for field Created"},
      {"updated as bytes", rec, "2A 00", "proto: wrong wireType = 2 for field Updated"},
      {"recording tag 0", rec, "00", "proto: ResourceRecording: illegal tag 0 (wire type 0)"},
      {"recording end group", rec, "0C", "proto: ResourceRecording: wiretype end group for non-group"},
      {"recording nested result error", rec, "1A 03 12 01 00", "proto: Result: illegal tag 0 (wire type 0)"},
      {"rating id as varint", rating, "08 00", "proto: wrong wireType = 0 for field Id"},
      {"endpoint as varint", rating, "10 00", "proto: wrong wireType = 0 for field Endpoint"},
      {"tests as bytes", rating, "1A 00", "proto: wrong wireType = 2 for field Tests"},
      {"score as bytes", rating, "22 00", "proto: wrong wireType = 2 for field Score"},
      {"trend as bytes", rating, "2A 00", "proto: wrong wireType = 2 for field Trend"},
      {"date as varint", rating, "30 00", "proto: wrong wireType = 0 for field Date"},
      {"rating tag 0", rating, "00", "proto: Rating: illegal tag 0 (wire type 0)"},
      {"rating end group", rating, "0C", "proto: Rating: wiretype end group for non-group"},
      {"assessment checksum as varint", assessment, "08 00", "proto: wrong wireType = 0 for field Checksum"},
      {"assessment success as bytes", assessment, "12 00", "proto: wrong wireType = 2 for field Success"},
      {"assessment is_assertion as bytes", assessment, "1A 00", "proto: wrong wireType = 2 for field IsAssertion"},
      {"results as varint", assessment, "20 00", "proto: wrong wireType = 0 for field Results"},
      {"assessment tag 0", assessment, "00", "proto: Assessment: illegal tag 0 (wire type 0)"},
      {"assessment end group", assessment, "0C", "proto: Assessment: wiretype end group for non-group"},
      {"assessment nested item error", assessment, "22 01 0C", "proto: AssessmentItem: wiretype end group for non-group"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.hex), c.error) << c.name;
}

}  // namespace
