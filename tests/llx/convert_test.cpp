/*
 * Checks the conversion between in-memory values and their wire form: the byte encodings of
 * scalars, RawData to Result and back, casts, and reference resolution while reading lists. Most
 * tests are tables of cases that encode a value with Result(), compare the type bytes and payload
 * bytes, then decode with RawDataOf and compare against the starting value. The helpers H, P, PT
 * and T build expected bytes and wire primitives by hand, so truncated or invalid input can be fed
 * in directly. Failures are checked by their exact error text, since that text is what a Result
 * carries as its error.
 */
#include "llx/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "llx/primitive.h"
#include "utils/format.h"

namespace llx {
namespace {

using namespace std::string_literals;
// The int64 limits are the values whose varint needs all ten bytes.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Bytes from hex text such as "FF 01".
std::string H(std::string_view hex) {
  std::string out;
  // hi holds the first digit of a pair, or -1 between pairs, so a trailing unpaired digit is
  // dropped.
  int hi = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (hi < 0) {
      hi = v;
    } else {
      // For the pair 'D','8' this gives 13*16+8, the byte 0xD8.
      out += static_cast<char>(hi * 16 + v);
      hi = -1;
    }
  }
  return out;
}

// Builds a wire primitive whose Value holds the given bytes exactly as given, so tests can
// hand-make truncated or invalid payloads.
Primitive P(std::string type, std::string value) {
  Primitive p;
  p.Type = std::move(type);
  p.Value = vt::Bytes(std::move(value));
  return p;
}

// A primitive with a type and no value bytes at all, used to see how each kind reads a missing
// payload.
Primitive PT(std::string type) {
  Primitive p;
  p.Type = std::move(type);
  return p;
}

// A scalar type is a single byte holding the kind's code, which is what Result().Data->Type holds
// for such a value.
std::string T(types::Kind k) { return std::string(1, static_cast<char>(k.code)); }

// Ints are zigzag varints: n becomes 2n when n >= 0 and -2n-1 otherwise, then goes out 7 bits per
// byte, low group first, with the high bit set on every byte but the last. For 300: 600 is 0x258,
// its low seven bits 0x58 plus the continuation bit give D8, and 600>>7 = 4 gives 04.
TEST(ByteEncoding, Ints) {
  struct Case {
    int64_t n;
    std::string bytes;
  };
  // The two limits zigzag to 2^64-1 and 2^64-2, so nine bytes carry 63 bits and a tenth byte holds
  // the single top bit.
  const Case cases[] = {
      {0, H("00")},  {-1, H("01")},   {1, H("02")}, {300, H("D8 04")}, {-64, H("7F")}, {64, H("80 01")},
      {kMin, H("FF FF FF FF FF FF FF FF FF 01")}, {kMax, H("FE FF FF FF FF FF FF FF FF 01")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(int2bytes(c.n), c.bytes) << c.n;
    auto back = bytes2int(c.bytes);
    ASSERT_TRUE(back) << c.n;
    EXPECT_EQ(*back, c.n);
    // Bytes after the varint are not read.
    EXPECT_EQ(*bytes2int(c.bytes + "\x7f"s), c.n);
  }
}

TEST(ByteEncoding, MalformedInts) {
  // The tenth byte may hold only the 64th bit, so 02 there overflows; 81 00 sets the continuation
  // bit on the tenth byte and so runs to an eleventh.
  const std::string cases[] = {
      "",                                    // no bytes
      H("80"),                               // ends inside the varint
      H("FF FF FF FF FF FF FF FF FF 02"),    // larger than 64 bits
      H("FF FF FF FF FF FF FF FF FF 81 00"), // longer than ten bytes
  };
  for (const auto& b : cases) {
    auto n = bytes2int(b);
    ASSERT_FALSE(n) << utils::FormatHex(b);
    // The message embeds the input as hex and ends with a newline; both are part of the expected
    // text.
    EXPECT_EQ(n.error().Message(), "Failed to read bytes into integer: '" + utils::FormatHex(b) + "'\n");
  }
}

// Floats are the 8-byte little-endian IEEE 754 form: 1.5 is 0x3FF8000000000000, whose bytes in
// reverse order end in F8 3F. Reading ignores bytes past the eighth but fails with fewer than
// eight.
TEST(ByteEncoding, FloatsBoolsTimes) {
  EXPECT_EQ(float2bytes(1.5), H("00 00 00 00 00 00 F8 3F"));
  EXPECT_EQ(*bytes2float(H("00 00 00 00 00 00 F8 3F FF")), 1.5);
  EXPECT_FALSE(bytes2float(H("00 00 F8 3F")));
  EXPECT_EQ(bool2bytes(true), H("01"));
  EXPECT_EQ(bool2bytes(false), H("00"));
  // A nonzero byte other than 01 still tests true here, and empty input tests false.
  EXPECT_TRUE(bytes2bool(H("07")));
  EXPECT_FALSE(bytes2bool(""));

  struct Case {
    int64_t sec;
    int64_t nsec;
    std::string bytes;
  };
  // A time is 12 bytes: seconds as a little-endian int64, then nanoseconds as 4 little-endian
  // bytes. 1700000000 is 0x6553F100 and 500 is 0x1F4, which gives the first row; -0.5 s is stored
  // as second -1 plus 500000000 ns (0x1DCD6500).
  const Case cases[] = {
      {1700000000, 500, H("00 F1 53 65 00 00 00 00 F4 01 00 00")},
      {0, -500000000, H("FF FF FF FF FF FF FF FF 00 65 CD 1D")},  // -0.5 s: second -1 plus 0.5 s
      {kMax, 0, H("FF FF FF FF FF FF FF 7F 00 00 00 00")},
      {-kMax, 0, H("01 00 00 00 00 00 00 80 00 00 00 00")},
      {0, 0, H("00 00 00 00 00 00 00 00 00 00 00 00")},
  };
  for (const auto& c : cases) {
    const utils::Time t = utils::Time::Unix(c.sec, c.nsec);
    EXPECT_EQ(time2bytes(t), c.bytes) << c.sec;
    auto back = bytes2time(c.bytes);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->Equal(t)) << c.sec;
    // Decoded times carry the local zone kind.
    EXPECT_EQ(back->Kind(), utils::ZoneKind::kLocal);
  }
  // Nanoseconds of a second or more carry into the seconds.
  auto carried = bytes2time(H("00 00 00 00 00 00 00 00 00 CA 9A 3B"));  // 1e9 ns
  ASSERT_TRUE(carried);
  // 0x3B9ACA00 is exactly 1e9 ns, so one whole second moves into the seconds and 0 ns is left.
  EXPECT_EQ(carried->Unix(), 1);
  EXPECT_EQ(carried->Nanosecond(), 0);
  // Three bytes is short of the 12 a time needs, so the read fails.
  EXPECT_FALSE(bytes2time(H("00 00 00")));
}

// RawData -> Result -> RawData for every kind that travels.
TEST(Convert, ResultOfRawData) {
  struct Case {
    const char* name;
    RawDataPtr value;
    std::string type;
    std::string bytes;
  };
  // A function value carries a 64-bit CodeRef: (1<<32)+1 zigzags to 0x200000002, whose 7-bit
  // groups come out as 82 80 80 80 then 20. Strings, regexes and versions travel as their raw
  // text; scores and ranges as their stored bytes; a resource as its id under a type built from
  // its name.
  const Case cases[] = {
      {"int -1", IntData(-1), T(types::KindInt), H("01")},
      {"int 300", IntData(300), T(types::KindInt), H("D8 04")},
      {"int min", IntData(kMin), T(types::KindInt), H("FF FF FF FF FF FF FF FF FF 01")},
      {"int max", IntData(kMax), T(types::KindInt), H("FE FF FF FF FF FF FF FF FF 01")},
      {"float 1.5", FloatData(1.5), T(types::KindFloat), H("00 00 00 00 00 00 F8 3F")},
      {"bool", BoolData(true), T(types::KindBool), H("01")},
      {"string", StringData("hi"), T(types::KindString), "hi"},
      {"regex", RegexData("a.*"), T(types::KindRegex), "a.*"},
      {"version", VersionData("1.2.3"), T(types::KindVersion), "1.2.3"},
      {"time", TimeData(utils::Time::Unix(1700000000, 500)), T(types::KindTime),
       H("00 F1 53 65 00 00 00 00 F4 01 00 00")},
      {"time -0.5s", TimeData(utils::Time::Unix(-1, 500000000)), T(types::KindTime),
       H("FF FF FF FF FF FF FF FF 00 65 CD 1D")},
      {"far future", TimeDataPtr(FarFutureTime()), T(types::KindTime), H("FF FF FF FF FF FF FF 7F 00 00 00 00")},
      {"far past", TimeDataPtr(FarPastTime()), T(types::KindTime), H("01 00 00 00 00 00 00 80 00 00 00 00")},
      {"score", ScoreData(H("00 4B")), T(types::KindScore), H("00 4B")},
      {"range", RangeData(Range(H("11 10 0A"))), T(types::KindRange), H("11 10 0A")},
      {"resource", ResourceData(std::make_shared<MockResource>("fortios.system.global", "abc"), "fortios.system.global"),
       types::Resource("fortios.system.global").bytes(), "abc"},
      {"function", std::make_shared<RawData>(types::Function(0, {}), Value(CodeRef{(1ull << 32) + 1})),
       types::Function(0, {}).bytes(), H("82 80 80 80 20")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Result() encodes the value: Data->Type is the type's bytes, Data->Value the payload bytes,
    // and Error stays empty when the value has no error.
    vesk::llx::Result res = c.value->Result();
    ASSERT_TRUE(res.Data);
    EXPECT_EQ(res.Error, "");
    EXPECT_EQ(res.Data->Type, c.type);
    EXPECT_EQ(res.Data->Value.str(), c.bytes);

    RawDataPtr back = RawDataOf(res);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->Error) << back->Error.Message();
    EXPECT_EQ(back->Type.bytes(), c.type);
    // Resources are checked by name, id and a second encoding, and functions by their CodeRef
    // number, rather than with DeepEqual against the original.
    if (c.value->Type.IsResource()) {
      const auto& r = std::get<ResourcePtr>(back->Value);
      EXPECT_EQ(r->VeskName(), "fortios.system.global");
      EXPECT_EQ(r->VeskID(), "abc");
      // Encoding the rebuilt value again gives the same bytes.
      vesk::llx::Result again = back->Result();
      EXPECT_EQ(again.Data->Type, c.type);
      EXPECT_EQ(again.Data->Value.str(), c.bytes);
    } else if (c.value->Type.IsFunction()) {
      EXPECT_EQ(std::get<CodeRef>(back->Value).ref, (1ull << 32) + 1);
    } else {
      EXPECT_TRUE(DeepEqual(back->Value, c.value->Value)) << back->String() << " vs " << c.value->String();
    }
  }
}

// These two times sit at plus and minus kMax seconds, the same bytes as the far cases above;
// reading them must not move the instant.
TEST(Convert, FarTimesReadBackAsSameInstant) {
  for (const TimePtr& far : {FarFutureTime(), FarPastTime()}) {
    RawDataPtr back = RawDataOf(TimePrimitive(far.get()));
    ASSERT_FALSE(back->Error);
    const auto& t = std::get<TimePtr>(back->Value);
    EXPECT_TRUE(t->Equal(*far));
  }
}

// With a double held under the int type, Result truncates toward zero, clamps values out of range
// to the int64 limits, and turns NaN into 0 and infinity into kMax.
TEST(Convert, IntFromFloatTruncatesAndSaturates) {
  struct Case {
    double f;
    int64_t want;
  };
  const Case cases[] = {{2.9, 2}, {-2.9, -2}, {1e300, kMax}, {-1e300, kMin}, {NAN, 0}, {INFINITY, kMax}};
  for (const auto& c : cases) {
    RawData d(types::KindInt, Value(c.f));
    vesk::llx::Result res = d.Result();
    EXPECT_EQ(res.Error, "");
    EXPECT_EQ(res.Data->Value.str(), int2bytes(c.want)) << c.f;
  }
}

TEST(Convert, AbsentValuesAndErrors) {
  // Absent under unset -> UnsetPrimitive; under any other type, also empty, -> NullPrimitive.
  EXPECT_EQ(RawData(types::KindUnset, Value()).Result().Data->Type, T(types::KindUnset));
  // Any type other than unset, including an empty type, gives a null primitive when there is no
  // value.
  EXPECT_EQ(RawData(types::KindString, Value()).Result().Data->Type, T(types::KindNull));
  EXPECT_EQ(RawData(types::Type(), Value()).Result().Data->Type, T(types::KindNull));

  // An error and no value: data holds only the type.
  RawData failed(types::KindInt, Value(), utils::Error::New("boom"));
  // The int type stays on the data even though no value is encoded, so the receiver still knows
  // which type failed.
  vesk::llx::Result r1 = failed.Result();
  EXPECT_EQ(r1.Data->Type, T(types::KindInt));
  EXPECT_TRUE(r1.Data->Value.IsNil());
  EXPECT_EQ(r1.Error, "boom");

  // A value and an error travel together.
  RawData both(types::KindInt, Value(int64_t{5}), utils::Error::New("partial"));
  vesk::llx::Result r2 = both.Result();
  // 0A is 5 as a zigzag varint: the value is encoded even though an error is present.
  EXPECT_EQ(r2.Data->Value.str(), H("0A"));
  EXPECT_EQ(r2.Error, "partial");
}

// Each case fails during encoding. The Result then carries the error text, the declared type, and
// no payload bytes or array entries; a list is dropped entirely when any one of its elements
// fails.
TEST(Convert, WriteFailures) {
  struct Case {
    const char* name;
    RawData value;
    std::string error;
  };
  const Case cases[] = {
      {"list with a wrong element", RawData(types::Array(types::KindInt), Value(MakeList({Value(int64_t{1}), Value("x"s)}))),
       "could not convert text to int"},
      {"bool from text", RawData(types::KindBool, Value("yes"s)), "could not convert text to bool"},
      {"no converter (ref)", RawData(types::KindRef, Value(CodeRef{1})), "cannot serialize data type ref"},
      {"any of a bool", RawData(types::KindAny, Value(true)), "cannot serialize data type any"},
      {"empty type", RawData(types::Type(), Value(int64_t{1})), "cannot serialize data type EMPTY"},
      {"map with float keys", RawData(types::Type("\x1a\x06\x07"s), Value(MakeMap({}))),
       "only supports turning string or int maps into primitives, not map[float]string"},
      {"int map given text keys", RawData(types::Map(types::KindInt, types::KindString), Value(MakeMap({}))),
       "could not convert map to map[int]string"},
      {"dict of a time", RawData(types::KindDict, Value(Dict(MakeTime(utils::Time::Unix(1, 0))))),
       "failed to convert dict to primitive, unsupported child type: time"},
      {"dict with invalid UTF-8 key", RawData(types::KindDict, Value(Dict(MakeDictMap({{"\xff", Dict(true)}})))),
       "string field contains invalid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vesk::llx::Result res = c.value.Result();
    EXPECT_EQ(res.Error, c.error);
    ASSERT_TRUE(res.Data);
    // The type written is the value's declared type, even when that type is what caused the
    // failure.
    EXPECT_EQ(res.Data->Type, c.value.Type.bytes());
    EXPECT_TRUE(res.Data->Value.IsNil());
    EXPECT_TRUE(res.Data->Array.empty());
  }
  // The value's own error wins over the conversion's.
  RawData both(types::KindBool, Value("x"s), utils::Error::New("own"));
  EXPECT_EQ(both.Result().Error, "own");
}

// An any holding a RawData is encoded as the inner value, so the type becomes int and 7 zigzags to
// 0E.
TEST(Convert, NestedAnyIsUnwrapped) {
  RawData any(types::KindAny, Value(RawDataPtr(IntData(7))));
  vesk::llx::Result res = any.Result();
  EXPECT_EQ(res.Error, "");
  EXPECT_EQ(res.Data->Type, T(types::KindInt));
  EXPECT_EQ(res.Data->Value.str(), H("0E"));
}

// An absent list element is encoded as a null-typed entry and decodes back to absent, so DeepEqual
// with the original holds.
TEST(Convert, Lists) {
  auto list = ArrayData(List{Value("a"s), Value(), Value("b"s)}, types::KindString);
  vesk::llx::Result res = list->Result();
  ASSERT_EQ(res.Data->Array.size(), 3u);
  EXPECT_EQ(res.Data->Type, types::Array(types::KindString).bytes());
  EXPECT_EQ(res.Data->Array[1]->Type, T(types::KindNull));
  RawDataPtr back = RawDataOf(res);
  ASSERT_FALSE(back->Error);
  EXPECT_TRUE(DeepEqual(back->Value, list->Value));

  // A failing element ends the list conversion with its error and an empty list.
  Primitive bad = PT(types::Array(types::KindInt).bytes());
  bad.Array.emplace_back(P(T(types::KindInt), ""));
  // The second element is typed any, which cannot be read, so the whole list conversion stops.
  bad.Array.emplace_back(PT("\x01"));
  RawDataPtr failed = RawDataOf(bad);
  EXPECT_EQ(failed->Error.Message(), "cannot convert primitive to value for primitive type any");
  // The result keeps the list type and holds an empty list next to that element's error.
  EXPECT_EQ(failed->Type, types::Array(types::KindInt));
  ASSERT_TRUE(std::get<ListPtr>(failed->Value));
  EXPECT_TRUE(std::get<ListPtr>(failed->Value)->empty());
}

TEST(Convert, Maps) {
  // Integer keys are written as decimal text and read back as text keys.
  RawData intMap(types::Map(types::KindInt, types::KindString),
                 Value(MakeIntMap({{3, Value("x"s)}, {-5, Value("y"s)}})));
  vesk::llx::Result res = intMap.Result();
  ASSERT_EQ(res.Error, "");
  ASSERT_EQ(res.Data->Map.size(), 2u);
  // Integer keys are written as decimal text, so -5 becomes the key "-5".
  EXPECT_EQ(res.Data->Map.at("3")->Value.str(), "x");
  EXPECT_EQ(res.Data->Map.at("-5")->Value.str(), "y");
  RawDataPtr back = RawDataOf(res);
  ASSERT_FALSE(back->Error);
  // The type still says int keys while the decoded map is keyed by text, so lookup uses "3".
  EXPECT_EQ(back->Type, intMap.Type);
  const auto& m = std::get<MapPtr>(back->Value);
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<std::string>(m->at("3")), "x");

  // Text-keyed maps keep their keys; absent entries stay absent.
  auto textMap = MapData(Map{{"a", Value(int64_t{1})}, {"b", Value()}}, types::KindInt);
  RawDataPtr back2 = RawDataOf(textMap->Result());
  ASSERT_FALSE(back2->Error);
  EXPECT_TRUE(DeepEqual(back2->Value, textMap->Value));
}

// Block entries are themselves RawData. An entry holding only an error is encoded as its type with
// no value.
TEST(Convert, Blocks) {
  auto block = std::make_shared<RawData>(
      types::KindBlock, Value(MakeMap({{"__t", Value(RawDataPtr(BoolData(true)))},
                                       {"cafe", Value(RawDataPtr(std::make_shared<RawData>(
                                                    types::KindInt, Value(), utils::Error::New("dropped"))))}})));
  vesk::llx::Result res = block->Result();
  // The inner entry's error does not become an error of the block's own Result.
  ASSERT_EQ(res.Error, "");
  EXPECT_EQ(res.Data->Map.at("__t")->Value.str(), H("01"));
  EXPECT_EQ(res.Data->Map.at("cafe")->Type, T(types::KindInt));
  EXPECT_TRUE(res.Data->Map.at("cafe")->Value.IsNil());

  RawDataPtr back = RawDataOf(res);
  ASSERT_FALSE(back->Error);
  const auto& m = std::get<MapPtr>(back->Value);
  const auto& t = std::get<RawDataPtr>(m->at("__t"));
  EXPECT_EQ(t->Type, types::Type(types::KindBool));
  EXPECT_TRUE(std::get<bool>(t->Value));
}

TEST(Convert, Dicts) {
  Dict d(MakeDictMap({{"b", Dict(int64_t{1})}, {"a", Dict(MakeDictList({Dict(true), Dict()}))}}));
  auto first = dict2bytes(d);
  ASSERT_TRUE(first);
  // Dict encoding gives the same bytes on every call.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(*dict2bytes(d), *first);
  // Key "a" is found before "b" although "b" was given first, so keys are written ordered by key.
  EXPECT_LT(first->find("\x0a\x01"s "a"), first->find("\x0a\x01"s "b"));

  auto value = DictData(d);
  vesk::llx::Result res = value->Result();
  ASSERT_EQ(res.Error, "");
  EXPECT_EQ(res.Data->Type, T(types::KindDict));
  EXPECT_EQ(res.Data->Value.str(), *first);
  RawDataPtr back = RawDataOf(res);
  ASSERT_FALSE(back->Error) << back->Error.Message();
  EXPECT_TRUE(DeepEqual(back->Value, value->Value)) << back->String();
  EXPECT_EQ(std::get<int64_t>(std::get<DictMapPtr>(std::get<Dict>(back->Value))->at("b")), 1);

  // Every scalar form, floats and texts included.
  for (const Dict& s : {Dict(), Dict(false), Dict(int64_t{-7}), Dict(0.25), Dict("txt"s), Dict(MakeDictList({}))}) {
    // Each scalar form, the empty dict and an empty list are encoded and decoded alone to check
    // that each one reads back.
    RawDataPtr b = RawDataOf(DictData(s)->Result());
    ASSERT_FALSE(b->Error) << b->Error.Message();
    EXPECT_TRUE(DeepEqual(std::get<Dict>(b->Value), s)) << ReprName(s);
  }
}

// Each broken dict payload gives a dict-typed value with no value and the decoder's own message.
TEST(Convert, DictDecodingFailures) {
  struct Case {
    const char* name;
    Primitive p;
    std::string error;
  };
  // A time-kind primitive is not a form a dict payload can hold; the message shows its type in
  // hex.
  Primitive nested = PT(T(types::KindTime));
  const Case cases[] = {
      {"nested time kind", P(T(types::KindDict), nested.MarshalVT()),
       "unknown type to convert dict primitive back to raw data (09)"},
      {"empty bytes", P(T(types::KindDict), ""), "unknown type to convert dict primitive back to raw data ()"},
      {"not a primitive", P(T(types::KindDict), H("0C")), "proto: Primitive: wiretype end group for non-group"},
      {"invalid UTF-8 type", P(T(types::KindDict), H("0A 01 FF")), "string field contains invalid UTF-8"},
      {"int without bytes", P(T(types::KindDict), PT(T(types::KindInt)).MarshalVT()),
       "Failed to read bytes into integer: ''\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawDataPtr d = RawDataOf(c.p);
    EXPECT_EQ(d->Error.Message(), c.error);
    EXPECT_EQ(d->Type, types::Type(types::KindDict));
    // No part of a broken payload is kept: the value is absent, not a partial dict.
    EXPECT_TRUE(d->Value.IsAbsent());
  }
  // An absent value is no value, without error.
  RawDataPtr none = RawDataOf(PT(T(types::KindDict)));
  EXPECT_FALSE(none->Error);
  EXPECT_TRUE(none->Value.IsAbsent());
}

// With no payload bytes, each readable kind reads as its zero value. IP becomes null, and unset
// and empty keep their own kinds with no value.
TEST(Convert, ReadingPrimitivesWithoutBytes) {
  struct Case {
    std::string type;
    std::string wantType;
    Value want;
  };
  const Case cases[] = {
      {T(types::KindBool), T(types::KindBool), Value(false)},
      {T(types::KindInt), T(types::KindInt), Value(int64_t{0})},
      {T(types::KindFloat), T(types::KindFloat), Value(0.0)},
      {T(types::KindString), T(types::KindString), Value(""s)},
      {T(types::KindRegex), T(types::KindRegex), Value(""s)},
      {T(types::KindVersion), T(types::KindVersion), Value(""s)},
      {T(types::KindScore), T(types::KindScore), Value(ScoreBytes{})},
      {T(types::KindRange), T(types::KindRange), Value(Range())},
      {T(types::KindTime), T(types::KindTime), Value(MakeTime(utils::Time::Unix(0, 0)))},
      {T(types::KindEmpty), T(types::KindEmpty), Value()},
      {T(types::KindIP), T(types::KindNull), Value()},
      {T(types::KindNull), T(types::KindNull), Value()},
      {T(types::KindUnset), T(types::KindUnset), Value()},
  };
  for (const auto& c : cases) {
    RawDataPtr d = RawDataOf(PT(c.type));
    EXPECT_FALSE(d->Error) << types::Type(c.type).Label() << ": " << d->Error.Message();
    EXPECT_EQ(d->Type.bytes(), c.wantType) << types::Type(c.type).Label();
    EXPECT_TRUE(DeepEqual(d->Value, c.want)) << types::Type(c.type).Label();
  }
  // Null and unset, including IP read as null, return shared singletons, so pointers are compared.
  EXPECT_EQ(RawDataOf(PT(T(types::KindNull))), SharedNull());
  EXPECT_EQ(RawDataOf(PT(T(types::KindUnset))), SharedUnset());
  EXPECT_EQ(RawDataOf(PT(T(types::KindIP))), SharedNull());
}

// Each malformed primitive gives an error RawData with no value. The type is kept only when it
// names a readable kind, so the unreadable types leave it empty.
TEST(Convert, BadInput) {
  struct Case {
    const char* name;
    Primitive p;
    std::string error;
    std::string type;
  };
  const Case cases[] = {
      {"empty type", P("", "x"), "cannot convert primitive with NO type information", ""},
      {"any", PT("\x01"), "cannot convert primitive to value for primitive type any", ""},
      {"stringslice", PT("\x1d"), "cannot convert primitive to value for primitive type stringslice", ""},
      {"not a kind", PT("\x13\x07"), "cannot convert primitive to value for primitive type with unknown code 13", ""},
      {"not a kind (high)", PT("\xf0"), "cannot convert primitive to value for primitive type with unknown code f0", ""},
      {"truncated int", P(T(types::KindInt), H("80 80")), "Failed to read bytes into integer: '8080'\n",
       T(types::KindInt)},
      {"short float", P(T(types::KindFloat), H("00 01")), "failed to read float: need 8 bytes, got 2",
       T(types::KindFloat)},
      {"short time", P(T(types::KindTime), H("00 01 02")), "failed to read time: need 12 bytes, got 3",
       T(types::KindTime)},
      {"ref without bytes", PT(T(types::KindRef)), "Failed to read bytes into integer: ''\n", T(types::KindRef)},
      {"bad ip message", P(T(types::KindIP), H("0C")), "proto: IP: wiretype end group for non-group",
       T(types::KindIP)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawDataPtr d = RawDataOf(c.p);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Error.Message(), c.error);
    // Type is checked as raw bytes, so an empty type shows up as "".
    EXPECT_EQ(d->Type.bytes(), c.type);
    EXPECT_TRUE(d->Value.IsAbsent());
    // The error travels back out as the Result's error text, with the type.
    vesk::llx::Result res = d->Result();
    EXPECT_EQ(res.Error, c.error);
  }
  // A null primitive pointer is treated the same as a primitive with no type.
  EXPECT_EQ(RawDataOf(static_cast<const Primitive*>(nullptr))->Error.Message(),
            "cannot convert primitive with NO type information");
}

// Types from the wire may carry bytes that are no kind inside a composite; writing such a value
// back gives an error text, never an abort.
TEST(Convert, StrayKindBytesFromTheWire) {
  struct Case {
    const char* name;
    Primitive p;
    std::string error;
  };
  Primitive list = PT("\x19\x13"s);
  list.Array.emplace_back(IntPrimitive(1));
  Primitive map = PT("\x1a\x13\x05"s);
  map.Map.emplace("k", PrimitivePtr(IntPrimitive(1)));
  Primitive listOfMaps = PT("\x19\x1a\x07\x13"s);
  listOfMaps.Array.emplace_back(IntPrimitive(1));
  const Case cases[] = {
      {"list of no kind", list, "cannot serialize data type invalid type (13)"},
      {"map with no-kind key", map, "only supports turning string or int maps into primitives, not invalid type (1a1305)"},
      {"list element mismatch", listOfMaps, "could not convert int64 to invalid type (1a0713)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawDataPtr d = RawDataOf(c.p);
    // Reading does not check the kinds inside the composite type, so the stray byte stays in the
    // value's type and shows up only in Result's message.
    ASSERT_FALSE(d->Error) << d->Error.Message();
    vesk::llx::Result res = d->Result();
    EXPECT_EQ(res.Error, c.error);
    EXPECT_EQ(res.Data->Type, c.p.Type);
  }
}

TEST(Convert, References) {
  struct Case {
    std::string type;
    std::string bytes;
    Value want;
  };
  // Ref payloads are zigzag varints read into a 32-bit CodeRef32, so 0A is 5 and 0xffffffff wraps
  // to -1; the function type keeps the full 64-bit CodeRef.
  const Case cases[] = {
      {T(types::KindRef), H("0A"), Value(CodeRef32{5})},
      {types::Function(0, {}).bytes(), H("82 80 80 80 20"), Value(CodeRef{(1ull << 32) + 1})},
      {"\x1c\x02\x05"s, H("0A"), Value(CodeRef32{5})},
      {T(types::KindRef), int2bytes(static_cast<int64_t>(0xffffffffull)), Value(CodeRef32{-1})},
  };
  for (const auto& c : cases) {
    RawDataPtr d = RawDataOf(P(c.type, c.bytes));
    ASSERT_FALSE(d->Error);
    EXPECT_EQ(d->Type.bytes(), c.type);
    EXPECT_TRUE(DeepEqual(d->Value, c.want)) << ReprName(d->Value);
  }
  // A small function reference read from the wire is written back the same.
  RawDataPtr f = RawDataOf(FunctionPrimitive(5));
  vesk::llx::Result res = f->Result();
  EXPECT_EQ(res.Error, "");
  // 5 zigzags back to the single byte 0A, so a small function reference keeps its one-byte form.
  EXPECT_EQ(res.Data->Value.str(), H("0A"));
}

TEST(Convert, IPValues) {
  // The prefix length travels with the address, and the decoded RawIP must equal the original
  // exactly.
  RawDataPtr ip = IPData(ParseIP("10.0.0.1/24"));
  vesk::llx::Result res = ip->Result();
  ASSERT_EQ(res.Error, "");
  RawDataPtr back = RawDataOf(res);
  ASSERT_FALSE(back->Error);
  EXPECT_EQ(std::get<RawIP>(back->Value), std::get<RawIP>(ip->Value));
  // An IP message without an address field is null.
  EXPECT_EQ(RawDataOf(P(T(types::KindIP), H("10 01"))), SharedNull());
}

// A Result without Data gives a RawData whose type is not set, holding only the error.
TEST(Convert, ResultToRawData) {
  vesk::llx::Result absentData;
  absentData.Error = "e";
  RawDataPtr a = RawDataOf(absentData);
  EXPECT_TRUE(a->Type.NotSet());
  EXPECT_EQ(a->Error.Message(), "e");

  vesk::llx::Result nullData;
  nullData.Data = PrimitivePtr(PT(""));
  // Data with an empty type reads as null, not as an error.
  EXPECT_EQ(RawDataOf(nullData)->Type, types::Type(types::KindNull));

  // An error on an unset value goes on a new value; SharedUnset stays clean.
  vesk::llx::Result unset;
  unset.Data = PrimitivePtr(UnsetPrimitive());
  unset.Error = "bad";
  RawDataPtr u = RawDataOf(unset);
  EXPECT_EQ(u->Type, types::Type(types::KindUnset));
  EXPECT_EQ(u->Error.Message(), "bad");
  EXPECT_NE(u, SharedUnset());
  EXPECT_FALSE(SharedUnset()->Error);

  // Both null pointer inputs give a null pointer rather than an error value.
  EXPECT_EQ(RawDataOf(static_cast<const vesk::llx::Result*>(nullptr)), nullptr);
  EXPECT_EQ(RawResultV2(nullptr), nullptr);

  vesk::llx::Result withId = IntData(3)->Result();
  withId.CodeId = "abc";
  // RawResultV2 keeps the CodeId and sets Ref to 0; converting back restores the CodeId on the
  // Result.
  auto rr = RawResultV2(&withId);
  EXPECT_EQ(rr->CodeID, "abc");
  EXPECT_EQ(rr->Ref, 0u);
  EXPECT_EQ(std::get<int64_t>(rr->Data->Value), 3);
  EXPECT_EQ(rr->Result().CodeId, "abc");
}

// CastResult returns an expected value. On success Data has the target type and converted bytes:
// int 7 becomes bool 01, and 2.5 truncates to int 2, zigzag 04. On failure the error holds the
// message.
TEST(Convert, CastResult) {
  struct Case {
    const char* name;
    RawDataPtr value;
    types::Type target;
    std::string type;
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"int 0 to bool", IntData(0), types::KindBool, T(types::KindBool), H("00"), ""},
      {"int 7 to bool", IntData(7), types::KindBool, T(types::KindBool), H("01"), ""},
      {"float to int", FloatData(2.5), types::KindInt, T(types::KindInt), H("04"), ""},
      {"string to int", StringData("x"), types::KindInt, "", "", "could not convert text to int"},
      {"dict to bool", DictData(Dict(true)), types::KindBool, "", "", "cannot cast from dict to bool"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = c.value->CastResult(c.target);
    if (!c.error.empty()) {
      ASSERT_FALSE(res);
      EXPECT_EQ(res.error().Message(), c.error);
      // Through a RawResult the failure travels as the error text, with the target type.
      RawResult rr{c.value, "id", 0};
      vesk::llx::Result carried = rr.CastResult(c.target);
      EXPECT_EQ(carried.Error, c.error);
      EXPECT_EQ(carried.Data->Type, c.target.bytes());
      EXPECT_EQ(carried.CodeId, "id");
      continue;
    }
    ASSERT_TRUE(res);
    EXPECT_EQ(res->Data->Type, c.type);
    EXPECT_EQ(res->Data->Value.str(), c.bytes);
  }
  // A map from the wire whose entries do not fit its value type has no truthiness: the cast
  // fails instead of aborting.
  Primitive mismatched = PT("\x1a\x05\x0f"s);
  // The entry value is text while the map type's value kind, per the message below, is ip, so the
  // map reads in but cannot be tested for truthiness.
  mismatched.Map.emplace("3", PrimitivePtr(P(T(types::KindString), "x")));
  RawDataPtr m = RawDataOf(mismatched);
  ASSERT_FALSE(m->Error);
  auto cast = m->CastResult(types::KindBool);
  ASSERT_FALSE(cast);
  EXPECT_EQ(cast.error().Message(), "cannot cast from map[int]ip to bool");

  // No value: data holds only the target type.
  auto none = RawData(types::KindInt, Value(), utils::Error::New("e")).CastResult(types::KindString);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Data->Type, T(types::KindString));
  EXPECT_EQ(none->Error, "e");
}

// Answers by the reference number in the primitive. Ref 1 resolves to the int 11, ref 2 returns no
// data with ref 2, ref 3 fails with "broken", and any other ref gets an empty Resolved. It records
// the ref argument it was called with.
class FakeRunner : public ReferenceResolver {
 public:
  Resolved resolveValue(const Primitive& p, uint64_t ref) override {
    seen = ref;
    const uint64_t r = RefV2(p).first;
    // RefV2(p).first is the number decoded from the primitive's payload, not the ref passed in.
    if (r == 1) return {IntData(11), 0, {}};
    if (r == 2) return {nullptr, 2, {}};
    if (r == 3) return {nullptr, 0, utils::Error::New("broken")};
    return {};
  }
  uint64_t seen = 0;
};

TEST(Convert, Primitive2ArrayWithRunner) {
  auto ref = [](int64_t n) { return PrimitivePtr(P(T(types::KindRef), int2bytes(n))); };
  FakeRunner runner;
  PrimitiveList ok;
  ok.push_back(ref(1));
  ok.push_back(PrimitivePtr(IntPrimitive(4)));
  ok.push_back(ref(9));  // the runner answers nothing: stays absent
  // The ref argument 77 reaches the runner unchanged. Resolved data replaces the reference
  // element, plain values pass through, and an empty answer leaves the element absent.
  ListConversion c = primitive2array(&runner, 77, ok);
  ASSERT_FALSE(c.err);
  ASSERT_TRUE(c.list);
  EXPECT_EQ(runner.seen, 77u);
  ASSERT_EQ(c.list->size(), 3u);
  EXPECT_EQ(std::get<int64_t>((*c.list)[0]), 11);
  EXPECT_EQ(std::get<int64_t>((*c.list)[1]), 4);
  EXPECT_TRUE((*c.list)[2].IsAbsent());

  PrimitiveList wait;
  wait.push_back(ref(2));
  // When the runner answers with a ref and no data, conversion stops with no list and reports that
  // ref to the caller.
  c = primitive2array(&runner, 0, wait);
  EXPECT_FALSE(c.list);
  EXPECT_EQ(c.ref, 2u);

  PrimitiveList broken;
  broken.push_back(ref(3));
  c = primitive2array(&runner, 0, broken);
  // The runner's error becomes the conversion's error.
  EXPECT_EQ(c.err.Message(), "broken");

  // Without a runner a reference is just a value.
  c = primitive2array(nullptr, 0, ok);
  ASSERT_TRUE(c.list);
  // Ref 1 stays as a CodeRef32 holding 1.
  EXPECT_TRUE(DeepEqual((*c.list)[0], Value(CodeRef32{1})));
}

}  // namespace
}  // namespace llx
