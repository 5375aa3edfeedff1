// The JSON form of values, value text, duration text and dereferencing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "llx/json_form.h"
#include "llx/score.h"
#include "utils/json.h"

namespace llx {
namespace {

// Builds a type from its raw byte form, so cases can name types that the helpers here do not
// build.
types::Type T(std::string_view bytes) { return types::Type(std::string(bytes)); }

// Wraps a count of seconds as time data through DurationToTime, which is the form that JSON and
// StringifyValue render as duration text such as "1 minutes 30 seconds".
RawDataPtr dur(int64_t seconds) { return TimeData(DurationToTime(seconds)); }

// Returns a bundle whose label map holds exactly the given entries. The JSON and Dereference tests
// pass its address, so block keys are looked up in it.
vesk::llx::CodeBundle bundleWithLabels(std::map<std::string, std::string> labels) {
  vesk::llx::CodeBundle b;
  b.Labels.mut().Labels = std::move(labels);
  return b;
}

// Wraps a string-keyed map as block data. The block tests give it __t and __s entries beside named
// results, to check that those entries are left out.
RawDataPtr block(Map m) { return std::make_shared<RawData>(types::KindBlock, Value(MakeMap(std::move(m)))); }

// Each case is rendered through JSON with no label bundle. The parses flag is cleared for outputs
// such as Inf, -Inf and NaN, which the default number mode writes as bare words that a JSON parser
// rejects.
TEST(JSONFormTest, Kinds) {
  struct Case {
    const char* name;
    RawDataPtr v;
    std::string want;
    bool parses = true;
  };
  // The integer keys are given out of order so that the expected text shows them sorted as text,
  // with "-2" before "10".
  auto intMap = std::make_shared<RawData>(T("\x1a\x05\x07"), Value(MakeIntMap({{10, Value(std::string("x"))},
                                                                             {-2, Value(std::string("y"))}})));
  // The same map type, but holding text keys, as a map read back from JSON arrives. Keys sort as
  // text, so "10" comes before "9".
  auto textKeyedIntMap = std::make_shared<RawData>(
      T("\x1a\x05\x05"), Value(MakeMap({{"10", Value(int64_t{1})}, {"9", Value(int64_t{2})}})));
  // Finite floats take the shortest form: 1000000 gives 1e+06 and 0.00001 gives 1e-05, while
  // 123456 stays whole. The Unix epoch still falls in the range that is written as a duration:
  // 719528 days, which is 719528 × 86400 = 62167219200 seconds.
  std::vector<Case> cases = {
      {"int", IntData(42), "42"},
      {"max int", IntData(std::numeric_limits<int64_t>::max()), "Inf", false},
      {"min int", IntData(std::numeric_limits<int64_t>::min()), "-Inf", false},
      {"float million", FloatData(1000000), "1e+06"},
      {"float half", FloatData(0.5), "0.5"},
      {"float small", FloatData(0.00001), "1e-05"},
      {"float 123456", FloatData(123456), "123456"},
      {"float inf", FloatData(std::numeric_limits<double>::infinity()), "Inf", false},
      {"float nan", FloatData(std::nan("")), "NaN", false},
      {"bool", BoolData(true), "true"},
      {"null", SharedNull(), "null"},
      {"string escapes", StringData("<a&b>\n\"q\""), "\"\\u003ca\\u0026b\\u003e\\n\\\"q\\\"\""},
      {"regex", RegexData("a.b"), "\"/a.b/\""},
      {"far future", std::make_shared<RawData>(types::KindTime, Value(FarFutureTime())), "\"Never\""},
      {"duration", dur(90), "\"1 minutes 30 seconds\""},
      {"epoch is a duration", TimeData(utils::Time::Unix(0, 0)), "\"719528 days\""},
      {"time", TimeData(utils::Time::UnixUTC(1700000000, 0)), "\"2023-11-14T22:13:20Z\""},
      {"list", ArrayData(List{Value(std::string("a")), Value(std::string("b"))}, types::KindString), "[\"a\",\"b\"]"},
      {"map sorted", MapData(Map{{"b", Value(int64_t{1})}, {"a", Value(int64_t{2})}}, types::KindInt),
       "{\"a\":2,\"b\":1}"},
      {"int map", intMap, "{\"-2\":\"y\",\"10\":\"x\"}"},
      {"int map from the wire", textKeyedIntMap, "{\"10\":1,\"9\":2}"},
      {"resource", ResourceData(std::make_shared<MockResource>("fortios.system.global", "7"), "fortios.system.global"),
       "\"fortios.system.global id = 7\""},
      {"resource without id", ResourceData(std::make_shared<MockResource>("asset", ""), "asset"), "\"asset\""},
      {"dict", DictData(Dict(MakeDictMap({{"k", Dict(MakeDictList({Dict(int64_t{1}), Dict(), Dict(true)}))}}))),
       "{\"k\":[1,null,true]}"},
      {"absent with error", std::make_shared<RawData>(types::KindInt, Value(), utils::Error::New("boom")),
       "{\"error\":\"boom\"}"},
      {"absent", std::make_shared<RawData>(types::KindInt, Value()), "null"},
      {"no type", std::make_shared<RawData>(types::Type(), Value(int64_t{1})),
       "{\"error\":\"type information is missing\"}"},
      {"bool-keyed map", std::make_shared<RawData>(T("\x1a\x04\x05"), Value(MakeMap({}))),
       "{\"error\":\"unable to marshal map, its type is not supported: map[bool]int, raw: {}\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The third argument is the label bundle. It is null here, so only plain values are checked.
    std::string got = JSON(*c.v, "id", nullptr);
    // The raw map text at the end of this message is not pinned, so only the prefix is compared,
    // and want is unused for this case.
    if (std::string(c.name) == "bool-keyed map") {
      EXPECT_EQ(got.rfind("{\"error\":\"unable to marshal map, its type is not supported: map[bool]int, raw: ", 0),
                0u);
    } else {
      EXPECT_EQ(got, c.want);
    }
    // Output that should be valid must also parse as JSON, which catches escaping mistakes that
    // the text comparison alone would let through.
    if (c.parses) {
      EXPECT_TRUE(utils::ParseJSON(got)) << got;
    }
  }
}

// Strict numbers: what JSON has no words for becomes a string or a plain number, nested too, and
// only while the scope lives.
TEST(JSONFormTest, StrictNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  const int64_t max = std::numeric_limits<int64_t>::max(), min = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* name;
    RawDataPtr v;
    std::string strict, bare;
  } cases[] = {
      {"max int", IntData(max), "9223372036854775807", "Inf"},
      {"min int", IntData(min), "-9223372036854775808", "-Inf"},
      {"float inf", FloatData(inf), "\"Inf\"", "Inf"},
      {"float -inf", FloatData(-inf), "\"-Inf\"", "-Inf"},
      {"float nan", FloatData(std::nan("")), "\"NaN\"", "NaN"},
      {"float million", FloatData(1000000), "1e+06", "1e+06"},
      {"list", ArrayData(List{Value(std::nan("")), Value(-inf), Value(0.5)}, types::KindFloat),
       "[\"NaN\",\"-Inf\",0.5]", "[NaN,-Inf,0.5]"},
      {"map", MapData(Map{{"a", Value(max)}}, types::KindInt), "{\"a\":9223372036854775807}", "{\"a\":Inf}"},
      {"dict", DictData(Dict(MakeDictMap({{"k", Dict(MakeDictList({Dict(min), Dict(inf)}))}}))),
       "{\"k\":[-9223372036854775808,\"Inf\"]}", "{\"k\":[-Inf,Inf]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The scope switches the number mode to strict only until its closing brace. Inside it, int
      // extremes come out as digits and non-finite floats as quoted words.
      ScopedJSONNumbers strict(JSONNumbers::kStrict);
      std::string got = JSON(*c.v, "id", nullptr);
      EXPECT_EQ(got, c.strict);
      EXPECT_TRUE(utils::ParseJSON(got)) << got;
    }
    // This is checked after the scope ends, to prove that the default mode is back. In that mode
    // both int extremes and non-finite floats become bare Inf, -Inf or NaN.
    EXPECT_EQ(JSON(*c.v, "id", nullptr), c.bare);
  }
}

// Values of type any (mixed lists and maps, dict data) are written in the standard JSON encoding,
// which has no number for NaN or the infinities: those are written as a float is, at any depth and
// beside any other kind, never as an error object.
TEST(JSONFormTest, NonFiniteFloatsUnderAny) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  const types::Type anyList = types::Array(types::KindAny);
  const types::Type anyMap = types::Map(types::KindString, types::KindAny);
  auto text = [](const char* s) { return Value(std::string(s)); };
  struct Case {
    const char* name;
    RawDataPtr v;
    std::string bare, strict;
  } cases[] = {
      {"NaN beside a text", ArrayData(List{Value(nan), text("x")}, types::KindAny), "[NaN,\"x\"]",
       "[\"NaN\",\"x\"]"},
      {"Inf beside a text in a map", MapData(Map{{"a", Value(inf)}, {"b", text("x")}}, types::KindAny),
       "{\"a\":Inf,\"b\":\"x\"}", "{\"a\":\"Inf\",\"b\":\"x\"}"},
      {"list of mixed lists", ArrayData(List{Value(MakeList({Value(nan), text("x")}))}, anyList),
       "[[NaN,\"x\"]]", "[[\"NaN\",\"x\"]]"},
      {"map of a list holding a map",
       MapData(Map{{"a", Value(MakeList({Value(inf), Value(MakeMap({{"b", Value(-inf)}}))}))}, {"c", Value(true)}},
               types::KindAny),
       "{\"a\":[Inf,{\"b\":-Inf}],\"c\":true}", "{\"a\":[\"Inf\",{\"b\":\"-Inf\"}],\"c\":true}"},
      {"map of mixed maps", MapData(Map{{"m", Value(MakeMap({{"x", Value(-inf)}, {"y", Value(int64_t{1})}}))}}, anyMap),
       "{\"m\":{\"x\":-Inf,\"y\":1}}", "{\"m\":{\"x\":\"-Inf\",\"y\":1}}"},
      {"dict data", AnyData(Value(Dict(MakeDictList({Dict(nan), Dict(std::string("x")),
                                                       Dict(MakeDictMap({{"k", Dict(-inf)}}))})))),
       "[NaN,\"x\",{\"k\":-Inf}]", "[\"NaN\",\"x\",{\"k\":\"-Inf\"}]"},
      {"int-keyed map", AnyData(Value(MakeIntMap({{10, Value(1.5)}, {2, Value(-inf)}}))), "{\"10\":1.5,\"2\":-Inf}",
       "{\"10\":1.5,\"2\":\"-Inf\"}"},
      {"nested value", AnyData(Value(RawDataPtr(ArrayData(List{Value(nan), Value(0.5)}, types::KindFloat)))),
       "{\"type\":\"\\u0019\\u0006\",\"value\":[NaN,0.5]}", "{\"type\":\"\\u0019\\u0006\",\"value\":[\"NaN\",0.5]}"},
      // Finite floats and ints keep the encoding's own text, unlike a float or int value.
      {"finite numbers", ArrayData(List{Value(1e6), Value(1e21), Value(std::numeric_limits<int64_t>::max()), text("x")},
                                   types::KindAny),
       "[1000000,1e+21,9223372036854775807,\"x\"]", "[1000000,1e+21,9223372036854775807,\"x\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This runs before the strict scope of this iteration opens, and after the previous
    // iteration's scope has been destroyed.
    EXPECT_EQ(JSON(*c.v, "id", nullptr), c.bare);
    // This scope lasts until the end of the loop body, so the bare check in the next iteration
    // runs under the default mode again.
    ScopedJSONNumbers strict(JSONNumbers::kStrict);
    std::string got = JSON(*c.v, "id", nullptr);
    EXPECT_EQ(got, c.strict);
    EXPECT_TRUE(utils::ParseJSON(got)) << got;
  }
}

// A block renders as one object of its named results. The __t and __s entries never appear, label
// lookup picks each key, and a result that holds an error becomes the string "Error: " followed by
// its message.
TEST(JSONFormTest, BlocksAndLabels) {
  auto b = block({{"__t", Value(RawDataPtr(BoolData(true)))},
                  {"__s", Value(RawDataPtr(BoolData(true)))},
                  {"sum1", Value(RawDataPtr(IntData(1)))},
                  {"sum2", Value(RawDataPtr(std::make_shared<RawData>(types::KindInt, Value(),
                                                                     utils::Error::New("line one\nline two"))))}});
  auto labels = bundleWithLabels({{"sum1", "x"}});
  // sum1 has a label and is written as "x". sum2 has no label, so it falls to the key <unknown>,
  // with the < and > escaped.
  std::string got = JSON(*b, "id", &labels);
  EXPECT_EQ(got, "{\"x\":1,\"\\u003cunknown\\u003e\":\"Error: line one\\nline two\"}");
  EXPECT_TRUE(utils::ParseJSON(got));
  vesk::llx::CodeBundle noLabels;
  // An empty bundle is not treated like a missing one: the keys keep their own names instead of
  // becoming <unknown>.
  EXPECT_EQ(JSON(*b, "id", &noLabels), "{\"sum1\":1,\"sum2\":\"Error: line one\\nline two\"}");
  // JSONfield writes one "key":value member without braces. With no bundle, the key is <unknown>.
  EXPECT_EQ(JSONfield(*IntData(3), "c", nullptr), "\"\\u003cunknown\\u003e\":3");
  // JSONerror wraps the message in an error object and escapes its quote.
  EXPECT_EQ(JSONerror(utils::Error::New("a\"b")), "{\"error\":\"a\\\"b\"}");
}

// StringifyValue chooses its text by the kind it is given, not by the value, so the same "abc"
// reads as abc, /abc/ or vabc.
TEST(ValueTextTest, StringifyAndDurations) {
  EXPECT_EQ(StringifyValue(Value(), types::KindString), "null");
  EXPECT_EQ(StringifyValue(Value(std::string("abc")), types::KindString), "abc");
  EXPECT_EQ(StringifyValue(Value(std::string("abc")), types::KindRegex), "/abc/");
  EXPECT_EQ(StringifyValue(Value(std::string("abc")), types::KindVersion), "vabc");
  EXPECT_EQ(StringifyValue(Value(FarFutureTime()), types::KindTime), "Never");
  // dur(90) holds a time value, so the kind passed is time, and the text still comes out as a
  // duration.
  EXPECT_EQ(StringifyValue(dur(90)->Value, types::KindTime), "1 minutes 30 seconds");
  // Large floats print with all their digits here, unlike the 1e+06 form that JSON uses.
  EXPECT_EQ(StringifyValue(Value(1e21), types::KindFloat), "1000000000000000000000");
  EXPECT_EQ(StringifyValue(Value(int64_t{-3}), types::KindInt), "-3");
  struct Case {
    int64_t seconds;
    const char* want;
  };
  // Durations split into days, hours, minutes and seconds, and zero parts are dropped unless every
  // part is zero. For example, 90061 = 86400 + 3600 + 60 + 1 gives one of each part.
  for (const auto& c : std::vector<Case>{{0, "0 seconds"},
                                         {60, "1 minutes"},
                                         {90, "1 minutes 30 seconds"},
                                         {3600, "1 hours"},
                                         {86400, "1 days"},
                                         {86401, "1 days 1 seconds"},
                                         {90061, "1 days 1 hours 1 minutes 1 seconds"},
                                         // Negative durations: every part carries the sign.
                                         {-30, "-30 seconds"},
                                         {-90, "-1 minutes -30 seconds"},
                                         {-86400, "-1 days"},
                                         {-172800, "-2 days"},
                                         {-90061, "-1 days -1 hours -1 minutes -1 seconds"}})
    EXPECT_EQ(TimeToDurationString(DurationToTime(c.seconds)), c.want) << c.seconds;
}

// Dereference returns an Expected. A value that needs no change comes back as the same pointer,
// and dict data takes a concrete type from what it holds.
TEST(DereferenceTest, Kinds) {
  auto i = IntData(1);
  EXPECT_EQ(Dereference(i, "c", nullptr)->get(), i.get());
  auto d = Dereference(DictData(Dict(true)), "c", nullptr);
  EXPECT_EQ((*d)->Type, types::Type(types::KindBool));
  auto dl = Dereference(DictData(Dict(MakeDictList({Dict(int64_t{1})}))), "c", nullptr);
  EXPECT_EQ((*dl)->Type, T("\x19\x01"));

  // This is the same block shape as in BlocksAndLabels, but with both results labelled.
  auto b = block({{"__t", Value(RawDataPtr(BoolData(true)))},
                  {"__s", Value(RawDataPtr(BoolData(true)))},
                  {"s1", Value(RawDataPtr(IntData(1)))},
                  {"s2", Value(RawDataPtr(IntData(2)))}});
  auto labels = bundleWithLabels({{"s1", "a"}, {"s2", "b"}});
  // With labels, the result gets a new map type and its keys are the label names. The __t and __s
  // entries are dropped, which leaves two entries.
  auto withLabels = Dereference(b, "c", &labels);
  ASSERT_TRUE(withLabels);
  EXPECT_EQ((*withLabels)->Type, T("\x1a\x07\x01"));
  const auto& m = *std::get<MapPtr>((*withLabels)->Value);
  EXPECT_EQ(m.size(), 2u);
  EXPECT_TRUE(m.count("a") && m.count("b"));
  // With no bundle, the resulting map has a single entry. With an empty bundle, as checked just
  // below, the original key s1 is kept.
  EXPECT_EQ(std::get<MapPtr>((*Dereference(b, "c", nullptr))->Value)->size(), 1u);
  vesk::llx::CodeBundle noLabels;
  EXPECT_TRUE(std::get<MapPtr>((*Dereference(b, "c", &noLabels))->Value)->count("s1"));

  // Wraps the block's own map in a list of blocks, to check that lists are dereferenced element by
  // element.
  auto list = ArrayData(List{Value(std::get<MapPtr>(b->Value))}, types::KindBlock);
  auto derefList = Dereference(list, "c", &labels);
  ASSERT_TRUE(derefList);
  // The list keeps its element type; its elements are the re-keyed maps.
  EXPECT_EQ((*derefList)->Type, T("\x19\x0c"));
  EXPECT_TRUE(std::get<MapPtr>((*std::get<ListPtr>((*derefList)->Value))[0])->count("a"));

  // An integer-keyed map cannot be dereferenced. The error names the readable type, and only its
  // prefix is checked because the raw text follows it.
  auto im = std::make_shared<RawData>(T("\x1a\x05\x07"), Value(MakeIntMap({})));
  EXPECT_EQ(Dereference(im, "c", nullptr).error().Message().rfind(
                "unable to dereference map, its type is not supported: map[int]string, raw: ", 0),
            0u);
}

}  // namespace
}  // namespace llx
