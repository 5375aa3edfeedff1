// Inventory records: encoding, decoding, deep copy, enums and registration.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <functional>

#include "inventory.vt.h"
#include "tests/proto/wire_test_util.h"

namespace {

using namespace wiretest;
using namespace brastel::providers::v1;
using kelvor::vesk::upstream::v1::ServiceAccountCredentials;

// Each case builds one record, encodes it and compares the bytes with the hex text after NormHex.
// The expected bytes fix the field numbers: a tag byte shifted right by three gives the number,
// and its low three bits give the wire type.
TEST(InventoryEncoding, Examples) {
  const std::vector<EncodeCase> cases = {
      {"empty asset", [] { return Encode(Asset{}); }, ""},
      {"config id and insecure", [] {
         // Tag 0x28 is field 5 as a varint and 0x40 is field 8, so Id is 5 and Insecure is 8; each
         // value shown is set to a non-default value.
         Config c;
         c.Id = 1;
         c.Insecure = true;
         return Encode(c);
       }, "28 01 40 01"},
      {"config backend ssh", [] {
         Config c;
         // Two-byte tag E0 01 is 0x60 + 1·128 = 224, and 224 >> 3 is field 28 with wire type 0;
         // SSH is written as its number 3.
         c.Backend = ProviderType::SSH;
         return Encode(c);
       }, "E0 01 03"},
      {"config port -1", [] {
         Config c;
         // A negative value is sign-extended to 64 bits, so its varint takes ten bytes: nine 0xFF
         // and a final 0x01, after tag 0x18 (field 3).
         c.Port = -1;
         return Encode(c);
       }, "18 FF FF FF FF FF FF FF FF FF 01"},
      {"config parent id and delayed discovery", [] {
         Config c;
         // Numbers from 16 up need a two-byte tag: F0 01 is 240, which is field 30, and F8 01 is
         // 248, which is field 31.
         c.ParentConnectionId = 7;
         c.DelayDiscovery = true;
         return Encode(c);
       }, "F0 01 07 F8 01 01"},
      {"config all fields in number order", [] {
         // The fields are set in reverse order, yet the expected bytes run by field number: Host
         // 2, Port 3, Path 4, Id 5, Insecure 8, Credentials 11, Type 12, Sudo 21, Record 22,
         // Options 23, Runtime 25, PlatformId 26, Discover 27, Backend 28, Capabilities 29,
         // ParentConnectionId 30, DelayDiscovery 31.
         Config c;
         c.DelayDiscovery = true;
         c.ParentConnectionId = 2;
         c.Capabilities = {"c"};
         // MOCK is written as 08, after tag E0 01 (field 28).
         c.Backend = ProviderType::MOCK;
         c.Discover = vt::Ptr<Discovery>::Make();
         c.PlatformId = "p";
         c.Runtime = "r";
         c.Options["o"] = "v";
         c.Record = true;
         c.Sudo = vt::Ptr<Sudo>::Make();
         c.Type = "t";
         // A default-constructed list element is absent, but it is still written as a zero-length
         // record (5A 00).
         c.Credentials.emplace_back();
         c.Insecure = true;
         c.Id = 5;
         c.Path = "/";
         c.Port = 22;
         c.Host = "h";
         return Encode(c);
       },
       "12 01 68 18 16 22 01 2F 28 05 40 01 5A 00 62 01 74 AA 01 00 B0 01 01 BA 01 06 0A 01 6F 12 01 76"
       " CA 01 01 72 D2 01 01 70 DA 01 00 E0 01 08 EA 01 01 63 F0 01 02 F8 01 01"},
      {"asset empty label", [] {
         Asset a;
         // A map entry always carries both key and value, even when both are empty: 0A 00 and 12
         // 00, inside a 4-byte entry under field 18 (92 01).
         a.Labels[""] = "";
         return Encode(a);
       }, "92 01 04 0A 00 12 00"},
      {"asset empty platform", [] {
         Asset a;
         // Presence alone decides: an empty but present nested record is written as tag and length
         // 0.
         a.Platform = vt::Ptr<Platform>::Make();
         return Encode(a);
       }, "32 00"},
      {"asset absent connection", [] {
         Asset a;
         // An absent element of a record list still produces an empty record under field 17 (8A 01
         // = 138, 138 >> 3 = 17).
         a.Connections.emplace_back();
         return Encode(a);
       }, "8A 01 00"},
      {"asset platform ids", [] {
         Asset a;
         // Empty strings in a list are kept as zero-length records, so both elements appear.
         a.PlatformIds = {"", "b"};
         return Encode(a);
       }, "22 00 22 01 62"},
      {"asset trace id", [] {
         Asset a;
         // B2 02 is 0x32 + 2·128 = 306, so TraceId is field 38 and its wire type is 2.
         a.TraceId = "x";
         return Encode(a);
       }, "B2 02 01 78"},
      {"asset all fields in number order", [] {
         // The expected bytes jump from field 18 (Labels) through 19 and 20 to 31 (IdDetector, FA
         // 01) and skip 30. ONLINE is written as 09 and CICD as 01 under field 32 (80 02).
         Asset a;
         a.TraceId = "t";
         a.Fqdn = "f";
         a.KindString = "k";
         a.Url = "u";
         a.ManagedBy = "m";
         a.RelatedAssets.emplace_back();
         a.Category = AssetCategory::CATEGORY_CICD;
         a.IdDetector = {"d"};
         a.Options["o"] = "";
         a.Annotations["n"] = "";
         a.Labels["l"] = "";
         a.Connections.emplace_back();
         a.Platform = vt::Ptr<Platform>::Make();
         a.State = State::STATE_ONLINE;
         a.PlatformIds = {"p"};
         a.Name = "n";
         a.Qrid = "q";
         a.Id = "i";
         return Encode(a);
       },
       "0A 01 69 12 01 71 1A 01 6E 22 01 70 28 09 32 00 8A 01 00 92 01 05 0A 01 6C 12 00"
       " 9A 01 05 0A 01 6E 12 00 A2 01 05 0A 01 6F 12 00 FA 01 01 64 80 02 01 8A 02 00"
       " 92 02 01 6D 9A 02 01 75 A2 02 01 6B AA 02 01 66 B2 02 01 74"},
      {"InventorySpec credential absent value", [] {
         InventorySpec s;
         // operator[] inserts an absent value, and the encoder still writes an empty value record
         // (12 00). Decoding those bytes gives a present value, as MapEntries expects below.
         s.Credentials["a"];
         return Encode(s);
       }, "12 05 0A 01 61 12 00"},
      {"InventorySpec all fields", [] {
         InventorySpec s;
         // The tags give the numbers: Assets 1, Vault 3, CredentialQuery 4 and UpstreamCredentials
         // 16 (82 01 = 130).
         s.UpstreamCredentials = vt::Ptr<ServiceAccountCredentials>::Make();
         s.CredentialQuery = "q";
         s.Vault = vt::Ptr<VaultConfiguration>::Make();
         s.Assets.emplace_back();
         return Encode(s);
       }, "0A 00 1A 00 22 01 71 82 01 00"},
      {"inventory empty status", [] {
         Inventory i;
         i.Status = vt::Ptr<InventoryStatus>::Make();
         return Encode(i);
       }, "1A 00"},
      {"inventory all fields", [] {
         Inventory i;
         i.Status = vt::Ptr<InventoryStatus>::Make();
         i.Spec = vt::Ptr<InventorySpec>::Make();
         i.Metadata = vt::Ptr<ObjectMeta>::Make();
         return Encode(i);
       }, "0A 00 12 00 1A 00"},
      {"sudo", [] {
         Sudo s;
         s.Active = true;
         s.User = "root";
         return Encode(s);
       }, "08 01 12 04 72 6F 6F 74"},
      {"time seconds -1", [] {
         Time t;
         t.Seconds = -1;
         return Encode(t);
       }, "08 FF FF FF FF FF FF FF FF FF 01"},
      {"time nanos -1", [] {
         Time t;
         t.Nanos = -1;
         return Encode(t);
       }, "10 FF FF FF FF FF FF FF FF FF 01"},
      {"branch depth", [] {
         // A0 01 is 160, which is field 20 as a varint.
         AssetUrlBranch b;
         b.Depth = 1;
         return Encode(b);
       }, "A0 01 01"},
      {"branch with parent between depth and parent value", [] {
         // Parent is field 21 (AA 01), so it comes between Depth (20) and ParentValue (22, B2 01).
         // Inside the parent, the Values entry with an absent value again gets 12 00.
         AssetUrlBranch b;
         b.ParentValue = "v";
         b.Parent = vt::Ptr<AssetUrlBranch>::Make();
         b.Parent->Key = "k";
         b.Parent->Values["x"];
         b.Depth = 2;
         b.References = {"r"};
         b.Title = "t";
         b.Key = "c";
         b.PathSegments = {"s"};
         return Encode(b);
       }, "0A 01 73 12 01 63 22 01 74 2A 01 72 A0 01 02 AA 01 0A 12 01 6B 1A 05 0A 01 78 12 00 B2 01 01 76"},
      {"owner reference in number order", [] {
         // The numbers run Kind 1, Name 3, Uid 4, ApiVersion 5, so assignment order has no effect
         // on the output.
         OwnerReference o;
         o.ApiVersion = "v";
         o.Kind = "k";
         o.Name = "n";
         o.Uid = "u";
         return Encode(o);
       }, "0A 01 6B 1A 01 6E 22 01 75 2A 01 76"},
      {"type meta", [] {
         TypeMeta t;
         t.Kind = "k";
         t.ApiVersion = "v";
         return Encode(t);
       }, "0A 01 6B 12 01 76"},
      {"object meta", [] {
         // Labels, Annotations and OwnerReferences are fields 11, 12 and 13 (tags 5A, 62, 6A); an
         // absent owner reference is written empty.
         ObjectMeta m;
         m.OwnerReferences.emplace_back();
         m.Annotations["a"] = "";
         m.Labels["l"] = "";
         m.Namespace = "s";
         m.Name = "n";
         return Encode(m);
       }, "0A 01 6E 1A 01 73 5A 05 0A 01 6C 12 00 62 05 0A 01 61 12 00 6A 00"},
      {"platform", [] {
         // Field numbers run 1 to 9 for the plain texts and lists, then jump to 21 to 23 for
         // Runtime and the two maps.
         Platform p;
         p.Metadata["m"] = "";
         p.Labels["l"] = "";
         p.Runtime = "r";
         p.TechnologyUrlSegments = {"t"};
         p.Kind = "k";
         p.Version = "v";
         p.Build = "b";
         p.Family = {"f"};
         p.Title = "T";
         p.Arch = "a";
         p.Name = "n";
         return Encode(p);
       },
       "0A 01 6E 1A 01 61 22 01 54 2A 01 66 32 01 62 3A 01 76 42 01 6B 4A 01 74 AA 01 01 72"
       " B2 01 05 0A 01 6C 12 00 BA 01 05 0A 01 6D 12 00"},
      {"discovery", [] {
         Discovery d;
         d.Filter["f"] = "v";
         d.Targets = {"t"};
         return Encode(d);
       }, "0A 01 74 12 06 0A 01 66 12 01 76"},
      {"unnamed enum value", [] {
         // A number with no enum name is written as is: 99 is 0x63.
         Asset a;
         a.State = static_cast<State>(99);
         return Encode(a);
       }, "28 63"},
  };
  // The expected hex goes through NormHex, so its spacing and letter case in the table do not
  // matter.
  for (const auto& c : cases) EXPECT_EQ(c.encode(), NormHex(c.hex)) << c.name;
}

TEST(InventoryEncoding, UnknownFieldsLastAndAbsentRecords) {
  // Kept unknown fields reappear after all known fields, also when their numbers are lower.
  EXPECT_EQ(Reencode<Asset>("F0 01 05 0A 01 61"), NormHex("0A 01 61 F0 01 05"));
  // Config has no field 1 among the known ones, so 08 01 is kept unknown and moves behind Host.
  EXPECT_EQ(Reencode<Config>("08 01 12 01 68"), NormHex("12 01 68 08 01"));
  EXPECT_EQ(Reencode<InventoryStatus>("08 01"), NormHex("08 01"));
  // Texts are written byte for byte.
  EXPECT_EQ(Reencode<Asset>("0A 02 FF C3"), NormHex("0A 02 FF C3"));

  // An absent pointer clones to an absent pointer, not to an empty record.
  vt::Ptr<Asset> absent;
  EXPECT_FALSE(absent.CloneVT());
  // The static getters accept an absent owner and return the default value: an empty list, an
  // absent platform, or an empty name.
  EXPECT_TRUE(Asset::GetConnections(absent).empty());
  EXPECT_FALSE(Asset::GetPlatform(absent));
  EXPECT_EQ(Platform::GetName(Asset::GetPlatform(absent)), "");
  // A present Asset whose Platform was never set still reports it as absent.
  vt::Ptr<Asset> noPlatform = vt::Ptr<Asset>::Make();
  EXPECT_FALSE(Asset::GetPlatform(noPlatform));
}

TEST(InventoryDecoding, Values) {
  // The tag varint is 0x0A + 2^35, so its field number is 2^32 + 1. The test expects only its low
  // 32 bits to count, which gives field 1 (Id).
  EXPECT_EQ(Decode<Asset>("8A 80 80 80 80 01 01 78").Id, "x");
  // A singular text seen twice keeps the last value.
  EXPECT_EQ(Decode<Asset>("0A 01 61 0A 01 62").Id, "b");
  EXPECT_EQ(static_cast<int32_t>(Decode<Asset>("28 63").State), 99);
  EXPECT_EQ(Decode<Config>("18 FF FF FF FF FF FF FF FF FF 01").Port, -1);
  // Any non-zero varint is true, including 2.
  EXPECT_TRUE(Decode<Config>("40 02").Insecure);
  // The varint is 2^32, whose low 32 bits are all zero, and it still reads as true: bool looks at
  // the whole 64-bit value.
  EXPECT_TRUE(Decode<Config>("40 80 80 80 80 10").Insecure);
  // 5 + 2^32 decodes to Id 5, so Id keeps only the low 32 bits.
  EXPECT_EQ(Decode<Config>("28 85 80 80 80 10").Id, 5u);
  EXPECT_EQ(Decode<Time>("08 FF FF FF FF FF FF FF FF FF 01").Seconds, -1);
  // Text fields take bytes that are not valid UTF-8 without an error.
  EXPECT_EQ(Decode<Asset>("0A 02 FF C3").Id, "\xFF\xC3");

  // Reserved and undeclared numbers are kept whole.
  EXPECT_EQ(Reencode<Asset>("F0 01 05"), NormHex("F0 01 05"));
  // Fields 6, 7, 9, 10 and 20 are unknown to Config (20 is reserved per Registration below) and
  // come back in their input order.
  EXPECT_EQ(Reencode<Config>("32 00 38 01 4A 00 50 01 A0 01 01"), NormHex("32 00 38 01 4A 00 50 01 A0 01 01"));
  // 7B opens a group for field 15 and 7C closes it; the whole group, with its inner varint, is
  // kept as unknown bytes.
  EXPECT_EQ(Reencode<Asset>("7B 08 01 7C"), NormHex("7B 08 01 7C"));
  // Here the end tag 84 01 (132, field 16, wire type 4) differs from the opening field 15, and the
  // test expects the bytes back unchanged.
  EXPECT_EQ(Reencode<Asset>("7B 08 01 84 01"), NormHex("7B 08 01 84 01"));

  // Nested records merge; lists of records append.
  Asset platform = Decode<Asset>("32 03 0A 01 61 32 03 1A 01 62");
  // The first record sets Name and the second sets Arch (field 3); both survive, so the second
  // record merged into the first instead of replacing it.
  ASSERT_TRUE(platform.Platform);
  EXPECT_EQ(platform.Platform->Name, "a");
  EXPECT_EQ(platform.Platform->Arch, "b");
  // A zero-length record in a list decodes to a present, empty element.
  Asset conn = Decode<Asset>("8A 01 00");
  ASSERT_EQ(conn.Connections.size(), 1u);
  EXPECT_TRUE(conn.Connections[0]);

  // Decoding twice into one record grows the lists.
  Asset twice;
  // UnmarshalVT does not clear the record first, and it returns false on success.
  ASSERT_FALSE(twice.UnmarshalVT(Hex("22 01 61")));
  ASSERT_FALSE(twice.UnmarshalVT(Hex("22 01 61")));
  EXPECT_EQ(twice.PlatformIds, (std::vector<std::string>{"a", "a"}));

  // A parent is decoded into a branch of its own.
  AssetUrlBranch branch = Decode<AssetUrlBranch>("AA 01 00");
  // The parent decodes as its own branch with nothing nested, so the recursion stops at one level.
  ASSERT_TRUE(branch.Parent);
  EXPECT_FALSE(branch.Parent->Parent);
  EXPECT_TRUE(branch.Parent->Values.empty());

  Inventory status = Decode<Inventory>("1A 00");
  ASSERT_TRUE(status.Status);
}

TEST(InventoryDecoding, MapEntries) {
  using Labels = std::map<std::string, std::string>;
  // An entry with only a value gets the empty key.
  EXPECT_EQ(Decode<Asset>("92 01 02 12 00").Labels, (Labels{{"", ""}}));
  // The key is read as a length and bytes whatever its wire type says.
  EXPECT_EQ(Decode<Asset>("92 01 03 08 01 61").Labels, (Labels{{"\x61", ""}}));
  // Field 3 inside an entry is skipped and not kept. Re-encoding then writes the missing value as
  // empty, so nothing of 18 05 remains.
  Asset dropped = Decode<Asset>("92 01 04 0A 00 18 05");
  EXPECT_EQ(dropped.Labels, (Labels{{"", ""}}));
  EXPECT_EQ(Encode(dropped), NormHex("92 01 04 0A 00 12 00"));
  // Inside an entry no field number is illegal.
  EXPECT_EQ(Decode<Asset>("92 01 05 00 01 0A 01 6B").Labels, (Labels{{"k", ""}}));

  // With no value field in the entry, the key is present and maps to an absent Credential.
  InventorySpec absent = Decode<InventorySpec>("12 03 0A 01 61");
  ASSERT_EQ(absent.Credentials.count("a"), 1u);
  EXPECT_FALSE(absent.Credentials["a"]);
  // A zero-length value field gives a present, empty Credential, not an absent one.
  InventorySpec empty = Decode<InventorySpec>("12 05 0A 01 61 12 00");
  ASSERT_EQ(empty.Credentials.count("a"), 1u);
  EXPECT_TRUE(empty.Credentials["a"]);

  // A second value field replaces the first without merging.
  AssetUrlBranch values = Decode<AssetUrlBranch>("1A 0D 0A 01 61 12 03 12 01 6B 12 03 22 01 74");
  // The first value record sets Key to "k" and the second sets only Title. Key ends empty, unlike
  // the merging of Platform records outside a map.
  ASSERT_TRUE(values.Values["a"]);
  EXPECT_EQ(values.Values["a"]->Key, "");
  EXPECT_EQ(values.Values["a"]->Title, "t");
}

TEST(InventoryDecoding, Errors) {
  // Each case decodes its hex through the decoder from Err and expects the exact error text. Tag
  // errors name the message type, and wire-type errors name the field. In the field number 2^31
  // case, 80 80 80 80 40 is 2^34, so the number 2^31 appears as -2147483648. Lengths 2^31 and 2^32
  // both report a negative length, and errors inside nested records carry the inner type's name.
  const std::vector<Case> cases = {
      {"tag 0", Err<Asset>(), "00", "proto: Asset: illegal tag 0 (wire type 0)"},
      {"end group field 0", Err<Asset>(), "04", "proto: Asset: wiretype end group for non-group"},
      {"end group field 1", Err<Asset>(), "0C", "proto: Asset: wiretype end group for non-group"},
      {"field number 2^31", Err<Asset>(), "80 80 80 80 40", "proto: Asset: illegal tag -2147483648 (wire type 0)"},
      {"id as varint", Err<Asset>(), "08 01", "proto: wrong wireType = 0 for field Id"},
      {"state as bytes", Err<Asset>(), "2A 00", "proto: wrong wireType = 2 for field State"},
      {"platform ids as varint", Err<Asset>(), "20 00", "proto: wrong wireType = 0 for field PlatformIds"},
      {"related assets as varint", Err<Asset>(), "88 02 00", "proto: wrong wireType = 0 for field RelatedAssets"},
      {"category as bytes", Err<Asset>(), "82 02 00", "proto: wrong wireType = 2 for field Category"},
      {"ten-byte varint", Err<Asset>(), "FF FF FF FF FF FF FF FF FF FF", "proto: integer overflow"},
      {"ten-byte varint then more", Err<Asset>(), "28 FF FF FF FF FF FF FF FF FF FF 01", "proto: integer overflow"},
      {"text past end", Err<Asset>(), "0A 05 61", "unexpected EOF"},
      {"length 2^31", Err<Asset>(), "0A 80 80 80 80 08", "proto: negative length found during unmarshaling"},
      {"length 2^32", Err<Asset>(), "0A 80 80 80 80 10", "proto: negative length found during unmarshaling"},
      {"wire type 6", Err<Asset>(), "7E", "proto: illegal wireType 6"},
      {"unclosed group", Err<Asset>(), "7B 08 01", "unexpected EOF"},
      {"fixed64 cut off", Err<Asset>(), "79 00 00", "unexpected EOF"},
      {"fixed32 cut off", Err<Asset>(), "7D 00", "unexpected EOF"},
      {"key past its entry", Err<Asset>(), "92 01 02 0A 05 00 00 00 00 00", "unexpected EOF"},
      {"end group inside entry", Err<Asset>(), "92 01 01 1C", "proto: unexpected end of group"},
      {"wire type 7 inside entry", Err<Asset>(), "92 01 01 1F", "proto: illegal wireType 7"},
      {"nested config error", Err<Asset>(), "8A 01 01 00", "proto: Config: illegal tag 0 (wire type 0)"},
      {"nested credential error", Err<Config>(), "5A 02 08 00", "proto: wrong wireType = 0 for field SecretId"},
      {"nested vault error", Err<InventorySpec>(), "1A 01 0C", "proto: VaultConfiguration: wiretype end group for non-group"},
      {"nested upstream error", Err<InventorySpec>(), "82 01 02 08 00", "proto: wrong wireType = 0 for field Qrid"},
      {"map value error", Err<InventorySpec>(), "12 03 12 01 00", "proto: Credential: illegal tag 0 (wire type 0)"},
      {"config port as bytes", Err<Config>(), "1A 00", "proto: wrong wireType = 2 for field Port"},
      {"config backend as bytes", Err<Config>(), "E2 01 00", "proto: wrong wireType = 2 for field Backend"},
      {"config parent id as bytes", Err<Config>(), "F2 01 00", "proto: wrong wireType = 2 for field ParentConnectionId"},
      {"config delay discovery as bytes", Err<Config>(), "FA 01 00", "proto: wrong wireType = 2 for field DelayDiscovery"},
      {"config options as varint", Err<Config>(), "B8 01 00", "proto: wrong wireType = 0 for field Options"},
      {"config discover as varint", Err<Config>(), "D8 01 00", "proto: wrong wireType = 0 for field Discover"},
      {"config end group", Err<Config>(), "0C", "proto: Config: wiretype end group for non-group"},
      {"branch depth as bytes", Err<AssetUrlBranch>(), "A2 01 00", "proto: wrong wireType = 2 for field Depth"},
      {"branch parent as varint", Err<AssetUrlBranch>(), "A8 01 00", "proto: wrong wireType = 0 for field Parent"},
      {"branch parent value as varint", Err<AssetUrlBranch>(), "B0 01 00", "proto: wrong wireType = 0 for field ParentValue"},
      {"branch tag 0", Err<AssetUrlBranch>(), "00", "proto: AssetUrlBranch: illegal tag 0 (wire type 0)"},
      {"sudo active as bytes", Err<Sudo>(), "0A 00", "proto: wrong wireType = 2 for field Active"},
      {"sudo end group", Err<Sudo>(), "0C", "proto: Sudo: wiretype end group for non-group"},
      {"discovery filter as varint", Err<Discovery>(), "10 00", "proto: wrong wireType = 0 for field Filter"},
      {"discovery tag 0", Err<Discovery>(), "00", "proto: Discovery: illegal tag 0 (wire type 0)"},
      {"platform technology segments", Err<Platform>(), "48 00", "proto: wrong wireType = 0 for field TechnologyUrlSegments"},
      {"platform metadata", Err<Platform>(), "B8 01 00", "proto: wrong wireType = 0 for field Metadata"},
      {"platform end group", Err<Platform>(), "0C", "proto: Platform: wiretype end group for non-group"},
      {"type meta api version", Err<TypeMeta>(), "10 00", "proto: wrong wireType = 0 for field ApiVersion"},
      {"type meta tag 0", Err<TypeMeta>(), "00", "proto: TypeMeta: illegal tag 0 (wire type 0)"},
      {"object meta owner references", Err<ObjectMeta>(), "68 00", "proto: wrong wireType = 0 for field OwnerReferences"},
      {"object meta namespace", Err<ObjectMeta>(), "18 00", "proto: wrong wireType = 0 for field Namespace"},
      {"object meta end group", Err<ObjectMeta>(), "0C", "proto: ObjectMeta: wiretype end group for non-group"},
      {"time seconds as bytes", Err<Time>(), "0A 00", "proto: wrong wireType = 2 for field Seconds"},
      {"time nanos as bytes", Err<Time>(), "12 00", "proto: wrong wireType = 2 for field Nanos"},
      {"time tag 0", Err<Time>(), "00", "proto: Time: illegal tag 0 (wire type 0)"},
      {"owner api version", Err<OwnerReference>(), "28 00", "proto: wrong wireType = 0 for field ApiVersion"},
      {"owner uid", Err<OwnerReference>(), "20 00", "proto: wrong wireType = 0 for field Uid"},
      {"owner end group", Err<OwnerReference>(), "0C", "proto: OwnerReference: wiretype end group for non-group"},
      {"inventory metadata", Err<Inventory>(), "08 00", "proto: wrong wireType = 0 for field Metadata"},
      {"inventory spec", Err<Inventory>(), "10 00", "proto: wrong wireType = 0 for field Spec"},
      {"inventory status", Err<Inventory>(), "18 00", "proto: wrong wireType = 0 for field Status"},
      {"inventory tag 0", Err<Inventory>(), "00", "proto: Inventory: illegal tag 0 (wire type 0)"},
      {"nested status error", Err<Inventory>(), "1A 01 0C", "proto: InventoryStatus: wiretype end group for non-group"},
      {"spec assets", Err<InventorySpec>(), "08 00", "proto: wrong wireType = 0 for field Assets"},
      {"spec credentials", Err<InventorySpec>(), "10 00", "proto: wrong wireType = 0 for field Credentials"},
      {"spec vault", Err<InventorySpec>(), "18 00", "proto: wrong wireType = 0 for field Vault"},
      {"spec credential query", Err<InventorySpec>(), "20 00", "proto: wrong wireType = 0 for field CredentialQuery"},
      {"spec upstream credentials", Err<InventorySpec>(), "80 01 00", "proto: wrong wireType = 0 for field UpstreamCredentials"},
      {"spec end group", Err<InventorySpec>(), "0C", "proto: InventorySpec: wiretype end group for non-group"},
      {"status tag 0", Err<InventoryStatus>(), "00", "proto: InventoryStatus: illegal tag 0 (wire type 0)"},
  };
  // A case passes only when the returned text matches exactly; c.name labels any mismatch.
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.hex), c.error) << c.name;
}

