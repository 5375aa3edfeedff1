// The generated codec's general rules on the generator's test schema (vttest.proto): exact
// encodings of every kind of field, the decoder's rules and error texts, merging, absence,
// unknown fields, copies, the depth limit, names, and the descriptor-based text and JSON forms.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "tests/proto/runtime/hex.h"
#include "vtmaps.vt.h"
#include "vttest.vt.h"

namespace {

using vttest_util::Hex;
using vttest_util::Norm;
using vttest_util::Rep;
using vttest_util::ToHex;

using vttest::Choice;
using vttest::Clash;
using vttest::Level;
using vttest::Lists;
using vttest::Maps;
using vttest::Node;
using vttest::Scalars;

// Returns the record's encoding as hex text, for comparison with expected strings.
template <class M>
std::string Enc(const M& m) {
  return ToHex(m.MarshalVT());
}

// Decodes hex into a new record. A failure is reported through EXPECT_FALSE but does not stop the
// test, and whatever was decoded before the error is still returned.
template <class M>
M Dec(std::string_view hex) {
  M m;
  utils::Error err = m.UnmarshalVT(Hex(hex));
  EXPECT_FALSE(err) << hex << ": " << err.Message();
  return m;
}

// Decodes into a fresh record and returns only the error's message text, so tests can compare the
// exact wording.
template <class M>
std::string DecErr(std::string_view hex) {
  M m;
  return m.UnmarshalVT(Hex(hex)).Message();
}

// One encoding case: a label for failure messages, a function that produces hex, and the expected
// hex.
struct EncodeCase {
  const char* name;
  std::function<std::string()> encode;
  std::string hex;
};

void RunEncodeCases(const std::vector<EncodeCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(c.encode(), Norm(c.hex)) << c.name;
}

// Wraps a fill function into an encoder that builds a new default record on every call. The fill
// is captured by value, so the lambda stays valid after the caller's temporary is gone.
template <class M>
std::function<std::string()> EncodeOf(std::function<void(M&)> fill) {
  return [fill] {
    M m;
    fill(m);
    return Enc(m);
  };
}

// Each scalar kind gets its exact encoding. A negative int32 is sign-extended to 10 bytes. sint
// values are zigzag-coded, so -1 becomes 1 and -2 becomes 3. 300 becomes "AC 02" (low seven bits
// 0x2C with the continuation bit, then 2). The highest field number, 2^29-1, needs the five-byte
// tag "F8 FF FF FF 0F".
TEST(Encode, Scalars) {
  using S = Scalars;
  RunEncodeCases({
      {"empty", EncodeOf<S>([](S&) {}), ""},
      {"int32 -1 sign-extended", EncodeOf<S>([](S& m) { m.I32 = -1; }), "08 " + Rep("FF", 9) + "01"},
      {"int64 -2", EncodeOf<S>([](S& m) { m.I64 = -2; }), "10 FE " + Rep("FF", 8) + "01"},
      {"uint32 300", EncodeOf<S>([](S& m) { m.U32 = 300; }), "18 AC 02"},
      {"uint64 2^63", EncodeOf<S>([](S& m) { m.U64 = 1ull << 63; }), "20 " + Rep("80", 9) + "01"},
      {"sint32 -1", EncodeOf<S>([](S& m) { m.S32 = -1; }), "28 01"},
      {"sint32 min", EncodeOf<S>([](S& m) { m.S32 = std::numeric_limits<int32_t>::min(); }), "28 FF FF FF FF 0F"},
      {"sint64 -2", EncodeOf<S>([](S& m) { m.S64 = -2; }), "30 03"},
      {"fixed32", EncodeOf<S>([](S& m) { m.F32 = 1; }), "3D 01 00 00 00"},
      {"fixed64", EncodeOf<S>([](S& m) { m.F64 = 2; }), "41 02 00 00 00 00 00 00 00"},
      {"sfixed32 -1", EncodeOf<S>([](S& m) { m.Sf32 = -1; }), "4D FF FF FF FF"},
      {"sfixed64 -1", EncodeOf<S>([](S& m) { m.Sf64 = -1; }), "51 " + Rep("FF", 8)},
      {"double 1.5", EncodeOf<S>([](S& m) { m.Dbl = 1.5; }), "59 00 00 00 00 00 00 F8 3F"},
      {"double -0 is written", EncodeOf<S>([](S& m) { m.Dbl = -0.0; }), "59 00 00 00 00 00 00 00 80"},
      {"float 1", EncodeOf<S>([](S& m) { m.Flt = 1.0f; }), "65 00 00 80 3F"},
      {"bool", EncodeOf<S>([](S& m) { m.Flag = true; }), "68 01"},
      {"string", EncodeOf<S>([](S& m) { m.Text = "hi"; }), "72 02 68 69"},
      {"bytes present empty not written", EncodeOf<S>([](S& m) { m.Data = vt::Bytes(""); }), ""},
      {"bytes", EncodeOf<S>([](S& m) { m.Data = vt::Bytes(std::string(1, '\0')); }), "7A 01 00"},
      {"enum with two-byte tag", EncodeOf<S>([](S& m) { m.Level = Level::HIGH; }), "80 01 02"},
      {"enum -1", EncodeOf<S>([](S& m) { m.Level = static_cast<Level>(-1); }), "80 01 " + Rep("FF", 9) + "01"},
      {"field 2047", EncodeOf<S>([](S& m) { m.FarText = "x"; }), "FA 7F 01 78"},
      {"highest field number", EncodeOf<S>([](S& m) { m.Last = 1; }), "F8 FF FF FF 0F 01"},
      {"ascending field order", EncodeOf<S>([](S& m) {
         // Last, Text and I32 are assigned in reverse, but they come out in field order 1, 14 and
         // then the highest number.
         m.Last = 2;
         m.Text = "a";
         m.I32 = 1;
       }),
       "08 01 72 01 61 F8 FF FF FF 0F 02"},
  });
}

// Packed lists write one length-delimited run: {1, -1} has length 0B, that is 1 + 10 bytes.
// Strings, bytes and records write one tagged element each, and the unpacked field (17, "88 01")
// writes one tag per value.
TEST(Encode, Lists) {
  using L = Lists;
  RunEncodeCases({
      {"empty lists write nothing", EncodeOf<L>([](L&) {}), ""},
      {"packed int32", EncodeOf<L>([](L& m) { m.I32 = {1, -1}; }), "0A 0B 01 " + Rep("FF", 9) + "01"},
      {"packed sint32", EncodeOf<L>([](L& m) { m.S32 = {-1, 1}; }), "2A 02 01 02"},
      {"packed fixed32", EncodeOf<L>([](L& m) { m.F32 = {1, 2}; }), "3A 08 01 00 00 00 02 00 00 00"},
      {"packed double", EncodeOf<L>([](L& m) { m.Dbl = {1.0}; }), "5A 08 00 00 00 00 00 00 F0 3F"},
      {"packed bool", EncodeOf<L>([](L& m) { m.Flag = {true, false, true}; }), "6A 03 01 00 01"},
      {"packed enum", EncodeOf<L>([](L& m) { m.Level = {Level::LOW, Level::HIGH}; }), "82 01 02 01 02"},
      {"strings, empty one too", EncodeOf<L>([](L& m) { m.Text = {"", "x"}; }), "72 00 72 01 78"},
      {"bytes, nil and empty alike", EncodeOf<L>([](L& m) { m.Data = {vt::Bytes(), vt::Bytes("")}; }), "7A 00 7A 00"},
      {"unpacked", EncodeOf<L>([](L& m) { m.Unpacked = {1, 2}; }), "88 01 01 88 01 02"},
      {"records, absent element as empty", EncodeOf<L>([](L& m) {
         // The default-constructed element is an absent record, written as an empty record "92 01
         // 00", so it still keeps its position.
         m.Nodes.emplace_back();
         Node n;
         n.Name = "a";
         m.Nodes.emplace_back(n);
       }),
       "92 01 00 92 01 03 0A 01 61"},
  });
}

// Every map entry writes its key as field 1 and its value as field 2, even when they are zero or
// empty, unlike plain fields. For the key -1, the entry length 0E is 1 + 10 for the key plus 3 for
// the value "a".
TEST(Encode, Maps) {
  using M = Maps;
  RunEncodeCases({
      {"empty key and value written", EncodeOf<M>([](M& m) { m.Ss[""] = ""; }), "0A 04 0A 00 12 00"},
      {"int32 key -1", EncodeOf<M>([](M& m) { m.I32S[-1] = "a"; }), "12 0E 08 " + Rep("FF", 9) + "01 12 01 61"},
      {"zero key and value", EncodeOf<M>([](M& m) { m.I64I64[0] = 0; }), "1A 04 08 00 10 00"},
      {"nil bytes value", EncodeOf<M>([](M& m) { m.U32B[1] = vt::Bytes(); }), "22 04 08 01 12 00"},
      {"absent record value", EncodeOf<M>([](M& m) { m.U64N[2]; }), "2A 04 08 02 12 00"},
      {"sint keys and values", EncodeOf<M>([](M& m) { m.Zz[-1] = -1; }), "32 04 08 01 10 01"},
      {"fixed keys and values", EncodeOf<M>([](M& m) { m.Ff[1] = 2; }), "3A 0E 0D 01 00 00 00 11 02 00 00 00 00 00 00 00"},
      {"sfixed32 to double", EncodeOf<M>([](M& m) { m.Sfd[-1] = 0.5; }), "42 0E 0D FF FF FF FF 11 00 00 00 00 00 00 E0 3F"},
      {"bool to float", EncodeOf<M>([](M& m) { m.Bf[true] = 1.0f; }), "4A 07 08 01 15 00 00 80 3F"},
      {"string to enum", EncodeOf<M>([](M& m) { m.Se["a"] = Level::HIGH; }), "52 05 0A 01 61 10 02"},
      {"string to empty record", EncodeOf<M>([](M& m) { m.Sn["a"] = vt::Ptr<Node>::Make(); }), "5A 05 0A 01 61 12 00"},
      {"entries in key order", EncodeOf<M>([](M& m) {
         // Inserting "b" before "a" still writes "a" first, because entries come out in key order.
         m.Ss["b"] = "2";
         m.Ss["a"] = "1";
       }),
       "0A 06 0A 01 61 12 01 31 0A 06 0A 01 62 12 01 32"},
  });
}

// A oneof member is written whenever its case is set, even when it is zero or empty. Proto3
// optional fields are written once they hold a value. Plain bytes and texts at their defaults are
// not written.
TEST(Encode, OneofAndOptional) {
  using C = Choice;
  RunEncodeCases({
      {"nothing set", EncodeOf<C>([](C&) {}), ""},
      {"empty word is written", EncodeOf<C>([](C& m) { m.set_Word(""); }), "12 00"},
      {"zero number is written", EncodeOf<C>([](C& m) { m.set_Number(0); }), "18 00"},
      {"empty node", EncodeOf<C>([](C& m) { m.set_Node(vt::Ptr<Node>::Make()); }), "22 00"},
      {"nil blob still written", EncodeOf<C>([](C& m) { m.set_Blob(vt::Bytes()); }), "2A 00"},
      {"member without its case is not written", EncodeOf<C>([](C& m) { m.Word = "x"; }), ""},
      {"setting another member clears", EncodeOf<C>([](C& m) {
         // set_Number switches the case away from Word, so only field 3 is written.
         m.set_Word("x");
         m.set_Number(1);
       }),
       "18 01"},
      {"optional zero is written", EncodeOf<C>([](C& m) { m.Maybe = 0; }), "30 00"},
      {"optional empty text", EncodeOf<C>([](C& m) { m.MaybeText = ""; }), "3A 00"},
      {"optional empty bytes", EncodeOf<C>([](C& m) { m.MaybeData = vt::Bytes(""); }), "42 00"},
      {"optional nil bytes", EncodeOf<C>([](C& m) { m.MaybeData = vt::Bytes(); }), ""},
      {"order", EncodeOf<C>([](C& m) {
         // Before (1), Number (3) and Maybe (6) come out in field order, whatever the order of
         // assignment.
         m.Maybe = 2;
         m.set_Number(1);
         m.Before = "x";
       }),
       "0A 01 78 18 01 30 02"},
  });
}

// One decoding error case: a label, a decoder that returns the message, the input hex, and the
// expected error text.
struct ErrCase {
  const char* name;
  std::function<std::string(std::string_view)> decode;
  std::string hex;
  std::string err;
};

// The exact error texts of the decoder. "80 80 80 80 40" is the tag 2^34, whose field number 2^31
// prints as a negative int32. Ten FF bytes overflow a varint, while nine FF bytes only run out of
// input. Lengths of 2^31 or 2^32, or lengths whose end position would pass 2^31-1, all give the
// negative-length text.
TEST(Decode, Errors) {
  auto scalars = [](std::string_view h) { return DecErr<Scalars>(h); };
  auto lists = [](std::string_view h) { return DecErr<Lists>(h); };
  auto maps = [](std::string_view h) { return DecErr<Maps>(h); };
  auto node = [](std::string_view h) { return DecErr<Node>(h); };
  auto clash = [](std::string_view h) { return DecErr<Clash>(h); };
  const std::string kNeg = "proto: negative length found during unmarshaling";
  const std::vector<ErrCase> cases = {
      {"tag 0", scalars, "00", "proto: Scalars: illegal tag 0 (wire type 0)"},
      {"tag 0 wire type 2", scalars, "02", "proto: Scalars: illegal tag 0 (wire type 2)"},
      {"end group field 0", scalars, "04", "proto: Scalars: wiretype end group for non-group"},
      {"end group field 1", scalars, "0C", "proto: Scalars: wiretype end group for non-group"},
      {"negative field number", scalars, "80 80 80 80 40", "proto: Scalars: illegal tag -2147483648 (wire type 0)"},
      {"tag cut", scalars, "80", "unexpected EOF"},
      {"value missing", scalars, "08", "unexpected EOF"},
      {"value overflow", scalars, "08 " + Rep("FF", 10), "proto: integer overflow"},
      {"value cut after nine bytes", scalars, "08 " + Rep("FF", 9), "unexpected EOF"},
      {"tag overflow", scalars, Rep("FF", 10) + "01", "proto: integer overflow"},
      {"wrong wire type", scalars, "0A 00", "proto: wrong wireType = 2 for field I32"},
      {"wrong wire type for text", scalars, "70 01", "proto: wrong wireType = 0 for field Text"},
      {"wrong wire type for fixed32", scalars, "38 01", "proto: wrong wireType = 0 for field F32"},
      {"wrong wire type two-byte tag", scalars, "82 01 00", "proto: wrong wireType = 2 for field Level"},
      {"text past end", scalars, "72 05 61", "unexpected EOF"},
      {"length 2^31", scalars, "72 80 80 80 80 08", kNeg},
      {"length 2^32", scalars, "72 80 80 80 80 10", kNeg},
      {"end position past 2^31-1", scalars, "72 FF FF FF FF 07", kNeg},
      {"fixed32 cut", scalars, "3D 01 02", "unexpected EOF"},
      {"fixed64 cut", scalars, "41 01", "unexpected EOF"},
      {"unknown wire type 6", scalars, "A6 06", "proto: illegal wireType 6"},
      {"unknown wire type 7", scalars, "A7 06", "proto: illegal wireType 7"},
      {"unknown end group", scalars, "A4 06", "proto: Scalars: wiretype end group for non-group"},
      {"unknown group not closed", scalars, "A3 06 08 01", "unexpected EOF"},
      {"unknown group with wire type 6", scalars, "A3 06 0E", "proto: illegal wireType 6"},
      {"unknown length past end", scalars, "A2 06 05 61", "unexpected EOF"},
      {"packed varint past its run", lists, "0A 01 81 01", "unexpected EOF"},
      {"packed fixed32 run not whole", lists, "3A 03 01 02 03", "unexpected EOF"},
      {"list wrong wire type", lists, "09 01 02 03 04 05 06 07 08", "proto: wrong wireType = 1 for field I32"},
      {"fixed list wrong wire type", lists, "38 01", "proto: wrong wireType = 0 for field F32"},
      {"map wrong wire type", maps, "08 01", "proto: wrong wireType = 0 for field Ss"},
      {"map key past its entry", maps, "0A 02 0A 05 00 00 00 00 00", "unexpected EOF"},
      {"map value past its entry", maps, "0A 04 0A 00 12 01 61", "unexpected EOF"},
      {"map varint past its entry", maps, "1A 02 08 96 01", "unexpected EOF"},
      {"map skipped field past its entry", maps, "0A 02 18 96 01", "unexpected EOF"},
      {"map end group without group", maps, "0A 01 1C", "proto: unexpected end of group"},
      {"map field wire type 7", maps, "0A 01 1F", "proto: illegal wireType 7"},
      {"map entry length past end", maps, "0A 05 0A 00", "unexpected EOF"},
      {"map value error unchanged", maps, "5A 04 12 02 00 00", "proto: Node: illegal tag 0 (wire type 0)"},
      {"nested error unchanged", node, "1A 01 00", "proto: Node: illegal tag 0 (wire type 0)"},
      {"nested wrong wire type", node, "32 02 08 01", "proto: wrong wireType = 0 for field Note"},
      {"imported record error", node, "3A 02 10 01 3A 01 0C", "proto: Tag: wiretype end group for non-group"},
      {"renamed member keeps its name", clash, "18 01", "proto: wrong wireType = 0 for field String"},
      {"x_1", clash, "38 01", "proto: wrong wireType = 0 for field X_1"},
      {"size_v_t", clash, "28 01", "proto: wrong wireType = 0 for field SizeVT"},
      {"singleValue", clash, "42 00", "proto: wrong wireType = 2 for field SingleValue"},
      {"code_v2", clash, "48 00", "proto: wrong wireType = 0 for field CodeV2"},
  };
  // Each case's decoder turns its hex into an error message, which must match exactly.
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.hex), c.err) << c.name;
}

