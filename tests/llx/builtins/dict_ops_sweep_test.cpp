// Every row of the dict operator families, called with a null and set bindings of its kind (dicts
// of every content, a dict holding null and a time among them) and with an argument of every kind
// (nulls, dicts, typed lists with null elements, maps, a pending reference and a failing one): each
// call answers one outcome, none ends the process, and every "!=" answers the negation of its "==".
#include <cmath>
#include <limits>

#include "dict_ops_helpers.h"

namespace llx::builtins {
namespace {

using namespace testing;
using vesk::llx::Primitive;

std::vector<RawDataPtr> bindingsOf(uint8_t kind) {
  std::vector<RawDataPtr> out{std::make_shared<RawData>(types::Type(types::Kind{kind}), Value())};
  switch (kind) {
    case 0x04: out.push_back(BoolData(false)); out.push_back(BoolData(true)); break;
    case 0x05: out.push_back(IntData(0)); out.push_back(IntData(std::numeric_limits<int64_t>::min())); break;
    case 0x06: out.push_back(FloatData(std::nan(""))); out.push_back(FloatData(-0.0)); break;
    case 0x07: out.push_back(StringData("")); out.push_back(StringData("(")); break;
    case 0x08: out.push_back(RegexData("(")); out.push_back(RegexData("a")); break;
    case 0x09:
      out.push_back(TimeAt(86400, 5));
      out.push_back(TimeDataPtr(FarPastTime()));
      out.push_back(AbsentTime());
      break;
    case 0x0a:
      for (Dict d : {DN(), DB(true), DI(std::numeric_limits<int64_t>::min()), DI(-1), DF(NAN), DF(-0.0), DS(""),
                     DS("1e999"), DS("("), DL({}), DL({DN(), DI(1), DL({})}), Dict(DictListPtr()), DM({}),
                     DM({{"a", DN()}}), Dict(DictMapPtr()), Dict(MakeTime(utils::Time::Unix(0, 0)))})
        out.push_back(Dv(d));
      break;
    case 0x1a:
      out.push_back(MapData(Map{}, types::KindInt));
      out.push_back(std::make_shared<RawData>(types::Map(types::KindInt, types::KindInt),
                                              Value(MakeIntMap({{1, Value()}}))));
      out.push_back(std::make_shared<RawData>(types::Map(types::KindString, types::KindInt), Value(MapPtr())));
      break;
    default: break;
  }
  return out;
}

std::vector<Primitive> argumentsOf(OpHarness& h) {
  auto t = utils::Time::Unix(-5, 0);
  return {NullPrimitive(),
          EmptyPrimitive(),
          BoolPrimitive(true),
          IntPrimitive(0),
          IntPrimitive(-1),
          FloatPrimitive(0.0),
          FloatPrimitive(INFINITY),
          StringPrimitive("1e3"),
          StringPrimitive(""),
          RegexPrimitive("["),
          RegexPrimitive("^1"),
          TimePrimitive(&t),
          FarFuturePrimitive(),
          DictArg(DN()),
          DictArg(DI(-1)),
          DictArg(DS("x")),
          DictArg(DL({DN(), DS("a")})),
          DictArg(DM({{"k", DB(false)}})),
          ListArg(types::KindInt, {}),
          ListArg(types::KindString, {NullPrimitive(), StringPrimitive("a")}),
          ListArg(types::KindRegex, {RegexPrimitive("(")}),
          ListArg(types::KindBool, {BoolPrimitive(true)}),
          ListArg(types::KindFloat, {FloatPrimitive(NAN)}),
          IntMapArg({{"a", 1}}),
          h.Pending(),
          h.Failing(),
          h.NullOf(types::KindDict),
          h.NullOf(types::KindArray)};
}

bool isBool(const StepResult& r) { return r.data && !r.err && r.ref == 0 && std::holds_alternative<bool>(r.data->Value); }

TEST(DictSweepTest, EveryRowWithEveryArgument) {
  size_t calls = 0;
  const BoundTable& table = DictOpsTable();
  for (const auto& entry : table.Sorted()) {
    const std::string& key = *entry.key;
    // The "==" rows are checked together with their "!=" twins.
    bool eq = key.rfind("==", 0) == 0;
    const Row* neq = nullptr;
    if (eq) {
      const auto* rows = table.Kind(entry.kind);
      auto it = rows->find("!=" + key.substr(2));
      ASSERT_NE(it, rows->end()) << QuoteKey(key);
      neq = &it->second;
    }
    for (const auto& bind : bindingsOf(entry.kind)) {
      // These operators write nothing into the step cache, so one executor serves every argument.
      OpHarness h;
      auto args = argumentsOf(h);
      for (size_t i = 0; i < args.size(); ++i) {
        const auto& arg = args[i];
        auto r = entry.row->f(*h.e, bind, h.MakeChunk(key, arg), h.self);
        ++calls;
        EXPECT_FALSE(r.data && r.ref != 0) << QuoteKey(key);
        EXPECT_FALSE(r.data && r.err) << QuoteKey(key);
        EXPECT_TRUE(r.data || r.ref != 0 || r.err) << QuoteKey(key) << " answered nothing";
        if (neq) {
          auto n2 = neq->f(*h.e, bind, h.MakeChunk("!=" + key.substr(2), arg), h.self);
          if (isBool(r) || isBool(n2)) {
            ASSERT_TRUE(isBool(r) && isBool(n2)) << QuoteKey(key) << " " << bind->String() << " arg " << i;
            EXPECT_NE(std::get<bool>(r.data->Value), std::get<bool>(n2.data->Value))
                << QuoteKey(key) << " " << bind->String() << " arg " << i;
          }
        }
      }
    }
  }
  EXPECT_GT(calls, 0u);
}

}  // namespace
}  // namespace llx::builtins
