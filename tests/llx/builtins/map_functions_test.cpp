// Map functions: indexing, length, the null and empty tests, quantifiers, keys and values, sample
// with a seeded source, and the filters whose answers arrive later through the chain, also from
// several threads.
// test-label: tsan
#include <mutex>

#include "collection_harness.h"
#include "llx/builtins/map_functions.h"
#include "llx/builtins/list_access.h"
#include "logger/logger.h"

namespace llx::builtins {
namespace {

using namespace testing;
using exec::testing::CodeBuilder;
using types::KindInt;
using types::KindString;

// Map type with string keys and int values, used for the null maps and as the expected result type
// of the filters and sample.
const types::Type kMapOfInt = types::Map(KindString, KindInt);

RawDataPtr intMap(Map m) { return MapData(std::move(m), KindInt); }
// A map-typed value with an absent value: the null map the cases check against.
RawDataPtr noMap() { return std::make_shared<RawData>(kMapOfInt, Value()); }

// Calls a map row with the given arguments (none, one or several).
StepResult callArgs(CollectionHarness& h, const RawDataPtr& bind, const std::string& key,
                    std::vector<Primitive> args) {
  // The row comes from the binding's full type; a missing row returns no data, no pending
  // reference and the lookup's error.
  auto row = CollectionTable().Lookup(bind->Type, key);
  if (!row) return {nullptr, 0, row.error()};
  vesk::llx::Chunk c;
  c.Call = vesk::llx::Chunk_Call::FUNCTION;
  c.Id = key;
  auto& f = c.Function.mut();
  f.Binding = h.self;
  // The arguments are moved into the chunk, so callers pass a fresh vector per call.
  for (auto& a : args) f.Args.emplace_back(std::move(a));
  return row->f(*h.e, bind, c, h.self);
}

// Arguments are built by a lambda from each case's own harness, so stored, pending and failing
// references point into that harness's cache.
TEST(MapFunctionsTest, Indexing) {
  auto m = intMap({{"a", int64_t{1}}});
  struct {
    RawDataPtr bind;
    const char* key;
    std::function<std::vector<Primitive>(CollectionHarness&)> args;
    std::string want;
  } cases[] = {
      {m, "[]", [](auto&) { return std::vector<Primitive>{StringPrimitive("a")}; }, "1"},
      {m, "[]", [](auto&) { return std::vector<Primitive>{StringPrimitive("b")}; }, "null int"},
      {m, "[]?", [](auto&) { return std::vector<Primitive>{StringPrimitive("b")}; }, "null int"},
      {noMap(), "[]?", [](auto&) { return std::vector<Primitive>{StringPrimitive("a")}; }, "null int"},
      {noMap(), "[]", [](auto&) { return std::vector<Primitive>{StringPrimitive("a")}; },
       "error: cannot access map field \"a\", map is null"},
      {m, "[]", [](auto& h) { return std::vector<Primitive>{h.Stored(StringData("a"))}; }, "1"},
      {m, "[]", [](auto& h) { return std::vector<Primitive>{h.Stored(IntData(1))}; },
       "error: Called [] with wrong type int"},
      {m, "[]", [](auto&) { return std::vector<Primitive>{IntPrimitive(1)}; }, "error: Called [] with wrong type int"},
      {m, "[]", [](auto& h) { return std::vector<Primitive>{h.Pending()}; }, "pending"},
      {m, "[]", [](auto& h) { return std::vector<Primitive>{h.Failing()}; }, "error: boom"},
      {m, "[]", [](auto&) { return std::vector<Primitive>{}; }, "error: Called [] with 0 arguments, only 1 supported."},
      {m, "[]?", [](auto&) { return std::vector<Primitive>{StringPrimitive("a"), StringPrimitive("b")}; },
       "error: Called [] with 2 arguments, only 1 supported."},
      {std::make_shared<RawData>(types::Map(KindInt, KindInt), Value(MakeIntMap({{1, int64_t{1}}}))), "[]",
       [](auto&) { return std::vector<Primitive>{StringPrimitive("1")}; },
       "error: failed to typecast map[int]int into map"},
  };
  for (auto& c : cases) {
    // A fresh harness per case keeps one case's cached values and waits from reaching the next.
    CollectionHarness h;
    EXPECT_EQ(Show(callArgs(h, c.bind, c.key, c.args(h))), c.want) << c.key << " " << c.want;
  }
}

TEST(MapFunctionsTest, LengthTestsQuantifiersKeysValues) {
  auto empty = intMap({});
  auto one = intMap({{"a", int64_t{1}}});
  // Entries are listed b first, yet keys and values below are expected in the order a, b.
  auto two = intMap({{"b", int64_t{2}}, {"a", int64_t{1}}});
  struct {
    RawDataPtr bind;
    std::string key;
    std::string want;
  } cases[] = {
      {empty, "length", "0"},
      {two, "length", "2"},
      {noMap(), "length", "null int"},
      {empty, Op("==", types::KindNull), "false"},
      {empty, Op("==", types::KindEmpty), "true"},
      {one, Op("!=", types::KindEmpty), "true"},
      {noMap(), Op("==", types::KindNull), "true"},
      {noMap(), Op("==", types::KindEmpty), "true"},
      {noMap(), Op("!=", types::KindNull), "false"},
      {empty, "$all", "true"},
      {empty, "$none", "true"},
      {empty, "$any", "false"},
      {empty, "$one", "false"},
      {one, "$one", "true"},
      {two, "$one", "false"},
      {two, "$any", "true"},
      {two, "$all", "false"},
      {noMap(), "$any", "bool error: failed to validate all entries (map is null)"},
      {two, "keys", "[\"a\" \"b\"]"},
      {two, "values", "[1 2]"},
      {noMap(), "keys", "[]dict error: failed to get keys of `null`"},
      {noMap(), "values", "[]int error: failed to get values of `null`"},
      {std::make_shared<RawData>(kMapOfInt, Value(int64_t{1})), "keys", "error: failed to typecast map[string]int into map"},
  };
  for (const auto& c : cases) {
    CollectionHarness h;
    EXPECT_EQ(Items(callArgs(h, c.bind, c.key, {})), c.want) << QuoteKey(c.key) << " on " << c.bind->String();
  }
  CollectionHarness h;
  auto keys = callArgs(h, two, "keys", {});
  // keys returns an array of the map's key kind and values an array of its value kind.
  EXPECT_EQ(keys.data->Type, types::Array(KindString));
  EXPECT_EQ(callArgs(h, two, "values", {}).data->Type, types::Array(KindInt));
  // $any answers with the shared true object itself, compared by pointer.
  EXPECT_EQ(callArgs(h, two, "$any", {}).data, SharedTrue());
}

TEST(MapFunctionsTest, SampleWithASeededSource) {
  Map source;
  // Twenty entries k0 to k19, each holding its own index as value.
  for (int i = 0; i < 20; ++i) source.emplace("k" + std::to_string(i), int64_t{i});
  SeedSampleSource(7);
  Map first = _mapSample(source, 5);
  // Reseeding with the same number before each draw must give the same five entries.
  SeedSampleSource(7);
  EXPECT_EQ(_mapSample(source, 5), first) << "the same seed draws the same entries";
  EXPECT_EQ(first.size(), 5u);
  for (const auto& [k, v] : first) EXPECT_EQ(source.at(k), v);
  // A count of zero or below draws nothing, and a count above the map's size returns the whole
  // map.
  EXPECT_TRUE(_mapSample(source, 0).empty());
  EXPECT_TRUE(_mapSample(source, -3).empty());
  EXPECT_EQ(_mapSample(source, 100), source);

  auto m = MapData(source, KindInt);
  struct {
    RawDataPtr bind;
    std::function<Primitive(CollectionHarness&)> count;
    std::string want;
  } cases[] = {
      {noMap(), [](auto&) { return IntPrimitive(2); }, "null null"},
      {m, [](auto&) { return StringPrimitive("2"); }, "error: failed to get count for sample, incorrect type of value"},
      {m, [](auto& h) { return h.Stored(Null(KindInt)); },
       "error: failed to get count for sample, incorrect type of value"},
      {m, [](auto& h) { return h.Pending(); }, "pending"},
      {std::make_shared<RawData>(kMapOfInt, Value(int64_t{1})), [](auto&) { return IntPrimitive(2); },
       "error: can't run sample on data, it's not a map"},
  };
  for (auto& c : cases) {
    // Fresh harness per case, so the pending reference of one case is not already waited on in
    // another.
    CollectionHarness h;
    EXPECT_EQ(Show(callArgs(h, c.bind, "sample", {c.count(h)})), c.want);
  }
  CollectionHarness h;
  auto r = callArgs(h, m, "sample", {IntPrimitive(3)});
  ASSERT_TRUE(r.data);
  EXPECT_EQ(r.data->Type, kMapOfInt);
  // A draw of three yields three entries of the same map type while the bound map still holds all
  // twenty.
  EXPECT_EQ(std::get<MapPtr>(r.data->Value)->size(), 3u);
  EXPECT_EQ(std::get<MapPtr>(m->Value)->size(), 20u) << "the source keeps its entries";
  // A null map with a valid count answers with the shared null object, compared by pointer.
  EXPECT_EQ(callArgs(h, noMap(), "sample", {IntPrimitive(1)}).data, SharedNull());
}

// ---- filters through the executor ----

constexpr uint64_t kB1 = uint64_t{1} << 32;

// Keeps the latest result per code id; the mutex is needed because the host may call back from its
// own threads, and each new result for an id replaces the earlier one.
struct Last {
  std::mutex mu;
  std::map<std::string, RawDataPtr> values;
  exec::ResultCallback cb() {
    return [this](const RawResult& r) {
      std::lock_guard<std::mutex> l(mu);
      values[r.CodeID] = r.Data;
    };
  }
  RawDataPtr get(const std::string& id) {
    std::lock_guard<std::mutex> l(mu);
    // operator[] inserts a null pointer for an id that never answered, which keysOf shows as
    // "none".
    return values[id];
  }
};

// Joins the keys of a map result in iteration order, so keys a and c read "ac"; errors and non-map
// values are shown as text.
std::string keysOf(const RawDataPtr& v) {
  if (!v) return "none";
  if (v->Error) return "error: " + v->Error.Message();
  const auto* m = std::get_if<MapPtr>(&v->Value);
  if (!m) return v->String();
  std::string out;
  for (const auto& [k, x] : **m) out += k;
  return out;
}

// Builds a map literal of type map[string]int with each value as an int primitive.
CodeBuilder::Primitive mapLiteral(const std::map<std::string, int64_t>& entries) {
  CodeBuilder::Primitive p;
  p.Type = kMapOfInt.bytes();
  for (const auto& [k, v] : entries) p.Map.emplace(k, ::vt::Ptr<CodeBuilder::Primitive>(IntPrimitive(v)));
  return p;
}

class MapWhereTest : public ::testing::Test {
 protected:
  // Each test gets a new fake host from the member initializer, and the logger level is set before
  // the test body runs.
  void SetUp() override { logger::SetGlobalLevel(logger::Level::Warn); }
  std::shared_ptr<exec::testing::FakeHost> host = std::make_shared<exec::testing::FakeHost>();
};

TEST_F(MapWhereTest, KeepsTheEntriesWhoseBlockIsTruthy) {
  CodeBuilder b;
  uint64_t top = b.Block(), body = b.Block();
  b.Param(body, KindString, "key");
  uint64_t value = b.Param(body, KindInt, "value");
  // The body's result is the entry's value, so "where" keeps entries with a truthy value: a=1 and
  // c=3 stay, b=0 goes, and $whereNot keeps only b.
  b.Entry(body, value);
  uint64_t m = b.Prim(top, mapLiteral({{"a", 1}, {"b", 0}, {"c", 3}}));
  uint64_t empty = b.Prim(top, mapLiteral({}));
  uint64_t w = b.Call(top, "where", m, {CodeBuilder::RefArg(m), CodeBuilder::FnArg(body)}, kMapOfInt);
  uint64_t n = b.Call(top, "$whereNot", m, {CodeBuilder::RefArg(m), CodeBuilder::FnArg(body)}, kMapOfInt);
  uint64_t we = b.Call(top, "where", empty, {CodeBuilder::RefArg(empty), CodeBuilder::FnArg(body)}, kMapOfInt);
  // An int in place of the filter function, to reach the missing-filter error.
  uint64_t bad = b.Call(top, "where", m, {CodeBuilder::RefArg(m), CodeBuilder::IntArg(1)}, kMapOfInt);
  // All four calls are entries of the top block, so each result reaches the callback under its own
  // code id.
  for (uint64_t r : {w, n, we, bad}) b.Entry(top, r);
  Last got;
  auto e = exec::VeskExecutorV2::New(host, b.code, {});
  // Run returns a false value when it starts without error; results are read back by the summed
  // code id of each call.
  ASSERT_FALSE(e->Run(kB1, got.cb()));
  EXPECT_EQ(keysOf(got.get(b.Sum(w))), "ac");
  EXPECT_EQ(keysOf(got.get(b.Sum(n))), "b");
  EXPECT_EQ(keysOf(got.get(b.Sum(we))), "");
  EXPECT_EQ(keysOf(got.get(b.Sum(bad))), "error: cannot call 'where' on a map without a filter function");
  ASSERT_TRUE(got.get(b.Sum(w)));
  EXPECT_EQ(got.get(b.Sum(w))->Type, kMapOfInt);
}

TEST(MapWhereHandlerTest, NullMapAndBadReference) {
  CollectionHarness h;
  // A null map with a valid function argument answers with a null of the map's own type, without
  // running a filter.
  auto r = callArgs(h, noMap(), "where", {h.Stored(noMap()), FunctionPrimitive(kB1 | 1)});
  EXPECT_EQ(Show(r), "null map[string]int");
  auto m = intMap({{"a", int64_t{1}}});
  CodeBuilder::Primitive broken;
  broken.Type = std::string(1, static_cast<char>(types::KindFunction.code));
  // A function-kind argument whose value cannot be read back as a reference.
  broken.Value = "\xff";
  EXPECT_EQ(Show(callArgs(h, m, "where", {h.Stored(m), broken})),
            "error: failed to retrieve function reference of 'where' call");
  EXPECT_EQ(Show(callArgs(h, m, "where", {h.Stored(m)})),
            "error: cannot call 'where' on a map without a filter function");
  // A pending map argument makes $whereNot wait before looking at its filter.
  EXPECT_EQ(Show(callArgs(h, m, "$whereNot", {h.Pending(), FunctionPrimitive(kB1 | 1)})), "pending");
}

// Each entry's value is a resource whose field the host answers late, on threads of its own and
// twice: the filter rebuilds its answer from the latest results.
TEST_F(MapWhereTest, LateAnswersFromSeveralThreads) {
  // The host answers fields late, after a pause, and twice each, from its own threads.
  host->options().late = true;
  host->options().pauseMs = 1;
  host->options().repeat = 2;
  host->DefineField("host", "port", KindInt);
  const int kN = 8;
  types::Type hostType(std::string("\x1bhost", 5));
  CodeBuilder::Primitive lit;
  lit.Type = types::Map(KindString, hostType).bytes();
  for (int i = 0; i < kN; ++i) {
    CodeBuilder::Primitive r;
    r.Type = hostType.bytes();
    r.Value = "h" + std::to_string(i);
    lit.Map.emplace("k" + std::to_string(i), ::vt::Ptr<CodeBuilder::Primitive>(std::move(r)));
    // Port is i % 2, so only the odd entries k1, k3, k5 and k7 have a truthy port.
    host->SetField("host", "h" + std::to_string(i), "port", IntData(i % 2));
  }
  CodeBuilder b;
  uint64_t top = b.Block(), body = b.Block();
  b.Param(body, KindString, "key");
  uint64_t p = b.Param(body, hostType, "value");
  // The filter body reads each entry's port, which the host answers late.
  uint64_t port = b.Call(body, "port", p, {}, KindInt);
  b.Entry(body, port);
  uint64_t m = b.Prim(top, lit);
  uint64_t w = b.Call(top, "where", m, {CodeBuilder::RefArg(m), CodeBuilder::FnArg(body)},
                      types::Map(KindString, hostType));
  b.Entry(top, w);
  Last got;
  {
    // The executor lives in its own scope, so it is gone before the result is checked; got keeps
    // the last answer.
    auto e = exec::VeskExecutorV2::New(host, b.code, {});
    ASSERT_FALSE(e->Run(kB1, got.cb()));
    // Waits for the host's threads to finish, failing the test if they do not within the limit,
    // then checks the run did not abort.
    ASSERT_TRUE(host->WaitIdle(10000));
    ASSERT_FALSE(e->AbortText());
  }
  // After repeated late answers the kept keys must still be exactly the odd entries.
  EXPECT_EQ(keysOf(got.get(b.Sum(w))), "k1k3k5k7");
}

}  // namespace
}  // namespace llx::builtins
