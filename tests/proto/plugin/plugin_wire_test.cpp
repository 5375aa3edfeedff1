// Provider protocol messages: encoding, decoding, deep copy and the schema's services.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <functional>

#include "plugin.vt.grpc.h"
#include "tests/proto/wire_test_util.h"

namespace {

using namespace wiretest;
using namespace brastel::providers::v1;
using kelvor::vesk::upstream::v1::UpstreamConfig;
using vesk::llx::Primitive;
using vesk::llx::Result;

TEST(PluginEncoding, Examples) {
  const std::vector<EncodeCase> cases = {
      {"messages without fields",
       [] {
         // These six messages have no fields, so empty records encode to nothing, and the joined
         // output is empty only if each one is.
         return Encode(ShutdownReq{}) + Encode(ShutdownRes{}) + Encode(CollectRes{}) + Encode(StoreRes{}) +
                Encode(HeartbeatRes{}) + Encode(DisconnectRes{});
       },
       ""},
      {"disconnect 0", [] { return Encode(DisconnectReq{}); }, ""},
      {"disconnect 300", [] {
         // 300 is 0b1_0010_1100. Its low seven bits with the continuation bit give AC, and the
         // remaining 2 gives 02.
         DisconnectReq d;
         d.Connection = 300;
         return Encode(d);
       }, "08 AC 02"},
      {"connect recording and callback", [] {
         ConnectReq c;
         // Field numbers 16 and above need a two-byte tag. A0 01 is 160, which is field 20 as a
         // varint, and A8 01 is field 21.
         c.HasRecording = true;
         c.CallbackServer = 5;
         return Encode(c);
       }, "A0 01 01 A8 01 05"},
      {"connect empty asset", [] {
         ConnectReq c;
         // An empty Asset is written as 1A 00, field 3 with length 0. The next case, with Asset
         // absent, writes nothing.
         c.Asset = vt::Ptr<Asset>::Make();
         return Encode(c);
       }, "1A 00"},
      {"connect absent asset", [] { return Encode(ConnectReq{}); }, ""},
      {"connect all fields", [] {
         // Output follows field number, not assignment order. Features is field 2, Asset 3,
         // HasRecording 20, CallbackServer 21, and the empty Upstream is field 22, whose tag is B2
         // 01.
         ConnectReq c;
         c.Upstream = vt::Ptr<UpstreamConfig>::Make();
         c.CallbackServer = 1;
         c.HasRecording = true;
         c.Asset = vt::Ptr<Asset>::Make();
         c.Features = vt::Bytes(std::string("\x07\x09", 2));
         return Encode(c);
       }, "12 02 07 09 1A 00 A0 01 01 A8 01 01 B2 01 00"},
      {"connect response", [] {
         // ConnectRes writes Id as field 1, Name 2, Asset 3 and Inventory 4, and each empty record
         // has length 0.
         ConnectRes r;
         r.Inventory = vt::Ptr<Inventory>::Make();
         r.Asset = vt::Ptr<Asset>::Make();
         r.Name = "n";
         r.Id = 1;
         return Encode(r);
       }, "08 01 12 01 6E 1A 00 22 00"},
      {"data res absent data with error", [] {
         // The absent Data is skipped, so only Error is written, as field 2.
         DataRes r;
         r.Error = "x";
         return Encode(r);
       }, "12 01 78"},
      {"data res all fields", [] {
         // DataRes numbers run Data 1, Error 2, Id 3, the reverse of the order in which they are
         // set here.
         DataRes r;
         r.Id = "i";
         r.Error = "e";
         r.Data = vt::Ptr<Primitive>::Make();
         return Encode(r);
       }, "0A 00 12 01 65 1A 01 69"},
      {"data req absent arg", [] {
         // Args is field 6, tag 32. A null argument still gets an empty value field inside its
         // entry.
         DataReq r;
         r.Args["a"];
         return Encode(r);
       }, "32 05 0A 01 61 12 00"},
      {"data req empty key empty primitive", [] {
         // Inside a map entry the empty key is still written as 0A 00, giving entry length 4.
         DataReq r;
         r.Args[""] = vt::Ptr<Primitive>::Make();
         return Encode(r);
       }, "32 04 0A 00 12 00"},
      {"data req fields", [] {
         // DataReq uses Connection 1, Resource 3, ResourceId 4 and Field 5. Field 2 is unused.
         DataReq r;
         r.Field = "f";
         r.ResourceId = "i";
         r.Resource = "r";
         r.Connection = 2;
         return Encode(r);
       }, "08 02 1A 01 72 22 01 69 2A 01 66"},
      {"parse cli args", [] {
         ParseCLIReq r;
         // Each repeated string is written even when empty, so "" gives 12 00.
         r.Args = {"", "x"};
         return Encode(r);
       }, "12 00 12 01 78"},
      {"parse cli fields", [] {
         ParseCLIReq r;
         // The Flags entry is 8 bytes: 3 for key "h" and 5 for the value field, whose nested
         // Primitive holds Type as 0A 01 07.
         r.Flags["h"] = vt::Ptr<Primitive>::Make();
         r.Flags["h"]->Type = "\x07";
         r.Connector = "c";
         return Encode(r);
       }, "0A 01 63 1A 08 0A 01 68 12 03 0A 01 07"},
      {"parse cli response", [] {
         ParseCLIRes r;
         r.Asset = vt::Ptr<Asset>::Make();
         // Asset Id is field 1 of the nested record, inside ParseCLIRes field 1.
         r.Asset->Id = "a";
         return Encode(r);
       }, "0A 03 0A 01 61"},
      {"store one absent resource", [] {
         StoreReq r;
         r.Connection = 1;
         // A null resource is written as an empty element, 12 00.
         r.Resources.emplace_back();
         return Encode(r);
       }, "08 01 12 00"},
      {"resource data", [] {
         ResourceData d;
         // ResourceData writes Name as field 3, Id 4 and Fields 5, whatever order they were set
         // in.
         d.Fields["f"];
         d.Id = "i";
         d.Name = "n";
         return Encode(d);
       }, "1A 01 6E 22 01 69 2A 05 0A 01 66 12 00"},
      {"heartbeat 2^63", [] {
         HeartbeatReq h;
         // Bit 63 lands in the tenth varint byte, since nine bytes carry 63 bits. So nine 80 bytes
         // are followed by 01.
         h.Interval = uint64_t{1} << 63;
         return Encode(h);
       }, "08 80 80 80 80 80 80 80 80 80 01"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.encode(), NormHex(c.hex)) << c.name;
}

TEST(PluginEncoding, UnknownFieldsAfterKnown) {
  // Field 9 is unknown to DisconnectReq and moves after the known field 1.
  EXPECT_EQ(Reencode<DisconnectReq>("48 01 08 05"), NormHex("08 05 48 01"));
  // ShutdownReq has no fields, so the whole input is kept as unknown bytes.
  EXPECT_EQ(Reencode<ShutdownReq>("08 05"), NormHex("08 05"));
  // Numbering gaps are plain unknown fields.
  EXPECT_EQ(Reencode<DataReq>("12 01 78 08 01"), NormHex("08 01 12 01 78"));
  // ConnectReq has no field 1, so 08 01 is kept as unknown.
  EXPECT_EQ(Reencode<ConnectReq>("08 01"), NormHex("08 01"));
  // Fields 1 and 2 of ResourceData are unknown and stay in their original order.
  EXPECT_EQ(Reencode<ResourceData>("0A 00 10 01"), NormHex("0A 00 10 01"));
}

TEST(PluginDecoding, Values) {
  EXPECT_EQ(Decode<DisconnectReq>("08 05").Connection, 5u);
  // When a scalar appears twice, the later value wins.
  EXPECT_EQ(Decode<DisconnectReq>("08 05 08 07").Connection, 7u);
  EXPECT_EQ(Decode<DisconnectReq>("08 AC 02").Connection, 300u);
  // This varint is 5 + 2^32. Connection keeps the low 32 bits, so it reads as 5.
  EXPECT_EQ(Decode<DisconnectReq>("08 85 80 80 80 10").Connection, 5u);
  DisconnectReq unknown = Decode<DisconnectReq>("48 01 08 05");
  EXPECT_EQ(unknown.Connection, 5u);
  EXPECT_EQ(unknown.unknown_fields, Hex("48 01"));
  // The whole group, start tag 4B, inner 08 01 and end tag 4C, is kept as four unknown bytes.
  EXPECT_EQ(Decode<DisconnectReq>("4B 08 01 4C").unknown_fields.size(), 4u);
  EXPECT_EQ(Decode<ShutdownReq>("08 05").unknown_fields, Hex("08 05"));
  EXPECT_EQ(Decode<HeartbeatReq>("08 80 80 80 80 80 80 80 80 80 01").Interval, uint64_t{1} << 63);

  EXPECT_TRUE(Decode<ConnectReq>("A0 01 02").HasRecording);
  // The varint is 2^32, whose low 32 bits are zero, yet the bool reads true, so the full value is
  // tested.
  EXPECT_TRUE(Decode<ConnectReq>("A0 01 80 80 80 80 10").HasRecording);
  ConnectReq asset = Decode<ConnectReq>("1A 00");
  ASSERT_TRUE(asset.Asset);
  EXPECT_EQ(asset.Asset->SizeVT(), 0u);
  ConnectReq features = Decode<ConnectReq>("12 00");
  // A length-0 Features is present but empty, while no field leaves it nil.
  EXPECT_FALSE(features.Features.IsNil());
  EXPECT_TRUE(features.Features.empty());
  EXPECT_TRUE(Decode<ConnectReq>("").Features.IsNil());

  // Both Data records merge into one: the first gives Type "i" and the second Value 01.
  DataRes merged = Decode<DataRes>("0A 03 0A 01 69 0A 03 12 01 01");
  ASSERT_TRUE(merged.Data);
  EXPECT_EQ(merged.Data->Type, "i");
  EXPECT_EQ(merged.Data->Value.view(), "\x01");

  EXPECT_EQ(Decode<ParseCLIReq>("12 01 61 12 01 62").Args, (std::vector<std::string>{"a", "b"}));
  // Text fields accept the byte FF as it stands.
  EXPECT_EQ(Decode<ParseCLIReq>("0A 01 FF").Connector, "\xFF");

  // Each empty element decodes to a present record, not a null one.
  StoreReq store = Decode<StoreReq>("12 00 12 00");
  ASSERT_EQ(store.Resources.size(), 2u);
  EXPECT_TRUE(store.Resources[0]);
  EXPECT_TRUE(store.Resources[1]);
}

TEST(PluginDecoding, MapEntries) {
  // An entry with only a key gives that key a null value.
  DataReq absent = Decode<DataReq>("32 03 0A 01 61");
  ASSERT_EQ(absent.Args.count("a"), 1u);
  EXPECT_FALSE(absent.Args["a"]);
  // An entry with only a value stores it under the empty key.
  DataReq empty = Decode<DataReq>("32 02 12 00");
  ASSERT_EQ(empty.Args.count(""), 1u);
  EXPECT_TRUE(empty.Args[""]);
  // An empty entry adds the empty key with a null value.
  DataReq bare = Decode<DataReq>("32 00");
  ASSERT_EQ(bare.Args.count(""), 1u);
  EXPECT_FALSE(bare.Args[""]);
  // The unknown field 18 01 inside the entry is dropped and does not reach the message's
  // unknown_fields.
  DataReq skipped = Decode<DataReq>("32 04 18 01 0A 00");
  ASSERT_EQ(skipped.Args.size(), 1u);
  EXPECT_FALSE(skipped.Args[""]);
  EXPECT_TRUE(skipped.unknown_fields.empty());

  // Two entries for one key keep the second value.
  DataReq twice = Decode<DataReq>("32 08 0A 01 61 12 03 0A 01 05 32 08 0A 01 61 12 03 0A 01 07");
  ASSERT_TRUE(twice.Args["a"]);
  EXPECT_EQ(twice.Args["a"]->Type, "\x07");

  // A second value field in one entry replaces the first without merging.
  DataReq values = Decode<DataReq>("32 0D 0A 01 61 12 03 0A 01 05 12 03 12 01 02");
  ASSERT_TRUE(values.Args["a"]);
  EXPECT_EQ(values.Args["a"]->Type, "");
  EXPECT_EQ(values.Args["a"]->Value.view(), "\x02");

  // A value field of length 0 inside a ResourceData entry gives a present record for key "f".
  ResourceData fields = Decode<ResourceData>("2A 05 0A 01 66 12 00");
  ASSERT_TRUE(fields.Fields["f"]);
  // A Flags entry without a value field leaves "h" mapped to null.
  ParseCLIReq flags = Decode<ParseCLIReq>("1A 03 0A 01 68");
  ASSERT_EQ(flags.Flags.count("h"), 1u);
  EXPECT_FALSE(flags.Flags["h"]);
}

TEST(PluginDecoding, Errors) {
  // Each case pairs a decoder for one message type with input and expected error text. "connect
  // nested upstream" gives Upstream one byte, 0C, so the error names UpstreamConfig. "resource
  // field value error" fails inside a Fields value and reports Result, the value type of that map.
  const std::vector<Case> cases = {
      {"disconnect tag 0", Err<DisconnectReq>(), "00", "proto: DisconnectReq: illegal tag 0 (wire type 0)"},
      {"disconnect end group", Err<DisconnectReq>(), "0C", "proto: DisconnectReq: wiretype end group for non-group"},
      {"disconnect as bytes", Err<DisconnectReq>(), "0A 00", "proto: wrong wireType = 2 for field Connection"},
      {"varint missing", Err<DisconnectReq>(), "08", "unexpected EOF"},
      {"ten FF", Err<DisconnectReq>(), "08 FF FF FF FF FF FF FF FF FF FF", "proto: integer overflow"},
      {"nine FF", Err<DisconnectReq>(), "08 FF FF FF FF FF FF FF FF FF", "unexpected EOF"},
      {"wire type 6", Err<DisconnectReq>(), "4E", "proto: illegal wireType 6"},
      {"unknown varint missing", Err<DisconnectReq>(), "48", "unexpected EOF"},
      {"data res text past end", Err<DataRes>(), "12 05 61", "unexpected EOF"},
      {"data res length 2^31", Err<DataRes>(), "12 80 80 80 80 08", "proto: negative length found during unmarshaling"},
      {"data req key past entry", Err<DataReq>(), "32 03 0A 02 61 08 05", "unexpected EOF"},
      {"data req end group in entry", Err<DataReq>(), "32 01 1C", "proto: unexpected end of group"},
      {"data req value error", Err<DataReq>(), "32 03 12 01 00", "proto: Primitive: illegal tag 0 (wire type 0)"},
      {"parse cli connector", Err<ParseCLIReq>(), "08 00", "proto: wrong wireType = 0 for field Connector"},
      {"parse cli args", Err<ParseCLIReq>(), "10 00", "proto: wrong wireType = 0 for field Args"},
      {"parse cli flags", Err<ParseCLIReq>(), "18 00", "proto: wrong wireType = 0 for field Flags"},
      {"parse cli tag 0", Err<ParseCLIReq>(), "00", "proto: ParseCLIReq: illegal tag 0 (wire type 0)"},
      {"parse cli end group", Err<ParseCLIReq>(), "0C", "proto: ParseCLIReq: wiretype end group for non-group"},
      {"parse res asset", Err<ParseCLIRes>(), "08 00", "proto: wrong wireType = 0 for field Asset"},
      {"parse res tag 0", Err<ParseCLIRes>(), "00", "proto: ParseCLIRes: illegal tag 0 (wire type 0)"},
      {"parse res nested asset", Err<ParseCLIRes>(), "0A 01 00", "proto: Asset: illegal tag 0 (wire type 0)"},
      {"connect features", Err<ConnectReq>(), "10 00", "proto: wrong wireType = 0 for field Features"},
      {"connect asset", Err<ConnectReq>(), "18 00", "proto: wrong wireType = 0 for field Asset"},
      {"connect recording", Err<ConnectReq>(), "A2 01 00", "proto: wrong wireType = 2 for field HasRecording"},
      {"connect callback", Err<ConnectReq>(), "AA 01 00", "proto: wrong wireType = 2 for field CallbackServer"},
      {"connect upstream", Err<ConnectReq>(), "B0 01 00", "proto: wrong wireType = 0 for field Upstream"},
      {"connect nested upstream", Err<ConnectReq>(), "B2 01 01 0C", "proto: UpstreamConfig: wiretype end group for non-group"},
      {"connect end group", Err<ConnectReq>(), "0C", "proto: ConnectReq: wiretype end group for non-group"},
      {"connect res id", Err<ConnectRes>(), "0A 00", "proto: wrong wireType = 2 for field Id"},
      {"connect res name", Err<ConnectRes>(), "10 00", "proto: wrong wireType = 0 for field Name"},
      {"connect res asset", Err<ConnectRes>(), "18 00", "proto: wrong wireType = 0 for field Asset"},
      {"connect res inventory", Err<ConnectRes>(), "20 00", "proto: wrong wireType = 0 for field Inventory"},
      {"connect res nested inventory", Err<ConnectRes>(), "22 01 00", "proto: Inventory: illegal tag 0 (wire type 0)"},
      {"connect res tag 0", Err<ConnectRes>(), "00", "proto: ConnectRes: illegal tag 0 (wire type 0)"},
      {"shutdown req tag 0", Err<ShutdownReq>(), "00", "proto: ShutdownReq: illegal tag 0 (wire type 0)"},
      {"shutdown res end group", Err<ShutdownRes>(), "0C", "proto: ShutdownRes: wiretype end group for non-group"},
      {"data req connection", Err<DataReq>(), "0A 00", "proto: wrong wireType = 2 for field Connection"},
      {"data req resource", Err<DataReq>(), "18 00", "proto: wrong wireType = 0 for field Resource"},
      {"data req resource id", Err<DataReq>(), "20 00", "proto: wrong wireType = 0 for field ResourceId"},
      {"data req field", Err<DataReq>(), "28 00", "proto: wrong wireType = 0 for field Field"},
      {"data req args", Err<DataReq>(), "30 00", "proto: wrong wireType = 0 for field Args"},
      {"data req tag 0", Err<DataReq>(), "00", "proto: DataReq: illegal tag 0 (wire type 0)"},
      {"data res data", Err<DataRes>(), "08 00", "proto: wrong wireType = 0 for field Data"},
      {"data res error", Err<DataRes>(), "10 00", "proto: wrong wireType = 0 for field Error"},
      {"data res id", Err<DataRes>(), "18 00", "proto: wrong wireType = 0 for field Id"},
      {"data res end group", Err<DataRes>(), "0C", "proto: DataRes: wiretype end group for non-group"},
      {"collect tag 0", Err<CollectRes>(), "00", "proto: CollectRes: illegal tag 0 (wire type 0)"},
      {"store connection", Err<StoreReq>(), "0A 00", "proto: wrong wireType = 2 for field Connection"},
      {"store resources", Err<StoreReq>(), "10 00", "proto: wrong wireType = 0 for field Resources"},
      {"store end group", Err<StoreReq>(), "0C", "proto: StoreReq: wiretype end group for non-group"},
      {"store nested resource", Err<StoreReq>(), "12 01 00", "proto: ResourceData: illegal tag 0 (wire type 0)"},
      {"resource name", Err<ResourceData>(), "18 00", "proto: wrong wireType = 0 for field Name"},
      {"resource id", Err<ResourceData>(), "20 00", "proto: wrong wireType = 0 for field Id"},
      {"resource fields", Err<ResourceData>(), "28 00", "proto: wrong wireType = 0 for field Fields"},
      {"resource field value error", Err<ResourceData>(), "2A 03 12 01 00", "proto: Result: illegal tag 0 (wire type 0)"},
      {"resource tag 0", Err<ResourceData>(), "00", "proto: ResourceData: illegal tag 0 (wire type 0)"},
      {"store res tag 0", Err<StoreRes>(), "00", "proto: StoreRes: illegal tag 0 (wire type 0)"},
      {"heartbeat interval", Err<HeartbeatReq>(), "0A 00", "proto: wrong wireType = 2 for field Interval"},
      {"heartbeat end group", Err<HeartbeatReq>(), "0C", "proto: HeartbeatReq: wiretype end group for non-group"},
      {"heartbeat res tag 0", Err<HeartbeatRes>(), "00", "proto: HeartbeatRes: illegal tag 0 (wire type 0)"},
      {"disconnect res end group", Err<DisconnectRes>(), "0C", "proto: DisconnectRes: wiretype end group for non-group"},
  };
  // Each decoder returns the error text for its input, compared with the expected text per case.
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.hex), c.error) << c.name;
}