TEST(Decode, Numbers) {
  // The 10-byte sign-extended form of -1 decodes back to -1.
  EXPECT_EQ(Dec<Scalars>("08 " + Rep("FF", 9) + "01").I32, -1);
  EXPECT_EQ(Dec<Scalars>("08 85 80 80 80 10").I32, 5);  // low 32 bits of 2^32 + 5
  EXPECT_EQ(Dec<Scalars>("18 85 80 80 80 10").U32, 5u);
  EXPECT_EQ(Dec<Scalars>("10 " + Rep("FF", 9) + "01").I64, -1);
  EXPECT_EQ(Dec<Scalars>("28 FF FF FF FF 0F").S32, std::numeric_limits<int32_t>::min());
  EXPECT_EQ(Dec<Scalars>("30 03").S64, -2);
  EXPECT_EQ(Dec<Scalars>("4D FE FF FF FF").Sf32, -2);
  EXPECT_EQ(Dec<Scalars>("59 00 00 00 00 00 00 F8 3F").Dbl, 1.5);
  EXPECT_TRUE(std::signbit(Dec<Scalars>("59 00 00 00 00 00 00 00 80").Dbl));
  EXPECT_EQ(Dec<Scalars>("65 00 00 80 3F").Flt, 1.0f);
  EXPECT_TRUE(Dec<Scalars>("68 02").Flag);
  EXPECT_TRUE(Dec<Scalars>("68 80 80 80 80 10").Flag);  // only bit 32 set
  EXPECT_FALSE(Dec<Scalars>("68 01 68 00").Flag);       // the last one wins
  EXPECT_EQ(Dec<Scalars>("80 01 63").Level, static_cast<Level>(99));  // open enum
  EXPECT_EQ(Dec<Scalars>("80 01 " + Rep("FF", 9) + "01").Level, static_cast<Level>(-1));
  EXPECT_EQ(Dec<Scalars>("FA 7F 01 78").FarText, "x");
  // The value 7 lands in the field whose number is 2^29-1, the highest one allowed.
  EXPECT_EQ(Dec<Scalars>("F8 FF FF FF 0F 07").Last, 7);
  // A field number of 2^32 + 1 is field 1.
  EXPECT_EQ(Dec<Scalars>("88 80 80 80 80 01 05").I32, 5);
}

