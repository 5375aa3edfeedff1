/*
 * Generates random protobuf messages through reflection and writes valid but non-canonical wire
 * encodings of them. FillAt walks a message's descriptor, setting each field by chance, choosing
 * one member per real oneof, recursing into sub-messages until max_depth, keeping map keys
 * distinct and sometimes adding unknown fields under numbers the descriptor does not declare.
 * Scramble re-encodes a filled message into one queue of records per set field (split packed runs,
 * split sub-messages, overwritten scalars, decoy map entries), plus one queue for unknown fields,
 * and Interleave merges the queues at random while keeping each queue's order. Every random choice
 * draws on the member rng_, so the same seed and call sequence give the same output.
 */
#include "tests/proto/diff/random_message.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

namespace wiretest {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;

namespace {

// Wire types as the protobuf encoding numbers them; a tag is (field number << 3) | wire type.
constexpr int kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kStartGroup = 3, kEndGroup = 4,
              kFixed32 = 5;

// Little-endian, low byte first: v = 0x01020304 with bytes = 4 gives 04 03 02 01. Bits above 8 *
// bytes are dropped.
void AppendFixed(std::string* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Wire type of one unpacked record of the field; every type not listed (int, uint, sint, bool,
// enum) is a varint, and a group yields only its start-group type.
int WireTypeOf(const FieldDescriptor* f) {
  switch (f->type()) {
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
    case FieldDescriptor::TYPE_DOUBLE:
      return kFixed64;
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
    case FieldDescriptor::TYPE_FLOAT:
      return kFixed32;
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
    case FieldDescriptor::TYPE_MESSAGE:
      return kLengthDelimited;
    case FieldDescriptor::TYPE_GROUP:
      return kStartGroup;
    default:
      return kVarint;
  }
}

// The arithmetic shift v >> 63 is all ones for negatives and flips every shifted bit, so 0 -> 0,
// -1 -> 1, 1 -> 2, -2 -> 3: small magnitudes of either sign stay short varints.
uint64_t ZigZag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }

// The payload of one scalar value (no tag), as the field's type writes it.
void AppendScalarPayload(std::string* out, const FieldDescriptor* f, const Message& m, int index) {
  const Reflection* r = m.GetReflection();
  // index -1 reads the singular value; any index >= 0 reads that element of a list field.
  const bool rep = index >= 0;
  switch (f->type()) {
    case FieldDescriptor::TYPE_INT32:
      // int32 and enum values are sign-extended to 64 bits first, so a negative value such as -1
      // becomes a ten-byte varint.
      AppendVarint(out, static_cast<uint64_t>(static_cast<int64_t>(
                            rep ? r->GetRepeatedInt32(m, f, index) : r->GetInt32(m, f))));
      break;
    case FieldDescriptor::TYPE_ENUM:
      AppendVarint(out, static_cast<uint64_t>(static_cast<int64_t>(
                            rep ? r->GetRepeatedEnumValue(m, f, index) : r->GetEnumValue(m, f))));
      break;
    case FieldDescriptor::TYPE_INT64:
      AppendVarint(out, static_cast<uint64_t>(rep ? r->GetRepeatedInt64(m, f, index)
                                                   : r->GetInt64(m, f)));
      break;
    case FieldDescriptor::TYPE_UINT32:
      AppendVarint(out, rep ? r->GetRepeatedUInt32(m, f, index) : r->GetUInt32(m, f));
      break;
    case FieldDescriptor::TYPE_UINT64:
      AppendVarint(out, rep ? r->GetRepeatedUInt64(m, f, index) : r->GetUInt64(m, f));
      break;
    case FieldDescriptor::TYPE_BOOL:
      AppendVarint(out, (rep ? r->GetRepeatedBool(m, f, index) : r->GetBool(m, f)) ? 1 : 0);
      break;
    case FieldDescriptor::TYPE_SINT32:
      // For an int32 input the 64-bit zigzag already fits in 32 bits; INT32_MIN gives 0xffffffff,
      // a five-byte varint.
      AppendVarint(out, ZigZag(rep ? r->GetRepeatedInt32(m, f, index) : r->GetInt32(m, f)) &
                            0xffffffffu);
      break;
    case FieldDescriptor::TYPE_SINT64:
      AppendVarint(out, ZigZag(rep ? r->GetRepeatedInt64(m, f, index) : r->GetInt64(m, f)));
      break;
    case FieldDescriptor::TYPE_FIXED32:
      AppendFixed(out, rep ? r->GetRepeatedUInt32(m, f, index) : r->GetUInt32(m, f), 4);
      break;
    case FieldDescriptor::TYPE_SFIXED32:
      AppendFixed(out, static_cast<uint32_t>(rep ? r->GetRepeatedInt32(m, f, index)
                                                  : r->GetInt32(m, f)),
                  4);
      break;
    case FieldDescriptor::TYPE_FIXED64:
      AppendFixed(out, rep ? r->GetRepeatedUInt64(m, f, index) : r->GetUInt64(m, f), 8);
      break;
    case FieldDescriptor::TYPE_SFIXED64:
      AppendFixed(out, static_cast<uint64_t>(rep ? r->GetRepeatedInt64(m, f, index)
                                                  : r->GetInt64(m, f)),
                  8);
      break;
    case FieldDescriptor::TYPE_FLOAT: {
      float v = rep ? r->GetRepeatedFloat(m, f, index) : r->GetFloat(m, f);
      uint32_t bits;
      // memcpy takes the IEEE bit pattern as it is, so -0.0 and every other value are written with
      // their exact bits.
      std::memcpy(&bits, &v, 4);
      AppendFixed(out, bits, 4);
      break;
    }
    case FieldDescriptor::TYPE_DOUBLE: {
      double v = rep ? r->GetRepeatedDouble(m, f, index) : r->GetDouble(m, f);
      uint64_t bits;
      std::memcpy(&bits, &v, 8);
      AppendFixed(out, bits, 8);
      break;
    }
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES: {
      // Byte count first, then the raw bytes: a 300-byte value gets the prefix ac 02.
      std::string s = rep ? r->GetRepeatedString(m, f, index) : r->GetString(m, f);
      AppendVarint(out, s.size());
      out->append(s);
      break;
    }
    default:
      // Message and group fields fall through here and write nothing.
      break;  // messages and groups are written by the caller
  }
}

// One record of a singular or list scalar field: tag and payload.
std::string ScalarRecord(const FieldDescriptor* f, const Message& m, int index) {
  std::string out;
  // For a list element this is the unpacked form: one tag per value.
  AppendTag(&out, f->number(), WireTypeOf(f));
  AppendScalarPayload(&out, f, m, index);
  return out;
}

// Joins queues of records, keeping the order within each queue, interleaving them at random.
std::string Interleave(std::vector<std::vector<std::string>>& queues, std::mt19937_64& rng) {
  // pos[i] is the next unsent record of queue i; left counts the records still unsent across all
  // queues.
  std::vector<size_t> pos(queues.size(), 0);
  size_t left = 0;
  for (auto& q : queues) left += q.size();
  std::string out;
  while (left > 0) {
    // pick is uniform over all remaining records, so a queue is chosen in proportion to what it
    // still holds. With 2 and 3 left and pick = 3, queue 0 subtracts 2 and pick 1 falls inside
    // queue 1, which sends its next record.
    size_t pick = std::uniform_int_distribution<size_t>(0, left - 1)(rng);
    for (size_t i = 0; i < queues.size(); ++i) {
      size_t avail = queues[i].size() - pos[i];
      if (pick < avail) {
        out += queues[i][pos[i]++];
        break;
      }
      pick -= avail;
    }
    --left;
  }
  return out;
}

}  // namespace

// Seven bits per byte, low group first, high bit set on every byte but the last: 300 -> ac 02, 0
// -> 00, and the largest uint64 takes ten bytes.
void AppendVarint(std::string* out, uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

void AppendTag(std::string* out, int number, int wire_type) {
  // The shift is done in 64 bits; field 1 varint encodes as 08, field 2 length-delimited as 12.
  AppendVarint(out, (static_cast<uint64_t>(number) << 3) | static_cast<uint64_t>(wire_type));
}

void AppendLengthDelimited(std::string* out, int number, const std::string& payload) {
  AppendTag(out, number, kLengthDelimited);
  AppendVarint(out, payload.size());
  out->append(payload);
}

// A group recurses over its members and closes with an end-group tag carrying the same field
// number.
std::string EncodeUnknownField(const UnknownField& f) {
  std::string out;
  switch (f.type()) {
    case UnknownField::TYPE_VARINT:
      AppendTag(&out, f.number(), kVarint);
      AppendVarint(&out, f.varint());
      break;
    case UnknownField::TYPE_FIXED32:
      AppendTag(&out, f.number(), kFixed32);
      AppendFixed(&out, f.fixed32(), 4);
      break;
    case UnknownField::TYPE_FIXED64:
      AppendTag(&out, f.number(), kFixed64);
      AppendFixed(&out, f.fixed64(), 8);
      break;
    case UnknownField::TYPE_LENGTH_DELIMITED:
      AppendLengthDelimited(&out, f.number(), f.length_delimited());
      break;
    case UnknownField::TYPE_GROUP:
      AppendTag(&out, f.number(), kStartGroup);
      for (int i = 0; i < f.group().field_count(); ++i) out += EncodeUnknownField(f.group().field(i));
      AppendTag(&out, f.number(), kEndGroup);
      break;
  }
  return out;
}

// ---- random values -----------------------------------------------------------------------

uint64_t RandomMessages::RandomU64() {
  // Cases 5 to 7 all fall to the default, so three in eight values are plain random words and the
  // rest stress edge cases.
  switch (Below(8)) {
    case 0:
      return 0;
    case 1:
      return 1 + Below(127);  // one byte
    case 2:
      return std::numeric_limits<uint64_t>::max();
    case 3: {  // around a varint length boundary
      // p is a power of two whose exponent is a multiple of 7, where a varint gains a byte; with p
      // = 128 the results 127, 128, 129 straddle the one-to-two-byte step.
      uint64_t p = uint64_t{1} << (7 * (1 + Below(9)));
      return p - 1 + Below(3);
    }
    case 4:
      // A random right shift yields values of every bit length, so short varints appear as well as
      // mostly ten-byte ones.
      return rng_() >> Below(64);  // any bit length
    default:
      return rng_();
  }
}

int32_t RandomMessages::RandomI32() {
  switch (Below(7)) {
    case 0:
      return 0;
    case 1:
      return -1;
    case 2:
      return std::numeric_limits<int32_t>::min();
    case 3:
      return std::numeric_limits<int32_t>::max();
    case 4:
      return static_cast<int32_t>(Below(300)) - 150;
    default:
      // Truncating to 32 bits and reinterpreting as signed lets the high bit make the value
      // negative.
      return static_cast<int32_t>(static_cast<uint32_t>(rng_() >> Below(33)));
  }
}

uint32_t RandomMessages::RandomU32() {
  // Otherwise the 64-bit choice keeps only its low 32 bits, so a value picked near a varint
  // boundary above 32 bits loses its high bits.
  if (Chance(0.15)) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(RandomU64());
}

size_t RandomMessages::Length() {
  // Cases 0 and 1 give empty values; case 2 gives at least 128 bytes so the length prefix needs
  // two varint bytes.
  switch (Below(20)) {
    case 0:
    case 1:
      return 0;
    case 2:
      return 128 + Below(200);  // past the one-byte length
    default:
      return 1 + Below(16);
  }
}

std::string RandomMessages::RandomUtf8() {
  size_t n = Length();
  std::string s;
  // Only a hint: four-byte characters can exceed it and the string simply grows.
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t bits = rng_();  // low 4 bits pick the width, the rest the code point
    uint32_t cp;
    // Low-bit patterns 0, 1 and 2 pick two-, three- and four-byte characters; the other thirteen
    // of sixteen give ASCII, so most characters are one byte.
    switch (bits & 15) {
      case 0:
        cp = 0x80 + static_cast<uint32_t>((bits >> 4) % (0x800 - 0x80));
        break;
      case 1:
        // The range is 0x800 short to leave out surrogates; values from 0xd800 are moved up by
        // 0x800, skipping D800 to DFFF, so the largest result is 0xffff.
        cp = 0x800 + static_cast<uint32_t>((bits >> 4) % (0x10000 - 0x800 - 0x800));
        if (cp >= 0xd800) cp += 0x800;  // no surrogates
        break;
      case 2:
        cp = 0x10000 + static_cast<uint32_t>((bits >> 4) % (0x110000 - 0x10000));
        break;
      default:
        cp = static_cast<uint32_t>((bits >> 4) & 0x7f);  // NUL included
    }
    // UTF-8 by code point range: U+00E9 becomes c3 a9, U+20AC becomes e2 82 ac.
    if (cp < 0x80) {
      s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      s.push_back(static_cast<char>(0xc0 | (cp >> 6)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
      s.push_back(static_cast<char>(0xe0 | (cp >> 12)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
      s.push_back(static_cast<char>(0xf0 | (cp >> 18)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
  }
  return s;
}

std::string RandomMessages::RandomBytes() {
  // Filled one random word at a time; the last chunk copies only the bytes left, so a length of 10
  // copies 8 then 2 bytes.
  std::string s(Length(), '\0');
  for (size_t i = 0; i < s.size(); i += 8) {
    const uint64_t bits = rng_();
    std::memcpy(&s[i], &bits, std::min<size_t>(8, s.size() - i));
  }
  return s;
}

// ---- filling -----------------------------------------------------------------------------

void RandomMessages::FillAt(Message* m, int depth) {
  const Descriptor* d = m->GetDescriptor();
  // Message fields become rarer with depth so that trees stay small.
  const double p_set = depth == 0 ? 0.7 : 0.5;
  std::set<const google::protobuf::OneofDescriptor*> oneofs_done;
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    // The first member met marks its oneof as done and a random member is set instead, so at most
    // one member per oneof is ever set. real_containing_oneof skips synthetic oneofs, so proto3
    // optional fields are handled as plain fields.
    if (const auto* o = f->real_containing_oneof()) {
      if (!oneofs_done.insert(o).second) continue;
      if (!Chance(p_set)) continue;
      f = o->field(static_cast<int>(Below(o->field_count())));
    } else if (!Chance(p_set)) {
      continue;
    }
    FillField(m, f, depth);
  }
  // Map entries get no unknown fields: decoding reads past and drops them (ScrambleEntry depends
  // on this), so they would not survive a round trip.
  if (opt_.unknown_fields && !d->options().map_entry() && Chance(0.2)) {
    UnknownFieldSet* u = m->GetReflection()->MutableUnknownFields(m);
    // Each message starts AddUnknown at depth 0, so group nesting is counted per message.
    for (uint64_t n = 1 + Below(3); n > 0; --n) AddUnknown(u, d, 0);
  }
}

void RandomMessages::FillField(Message* m, const FieldDescriptor* f, int depth) {
  const Reflection* r = m->GetReflection();
  if (f->is_map()) {
    FillMap(m, f, depth);
  } else if (f->is_repeated()) {
    uint64_t n = Below(opt_.max_repeated + 1);
    for (uint64_t k = 0; k < n; ++k) {
      if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        Message* e = r->AddMessage(m, f);
        // Elements are added even when not filled, so lists also hold empty messages; at max_depth
        // they always stay empty.
        if (depth < opt_.max_depth && Chance(0.8)) FillAt(e, depth + 1);
      } else {
        SetScalar(m, f, true);
      }
    }
  } else if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
    // At max_depth the field stays absent; below it MutableMessage makes it present even if FillAt
    // is skipped, which encodes as a tag with zero length.
    if (depth >= opt_.max_depth) return;
    Message* sub = r->MutableMessage(m, f);  // present, possibly left empty
    if (Chance(0.85)) FillAt(sub, depth + 1);
  } else {
    SetScalar(m, f, false);
  }
}

void RandomMessages::FillMap(Message* m, const FieldDescriptor* f, int depth) {
  const Reflection* r = m->GetReflection();
  const FieldDescriptor* key = f->message_type()->map_key();
  const FieldDescriptor* value = f->message_type()->map_value();
  const bool message_value = value->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE;
  // Like singular message fields, maps with message values are left out entirely at max_depth.
  if (message_value && depth >= opt_.max_depth) return;
  std::set<std::string> seen;
  uint64_t n = Below(opt_.max_repeated + 1);
  for (uint64_t k = 0; k < n; ++k) {
    Message* e = r->AddMessage(m, f);
    SetScalar(e, key, false);
    // Keys count as equal when their encoded records match. A repeated key removes the new entry,
    // so the map may hold fewer than n entries; distinct keys let Scramble shuffle entries without
    // changing which value wins.
    if (!seen.insert(ScalarRecord(key, *e, -1)).second) {  // keys stay distinct
      r->RemoveLast(m, f);
      continue;
    }
    if (message_value) {
      Message* v = e->GetReflection()->MutableMessage(e, value);
      if (Chance(0.8)) FillAt(v, depth + 1);
    } else {
      SetScalar(e, value, false);
    }
  }
}

void RandomMessages::SetScalar(Message* m, const FieldDescriptor* f, bool add) {
  const Reflection* r = m->GetReflection();
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: {
      int32_t v = RandomI32();
      add ? r->AddInt32(m, f, v) : r->SetInt32(m, f, v);
      break;
    }
    case FieldDescriptor::CPPTYPE_INT64: {
      int64_t v = RandomI64();
      add ? r->AddInt64(m, f, v) : r->SetInt64(m, f, v);
      break;
    }
    case FieldDescriptor::CPPTYPE_UINT32: {
      uint32_t v = RandomU32();
      add ? r->AddUInt32(m, f, v) : r->SetUInt32(m, f, v);
      break;
    }
    case FieldDescriptor::CPPTYPE_UINT64: {
      uint64_t v = RandomU64();
      add ? r->AddUInt64(m, f, v) : r->SetUInt64(m, f, v);
      break;
    }
    case FieldDescriptor::CPPTYPE_DOUBLE: {
      // Values are finite and inside these bounds, so NaN and infinities never occur.
      double v = std::uniform_real_distribution<double>(-1e12, 1e12)(rng_);
      add ? r->AddDouble(m, f, v) : r->SetDouble(m, f, v);
      break;
    }
    case FieldDescriptor::CPPTYPE_FLOAT: {
      float v = std::uniform_real_distribution<float>(-1e6f, 1e6f)(rng_);
      add ? r->AddFloat(m, f, v) : r->SetFloat(m, f, v);
      break;
    }
    case FieldDescriptor::CPPTYPE_BOOL: {
      bool v = Chance(0.6);
      add ? r->AddBool(m, f, v) : r->SetBool(m, f, v);
      break;
    }
    case FieldDescriptor::CPPTYPE_ENUM: {
      const auto* e = f->enum_type();
      // Mostly named values; sometimes a number the enum does not name (negative ones too).
      int v = Chance(0.75) ? e->value(static_cast<int>(Below(e->value_count())))->number()
                           : RandomI32();
      add ? r->AddEnumValue(m, f, v) : r->SetEnumValue(m, f, v);
      break;
    }
    case FieldDescriptor::CPPTYPE_STRING: {
      // String fields get valid UTF-8 because protoc rejects invalid UTF-8 in proto3 strings;
      // bytes fields take any bytes.
      std::string v = f->type() == FieldDescriptor::TYPE_STRING ? RandomUtf8() : RandomBytes();
      add ? r->AddString(m, f, std::move(v)) : r->SetString(m, f, std::move(v));
      break;
    }
    // Message fields are built by FillField and FillMap, never here.
    case FieldDescriptor::CPPTYPE_MESSAGE:
      break;
  }
}

void RandomMessages::AddUnknown(UnknownFieldSet* u, const Descriptor* d, int depth) {
  int number;
  do {
    switch (Below(5)) {
      case 0:
      case 1:
        // The loop repeats until the number is undeclared in d, so an unknown field never collides
        // with a real one; the last range stays below 2^29, the field number limit.
        number = 1 + static_cast<int>(Below(40));  // the gaps between declared numbers
        break;
      case 2:
      case 3:
        number = 41 + static_cast<int>(Below(2047 - 41));
        break;
      default:
        number = 2048 + static_cast<int>(Below((1 << 29) - 2048));
    }
  } while (d->FindFieldByNumber(number) != nullptr);
  // Groups are offered only while depth < 2, which bounds the nesting of unknown groups; members
  // of a group also avoid d's declared numbers.
  switch (Below(depth < 2 ? 5 : 4)) {
    case 0:
      u->AddVarint(number, RandomU64());
      break;
    case 1:
      u->AddFixed32(number, static_cast<uint32_t>(rng_()));
      break;
    case 2:
      u->AddFixed64(number, rng_());
      break;
    case 3:
      u->AddLengthDelimited(number, RandomBytes());
      break;
    default: {
      UnknownFieldSet* g = u->AddGroup(number);
      for (uint64_t n = Below(3); n > 0; --n) AddUnknown(g, d, depth + 1);
    }
  }
}

// ---- non-canonical writing -----------------------------------------------------------------

std::string RandomMessages::ScrambleEntry(const Message& entry) {
  const Descriptor* d = entry.GetDescriptor();
  const FieldDescriptor* key = d->map_key();
  const FieldDescriptor* value = d->map_value();
  const Reflection* r = entry.GetReflection();
  const bool message_value = value->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE;

  // Key and value are written as separate records; a message value is itself scrambled before
  // being wrapped.
  std::string k = ScalarRecord(key, entry, -1);
  std::string v;
  if (message_value) {
    AppendLengthDelimited(&v, value->number(), Scramble(r->GetMessage(entry, value)));
  } else {
    v = ScalarRecord(value, entry, -1);
  }
  // A key or scalar value may come twice (the last one counts); a message value may not, since
  // decoders differ on whether two values in one entry merge.
  auto decoy = [&](const FieldDescriptor* f) {
    // A fresh entry with a random value for f alone; its record is placed before the real one,
    // which arrives last and wins.
    std::unique_ptr<Message> other(entry.New());
    SetScalar(other.get(), f, false);
    return ScalarRecord(f, *other, -1);
  };
  if (Chance(0.1)) k = decoy(key) + k;
  if (!message_value && Chance(0.1)) v = decoy(value) + v;
  // A default key or value may be left out altogether.
  std::unique_ptr<Message> blank(entry.New());
  // Defaults are found by comparing encodings with a blank entry: ScalarRecord writes a value even
  // when it is the default, so a zero key or empty string encodes the same as the blank's. A
  // message value counts as default when it encodes to nothing.
  const bool default_key = ScalarRecord(key, entry, -1) == ScalarRecord(key, *blank, -1);
  const bool default_value = message_value
                                 ? r->GetMessage(entry, value).ByteSizeLong() == 0
                                 : ScalarRecord(value, entry, -1) == ScalarRecord(value, *blank, -1);
  // A left-out key or value decodes to its default, which is what was set, so the entry means the
  // same.
  if (default_key && Chance(0.3)) k.clear();
  if (default_value && Chance(0.3)) v.clear();
  // An unknown field inside an entry is read past and dropped.
  std::string junk;
  if (Chance(0.1)) {
    // Numbers from 3 upward never hit the entry's key and value fields, numbered 1 and 2.
    AppendTag(&junk, 3 + static_cast<int>(Below(20)), kVarint);
    AppendVarint(&junk, RandomU64());
  }
  return Chance(0.5) ? k + junk + v : v + junk + k;
}

std::string RandomMessages::Scramble(const Message& m) {
  const Reflection* r = m.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  r->ListFields(m, &fields);
  std::vector<std::vector<std::string>> queues;

  for (const FieldDescriptor* f : fields) {
    std::vector<std::string> q;
    // Only repeated fields have a count; singular fields use 0.
    const int n = f->is_repeated() ? r->FieldSize(m, f) : 0;
    if (f->is_map()) {
      std::vector<std::string> entries;
      for (int i = 0; i < n; ++i) {
        std::string rec;
        AppendLengthDelimited(&rec, f->number(), ScrambleEntry(r->GetRepeatedMessage(m, f, i)));
        entries.push_back(std::move(rec));
      }
      // Shuffles only the copies; the decoy loop below reads the entries in their stored order.
      std::shuffle(entries.begin(), entries.end(), rng_);  // distinct keys: order is free
      // An earlier entry under the same key as a later one is replaced by it.
      for (int i = 0; i < n; ++i) {
        if (!Chance(0.15)) continue;
        const Message& real = r->GetRepeatedMessage(m, f, i);
        std::unique_ptr<Message> decoy(real.New());
        const FieldDescriptor* value = real.GetDescriptor()->map_value();
        decoy->CopyFrom(real);
        decoy->GetReflection()->ClearField(decoy.get(), value);
        if (value->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
          FillAt(decoy->GetReflection()->MutableMessage(decoy.get(), value), opt_.max_depth);
        } else {
          SetScalar(decoy.get(), value, false);
        }
        std::string rec;
        AppendLengthDelimited(&rec, f->number(), ScrambleEntry(*decoy));
        q.push_back(std::move(rec));
      }
      for (auto& e : entries) q.push_back(std::move(e));
    } else if (f->is_repeated() && f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      for (int i = 0; i < n; ++i) {
        std::string rec;
        AppendLengthDelimited(&rec, f->number(), Scramble(r->GetRepeatedMessage(m, f, i)));
        q.push_back(std::move(rec));
      }
    } else if (f->is_repeated() && f->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
      // Strings and bytes cannot be packed, so each element is its own record.
      for (int i = 0; i < n; ++i) q.push_back(ScalarRecord(f, m, i));
    } else if (f->is_repeated()) {
      // Runs of random length, each packed or one record per value.
      int i = 0;
      while (i < n) {
        // A run takes 1 to all remaining values: with 5 values, runs of 2 packed then 3 unpacked
        // decode to the same list of five.
        int run = 1 + static_cast<int>(Below(n - i));
        if (Chance(0.5)) {
          std::string payload;
          for (int j = i; j < i + run; ++j) AppendScalarPayload(&payload, f, m, j);
          std::string rec;
          AppendLengthDelimited(&rec, f->number(), payload);
          q.push_back(std::move(rec));
        } else {
          for (int j = i; j < i + run; ++j) q.push_back(ScalarRecord(f, m, j));
        }
        i += run;
      }
      if (Chance(0.1)) {  // an empty packed run adds nothing
        std::string rec;
        AppendLengthDelimited(&rec, f->number(), "");
        // An empty packed record decodes to zero elements; it may land anywhere in the queue.
        q.insert(q.begin() + static_cast<long>(Below(q.size() + 1)), rec);
      }
    } else if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      const Message& sub = r->GetMessage(m, f);
      std::vector<const FieldDescriptor*> sub_fields;
      sub.GetReflection()->ListFields(sub, &sub_fields);
      // Each set field is cleared from exactly one of a and b, so each lives in just one record
      // and merging the two rebuilds sub; the unknown fields stay only in a. Either copy may end
      // up with no known fields.
      if (sub_fields.size() >= 2 && Chance(0.3)) {
        // Two records of the same field merge into one message: `a` with some of the fields
        // (and the unknown ones), `b` with the rest.
        std::unique_ptr<Message> a(sub.New()), b(sub.New());
        a->CopyFrom(sub);
        b->CopyFrom(sub);
        b->GetReflection()->MutableUnknownFields(b.get())->Clear();
        for (const FieldDescriptor* sf : sub_fields) {
          Message* drop = Chance(0.5) ? a.get() : b.get();
          drop->GetReflection()->ClearField(drop, sf);
        }
        std::string ra, rb;
        AppendLengthDelimited(&ra, f->number(), Scramble(*a));
        AppendLengthDelimited(&rb, f->number(), Scramble(*b));
        q.push_back(std::move(ra));
        q.push_back(std::move(rb));
      } else {
        std::string rec;
        AppendLengthDelimited(&rec, f->number(), Scramble(sub));
        q.push_back(std::move(rec));
      }
    } else {
      // Singular scalars keep the last value read, so this earlier random record is overwritten by
      // the real one queued after it.
      if (Chance(0.15)) {  // an earlier value that the last one replaces
        std::unique_ptr<Message> other(m.New());
        SetScalar(other.get(), f, false);
        q.push_back(ScalarRecord(f, *other, -1));
      }
      q.push_back(ScalarRecord(f, m, -1));
    }
    queues.push_back(std::move(q));
  }

  // Unknown fields keep their stored order in their own queue, which Interleave preserves.
  std::vector<std::string> unknown;
  const UnknownFieldSet& u = r->GetUnknownFields(m);
  for (int i = 0; i < u.field_count(); ++i) unknown.push_back(EncodeUnknownField(u.field(i)));
  queues.push_back(std::move(unknown));
  // Only the relative order of different fields changes; within each queue, list order, last-wins
  // values and merge order are kept.
  return Interleave(queues, rng_);
}

}  // namespace wiretest
