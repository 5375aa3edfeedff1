// Every list row of the access and transform families, called with null, empty, malformed and
// set bindings and with arguments of every kind (none, one, several; a null, a pending reference,
// a failing one and function references included): each call answers one of the handler's
// outcomes and none ends the process.
#include <cmath>

#include "list_harness.h"
#include "logger/logger.h"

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

// Single arguments of every kind.
std::vector<Primitive> singlesOf(ListHarness& h) {
  static const auto t = utils::Time::Unix(-5, 0);
  Primitive badFn;
  badFn.Type = std::string(1, static_cast<char>(types::KindFunction.code));
  badFn.Value = "\xff";
  Primitive untyped;
  return {NullPrimitive(),      EmptyPrimitive(),     BoolPrimitive(true),   IntPrimitive(0),
          IntPrimitive(-1),     IntPrimitive(2),      FloatPrimitive(NAN),   StringPrimitive(""),
          StringPrimitive("-"), RegexPrimitive("["),  TimePrimitive(&t),     FarPastPrimitive(),
          testing::IntsArg({1, 1}), testing::StrsArg({"a"}), ArrayPrimitive({}, types::KindFloat),
          FunctionPrimitive(uint64_t{1} << 32),       FunctionPrimitive(uint64_t{77} << 32), badFn,
          untyped,              h.Pending(),          h.Failing(),           h.NullOf(types::KindInt)};
}

// Argument list i: none, or one single in one of four positions (alone, twice, after a list,
// after a list and a function).
size_t argumentListCount(size_t singles) { return 1 + 4 * singles; }
std::vector<Primitive> argumentList(const std::vector<Primitive>& singles, size_t i) {
  if (i == 0) return {};
  const Primitive& s = singles[(i - 1) / 4];
  switch ((i - 1) % 4) {
    case 0: return {s};
    case 1: return {s, s};
    case 2: return {testing::IntsArg({1, 2, 1}), s};
    default: return {testing::IntsArg({1, 2}), FunctionPrimitive(uint64_t{1} << 32), s};
  }
}

TEST(ListSweepTest, EveryRowWithEveryArgument) {
  logger::SetGlobalLevel(logger::Level::Warn);
  size_t calls = 0;
  auto binds = bindings();
  // A harness is replaced after a call that waits or answers later: those register follow-ups
  // and start runs. Other calls change nothing in it.
  auto h = std::make_unique<ListHarness>();
  auto singles = singlesOf(*h);
  size_t lists = argumentListCount(singles.size());
  for (const auto& entry : testing::ListTable().Sorted()) {
    // The chunk's declared type matters to join and map only.
    std::vector<types::Type> chunkTypes{types::KindAny};
    if (*entry.key == "join" || *entry.key == "map") {
      chunkTypes.push_back(types::Array(types::KindString));
      chunkTypes.push_back(types::Type());
    }
    for (const auto& bind : binds) {
      for (size_t i = 0; i < lists; ++i) {
        for (const auto& type : chunkTypes) {
          auto r = entry.row->f(*h->e, bind, h->ChunkOf(*entry.key, argumentList(singles, i), type), h->self);
          ++calls;
          // One outcome at a time: a value, a wait, or an error.
          EXPECT_FALSE(r.data && r.ref != 0) << QuoteKey(*entry.key);
          EXPECT_FALSE(r.data && r.err) << QuoteKey(*entry.key);
          if (r.ref != 0 || (!r.data && !r.err)) {
            h = std::make_unique<ListHarness>();
            singles = singlesOf(*h);
          }
        }
      }
    }
  }
  EXPECT_GT(calls, 0u);
}

}  // namespace
}  // namespace llx::builtins
