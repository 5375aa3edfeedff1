// Every list row of the access and transform families, called with null, empty, malformed and
// set bindings and with arguments of every kind (none, one, several; a null, a pending reference,
// a failing one and function references included): each call answers one of the handler's
// outcomes and none ends the process.
#include <cmath>

#include "list_harness.h"

namespace llx::builtins {
namespace {

using testing::ListHarness;

std::vector<RawDataPtr> bindings() {
  auto ints = types::Array(types::KindInt);
  return {
      std::make_shared<RawData>(ints, Value()),
      std::make_shared<RawData>(ints, Value(ListPtr())),
      std::make_shared<RawData>(ints, Value(), utils::Error::New("gone")),
      testing::Ints({}),
      testing::Ints({1, 2, 1}),
      std::make_shared<RawData>(ints, Value(int64_t{3})),
      std::make_shared<RawData>(types::Type(types::KindArray), Value(MakeList({Value(), Value(int64_t{1})}))),
      testing::Strs({"a", "", "a"}),
      ArrayData(List{Value(std::nan("")), Value(-0.0)}, types::KindFloat),
      ArrayData(List{Value(MakeList({Value(int64_t{1})})), Value()}, types::Array(types::KindInt)),
      ArrayData(List{Value(TimePtr()), Value()}, types::KindTime),
      ArrayData(List{Value(std::string("x"))}, types::KindInt),  // an element of another representation
  };
}

std::vector<std::vector<Primitive>> argumentLists(ListHarness& h) {
  auto t = utils::Time::Unix(-5, 0);
  Primitive badFn;
  badFn.Type = std::string(1, static_cast<char>(types::KindFunction.code));
  badFn.Value = "\xff";
  Primitive untyped;
  std::vector<Primitive> singles = {
      NullPrimitive(),      EmptyPrimitive(),     BoolPrimitive(true),   IntPrimitive(0),
      IntPrimitive(-1),     IntPrimitive(2),      FloatPrimitive(NAN),   StringPrimitive(""),
      StringPrimitive("-"), RegexPrimitive("["),  TimePrimitive(&t),     FarPastPrimitive(),
      testing::IntsArg({1, 1}), testing::StrsArg({"a"}), ArrayPrimitive({}, types::KindFloat),
      FunctionPrimitive(uint64_t{1} << 32),       FunctionPrimitive(uint64_t{77} << 32), badFn,
      untyped,              h.Pending(),          h.Failing(),           h.NullOf(types::KindInt)};
  std::vector<std::vector<Primitive>> out{{}};
  for (const auto& s : singles) {
    out.push_back({s});
    out.push_back({s, s});
    out.push_back({testing::IntsArg({1, 2, 1}), s});
    out.push_back({testing::IntsArg({1, 2}), FunctionPrimitive(uint64_t{1} << 32), s});
  }
  return out;
}

TEST(ListSweepTest, EveryRowWithEveryArgument) {
  size_t calls = 0;
  auto binds = bindings();
  ListHarness probe;
  size_t lists = argumentLists(probe).size();
  for (const auto& entry : testing::ListTable().Sorted()) {
    for (const auto& bind : binds) {
      for (size_t i = 0; i < lists; ++i) {
        ListHarness h;  // fresh: answers are cached under the call
        auto args = argumentLists(h)[i];
        for (auto type : {types::Type(types::KindAny), types::Array(types::KindString), types::Type()}) {
          auto r = entry.row->f(*h.e, bind, h.ChunkOf(*entry.key, args, type), h.self);
          ++calls;
          EXPECT_FALSE(r.data && r.ref != 0) << QuoteKey(*entry.key);
          EXPECT_FALSE(r.data && r.err) << QuoteKey(*entry.key);
        }
      }
    }
  }
  EXPECT_GT(calls, 0u);
}

}  // namespace
}  // namespace llx::builtins
