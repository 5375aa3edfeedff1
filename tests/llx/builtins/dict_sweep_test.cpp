// Every row of the dict kind, called with bindings of every content kind and with an argument of
// every kind (null, empty, a pending reference and a failing one included), alone, missing, or
// followed by a function reference: each call answers one outcome and none ends the process.
#include <cmath>

#include "dict_test_util.h"

namespace llx::builtins {
namespace {

using namespace testing;

std::vector<RawDataPtr> bindings() {
  return {std::make_shared<RawData>(types::KindDict, Value()),
          std::make_shared<RawData>(types::KindDict, Value(Dict())),
          DictOf(D(true)),
          DictOf(D(0)),
          DictOf(D(std::nan(""))),
          DictOf(D("")),
          DictOf(D("(a1")),
          DictOf(Dict(MakeTime(utils::Time::Unix(5, 0)))),
          DictOf(Dict(DictListPtr())),
          DictOf(Dict(DictMapPtr())),
          DictOf(L({})),
          DictOf(L({D(1), L({D("x"), DNull()}), M({{"a", D(2.5)}}), DNull(), D(false)})),
          DictOf(M({})),
          DictOf(M({{"a", D(1)}, {"b", L({D("y")})}}))};
}

std::vector<Primitive> arguments(OpHarness& h) {
  auto t = utils::Time::Unix(-5, 0);
  return {NullPrimitive(),
          EmptyPrimitive(),
          BoolPrimitive(true),
          IntPrimitive(0),
          IntPrimitive(-3),
          FloatPrimitive(INFINITY),
          StringPrimitive("a"),
          StringPrimitive(""),
          RegexPrimitive("["),
          RegexPrimitive("[0-9]*"),
          TimePrimitive(&t),
          ArrayPrimitive({}, types::KindInt),
          PrimList(types::KindInt, {IntPrimitive(1), NullPrimitive()}),
          StrList({"a", "x"}),
          PrimList(types::KindRegex, {RegexPrimitive("(")}),
          DictArg(DNull()),
          DictArg(L({D(1), D("a"), L({})})),
          DictArg(M({{"k", D("v")}})),
          DictArg(D("a")),
          FunctionPrimitive(uint64_t{7} << 32),
          h.Pending(),
          h.Failing(),
          h.NullOf(types::KindString)};
}

TEST(DictSweepTest, EveryRowWithEveryArgument) {
  const auto* rows = BoundFunctions().Kind(types::KindDict.code);
  ASSERT_NE(rows, nullptr);
  size_t calls = 0;
  for (const auto& [key, row] : *rows) {
    if (!row.f) continue;
    // The rows that run a block read a function reference and what follows it.
    const bool blocks = key == "where" || key == "$whereNot" || key == "recurse" || key == "map";
    for (const auto& bind : bindings()) {
      OpHarness h;
      const auto args = arguments(h);
      for (size_t i = 0; i <= args.size(); ++i) {
        for (int shape = 0; shape < (blocks ? 3 : 1); ++shape) {
          std::vector<Primitive> call;
          if (i < args.size()) call.push_back(args[i]);
          if (shape >= 1) call.push_back(FunctionPrimitive(uint64_t{9} << 32));
          if (shape == 2) call.push_back(h.Pending());
          StepResult r;
          try {
            r = CallDict(h, bind, key, call);
          } catch (const exec::AbortError&) {
            continue;  // the executor's own end of a malformed run
          }
          ++calls;
          EXPECT_FALSE(r.data && r.ref != 0) << QuoteKey(key);
          EXPECT_FALSE(r.data && r.err) << QuoteKey(key);
        }
      }
    }
  }
  EXPECT_GT(calls, 0u);
}

}  // namespace
}  // namespace llx::builtins