TEST(Decode, TextsAndBytes) {
  // A non-repeated text seen twice keeps the last value, "b".
  EXPECT_EQ(Dec<Scalars>("72 01 61 72 01 62").Text, "b");
  Scalars s = Dec<Scalars>("7A 00");
  // "7A 00" leaves Data present but empty, while an absent field leaves it nil, as the next check
  // shows.
  EXPECT_FALSE(s.Data.IsNil());
  EXPECT_TRUE(s.Data.empty());
  EXPECT_TRUE(Dec<Scalars>("").Data.IsNil());
  // Invalid UTF-8 is kept and written back byte for byte.
  const std::string raw = "72 03 FF FE 00 7A 02 C3 28";
  // The expected string is built with an explicit length of 3 so the embedded NUL byte is kept.
  EXPECT_EQ(Dec<Scalars>(raw).Text, std::string("\xff\xfe\x00", 3));
  EXPECT_EQ(Enc(Dec<Scalars>(raw)), Norm(raw));
  Lists l = Dec<Lists>("72 02 C3 28 72 00");
  // Invalid UTF-8 is also kept in list elements, next to a valid empty string.
  EXPECT_EQ(l.Text, (std::vector<std::string>{"\xc3\x28", ""}));
}

TEST(Decode, Lists) {
  // A packed run of length 0 adds no elements.
  EXPECT_TRUE(Dec<Lists>("0A 00").I32.empty());
  // Unpacked values and a packed run of the same field append in stream order.
  EXPECT_EQ(Dec<Lists>("08 01 0A 02 02 03 08 04").I32, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(Dec<Lists>("0A 0A " + Rep("FF", 9) + "01").I32, (std::vector<int32_t>{-1}));
  // The unpacked field also accepts a packed run ("8A 01", wire type 2) and appends its values.
  EXPECT_EQ(Dec<Lists>("88 01 05 8A 01 02 06 07").Unpacked, (std::vector<int32_t>{5, 6, 7}));
  // Fixed32 lists take both the single-value form ("3D") and the packed form ("3A").
  EXPECT_EQ(Dec<Lists>("3D 01 00 00 00 3A 04 02 00 00 00").F32, (std::vector<uint32_t>{1, 2}));
  // Inside a packed bool run, any nonzero value (here 5) is true.
  EXPECT_EQ(Dec<Lists>("6A 02 00 05").Flag, (std::vector<bool>{false, true}));
  // Enum lists keep values with no name, such as 7.
  EXPECT_EQ(Dec<Lists>("82 01 02 01 07").Level, (std::vector<Level>{Level::LOW, static_cast<Level>(7)}));
  Lists nodes = Dec<Lists>("92 01 00 92 01 03 0A 01 61");
  ASSERT_EQ(nodes.Nodes.size(), 2u);
  ASSERT_TRUE(nodes.Nodes[0]);  // an empty element comes back present
  EXPECT_EQ(*nodes.Nodes[0], Node());
  EXPECT_EQ(nodes.Nodes[1]->Name, "a");
  // Runs of one list broken by other fields, and a tag written in more bytes than needed, still
  // give every element in order.
  Lists runs = Dec<Lists>(
      "92 01 03 0A 01 61  92 01 03 0A 01 62  08 01  92 01 03 0A 01 63  92 81 00 03 0A 01 64  92 01 03 0A 01 65"
      "72 01 78  72 01 79  08 02  72 00");
  // The fourth Nodes element uses the three-byte tag "92 81 00", which still means field 18 with
  // wire type 2.
  ASSERT_EQ(runs.Nodes.size(), 5u);
  std::string names;
  for (const auto& n : runs.Nodes) names += n->Name;
  EXPECT_EQ(names, "abcde");
  EXPECT_EQ(runs.I32, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(runs.Text, (std::vector<std::string>{"x", "y", ""}));
  // A long run followed by a large other field: the room reserved from the bytes left is far
  // more than the run needs, and is given back once the run ends.
  Lists big;
  // 300 records with one-letter names form a long run of field 18.
  for (int i = 0; i < 300; ++i) big.Nodes.emplace_back(vt::Ptr<Node>::Make())->Name = "n";
  // The length "A0 8D 06" is 32 + 13·128 + 6·16384 = 100000, which matches the payload that
  // follows.
  big.unknown_fields = Hex("9A 01 A0 8D 06") + std::string(100000, 'd');  // field 19, after the run
  Lists got;
  // The record is encoded and decoded, and the copy must equal the original, unknown field
  // included.
  ASSERT_FALSE(got.UnmarshalVT(big.MarshalVT()));
  EXPECT_EQ(got, big);
  // Capacity must stay close to the element count, or the room reserved for the run was not given
  // back.
  EXPECT_LE(got.Nodes.capacity(), 2 * got.Nodes.size() + 64);
}

// Decoded records hand their strings' blocks back to the thread when they are let go, and the
// next decodes take them: whatever the blocks' sizes, every decode gives the same values, built
// records and absent elements are freed as before, and a thread's cached blocks go back to the
// heap when it ends (the sanitizer build's leak checker sees it).
TEST(Decode, ReusedStringBlocks) {
  // Builds a list of n nodes with names of length i·3 mod 301, from 0 to 300 bytes. Every 50th
  // node gets a child and every 9th node gets a Meta note, so records of mixed shape and size are
  // freed and reused.
  auto build = [](size_t n, bool longFirst) {
    vt::Ptr<Lists> l = vt::Ptr<Lists>::Make();
    for (size_t i = 0; i < n; ++i) {
      auto& e = l->Nodes.emplace_back(vt::Ptr<Node>::Make());
      // Names from empty to past the largest cached block, in both orders.
      const size_t len = longFirst ? (n - i) * 3 % 301 : i * 3 % 301;
      e->Name = std::string(len, static_cast<char>('a' + i % 26));
      if (i % 50 == 0) e->Children.emplace_back(vt::Ptr<Node>::Make())->Name = std::string(40, 'c');
      if (i % 9 == 0) e->Meta.mut().Note = std::string(20 + i % 30, 'm');
    }
    return l;
  };
  // "long list again" repeats the first long case, so it decodes when blocks from earlier cases
  // are already cached.
  const struct {
    const char* name;
    size_t n;
    bool longFirst;
  } cases[] = {
      {"short list", 5, false}, {"long list", 400, false}, {"long list, long names first", 400, true},
      {"long list again", 400, false},
  };
  // Each case is decoded twice from the same bytes, so the second round reuses blocks freed by the
  // first. Both rounds must re-encode to the same bytes and equal a freshly built list.
  auto roundTrips = [&] {
    for (const auto& c : cases) {
      const std::string bytes = build(c.n, c.longFirst)->MarshalVT();
      for (int round = 0; round < 2; ++round) {
        vt::Ptr<Lists> d = vt::Ptr<Lists>::Make();
        ASSERT_FALSE(d->UnmarshalVT(bytes)) << c.name;
        EXPECT_EQ(d->MarshalVT(), bytes) << c.name << " round " << round;
        EXPECT_EQ(*d, *build(c.n, c.longFirst)) << c.name << " round " << round;
      }
    }
  };
  roundTrips();
  // The same round trips on a new thread start with an empty cache, and that thread's cache is
  // released when the thread ends.
  std::thread(roundTrips).join();

  // The block of a decoded string serves the next decoded string that fits it.
  if (vt::internal::kRecordCache) {
    // Emptying the cache first makes the block reuse below predictable.
    vt::internal::ReleaseRecordCache();
    const std::string bytes = build(2, false)->MarshalVT();  // names of 0 and 3 bytes
    Lists one;
    one.Nodes.emplace_back(vt::Ptr<Node>::Make())->Name = std::string(40, 'x');
    const std::string longName = one.MarshalVT();
    Lists a;
    ASSERT_FALSE(a.UnmarshalVT(longName));
    // Remember the address of the 40-byte name's block before the record is freed.
    const char* block = a.Nodes[0]->Name.data();
    // Clearing the list frees the node, and its name block is handed back to this thread.
    a.Nodes.clear();
    Lists b;
    ASSERT_FALSE(b.UnmarshalVT(longName));
    // The next 40-byte name decoded lands in the very same block.
    EXPECT_EQ(b.Nodes[0]->Name.data(), block);
    EXPECT_EQ(b.Nodes[0]->Name, std::string(40, 'x'));
    // Decoding the shorter names into b afterwards must still succeed.
    ASSERT_FALSE(b.UnmarshalVT(bytes));
    // Releasing the cache keeps these blocks from carrying over into later tests.
    vt::internal::ReleaseRecordCache();
  }

  // Absent elements in a long built list.
  vt::Ptr<Lists> holes = build(300, false);
  // Every 7th node is made absent, then the whole list is destroyed with its holes.
  for (size_t i = 0; i < holes->Nodes.size(); i += 7) holes->Nodes[i].reset();
  holes.reset();
  EXPECT_FALSE(holes);

  // A decode that fails part way keeps the elements read so far.
  for (size_t n : {3, 300}) {
    // n = 3 and n = 300 test a short list and a long one.
    std::string bytes = build(n, false)->MarshalVT();
    // The extra element has length 2 and holds a Name tag with length 9, so it runs past the end.
    bytes += "\x92\x01\x02\x0a\x09";  // one more element whose name runs past its end
    Lists l;
    EXPECT_EQ(l.UnmarshalVT(bytes).Message(), "unexpected EOF");
    // The failing element is already appended when the error occurs, so the list holds n + 1
    // nodes.
    EXPECT_EQ(l.Nodes.size(), n + 1) << n;
  }
}

// A decoded record let go through vt::Ptr is kept, with its strings' blocks, for the thread's
// next decoded record of its type: that one starts out equal to a new record whatever the first
// held (every kind of member, unknown fields), and decodes as a new one would.
Node Sample();

// Decodes the same bytes three times: into a plain record (the reference), into a first pooled
// record that is then freed, and into the next pooled record. When the cache is on, the freed
// record must come back as the next one. Either way, the next record must start out equal to a
// default record and decode to the reference.
template <class M>
void CheckKeptRecord(const char* name, const std::string& bytes) {
  M want;
  ASSERT_FALSE(want.UnmarshalVT(bytes)) << name;
  vt::Ptr<M> first = vt::internal::MakeDecoded<M>();
  ASSERT_FALSE(first->UnmarshalVT(bytes)) << name;
  // Kept only as an address for the comparison below, and never dereferenced after the reset.
  const M* kept = first.get();
  first.reset();
  vt::Ptr<M> next = vt::internal::MakeDecoded<M>();
  // With the cache off, MakeDecoded need not return the same address, so only the values are
  // checked.
  if (vt::internal::kRecordCache) {
    EXPECT_EQ(next.get(), kept) << name;
  }
  EXPECT_TRUE(*next == M()) << name;
  ASSERT_FALSE(next->UnmarshalVT(bytes)) << name;
  EXPECT_TRUE(*next == want) << name;
}

TEST(Decode, KeptRecordsComeBackNew) {
  // Field 100 as a varint ("A0 06"), appended so the kept record also held unknown bytes that must
  // not leak into the next one.
  const std::string unknown = Hex("A0 06 01");
  // Every scalar member is set away from its default, with text and bytes long enough to need
  // their own blocks.
  Scalars s;
  s.I32 = -1;
  s.I64 = 2;
  s.U32 = 3;
  s.U64 = 4;
  s.S32 = -5;
  s.S64 = -6;
  s.F32 = 7;
  s.F64 = 8;
  s.Sf32 = -9;
  s.Sf64 = -10;
  s.Dbl = 1.5;
  s.Flt = 2.5f;
  s.Flag = true;
  s.Text = std::string(40, 't');
  s.Data = vt::Bytes(std::string(20, 'd'));
  s.Level = Level::HIGH;
  s.FarText = "far";
  s.Last = 11;
  CheckKeptRecord<Scalars>("scalars", s.MarshalVT() + unknown);
  CheckKeptRecord<Node>("node", Sample().MarshalVT() + unknown);
  // Each choice leaves a different oneof member set alongside the optional fields. This checks
  // that a reused record starts with no case and with no optional values.
  const struct {
    const char* name;
    std::string hex;
  } choices[] = {
      {"oneof text", "0A 14 " + Rep("62", 20) + " 12 12 " + Rep("77", 18) + " 30 07 3A 11 " + Rep("6D", 17) + " 42 00"},
      {"oneof number", "18 05 3A 00 42 02 01 02"},
      {"oneof record", "22 05 0A 03 61 62 63 4A 02 10 01"},
      {"oneof bytes", "2A 11 " + Rep("00", 17) + " 30 00"},
  };
  for (const auto& c : choices) CheckKeptRecord<Choice>(c.name, Hex(c.hex) + unknown);
  vttest::maps::Item item;
  item.Name = std::string(100, 'i');
  // A type from a schema file that tracks map presence also goes through the keep-and-reuse path.
  CheckKeptRecord<vttest::maps::Item>("record of a file with map presence", item.MarshalVT());

  // More decoded records than the thread keeps: the rest are freed as before, and every decode
  // still gives the same values.
  Lists big;
  // 15000 nodes with names of 120 to 219 bytes, plus a child on every 100th, so the decoder frees
  // more records than the thread keeps.
  for (int i = 0; i < 15000; ++i) {
    auto& n = big.Nodes.emplace_back(vt::Ptr<Node>::Make());
    n->Name = std::string(120 + i % 100, static_cast<char>('a' + i % 26));
    if (i % 100 == 0) n->Children.emplace_back(vt::Ptr<Node>::Make())->Name = "child";
  }
  const std::string bytes = big.MarshalVT();
  for (int round = 0; round < 2; ++round) {
    Lists d;
    ASSERT_FALSE(d.UnmarshalVT(bytes));
    EXPECT_TRUE(d == big) << "round " << round;
  }
  // Frees the kept records so later tests start with an empty cache.
  vt::internal::ReleaseRecordCache();
}

TEST(Decode, MapEntries) {
  using SS = std::map<std::string, std::string>;
  // An entry with no fields stores the empty key with the empty value.
  EXPECT_EQ(Dec<Maps>("0A 00").Ss, (SS{{"", ""}}));
  EXPECT_EQ(Dec<Maps>("0A 03 0A 01 61").Ss, (SS{{"a", ""}}));
  EXPECT_EQ(Dec<Maps>("0A 03 12 01 62").Ss, (SS{{"", "b"}}));
  EXPECT_EQ(Dec<Maps>("0A 03 08 01 61").Ss, (SS{{"a", ""}}));  // key read whatever its wire type
  EXPECT_EQ(Dec<Maps>("0A 06 0A 01 61 0A 01 62").Ss, (SS{{"b", ""}}));  // last key wins
  EXPECT_EQ(Dec<Maps>("0A 05 0A 01 61 12 00 0A 06 0A 01 61 12 01 78").Ss, (SS{{"a", "x"}}));
  // Inside the entry, tag 0 with the value 01 and field 3 with the value 5 are both skipped
  // without error, unlike tag 0 at the top level of a record.
  Maps skipped = Dec<Maps>("0A 06 00 01 18 05 0A 00");  // fields 0 and 3 of the entry dropped
  EXPECT_EQ(skipped.Ss, (SS{{"", ""}}));
  EXPECT_TRUE(skipped.unknown_fields.empty());
  // The key arrives with wire type 5 ("0D"), yet it is read as a varint, giving 7. The "12 00"
  // after it is the empty value.
  EXPECT_EQ(Dec<Maps>("12 04 0D 07 12 00").I32S, (std::map<int32_t, std::string>{{7, ""}}));
  // The second key replaces the first, and the missing value defaults to 0.
  EXPECT_EQ(Dec<Maps>("1A 04 08 01 08 02").I64I64, (std::map<int64_t, int64_t>{{2, 0}}));
  EXPECT_EQ(Dec<Maps>("3A 0E 0D 01 00 00 00 11 02 00 00 00 00 00 00 00").Ff, (std::map<uint32_t, uint64_t>{{1, 2}}));
  // A bool key with the varint 2 is true, and the missing value defaults to 0.0.
  EXPECT_EQ(Dec<Maps>("4A 02 08 02").Bf, (std::map<bool, float>{{true, 0.0f}}));
}

TEST(Decode, MapRecordValues) {
  // An entry without a value field stores a null record under the key.
  Maps absent = Dec<Maps>("2A 02 08 05");
  ASSERT_EQ(absent.U64N.count(5), 1u);
  EXPECT_FALSE(absent.U64N[5]);  // no value field: absent record
  Maps empty = Dec<Maps>("2A 04 08 05 12 00");
  ASSERT_TRUE(empty.U64N[5]);
  EXPECT_EQ(*empty.U64N[5], Node());
  // A second value replaces the first; they are not merged.
  Maps replaced = Dec<Maps>("5A 09 12 03 0A 01 61 12 02 10 01");
  ASSERT_TRUE(replaced.Sn[""]);
  EXPECT_EQ(replaced.Sn[""]->Name, "");
  EXPECT_EQ(replaced.Sn[""]->Kind, vttest::Node_Kind::BRANCH);
  // A failing entry is not stored; what came before stays.
  Maps failed;
  // The Ss entry decodes first. The Sn entry fails inside its value record, and the decode reports
  // an error.
  EXPECT_TRUE(failed.UnmarshalVT(Hex("0A 00 5A 04 12 02 00 00")));
  EXPECT_EQ(failed.Ss.size(), 1u);
  EXPECT_TRUE(failed.Sn.empty());
}

TEST(Decode, OneofAndOptional) {
  // Word then Number: the case moves to Number and Word is cleared.
  Choice switched = Dec<Choice>("12 01 61 18 05");
  EXPECT_EQ(switched.pick_case(), Choice::PickCase::kNumber);
  EXPECT_EQ(switched.Word, "");
  EXPECT_EQ(switched.Number, 5);
  // The same oneof record given twice merges: Name comes from the first and Kind from the second.
  Choice merged = Dec<Choice>("22 03 0A 01 61 22 02 10 01");
  ASSERT_TRUE(merged.Node);
  EXPECT_EQ(merged.Node->Name, "a");
  EXPECT_EQ(merged.Node->Kind, vttest::Node_Kind::BRANCH);
  // Word in between switches the case away from Node, so the second Node starts fresh without Name
  // "a". The final switch back to Node clears Word again.
  Choice restarted = Dec<Choice>("22 03 0A 01 61 12 01 62 22 02 10 01");
  ASSERT_TRUE(restarted.Node);
  EXPECT_EQ(restarted.Node->Name, "");
  EXPECT_EQ(restarted.Word, "");
  Choice empty = Dec<Choice>("");
  EXPECT_EQ(empty.pick_case(), Choice::PickCase::PICK_NOT_SET);
  // Each optional field given at its zero value becomes present, including the empty MaybeNode
  // ("4A 00"). All four are written back.
  Choice opt = Dec<Choice>("30 00 3A 00 42 00 4A 00");
  EXPECT_EQ(opt.Maybe, std::optional<int32_t>(0));
  EXPECT_EQ(opt.MaybeText, std::optional<std::string>(""));
  EXPECT_FALSE(opt.MaybeData.IsNil());
  ASSERT_TRUE(opt.MaybeNode);
  EXPECT_FALSE(Dec<Choice>("").Maybe.has_value());
  EXPECT_EQ(Enc(opt), Norm("30 00 3A 00 42 00 4A 00"));
}

TEST(Decode, UnknownFields) {
  // Field 100 ("A0 06 01") comes before I32, yet it is kept as raw bytes.
  Scalars s = Dec<Scalars>("A0 06 01 08 05");
  EXPECT_EQ(s.I32, 5);
  EXPECT_EQ(ToHex(s.unknown_fields), "A0 06 01");
  EXPECT_EQ(Enc(s), "08 05 A0 06 01");  // written after the known fields
  // Fields 8 and 9 are kept as unknown and written after Name, in the order they arrived.
  EXPECT_EQ(Enc(Dec<Node>("40 01 0A 01 61 48 02")), "0A 01 61 40 01 48 02");  // reserved numbers
  // An unknown group, from its start tag to its end tag for field 100, is kept as one raw stretch.
  EXPECT_EQ(ToHex(Dec<Scalars>("A3 06 08 01 A4 06").unknown_fields), "A3 06 08 01 A4 06");
  EXPECT_EQ(ToHex(Dec<Scalars>("A3 06 08 01 84 01").unknown_fields), "A3 06 08 01 84 01");  // group numbers not compared
  // Unknown fixed64 (wire type 1, 8 bytes) and fixed32 (wire type 5, 4 bytes) fields are kept
  // whole.
  EXPECT_EQ(ToHex(Dec<Scalars>("A1 06 01 02 03 04 05 06 07 08 A5 06 01 02 03 04").unknown_fields),
            "A1 06 01 02 03 04 05 06 07 08 A5 06 01 02 03 04");
  Scalars r = Dec<Scalars>("A0 06 01 08 05");
  // Reset also clears unknown_fields, so the record encodes to nothing.
  r.Reset();
  EXPECT_EQ(r, Scalars());
  EXPECT_EQ(Enc(r), "");
  // Empty records keep everything they receive.
  EXPECT_EQ(Enc(Dec<vttest::Empty>("08 05 12 01 61")), "08 05 12 01 61");
}

TEST(Decode, MergesIntoExisting) {
  // A second decode into the same record merges into what is already there, not into a fresh
  // record.
  Node n;
  ASSERT_FALSE(n.UnmarshalVT(Hex("0A 01 61 1A 00 32 03 0A 01 78 A0 06 01")));
  // The second input adds a child, a Meta whose Note is present but empty, another unknown field,
  // and an empty Named entry.
  ASSERT_FALSE(n.UnmarshalVT(Hex("0A 01 62 1A 00 32 02 0A 00 A0 06 02 22 00")));
  EXPECT_EQ(n.Name, "b");               // replaced
  EXPECT_EQ(n.Children.size(), 2u);     // appended
  ASSERT_TRUE(n.Meta);
  EXPECT_EQ(n.Meta->Note, "");          // merged: the second text replaces
  EXPECT_EQ(ToHex(n.unknown_fields), "A0 06 01 A0 06 02");
  EXPECT_EQ(n.Named.count(""), 1u);
  // Two occurrences of a nested record merge.
  Node merged = Dec<Node>("32 03 0A 01 61 2A 02 10 01 2A 03 0A 01 70");
  ASSERT_TRUE(merged.Parent);
  EXPECT_EQ(merged.Parent->Kind, vttest::Node_Kind::BRANCH);
  EXPECT_EQ(merged.Parent->Name, "p");
  // After a failure the record keeps what came before it.
  Node partial;
  // The child's Name claims one byte that is not there. Name "a" and the appended child stay after
  // the failure.
  EXPECT_TRUE(partial.UnmarshalVT(Hex("0A 01 61 1A 02 0A 01")));
  EXPECT_EQ(partial.Name, "a");
  EXPECT_EQ(partial.Children.size(), 1u);
}

TEST(Decode, AbsentVersusEmptyRecords) {
  Node withParent;
  withParent.Parent = vt::Ptr<Node>::Make();
  // A present but empty nested record is still written, as a tag and a zero length.
  EXPECT_EQ(Enc(withParent), "2A 00");
  EXPECT_EQ(Enc(Node()), "");
  EXPECT_TRUE(Dec<Node>("2A 00").Parent);
  EXPECT_FALSE(Dec<Node>("").Parent);
  // The static getters accept a null pointer and return the defaults: a null record, an empty text
  // and LEAF.
  EXPECT_EQ(Node::GetParent(vt::Ptr<Node>()), vt::Ptr<Node>());
  EXPECT_EQ(Node::GetName(vt::Ptr<Node>()), "");
  EXPECT_EQ(Node::GetKind(vt::Ptr<Node>()), vttest::Node_Kind::LEAF);
  vt::Ptr<Node> named(Dec<Node>("0A 01 61"));
  EXPECT_EQ(Node::GetName(named), "a");
}

// A Node covering every kind of member: an absent child next to a present one, a map with a value
// and a null value, an empty Parent, Meta and Tag filled through mut(), and one unknown field.
Node Sample() {
  Node n;
  n.Name = "root";
  n.Kind = vttest::Node_Kind::BRANCH;
  n.Children.emplace_back();
  Node child;
  child.Name = "c";
  n.Children.emplace_back(child);
  n.Named["x"] = vt::Ptr<Node>(child);
  n.Named["absent"];
  n.Parent = vt::Ptr<Node>::Make();
  n.Meta.mut().Note = "m";
  n.Tag.mut().Name = "t";
  n.Tag->Color = vttest::dep::Color::RED;
  n.unknown_fields = Hex("A0 06 01");
  return n;
}

// Changes to every kind of member of the copy must leave the original's bytes and its absent
// members as they were.
TEST(Clone, IndependentOfTheOriginal) {
  const Node original = Sample();
  const std::string before = original.MarshalVT();
  Node copy = original.CloneVT();
  EXPECT_EQ(copy, original);
  EXPECT_EQ(copy.MarshalVT(), before);
  copy.Children[1]->Name = "changed";
  copy.Children[0] = vt::Ptr<Node>::Make();
  copy.Named["x"]->Kind = vttest::Node_Kind::BRANCH;
  copy.Named["new"];
  copy.Parent->Name = "p";
  copy.Meta->Note = "n";
  copy.Tag->Color = vttest::dep::Color::GREEN;
  copy.unknown_fields.clear();
  EXPECT_EQ(original.MarshalVT(), before);
  EXPECT_FALSE(original.Children[0]);
  // at() is used instead of [] so the check cannot insert into the const map.
  EXPECT_TRUE(original.Named.at("absent") == nullptr);

  Maps m;
  m.U32B[1] = vt::Bytes("ab");
  Maps mc = m.CloneVT();
  // Appending through mut() on the copy's bytes must not reach the original's "ab".
  mc.U32B[1].mut() += "c";
  EXPECT_EQ(m.U32B[1].str(), "ab");
  Choice c;
  c.set_Node(vt::Ptr<Node>(Sample()));
  Choice cc = c.CloneVT();
  cc.Node->Name = "x";
  EXPECT_EQ(c.Node->Name, "root");
  EXPECT_EQ(cc.pick_case(), Choice::PickCase::kNode);
}

// SizeVT must predict the exact length, and both write-into-buffer forms must write exactly that
// many bytes. MarshalToVT writes from the front of the buffer, while MarshalToSizedBufferVT fills
// the buffer's end, working backwards from it.
TEST(Encode, SizeAndBufferEntryPoints) {
  Lists lists;
  lists.I64 = {-1, 0, 1ll << 40};
  lists.U64 = {1ull << 63};
  lists.S64 = {std::numeric_limits<int64_t>::min()};
  lists.F64 = {1};
  lists.Sf32 = {-5};
  lists.Sf64 = {-6};
  lists.Flt = {0.25f};
  lists.U32 = {0, 128};
  lists.Nodes = {vt::Ptr<Node>(Sample()), vt::Ptr<Node>()};
  Maps maps;
  maps.Sn["big"] = vt::Ptr<Node>(Sample());
  maps.Sn["absent"];
  maps.U64N[1ull << 40];
  maps.Se["e"] = static_cast<Level>(-3);
  Scalars big;
  big.Text = std::string(300, 'x');
  big.Data = vt::Bytes(std::string(20000, 'y'));
  big.Last = -1;
  auto check = [](const auto& m, const char* name) {
    std::string bytes = m.MarshalVT();
    // SizeVT must equal the length that MarshalVT actually produces.
    EXPECT_EQ(m.SizeVT(), bytes.size()) << name;
    // MarshalToVT: the first SizeVT bytes, the rest untouched.
    std::string buf(bytes.size() + 8, '\x5a');
    utils::Error err;
    EXPECT_EQ(m.MarshalToVT(reinterpret_cast<uint8_t*>(buf.data()), buf.size(), &err), static_cast<int>(bytes.size())) << name;
    EXPECT_FALSE(err) << name;
    EXPECT_EQ(buf.substr(0, bytes.size()), bytes) << name;
    EXPECT_EQ(buf.substr(bytes.size()), std::string(8, '\x5a')) << name;
    // MarshalToSizedBufferVT: the last SizeVT bytes, the front untouched.
    std::string back(bytes.size() + 8, '\x5a');
    EXPECT_EQ(m.MarshalToSizedBufferVT(reinterpret_cast<uint8_t*>(back.data()), back.size(), &err),
              static_cast<int>(bytes.size()))
        << name;
    EXPECT_EQ(back.substr(8), bytes) << name;
    EXPECT_EQ(back.substr(0, 8), std::string(8, '\x5a')) << name;
    // A short buffer is refused and left alone.
    if (!bytes.empty()) {
      std::string small(bytes.size() - 1, '\x5a');
      EXPECT_EQ(m.MarshalToSizedBufferVT(reinterpret_cast<uint8_t*>(small.data()), small.size(), &err), 0) << name;
      EXPECT_EQ(err.Message(), "proto: buffer too small") << name;
      EXPECT_EQ(m.MarshalToVT(reinterpret_cast<uint8_t*>(small.data()), small.size(), &err), 0) << name;
      EXPECT_EQ(small, std::string(bytes.size() - 1, '\x5a')) << name;
    }
    // And it decodes back to an equal record.
    std::decay_t<decltype(m)> back_rec;
    // Decoding the bytes and encoding them again must give the same bytes.
    EXPECT_FALSE(back_rec.UnmarshalVT(bytes)) << name;
    EXPECT_EQ(back_rec.MarshalVT(), bytes) << name;
  };
  check(lists, "lists");
  check(maps, "maps");
  check(big, "big scalars");
  check(Sample(), "node");
  check(Scalars(), "empty");
}

// A Node nested `levels` deep through `children` (levels = 0: an empty Node).
std::string Nested(int levels, uint8_t tag = 0x1a) {
  // len[k] is the byte size of k nested levels: one tag byte, the varint of the inner size, and
  // the inner bytes. For example, len[1] = 1 + 1 + 0 = 2 and len[2] = 1 + 1 + 2 = 4.
  std::vector<size_t> len(levels + 1, 0);
  for (int k = 1; k <= levels; ++k) len[k] = 1 + vt::SizeOfVarint(len[k - 1]) + len[k - 1];
  std::string out;
  out.reserve(len[levels]);
  // Each level's only content is the next level, so writing the tag and length prefixes from the
  // outside in builds the whole nesting, with the innermost Node empty.
  for (int k = levels; k >= 1; --k) {
    out.push_back(static_cast<char>(tag));
    uint64_t v = len[k - 1];
    // Writes the length as a little-endian base-128 varint.
    while (v >= 0x80) {
      out.push_back(static_cast<char>(v | 0x80));
      v >>= 7;
    }
    out.push_back(static_cast<char>(v));
  }
  return out;
}

TEST(Decode, DepthLimit) {
  const std::string kDepth = "proto: exceeded maximum recursion depth";
  Node ok;
  // Exactly kMaxDepth levels decode, and they re-encode to the same bytes.
  EXPECT_FALSE(ok.UnmarshalVT(Nested(vt::kMaxDepth)));
  EXPECT_EQ(ok.MarshalVT(), Nested(vt::kMaxDepth));
  Node over;
  EXPECT_EQ(over.UnmarshalVT(Nested(vt::kMaxDepth + 1)).Message(), kDepth);
  Node deep;
  // Very deep input fails with the depth error, both through children and through parent (tag
  // 0x2A, field 5).
  EXPECT_EQ(deep.UnmarshalVT(Nested(100000)).Message(), kDepth);
  Node deepParent;
  EXPECT_EQ(deepParent.UnmarshalVT(Nested(100000, 0x2a)).Message(), kDepth);
  // A record list counts as a level too: 1 + 1000 levels is one too many.
  Node inner;
  ASSERT_FALSE(inner.UnmarshalVT(Nested(vt::kMaxDepth)));
  Lists holder;
  // Wrapping a Node of kMaxDepth levels in a Lists element adds one more level, which goes past
  // the limit.
  holder.Nodes.emplace_back(inner);
  Lists inList;
  EXPECT_EQ(inList.UnmarshalVT(holder.MarshalVT()).Message(), kDepth);
}

TEST(Names, ClashesAndEnums) {
  // Members whose names collide with C++ words or with generated methods get a trailing
  // underscore. Assigning all of them and round-tripping checks that each one maps to its own
  // field.
  Clash c;
  c.Clash = "self";
  c.Node = vt::Ptr<Node>::Make();
  c.String_ = "s";
  c.Reset_ = "r";
  c.SizeVT_ = "z";
  c.Level = Level::NULL_;
  c.X_1 = "x";
  c.SingleValue = true;
  c.CodeV2 = "v";
  Clash back = Dec<Clash>(Enc(c));
  EXPECT_EQ(back, c);
  EXPECT_EQ(back.GetString_(), "s");
  EXPECT_EQ(Clash::GetClash(vt::Ptr<Clash>(c)), "self");

  // Enum names come from the schema without the underscore, and a value with no name prints as its
  // number.
  EXPECT_EQ(vttest::Level_Name(Level::NULL_), "NULL");
  EXPECT_EQ(vttest::Level_Name(Level::delete_), "delete");
  EXPECT_EQ(vttest::Level_Name(static_cast<Level>(99)), "99");
  EXPECT_EQ(vttest::Level_value().at("delete"), 4);
  EXPECT_EQ(vttest::Level_name().size(), 5u);
  EXPECT_EQ(vttest::Node_Kind_Name(vttest::Node_Kind::BRANCH), "BRANCH");
  // Nested types: Outer_Inner, and Outer::Inner where no member takes the name.
  static_assert(std::is_same_v<Node::Extra, vttest::Node_Extra>);
  EXPECT_EQ(vttest::Node_Meta::kFullName, "vttest.Node.Meta");
  Node withExtra;
  // ExtraInfo is field 10, so its tag is "52" (10·8 + 2). Its N field is 1, with the value 3.
  withExtra.ExtraInfo.mut().N = 3;
  EXPECT_EQ(Enc(withExtra), "52 02 08 03");
  EXPECT_EQ(Scalars::kFullName, "vttest.Scalars");
}

TEST(Descriptors, RegisteredUnderImportPath) {
  // Registration is called explicitly before the descriptors are looked up in the generated pool.
  vt::gen::Register_vttest_proto();
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  const auto* file = pool->FindFileByName("vttest.proto");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->package(), "vttest");
  ASSERT_EQ(file->dependency_count(), 1);
  EXPECT_EQ(file->dependency(0)->name(), "vtdep.proto");
  ASSERT_NE(pool->FindMessageTypeByName("vttest.Node.Meta"), nullptr);
  ASSERT_NE(pool->FindServiceByName("vttest.Echo"), nullptr);
  // A field already named in camelCase keeps that name as its JSON name.
  EXPECT_EQ(pool->FindMessageTypeByName("vttest.Clash")->FindFieldByName("singleValue")->json_name(), "singleValue");
}

TEST(TextForms, StringAndJson) {
  Scalars s;
  s.I32 = 5;
  s.I64 = 7;
  s.FarText = "x";
  // String() uses the schema's snake_case field names, and only a substring is checked.
  EXPECT_NE(s.String().find("i32: 5"), std::string::npos) << s.String();
  EXPECT_NE(s.String().find("far_text: \"x\""), std::string::npos) << s.String();
  // JSON leaves out default fields, writes int64 as a quoted string ("7"), and uses the camelCase
  // field names.
  EXPECT_EQ(s.JsonVT(), R"({"i32":5,"i64":"7","farText":"x"})");
  Scalars back;
  back.Text = "dropped";
  // FromJsonVT replaces the whole record, so the earlier Text "dropped" is gone and back equals s.
  ASSERT_FALSE(back.FromJsonVT(R"({"i32":5,"i64":"7","farText":"x"})"));
  EXPECT_EQ(back, s);
  // A malformed document and a field name that does not exist both return an error.
  EXPECT_TRUE(back.FromJsonVT("{bad"));
  EXPECT_TRUE(back.FromJsonVT(R"({"noSuchField":1})"));
  Node n = Sample();
  // Unknown fields are cleared first because JSON does not carry them, so the byte comparison
  // below would fail otherwise.
  n.unknown_fields.clear();
  Node fromJson;
  ASSERT_FALSE(fromJson.FromJsonVT(n.JsonVT())) << n.JsonVT();
  // Absent map values and list elements come back as empty records through JSON.
  EXPECT_EQ(fromJson.MarshalVT(), n.MarshalVT());
}

}  // namespace
