// Dict functions that run function blocks: where and $whereNot over lists, maps and texts,
// recurse (breadth-first order), map (answers merged by position, also when they arrive late from
// several threads), and sample with a seeded source.
// test-label: tsan
#include <mutex>

#include "dict_test_util.h"
#include "logger/logger.h"
#include "llx/builtins/list_access.h"

namespace llx::builtins {
namespace {

using exec::testing::CodeBuilder;
using exec::testing::FakeHost;
using namespace testing;

// Passed as the first argument of every Run call in this file; the shift sets only bit 32, so the
// low 32 bits are zero.
constexpr uint64_t kB1 = uint64_t{1} << 32;

// Collects the executor's result reports by CodeID under one mutex, because late answers can
// report from host threads while the test reads; each id keeps its latest data and its number of
// reports.
struct Last {
  std::mutex mu;
  std::map<std::string, RawDataPtr> values;
  std::map<std::string, int> counts;
  // The callback captures this, so a Last must outlive every report; the teardown test keeps it
  // outside the executor's scope and waits for the host before reading.
  exec::ResultCallback cb() {
    return [this](const RawResult& r) {
      std::lock_guard<std::mutex> l(mu);
      // A repeated report overwrites the earlier data, so get returns the last answer while counts
      // keeps every one.
      values[r.CodeID] = r.Data;
      counts[r.CodeID]++;
    };
  }
  // operator[] inserts an empty entry for an id never reported, so such an id answers a null
  // pointer and its count answers 0.
  RawDataPtr get(const std::string& id) {
    std::lock_guard<std::mutex> l(mu);
    return values[id];
  }
  int count(const std::string& id) {
    std::lock_guard<std::mutex> l(mu);
    return counts[id];
  }
};

// A missing report prints as none, which stays apart from a reported null dict, shown as null
// dict.
std::string showValue(const RawDataPtr& v) {
  if (!v) return "none";
  return ShowD(StepResult{v, 0, {}});
}

// The body of a two-parameter block (key or position, then the element): what its entrypoint is.
enum class Body { kElement, kPosition, kFlat, kAny, kContainsAn, kEmpty };

// One query: a top block that calls a dict function on a literal, and its function blocks.
struct Query {
  // Adds a new function block to b and returns it; every kind but kEmpty declares two dict
  // parameters, key first and value second, with blk >> 32 appended to their names, then sets the
  // entrypoint, while kEmpty gets neither.
  uint64_t body(Body kind) {
    uint64_t blk = b.Block();
    if (kind == Body::kEmpty) return blk;
    uint64_t k = b.Param(blk, types::KindDict, "key" + std::to_string(blk >> 32));
    uint64_t v = b.Param(blk, types::KindDict, "value" + std::to_string(blk >> 32));
    // kContainsAn calls the string contains with the text an on the element, so in the fruit list
    // banana and mango pass while apple and cherry fail.
    switch (kind) {
      case Body::kElement: b.Entry(blk, v); break;
      case Body::kPosition: b.Entry(blk, k); break;
      case Body::kFlat: b.Entry(blk, b.Call(blk, "flat", v, {})); break;
      case Body::kAny: b.Entry(blk, b.Call(blk, "$any", v, {})); break;
      case Body::kContainsAn:
        b.Entry(blk, b.Call(blk, Op("contains", types::KindString), v, {CodeBuilder::StrArg("an")}));
        break;
      case Body::kEmpty: break;
    }
    return blk;
  }

