// Differential test of our generated codec against protoc's own classes for the same schemas
// (library `pbref`): for every top-level message of the six schemas, random valid messages go
// protoc -> ours -> protoc and ours -> protoc -> ours, in canonical and scrambled layouts, and are
// merged, copied and cloned. protoc is the judge of what a valid message means.
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/message_differencer.h>

#include "pbref/messages.h"
#include "tests/proto/diff/random_message.h"

namespace {

using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;

// Messages per message type and test; WIRETEST_ITERATIONS raises it for a longer soak, and
// WIRETEST_SEED picks another sequence (each type also mixes in its own name).
int Iterations() {
  const char* s = std::getenv("WIRETEST_ITERATIONS");
  return s ? std::atoi(s) : 300;
}
uint64_t BaseSeed() {
  const char* s = std::getenv("WIRETEST_SEED");
  return s ? std::strtoull(s, nullptr, 0) : 0x5eed2026;
}

template <class Ours, class Ref>
struct Pair {
  using O = Ours;
  using R = Ref;
};
template <class Dummy, class... Ts>
struct DropFirst {
  using type = ::testing::Types<Ts...>;
};
// One schema per program (WIRETEST_SCHEMA_<name> defined by the build): the instantiations for
// all six schemas in one file take longer to compile than the rest of the tests together.
#define WIRETEST_KEEP(ns, refns, Msg) , Pair<::ns::Msg, ::refns::Msg>
#define WIRETEST_SKIP(ns, refns, Msg)
#define WIRETEST_SCHEMA_SELECT(name) WIRETEST_SCHEMA_SELECT_##name
#ifdef WIRETEST_SCHEMA_llx
#define WIRETEST_SCHEMA_SELECT_llx WIRETEST_KEEP
#else
#define WIRETEST_SCHEMA_SELECT_llx WIRETEST_SKIP
#endif
#ifdef WIRETEST_SCHEMA_upstream
#define WIRETEST_SCHEMA_SELECT_upstream WIRETEST_KEEP
#else
#define WIRETEST_SCHEMA_SELECT_upstream WIRETEST_SKIP
#endif
#ifdef WIRETEST_SCHEMA_vault
#define WIRETEST_SCHEMA_SELECT_vault WIRETEST_KEEP
#else
#define WIRETEST_SCHEMA_SELECT_vault WIRETEST_SKIP
#endif
#ifdef WIRETEST_SCHEMA_inventory
#define WIRETEST_SCHEMA_SELECT_inventory WIRETEST_KEEP
#else
#define WIRETEST_SCHEMA_SELECT_inventory WIRETEST_SKIP
#endif
#ifdef WIRETEST_SCHEMA_plugin
#define WIRETEST_SCHEMA_SELECT_plugin WIRETEST_KEEP
#else
#define WIRETEST_SCHEMA_SELECT_plugin WIRETEST_SKIP
#endif
#ifdef WIRETEST_SCHEMA_resources
#define WIRETEST_SCHEMA_SELECT_resources WIRETEST_KEEP
#else
#define WIRETEST_SCHEMA_SELECT_resources WIRETEST_SKIP
#endif
#define WIRETEST_PAIR(schema, ns, refns, Msg) WIRETEST_SCHEMA_SELECT(schema)(ns, refns, Msg)
using AllMessages = DropFirst<void PBREF_FOR_EACH_MESSAGE(WIRETEST_PAIR)>::type;
#undef WIRETEST_PAIR

struct PairName {
  template <class T>
  static std::string GetName(int) {
    std::string n(T::O::kFullName);
    for (char& c : n)
      if (c == '.') c = '_';
    return n;
  }
};

std::string Hex(std::string_view b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += d[c >> 4];
    s += d[c & 15];
    s += ' ';
  }
  return s;
}

// protoc's deterministic encoding: map entries sorted by key, everything else as usual.
std::string Deterministic(const Message& m) {
  std::string out;
  {
    google::protobuf::io::StringOutputStream sos(&out);
    google::protobuf::io::CodedOutputStream cos(&sos);
    cos.SetSerializationDeterministic(true);
    m.SerializeToCodedStream(&cos);
  }
  return out;
}

