// The global casts: each conversion table, the parse errors, the version kind filters, ip, and
// what a cast answers for values it cannot convert.
#include <cmath>

#include "global_harness.h"

namespace llx::builtins {
namespace {

using testing::CodeBuilder;
using testing::GlobalHarness;
using testing::Show;

// One row of a table test. args is a function of the harness so that an argument needing a
// reference can be registered with the same harness that then runs the call.
struct Case {
  const char* name;
  // The cast handler under test, such as stringCall or intCall.
  GlobalHandler f;
  std::function<std::vector<Primitive>(GlobalHarness&)> args;
  // Expected text from Show, compared exactly; the table's errors, pending and nulls are all
  // written in this form.
  std::string want;
};

// Wraps one literal primitive as the whole argument list; the harness is ignored because nothing
// needs registering.
std::function<std::vector<Primitive>(GlobalHarness&)> lit(Primitive p) {
  return [p](GlobalHarness&) { return std::vector<Primitive>{p}; };
}
// Passes v by reference: RefTo registers the data with the harness, so the cast reads a held value
// instead of a literal. Each call of the returned function registers the same captured pointer
// again.
std::function<std::vector<Primitive>(GlobalHarness&)> held(RawDataPtr v) {
  return [v](GlobalHarness& h) { return std::vector<Primitive>{h.RefTo(v)}; };
}
// Wraps a Dict as held data, so casts of dict-held ints and texts can be tested through held().
RawDataPtr dictOf(Dict d) { return DictData(std::move(d)); }
// A fixed time value, used to show that string and dict answer null for a time.
RawDataPtr timeValue() { return TimeData(utils::Time::Unix(5, 0)); }

// Each row calls one cast with one argument list and compares the shown result. Floats print with
// two decimals: 2.675 gives "2.67" because the stored double lies just below the tie, and 0.125 is
// an exact tie that rounds to even, giving "0.12". Kinds that a cast has no entry for, such as a
// null, time, list or ip passed to string, answer "null null" rather than an error.
TEST(CastsTest, ConversionTables) {
  // int parses text strictly: a leading space or a 0x prefix is invalid syntax, and 2^63
  // (9223372036854775808) is out of range by one. Floats convert to ints by truncation toward
  // zero, so 3.99 gives 3 and -3.99 gives -3, while NaN and 1e19 cannot convert. bool of text is
  // true only for "true", with "True" false, while any non-zero float, NaN included, is true. The
  // last rows show pending and failing arguments passing through unchanged, and representations no
  // cast handles being named in the error.
  std::vector<Case> cases = {
      // string
      {"string of true", stringCall, lit(BoolPrimitive(true)), "\"true\""},
      {"string of -7", stringCall, lit(IntPrimitive(-7)), "\"-7\""},
      {"string of 2.5", stringCall, lit(FloatPrimitive(2.5)), "\"2.50\""},
      {"string of 2.675 (below the tie)", stringCall, lit(FloatPrimitive(2.675)), "\"2.67\""},
      {"string of 0.125 (exact tie, to even)", stringCall, lit(FloatPrimitive(0.125)), "\"0.12\""},
      {"string of -0.5", stringCall, lit(FloatPrimitive(-0.5)), "\"-0.50\""},
      {"string of 3.14159", stringCall, lit(FloatPrimitive(3.14159)), "\"3.14\""},
      {"string of +Inf", stringCall, lit(FloatPrimitive(INFINITY)), "\"+Inf\""},
      {"string of -Inf", stringCall, lit(FloatPrimitive(-INFINITY)), "\"-Inf\""},
      {"string of NaN", stringCall, lit(FloatPrimitive(NAN)), "\"NaN\""},
      {"string of a text", stringCall, lit(StringPrimitive("x")), "\"x\""},
      {"string of a version", stringCall, held(VersionData("1.2")), "\"1.2\""},
      {"string of a dict int", stringCall, held(dictOf(Dict(int64_t{12}))), "\"12\""},
      {"string of a null", stringCall, lit(NullPrimitive()), "null null"},
      {"string of a time", stringCall, held(timeValue()), "null null"},
      {"string of a list", stringCall, lit(ArrayPrimitive({}, types::KindInt)), "null null"},
      {"string of an ip", stringCall, held(IPData(ParseIP("1.2.3.4"))), "null null"},
      // $regex
      {"regex of true", regexCall, lit(BoolPrimitive(true)), "\"true\""},
      {"regex of 1.0", regexCall, lit(FloatPrimitive(1)), "\"1.00\""},
      // int
      {"int of 3.99", intCall, lit(FloatPrimitive(3.99)), "3"},
      {"int of -3.99", intCall, lit(FloatPrimitive(-3.99)), "-3"},
      {"int of +12", intCall, lit(StringPrimitive("+12")), "12"},
      {"int of false", intCall, lit(BoolPrimitive(false)), "0"},
      {"int of a dict text", intCall, held(dictOf(Dict(std::string("42")))), "42"},
      {"int of ' 12'", intCall, lit(StringPrimitive(" 12")), "error: ParseInt: parsing \" 12\": invalid syntax"},
      {"int of 0x10", intCall, lit(StringPrimitive("0x10")), "error: ParseInt: parsing \"0x10\": invalid syntax"},
      {"int of 2^63", intCall, lit(StringPrimitive("9223372036854775808")),
       "error: ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"int of NaN", intCall, lit(FloatPrimitive(NAN)), "int error: cannot convert float NaN to int: value out of range"},
      {"int of 1e19", intCall, lit(FloatPrimitive(1e19)),
       "int error: cannot convert float 10000000000000000000 to int: value out of range"},
      {"int of a map", intCall, held(MapData(Map{}, types::KindInt)), "null null"},
      // float
      {"float of true", floatCall, lit(BoolPrimitive(true)), "float 1"},
      {"float of 2^53+1", floatCall, lit(IntPrimitive((int64_t{1} << 53) + 1)), "float 9.007199254740992e+15"},
      {"float of '1e3'", floatCall, lit(StringPrimitive("1e3")), "float 1000"},
      {"float of 'inf'", floatCall, lit(StringPrimitive("inf")), "float +Inf"},
      {"float of 'x'", floatCall, lit(StringPrimitive("x")), "error: ParseFloat: parsing \"x\": invalid syntax"},
      {"float of '1e400'", floatCall, lit(StringPrimitive("1e400")),
       "error: ParseFloat: parsing \"1e400\": value out of range"},
      // bool
      {"bool of 'true'", boolCall, lit(StringPrimitive("true")), "true"},
      {"bool of 'True'", boolCall, lit(StringPrimitive("True")), "false"},
      {"bool of ''", boolCall, lit(StringPrimitive("")), "false"},
      {"bool of 0.0", boolCall, lit(FloatPrimitive(0.0)), "false"},
      {"bool of -0.0", boolCall, lit(FloatPrimitive(-0.0)), "false"},
      {"bool of 0.1", boolCall, lit(FloatPrimitive(0.1)), "true"},
      {"bool of NaN", boolCall, lit(FloatPrimitive(NAN)), "true"},
      {"bool of 5", boolCall, lit(IntPrimitive(5)), "true"},
      // dict
      {"dict of 5", dictCall, lit(IntPrimitive(5)), "5"},
      {"dict of a time", dictCall, held(timeValue()), "null null"},
      {"dict of an int map", dictCall, held(std::make_shared<RawData>(types::Type("\x1a\x05\x05"),
                                                                       Value(MakeIntMap(IntMap{})))),
       "null null"},
      // counts
      {"string of two", stringCall, [](GlobalHarness& h) { return std::vector<Primitive>{h.Pending(), h.Failing()}; },
       "error: Called `string` with 2 arguments, expected one"},
      {"regex of none", regexCall, [](GlobalHarness&) { return std::vector<Primitive>{}; },
       "error: Called `regex` with 0 arguments, expected one"},
      {"int of two", intCall, [](GlobalHarness&) { return std::vector<Primitive>{IntPrimitive(1), IntPrimitive(2)}; },
       "error: Called `int` with 2 arguments, expected one"},
      {"float of none", floatCall, [](GlobalHarness&) { return std::vector<Primitive>{}; },
       "error: Called `float` with 0 arguments, expected one"},
      {"bool of none", boolCall, [](GlobalHarness&) { return std::vector<Primitive>{}; },
       "error: Called `bool` with 0 arguments, expected one"},
      {"dict of none", dictCall, [](GlobalHarness&) { return std::vector<Primitive>{}; },
       "error: Called `dict` with 0 arguments, expected one"},
      // pass-on
      {"int of pending", intCall, [](GlobalHarness& h) { return std::vector<Primitive>{h.Pending()}; }, "pending"},
      {"bool of failing", boolCall, [](GlobalHarness& h) { return std::vector<Primitive>{h.Failing()}; },
       "error: boom"},
      // representations no cast knows
      {"string of a range", stringCall, held(RangeData(Range())), "error: cannot cast a value of range to string"},
      {"int of a code reference", intCall,
       held(std::make_shared<RawData>(types::KindRef, Value(CodeRef{7}))),
       "error: cannot cast a value of " + ReprName(Value(CodeRef{7})) + " to int"},
  };
  // Each case gets a fresh harness, so references and pending registrations from one row cannot
  // affect the next.
  for (auto& c : cases) {
    GlobalHarness h;
    // c.args(h) runs before Call, so every RefTo in the row registers with this harness; c.name
    // tells which row failed.
    EXPECT_EQ(Show(h.Call(c.f, c.args(h))), c.want) << c.name;
  }
}

// dict of a list or a map keeps the container instead of answering null. A list comes back as
// DictListPtr with its items in their original order, and a map as DictMapPtr under the same keys.
TEST(CastsTest, DictKeepsListsAndMaps) {
  GlobalHarness h;
  // A mixed int and string list with element kind KindAny, to show that the items keep their own
  // types.
  auto list = ArrayData(List{Value(int64_t{1}), Value(std::string("a"))}, types::KindAny);
  auto r = h.Call(dictCall, {h.RefTo(list)});
  ASSERT_TRUE(r.data) << Show(r);
  // The result is typed plain KindDict, whatever the list's element kind was.
  EXPECT_EQ(r.data->Type, types::Type(types::KindDict));
  const auto& d = std::get<Dict>(r.data->Value);
  const auto& items = *std::get<DictListPtr>(d);
  ASSERT_EQ(items.size(), 2u);
  // Item order is kept: index 0 is the int 1 and index 1 is the text "a".
  EXPECT_EQ(std::get<int64_t>(items[0]), 1);
  EXPECT_EQ(std::get<std::string>(items[1]), "a");
  // A map of bools: the key "k" must still hold true after the cast.
  auto m = h.Call(dictCall, {h.RefTo(MapData(Map{{"k", Value(true)}}, types::KindBool))});
  ASSERT_TRUE(m.data);
  EXPECT_TRUE(std::get<bool>(std::get<DictMapPtr>(std::get<Dict>(m.data->Value))->at("k")));
}

// Builds the options argument used by the version rows: a primitive with the given three-byte Type
// and a Map whose "type" entry holds v. The explicit length 3 makes the string constructor take
// the bytes exactly as written.
Primitive typeOption(Primitive v) {
  Primitive m;
  m.Type = std::string("\x1a\x07\x07", 3);
  m.Map["type"] = ::vt::Ptr<Primitive>(std::move(v));
  return m;
}

// Rows for versionCall: with no option any text is accepted, and a "type" option filters by
// version scheme. Scheme names match case-insensitively ("Debian" works like "debian"). "all"
// accepts anything, while an unknown name is rejected and quoted back. A non-text option value,
// and a second argument that is not such a map, each give their own error.
TEST(CastsTest, VersionKindFilters) {
  struct {
    const char* name;
    std::vector<Primitive> args;
    std::string want;
  } cases[] = {
      {"plain text, no option", {StringPrimitive("abc")}, "\"abc\""},
      {"semver accepts semantic", {StringPrimitive("1.2.3"), typeOption(StringPrimitive("semver"))}, "\"1.2.3\""},
      {"semver refuses plain", {StringPrimitive("abc"), typeOption(StringPrimitive("semver"))},
       "version error: version 'abc' is not a semantic version"},
      {"debian accepts an epoch", {StringPrimitive("1:1.2.3"), typeOption(StringPrimitive("debian"))}, "\"1:1.2.3\""},
      {"Debian in capitals", {StringPrimitive("1:1.2.3"), typeOption(StringPrimitive("Debian"))}, "\"1:1.2.3\""},
      {"python refuses a debian epoch", {StringPrimitive("1:1.2.3"), typeOption(StringPrimitive("python"))},
       "version error: version '1:1.2.3' is not a python version"},
      {"python accepts its epoch", {StringPrimitive("2!1.0"), typeOption(StringPrimitive("python"))}, "\"2!1.0\""},
      {"debian refuses plain", {StringPrimitive("x:1"), typeOption(StringPrimitive("debian"))},
       "version error: version 'x:1' is not a debian version"},
      {"all", {StringPrimitive("whatever"), typeOption(StringPrimitive("all"))}, "\"whatever\""},
      {"unknown option", {StringPrimitive("1.0"), typeOption(StringPrimitive("RPM"))},
       "error: unsupported `type=RPM` in `version` call"},
      {"option not a text", {StringPrimitive("1.0"), typeOption(IntPrimitive(1))},
       "error: unsupported `type` value in `version` call"},
      {"option not a map", {StringPrimitive("1.0"), StringPrimitive("semver")},
       "error: called `version` with unknown argument, expected one string"},
      {"map without type", {StringPrimitive("abc"), [] {
                              // The same Type bytes as typeOption but with only an "other" key;
                              // the row expects this to behave as if no option were given.
                              Primitive m;
                              m.Type = std::string("\x1a\x07\x07", 3);
                              m.Map["other"] = ::vt::Ptr<Primitive>(StringPrimitive("x"));
                              return m;
                            }()},
       "\"abc\""},
      {"no argument", {}, "error: called `version` with no arguments, expected one"},
      {"not a text", {IntPrimitive(1)}, "error: called `version` with unsupported type (expected string)"},
  };
  for (auto& c : cases) {
    GlobalHarness h;
    // The rows hold plain primitives, so the argument list is passed as is, with no harness needed
    // to build it.
    auto r = h.Call(versionCall, c.args);
    EXPECT_EQ(Show(r), c.want) << c.name;
    // Error results are checked by text only; the KindVersion type is checked only when the call
    // produced data.
    if (r.data) {
      EXPECT_EQ(r.data->Type, types::Type(types::KindVersion)) << c.name;
    }
  }
}

// Rows for ipCall. The int (10 << 24) + 1 = 167772161 has 10 in its top byte and 1 in its lowest,
// which is why it reads as 10.0.0.1. A prefix length in the text is kept. A float is rejected with
// a different message depending on whether it arrives held by reference or as a literal.
TEST(CastsTest, Ip) {
  struct {
    const char* name;
    std::function<std::vector<Primitive>(GlobalHarness&)> args;
    std::string want;
  } cases[] = {
      {"int", lit(IntPrimitive((int64_t{10} << 24) + 1)), "10.0.0.1"},
      {"text with prefix", lit(StringPrimitive("10.0.0.1/24")), "10.0.0.1/24"},
      {"text that is no address", lit(StringPrimitive("nope")), "null null"},
      {"dict text", [](GlobalHarness& h) { return std::vector<Primitive>{h.RefTo(dictOf(Dict(std::string("::1"))))}; },
       "::1"},
      {"reference to an ip", held(IPData(ParseIP("192.168.1.1"))), "192.168.1.1"},
      {"reference to a float", held(FloatData(1.5)), "error: called `ip` with unsupported type (expected string, int or IP)"},
      {"literal float", lit(FloatPrimitive(1.5)), "error: called `ip` with incorrect argument type, expected string or int"},
      {"no argument", [](GlobalHarness&) { return std::vector<Primitive>{}; },
       "error: called `ip` with no arguments, expected one"},
      {"pending reference", [](GlobalHarness& h) { return std::vector<Primitive>{h.Pending()}; }, "pending"},
  };
  for (auto& c : cases) {
    GlobalHarness h;
    auto r = h.Call(ipCall, c.args(h));
    // Show's text is kept for nulls, errors and pending, which hold no address.
    std::string got = Show(r);
    // When the result holds a RawIP, its own String() is compared instead, so the check covers the
    // address and its prefix directly.
    if (r.data && !r.data->Value.IsAbsent() && std::holds_alternative<RawIP>(r.data->Value))
      got = std::get<RawIP>(r.data->Value).String();
    EXPECT_EQ(got, c.want) << c.name;
  }
}

}  // namespace
}  // namespace llx::builtins