TEST(PluginDecoding, FailureKeepsWhatCameBefore) {
  StoreReq s;
  // UnmarshalVT gives a true value on failure. The second resource fails on its 00 byte, yet
  // Connection and both list slots stay, the first holding Name "a".
  ASSERT_TRUE(s.UnmarshalVT(Hex("08 01 12 03 1A 01 61 12 01 00")));
  EXPECT_EQ(s.Connection, 1u);
  ASSERT_EQ(s.Resources.size(), 2u);
  EXPECT_EQ(s.Resources[0]->Name, "a");

  DataReq d;
  // The second entry fails inside its value. Only key "a" from the first entry remains, with no
  // empty-key entry, so a map entry is stored only after it parses whole.
  ASSERT_TRUE(d.UnmarshalVT(Hex("32 03 0A 01 61 32 03 12 01 00")));
  EXPECT_EQ(d.Args.size(), 1u);
  EXPECT_EQ(d.Args.count("a"), 1u);
}

TEST(PluginCopy, DeepCopy) {
  DataReq r;
  r.Args["a"];
  r.Args["b"] = vt::Ptr<Primitive>::Make();
  r.Args["b"]->Type = "\x07";
  // CloneVT copies deeply. The null value for "a" stays null, and changing the copy's "b" record
  // leaves the original alone.
  DataReq copy = r.CloneVT();
  ASSERT_EQ(copy.Args.count("a"), 1u);
  EXPECT_FALSE(copy.Args["a"]);
  copy.Args["b"]->Type = "\x05";
  EXPECT_EQ(r.Args["b"]->Type, "\x07");

  // The input sets Features, Asset with Id "a", a two-byte Upstream and the unknown field 48 01.
  // Equal encodings show the clone keeps unknown bytes too.
  ConnectReq c = Decode<ConnectReq>("12 01 07 1A 03 0A 01 61 B2 01 02 20 01 48 01");
  ConnectReq ccopy = c.CloneVT();
  EXPECT_EQ(Encode(ccopy), Encode(c));
  // Writing through mut() on the copy leaves the original Features at 07, so the bytes were
  // copied, not shared.
  ccopy.Features.mut()[0] = 0;
  ccopy.Asset->Id = "b";
  // The original Upstream still has Incognito true from the decoded 20 01, so the nested record
  // was cloned.
  ccopy.Upstream->Incognito = false;
  EXPECT_EQ(c.Features.view(), "\x07");
  EXPECT_EQ(c.Asset->Id, "a");
  EXPECT_TRUE(c.Upstream->Incognito);

  StoreReq s;
  s.Resources.emplace_back();
  s.Resources.push_back(vt::Ptr<ResourceData>::Make());
  s.Resources[1]->Fields["f"] = vt::Ptr<Result>::Make();
  StoreReq scopy = s.CloneVT();
  // A null list element stays null in the clone, and the present one is a separate record.
  EXPECT_FALSE(scopy.Resources[0]);
  scopy.Resources[1]->Fields["f"]->Error = "e";
  EXPECT_EQ(s.Resources[1]->Fields["f"]->Error, "");
  // Cloning a null Ptr gives a null Ptr.
  EXPECT_FALSE(vt::Ptr<DataReq>().CloneVT());
}