TEST(InventoryDecoding, FailureKeepsWhatCameBefore) {
  Asset a;
  // The second connection holds the single byte 00, an illegal tag for Config, so UnmarshalVT
  // returns true (failure) partway through the input.
  ASSERT_TRUE(a.UnmarshalVT(Hex("0A 01 61 8A 01 03 12 01 68 8A 01 01 00")));
  EXPECT_EQ(a.Id, "a");
  // The failing connection was already appended when its decode failed, so the list holds two
  // elements and the first keeps Host "h".
  ASSERT_EQ(a.Connections.size(), 2u);
  EXPECT_EQ(a.Connections[0]->Host, "h");
}

TEST(InventoryCopy, SharesNothing) {
  Asset src;
  src.Id = "a";
  src.Labels["k"] = "v";
  src.PlatformIds = {"p"};
  src.Platform = vt::Ptr<Platform>::Make();
  src.Platform->Name = "n";
  Config c;
  c.Id = 7;
  c.ParentConnectionId = 3;
  Credential cred;
  cred.Secret = vt::Bytes(std::string("s"));
  c.Credentials.emplace_back(std::move(cred));
  c.Credentials.emplace_back();
  src.Connections.emplace_back(std::move(c));
  Asset related;
  related.RelatedAssets.emplace_back(Asset{});
  related.RelatedAssets[0]->Id = "deep";
  src.RelatedAssets.emplace_back(std::move(related));
  // Decoding field 30 into a filled record adds kept unknown bytes, so the copy below must carry
  // them too.
  ASSERT_FALSE(src.UnmarshalVT(Hex("F0 01 05")));

  // CloneVT copies every level: the identical encoding shows the unknown fields and the absent
  // second credential came across.
  Asset copy = src.CloneVT();
  EXPECT_EQ(Encode(copy), Encode(src));
  ASSERT_EQ(copy.Connections.size(), 1u);
  EXPECT_EQ(copy.Connections[0]->Id, 7u);
  EXPECT_EQ(copy.Connections[0]->ParentConnectionId, 3u);
  ASSERT_EQ(copy.Connections[0]->Credentials.size(), 2u);
  EXPECT_FALSE(copy.Connections[0]->Credentials[1]);
  EXPECT_EQ(copy.RelatedAssets[0]->RelatedAssets[0]->Id, "deep");

  // Each change below reaches into a different level: map, list, nested pointer, bytes, a record
  // two lists down, and the unknown bytes.
  copy.Labels["k"] = "changed";
  copy.PlatformIds[0] = "changed";
  copy.Platform->Name = "changed";
  copy.Connections[0]->Credentials[0]->Secret.mut() = "changed";
  copy.RelatedAssets[0]->RelatedAssets[0]->Id = "changed";
  copy.unknown_fields = "";
  // The source is unchanged at every level, so no part of it is shared with the copy.
  EXPECT_EQ(src.Labels["k"], "v");
  EXPECT_EQ(src.PlatformIds[0], "p");
  EXPECT_EQ(src.Platform->Name, "n");
  EXPECT_EQ(src.Connections[0]->Credentials[0]->Secret.view(), "s");
  EXPECT_EQ(src.RelatedAssets[0]->RelatedAssets[0]->Id, "deep");
  EXPECT_EQ(src.unknown_fields, Hex("F0 01 05"));

  Inventory inv;
  inv.Status = vt::Ptr<InventoryStatus>::Make();
  // A present but empty Status stays present in the clone.
  EXPECT_TRUE(inv.CloneVT().Status);

  AssetUrlBranch branch;
  branch.Parent = vt::Ptr<AssetUrlBranch>::Make();
  branch.Parent->Key = "p";
  AssetUrlBranch bcopy = branch.CloneVT();
  // The recursive Parent is copied deeply as well, so the source's parent keeps "p".
  bcopy.Parent->Key = "q";
  EXPECT_EQ(branch.Parent->Key, "p");
}

