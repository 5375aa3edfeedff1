// The block executor: chains, follow-ups, late and repeated reports, step errors and aborts.
// test-label: tsan
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "llx/exec/executor.h"
#include "llx/exec/testing/code_builder.h"
#include "llx/exec/testing/fake_host.h"
#include "llx/primitive.h"
#include "logger/logger.h"

namespace llx::exec {
namespace {

using testing::CodeBuilder;
using testing::FakeHost;

constexpr uint64_t kB1 = uint64_t{1} << 32;

// Keeps every report in arrival order rather than the last per ID, so tests can check order and
// counts.
struct Collected {
  std::mutex mu;
  std::vector<std::pair<std::string, RawDataPtr>> reports;

  ResultCallback cb() {
    return [this](const RawResult& r) {
      std::lock_guard<std::mutex> l(mu);
      reports.emplace_back(r.CodeID, r.Data);
    };
  }
  std::vector<std::string> ids() {
    std::lock_guard<std::mutex> l(mu);
    std::vector<std::string> out;
    for (auto& [id, v] : reports) out.push_back(id);
    return out;
  }
  // Scans backwards for the newest report of id, and gives nullptr if there is none.
  RawDataPtr last(const std::string& id) {
    std::lock_guard<std::mutex> l(mu);
    for (auto it = reports.rbegin(); it != reports.rend(); ++it)
      if (it->first == id) return it->second;
    return nullptr;
  }
  size_t count(const std::string& id) {
    std::lock_guard<std::mutex> l(mu);
    size_t n = 0;
    for (auto& [i, v] : reports) n += i == id;
    return n;
  }
};

class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override { logger::SetGlobalLevel(logger::Level::Warn); }

