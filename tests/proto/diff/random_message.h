// Random valid messages for the codec's differential tests, made through protobuf reflection on
// protoc's own classes (the `pbref` library), and a writer that encodes such a message in one of
// the many non-canonical ways a valid sender may choose.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

namespace wiretest {

struct FillOptions {
  int max_depth = 3;         // levels of nested messages below the top
  int max_repeated = 3;      // elements of a list or entries of a map
  bool unknown_fields = true;
};

class RandomMessages {
 public:
  explicit RandomMessages(uint64_t seed, FillOptions opt = {}) : rng_(seed), opt_(opt) {}

  // Sets a random selection of the fields of `m` (which should be empty): every field kind,
  // nested messages down to max_depth, maps with distinct keys, enum numbers without a name,
  // valid UTF-8 texts, and unknown fields of every wire type.
  void Fill(google::protobuf::Message* m) { FillAt(m, 0); }

  // An encoding of `m` that protoc and any conforming decoder read back as `m`, but laid out
  // differently from the canonical one: fields and unknown fields interleaved in random order,
  // lists split into several packed and unpacked runs, a singular message spread over two
  // records that merge, earlier values of a singular field that the last one replaces, map
  // entries with value before key, a missing key or value, or an overwritten key.
  std::string Scramble(const google::protobuf::Message& m);

  std::mt19937_64& rng() { return rng_; }
  bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  uint64_t Below(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }

  uint64_t RandomU64();
  int64_t RandomI64() { return static_cast<int64_t>(RandomU64()); }
  int32_t RandomI32();
  uint32_t RandomU32();
  std::string RandomUtf8();
  std::string RandomBytes();

 private:
  void FillAt(google::protobuf::Message* m, int depth);
  void FillField(google::protobuf::Message* m, const google::protobuf::FieldDescriptor* f,
                 int depth);
  void FillMap(google::protobuf::Message* m, const google::protobuf::FieldDescriptor* f, int depth);
  void SetScalar(google::protobuf::Message* m, const google::protobuf::FieldDescriptor* f,
                 bool add);
  void AddUnknown(google::protobuf::UnknownFieldSet* u, const google::protobuf::Descriptor* d,
                  int depth);
  size_t Length();

  std::string ScrambleEntry(const google::protobuf::Message& entry);

  std::mt19937_64 rng_;
  FillOptions opt_;
};

// Wire helpers shared with the tests.
void AppendVarint(std::string* out, uint64_t v);
void AppendTag(std::string* out, int number, int wire_type);
void AppendLengthDelimited(std::string* out, int number, const std::string& payload);
// The encoding of one unknown field, tag included.
std::string EncodeUnknownField(const google::protobuf::UnknownField& f);

}  // namespace wiretest