TEST(InventoryEnums, NamesAndTables) {
  // A number with no name is shown in decimal.
  EXPECT_EQ(State_Name(static_cast<State>(12)), "12");
  EXPECT_EQ(State_Name(State::STATE_DELETED), "STATE_DELETED");
  EXPECT_EQ(ProviderType_Name(static_cast<ProviderType>(11)), "11");
  EXPECT_EQ(ProviderType_Name(ProviderType::GCP_COMPUTE_INSTANCE_SNAPSHOT), "GCP_COMPUTE_INSTANCE_SNAPSHOT");
  EXPECT_EQ(AssetCategory_Name(AssetCategory::CATEGORY_CICD), "CATEGORY_CICD");
  EXPECT_EQ(State_name().size(), 12u);
  EXPECT_EQ(AssetCategory_name().size(), 2u);
  // 35 names for ProviderType, with 11 among the gaps, so the numbers are not contiguous.
  EXPECT_EQ(ProviderType_name().size(), 35u);
  EXPECT_EQ(ProviderType_name().count(11), 0u);
  EXPECT_EQ(ProviderType_value().size(), 35u);
  // The value tables map each name to its number; UNKNOWN is 28, not 0.
  EXPECT_EQ(ProviderType_value().at("UNKNOWN"), 28);
  EXPECT_EQ(ProviderType_value().at("ARISTAEOS"), 10);
  EXPECT_EQ(ProviderType_value().at("AWS"), 12);
  EXPECT_EQ(State_value().at("STATE_ONLINE"), 9);
}

