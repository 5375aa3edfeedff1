// Credential and vault records: encoding, decoding, deep copy, enums and registration.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/proto/wire_test_util.h"
#include "vault.vt.h"

namespace {

using namespace wiretest;
using namespace brastel::providers::v1;

// Credential numbers jump from 4 to 21. Password is field 21, so its tag is 21·8+2 = 170, the
// varint AA 01.
TEST(VaultEncoding, Examples) {
  const std::vector<EncodeCase> cases = {
      {"password only", [] {
         Credential c;
         c.Password = "x";
         return Encode(c);
       }, "AA 01 01 78"},
      {"type bearer", [] {
         Credential c;
         // bearer is enum value 4, written as a plain varint after tag 10 (field 2).
         c.Type = CredentialType::bearer;
         return Encode(c);
       }, "10 04"},
      {"type -1", [] {
         Credential c;
         // A negative enum is sign-extended to 64 bits, so −1 takes ten varint bytes ending in 01.
         c.Type = static_cast<CredentialType>(-1);
         return Encode(c);
       }, "10 FF FF FF FF FF FF FF FF FF 01"},
      {"all credential fields", [] {
         // Output is ordered by number: SecretId 1, Type 2 (password is 1), User 3, Secret 4, then
         // Password 21, PrivateKey 22, PrivateKeyPath 23, Env 24.
         Credential c;
         c.Env = "e";
         c.PrivateKeyPath = "p";
         c.PrivateKey = "k";
         c.Password = "w";
         c.Secret = vt::Bytes(std::string("s"));
         c.User = "u";
         c.Type = CredentialType::password;
         c.SecretId = "i";
         return Encode(c);
       }, "0A 01 69 10 01 1A 01 75 22 01 73 AA 01 01 77 B2 01 01 6B BA 01 01 70 C2 01 01 65"},
      {"present empty secret is not written", [] {
         Credential c;
         // A present but empty bytes value is skipped on encoding, so Secret's presence is not
         // carried in the output, although decoding 22 00 marks it present.
         c.Secret = vt::Bytes(std::string());
         return Encode(c);
       }, ""},
      {"options empty value", [] {
         VaultConfiguration v;
         // The entry keeps the empty value explicitly, as key a then 12 00, five bytes in all
         // under tag 1A (Options, field 3).
         v.Options["a"] = "";
         return Encode(v);
       }, "1A 05 0A 01 61 12 00"},
      {"vault configuration", [] {
         VaultConfiguration v;
         // Name is field 1 and Type is field 2, with Memory being value 9.
         v.Type = VaultType::Memory;
         v.Name = "n";
         return Encode(v);
       }, "0A 01 6E 10 09"},
      {"secret", [] {
         Secret s;
         // The numbers are Key 1, Label 2, Data 3 and Encoding 4, with encoding_binary being 3.
         // The explicit length 2 keeps the leading zero byte in Data.
         s.Encoding = SecretEncoding::encoding_binary;
         s.Data = vt::Bytes(std::string("\x00\x01", 2));
         s.Label = "l";
         s.Key = "k";
         return Encode(s);
       }, "0A 01 6B 12 01 6C 1A 02 00 01 20 03"},
      {"secret id", [] {
         SecretID s;
         s.Key = "k";
         return Encode(s);
       }, "0A 01 6B"},
      {"vault info", [] {
         VaultInfo i;
         i.Name = "n";
         return Encode(i);
       }, "0A 01 6E"},
      {"empty records", [] {
         // Every default-valued record encodes to zero bytes, so the concatenation is empty too.
         return Encode(SecretID{}) + Encode(Secret{}) + Encode(Empty{}) + Encode(VaultInfo{}) + Encode(Credential{}) +
                Encode(VaultConfiguration{});
       }, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.encode(), NormHex(c.hex)) << c.name;
}

TEST(VaultDecoding, Values) {
  // Unknown fields are kept and written after the known ones.
  EXPECT_EQ(Reencode<Secret>("48 05 0A 01 6B"), NormHex("0A 01 6B 48 05"));
  // Empty has no fields, so any field it reads is unknown and kept.
  EXPECT_EQ(Reencode<Empty>("08 01"), NormHex("08 01"));
  // Reserved field 5 of Credential is an unknown field.
  EXPECT_EQ(Reencode<Credential>("28 01"), NormHex("28 01"));

  // A bytes field of length 0 becomes present and empty.
  EXPECT_FALSE(Decode<Credential>("22 00").Secret.IsNil());
  // Without the field the bytes value stays nil, unlike the zero-length case just above.
  EXPECT_TRUE(Decode<Credential>("").Secret.IsNil());
  EXPECT_FALSE(Decode<Secret>("1A 00").Data.IsNil());

  // Enums take any number; the later field wins.
  EXPECT_EQ(static_cast<int32_t>(Decode<Credential>("10 2A").Type), 42);
  // The ten-byte varint decodes back to −1, reversing the encoding case.
  EXPECT_EQ(Decode<Credential>("10 FF FF FF FF FF FF FF FF FF 01").Type, static_cast<CredentialType>(-1));
  EXPECT_EQ(Decode<SecretID>("0A 01 61 0A 01 62").Key, "b");

  // Options: a value-only entry has the empty key; the later of two equal keys wins.
  using Options = std::map<std::string, std::string>;
  EXPECT_EQ(Decode<VaultConfiguration>("1A 03 12 01 76").Options, (Options{{"", "v"}}));
  EXPECT_EQ(Decode<VaultConfiguration>("1A 06 0A 01 61 12 01 31 1A 06 0A 01 61 12 01 32").Options, (Options{{"a", "2"}}));
  // Field 3 inside the entry (18 01) is skipped and the key after it is still read, giving a with
  // an empty value.
  EXPECT_EQ(Decode<VaultConfiguration>("1A 05 18 01 0A 01 61").Options, (Options{{"a", ""}}));
}

TEST(VaultDecoding, Errors) {
  // Type is a varint, so tag 12 (field 2, length-delimited) is rejected. Ten FF bytes plus 01 make
  // eleven bytes, one more than a 64-bit varint uses, giving an overflow. 80 80 80 80 08 is 8·2^28
  // = 2^31, reported as a negative length. 4F is field 9 with wire type 7. A 1C end-group tag
  // inside a map entry gives a different message from the top-level one. A key or value length
  // that runs past its entry fails even when the input continues.
  const std::vector<Case> cases = {
      {"secret id key as varint", Err<SecretID>(), "08 01", "proto: wrong wireType = 0 for field Key"},
      {"secret id tag 0", Err<SecretID>(), "00", "proto: SecretID: illegal tag 0 (wire type 0)"},
      {"secret id end group", Err<SecretID>(), "0C", "proto: SecretID: wiretype end group for non-group"},
      {"secret id text past end", Err<SecretID>(), "0A 05 61", "unexpected EOF"},
      {"secret key", Err<Secret>(), "08 00", "proto: wrong wireType = 0 for field Key"},
      {"secret label", Err<Secret>(), "10 00", "proto: wrong wireType = 0 for field Label"},
      {"secret data", Err<Secret>(), "18 00", "proto: wrong wireType = 0 for field Data"},
      {"secret encoding", Err<Secret>(), "22 00", "proto: wrong wireType = 2 for field Encoding"},
      {"secret tag 0", Err<Secret>(), "00", "proto: Secret: illegal tag 0 (wire type 0)"},
      {"secret end group", Err<Secret>(), "0C", "proto: Secret: wiretype end group for non-group"},
      {"empty tag 0", Err<Empty>(), "00", "proto: Empty: illegal tag 0 (wire type 0)"},
      {"empty end group", Err<Empty>(), "0C", "proto: Empty: wiretype end group for non-group"},
      {"info name", Err<VaultInfo>(), "08 00", "proto: wrong wireType = 0 for field Name"},
      {"info tag 0", Err<VaultInfo>(), "00", "proto: VaultInfo: illegal tag 0 (wire type 0)"},
      {"info end group", Err<VaultInfo>(), "0C", "proto: VaultInfo: wiretype end group for non-group"},
      {"credential secret id", Err<Credential>(), "08 00", "proto: wrong wireType = 0 for field SecretId"},
      {"credential type", Err<Credential>(), "12 00", "proto: wrong wireType = 2 for field Type"},
      {"credential user", Err<Credential>(), "18 00", "proto: wrong wireType = 0 for field User"},
      {"credential secret", Err<Credential>(), "20 00", "proto: wrong wireType = 0 for field Secret"},
      {"credential password", Err<Credential>(), "A8 01 00", "proto: wrong wireType = 0 for field Password"},
      {"credential private key", Err<Credential>(), "B0 01 00", "proto: wrong wireType = 0 for field PrivateKey"},
      {"credential key path", Err<Credential>(), "B8 01 00", "proto: wrong wireType = 0 for field PrivateKeyPath"},
      {"credential env", Err<Credential>(), "C0 01 00", "proto: wrong wireType = 0 for field Env"},
      {"credential tag 0", Err<Credential>(), "00", "proto: Credential: illegal tag 0 (wire type 0)"},
      {"credential end group", Err<Credential>(), "0C", "proto: Credential: wiretype end group for non-group"},
      {"configuration name", Err<VaultConfiguration>(), "08 00", "proto: wrong wireType = 0 for field Name"},
      {"configuration type", Err<VaultConfiguration>(), "12 00", "proto: wrong wireType = 2 for field Type"},
      {"configuration options", Err<VaultConfiguration>(), "18 00", "proto: wrong wireType = 0 for field Options"},
      {"configuration tag 0", Err<VaultConfiguration>(), "00", "proto: VaultConfiguration: illegal tag 0 (wire type 0)"},
      {"configuration end group", Err<VaultConfiguration>(), "0C", "proto: VaultConfiguration: wiretype end group for non-group"},
      {"option key past entry", Err<VaultConfiguration>(), "1A 02 0A 03 61 62 63", "unexpected EOF"},
      {"option value past entry", Err<VaultConfiguration>(), "1A 04 0A 00 12 05 61 62 63 64 65", "unexpected EOF"},
      {"eleven-byte varint", Err<Secret>(), "20 FF FF FF FF FF FF FF FF FF FF 01", "proto: integer overflow"},
      {"negative length", Err<Secret>(), "0A 80 80 80 80 08", "proto: negative length found during unmarshaling"},
      {"wire type 7", Err<Secret>(), "4F", "proto: illegal wireType 7"},
      {"end group in entry", Err<VaultConfiguration>(), "1A 01 1C", "proto: unexpected end of group"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.hex), c.error) << c.name;
}

TEST(VaultCopy, DeepCopy) {
  // The input holds SecretId i, Secret ss and an unknown field 9, so the equality check and the
  // re-encoding also cover unknown bytes.
  Credential c = Decode<Credential>("0A 01 69 22 02 73 73 48 01");
  Credential copy = c.CloneVT();
  EXPECT_EQ(copy, c);
  // Writing through mut() on the copy must leave the source's bytes as ss, so the two do not share
  // storage.
  copy.Secret.mut()[0] = 'x';
  EXPECT_EQ(c.Secret.view(), "ss");
  EXPECT_EQ(Encode(copy), NormHex("0A 01 69 22 02 78 73 48 01"));

  Credential empty;
  empty.Secret = vt::Bytes(std::string());
  // A present empty value stays present in the clone, and a nil value stays nil.
  EXPECT_FALSE(empty.CloneVT().Secret.IsNil());
  EXPECT_TRUE(Credential{}.CloneVT().Secret.IsNil());

  VaultConfiguration v;
  v.Options["a"] = "1";
  // The options map is copied, so changing the copy's entry leaves 1 in the source.
  VaultConfiguration vcopy = v.CloneVT();
  vcopy.Options["a"] = "2";
  EXPECT_EQ(v.Options["a"], "1");
  // Cloning a null pointer yields null.
  EXPECT_FALSE(vt::Ptr<Credential>().CloneVT());
}

TEST(VaultEnums, Names) {
  EXPECT_EQ(CredentialType_Name(CredentialType::private_key), "private_key");
  EXPECT_EQ(CredentialType_Name(CredentialType::env), "env");
  // A number with no name, here 11, comes back as its decimal text.
  EXPECT_EQ(CredentialType_Name(static_cast<CredentialType>(11)), "11");
  EXPECT_EQ(SecretEncoding_Name(SecretEncoding::encoding_json), "encoding_json");
  EXPECT_EQ(VaultType_Name(VaultType::HashiCorp), "HashiCorp");
  EXPECT_EQ(VaultType_Name(VaultType::None), "None");
  // The name maps hold 11, 4 and 10 entries, and the value maps go the other way, from name to
  // number.
  EXPECT_EQ(CredentialType_name().size(), 11u);
  EXPECT_EQ(SecretEncoding_name().size(), 4u);
  EXPECT_EQ(VaultType_name().size(), 10u);
  EXPECT_EQ(CredentialType_value().at("aws_ec2_ssm_session"), 8);
  EXPECT_EQ(VaultType_value().at("GCPBerglas"), 8);
}

TEST(VaultSchema, Registration) {
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  const auto* file = pool->FindFileByName("vault.proto");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->package(), "brastel.providers.v1");
  EXPECT_EQ(file->dependency_count(), 0);
  const std::vector<std::string> enums = {"CredentialType", "SecretEncoding", "VaultType"};
  ASSERT_EQ(file->enum_type_count(), 3);
  // enum_type(i) follows the order of declaration in the schema.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(file->enum_type(i)->name(), enums[static_cast<size_t>(i)]);
  const std::vector<std::string> order = {"SecretID", "Secret", "Empty", "VaultInfo", "Credential", "VaultConfiguration"};
  ASSERT_EQ(file->message_type_count(), static_cast<int>(order.size()));
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(file->message_type(static_cast<int>(i))->name(), order[i]);
  ASSERT_EQ(file->service_count(), 1);
  EXPECT_EQ(file->service(0)->name(), "Vault");
  EXPECT_EQ(file->service(0)->method_count(), 3);
  // Because number 5 is reserved, an input carrying field 5 is kept as unknown bytes by the
  // decoder.
  EXPECT_TRUE(pool->FindMessageTypeByName("brastel.providers.v1.Credential")->IsReservedNumber(5));
  // The JSON name is the lower-camel form of the snake_case field name.
  EXPECT_EQ(pool->FindFieldByName("brastel.providers.v1.Credential.private_key_path")->json_name(), "privateKeyPath");
}

}  // namespace
