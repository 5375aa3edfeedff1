/*
 * Checks RawData, the typed value holder, through its display text from String, its conversion to
 * dict data, its truthiness and success decisions, score reading, the shared constructors, and its
 * JSON form from MarshalJSON and UnmarshalJSON. Cases build values through the data helpers or
 * through Make from a raw type and value. They compare against expected text or Decision pairs, or
 * use DeepEqual after a round trip. The closing tests pin the per-kind equality table and the
 * offset that ties DurationToTime to TimeToDuration.
 */
#include "llx/rawdata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "llx/equality.h"

namespace llx {
namespace {

using namespace std::string_literals;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Builds const data from any type and value without the checks the typed helpers make, so that
// mismatched or unusual pairs can be tested.
RawDataPtr Make(types::Type t, Value v) { return std::make_shared<const RawData>(std::move(t), std::move(v)); }
// Wraps data as a value, for data nested inside other data.
Value Nested(RawDataPtr d) { return Value(std::move(d)); }

// Absent values print <null> whatever their type. Strings are quoted without escaping their inner
// quotes. Values that have no plain text form print a ?value? placeholder naming their type.
TEST(RawDataString, Table) {
  struct Case {
    RawDataPtr value;
    std::string text;
  };
  const Case cases[] = {
      {Make(types::KindString, Value()), "<null>"},
      {Make(types::Array(types::KindInt), Value()), "<null>"},
      {StringData("ab"), "\"ab\""},
      {StringData("a\"b"), "\"a\"b\""},
      {RegexData("a.*b"), "/a.*b/"},
      {VersionData("1.2.3"), "1.2.3"},
      {BoolData(true), "true"},
      {IntData(-42), "-42"},
      {FloatData(0.1), "0.1"},
      {FloatData(1e21), "1000000000000000000000"},
      {FloatData(NAN), "NaN"},
      {FloatData(INFINITY), "+Inf"},
      {FloatData(-INFINITY), "-Inf"},
      {ArrayData(List{Value(int64_t{1}), Value(int64_t{2}), Value(int64_t{3})}, types::KindInt), "[1,2,3]"},
      {ArrayData(List{Value("x"s), Value()}, types::KindString), "[\"x\",<null>]"},
      {MapData(Map{{"a", Value(int64_t{1})}, {"b", Value(true)}}, types::KindAny), "{\"a\":?value? (typ:any),\"b\":?value? (typ:any)}"},
      {MapData(Map{{"k", Value("v"s)}}, types::KindString), "{\"k\":\"v\"}"},
      {Make(types::Map(types::KindInt, types::KindString), Value(MakeIntMap({{1, Value("x"s)}}))), "map[?]?"},
      {DictData(Dict(MakeDictMap({{"a", Dict(MakeDictList({Dict(int64_t{1}), Dict(0.5), Dict("s"s)}))}}))),
       "{\"a\":[1,0.5,\"s\"]}"},
      {DictData(Dict()), "?value? (type:dict)"},
      {DictData(Dict(MakeTime(utils::Time::Unix(0, 0)))), "?value? (type:dict)"},
      {IPData(ParseIP("10.1.2.3")), "10.1.2.3/8"},
      {Make(types::KindRef, Value(CodeRef{5})), "?value? (typ:ref)"},
      {ResourceData(std::make_shared<MockResource>("a.b", "1"), "a.b"), "?value? (typ:a.b)"},
      {RangeData(Range("x")), "?value? (typ:range)"},
      {TimeData(utils::Time::UnixUTC(0, 500000000)), "1970-01-01 00:00:00.5 +0000 UTC"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value->String(), c.text) << c.text;
}

// A value whose kind does not fit its type, or data with no type at all, throws ValueError instead
// of printing.
TEST(RawDataString, MismatchIsAProgrammingError) {
  EXPECT_THROW((void)Make(types::KindInt, Value("x"s))->String(), ValueError);
  EXPECT_THROW((void)Make(types::Type(), Value(int64_t{1}))->String(), ValueError);
}

// Values become dict data by one rule: the kinds dict data holds are taken as they are, the
// rest fail or, for the lenient readers of the builtins, become absent.
TEST(RawDataDict, DictOfFollowsItsRule) {
  // Prints a converted dict through DictData, or prints the error message when the conversion
  // failed.
  auto text = [](const utils::Expected<Dict>& d) { return d ? DictData(*d)->String() : "error: " + d.error().Message(); };
  struct Case {
    Value value;
    std::string strict, lenient;
  };
  // kFail rejects IP, reference and nested data with an error that names the kind. kAbsent puts an
  // absent dict in their place, even inside a list, and unwraps nested data to its own value.
  const Case cases[] = {
      {Value(int64_t{1}), "1", "1"},
      {Value(MakeList({Value("a"s), Value(0.5), Value(true)})), "[\"a\",0.5,true]", "[\"a\",0.5,true]"},
      {Value(MakeMap({{"k", Value(Dict(int64_t{2}))}})), "{\"k\":2}", "{\"k\":2}"},
      {Value(ParseIP("10.0.0.1")), "error: dict data cannot hold a value of ip", "?value? (type:dict)"},
      {Value(MakeList({Value(CodeRef{1})})), "error: dict data cannot hold a value of ref", "[?value? (type:dict)]"},
      {Nested(IntData(3)), "error: dict data cannot hold a value of value", "3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(DictOf(c.value, DictRule::kFail)), c.strict) << c.strict;
    EXPECT_EQ(text(DictOf(c.value, DictRule::kAbsent)), c.lenient) << c.lenient;
  }
  // Plain elements of a list typed dict become dict data; a list already held so is not copied.
  auto plain = MakeList({Value("a"s), Value()});
  // Converting a plain list gives a new list. Passing that result back returns the same list,
  // which is checked by pointer.
  auto held = *AsDictElements(plain);
  EXPECT_EQ(ArrayData(held, types::KindDict)->String(), "[\"a\",<null>]");
  EXPECT_EQ(AsDictElements(held)->get(), held.get());
  // The display text reads plain elements under dict as dict data too.
  EXPECT_EQ(ArrayData(plain, types::KindDict)->String(), "[\"a\",<null>]");
}

// Each Decision pair is compared as a whole. Empty lists are falsy while empty maps are truthy,
// and NaN is truthy while 0.0 is not. The zero time is falsy but the epoch time is truthy. Absent
// resources and absent blocks count as truthy, but an absent string does not. A block with a false
// __t is false, and a block without __t is false if any of its entries is.
TEST(RawDataTruthiness, Table) {
  struct Case {
    const char* name;
    RawDataPtr value;
    Decision truthy;
  };
  // Data that carries an error gives {false, false} even when its value is true.
  auto withErr = std::make_shared<RawData>(types::KindBool, Value(true), utils::Error::New("e"));
  const Case cases[] = {
      {"empty list", ArrayData(List{}, types::KindInt), {false, true}},
      {"null list", Make(types::Array(types::KindInt), Value(ListPtr())), {false, true}},
      {"list of truthy", ArrayData(List{Value(int64_t{1}), Value(int64_t{2})}, types::KindInt), {true, true}},
      {"list with a zero", ArrayData(List{Value(int64_t{1}), Value(int64_t{0})}, types::KindInt), {false, true}},
      {"list of undecided", ArrayData(List{Value(Dict(true))}, types::KindDict), {true, true}},
      {"empty map", MapData(Map{}, types::KindInt), {true, true}},
      {"map with false", MapData(Map{{"a", Value(false)}}, types::KindBool), {false, true}},
      {"int map", Make(types::Map(types::KindInt, types::KindInt), Value(MakeIntMap({{1, Value(int64_t{0})}}))),
       {false, true}},
      {"bad map key", Make(types::Type("\x1a\x06\x05"s), Value(MakeMap({}))), {false, false}},
      {"absent resource", Make(types::Resource("a.b"), Value()), {true, true}},
      {"absent string", Make(types::KindString, Value()), {false, true}},
      {"dict", DictData(Dict(true)), {false, false}},
      {"nan", FloatData(NAN), {true, true}},
      {"zero float", FloatData(0.0), {false, true}},
      {"empty string", StringData(""), {false, true}},
      {"null", SharedNull(), {false, true}},
      {"error", withErr, {false, false}},
      {"zero time", TimeData(utils::Time()), {false, true}},
      {"epoch time", TimeData(utils::Time::Unix(0, 0)), {true, true}},
      {"any bool", AnyData(Value(true)), {true, true}},
      {"any nested", AnyData(Nested(IntData(0))), {false, true}},
      {"any text", AnyData(Value("x"s)), {false, false}},
      {"empty ip", Make(types::KindIP, Value(RawIP{})), {false, true}},
      {"ref", Make(types::KindRef, Value(CodeRef{1})), {false, false}},
      {"absent block", Make(types::KindBlock, Value(MapPtr())), {true, true}},
      {"block with __t false", Make(types::KindBlock, Value(MakeMap({{"__t", Nested(BoolData(false))}, {"x", Nested(BoolData(true))}}))),
       {false, true}},
      {"block conjunction", Make(types::KindBlock, Value(MakeMap({{"a", Nested(BoolData(true))}, {"b", Nested(IntData(0))}}))),
       {false, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value->IsTruthy(), c.truthy) << c.name;
}

// Success differs from truthiness: an int and an absent bool give {false, false}, as do a block
// without __s and an empty list.
TEST(RawDataSuccess, Table) {
  struct Case {
    const char* name;
    RawDataPtr value;
    Decision success;
  };
  const Case cases[] = {
      {"empty list", ArrayData(List{}, types::KindAny), {false, false}},
      {"list of any", ArrayData(List{Value(true), Value("x"s)}, types::KindAny), {true, true}},
      {"list with a failure", ArrayData(List{Value(true), Value(false)}, types::KindBool), {false, true}},
      {"block __s false", Make(types::KindBlock, Value(MakeMap({{"__s", Nested(BoolData(false))}}))), {false, true}},
      {"block without __s", Make(types::KindBlock, Value(MakeMap({}))), {false, false}},
      {"bool", BoolData(true), {true, true}},
      {"int", IntData(1), {false, false}},
      {"absent bool", Make(types::KindBool, Value()), {false, false}},
      {"any nested", AnyData(Nested(BoolData(true))), {true, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value->IsSuccess(), c.success) << c.name;
}

TEST(RawDataScore, Values) {
  // Only a two-byte score value reads as a score. A score list and a one-byte value both give {0,
  // false}.
  EXPECT_EQ(ScoreData("\x00\x4b"s)->Score(), (std::pair<int64_t, bool>{75, true}));
  EXPECT_EQ(Make(types::Array(types::KindScore), Value(MakeList({})))->Score(), (std::pair<int64_t, bool>{0, false}));
  EXPECT_EQ(ScoreData("\x07"s)->Score(), (std::pair<int64_t, bool>{0, false}));
}

// BoolData makes a new object rather than returning the shared true. Null pointers to strings and
// times, and an empty IP, return the shared null. Narrow ints widen to int64, and map data always
// gets string keys in its type.
TEST(RawDataConstructors, SharedAndNull) {
  EXPECT_NE(BoolData(true), SharedTrue());
  EXPECT_TRUE(std::get<bool>(SharedTrue()->Value));
  EXPECT_FALSE(std::get<bool>(SharedFalse()->Value));
  EXPECT_EQ(StringDataPtr(nullptr), SharedNull());
  const std::string s = "x";
  EXPECT_EQ(std::get<std::string>(StringDataPtr(&s)->Value), "x");
  EXPECT_EQ(TimeDataPtr(nullptr), SharedNull());
  EXPECT_EQ(IPData(RawIP{}), SharedNull());
  EXPECT_EQ(IntData(uint8_t{200})->Value, Value(int64_t{200}));
  EXPECT_EQ(IntData(int32_t{-3})->Type, types::Type(types::KindInt));
  EXPECT_EQ(ArrayData(List{}, types::KindString)->Type, types::Array(types::KindString));
  EXPECT_EQ(MapData(Map{}, types::KindInt)->Type, types::Map(types::KindString, types::KindInt));
  // The far times sit at plus and minus kMax seconds.
  EXPECT_EQ(FarFutureTime()->Unix(), kMax);
  EXPECT_EQ(FarPastTime()->Unix(), -kMax);
  EXPECT_EQ(SharedUnset()->Type, types::Type(types::KindUnset));
}

// Each case writes JSON, reads it into a fresh RawData, and compares the type and value with back,
// which records what reading loses. Numbers come back as doubles, so 2^53 + 1 returns as 2^53 and
// an int list returns as a float list. Int-map keys return as text, score bytes return as their
// base64 text, a time drops its fraction, and a resource returns as a map of Name and ID.
TEST(RawDataJSON, RoundTrips) {
  struct Case {
    const char* name;
    RawDataPtr value;
    std::string json;
    RawDataPtr back;
  };
  const Case cases[] = {
      {"int", IntData(5), R"({"type":"\u0005","value":5})", IntData(5)},
      {"int 2^53+1", IntData((int64_t{1} << 53) + 1), R"({"type":"\u0005","value":9007199254740993})",
       IntData(int64_t{1} << 53)},
      {"time with fraction", TimeData(utils::Time::Unix(100, 7)), R"({"type":"\t","value":100})",
       TimeData(utils::Time::Unix(100, 0))},
      {"far future", TimeDataPtr(FarFutureTime()), R"({"type":"\t","value":9223372036854775807})",
       TimeDataPtr(FarFutureTime())},
      {"far past", TimeDataPtr(FarPastTime()), R"({"type":"\t","value":-9223372036854775807})",
       TimeDataPtr(FarPastTime())},
      {"string", StringData("a<b"), R"({"type":"\u0007","value":"a\u003cb"})", StringData("a<b")},
      {"bool", BoolData(false), R"({"type":"\u0004","value":false})", BoolData(false)},
      {"null", SharedNull(), R"({"type":"\u0002","value":null})", SharedNull()},
      {"list of ints", ArrayData(List{Value(int64_t{1})}, types::KindInt), R"({"type":"\u0019\u0005","value":[1]})",
       Make(types::Array(types::KindInt), Value(MakeList({Value(1.0)})))},
      {"int map", Make(types::Map(types::KindInt, types::KindString), Value(MakeIntMap({{10, Value("b"s)}, {9, Value("a"s)}}))),
       R"({"type":"\u001a\u0005\u0007","value":{"10":"b","9":"a"}})",
       Make(types::Map(types::KindInt, types::KindString), Value(MakeMap({{"10", Value("b"s)}, {"9", Value("a"s)}})))},
      {"score", ScoreData("\x00\x4b"s), R"({"type":"\u000b","value":"AEs="})",
       Make(types::KindScore, Value("AEs="s))},
      {"dict", DictData(Dict(MakeDictMap({{"a", Dict(int64_t{2})}}))), R"({"type":"\n","value":{"a":2}})",
       DictData(Dict(MakeDictMap({{"a", Dict(2.0)}})))},
      {"resource", ResourceData(std::make_shared<MockResource>("x.y", "7"), "x.y"),
       R"({"type":"\u001bx.y","value":{"Name":"x.y","ID":"7"}})",
       Make(types::Resource("x.y"), Value(MakeMap({{"ID", Value("7"s)}, {"Name", Value("x.y"s)}})))},
      {"unset", SharedUnset(), R"({"type":"\\u0000","value":null})", SharedUnset()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto json = c.value->MarshalJSON();
    ASSERT_TRUE(json) << json.error().Message();
    EXPECT_EQ(*json, c.json);
    RawData back;
    // UnmarshalJSON returns an Error that is false on success.
    ASSERT_FALSE(back.UnmarshalJSON(*json));
    EXPECT_FALSE(back.Error);
    EXPECT_EQ(back.Type, c.back->Type);
    EXPECT_TRUE(DeepEqual(back.Value, c.back->Value)) << back.String();
  }
}

// IP data round-trips exactly. Time values far beyond the range read back as the shared far-future
// and far-past pointers, which are compared by identity.
TEST(RawDataJSON, IPAndFarTimesShareValues) {
  RawDataPtr ip = IPData(ParseIP("192.168.1.7/20"));
  auto json = ip->MarshalJSON();
  ASSERT_TRUE(json);
  RawData back;
  ASSERT_FALSE(back.UnmarshalJSON(*json));
  EXPECT_EQ(std::get<RawIP>(back.Value), std::get<RawIP>(ip->Value));

  RawData far;
  ASSERT_FALSE(far.UnmarshalJSON(R"({"type":"\t","value":1e300})"));
  EXPECT_EQ(std::get<TimePtr>(far.Value), FarFutureTime());
  ASSERT_FALSE(far.UnmarshalJSON(R"({"type":"\t","value":-1e300})"));
  EXPECT_EQ(std::get<TimePtr>(far.Value), FarPastTime());
}

// Data that carries an error writes only the error object, and a NaN float fails to write at all.
TEST(RawDataJSON, Errors) {
  // Writing.
  auto withErr = std::make_shared<RawData>(types::KindInt, Value(int64_t{1}), utils::Error::New("it \"broke\""));
  EXPECT_EQ(*withErr->MarshalJSON(), R"({"error":"it \"broke\""})");
  auto nan = FloatData(NAN)->MarshalJSON();
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error().Message(), "json: unsupported value: NaN");
  auto badIP = Make(types::KindIP, Value(RawIP{"\x01\x02\x03"s, 0, false, 0}))->MarshalJSON();
  ASSERT_TRUE(badIP);  // three address bytes still encode as an IP message

  // Reading.
  struct Case {
    const char* name;
    std::string json;
    bool fails;
    std::string error;  // the read error, or the value's error text
  };
  // In the rows that do not fail, reading succeeds but sets the data's Error and leaves the type
  // unset. An object with neither field still sets an Error, with an empty message. The failing
  // rows compare only the prefix of the message.
  const Case cases[] = {
      {"error only", R"({"error":"some text"})", false, "some text"},
      {"neither type nor error", R"({"other":1})", false, ""},
      {"not JSON", "{", true, ""},
      {"not an object", "[1]", true, ""},
      {"bad base64 ip", R"({"type":"\u000f","value":"!!"})", true, "failed to unmarshal IP bytes: "},
      {"bad ip bytes", R"({"type":"\u000f","value":"DA=="})", true,
       "failed to unmarshal IP data: proto: IP: wiretype end group for non-group"},
      {"int from text", R"({"type":"\u0005","value":"x"})", true, "cannot read an int value from a JSON string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawData d;
    utils::Error err = d.UnmarshalJSON(c.json);
    if (c.fails) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message().substr(0, c.error.size()), c.error);
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    ASSERT_TRUE(d.Error);
    EXPECT_EQ(d.Error.Message(), c.error);
    EXPECT_TRUE(d.Type.NotSet());
  }
  // Null values of int and time types read as absent; huge ints saturate.
  RawData n;
  // A null int reads as absent, and 1e30 saturates to kMax.
  ASSERT_FALSE(n.UnmarshalJSON(R"({"type":"\u0005","value":null})"));
  EXPECT_TRUE(n.Value.IsAbsent());
  ASSERT_FALSE(n.UnmarshalJSON(R"({"type":"\u0005","value":1e30})"));
  EXPECT_EQ(std::get<int64_t>(n.Value), kMax);
}

// The table holds seven kinds, and array types have no row. Float equality follows IEEE
// comparison, so NaN differs from itself and 0.0 equals -0.0. Absent or null times never compare
// equal, while two absent ints do. Times made by Unix and UnixUTC at the same second are equal. A
// value of the wrong kind throws ValueError.
TEST(Equality, Rows) {
  const auto& eq = EqualityFuncs();
  EXPECT_EQ(eq.size(), 7u);
  auto f = [&](types::Kind k) { return eq.at(k); };
  EXPECT_TRUE(f(types::KindBool)(Value(true), Value(true)));
  EXPECT_FALSE(f(types::KindInt)(Value(int64_t{1}), Value(int64_t{2})));
  EXPECT_FALSE(f(types::KindFloat)(Value(NAN), Value(NAN)));
  EXPECT_TRUE(f(types::KindFloat)(Value(0.0), Value(-0.0)));
  EXPECT_TRUE(f(types::KindString)(Value("a"s), Value("a"s)));
  EXPECT_TRUE(f(types::KindRegex)(Value("a+"s), Value("a+"s)));
  EXPECT_FALSE(f(types::KindTime)(Value(), Value()));
  EXPECT_FALSE(f(types::KindTime)(Value(TimePtr()), Value(TimePtr())));
  EXPECT_TRUE(f(types::KindTime)(Value(MakeTime(utils::Time::Unix(5, 0))),
                                 Value(MakeTime(utils::Time::UnixUTC(5, 0)))));
  EXPECT_TRUE(f(types::KindScore)(Value(ScoreBytes{"\x00\x05"s}), Value(ScoreBytes{"\x00\x05"s})));
  EXPECT_TRUE(f(types::KindInt)(Value(), Value()));
  EXPECT_FALSE(f(types::KindInt)(Value(), Value(int64_t{0})));
  EXPECT_THROW(f(types::KindInt)(Value("x"s), Value(int64_t{1})), ValueError);
  EXPECT_EQ(eq.count(types::Array(types::KindInt)), 0u);
}

// The duration base lies 62167219200 seconds before the Unix epoch. The epoch is therefore that
// many seconds of duration, and a duration of 0 converts back to that same negative Unix time.
// 62167219200 / 86400 gives 719528 days, which is the text json_form_test expects for the epoch.
TEST(SharedServices, Durations) {
  EXPECT_EQ(TimeToDuration(utils::Time::Unix(0, 0)), 62167219200);
  EXPECT_EQ(TimeToDuration(DurationToTime(3600)), 3600);
  EXPECT_EQ(DurationToTime(0).Unix(), -62167219200);
}

}  // namespace
}  // namespace llx
