// The platform-link settings, agent-manager and token-exchange messages on the wire.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/proto/wire_test_util.h"
#include "upstream.vt.h"

namespace {

using namespace wiretest;
using namespace kelvor::vesk::upstream::v1;

// Each case builds a message in a lambda and compares its bytes with a hex string. A tag byte is
// the field number shifted left three bits plus the wire type, so 20 is field 4 as a varint and 2A
// is field 5 as a length-delimited value. Default values are not written at all, which is why an
// empty config encodes to nothing.
TEST(UpstreamSettings, Encodings) {
  const std::vector<EncodeCase> cases = {
      {"empty config", [] { return Encode(UpstreamConfig{}); }, ""},
      {"incognito", [] {
         UpstreamConfig c;
         // Setting the bool writes tag 20 followed by the varint 01; a false value would be
         // omitted entirely.
         c.Incognito = true;
         return Encode(c);
       }, "20 01"},
      {"empty creds", [] {
         UpstreamConfig c;
         // A present but empty nested message is still written, as tag 2A with length 00, so the
         // presence of Creds survives a round trip even when every inner field is default.
         c.Creds = vt::Ptr<ServiceAccountCredentials>::Make();
         return Encode(c);
       }, "2A 00"},
      {"all config fields", [] {
         // Fields are assigned out of order yet come out ordered by number: AssetQrid 1, SpaceQrid
         // 2, ApiEndpoint 3, Creds 5 holding its own field 1 (2A 03 0A 01 71), then ApiProxy 6.
         UpstreamConfig c;
         c.ApiProxy = "p";
         c.Creds = vt::Ptr<ServiceAccountCredentials>::Make();
         c.Creds->Qrid = "q";
         c.ApiEndpoint = "e";
         c.SpaceQrid = "s";
         c.AssetQrid = "a";
         return Encode(c);
       }, "0A 01 61 12 01 73 1A 01 65 2A 03 0A 01 71 32 01 70"},
      {"all credential fields", [] {
         // The credential numbers run Qrid 1, ParentQrid 2, PrivateKey 3, Certificate 4,
         // ApiEndpoint 5, ScopeQrid 6. Each one-letter text takes three bytes: tag, length 01,
         // character.
         ServiceAccountCredentials s;
         s.ScopeQrid = "f";
         s.ApiEndpoint = "e";
         s.Certificate = "d";
         s.PrivateKey = "c";
         s.ParentQrid = "b";
         s.Qrid = "a";
         return Encode(s);
       }, "0A 01 61 12 01 62 1A 01 63 22 01 64 2A 01 65 32 01 66"},
  };
  // NormHex lets expected strings differ in case and spacing. The case name is streamed so that a
  // failure says which lambda produced the bytes.
  for (const auto& c : cases) EXPECT_EQ(c.encode(), NormHex(c.hex)) << c.name;
}

TEST(UpstreamSettings, Decodings) {
  EXPECT_EQ(Decode<UpstreamConfig>(""), UpstreamConfig{});
  // The varint 80 80 80 80 10 carries only 16 in its fifth byte, at shift 28, so its value is
  // 16·2^28 = 2^32; the bool must come out true even though the low 32 bits of that value are all
  // zero.
  EXPECT_TRUE(Decode<UpstreamConfig>("20 80 80 80 80 10").Incognito);
  UpstreamConfig creds = Decode<UpstreamConfig>("2A 00");
  ASSERT_TRUE(creds.Creds);
  // Decoding 2A 00 allocates Creds even with no inner bytes, so the pointer is non-null while its
  // encoded size is zero.
  EXPECT_EQ(creds.Creds->SizeVT(), 0u);

  // Unknown fields stay and go after field 6.
  EXPECT_EQ(Reencode<UpstreamConfig>("38 05 32 01 70"), NormHex("32 01 70 38 05"));

  // Texts are taken byte for byte.
  EXPECT_EQ(Reencode<ServiceAccountCredentials>("0A 02 FF FE"), NormHex("0A 02 FF FE"));

  // A second encoding merges into the first: fields it lacks stay, creds merge.
  UpstreamConfig m = Decode<UpstreamConfig>("0A 01 61 2A 03 0A 01 71");
  // A false result means no error. The second input adds SpaceQrid s and, inside Creds, ParentQrid
  // r (2A 03 12 01 72). AssetQrid a and the inner Qrid q come only from the first input.
  ASSERT_FALSE(m.UnmarshalVT(Hex("12 01 73 2A 03 12 01 72")));
  EXPECT_EQ(m.AssetQrid, "a");
  EXPECT_EQ(m.SpaceQrid, "s");
  ASSERT_TRUE(m.Creds);
  EXPECT_EQ(m.Creds->Qrid, "q");
  EXPECT_EQ(m.Creds->ParentQrid, "r");
}

TEST(UpstreamSettings, Clone) {
  // Besides AssetQrid and Creds, this input holds unknown varints: 48 01 is field 9 inside Creds
  // and 38 05 is field 7 of the config. Equal encodings after cloning therefore show that unknown
  // bytes are copied at both levels.
  UpstreamConfig c = Decode<UpstreamConfig>("0A 01 61 2A 05 0A 01 71 48 01 38 05");
  UpstreamConfig copy = c.CloneVT();
  EXPECT_EQ(Encode(copy), Encode(c));
  // Editing the copy's nested credentials must not reach the source, so Creds is copied deeply
  // rather than shared.
  copy.Creds->Qrid = "changed";
  EXPECT_EQ(c.Creds->Qrid, "q");
  // Cloning a null pointer yields a null pointer, not an empty message.
  EXPECT_FALSE(vt::Ptr<UpstreamConfig>().CloneVT());
}

TEST(AgentManagerMessages, Encodings) {
  const std::vector<EncodeCase> cases = {
      {"empty ping", [] { return Encode(Ping{}); }, ""},
      {"empty pong", [] { return Encode(Pong{}); }, ""},
      {"empty checkin", [] { return Encode(AgentCheckinResponse{}); }, ""},
      {"platform id only", [] {
         // Field numbers above 15 need a two-byte tag. PlatformId is field 20, so its tag is
         // 20·8+2 = 162, written as the varint a2 01.
         AgentInfo a;
         a.PlatformId = "x";
         return Encode(a);
       }, "a2 01 01 78"},
      {"qrid and one label", [] {
         AgentInfo a;
         a.Qrid = "a";
         a.Labels["k"] = "v";
         // Labels is field 18 (tag 92 01), and its entry holds the key as field 1 and the value as
         // field 2 (0a 01 6b 12 01 76, six bytes). The total of 12 is 3 bytes for Qrid plus 2 tag
         // bytes, 1 length byte and the 6 entry bytes.
         EXPECT_EQ(a.SizeVT(), 12u);
         return Encode(a);
       }, "0a 01 61 92 01 06 0a 01 6b 12 01 76"},
      {"empty label", [] {
         AgentInfo a;
         // Inside an entry even an empty key and an empty value are written, as 0a 00 12 00,
         // unlike top-level defaults, which are omitted.
         a.Labels[""] = "";
         return Encode(a);
       }, "92 01 04 0a 00 12 00"},
      {"all agent info fields", [] {
         // Output follows field number, not assignment order: Qrid 1, Version 2, Build 3,
         // PlatformName 4, PlatformRelease 5, PlatformArch 6, PlatformIp 7, PlatformHostname 8,
         // Labels 18, PlatformId 20.
         AgentInfo a;
         a.PlatformId = "j";
         a.Labels["k"] = "";
         a.PlatformHostname = "h";
         a.PlatformIp = "g";
         a.PlatformArch = "f";
         a.PlatformRelease = "e";
         a.PlatformName = "d";
         a.Build = "c";
         a.Version = "b";
         a.Qrid = "a";
         return Encode(a);
       }, "0a 01 61 12 01 62 1a 01 63 22 01 64 2a 01 65 32 01 66 3a 01 67 42 01 68 92 01 05 0a 01 6b 12 00 a2 01 01 6a"},
      {"request with empty agent info", [] {
         AgentRegistrationRequest r;
         // AgentInfo is field 3 of the request, so a present empty one writes 1a 00.
         r.AgentInfo = vt::Ptr<AgentInfo>::Make();
         return Encode(r);
       }, "1a 00"},
      {"request fields", [] {
         AgentRegistrationRequest r;
         // Token is field 1 and Name field 2, both written as length-delimited text.
         r.Token = "t";
         r.Name = "n";
         return Encode(r);
       }, "0a 01 74 12 01 6e"},
      {"confirmation with empty credential", [] {
         AgentRegistrationConfirmation c;
         // Credential is field 2 after AgentQrid at field 1; the empty credential still appears,
         // as 12 00.
         c.Credential = vt::Ptr<ServiceAccountCredentials>::Make();
         c.AgentQrid = "q";
         return Encode(c);
       }, "0a 01 71 12 00"},
      {"qrid", [] {
         // Qrid and Confirmation share one layout, a single text at field 1, so both cases expect
         // identical bytes.
         Qrid q;
         q.Qrid = "q";
         return Encode(q);
       }, "0a 01 71"},
      {"confirmation", [] {
         Confirmation c;
         c.Qrid = "q";
         return Encode(c);
       }, "0a 01 71"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.encode(), NormHex(c.hex)) << c.name;
}

TEST(AgentManagerMessages, Decodings) {
  // An empty message keeps every field as unknown bytes.
  Ping ping = Decode<Ping>("08 01");
  // 08 01 is field 1 as the varint 1, so the size is exactly those two bytes.
  EXPECT_EQ(ping.SizeVT(), 2u);
  EXPECT_EQ(Encode(ping), NormHex("08 01"));
  // Pong likewise keeps a length-delimited unknown field byte for byte.
  EXPECT_EQ(Reencode<Pong>("0a 01 61"), NormHex("0a 01 61"));

  using Labels = std::map<std::string, std::string>;
  // An entry of length zero yields the empty key with the empty value. An entry holding only the
  // value field (12 00) gives the same result.
  EXPECT_EQ(Decode<AgentInfo>("92 01 00").Labels, (Labels{{"", ""}}));
  EXPECT_EQ(Decode<AgentInfo>("92 01 02 12 00").Labels, (Labels{{"", ""}}));
  // Key k occurs in two entries, and the second, with value 2, replaces the first.
  EXPECT_EQ(Decode<AgentInfo>("92 01 06 0a 01 6b 12 01 31 92 01 06 0a 01 6b 12 01 32").Labels, (Labels{{"k", "2"}}));
  // Field 3 inside an entry is dropped, not kept as unknown.
  AgentInfo dropped = Decode<AgentInfo>("92 01 05 0a 01 6b 18 01");
  EXPECT_EQ(dropped.Labels, (Labels{{"k", ""}}));
  // Re-encoding writes the empty value explicitly (12 00), so the entry is again five bytes long,
  // now without the skipped field.
  EXPECT_EQ(Encode(dropped), NormHex("92 01 05 0a 01 6b 12 00"));

  // Decoding 1a 00 creates an empty AgentInfo, and 12 00 likewise creates an empty Credential.
  AgentRegistrationRequest req = Decode<AgentRegistrationRequest>("1a 00");
  ASSERT_TRUE(req.AgentInfo);
  EXPECT_EQ(req.AgentInfo->SizeVT(), 0u);
  AgentRegistrationConfirmation conf = Decode<AgentRegistrationConfirmation>("12 00");
  ASSERT_TRUE(conf.Credential);

  // Two agent_info occurrences merge: later texts win, labels add up.
  AgentRegistrationRequest two = Decode<AgentRegistrationRequest>(
      "1a 0f 0a 01 61 12 01 31 92 01 06 0a 01 6b 12 01 76"
      "1a 0b 12 01 32 92 01 05 0a 01 6a 12 00");
  // The first occurrence is 15 bytes (Qrid a, Version 1, label k=v) and the second is 11 bytes
  // (Version 2, label j with an empty value).
  ASSERT_TRUE(two.AgentInfo);
  EXPECT_EQ(two.AgentInfo->Qrid, "a");
  EXPECT_EQ(two.AgentInfo->Version, "2");
  EXPECT_EQ(two.AgentInfo->Labels, (Labels{{"j", ""}, {"k", "v"}}));

  // Map order may differ between encodings; any order decodes to the same map.
  AgentInfo ab = Decode<AgentInfo>("92 01 05 0a 01 61 12 00 92 01 05 0a 01 62 12 00");
  AgentInfo ba = Decode<AgentInfo>("92 01 05 0a 01 62 12 00 92 01 05 0a 01 61 12 00");
  EXPECT_EQ(ab.Labels, ba.Labels);
  // A decode–encode–decode round trip returns the same map, whatever order the entries were read
  // in.
  EXPECT_EQ(Decode<AgentInfo>(Encode(ab)).Labels, ab.Labels);
}

TEST(AgentManagerMessages, CloneAndGetters) {
  AgentRegistrationConfirmation c;
  c.Credential = vt::Ptr<ServiceAccountCredentials>::Make();
  c.Credential->PrivateKey = "k";
  // CloneVT copies the nested credential, so changing the copy's key leaves the original at k.
  AgentRegistrationConfirmation copy = c.CloneVT();
  copy.Credential->PrivateKey = "other";
  EXPECT_EQ(c.Credential->PrivateKey, "k");

  AgentRegistrationRequest r;
  r.AgentInfo = vt::Ptr<AgentInfo>::Make();
  r.AgentInfo->Labels["a"] = "1";
  // The label map inside the nested AgentInfo is copied too, not shared between the two requests.
  AgentRegistrationRequest rcopy = r.CloneVT();
  rcopy.AgentInfo->Labels["a"] = "2";
  EXPECT_EQ(r.AgentInfo->Labels["a"], "1");

  vt::Ptr<AgentInfo> absent;
  EXPECT_FALSE(absent.CloneVT());
  // The static getters accept a null pointer and return the field's default: an empty string, an
  // empty map, or a null nested pointer.
  EXPECT_EQ(AgentInfo::GetQrid(absent), "");
  EXPECT_TRUE(AgentInfo::GetLabels(absent).empty());
  EXPECT_FALSE(AgentRegistrationRequest::GetAgentInfo(vt::Ptr<AgentRegistrationRequest>()));
}

TEST(TokenExchangeMessages, Encodings) {
  const std::vector<EncodeCase> cases = {
      {"claims and signatures", [] {
         // Signatures is the repeated field 2, and each element is written as its own 12-tagged
         // entry after Claims at field 1.
         ExchangeSSHKeyRequest r;
         r.Claims = vt::Ptr<Claims>::Make();
         r.Claims->Subject = "abc";
         SshSignature s;
         s.Alg = "x";
         r.Signatures.emplace_back(std::move(s));
         // A default-constructed element is null, as the clone check in the decoding test shows.
         // It is still written as the zero-length entry 12 00, so the element count survives
         // encoding.
         r.Signatures.emplace_back();
         return Encode(r);
       }, "0a 05 0a 03 61 62 63 12 03 0a 01 78 12 00"},
      {"empty claims", [] {
         ExchangeSSHKeyRequest r;
         r.Claims = vt::Ptr<Claims>::Make();
         return Encode(r);
       }, "0a 00"},
      {"nothing", [] { return Encode(ExchangeSSHKeyRequest{}); }, ""},
      {"response fields", [] {
         // The response numbers are Qrid 1, ParentQrid 2, PrivateKey 3, Certificate 4 and
         // ApiEndpoint 5, so the expected bytes list them from a to e.
         ExchangeSSHKeyResponse r;
         r.ApiEndpoint = "e";
         r.Certificate = "d";
         r.PrivateKey = "c";
         r.ParentQrid = "b";
         r.Qrid = "a";
         return Encode(r);
       }, "0a 01 61 12 01 62 1a 01 63 22 01 64 2a 01 65"},
      {"claims fields", [] {
         // The Claims numbers are Subject 1, Exp 2, Iat 3 and Resource 4.
         Claims c;
         c.Resource = "r";
         c.Iat = "i";
         c.Exp = "e";
         c.Subject = "s";
         return Encode(c);
       }, "0a 01 73 12 01 65 1a 01 69 22 01 72"},
      {"signature fields", [] {
         // The SshSignature numbers are Alg 1, Kid 2 and Sig 3.
         SshSignature s;
         s.Sig = "s";
         s.Kid = "k";
         s.Alg = "a";
         return Encode(s);
       }, "0a 01 61 12 01 6b 1a 01 73"},
      {"external token request", [] {
         // The numbers are IssuerUri 1, Audience 2 and JwtToken 3.
         ExchangeExternalTokenRequest r;
         r.JwtToken = "j";
         r.Audience = "a";
         r.IssuerUri = "i";
         return Encode(r);
       }, "0a 01 69 12 01 61 1a 01 6a"},
      {"external token response", [] {
         ExchangeExternalTokenResponse r;
         r.Base64Credential = "b";
         return Encode(r);
       }, "0a 01 62"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.encode(), NormHex(c.hex)) << c.name;
}

TEST(TokenExchangeMessages, Decodings) {
  ExchangeSSHKeyRequest r = Decode<ExchangeSSHKeyRequest>("0a 05 0a 03 61 62 63 12 03 0a 01 78 12 00");
  ASSERT_TRUE(r.Claims);
  EXPECT_EQ(r.Claims->Subject, "abc");
  ASSERT_EQ(r.Signatures.size(), 2u);
  EXPECT_EQ(r.Signatures[0]->Alg, "x");
  // The zero-length entry decodes to a non-null, empty element, not to a null pointer.
  ASSERT_TRUE(r.Signatures[1]);
  EXPECT_EQ(r.Signatures[1]->SizeVT(), 0u);

  ExchangeSSHKeyRequest none = Decode<ExchangeSSHKeyRequest>("");
  // With no input, Claims stays null and Signatures stays empty.
  EXPECT_FALSE(none.Claims);
  EXPECT_TRUE(none.Signatures.empty());

  // Claims appears twice. The second occurrence holds only Iat ab (1a 02 61 62), so merging keeps
  // Subject abc from the first.
  ExchangeSSHKeyRequest merged = Decode<ExchangeSSHKeyRequest>("0a 05 0a 03 61 62 63 0a 04 1a 02 61 62");
  ASSERT_TRUE(merged.Claims);
  EXPECT_EQ(merged.Claims->Subject, "abc");
  EXPECT_EQ(merged.Claims->Iat, "ab");

  Claims unknown = Decode<Claims>("0a 03 61 62 63 2a 01 7a");
  // Field 5 is unknown to Claims, and it must survive both re-encoding and cloning.
  EXPECT_EQ(Encode(unknown), NormHex("0a 03 61 62 63 2a 01 7a"));
  EXPECT_EQ(Encode(unknown.CloneVT()), NormHex("0a 03 61 62 63 2a 01 7a"));

  // The response and the service-account credentials share numbers 1 to 5.
  ExchangeSSHKeyResponse resp;
  resp.Qrid = "q";
  // The response's bytes decode as credentials with Qrid intact and ScopeQrid left empty.
  ServiceAccountCredentials asCreds = Decode<ServiceAccountCredentials>(Encode(resp));
  EXPECT_EQ(asCreds.Qrid, "q");
  EXPECT_EQ(asCreds.ScopeQrid, "");
  ServiceAccountCredentials withScope;
  withScope.ScopeQrid = "s";
  // In the other direction, ScopeQrid (field 6) has no slot in the response, so it is kept as
  // unknown bytes and written back unchanged.
  EXPECT_EQ(Reencode<ExchangeSSHKeyResponse>(Encode(withScope)), NormHex("32 01 73"));

  // Changing a copy leaves the source alone.
  ExchangeSSHKeyRequest copy = r.CloneVT();
  copy.Claims->Subject = "x";
  copy.Signatures[0]->Alg = "y";
  // Appending to the copy's vector must not change the source's count of two.
  copy.Signatures.emplace_back();
  EXPECT_EQ(r.Claims->Subject, "abc");
  EXPECT_EQ(r.Signatures[0]->Alg, "x");
  EXPECT_EQ(r.Signatures.size(), 2u);
  ExchangeSSHKeyRequest absentElem;
  absentElem.Signatures.emplace_back();
  // A null element stays null in the clone rather than becoming an empty message.
  EXPECT_FALSE(absentElem.CloneVT().Signatures[0]);
}

TEST(UpstreamMessages, DecodeErrors) {
  // Each case decodes the hex as the named type and compares the error text. 0c is field 1 with
  // wire type 4 (end group), and 00 is tag 0. The Claims case 04 shows the end-group check comes
  // before the tag-0 check. Wrong-wire-type errors name only the innermost field, even when
  // nested. 0a ff ff ff ff 0f gives a length of 2^32−1, which is reported as negative. The
  // key-past-entry case fails even though enough bytes follow, because a key must fit inside its
  // own entry's length.
  const std::vector<Case> cases = {
      {"config tag 0", Err<UpstreamConfig>(), "00", "proto: UpstreamConfig: illegal tag 0 (wire type 0)"},
      {"config end group", Err<UpstreamConfig>(), "0c", "proto: UpstreamConfig: wiretype end group for non-group"},
      {"asset qrid as varint", Err<UpstreamConfig>(), "08 00", "proto: wrong wireType = 0 for field AssetQrid"},
      {"space qrid as varint", Err<UpstreamConfig>(), "10 00", "proto: wrong wireType = 0 for field SpaceQrid"},
      {"api endpoint as varint", Err<UpstreamConfig>(), "18 00", "proto: wrong wireType = 0 for field ApiEndpoint"},
      {"incognito as bytes", Err<UpstreamConfig>(), "22 00", "proto: wrong wireType = 2 for field Incognito"},
      {"creds as varint", Err<UpstreamConfig>(), "28 00", "proto: wrong wireType = 0 for field Creds"},
      {"api proxy as varint", Err<UpstreamConfig>(), "30 00", "proto: wrong wireType = 0 for field ApiProxy"},
      {"text past end", Err<UpstreamConfig>(), "0a 05 61 62", "unexpected EOF"},
      {"negative length", Err<UpstreamConfig>(), "0a ff ff ff ff 0f", "proto: negative length found during unmarshaling"},
      {"nested creds error", Err<UpstreamConfig>(), "2a 02 08 00", "proto: wrong wireType = 0 for field Qrid"},
      {"creds tag 0", Err<ServiceAccountCredentials>(), "00", "proto: ServiceAccountCredentials: illegal tag 0 (wire type 0)"},
      {"creds end group", Err<ServiceAccountCredentials>(), "0c", "proto: ServiceAccountCredentials: wiretype end group for non-group"},
      {"parent qrid", Err<ServiceAccountCredentials>(), "10 00", "proto: wrong wireType = 0 for field ParentQrid"},
      {"private key", Err<ServiceAccountCredentials>(), "18 00", "proto: wrong wireType = 0 for field PrivateKey"},
      {"certificate", Err<ServiceAccountCredentials>(), "20 00", "proto: wrong wireType = 0 for field Certificate"},
      {"creds api endpoint", Err<ServiceAccountCredentials>(), "28 00", "proto: wrong wireType = 0 for field ApiEndpoint"},
      {"scope qrid", Err<ServiceAccountCredentials>(), "30 00", "proto: wrong wireType = 0 for field ScopeQrid"},
      {"ping end group", Err<Ping>(), "0c", "proto: Ping: wiretype end group for non-group"},
      {"ping tag 0", Err<Ping>(), "00", "proto: Ping: illegal tag 0 (wire type 0)"},
      {"pong end group", Err<Pong>(), "0c", "proto: Pong: wiretype end group for non-group"},
      {"pong tag 0", Err<Pong>(), "00", "proto: Pong: illegal tag 0 (wire type 0)"},
      {"checkin end group", Err<AgentCheckinResponse>(), "0c", "proto: AgentCheckinResponse: wiretype end group for non-group"},
      {"checkin tag 0", Err<AgentCheckinResponse>(), "00", "proto: AgentCheckinResponse: illegal tag 0 (wire type 0)"},
      {"request end group", Err<AgentRegistrationRequest>(), "0c", "proto: AgentRegistrationRequest: wiretype end group for non-group"},
      {"request tag 0", Err<AgentRegistrationRequest>(), "00", "proto: AgentRegistrationRequest: illegal tag 0 (wire type 0)"},
      {"token", Err<AgentRegistrationRequest>(), "08 00", "proto: wrong wireType = 0 for field Token"},
      {"name", Err<AgentRegistrationRequest>(), "10 00", "proto: wrong wireType = 0 for field Name"},
      {"agent info", Err<AgentRegistrationRequest>(), "18 00", "proto: wrong wireType = 0 for field AgentInfo"},
      {"nested agent info version", Err<AgentRegistrationRequest>(), "1a 02 10 00", "proto: wrong wireType = 0 for field Version"},
      {"nested agent info qrid", Err<AgentRegistrationRequest>(), "1a 02 08 00", "proto: wrong wireType = 0 for field Qrid"},
      {"info end group", Err<AgentInfo>(), "0c", "proto: AgentInfo: wiretype end group for non-group"},
      {"info tag 0", Err<AgentInfo>(), "00", "proto: AgentInfo: illegal tag 0 (wire type 0)"},
      {"info qrid", Err<AgentInfo>(), "08 00", "proto: wrong wireType = 0 for field Qrid"},
      {"info version", Err<AgentInfo>(), "10 00", "proto: wrong wireType = 0 for field Version"},
      {"info build", Err<AgentInfo>(), "18 00", "proto: wrong wireType = 0 for field Build"},
      {"info platform name", Err<AgentInfo>(), "20 00", "proto: wrong wireType = 0 for field PlatformName"},
      {"info platform release", Err<AgentInfo>(), "28 00", "proto: wrong wireType = 0 for field PlatformRelease"},
      {"info platform arch", Err<AgentInfo>(), "30 00", "proto: wrong wireType = 0 for field PlatformArch"},
      {"info platform ip", Err<AgentInfo>(), "38 00", "proto: wrong wireType = 0 for field PlatformIp"},
      {"info platform hostname", Err<AgentInfo>(), "40 00", "proto: wrong wireType = 0 for field PlatformHostname"},
      {"info labels", Err<AgentInfo>(), "90 01 00", "proto: wrong wireType = 0 for field Labels"},
      {"info platform id", Err<AgentInfo>(), "a0 01 00", "proto: wrong wireType = 0 for field PlatformId"},
      {"entry past input", Err<AgentInfo>(), "92 01 09 0a 01 6b", "unexpected EOF"},
      {"key past entry", Err<AgentInfo>(), "92 01 02 0a 03 61 62 63", "unexpected EOF"},
      {"confirmation end group", Err<AgentRegistrationConfirmation>(), "0c", "proto: AgentRegistrationConfirmation: wiretype end group for non-group"},
      {"confirmation tag 0", Err<AgentRegistrationConfirmation>(), "00", "proto: AgentRegistrationConfirmation: illegal tag 0 (wire type 0)"},
      {"agent qrid", Err<AgentRegistrationConfirmation>(), "08 00", "proto: wrong wireType = 0 for field AgentQrid"},
      {"credential", Err<AgentRegistrationConfirmation>(), "10 00", "proto: wrong wireType = 0 for field Credential"},
      {"qrid end group", Err<Qrid>(), "0c", "proto: Qrid: wiretype end group for non-group"},
      {"qrid tag 0", Err<Qrid>(), "00", "proto: Qrid: illegal tag 0 (wire type 0)"},
      {"qrid field", Err<Qrid>(), "08 00", "proto: wrong wireType = 0 for field Qrid"},
      {"unregister end group", Err<Confirmation>(), "0c", "proto: Confirmation: wiretype end group for non-group"},
      {"unregister tag 0", Err<Confirmation>(), "00", "proto: Confirmation: illegal tag 0 (wire type 0)"},
      {"unregister qrid", Err<Confirmation>(), "08 00", "proto: wrong wireType = 0 for field Qrid"},
      {"ssh request end group", Err<ExchangeSSHKeyRequest>(), "0c", "proto: ExchangeSSHKeyRequest: wiretype end group for non-group"},
      {"ssh request tag 0", Err<ExchangeSSHKeyRequest>(), "00", "proto: ExchangeSSHKeyRequest: illegal tag 0 (wire type 0)"},
      {"claims field", Err<ExchangeSSHKeyRequest>(), "08 00", "proto: wrong wireType = 0 for field Claims"},
      {"signatures field", Err<ExchangeSSHKeyRequest>(), "10 00", "proto: wrong wireType = 0 for field Signatures"},
      {"nested claims wire type", Err<ExchangeSSHKeyRequest>(), "0a 02 08 01", "proto: wrong wireType = 0 for field Subject"},
      {"nested claims end group", Err<ExchangeSSHKeyRequest>(), "0a 01 0c", "proto: Claims: wiretype end group for non-group"},
      {"nested signature error", Err<ExchangeSSHKeyRequest>(), "12 01 00", "proto: SshSignature: illegal tag 0 (wire type 0)"},
      {"ssh response end group", Err<ExchangeSSHKeyResponse>(), "0c", "proto: ExchangeSSHKeyResponse: wiretype end group for non-group"},
      {"ssh response tag 0", Err<ExchangeSSHKeyResponse>(), "00", "proto: ExchangeSSHKeyResponse: illegal tag 0 (wire type 0)"},
      {"response qrid", Err<ExchangeSSHKeyResponse>(), "08 00", "proto: wrong wireType = 0 for field Qrid"},
      {"response parent", Err<ExchangeSSHKeyResponse>(), "10 00", "proto: wrong wireType = 0 for field ParentQrid"},
      {"response key", Err<ExchangeSSHKeyResponse>(), "18 00", "proto: wrong wireType = 0 for field PrivateKey"},
      {"response certificate", Err<ExchangeSSHKeyResponse>(), "20 00", "proto: wrong wireType = 0 for field Certificate"},
      {"response endpoint", Err<ExchangeSSHKeyResponse>(), "28 00", "proto: wrong wireType = 0 for field ApiEndpoint"},
      {"claims subject", Err<Claims>(), "08 01", "proto: wrong wireType = 0 for field Subject"},
      {"claims exp", Err<Claims>(), "10 00", "proto: wrong wireType = 0 for field Exp"},
      {"claims iat", Err<Claims>(), "18 00", "proto: wrong wireType = 0 for field Iat"},
      {"claims resource", Err<Claims>(), "20 00", "proto: wrong wireType = 0 for field Resource"},
      {"claims end group field 1", Err<Claims>(), "0c", "proto: Claims: wiretype end group for non-group"},
      {"claims end group field 0", Err<Claims>(), "04", "proto: Claims: wiretype end group for non-group"},
      {"claims tag 0", Err<Claims>(), "00", "proto: Claims: illegal tag 0 (wire type 0)"},
      {"signature end group", Err<SshSignature>(), "0c", "proto: SshSignature: wiretype end group for non-group"},
      {"signature tag 0", Err<SshSignature>(), "00", "proto: SshSignature: illegal tag 0 (wire type 0)"},
      {"signature alg", Err<SshSignature>(), "08 00", "proto: wrong wireType = 0 for field Alg"},
      {"signature kid", Err<SshSignature>(), "10 00", "proto: wrong wireType = 0 for field Kid"},
      {"signature sig", Err<SshSignature>(), "18 00", "proto: wrong wireType = 0 for field Sig"},
      {"external request end group", Err<ExchangeExternalTokenRequest>(), "0c", "proto: ExchangeExternalTokenRequest: wiretype end group for non-group"},
      {"external request tag 0", Err<ExchangeExternalTokenRequest>(), "00", "proto: ExchangeExternalTokenRequest: illegal tag 0 (wire type 0)"},
      {"issuer uri", Err<ExchangeExternalTokenRequest>(), "08 00", "proto: wrong wireType = 0 for field IssuerUri"},
      {"audience", Err<ExchangeExternalTokenRequest>(), "10 00", "proto: wrong wireType = 0 for field Audience"},
      {"jwt token", Err<ExchangeExternalTokenRequest>(), "18 00", "proto: wrong wireType = 0 for field JwtToken"},
      {"external response end group", Err<ExchangeExternalTokenResponse>(), "0c", "proto: ExchangeExternalTokenResponse: wiretype end group for non-group"},
      {"external response tag 0", Err<ExchangeExternalTokenResponse>(), "00", "proto: ExchangeExternalTokenResponse: illegal tag 0 (wire type 0)"},
      {"base64 credential", Err<ExchangeExternalTokenResponse>(), "08 00", "proto: wrong wireType = 0 for field Base64Credential"},
  };
  // The case name goes into the failure message, so a mismatch points at the input that caused it.
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.hex), c.error) << c.name;
}

// Reads the descriptor the generated code registers, checking the package, message order, both
// services and some method names and types.
TEST(UpstreamSchema, Registration) {
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  const auto* file = pool->FindFileByName("upstream.proto");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->package(), "kelvor.vesk.upstream.v1");
  const std::vector<std::string> order = {
      "UpstreamConfig", "ServiceAccountCredentials", "Ping", "Pong", "AgentCheckinResponse",
      "AgentRegistrationRequest", "AgentInfo", "AgentRegistrationConfirmation", "Qrid", "Confirmation",
      "ExchangeSSHKeyRequest", "ExchangeSSHKeyResponse", "Claims", "SshSignature",
      "ExchangeExternalTokenRequest", "ExchangeExternalTokenResponse"};
  ASSERT_EQ(file->message_type_count(), static_cast<int>(order.size()));
  // message_type(i) follows the order of declaration in the schema, so this checks order as well
  // as names.
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(file->message_type(static_cast<int>(i))->name(), order[i]);
  ASSERT_EQ(file->service_count(), 2);
  const auto* agents = file->service(0);
  EXPECT_EQ(agents->full_name(), "kelvor.vesk.upstream.v1.AgentManager");
  ASSERT_EQ(agents->method_count(), 4);
  EXPECT_EQ(agents->method(0)->name(), "RegisterAgent");
  // The second AgentManager method takes the single-text Qrid message as its input.
  EXPECT_EQ(agents->method(1)->input_type()->name(), "Qrid");
  const auto* tokens = file->service(1);
  EXPECT_EQ(tokens->name(), "SecureTokenService");
  ASSERT_EQ(tokens->method_count(), 2);
  // The first SecureTokenService method returns the SSH-key response, and the second is the
  // external-token exchange.
  EXPECT_EQ(tokens->method(0)->output_type()->name(), "ExchangeSSHKeyResponse");
  EXPECT_EQ(tokens->method(1)->name(), "ExchangeExternalToken");
}

}  // namespace