TEST(InventorySchema, Registration) {
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  // The descriptors come from the generated pool, which needs the generated code linked in so that
  // the file is registered.
  const auto* file = pool->FindFileByName("inventory.proto");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->package(), "brastel.providers.v1");
  ASSERT_EQ(file->dependency_count(), 2);
  EXPECT_EQ(file->dependency(0)->name(), "upstream.proto");
  EXPECT_EQ(file->dependency(1)->name(), "vault.proto");
  const std::vector<std::string> enums = {"State", "AssetCategory", "ProviderType"};
  ASSERT_EQ(file->enum_type_count(), 3);
  // Enums and messages are listed in declaration order, which the index loops check one by one.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(file->enum_type(i)->name(), enums[static_cast<size_t>(i)]);
  const std::vector<std::string> order = {"Asset",    "AssetUrlBranch", "Config",         "Sudo",      "Discovery",
                                          "Platform", "TypeMeta",       "ObjectMeta",     "Time",      "OwnerReference",
                                          "Inventory", "InventorySpec", "InventoryStatus"};
  ASSERT_EQ(file->message_type_count(), static_cast<int>(order.size()));
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(file->message_type(static_cast<int>(i))->name(), order[i]);
  const auto* config = pool->FindMessageTypeByName("brastel.providers.v1.Config");
  // field(0) is backend, though its number is 28, so fields follow declaration order, not number
  // order.
  EXPECT_EQ(config->field(0)->name(), "backend");
  // Reserved numbers 20 in Config and 30 in Asset match the unknown bytes that the decoding tests
  // above expect to be kept.
  EXPECT_TRUE(config->IsReservedNumber(20));
  EXPECT_TRUE(pool->FindMessageTypeByName("brastel.providers.v1.Asset")->IsReservedNumber(30));
  // json_name is lower camel case, whether the proto name is already camel case or uses
  // underscores.
  EXPECT_EQ(pool->FindFieldByName("brastel.providers.v1.ObjectMeta.ownerReferences")->json_name(), "ownerReferences");
  EXPECT_EQ(pool->FindFieldByName("brastel.providers.v1.Asset.platform_ids")->json_name(), "platformIds");
}

}  // namespace