// Semantic equality as protoc sees it: maps compared as sets of entries, unknown fields included.
::testing::AssertionResult SameMessage(const Message& want, const Message& got) {
  std::string report;
  MessageDifferencer diff;
  diff.ReportDifferencesToString(&report);
  if (diff.Compare(want, got)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << report;
}

template <class T>
class Diff : public ::testing::Test {
 protected:
  using O = typename T::O;
  using R = typename T::R;

  static uint64_t Seed() {
    return BaseSeed() ^ std::hash<std::string_view>()(O::kFullName);
  }

  // Runs body(gen, iteration) for every iteration; the message on failure tells how to replay.
  template <class F>
  void ForEach(F&& body) {
    wiretest::RandomMessages gen(Seed());
    const int n = Iterations();
    for (int i = 0; i < n && !HasFatalFailure() && !HasNonfatalFailure(); ++i) {
      SCOPED_TRACE(::testing::Message() << O::kFullName << " iteration " << i << " (WIRETEST_SEED="
                                        << BaseSeed() << ")");
      body(gen, i);
    }
  }

  static R RandomRef(wiretest::RandomMessages& gen) {
    R r;
    gen.Fill(&r);
    return r;
  }

  // Decodes bytes with our codec, failing the test on an error.
  static O Decode(std::string_view bytes) {
    O o;
    utils::Error err = o.UnmarshalVT(bytes);
    EXPECT_FALSE(err) << "UnmarshalVT: " << err.Message() << "\ninput: " << Hex(bytes);
    return o;
  }

  // Encodes with every entry point of our encoder and checks they agree with SizeVT.
  static std::string Encode(const O& o) {
    const size_t n = o.SizeVT();
    std::string bytes = o.MarshalVT();
    EXPECT_EQ(n, bytes.size()) << "SizeVT disagrees with MarshalVT";

    // MarshalToSizedBufferVT fills the end of a larger buffer and leaves its front alone.
    std::string big(n + 7, '\x5a');
    int wrote = o.MarshalToSizedBufferVT(reinterpret_cast<uint8_t*>(big.data()), big.size());
    EXPECT_EQ(static_cast<int>(n), wrote);
    EXPECT_EQ(std::string(7, '\x5a'), big.substr(0, 7));
    EXPECT_EQ(bytes, big.substr(7));

    // MarshalToVT fills the front of a buffer with room to spare.
    std::string front(n + 5, '\x5a');
    wrote = o.MarshalToVT(reinterpret_cast<uint8_t*>(front.data()), front.size());
    EXPECT_EQ(static_cast<int>(n), wrote);
    EXPECT_EQ(bytes, front.substr(0, n));
    EXPECT_EQ(std::string(5, '\x5a'), front.substr(n));
    return bytes;
  }

  static R Parse(const std::string& bytes) {
    R r;
    EXPECT_TRUE(r.ParseFromString(bytes)) << "protoc cannot parse: " << Hex(bytes);
    return r;
  }
};

TYPED_TEST_SUITE(Diff, AllMessages, PairName);

// protoc's bytes decoded by ours and encoded again mean the same message to protoc, and are
// byte for byte protoc's deterministic encoding (known fields by number, maps by key, then the
// unknown fields in arrival order).
TYPED_TEST(Diff, ProtocToOursToProtoc) {
  this->ForEach([&](wiretest::RandomMessages& gen, int) {
    auto want = this->RandomRef(gen);
    const std::string pb = want.SerializeAsString();
    auto ours = this->Decode(pb);
    const std::string ob = this->Encode(ours);
    EXPECT_TRUE(SameMessage(want, this->Parse(ob))) << "protoc bytes: " << Hex(pb);
    EXPECT_EQ(Hex(Deterministic(want)), Hex(ob));
  });
}

// Ours -> protoc -> ours: protoc reads our encoding, writes it its own way, and our decoder
// brings back exactly the record we started from.
TYPED_TEST(Diff, OursToProtocToOurs) {
  this->ForEach([&](wiretest::RandomMessages& gen, int) {
    auto ours = this->Decode(this->RandomRef(gen).SerializeAsString());
    const std::string ob = this->Encode(ours);
    const auto via_protoc = this->Parse(ob);
    auto back = this->Decode(via_protoc.SerializeAsString());
    EXPECT_TRUE(back == ours);
    EXPECT_EQ(Hex(ob), Hex(this->Encode(back)));
  });
}

// Valid but non-canonical layouts: fields interleaved with unknown ones, lists split into packed
// and unpacked runs, messages spread over records that merge, replaced singular values, map
// entries value-first or without key or value. Ours reads them as protoc does.
TYPED_TEST(Diff, ScrambledInput) {
  this->ForEach([&](wiretest::RandomMessages& gen, int) {
    auto want = this->RandomRef(gen);
    const std::string scrambled = gen.Scramble(want);
    ASSERT_TRUE(SameMessage(want, this->Parse(scrambled))) << "the scrambler broke the message";
    auto ours = this->Decode(scrambled);
    const std::string ob = this->Encode(ours);
    EXPECT_TRUE(SameMessage(want, this->Parse(ob))) << "input: " << Hex(scrambled);
    EXPECT_EQ(Hex(Deterministic(want)), Hex(ob));
  });
}

// Decoding into a record that already holds data merges as protoc's MergeFrom does: singular
// values replaced, nested messages merged, lists appended, map keys replaced, unknowns appended.
TYPED_TEST(Diff, DecodeMerges) {
  this->ForEach([&](wiretest::RandomMessages& gen, int) {
    auto first = this->RandomRef(gen);
    auto second = this->RandomRef(gen);
    auto ours = this->Decode(first.SerializeAsString());
    utils::Error err = ours.UnmarshalVT(gen.Chance(0.5) ? second.SerializeAsString()
                                                        : gen.Scramble(second));
    ASSERT_FALSE(err) << err.Message();
    first.MergeFrom(second);
    EXPECT_TRUE(SameMessage(first, this->Parse(this->Encode(ours))));
  });
}

// CloneVT and the copy constructor give independent deep copies: changing, resetting or
// destroying the original leaves them as they were. Reset empties a record completely.
TYPED_TEST(Diff, CloneCopyReset) {
  this->ForEach([&](wiretest::RandomMessages& gen, int) {
    const std::string pb = this->RandomRef(gen).SerializeAsString();
    const std::string more = this->RandomRef(gen).SerializeAsString();
    using Rec = typename TestFixture::O;
    std::string ob;
    Rec clone, copy, assigned;
    {
      auto original = std::make_unique<Rec>(this->Decode(pb));
      ob = this->Encode(*original);
      clone = original->CloneVT();
      copy = Rec(*original);
      assigned = *original;
      EXPECT_TRUE(clone == *original);
      EXPECT_TRUE(copy == *original);
      // Growing the original (merged decode) must not reach the copies.
      ASSERT_FALSE(original->UnmarshalVT(more));
      ASSERT_FALSE(original->UnmarshalVT(pb));
      EXPECT_EQ(Hex(ob), Hex(clone.MarshalVT()));
      original->Reset();
      EXPECT_EQ(0u, original->SizeVT());
      EXPECT_EQ("", original->MarshalVT());
      EXPECT_TRUE(*original == Rec());
    }  // the original is gone: the copies own everything they hold
    EXPECT_EQ(Hex(ob), Hex(clone.MarshalVT()));
    EXPECT_EQ(Hex(ob), Hex(copy.MarshalVT()));
    EXPECT_EQ(Hex(ob), Hex(assigned.MarshalVT()));
    // And the other way round: growing a copy leaves its siblings alone.
    ASSERT_FALSE(clone.UnmarshalVT(more));
    EXPECT_EQ(Hex(ob), Hex(copy.MarshalVT()));
  });
}

}  // namespace
