// Function blocks: runs per element (where, map) with answers arriving late from several threads,
// the collector of block-call results and block values.
// test-label: tsan
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

#include "llx/exec/executor.h"
#include "llx/exec/testing/code_builder.h"
#include "llx/exec/testing/fake_host.h"
#include "llx/primitive.h"
#include "logger/logger.h"

namespace llx::exec {
namespace {

using testing::CodeBuilder;
using testing::FakeHost;

// The ref of the first block: the block number sits in the upper 32 bits and a chunk adds its
// position to it. The building test in code_test shows the second block as 2 << 32 and its first
// chunk as that plus 1.
constexpr uint64_t kB1 = uint64_t{1} << 32;

// Collects results that can arrive on host threads. It keeps only the latest value per code ID and
// how many reports each ID got. The mutex guards both maps against callbacks running while the
// test reads.
struct Last {
  std::mutex mu;
  std::map<std::string, RawDataPtr> values;
  std::map<std::string, int> counts;
  // The callback captures this, so the Last must outlive the run and every late answer that may
  // still call it. Each test therefore keeps it in scope past WaitIdle.
  ResultCallback cb() {
    return [this](const RawResult& r) {
      std::lock_guard<std::mutex> l(mu);
      // A later report overwrites an earlier one, so get returns the last answer, not the first.
      values[r.CodeID] = r.Data;
      counts[r.CodeID]++;
    };
  }
  // operator[] inserts a null entry for an ID never reported, so a missing report reads as a null
  // pointer. Tests that need a value guard against that with ASSERT_TRUE.
  RawDataPtr get(const std::string& id) {
    std::lock_guard<std::mutex> l(mu);
    return values[id];
  }
};

// Unpacks a list answer into its int elements in order. std::get throws if the value is not a list
// or an element is not an int64, which fails the test rather than comparing wrong data.
std::vector<int64_t> ints(const RawDataPtr& v) {
  std::vector<int64_t> out;
  for (const auto& e : *std::get<ListPtr>(v->Value)) out.push_back(std::get<int64_t>(e));
  return out;
}

// A list literal of ints.
CodeBuilder::Primitive intList(const std::vector<int64_t>& items) {
  CodeBuilder::Primitive p;
  p.Type = std::string("\x19\x05", 2);
  // Each item becomes an int argument primitive, kept in the order given.
  for (int64_t i : items) p.Array.emplace_back(CodeBuilder::IntArg(i));
  return p;
}

// Each test gets a fresh FakeHost, and SetUp lowers logging to warnings so runs stay quiet.
class BlocksTest : public ::testing::Test {
 protected:
  void SetUp() override { logger::SetGlobalLevel(logger::Level::Warn); }
  // Held by shared_ptr because the executor shares the host, and answers given on host threads can
  // still reach it after the executor is gone.
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
};

// The body returns its element, so truthiness decides. For {1,0,2,0,3}, where keeps {1,2,3} and
// $whereNot keeps {0,0}. Five elements times two calls give ten child executors, and with the top
// one that makes 11.
TEST_F(BlocksTest, WhereKeepsTheTruthyElements) {
  CodeBuilder b;
  uint64_t top = b.Block(), body = b.Block();
  // The body takes one int parameter and makes it its entrypoint, so each run answers with the
  // element itself.
  uint64_t p = b.Param(body, types::KindInt, "element");
  b.Entry(body, p);
  uint64_t list = b.Prim(top, intList({1, 0, 2, 0, 3}));
  // The list ref serves both as the call's binding and as its first argument, and FnArg passes the
  // body block. Only the where call is given an explicit result type.
  uint64_t w = b.Call(top, "where", list, {CodeBuilder::RefArg(list), CodeBuilder::FnArg(body)},
                      types::Type(std::string("\x19\x05", 2)));
  uint64_t n = b.Call(top, "$whereNot", list, {CodeBuilder::RefArg(list), CodeBuilder::FnArg(body)});
  b.Entry(top, w);
  b.Entry(top, n);
  Last got;
  auto e = VeskExecutorV2::New(host, b.code, {});
  // Run returns an error only when the run cannot start. Failures during execution appear in
  // AbortText, so both are checked.
  ASSERT_FALSE(e->Run(kB1, got.cb()));
  ASSERT_FALSE(e->AbortText()) << *e->AbortText();
  // Results are keyed by the call chunk's checksum, which b.Sum returns for a ref.
  EXPECT_EQ(ints(got.get(b.Sum(w))), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(ints(got.get(b.Sum(n))), (std::vector<int64_t>{0, 0}));
  // One child block executor per element and call, beside the top one.
  EXPECT_EQ(e->blockExecutorCount(), 11u);
}

// A plain value in place of a block compares each element with it. {1,2,3,2} against 2 keeps {2,2}
// for where and {1,3} for $whereNot.
TEST_F(BlocksTest, WhereWithALiteral) {
  CodeBuilder b;
  uint64_t top = b.Block();
  uint64_t list = b.Prim(top, intList({1, 2, 3, 2}));
  // No body block is built here: the top block is the only block.
  uint64_t w = b.Call(top, "where", list, {CodeBuilder::RefArg(list), CodeBuilder::IntArg(2)});
  uint64_t n = b.Call(top, "$whereNot", list, {CodeBuilder::RefArg(list), CodeBuilder::IntArg(2)});
  b.Entry(top, w);
  b.Entry(top, n);
  Last got;
  auto e = VeskExecutorV2::New(host, b.code, {});
  ASSERT_FALSE(e->Run(kB1, got.cb()));
  EXPECT_EQ(ints(got.get(b.Sum(w))), (std::vector<int64_t>{2, 2}));
  EXPECT_EQ(ints(got.get(b.Sum(n))), (std::vector<int64_t>{1, 3}));
}

// Each element is a resource whose field the host answers late, on a thread per read.
TEST_F(BlocksTest, MapWithLateAnswersFromSeveralThreads) {
  // Field reads answer on other threads after a 1 ms pause. repeat = 2 makes each read answer
  // twice, yet the map must still hold exactly one value per element.
  host->options().late = true;
  host->options().pauseMs = 1;
  host->options().repeat = 2;
  host->DefineField("host", "port", types::KindInt);
  // Eight resources with ids h0..h7 get ports 1000 + i. The expected map is 1000..1007 in list
  // order, whichever thread answers first.
  const int kN = 8;
  CodeBuilder::Primitive list;
  list.Type = std::string("\x19\x1bhost", 6);
  for (int i = 0; i < kN; ++i) {
    CodeBuilder::Primitive r;
    r.Type = std::string("\x1bhost", 5);
    r.Value = "h" + std::to_string(i);
    list.Array.emplace_back(std::move(r));
    host->SetField("host", "h" + std::to_string(i), "port", IntData(1000 + i));
  }
  CodeBuilder b;
  uint64_t top = b.Block(), body = b.Block();
  uint64_t p = b.Param(body, types::Type(std::string("\x1bhost", 5)), "element");
  // The body reads port on its resource parameter and returns it, so each run's answer is one
  // element's port.
  uint64_t port = b.Call(body, "port", p, {}, types::KindInt);
  b.Entry(body, port);
  uint64_t l = b.Prim(top, list);
  uint64_t m = b.Call(top, "map", l, {CodeBuilder::RefArg(l), CodeBuilder::FnArg(body)},
                      types::Type(std::string("\x19\x05", 2)));
  b.Entry(top, m);
  Last got;
  auto e = VeskExecutorV2::New(host, b.code, {});
  ASSERT_FALSE(e->Run(kB1, got.cb()));
  // Run returns before the late answers. WaitIdle blocks for up to 10 s until the host owes
  // nothing, and only then is the recorded value the complete one.
  ASSERT_TRUE(host->WaitIdle(10000));
  ASSERT_FALSE(e->AbortText());
  auto v = got.get(b.Sum(m));
  ASSERT_TRUE(v);
  std::vector<int64_t> want;
  for (int i = 0; i < kN; ++i) want.push_back(1000 + i);
  EXPECT_EQ(ints(v), want);
  // The answer's type is the one given to the map call, not one inferred from the elements.
  EXPECT_EQ(v->Type, types::Type(std::string("\x19\x05", 2)));
}

// The query is torn down and dropped while the host still owes every element's answer: the
// answers reach runs kept alive by the answers themselves and touch nothing freed.
TEST_F(BlocksTest, LateAnswersAfterTeardownTouchNothingFreed) {
  host->options().late = true;
  // A 2 ms pause keeps every answer still owed when the executor is unregistered and dropped.
  host->options().pauseMs = 2;
  host->DefineField("host", "port", types::KindInt);
  const int kN = 16;
  CodeBuilder::Primitive list;
  list.Type = std::string("\x19\x1bhost", 6);
  for (int i = 0; i < kN; ++i) {
    CodeBuilder::Primitive r;
    r.Type = std::string("\x1bhost", 5);
    r.Value = "h" + std::to_string(i);
    list.Array.emplace_back(std::move(r));
    // Ports alternate 0 and 1, so where keeps the odd-indexed half: 16 / 2 = 8 elements.
    host->SetField("host", "h" + std::to_string(i), "port", IntData(i % 2));
  }
  CodeBuilder b;
  uint64_t top = b.Block(), body = b.Block();
  uint64_t p = b.Param(body, types::Type(std::string("\x1bhost", 5)), "element");
  uint64_t port = b.Call(body, "port", p, {}, types::KindInt);
  b.Entry(body, port);
  uint64_t l = b.Prim(top, list);
  uint64_t w = b.Call(top, "where", l, {CodeBuilder::RefArg(l), CodeBuilder::FnArg(body)},
                      types::Type(std::string("\x19\x1bhost", 6)));
  b.Entry(top, w);
  Last got;
  {
    // The executor handle lives only in this scope. It is unregistered and released while all 16
    // answers are pending.
    auto e = VeskExecutorV2::New(host, b.code, {});
    ASSERT_FALSE(e->Run(kB1, got.cb()));
    e->Unregister();
  }
  // got is declared outside the scope because the answers still report into it after teardown.
  // Under the tsan label, any touch of freed executor state would be flagged.
  ASSERT_TRUE(host->WaitIdle(10000));
  auto v = got.get(b.Sum(w));
  ASSERT_TRUE(v);
  EXPECT_EQ(std::get<ListPtr>(v->Value)->size(), static_cast<size_t>(kN / 2));
}

TEST_F(BlocksTest, MapCombinesElementErrors) {
  // Each of the three elements fails with the same message.
  host->DefineField("host", "port", types::KindInt);  // no values: every read fails alike
  CodeBuilder::Primitive list;
  list.Type = std::string("\x19\x1bhost", 6);
  for (int i = 0; i < 3; ++i) {
    CodeBuilder::Primitive r;
    r.Type = std::string("\x1bhost", 5);
    r.Value = "h" + std::to_string(i);
    list.Array.emplace_back(std::move(r));
  }
  CodeBuilder b;
  uint64_t top = b.Block(), body = b.Block();
  uint64_t p = b.Param(body, types::Type(std::string("\x1bhost", 5)), "element");
  uint64_t port = b.Call(body, "port", p, {}, types::KindInt);
  b.Entry(body, port);
  uint64_t l = b.Prim(top, list);
  uint64_t m = b.Call(top, "map", l, {CodeBuilder::RefArg(l), CodeBuilder::FnArg(body)});
  b.Entry(top, m);
  Last got;
  auto e = VeskExecutorV2::New(host, b.code, {});
  ASSERT_FALSE(e->Run(kB1, got.cb()));
  auto v = got.get(b.Sum(m));
  ASSERT_TRUE(v);
  // Three identical element errors are merged into one entry, hence "1 error occurred" rather than
  // three.
  EXPECT_EQ(v->Error.Message(), "1 error occurred:\n\t* cannot find field 'port' of resource 'host'\n");
}

// The body of the outer map runs a map of its own: each element's run lends itself to the
// inner runs, while the inner runs follow one another; every element keeps its own answer.
TEST_F(BlocksTest, NestedMapsKeepEachElementsAnswer) {
  // The sublists have different lengths, one of them empty. If an element's inner result leaked
  // into a neighbour, the lengths would no longer match.
  const std::vector<std::vector<int64_t>> lists{{1, 2}, {3}, {}, {4, 5, 6}};
  CodeBuilder::Primitive list;
  list.Type = std::string("\x19\x19\x05", 3);
  for (const auto& l : lists) list.Array.emplace_back(intList(l));
  const types::Type intsType(std::string("\x19\x05", 2));
  CodeBuilder b;
  uint64_t top = b.Block(), outer = b.Block(), inner = b.Block();
  // The inner block returns y unchanged, the outer maps it over x, and the top maps the outer over
  // the list of lists. The expected answer therefore equals the input.
  uint64_t y = b.Param(inner, types::KindInt, "y");
  b.Entry(inner, y);
  uint64_t x = b.Param(outer, intsType, "x");
  uint64_t im = b.Call(outer, "map", x, {CodeBuilder::RefArg(x), CodeBuilder::FnArg(inner)}, intsType);
  b.Entry(outer, im);
  uint64_t l = b.Prim(top, list);
  uint64_t m = b.Call(top, "map", l, {CodeBuilder::RefArg(l), CodeBuilder::FnArg(outer)});
  b.Entry(top, m);
  Last got;
  auto e = VeskExecutorV2::New(host, b.code, {});
  ASSERT_FALSE(e->Run(kB1, got.cb()));
  ASSERT_FALSE(e->AbortText()) << *e->AbortText();
  auto v = got.get(b.Sum(m));
  ASSERT_TRUE(v);
  ASSERT_FALSE(v->Error) << v->Error.Message();
  const auto& outs = *std::get<ListPtr>(v->Value);
  ASSERT_EQ(outs.size(), lists.size());
  for (size_t i = 0; i < lists.size(); ++i) {
    std::vector<int64_t> have;
    // An empty inner answer may come back as a null ListPtr or as a non-list value. Both count as
    // empty here, so the third element compares as {}.
    if (const auto* inList = std::get_if<ListPtr>(&outs[i]); inList && *inList)
      for (const auto& item : **inList) have.push_back(std::get<int64_t>(item));
    EXPECT_EQ(have, lists[i]) << "element " << i;
  }
}

// The body declares two parameters but where supplies one element per run. The run aborts with
// "not enough arguments" instead of reporting a value.
TEST_F(BlocksTest, TooFewArgumentsAbortTheRun) {
  CodeBuilder b;
  uint64_t top = b.Block(), body = b.Block();
  uint64_t p1 = b.Param(body, types::KindInt, "a");
  b.Param(body, types::KindInt, "b");
  b.Entry(body, p1);
  uint64_t list = b.Prim(top, intList({1}));
  uint64_t w = b.Call(top, "where", list, {CodeBuilder::RefArg(list), CodeBuilder::FnArg(body)});
  b.Entry(top, w);
  auto e = VeskExecutorV2::New(host, b.code, {});
  // A null callback is given because only the abort text is checked.
  ASSERT_FALSE(e->Run(kB1, nullptr));
  EXPECT_EQ(e->AbortText().value_or(""), "not enough arguments");
}

// A block of pure steps runs per element in one pass; the same block with one more callback
// point (a property, which only the step chain computes) takes the chain. Both must answer alike:
// values, types, truthiness, errors, and the count of runs.
TEST_F(BlocksTest, PureBlocksAnswerAsTheChainDoes) {
  const types::Type intsType(std::string("\x19\x05", 2));
  using Body = std::function<uint64_t(CodeBuilder&, uint64_t body, uint64_t x)>;
  // op builds a body that calls key on x with one argument and the given result type, for example
  // x != 0 with a bool result.
  auto op = [](const std::string& key, CodeBuilder::Primitive arg, const types::Type& t) -> Body {
    return [=](CodeBuilder& b, uint64_t body, uint64_t x) { return b.Call(body, key, x, {arg}, t); };
  };
  CodeBuilder::Primitive null = NullPrimitive();
  struct Case {
    const char* name;
    std::string fn;  // where, $whereNot or map
    CodeBuilder::Primitive list;
    Body body;
    bool dataOnly = false;  // the body's value is a datapoint, the block has no entrypoint
  };
  // withNull is {1,0,2,null}, so every operator case also checks how a null element passes through
  // both paths.
  CodeBuilder::Primitive withNull = intList({1, 0, 2});
  withNull.Array.emplace_back(NullPrimitive());
  const std::vector<Case> cases{
      {"where x", "where", intList({1, 0, 2, 0, 3}), [](CodeBuilder&, uint64_t, uint64_t x) { return x; }},
      {"whereNot x", "$whereNot", intList({1, 0, 2}), [](CodeBuilder&, uint64_t, uint64_t x) { return x; }},
      {"where x != 0", "where", withNull, op(std::string("!=\x05", 3), CodeBuilder::IntArg(0), types::KindBool)},
      {"where x == null", "where", withNull, op(std::string("==\x02", 3), null, types::KindBool)},
      {"map x == 2", "map", withNull, op(std::string("==\x05", 3), CodeBuilder::IntArg(2), types::KindBool)},
      {"map x * 2", "map", withNull, op(std::string("*\x05", 2), CodeBuilder::IntArg(2), types::KindInt)},
      {"map x * 1.5", "map", intList({1, 2}),
       op(std::string("*\x06", 2), CodeBuilder::Primitive(FloatPrimitive(1.5)), types::KindFloat)},
      {"map x / 0", "map", withNull, op(std::string("/\x05", 2), CodeBuilder::IntArg(0), types::KindInt)},
      {"map x / 0 + 1 (failed binding)", "map", intList({1, 2}),
       [](CodeBuilder& b, uint64_t body, uint64_t x) {
         uint64_t q = b.Call(body, std::string("/\x05", 2), x, {CodeBuilder::IntArg(0)}, types::KindInt);
         return b.Call(body, std::string("+\x05", 2), q, {CodeBuilder::IntArg(1)}, types::KindInt);
       }},
      {"map 1 + x / 0 (failed argument)", "map", intList({1, 2}),
       [](CodeBuilder& b, uint64_t body, uint64_t x) {
         uint64_t q = b.Call(body, std::string("/\x05", 2), x, {CodeBuilder::IntArg(0)}, types::KindInt);
         uint64_t one = b.Int(body, 1);
         return b.Call(body, std::string("+\x05", 2), one, {CodeBuilder::RefArg(q)}, types::KindInt);
       }},
      {"where x * 2 != x (argument from a step)", "where", intList({0, 1, 0, 2}),
       [](CodeBuilder& b, uint64_t body, uint64_t x) {
         uint64_t d = b.Call(body, std::string("*\x05", 2), x, {CodeBuilder::IntArg(2)}, types::KindInt);
         return b.Call(body, std::string("!=\x05", 3), d, {CodeBuilder::RefArg(x)}, types::KindBool);
       }},
      {"map x * a property", "map", intList({1, 2}),
       [](CodeBuilder& b, uint64_t body, uint64_t x) {
         uint64_t p = b.Prop(body, "p");
         return b.Call(body, std::string("*\x05", 2), x, {CodeBuilder::RefArg(p)}, types::KindInt);
       }},
      {"map of a reference to x", "map", intList({4, 5}),
       [](CodeBuilder& b, uint64_t body, uint64_t x) { return b.Ref(body, x); }},
      {"where a literal", "where", intList({4, 5}), [](CodeBuilder& b, uint64_t body, uint64_t) {
         return b.Prim(body, BoolPrimitive(false));
       }},
      {"where x < 2 (a row without a value form)", "where", intList({1, 2, 3}),
       op(std::string("<\x05", 2), CodeBuilder::IntArg(2), types::KindBool)},
      {"where with a datapoint only", "where", intList({1, 0}),
       [](CodeBuilder&, uint64_t, uint64_t x) { return x; }, true},
      {"map with a datapoint only", "map", intList({1, 0}),
       [](CodeBuilder&, uint64_t, uint64_t x) { return x; }, true},
  };
  // Each case is built twice. Pass 0 uses the block as given; pass 1 adds a datapoint reading
  // property p, which forces the step chain. The two answers and run counts are then compared.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawDataPtr answers[2];
    size_t runs[2] = {0, 0};
    for (int chain = 0; chain < 2; ++chain) {
      CodeBuilder b;
      uint64_t top = b.Block(), body = b.Block();
      uint64_t x = b.Param(body, types::KindInt, "element");
      uint64_t value = c.body(b, body, x);
      // dataOnly cases put the value among the datapoints, leaving the body without an entrypoint.
      if (c.dataOnly) b.Data(body, value);
      else b.Entry(body, value);
      // The property chunk is added only in the chain pass, after the body's own steps, so both
      // passes share the same refs for the value.
      if (chain) b.Data(body, b.Prop(body, "p"));
      uint64_t l = b.Prim(top, c.list);
      uint64_t call = b.Call(top, c.fn, l, {CodeBuilder::RefArg(l), CodeBuilder::FnArg(body)}, intsType);
      b.Entry(top, call);
      Last got;
      // p is 7 in both passes. The "map x * a property" case reads it in both, so {1,2} must
      // become {7,14} either way.
      auto e = VeskExecutorV2::New(host, b.code, {{"p", IntPrimitive(7)}});
      ASSERT_FALSE(e->Run(kB1, got.cb()));
      ASSERT_FALSE(e->AbortText()) << *e->AbortText();
      answers[chain] = got.get(b.Sum(call));
      ASSERT_TRUE(answers[chain]);
      runs[chain] = e->blockExecutorCount();
    }
    // String, type label and error are compared first for readable failures, then DeepEqual checks
    // element by element.
    EXPECT_EQ(answers[0]->String(), answers[1]->String());
    EXPECT_EQ(answers[0]->Type.Label(), answers[1]->Type.Label());
    EXPECT_EQ(answers[0]->Error.Message(), answers[1]->Error.Message());
    const auto& l0 = *std::get<ListPtr>(answers[0]->Value);
    const auto& l1 = *std::get<ListPtr>(answers[1]->Value);
    ASSERT_EQ(l0.size(), l1.size());
    for (size_t i = 0; i < l0.size(); ++i) EXPECT_TRUE(DeepEqual(l0[i], l1[i])) << "element " << i;
    // Both paths must report the same number of block executors, so the one-pass form still counts
    // one run per element.
    EXPECT_EQ(runs[0], runs[1]);
  }
}

TEST(CollectorTest, CompletesWhenEveryRunReportedEveryPoint) {
  vesk::llx::CodeV2 code;
  // A hand-built block with one entrypoint and one datapoint at chunks 1 and 2 of block 1. Reports
  // are matched against their checksums, "e" and "d".
  auto& blk = *code.Blocks.emplace_back(::vt::Ptr<vesk::llx::Block>::Make());
  blk.Entrypoints = {(uint64_t{1} << 32) + 1};
  blk.Datapoints = {(uint64_t{1} << 32) + 2};
  code.Checksums[(uint64_t{1} << 32) + 1] = "e";
  code.Checksums[(uint64_t{1} << 32) + 2] = "d";
  int calls = 0;
  size_t lastErrors = 0;
  // Collects 3 runs of block 1 and calls back once every run has reported every checksum. The
  // second member of the pair tells whether a collector was made to wait on.
  auto made = ArrayBlockCallResults::New(3, code, uint64_t{1} << 32,
                                            [&](const BlockResults& r, const std::vector<utils::Error>& errs) {
                                              ++calls;
                                              lastErrors = errs.size();
                                              EXPECT_EQ(r.size(), 3u);
                                            });
  ASSERT_TRUE(made.second);
  auto c = made.first;
  // Feeds run i one result under code ID id.
  auto report = [&](size_t i, const std::string& id, RawDataPtr v) { c->update(i, RawResult{std::move(v), id, 0}); };
  report(0, "e", BoolData(true));
  report(0, "other", BoolData(true));  // not the block's: ignored
  report(1, "e", BoolData(true));
  report(1, "d", IntData(1));
  report(2, "d", IntData(2));
  // Runs 0 and 1 now have both points but run 2 lacks "e", so no completion has fired yet.
  report(0, "d", IntData(3));
  EXPECT_EQ(calls, 0);
  // Run 2's "e" arrives as an error value. It still completes the set, and the completion sees
  // that one error.
  report(2, "e", std::make_shared<RawData>(types::KindBool, Value(), utils::Error::New("x")));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(lastErrors, 1u);
  // A further report after completion fires the completion again, so it is not one-shot.
  report(2, "e", BoolData(false));
  EXPECT_EQ(calls, 2);
}

TEST(CollectorTest, ABlockWithoutChecksumsCompletesAtOnce) {
  vesk::llx::CodeV2 code;
  code.Blocks.emplace_back(::vt::Ptr<vesk::llx::Block>::Make());
  size_t got = 99;
  // With no checksums the block has nothing to wait for. New returns no collector and false,
  // having already completed with one result per run (2).
  auto [c, ok] = ArrayBlockCallResults::New(
      2, code, uint64_t{1} << 32, [&](const BlockResults& r, const std::vector<utils::Error>&) { got = r.size(); });
  EXPECT_FALSE(ok);
  EXPECT_FALSE(c);
  EXPECT_EQ(got, 2u);
}

TEST(CollectorTest, TruthinessSuccessAndBlockValue) {
  ArrayBlockCallResult r;
  // An empty result counts as truthy. isSuccess gives (true, false): not failed, but not known
  // either.
  EXPECT_TRUE(r.isTruthy());
  auto [ok0, known0] = r.isSuccess();
  EXPECT_TRUE(ok0);
  EXPECT_FALSE(known0);
  r.entrypoints["a"] = BoolData(true);
  // One null entrypoint makes the whole result falsy despite the true one beside it.
  r.entrypoints["b"] = SharedNull();
  EXPECT_FALSE(r.isTruthy());
  r.datapoints["c"] = IntData(4);
  // Expected to be a block-typed map of five keys: the three points plus two more, among them __t
  // holding the truthiness, false here.
  auto v = r.toRawData();
  EXPECT_EQ(v->Type, types::Type(types::KindBlock));
  const auto& m = *std::get<MapPtr>(v->Value);
  EXPECT_EQ(m.size(), 5u);
  EXPECT_EQ(std::get<bool>(std::get<RawDataPtr>(m.at("__t"))->Value), false);
}


// The narrower forms: runs that ended on the runner's thread are folded, a run still reachable
// keeps its records and takes late reports; a completion that falls due inside a run comes at
// its end, and before any later report of that run is taken.
vesk::llx::CodeV2 oneEntryCode() {
  // One block with a single entrypoint whose checksum is "e", the point the narrower collector
  // forms keep.
  vesk::llx::CodeV2 code;
  auto& blk = *code.Blocks.emplace_back(::vt::Ptr<vesk::llx::Block>::Make());
  blk.Entrypoints = {(uint64_t{1} << 32) + 1};
  code.Checksums[(uint64_t{1} << 32) + 1] = "e";
  return code;
}

// The int answer of every run as a completion reads it, -1 where a run has none.
std::vector<int64_t> entryInts(const ArrayBlockCallResults& r) {
  std::vector<int64_t> got;
  for (size_t i = 0; i < r.runs(); ++i) {
    const Value* v = nullptr;
    const types::Type* t = nullptr;
    // entryValue returns false when run i has no answer; otherwise it points v and t at the kept
    // value and type.
    got.push_back(r.entryValue(i, v, t) ? std::get<int64_t>(*v) : -1);
  }
  return got;
}

TEST(CollectorTest, EntryFormFoldsFinishedRunsAndTakesLateReports) {
  auto code = oneEntryCode();
  std::vector<std::vector<int64_t>> seen;  // the values each completion read
  bool final = false;
  auto [c, ok] = ArrayBlockCallResults::New(
      3, code, uint64_t{1} << 32,
      [&](ArrayBlockCallResults& r, const std::vector<utils::Error>&) {
        seen.push_back(entryInts(r));
        final = r.entriesFinal();
      },
      KeepRuns::kEntry, "e");
  ASSERT_TRUE(ok);
  // Each run is bracketed by beginRun and endRun. true marks a run that will still report after it
  // ends, as run 1 does here.
  c->beginRun(0);
  c->update(0, IntData(10), "e");
  c->endRun(0, false);
  c->beginRun(1);
  c->endRun(1, true);  // answers later
  c->beginRun(2);
  c->update(2, IntData(12), "e");
  c->endRun(2, false);
  // All three runs ended but run 1 has no answer, so nothing has completed.
  EXPECT_TRUE(seen.empty());
  // Run 1's late answer completes the set as {10,11,12}. A new IntData with the same value fires
  // again, and 21 fires a third time with the new value.
  c->update(1, IntData(11), "e");
  c->update(1, IntData(11), "e");
  c->update(1, IntData(21), "e");
  EXPECT_EQ(seen, (std::vector<std::vector<int64_t>>{{10, 11, 12}, {10, 11, 12}, {10, 21, 12}}));
  // Run 1 was left open for late reports, so the entries never become final.
  EXPECT_FALSE(final);

  // Every run folded and answered: the last completion may take the values.
  seen.clear();
  auto [d, ok2] = ArrayBlockCallResults::New(
      2, code, uint64_t{1} << 32,
      [&](ArrayBlockCallResults& r, const std::vector<utils::Error>&) {
        seen.push_back(entryInts(r));
        final = r.entriesFinal();
        if (final) {
          // takeEntries is called only once entriesFinal holds; it yields one entry per run, 2
          // here.
          EXPECT_EQ(r.takeEntries().size(), 2u);
        }
      },
      KeepRuns::kEntry, "e");
  ASSERT_TRUE(ok2);
  d->beginRun(0);
  d->update(0, IntData(1), "e");
  d->endRun(0, false);
  d->beginRun(1);
  auto two = IntData(2);
  d->update(1, two, "e");
  // The same pointer reported again is not new, so it brings no completion of its own.
  d->update(1, two, "e");  // the very same value: no completion of its own
  // The completion due on 2 was held while run 1 is open. The next report delivers it first as
  // {1,2} before taking 3.
  d->update(1, IntData(3), "e");  // the completion due on 2 comes first
  EXPECT_EQ(seen, (std::vector<std::vector<int64_t>>{{1, 2}}));
  // Ending the run delivers the held completion {1,3}. Both runs are closed with no late reports,
  // so the entries are final.
  d->endRun(1, false);
  EXPECT_EQ(seen, (std::vector<std::vector<int64_t>>{{1, 2}, {1, 3}}));
  EXPECT_TRUE(final);
}

TEST(CollectorTest, TruthFormKeepsTheTruthOfFoldedAndOpenRuns) {
  auto code = oneEntryCode();
  std::vector<std::vector<bool>> seen;
  auto [c, ok] = ArrayBlockCallResults::New(
      4, code, uint64_t{1} << 32,
      [&](ArrayBlockCallResults& r, const std::vector<utils::Error>&) {
        std::vector<bool> got;
        for (size_t i = 0; i < r.runs(); ++i) got.push_back(r.isTruthy(i));
        seen.push_back(got);
      },
      KeepRuns::kTruth);
  ASSERT_TRUE(ok);
  // Runs 0..2 report true, false and int 0. Run 3 reports nothing until after it ends.
  const std::vector<RawDataPtr> values{BoolData(true), BoolData(false), IntData(0), nullptr};
  for (size_t i = 0; i < 3; ++i) {
    c->beginRun(i);
    c->update(i, values[i], "e");
    // Only run 1 stays open for later reports.
    c->endRun(i, i == 1);
  }
  c->beginRun(3);
  c->endRun(3, true);
  // Run 3 still owes its answer, so no completion yet.
  EXPECT_TRUE(seen.empty());
  // Run 3 answers with an error, which reads falsy: {T,F,F,F}. Run 1's late true then replaces its
  // false: {T,T,F,F}.
  c->update(3, std::make_shared<RawData>(types::KindBool, Value(), utils::Error::New("x")), "e");
  c->update(1, BoolData(true), "e");
  EXPECT_EQ(seen, (std::vector<std::vector<bool>>{{true, false, false, false}, {true, true, false, false}}));
}

}  // namespace
}  // namespace llx::exec
