// Every row of the list and map kinds, and every row of a simple kind whose argument is a typed
// list, called with bindings in every state and with arguments of every kind (a null, a pending
// reference, a failing one, lists in their three states, maps, a function reference to no block),
// and also without an argument and with two: each call answers one of the handler's outcomes and
// none ends the process.
#include <cmath>

#include "collection_harness.h"

namespace llx::builtins {
namespace {

using namespace testing;
using types::KindInt;
using types::KindString;

std::vector<RawDataPtr> bindingsOf(uint8_t kind) {
  std::vector<RawDataPtr> out{std::make_shared<RawData>(types::Type(types::Kind{kind}), Value())};
  switch (kind) {
    case 0x04: out.push_back(BoolData(true)); break;
    case 0x05: out.push_back(IntData(1)); break;
    case 0x06: out.push_back(FloatData(std::nan(""))); break;
    case 0x07: out.push_back(StringData("1")); break;
    case 0x08: out.push_back(RegexData("(")); out.push_back(RegexData("1")); break;
    case 0x19:
      out.push_back(NoList(KindInt));
      out.push_back(NullList(KindInt));
      out.push_back(ListOf(KindInt, {}));
      out.push_back(ListOf(KindInt, {int64_t{1}}));
      out.push_back(ListOf(KindInt, {Value()}));
      out.push_back(ListOf(KindString, {std::string("a"), std::string("(")}));
      out.push_back(ListOf(types::KindFloat, {1.5}));
      out.push_back(ListOf(types::KindBool, {true}));
      out.push_back(std::make_shared<RawData>(types::Array(KindInt), Value(int64_t{3})));  // not a list
      break;
    case 0x1a:
      out.push_back(std::make_shared<RawData>(types::Map(KindString, KindInt), Value()));
      out.push_back(std::make_shared<RawData>(types::Map(KindString, KindInt), Value(MapPtr())));
      out.push_back(MapData(Map{}, KindInt));
      out.push_back(MapData(Map{{"a", int64_t{1}}, {"b", Value()}}, KindInt));
      out.push_back(std::make_shared<RawData>(types::Map(KindInt, KindInt), Value(MakeIntMap({{1, int64_t{1}}}))));
      out.push_back(std::make_shared<RawData>(types::Map(KindString, KindInt), Value(int64_t{3})));
      break;
    default: break;
  }
  return out;
}

std::vector<std::vector<Primitive>> argumentsOf(CollectionHarness& h) {
  auto t = utils::Time::Unix(-5, 0);
  Primitive intList = ArrayPrimitive({}, KindInt);
  intList.Array.emplace_back(IntPrimitive(1));
  Primitive map;
  map.Type = types::Map(KindString, KindInt).bytes();
  map.Map.emplace("a", ::vt::Ptr<Primitive>(IntPrimitive(1)));
  std::vector<Primitive> one = {NullPrimitive(),
                                EmptyPrimitive(),
                                BoolPrimitive(true),
                                IntPrimitive(-1),
                                FloatPrimitive(INFINITY),
                                StringPrimitive("1"),
                                RegexPrimitive("["),
                                TimePrimitive(&t),
                                ArrayPrimitive({}, KindInt),
                                intList,
                                map,
                                FunctionPrimitive((uint64_t{9} << 32) | 1),
                                h.Pending(),
                                h.Failing(),
                                h.NullOf(KindInt),
                                h.Stored(NoList(KindInt)),
                                h.Stored(NullList(KindString)),
                                h.Stored(ListOf(KindString, {std::string("1")})),
                                h.Stored(std::make_shared<RawData>(types::Map(KindString, KindInt), Value())),
                                h.Stored(StringData("a"))};
  std::vector<std::vector<Primitive>> out;
  out.push_back({});
  for (auto& p : one) out.push_back({p});
  out.push_back({StringPrimitive("a"), IntPrimitive(1)});
  out.push_back({h.Stored(MapData(Map{{"a", int64_t{1}}}, KindInt)), FunctionPrimitive((uint64_t{9} << 32) | 1)});
  return out;
}

// The rows under test: the list and map kinds, and the simple kinds' rows with a typed list.
bool swept(const BoundTable::Entry& e) {
  if (e.kind == types::KindArray.code || e.kind == types::KindMap.code) return true;
  const std::string& k = *e.key;
  return k.size() >= 2 && static_cast<uint8_t>(k[k.size() - 2]) == types::KindArray.code;
}

TEST(CollectionSweepTest, EveryRowWithEveryArgument) {
  size_t calls = 0, rows = 0;
  for (const auto& entry : CollectionTable().Sorted()) {
    if (!swept(entry) || !entry.row->f) continue;
    ++rows;
    for (const auto& bind : bindingsOf(entry.kind)) {
      // One executor for the binding's calls: what a call leaves in the step cache (a skipped
      // operand's null, a stored answer) only changes what later calls answer, not whether they
      // answer.
      CollectionHarness h;
      for (auto& args : argumentsOf(h)) {
        vesk::llx::Chunk c;
        c.Call = vesk::llx::Chunk_Call::FUNCTION;
        c.Id = *entry.key;
        auto& f = c.Function.mut();
        f.Binding = h.self;
        for (auto& a : args) f.Args.emplace_back(a);
        auto r = entry.row->f(*h.e, bind, c, h.self);
        ++calls;
        EXPECT_FALSE(r.data && r.ref != 0) << QuoteKey(*entry.key);
        EXPECT_FALSE(r.data && r.err) << QuoteKey(*entry.key);
      }
    }
  }
  EXPECT_GT(rows, 0u);
  EXPECT_GT(calls, 0u);
}

}  // namespace
}  // namespace llx::builtins
