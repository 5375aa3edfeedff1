// Every operator row of the simple kinds, called with a null and a set binding and with an
// argument of every kind (a null, a pending reference and a failing one included): each call
// answers one of the handler's outcomes and none ends the process.
#include <cmath>

#include "op_harness.h"

namespace llx::builtins {
namespace {

using testing::Of;
using testing::OpHarness;

std::vector<RawDataPtr> bindingsOf(uint8_t kind) {
  std::vector<RawDataPtr> out{std::make_shared<RawData>(types::Type(types::Kind{kind}), Value())};
  auto t = utils::Time::Unix(86400, 5);
  switch (kind) {
    case 0x04: out.push_back(BoolData(false)); out.push_back(BoolData(true)); break;
    case 0x05: out.push_back(IntData(0)); out.push_back(IntData(INT64_MIN)); break;
    case 0x06: out.push_back(FloatData(std::nan(""))); out.push_back(FloatData(-0.0)); break;
    case 0x07: out.push_back(StringData("")); out.push_back(StringData("(")); break;
    case 0x08: out.push_back(RegexData("(")); out.push_back(RegexData("a")); break;
    case 0x09:
      out.push_back(TimeData(t));
      out.push_back(TimeDataPtr(FarFutureTime()));
      out.push_back(std::make_shared<RawData>(types::KindTime, Value(TimePtr())));
      break;
    case 0x0e: out.push_back(VersionData("1.2.3")); break;
    case 0x0f: out.push_back(IPData(ParseIP("10.0.0.1"))); break;
    case 0x19: out.push_back(ArrayData(List{}, types::KindInt)); break;
    case 0x1a: out.push_back(MapData(Map{}, types::KindInt)); break;
    default: break;
  }
  return out;
}

std::vector<Primitive> argumentsOf(OpHarness& h) {
  auto t = utils::Time::Unix(-5, 0);
  return {NullPrimitive(),       EmptyPrimitive(),       BoolPrimitive(true), IntPrimitive(0),
          IntPrimitive(-1),      FloatPrimitive(0.0),    FloatPrimitive(INFINITY), StringPrimitive("1e3"),
          StringPrimitive(""),   RegexPrimitive("["),    RegexPrimitive("^1"), TimePrimitive(&t),
          FarPastPrimitive(),    FarFuturePrimitive(),   ArrayPrimitive({}, types::KindInt),
          h.Pending(),           h.Failing(),            h.NullOf(types::KindInt)};
}

TEST(SimpleSweepTest, EveryRowWithEveryArgument) {
  size_t calls = 0;
  for (const auto& entry : testing::SimpleTable().Sorted()) {
    for (const auto& bind : bindingsOf(entry.kind)) {
      OpHarness probe;
      size_t n = argumentsOf(probe).size();
      for (size_t i = 0; i < n; ++i) {
        OpHarness h;  // fresh: the short circuit of "&&" writes into the cache
        auto arg = argumentsOf(h)[i];
        auto r = entry.row->f(*h.e, bind, h.MakeChunk(*entry.key, arg), h.self);
        ++calls;
        // One outcome at a time: a value, a wait, or an error.
        EXPECT_FALSE(r.data && r.ref != 0) << QuoteKey(*entry.key);
        EXPECT_FALSE(r.data && r.err) << QuoteKey(*entry.key);
      }
    }
  }
  EXPECT_GT(calls, 0u);
}

}  // namespace
}  // namespace llx::builtins