TEST(PluginAccessors, AbsentRecord) {
  vt::Ptr<DataReq> absent;
  // The static getters take a possibly null Ptr and return the zero value of each field when it is
  // null.
  EXPECT_EQ(DataReq::GetConnection(absent), 0u);
  EXPECT_EQ(DataReq::GetResource(absent), "");
  EXPECT_EQ(DataReq::GetResourceId(absent), "");
  EXPECT_EQ(DataReq::GetField(absent), "");
  EXPECT_TRUE(DataReq::GetArgs(absent).empty());
}

TEST(PluginServices, UnimplementedMethods) {
  // The base Service answers every method with UNIMPLEMENTED. The nullptr context is passed only
  // to these defaults.
  ProviderPlugin::Service svc;
  HeartbeatReq hb;
  HeartbeatRes hbr;
  ParseCLIReq pc;
  ParseCLIRes pcr;
  ConnectReq cr;
  ConnectRes crr;
  DisconnectReq dr;
  DisconnectRes drr;
  ShutdownReq sr;
  ShutdownRes srr;
  DataReq gd;
  DataRes gdr;
  StoreReq st;
  StoreRes str;
  // MockConnect reuses ConnectReq and ConnectRes, so it shares cr and crr with Connect.
  const std::vector<std::pair<std::string, grpc::Status>> calls = {
      {"Heartbeat", svc.Heartbeat(nullptr, &hb, &hbr)},   {"ParseCLI", svc.ParseCLI(nullptr, &pc, &pcr)},
      {"Connect", svc.Connect(nullptr, &cr, &crr)},       {"Disconnect", svc.Disconnect(nullptr, &dr, &drr)},
      {"MockConnect", svc.MockConnect(nullptr, &cr, &crr)}, {"Shutdown", svc.Shutdown(nullptr, &sr, &srr)},
      {"GetData", svc.GetData(nullptr, &gd, &gdr)},       {"StoreData", svc.StoreData(nullptr, &st, &str)},
  };
  for (const auto& [name, status] : calls) {
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED) << name;
    // The message text follows "method <name> not implemented" for each call.
    EXPECT_EQ(status.error_message(), "method " + name + " not implemented");
  }
  EXPECT_STREQ(ProviderPlugin::service_full_name(), "brastel.providers.v1.ProviderPlugin");
  EXPECT_STREQ(ProviderCallback::service_full_name(), "brastel.providers.v1.ProviderCallback");
}

