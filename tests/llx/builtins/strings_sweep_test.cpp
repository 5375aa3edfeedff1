// Every row of the string methods, string slices and dict access, called with a null and set
// bindings (dict content of every kind) and with no argument, one argument of every kind (a null,
// a pending reference and a failing one included) and two arguments: each call answers one of
// the handler's outcomes and none ends the process.
#include <cmath>
#include <sstream>

#include "string_harness.h"

namespace llx::builtins {
namespace {

using testing::StringHarness;

std::vector<RawDataPtr> bindingsOf(uint8_t kind) {
  std::vector<RawDataPtr> out{std::make_shared<RawData>(types::Type(types::Kind{kind}), Value())};
  switch (kind) {
    case 0x07:
      for (const char* s : {"", "(", "a\xff\xfe_b", "x,y\nz"}) out.push_back(StringData(s));
      break;
    case 0x1d:
      for (const char* s : {"", "hello"}) out.push_back(std::make_shared<RawData>(types::KindStringSlice, Value(std::string(s))));
      break;
    case 0x0a:
      for (const Dict& d : std::vector<Dict>{Dict(), Dict(true), Dict(int64_t{INT64_MIN}), Dict(std::nan("")),
                                             Dict(std::string("a_b")), Dict(MakeTime(utils::Time::Unix(5, 0))),
                                             Dict(DictListPtr()), Dict(DictMapPtr()), Dict(MakeDictList({})),
                                             Dict(MakeDictList({Dict(int64_t{1}), Dict()})),
                                             Dict(MakeDictMap({{"k", Dict()}}))})
        out.push_back(DictData(d));
      break;
    default: break;
  }
  return out;
}

std::vector<Primitive> argumentsOf(StringHarness& h) {
  auto t = utils::Time::Unix(-5, 0);
  return {NullPrimitive(),
          EmptyPrimitive(),
          BoolPrimitive(true),
          IntPrimitive(0),
          IntPrimitive(INT64_MIN),
          FloatPrimitive(NAN),
          StringPrimitive(""),
          StringPrimitive("1e3"),
          RegexPrimitive("["),
          RegexPrimitive(""),
          TimePrimitive(&t),
          ArrayPrimitive({}, types::KindInt),
          testing::StrList({"", "a"}),
          testing::RegexList({"(", "a"}),
          testing::DictArg(Dict(std::string("x"))),
          FunctionPrimitive(uint64_t{77} << 32),
          h.Pending(),
          h.Failing(),
          h.NullOf(types::KindString)};
}

TEST(StringsSweepTest, EveryRowWithEveryArgument) {
  size_t calls = 0;
  for (const auto& entry : testing::StringTable().Sorted()) {
    for (const auto& bind : bindingsOf(entry.kind)) {
      // One harness per row and binding: these handlers write nothing into the step cache
      // (a block call here never finds its block), so the calls do not disturb each other.
      StringHarness h;
      auto args = argumentsOf(h);
      const size_t n = args.size();
      std::vector<std::vector<Primitive>> uses{{}};
      for (size_t i = 0; i < n; ++i) {
        uses.push_back({args[i]});
        uses.push_back({args[i], args[(i + 1) % n]});
      }
      for (const auto& use : uses) {
        auto r = entry.row->f(*h.e, bind, h.ChunkOf(*entry.key, use), h.self);
        ++calls;
        EXPECT_FALSE(r.data && r.ref != 0) << QuoteKey(*entry.key);
        EXPECT_FALSE(r.data && r.err) << QuoteKey(*entry.key);
      }
    }
  }
  EXPECT_GT(calls, 0u);
}

}  // namespace
}  // namespace llx::builtins

namespace llx::builtins {
namespace {

// The process table with these families passes the start-up parity check, and every row has the
// handler, the label and no result type.
TEST(StringsTableTest, ParityAndLabels) {
  BoundTable t;
  RegisterAll(t);
  std::ostringstream out;
  EXPECT_TRUE(ValidateBuiltins(t, out)) << out.str();
  auto row = t.Lookup(types::KindDict, "first");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Handler, "dictGetFirstIndexV2");
  EXPECT_EQ(row->Label, "");
  row = t.Lookup(types::KindDict, Op("==", types::KindEmpty));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Handler, "dictCmpEmpty");
  EXPECT_EQ(row->Label, "==");
  row = t.Lookup(types::KindStringSlice, OpList("==", types::KindString));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Handler, "stringsliceEqArrayString");
  EXPECT_EQ(row->Label, "==");
  // The match rows stay out until their dict counterparts exist; with them alone the check fails.
  BoundTable alone;
  RegisterStringMatchOps(alone);
  std::ostringstream missing;
  EXPECT_FALSE(ValidateBuiltins(alone, missing));
}

}  // namespace
}  // namespace llx::builtins