  // Runs block 1 into got and stores Run's error in runErr. It returns the executor so the test
  // can check the abort text.
  std::shared_ptr<VeskExecutorV2> run(CodeBuilder& b, PropsMap props = {}) {
    auto e = VeskExecutorV2::New(host, b.code, std::move(props));
    runErr = e->Run(kB1, got.cb());
    return e;
  }

  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  Collected got;
  utils::Error runErr;
};

TEST_F(ExecutorTest, ChainsStartAtTheHighestCallbackPoint) {
  CodeBuilder b;
  uint64_t blk = b.Block();
  uint64_t c1 = b.Int(blk, 1), c2 = b.Int(blk, 2), c3 = b.Int(blk, 3);
  b.Entry(blk, c1);
  b.Entry(blk, c3);
  b.Data(blk, c2);
  auto e = run(b);
  ASSERT_FALSE(runErr) << runErr.Message();
  // Entrypoints c1 and c3 and datapoint c2 report as c3, c2, c1: chains start from the highest
  // callback point.
  EXPECT_EQ(got.ids(), (std::vector<std::string>{b.Sum(c3), b.Sum(c2), b.Sum(c1)}));
  EXPECT_EQ(std::get<int64_t>(got.last(b.Sum(c2))->Value), 2);
  EXPECT_FALSE(e->AbortText());
}

TEST_F(ExecutorTest, ADependencyRunsFirstAndItsFollowerAgain) {
  CodeBuilder b;
  uint64_t blk = b.Block();
  uint64_t c1 = b.Int(blk, 7);
  uint64_t c2 = b.Ref(blk, c1);
  b.Entry(blk, c2);
  run(b);
  // Only callback point c2 is reported, carrying c1's value 7; c1 itself is not a point.
  ASSERT_EQ(got.ids(), std::vector<std::string>{b.Sum(c2)});
  EXPECT_EQ(std::get<int64_t>(got.last(b.Sum(c2))->Value), 7);
}

TEST_F(ExecutorTest, ConnectRefRegistersAPairOnce) {
  CodeBuilder b;
  uint64_t blk = b.Block();
  uint64_t c1 = b.Int(blk, 1);
  uint64_t c2 = b.Int(blk, 2);
  b.Entry(blk, c1);
  auto ctx = std::make_shared<QueryContext>();
  ctx->code = b.code;
  ctx->runtime = host;
  // Builds a block executor straight on a QueryContext, with no result callback.
  auto be = NewBlockExecutor(ctx, kB1, nullptr, nullptr);
  ASSERT_TRUE(be);
  // The first link returns the dependency ref. Repeating the pair returns an empty StepResult, and
  // linking to chunk 1 of block 2, which does not exist, throws AbortError.
  StepResult first = (*be)->connectRef(c1, c2);
  EXPECT_EQ(first.ref, c1);
  StepResult again = (*be)->connectRef(c1, c2);
  EXPECT_EQ(again.ref, 0u);
  EXPECT_FALSE(again.data);
  EXPECT_FALSE(again.err);
  EXPECT_THROW((*be)->connectRef(c1, (uint64_t{2} << 32) + 1), AbortError);
}

// Each case builds one failing chunk as the entrypoint. Its error must be reported as that chunk's
// result without aborting the run.
TEST_F(ExecutorTest, StepErrorsAreReportedAndCached) {
  struct Case {
    const char* name;
    std::function<uint64_t(CodeBuilder&, uint64_t)> build;
    std::string want;
  };
  std::vector<Case> cases = {
      {"missing property", [](CodeBuilder& b, uint64_t blk) { return b.Prop(blk, "nope"); },
       "cannot find property 'nope'"},
      {"unknown chunk kind",
       [](CodeBuilder& b, uint64_t blk) {
         uint64_t r = b.Int(blk, 5);
         // Sets the chunk kind to 7, outside the kinds the executor runs.
         b.code->Blocks[0]->Chunks.back()->Call = static_cast<vesk::llx::Chunk_Call>(7);
         return r;
       },
       "Tried to run a chunk which has an unknown type: 7"},
      {"chunk beyond the block",
       [](CodeBuilder& b, uint64_t blk) {
         b.Int(blk, 5);
         // Gives ref blk + 2 a checksum but no chunk; 4294967298 in the message is kB1 + 2.
         b.code->Checksums[blk + 2] = "beyond";
         return blk + 2;
       },
       "Called a chunk that doesn't exist, ref = 4294967298"},
      {"resource argument name not a string",
       [](CodeBuilder& b, uint64_t blk) {
         return b.Call(blk, "thing", 0, {CodeBuilder::IntArg(1), CodeBuilder::IntArg(2)});
       },
       "incorrect argument type (caller keys should always be strings)"},
      {"no row for a kind without table",
       [](CodeBuilder& b, uint64_t blk) {
         uint64_t s = b.Prim(blk, RangePrimitive(Range().AddLineRange(1, 2)));
         return b.Call(blk, "foo", s, {});
       },
       "cannot find functions for type 'range' (called 'foo')"},
      {"no row in a kind's table",
       [](CodeBuilder& b, uint64_t blk) {
         CodeBuilder::Primitive list = CodeBuilder::TypedArg(types::Type("\x19\x05"), "");
         uint64_t l = b.Prim(blk, list);
         return b.Call(blk, "foo", l, {});
       },
       "cannot find function 'foo' for type '[]int'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodeBuilder b;
    uint64_t blk = b.Block();
    uint64_t ref = c.build(b, blk);
    b.Entry(blk, ref);
    Collected local;
    auto e = VeskExecutorV2::New(host, b.code, {});
    ASSERT_FALSE(e->Run(kB1, local.cb()));
    auto v = local.last(b.Sum(ref));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Error.Message(), c.want);
    EXPECT_FALSE(e->AbortText());
  }
}

TEST_F(ExecutorTest, ResourceFieldReadsReportEachAnswer) {
  host->DefineField("host", "name", types::KindString);
  host->SetField("host", "h1", "name", StringData("fw1"));
  host->options().repeat = 2;
  CodeBuilder b;
  uint64_t blk = b.Block();
  uint64_t r = b.Call(blk, "host", 0, {CodeBuilder::StrArg("id"), CodeBuilder::StrArg("h1")});
  uint64_t f = b.Call(blk, "name", r, {}, types::KindString);
  b.Entry(blk, f);
  auto e = run(b);
  ASSERT_FALSE(runErr);
  // Each answer is reported by the field callback, then by triggerChain at the callback point and,
  // as the point has no followers, once more with the cached value.
  EXPECT_EQ(got.count(b.Sum(f)), 6u);
  EXPECT_EQ(std::get<std::string>(got.last(b.Sum(f))->Value), "fw1");
  EXPECT_EQ(got.last(b.Sum(f))->Type, types::Type(types::KindString));
  ASSERT_EQ(host->Watchers().size(), 1u);
  // The single watcher key is expected to contain a NUL byte.
  EXPECT_NE(host->Watchers()[0].find('\0'), std::string::npos);
}

TEST_F(ExecutorTest, AFieldErrorIsReportedOnceMoreByTheErrorWalk) {
  host->DefineField("host", "name", types::KindString);
  CodeBuilder b;
  uint64_t blk = b.Block();
  uint64_t r = b.Call(blk, "host", 0, {});
  uint64_t f = b.Call(blk, "name", r, {}, types::KindString);
  b.Entry(blk, f);
  run(b);
  // No value is set, so the read fails and the error is reported 4 times.
  EXPECT_EQ(got.count(b.Sum(f)), 4u);
  EXPECT_EQ(got.last(b.Sum(f))->Error.Message(), "cannot find field 'name' of resource 'host'");
}

TEST_F(ExecutorTest, ABindingErrorReachesTheCall) {
  // Creating the host resource fails, and that error is expected as the result of the name read on
  // it.
  host->FailCreate("host", utils::Error::New("no such host"));
  CodeBuilder b;
  uint64_t blk = b.Block();
  uint64_t r = b.Call(blk, "host", 0, {});
  uint64_t f = b.Call(blk, "name", r, {}, types::KindString);
  b.Entry(blk, f);
  run(b);
  EXPECT_EQ(got.last(b.Sum(f))->Error.Message(), "no such host");
}

TEST_F(ExecutorTest, NotReadyCreationsAreNotCached) {
  host->FailCreate("host", resources::NewNotReadyError());
  CodeBuilder b;
  uint64_t blk = b.Block();
  uint64_t r = b.Call(blk, "host", 0, {});
  b.Entry(blk, r);
  run(b);
  // A not-ready creation is reported once, as a not-ready error, and not kept as a cached error.
  EXPECT_EQ(got.count(b.Sum(r)), 1u);
  EXPECT_TRUE(resources::IsNotReady(got.last(b.Sum(r))->Error));
}

TEST_F(ExecutorTest, LateAnswersContinueTheChain) {
  host->options().late = true;
  host->options().pauseMs = 1;
  host->DefineField("host", "name", types::KindString);
  host->SetField("host", "", "name", StringData("late"));
  CodeBuilder b;
  uint64_t blk = b.Block();
  uint64_t r = b.Call(blk, "host", 0, {});
  uint64_t f = b.Call(blk, "name", r, {}, types::KindString);
  // g depends on f, whose answer arrives late, so g's chain must resume when it does.
  uint64_t g = b.Ref(blk, f);
  b.Entry(blk, g);
  run(b);
  ASSERT_TRUE(host->WaitIdle(5000));
  ASSERT_TRUE(got.last(b.Sum(g)));
  EXPECT_EQ(std::get<std::string>(got.last(b.Sum(g))->Value), "late");
}

TEST_F(ExecutorTest, ProgrammingErrorsAbortTheRunOnly) {
  {
    CodeBuilder b;
    uint64_t blk = b.Block();
    uint64_t c1 = b.Int(blk, 1);
    uint64_t c2 = b.Int(blk, 2);
    // c1 and c2 read each other.
    *b.code->Blocks[0]->Chunks[0]->Primitive = CodeBuilder::RefArg(c2);
    *b.code->Blocks[0]->Chunks[1]->Primitive = CodeBuilder::RefArg(c1);
    b.Entry(blk, c2);
    auto e = run(b);
    ASSERT_TRUE(e->AbortText());
    EXPECT_NE(e->AbortText()->find("dependency cycle"), std::string::npos);
  }
  {
    CodeBuilder b;
    b.Block();
    auto e = VeskExecutorV2::New(host, b.code, {});
    // kB1 * 2 is block 2, which this code lacks, so Run itself fails.
    EXPECT_EQ(e->Run(kB1 * 2, nullptr).Message(), "cannot find block 8589934592");
  }
  {
    CodeBuilder b;
    uint64_t blk = b.Block();
    uint64_t c1 = b.Int(blk, 1);
    // An entrypoint past the block's chunks makes Run fail before running.
    b.code->Blocks[0]->Entrypoints.push_back(c1 + 5);
    auto e = VeskExecutorV2::New(host, b.code, {});
    EXPECT_EQ(e->Run(kB1, nullptr).Message(), "llx.executor> cannot execute with invalid ref ID in entrypoint");
  }
  {
    CodeBuilder b;
    b.Block();
    auto e = VeskExecutorV2::New(host, b.code, {});
    // An empty block runs without error but aborts with "no callback points".
    EXPECT_FALSE(e->Run(kB1, nullptr));
    EXPECT_EQ(e->AbortText().value_or(""), "no callback points");
  }
}

TEST_F(ExecutorTest, TriggerChainWithoutFollowersReportsAgain) {
  CodeBuilder b;
  uint64_t blk = b.Block();
  uint64_t c1 = b.Int(blk, 1);
  uint64_t c2 = b.Int(blk, 2);
  b.Entry(blk, c1);
  auto ctx = std::make_shared<QueryContext>();
  ctx->code = b.code;
  ctx->runtime = host;
  auto be = NewBlockExecutor(ctx, kB1, got.cb(), nullptr);
  ASSERT_TRUE(be);
  (*be)->run();
  (*be)->triggerChain(c1, (*be)->cache().Load(c1).first->Result);
  EXPECT_EQ(got.count(b.Sum(c1)), 3u);
  (*be)->triggerChain(c2, IntData(2));
  // c2 ran in no chain, so it has no cached result and the error names its ref.
  EXPECT_EQ(got.last("")->Error.Message(), "exec> cannot find results to chunk reference 4294967298");
}

// ---- hostile code ----

// levels nested "if true" blocks; the innermost answers 7. The top call's ref.
uint64_t nestIfs(CodeBuilder& b, int levels) {
  // Builds levels + 1 blocks. The innermost answers 7, and every other block runs an if on true
  // into the next, with an empty list as the third argument.
  std::vector<uint64_t> blocks;
  for (int i = 0; i <= levels; ++i) blocks.push_back(b.Block());
  b.Entry(blocks.back(), b.Int(blocks.back(), 7));
  uint64_t top = 0;
  for (int i = levels - 1; i >= 0; --i) {
    uint64_t c = b.Call(blocks[static_cast<size_t>(i)], "if", 0,
                        {BoolPrimitive(true), CodeBuilder::FnArg(blocks[static_cast<size_t>(i) + 1]),
                         ArrayPrimitive({}, types::KindAny)});
    b.Entry(blocks[static_cast<size_t>(i)], c);
    top = c;
  }
  return top;
}

TEST_F(ExecutorTest, BlocksThatRunThemselvesEndTheRunNotTheProcess) {
  struct Case {
    const char* name;
    std::function<void(CodeBuilder&)> build;
  };
  std::vector<Case> cases = {
      {"if whose block is its own",
       [](CodeBuilder& b) {
         uint64_t top = b.Block();
         b.Entry(top, b.Call(top, "if", 0,
                             {BoolPrimitive(true), CodeBuilder::FnArg(top), ArrayPrimitive({}, types::KindAny)}));
       }},
      {"where whose body is the top block",
       [](CodeBuilder& b) {
         uint64_t top = b.Block();
         CodeBuilder::Primitive list = ArrayPrimitive({}, types::KindInt);
         list.Array.emplace_back(CodeBuilder::IntArg(1));
         list.Array.emplace_back(CodeBuilder::IntArg(2));
         uint64_t l = b.Prim(top, list);
         b.Entry(top, b.Call(top, "where", l, {CodeBuilder::RefArg(l), CodeBuilder::FnArg(top)}));
       }},
      {"100,000 nested blocks", [](CodeBuilder& b) { nestIfs(b, 100000); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodeBuilder b;
    c.build(b);
    auto e = VeskExecutorV2::New(host, b.code, {});
    EXPECT_FALSE(e->Run(kB1, nullptr));
    // A block that runs itself and 100,000 levels of nesting both abort with kTooDeepText instead
    // of exhausting the stack.
    EXPECT_EQ(e->AbortText().value_or(""), kTooDeepText);
  }
}

// Every level reports its value twice (once as the late value, once more from the cache); the
// level above must not run its completion again for the same value, or the work doubles per level.
TEST_F(ExecutorTest, NestedBlocksCompleteOncePerLevel) {
  CodeBuilder b;
  uint64_t top = nestIfs(b, 16);
  auto e = run(b);
  ASSERT_FALSE(runErr);
  ASSERT_FALSE(e->AbortText());
  // At most 4 reports of the top call after 16 levels; doubling at each level would give far more.
  EXPECT_LE(got.count(b.Sum(top)), 4u);
  auto v = got.last(b.Sum(top));
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->Error) << v->Error.Message();
}

// A property whose bytes cannot be decoded fails its readers as a missing one does.
TEST_F(ExecutorTest, UnreadablePropertiesFailTheirReaders) {
  struct Case {
    const char* name;
    PropsMap props;
    std::string want;
  };
  vesk::llx::Primitive junk = IntPrimitive(0);
  // Ten 0xff bytes are more than an integer can be read from, giving the decode error below.
  junk.Value = std::string(10, '\xff');
  std::vector<Case> cases = {
      {"missing", {}, "cannot find property 'p'"},
      {"undecodable int", {{"p", junk}}, "Failed to read bytes into integer: 'ffffffffffffffffffff'\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodeBuilder b;
    uint64_t blk = b.Block();
    uint64_t p = b.Prop(blk, "p");
    uint64_t reader = b.Ref(blk, p);
    b.Entry(blk, reader);
    Collected local;
    auto e = VeskExecutorV2::New(host, b.code, c.props);
    ASSERT_FALSE(e->Run(kB1, local.cb()));
    ASSERT_FALSE(e->AbortText());
    auto v = local.last(b.Sum(reader));
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->Error);
    EXPECT_EQ(v->Error.Message(), c.want);
  }
}

TEST(StoresTest, CacheAndCalls) {
  Cache c;
  // A store of nullopt still counts as present.
  EXPECT_FALSE(c.Load(1).second);
  c.Store(1, std::nullopt);
  EXPECT_TRUE(c.Load(1).second);
  c.Store(2, StepCache{IntData(1), false});
  // A second store of a key replaces the first, including IsStatic.
  c.Store(2, StepCache{IntData(2), true});
  EXPECT_EQ(std::get<int64_t>(c.Load(2).first->Result->Value), 2);
  EXPECT_TRUE(c.Load(2).first->IsStatic);

  Calls calls;
  // Store returns true when the pair was already present, and new callees are appended in order.
  EXPECT_FALSE(calls.Store(1, 5));
  EXPECT_TRUE(calls.Store(1, 5));
  EXPECT_FALSE(calls.Store(1, 3));
  EXPECT_EQ(calls.Load(1).first, (std::vector<uint64_t>{5, 3}));
  EXPECT_FALSE(calls.Load(9).second);
  // 5 to 1 closes a loop with the existing 1 to 5. A link to itself is a cycle as well.
  EXPECT_EQ(calls.StoreChecked(5, 1), Calls::Link::kCycle);
  EXPECT_EQ(calls.StoreChecked(5, 7), Calls::Link::kAdded);
  EXPECT_EQ(calls.StoreChecked(7, 7), Calls::Link::kCycle);
}

}  // namespace
}  // namespace llx::exec