TEST(PluginSchema, Registration) {
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  const auto* file = pool->FindFileByName("plugin.proto");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->package(), "brastel.providers.v1");
  // Dependencies are indexed in import order: llx, inventory, then upstream.
  ASSERT_EQ(file->dependency_count(), 3);
  EXPECT_EQ(file->dependency(0)->name(), "llx.proto");
  EXPECT_EQ(file->dependency(1)->name(), "inventory.proto");
  EXPECT_EQ(file->dependency(2)->name(), "upstream.proto");
  const std::vector<std::string> order = {"ParseCLIReq", "ParseCLIRes", "ConnectReq",   "ConnectRes", "ShutdownReq",
                                          "ShutdownRes", "DataReq",     "DataRes",      "CollectRes", "StoreReq",
                                          "ResourceData", "StoreRes",   "HeartbeatReq", "HeartbeatRes",
                                          "DisconnectReq", "DisconnectRes"};
  ASSERT_EQ(file->message_type_count(), static_cast<int>(order.size()));
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(file->message_type(static_cast<int>(i))->name(), order[i]);

  // Expected name, input type and output type of one service method.
  struct Method {
    std::string name, in, out;
  };
  const std::vector<Method> plugin = {
      {"Heartbeat", "HeartbeatReq", "HeartbeatRes"}, {"ParseCLI", "ParseCLIReq", "ParseCLIRes"},
      {"Connect", "ConnectReq", "ConnectRes"},       {"Disconnect", "DisconnectReq", "DisconnectRes"},
      {"MockConnect", "ConnectReq", "ConnectRes"},   {"Shutdown", "ShutdownReq", "ShutdownRes"},
      {"GetData", "DataReq", "DataRes"},             {"StoreData", "StoreReq", "StoreRes"}};
  // GetData is declared on both services with the same request and response types.
  const std::vector<Method> callback = {
      {"Collect", "DataRes", "CollectRes"}, {"GetRecording", "DataReq", "ResourceData"}, {"GetData", "DataReq", "DataRes"}};
  ASSERT_EQ(file->service_count(), 2);
  // Each tuple pairs a service descriptor with its expected methods and full name, so both
  // services go through the same checks.
  for (const auto& [svc, methods, name] : {std::tuple{file->service(0), plugin, "brastel.providers.v1.ProviderPlugin"},
                                           std::tuple{file->service(1), callback, "brastel.providers.v1.ProviderCallback"}}) {
    EXPECT_EQ(svc->full_name(), name);
    ASSERT_EQ(svc->method_count(), static_cast<int>(methods.size()));
    for (size_t i = 0; i < methods.size(); ++i) {
      const auto* m = svc->method(static_cast<int>(i));
      EXPECT_EQ(m->name(), methods[i].name);
      EXPECT_EQ(m->input_type()->name(), methods[i].in);
      EXPECT_EQ(m->output_type()->name(), methods[i].out);
      // Every method is checked to be unary, streaming neither requests nor responses.
      EXPECT_FALSE(m->client_streaming() || m->server_streaming());
    }
  }
  EXPECT_EQ(pool->FindFieldByName("brastel.providers.v1.ConnectReq.callback_server")->json_name(), "callbackServer");
  // The upstream field's type comes from another package, resolved through the upstream.proto
  // dependency.
  EXPECT_EQ(pool->FindFieldByName("brastel.providers.v1.ConnectReq.upstream")->message_type()->full_name(),
            "kelvor.vesk.upstream.v1.UpstreamConfig");
}

}  // namespace