  // Runs `key` on the dict literal with the block; the answer the top block reports.
  RawDataPtr run(const std::string& key, const Dict& d, uint64_t fn) {
    // The dict literal becomes a primitive of the top block; the call binds it, passes it again as
    // a reference argument, passes fn as the block argument, and then becomes top's entrypoint.
    uint64_t dv = b.Prim(top, DictArg(d));
    uint64_t call = b.Call(top, key, dv, {CodeBuilder::RefArg(dv), CodeBuilder::FnArg(fn)});
    b.Entry(top, call);
    Last got;
    // The run must neither fail nor abort, and the host must go idle within 10000, so every late
    // report has reached got before the answer is read.
    auto e = exec::VeskExecutorV2::New(host, b.code, {});
    EXPECT_FALSE(e->Run(kB1, got.cb()));
    EXPECT_TRUE(host->WaitIdle(10000));
    EXPECT_FALSE(e->AbortText()) << *e->AbortText();
    // The top block's answer is reported under b.Sum(call); if it never came, this is a null
    // pointer.
    return got.get(b.Sum(call));
  }

  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  CodeBuilder b;
  uint64_t top = b.Block();
};

// Single-run tests use the inherited Query directly; table-driven tests build a fresh Query per
// case, because run adds a new call and entrypoint to top each time.
class DictBlocksTest : public ::testing::Test, public Query {
 protected:
  void SetUp() override { logger::SetGlobalLevel(logger::Level::Warn); }
};

// want holds showValue's text, or error: followed by the message when the answer carries an error.
struct FilterCase {
  const char* name;
  const char* key;
  Dict value;
  Body body;
  std::string want;
};

// Where keeps elements whose block passes: with the element body the null in [10,null,20] drops
// out and $whereNot keeps only it, while the position body keeps all three, position 0 included. A
// text answers itself for both functions, a number answers an error, a null dict stays null.
TEST_F(DictBlocksTest, WhereAndWhereNot) {
  const Dict fruit = L({D("apple"), D("banana"), D("mango"), D("cherry")});
  const Dict nulls = L({D(10), DNull(), D(20)});
  const Dict map = M({{"a", D("banana")}, {"b", D("kiwi")}, {"c", D("andes")}});
  std::vector<FilterCase> cases = {
      {"list", "where", fruit, Body::kContainsAn, "[\"banana\",\"mango\"]"},
      {"list inverted", "$whereNot", fruit, Body::kContainsAn, "[\"apple\",\"cherry\"]"},
      {"null elements fail", "where", nulls, Body::kElement, "[10,20]"},
      {"null elements kept inverted", "$whereNot", nulls, Body::kElement, "[null]"},
      {"positions pass", "where", nulls, Body::kPosition, "[10,null,20]"},
      {"map", "where", map, Body::kContainsAn, "{a:\"banana\",c:\"andes\"}"},
      {"map inverted", "$whereNot", map, Body::kContainsAn, "{b:\"kiwi\"}"},
      {"empty list", "where", L({}), Body::kElement, "[]"},
      {"empty map", "$whereNot", M({}), Body::kElement, "{}"},
      {"null", "where", DNull(), Body::kElement, "null dict"},
      {"number", "where", D(5), Body::kElement, "error: failed to call dict.where on this value"},
      {"text", "where", D("abc"), Body::kElement, "\"abc\""},
      {"text inverted", "$whereNot", D("abc"), Body::kElement, "\"abc\""},
  };
  for (const auto& c : cases) {
    Query fresh;
    RawDataPtr v = fresh.run(c.key, c.value, fresh.body(c.body));
    // An answer carrying an error is compared by its message alone.
    std::string got = v && v->Error ? "error: " + v->Error.Message() : showValue(v);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// The answer is typed as a string slice rather than a dict and holds the block's value abc.
TEST_F(DictBlocksTest, WhereOnATextAnswersTheBlockValue) {
  auto v = run("where", D("abc"), body(Body::kElement));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Type, types::Type(types::KindStringSlice));
  EXPECT_EQ(std::get<std::string>(v->Value), "abc");
}

// A block with no entrypoint answers false instead of the text.
TEST_F(DictBlocksTest, WhereOnATextWithAnEmptyBlockIsFalse) {
  auto v = run("where", D("abc"), body(Body::kEmpty));
  ASSERT_TRUE(v);
  EXPECT_EQ(showValue(v), "false");
}

// Trace of level by level: deep is [[1,[2]],[3]]; the first level gives [1,[2]] and [3], the
// second gives 1, [2] and 3, the third gives 2, so each depth finishes before a deeper one starts.
// A failing element's children are still searched.
TEST_F(DictBlocksTest, RecurseIsBreadthFirst) {
  const Dict nested = L({D(1), L({D(2), D(3)}), M({{"a", D(4)}})});
  const Dict deep = L({L({D(1), L({D(2)})}), L({D(3)})});
  std::vector<FilterCase> cases = {
      {"every element", "recurse", nested, Body::kElement, "[1,[2,3],{a:4},2,3,4]"},
      {"lists only", "recurse", nested, Body::kFlat, "[[2,3]]"},
      {"containers", "recurse", nested, Body::kAny, "[[2,3],{a:4}]"},
      {"level by level", "recurse", deep, Body::kElement, "[[1,[2]],[3],1,[2],3,2]"},
      {"nulls fail, their lists are searched", "recurse", L({DNull(), L({DNull(), D("x")})}), Body::kElement,
       "[[null,\"x\"],\"x\"]"},
      {"text", "recurse", D("abc"), Body::kElement, "[]"},
      {"null", "recurse", DNull(), Body::kElement, "null dict"},
  };
  for (const auto& c : cases) {
    Query fresh;
    EXPECT_EQ(showValue(fresh.run(c.key, c.value, fresh.body(c.body))), c.want) << c.name;
  }
}

// The block answers the element itself, so map over [1,null,3] leaves out the null answer and
// keeps order: list[1,3], typed as a list of dicts.
TEST_F(DictBlocksTest, MapKeepsListOrderAndDropsNulls) {
  uint64_t fn = b.Block();
  b.Entry(fn, b.Param(fn, types::KindDict, "element"));
  auto v = run("map", L({D(1), DNull(), D(3)}), fn);
  EXPECT_EQ(showValue(v), "list[1,3]");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Type, types::Array(types::KindDict));
}

// Each run needs its own builder, so the second and third calls build their block in separate
// Query objects; an empty list maps to [], a null dict stays null, and a map answers the non-list
// error.
TEST_F(DictBlocksTest, MapEdgeValues) {
  uint64_t fn = b.Block();
  b.Entry(fn, b.Param(fn, types::KindDict, "element"));
  EXPECT_EQ(showValue(run("map", L({}), fn)), "[]");
  Query n;
  uint64_t fn2 = n.b.Block();
  n.b.Entry(fn2, n.b.Param(fn2, types::KindDict, "element"));
  EXPECT_EQ(showValue(n.run("map", DNull(), fn2)), "null dict");
  Query m;
  uint64_t fn3 = m.b.Block();
  m.b.Entry(fn3, m.b.Param(fn3, types::KindDict, "element"));
  auto v = m.run("map", M({{"a", D(1)}}), fn3);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Error.Message(), "failed to call dict.map on a non-list value");
}

// Every element's block reads a resource field that the host answers late, twice, each on a
// thread of its own: the answers merge under the call's lock, the complete answer is stored again
// on each repeated report, and nothing races.
TEST_F(DictBlocksTest, MapWithLateAnswersFromSeveralThreads) {
  host->options().late = true;
  host->options().pauseMs = 1;
  host->options().repeat = 2;
  host->DefineField("host", "port", types::KindInt);
  host->SetField("host", "h0", "port", IntData(8080));
  uint64_t fn = b.Block();
  b.Param(fn, types::KindDict, "element");
  CodeBuilder::Primitive res;
  res.Type = std::string("\x1bhost", 5);
  res.Value = "h0";
  uint64_t r = b.Prim(fn, res);
  b.Entry(fn, b.Call(fn, "port", r, {}, types::KindInt));
  const int kN = 12;
  DictList items;
  for (int i = 0; i < kN; ++i) items.push_back(D(i));
  // Built by hand rather than through run, so the test can stop at the first failure and read the
  // call's report count.
  uint64_t dv = b.Prim(top, DictArg(Dict(MakeDictList(items))));
  uint64_t call = b.Call(top, "map", dv, {CodeBuilder::RefArg(dv), CodeBuilder::FnArg(fn)});
  b.Entry(top, call);
  Last got;
  auto e = exec::VeskExecutorV2::New(host, b.code, {});
  ASSERT_FALSE(e->Run(kB1, got.cb()));
  ASSERT_TRUE(host->WaitIdle(10000));
  ASSERT_FALSE(e->AbortText());
  auto v = got.get(b.Sum(call));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Type, types::Array(types::KindInt));
  const auto& l = std::get<ListPtr>(v->Value);
  ASSERT_EQ(l->size(), static_cast<size_t>(kN));
  // Every block reads the same h0 port, so each of the twelve positions holds 8080 once all
  // answers are merged.
  for (const auto& x : *l) EXPECT_EQ(std::get<int64_t>(x), 8080);
  EXPECT_GE(got.count(b.Sum(call)), 1);
}

