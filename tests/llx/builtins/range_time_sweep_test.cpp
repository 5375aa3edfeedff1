// Every "inRange" row and time method, called with bindings of every simple kind (null and odd
// values included) and with zero, one or two arguments of every kind (a null, a pending
// reference and a failing one included): each call answers one outcome and none ends the process.
#include <cmath>

#include "range_time_harness.h"

namespace llx::builtins {
namespace {

using testing::OpHarness;

std::vector<RawDataPtr> bindings() {
  return {std::make_shared<RawData>(types::KindInt, Value()),
          std::make_shared<RawData>(types::KindString, Value()),
          BoolData(true),
          IntData(INT64_MIN),
          IntData(0),
          FloatData(std::nan("")),
          FloatData(-INFINITY),
          StringData(""),
          StringData("1e400"),
          StringData("-0x1p-1074"),
          RegexData("("),
          TimeData(utils::Time::Unix(-5, 999999999)),
          TimeDataPtr(FarFutureTime()),
          TimeDataPtr(FarPastTime()),
          testing::AbsentTime(),
          VersionData("1.2.3"),
          IPData(ParseIP("10.0.0.1")),
          ArrayData(List{}, types::KindInt),
          MapData(Map{}, types::KindInt)};
}

std::vector<Primitive> arguments(OpHarness& h) {
  auto t = utils::Time::Unix(-5, 0);
  return {NullPrimitive(),          EmptyPrimitive(),     BoolPrimitive(false),   IntPrimitive(INT64_MIN),
          FloatPrimitive(NAN),      StringPrimitive("x"), StringPrimitive("-1"),  RegexPrimitive("["),
          TimePrimitive(&t),        FarPastPrimitive(),   FarFuturePrimitive(),   ArrayPrimitive({}, types::KindInt),
          h.Pending(),              h.Failing(),          h.NullOf(types::KindTime)};
}

TEST(RangeTimeSweepTest, EveryRowWithEveryArgument) {
  OpHarness h;
  auto args = arguments(h);
  std::vector<std::vector<Primitive>> lists{{}};
  for (const auto& a : args) {
    lists.push_back({a});
    for (const auto& b : args) lists.push_back({a, b});
  }
  lists.push_back({args[3], args[3], args[3]});
  size_t calls = 0;
  for (const auto& entry : testing::RangeTimeTable().Sorted()) {
    for (const auto& bind : bindings()) {
      for (const auto& list : lists) {
        auto r = entry.row->f(*h.e, bind, testing::ChunkOf(*entry.key, h.self, list), h.self);
        ++calls;
        EXPECT_FALSE(r.data && r.ref != 0) << QuoteKey(*entry.key);
        EXPECT_FALSE(r.data && r.err) << QuoteKey(*entry.key);
      }
      // A chunk without a function at all.
      vesk::llx::Chunk bare;
      bare.Id = *entry.key;
      auto r = entry.row->f(*h.e, bind, bare, h.self);
      EXPECT_FALSE(r.data && r.err) << QuoteKey(*entry.key);
    }
  }
  EXPECT_GT(calls, 0u);
}

}  // namespace
}  // namespace llx::builtins
