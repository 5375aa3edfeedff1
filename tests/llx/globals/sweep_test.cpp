// The global-function table: its 17 rows in order, and every global called with up to three
// arguments of every kind (a null, a pending reference, a failing one and a block reference
// that names no block included) answers one outcome and never ends the process.
#include <sstream>

#include "global_harness.h"

namespace llx::builtins {
namespace {

using testing::CodeBuilder;
using testing::GlobalHarness;

TEST(GlobalTableTest, RowsInOrder) {
  std::ostringstream out;
  for (const auto& e : GlobalFunctions().Entries()) out << e.name << ' ' << e.handler << '\n';
  EXPECT_EQ(out.str(),
            "expect expectV2\n"
            "if ifCallV2\n"
            "switch switchCallV2\n"
            "score scoreCallV2\n"
            "typeof typeofCallV2\n"
            "{} blockV2\n"
            "return returnCallV2\n"
            "createResource globalCreateResource\n"
            "string stringCall\n"
            "$regex regexCall\n"
            "float floatCall\n"
            "int intCall\n"
            "bool boolCall\n"
            "dict dictCall\n"
            "version versionCall\n"
            "ip ipCall\n"
            "semver versionCall\n");
  EXPECT_EQ(GlobalFunctions().Find("semver")->f, GlobalFunctions().Find("version")->f);
  EXPECT_EQ(GlobalFunctions().Find("users"), nullptr);
}

std::vector<Primitive> argumentsOf(GlobalHarness& h) {
  auto t = utils::Time::Unix(-5, 0);
  Primitive map;
  map.Type = std::string("\x1a\x07\x07", 3);
  map.Map["type"] = ::vt::Ptr<Primitive>(StringPrimitive("debian"));
  return {NullPrimitive(),
          UnsetPrimitive(),
          EmptyPrimitive(),
          BoolPrimitive(true),
          IntPrimitive(INT64_MIN),
          FloatPrimitive(-1e300),
          StringPrimitive("1.2.3"),
          RegexPrimitive("["),
          TimePrimitive(&t),
          ArrayPrimitive({}, types::KindInt),
          map,
          CodeBuilder::FnArg(uint64_t{9} << 32),
          CodeBuilder::RefArg(uint64_t{7} << 32),  // a reference into another block's chunks
          h.Pending(),
          h.Failing(),
          h.NullOf(types::KindInt),
          h.RefTo(DictData(Dict(MakeDictList({})))),
          h.RefTo(std::make_shared<RawData>(types::Type(), Value(), utils::Error::New("untyped"))),
          Primitive()};
}

TEST(GlobalSweepTest, EveryGlobalWithEveryArgument) {
  GlobalHarness probe;
  const size_t n = argumentsOf(probe).size();
  std::vector<std::vector<size_t>> shapes{{}};
  for (size_t i = 0; i < n; ++i) shapes.push_back({i});
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) shapes.push_back({i, j});
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; j += 3) shapes.push_back({i, j, (i + j) % n});
  // Four and five arguments: if with a dangling condition, if and switch with an else/default.
  for (size_t i = 0; i < n; ++i) shapes.push_back({i, 11, 9, i});
  for (size_t i = 0; i < n; ++i) shapes.push_back({3, 11, 9, i, 9});
  size_t calls = 0;
  for (const auto& g : GlobalFunctions().Entries()) {
    // One harness per global: a call that waits registers its caller only once, so later calls
    // may answer nothing; none may end the process.
    GlobalHarness h;
    auto all = argumentsOf(h);
    for (const auto& shape : shapes) {
      std::vector<Primitive> args;
      for (size_t k : shape) args.push_back(all[k]);
      StepResult r;
      h.e->Guard([&] { r = h.Call(g.f, args, types::Type(std::string("\x1busers", 6))); });
      ++calls;
      EXPECT_FALSE(r.data && r.ref != 0) << g.name;
    }
  }
  EXPECT_GT(calls, 0u);
}

}  // namespace
}  // namespace llx::builtins