// The query is dropped while the host still owes the answers of a dict "map" and "where".
TEST_F(DictBlocksTest, LateAnswersAfterTeardownTouchNothingFreed) {
  host->options().late = true;
  host->options().pauseMs = 2;
  host->DefineField("host", "port", types::KindInt);
  host->SetField("host", "h0", "port", IntData(1));
  // Builds a block with the given number of dict parameters whose entrypoint reads the port of h0;
  // map's block takes one, where's takes two like body().
  auto lateBody = [&](int params) {
    uint64_t fn = b.Block();
    for (int i = 0; i < params; ++i) b.Param(fn, types::KindDict, "p" + std::to_string(i) + std::to_string(fn >> 32));
    CodeBuilder::Primitive res;
    res.Type = std::string("\x1bhost", 5);
    res.Value = "h0";
    uint64_t r = b.Prim(fn, res);
    b.Entry(fn, b.Call(fn, "port", r, {}, types::KindInt));
    return fn;
  };
  uint64_t mapFn = lateBody(1), whereFn = lateBody(2);
  uint64_t dv = b.Prim(top, DictArg(L({D(1), D(2), D(3), D(4)})));
  uint64_t m = b.Call(top, "map", dv, {CodeBuilder::RefArg(dv), CodeBuilder::FnArg(mapFn)});
  uint64_t w = b.Call(top, "where", dv, {CodeBuilder::RefArg(dv), CodeBuilder::FnArg(whereFn)});
  b.Entry(top, m);
  b.Entry(top, w);
  Last got;
  {
    auto e = exec::VeskExecutorV2::New(host, b.code, {});
    ASSERT_FALSE(e->Run(kB1, got.cb()));
    e->Unregister();
  }
  // Reports arriving after teardown still land in got: where keeps all four elements because each
  // block answers port 1, and map answers 1 for each.
  ASSERT_TRUE(host->WaitIdle(10000));
  EXPECT_EQ(showValue(got.get(b.Sum(w))), "[1,2,3,4]");
  EXPECT_EQ(showValue(got.get(b.Sum(m))), "list[1,1,1,1]");
}

// The block on a text reads a field that the host answers later: the answer follows with the
// block's report instead of being lost.
TEST_F(DictBlocksTest, WhereOnATextAnswersLateReports) {
  // The port is 443, so the text's where answer is the block's late value rather than abc or
  // false.
  host->options().late = true;
  host->options().pauseMs = 1;
  host->DefineField("host", "port", types::KindInt);
  host->SetField("host", "h0", "port", IntData(443));
  uint64_t fn = b.Block();
  b.Param(fn, types::KindDict, "key");
  b.Param(fn, types::KindDict, "value");
  CodeBuilder::Primitive res;
  res.Type = std::string("\x1bhost", 5);
  res.Value = "h0";
  uint64_t r = b.Prim(fn, res);
  b.Entry(fn, b.Call(fn, "port", r, {}, types::KindInt));
  auto v = run("where", D("abc"), fn);
  ASSERT_TRUE(v);
  EXPECT_EQ(showValue(v), "443");
}

// Seeding with 7 twice must give the same three elements; three of five one-digit ints always
// print as long as [1,2,3]. A count above the size answers all five, 0 or below answers [], and a
// map answers whole.
TEST(DictSampleTest, SeededDrawsAndErrors) {
  OpHarness h;
  Dict list = L({D(1), D(2), D(3), D(4), D(5)});
  SeedSampleSource(7);
  std::string first = ShowD(CallDict(h, DictOf(list), "sample", {IntPrimitive(3)}));
  SeedSampleSource(7);
  EXPECT_EQ(ShowD(CallDict(h, DictOf(list), "sample", {IntPrimitive(3)})), first);
  EXPECT_EQ(first.size(), std::string("[1,2,3]").size());

  auto all = CallDict(h, DictOf(list), "sample", {IntPrimitive(9)});
  ASSERT_TRUE(all.data);
  EXPECT_EQ(std::get<DictListPtr>(std::get<Dict>(all.data->Value))->size(), 5u);
  EXPECT_EQ(ShowD(CallDict(h, DictOf(list), "sample", {IntPrimitive(0)})), "[]");
  EXPECT_EQ(ShowD(CallDict(h, DictOf(list), "sample", {IntPrimitive(-2)})), "[]");
  EXPECT_EQ(ShowD(CallDict(h, DictOf(M({{"a", D(1)}, {"b", D(2)}})), "sample", {IntPrimitive(5)})), "{a:1,b:2}");
  EXPECT_EQ(ShowD(CallDict(h, DictOf(D("x")), "sample", {IntPrimitive(1)})),
            "error: failed to get sample, must be an array or map");
  EXPECT_EQ(ShowD(CallDict(h, DictOf(D("x")), "sample", {StringPrimitive("1")})),
            "error: failed to get count for sample, incorrect type of value");
  // A null dict answers the shared null without resolving the count.
  auto n = CallDict(h, DictOf(DNull()), "sample", {h.Pending()});
  EXPECT_EQ(n.data, SharedNull());
  // A set list has to resolve the count, so a pending count makes the call answer pending.
  EXPECT_EQ(ShowD(CallDict(h, DictOf(list), "sample", {h.Pending()})), "pending");
}

}  // namespace
}  // namespace llx::builtins
