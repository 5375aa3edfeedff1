// The list functions that run a function block per element ({}, fieldDuplicates) or over the
// whole list (${}), run by the executor, with element answers arriving late from the host's
// threads, more than once, and after the query was torn down.
// test-label: tsan
#include <gtest/gtest.h>

#include <mutex>

#include "llx/exec/executor.h"
#include "llx/exec/testing/code_builder.h"
#include "llx/exec/testing/fake_host.h"
#include "logger/logger.h"

namespace llx::builtins {
namespace {

using exec::VeskExecutorV2;
using exec::testing::CodeBuilder;
using exec::testing::FakeHost;

// The same value is passed as the first argument of every Run call in this file.
constexpr uint64_t kB1 = uint64_t{1} << 32;
// kHost types each list element and the block's "element" parameter, while kHosts types the list
// literal and the result of the functions other than "{}".
const types::Type kHost(std::string("\x1bhost", 5));
const types::Type kHosts(std::string("\x19\x1bhost", 6));

// Keeps only the latest data per code ID, so an answer delivered twice simply overwrites the
// first. The mutex is needed because, as the file header says, results can arrive on the host's
// threads. The callback captures this, so a Last must outlive every callback, which is why each
// test keeps it alive past WaitIdle.
struct Last {
  std::mutex mu;
  std::map<std::string, RawDataPtr> values;
  exec::ResultCallback cb() {
    return [this](const RawResult& r) {
      std::lock_guard<std::mutex> l(mu);
      values[r.CodeID] = r.Data;
    };
  }
  // An ID that was never reported gives an empty pointer, since operator[] default-constructs the
  // entry; the tests check this with ASSERT_TRUE.
  RawDataPtr get(const std::string& id) {
    std::lock_guard<std::mutex> l(mu);
    return values[id];
  }
};

// A list literal of host resources h0.. whose "port" field answers the given values.
CodeBuilder::Primitive hosts(FakeHost& host, const std::vector<RawDataPtr>& ports, const types::Type& portType) {
  // The field must be defined with its type before SetField stores each element's answer.
  host.DefineField("host", "port", portType);
  CodeBuilder::Primitive list;
  list.Type = kHosts.bytes();
  for (size_t i = 0; i < ports.size(); ++i) {
    CodeBuilder::Primitive r;
    r.Type = kHost.bytes();
    // Elements are named h0..h(n-1) in list order, and these are the names the tests expect back
    // from ids().
    r.Value = "h" + std::to_string(i);
    list.Array.emplace_back(std::move(r));
    host.SetField("host", "h" + std::to_string(i), "port", ports[i]);
  }
  return list;
}

// Expects v to hold a list of resources; std::get throws on anything else, including an absent
// value.
std::vector<std::string> ids(const RawDataPtr& v) {
  std::vector<std::string> out;
  for (const auto& e : *std::get<ListPtr>(v->Value)) out.push_back(std::get<ResourcePtr>(e)->VeskID());
  return out;
}

class ListBlocksTest : public ::testing::Test {
 protected:
  void SetUp() override { logger::SetGlobalLevel(logger::Level::Warn); }
  // Each test starts with a fresh host; tests that need several setups create their own hosts.
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
};

// hosts.fieldDuplicates(port) and hosts{ port }.
struct PortQuery {
  CodeBuilder b;
  // The code ID of the list call. Its result is looked up by b.Sum(call).
  uint64_t call = 0;
  PortQuery(FakeHost& host, const std::vector<RawDataPtr>& ports, const std::string& fn,
            const types::Type& portType = types::KindInt) {
    // top holds the list literal and the call. body is the function run per element: its parameter
    // is bound to the element, and its only entry reads that element's port.
    uint64_t top = b.Block(), body = b.Block();
    uint64_t p = b.Param(body, kHost, "element");
    uint64_t port = b.Call(body, "port", p, {}, portType);
    b.Entry(body, port);
    uint64_t l = b.Prim(top, hosts(host, ports, portType));
    // "{}" takes just the block and yields one block result per element. The other functions take
    // a reference to the list plus the block and return a host list.
    if (fn == "{}")
      call = b.Call(top, "{}", l, {CodeBuilder::FnArg(body)}, types::Array(types::KindBlock));
    else
      call = b.Call(top, fn, l, {CodeBuilder::RefArg(l), CodeBuilder::FnArg(body)}, kHosts);
    b.Entry(top, call);
  }
};

std::vector<RawDataPtr> ports(const std::vector<int64_t>& v) {
  std::vector<RawDataPtr> out;
  for (int64_t x : v) out.push_back(IntData(x));
  return out;
}

// Ports 1,2,1,3,3,1 on h0..h5 give duplicate groups {h0,h2,h5} on port 1 and {h3,h4} on port 3. h1
// is the only element dropped, and the asserted order must hold whichever thread answers first.
TEST_F(ListBlocksTest, FieldDuplicatesWithLateAnswersFromSeveralThreads) {
  host->options().late = true;
  host->options().pauseMs = 1;
  host->options().repeat = 2;
  PortQuery q(*host, ports({1, 2, 1, 3, 3, 1}), "fieldDuplicates");
  Last got;
  auto e = VeskExecutorV2::New(host, q.b.code, {});
  // Run and AbortText signal a problem by a truthy return, so false means the query started
  // without aborting.
  ASSERT_FALSE(e->Run(kB1, got.cb()));
  // Waits for every answer the host still owes, including repeats, and fails once the limit is
  // reached.
  ASSERT_TRUE(host->WaitIdle(10000));
  ASSERT_FALSE(e->AbortText());
  auto v = got.get(q.b.Sum(q.call));
  ASSERT_TRUE(v);
  EXPECT_EQ(ids(v), (std::vector<std::string>{"h2", "h0", "h4", "h3", "h5"}));
  EXPECT_EQ(v->Type, kHosts);
}

// The cases are: distinct ports give an empty result, one pair on 7 gives h1,h0, string ports
// group the same way, and an array-typed field gives an error with no value.
TEST_F(ListBlocksTest, FieldDuplicatesAnswers) {
  struct Case {
    std::vector<RawDataPtr> ports;
    types::Type portType;
    std::vector<std::string> want;
    std::string err;
  };
  std::vector<Case> cases = {
      {ports({1, 2, 3}), types::KindInt, {}, ""},
      {ports({7, 7}), types::KindInt, {"h1", "h0"}, ""},
      {{StringData("a"), StringData("b"), StringData("a")}, types::KindString, {"h2", "h0"}, ""},
      // The first element's field decides the equality: a list has none.
      {{ArrayData(List{}, types::KindInt), ArrayData(List{}, types::KindInt)},
       types::Array(types::KindInt),
       {},
       "cannot extract duplicates from array, field must be a basic type"},
  };
  for (const auto& c : cases) {
    // Each case needs its own host because the port field is defined with that case's type.
    auto h = std::make_shared<FakeHost>();
    PortQuery q(*h, c.ports, "fieldDuplicates", c.portType);
    Last got;
    auto e = VeskExecutorV2::New(h, q.b.code, {});
    ASSERT_FALSE(e->Run(kB1, got.cb()));
    ASSERT_TRUE(h->WaitIdle(10000));
    auto v = got.get(q.b.Sum(q.call));
    ASSERT_TRUE(v);
    // Error cases check only the message and the absent value; ids() would throw on them.
    if (!c.err.empty()) {
      EXPECT_EQ(v->Error.Message(), c.err);
      EXPECT_TRUE(v->Value.IsAbsent());
      continue;
    }
    EXPECT_FALSE(v->Error) << v->Error.Message();
    EXPECT_EQ(ids(v), c.want);
  }
}

TEST_F(ListBlocksTest, BlockListWithLateAnswers) {
  host->options().late = true;
  host->options().pauseMs = 1;
  host->options().repeat = 2;
  // Ports 0,5,6 give per-run "__t" values false,true,true: the run on port 0 is the only false
  // one.
  PortQuery q(*host, ports({0, 5, 6}), "{}");
  Last got;
  auto e = VeskExecutorV2::New(host, q.b.code, {});
  ASSERT_FALSE(e->Run(kB1, got.cb()));
  ASSERT_TRUE(host->WaitIdle(10000));
  ASSERT_FALSE(e->AbortText());
  auto v = got.get(q.b.Sum(q.call));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Type, types::Array(types::KindBlock));
  const auto& runs = *std::get<ListPtr>(v->Value);
  ASSERT_EQ(runs.size(), 3u);
  std::vector<std::string> truth;
  for (const auto& run : runs) {
    const auto& m = *std::get<MapPtr>(run);
    truth.push_back(std::get<RawDataPtr>(m.at("__t"))->String());
    EXPECT_EQ(m.size(), 3u);  // the port under its checksum, "__t", "__s"
  }
  EXPECT_EQ(truth, (std::vector<std::string>{"false", "true", "true"}));
}

// A block without entrypoints and datapoints: every element's run is done at once.
TEST_F(ListBlocksTest, EmptyBlockAnswersAtOnce) {
  CodeBuilder b;
  uint64_t top = b.Block(), body = b.Block();
  b.Param(body, types::KindInt, "element");
  CodeBuilder::Primitive list;
  // The same list type is used for the literal and for the where/$whereNot results.
  list.Type = std::string("\x19\x05", 2);
  for (int64_t i : {1, 2}) list.Array.emplace_back(CodeBuilder::IntArg(i));
  uint64_t l = b.Prim(top, list);
  uint64_t blocks = b.Call(top, "{}", l, {CodeBuilder::FnArg(body)}, types::Array(types::KindBlock));
  uint64_t kept = b.Call(top, "where", l, {CodeBuilder::RefArg(l), CodeBuilder::FnArg(body)}, types::Type(list.Type));
  uint64_t dropped = b.Call(top, "$whereNot", l, {CodeBuilder::RefArg(l), CodeBuilder::FnArg(body)}, types::Type(list.Type));
  // All three calls are entries, so each one reports a result through the callback.
  for (uint64_t r : {blocks, kept, dropped}) b.Entry(top, r);
  Last got;
  auto e = VeskExecutorV2::New(host, b.code, {});
  ASSERT_FALSE(e->Run(kB1, got.cb()));
  // No WaitIdle is needed here: nothing in this query asks the host for an answer.
  ASSERT_FALSE(e->AbortText());
  auto v = got.get(b.Sum(blocks));
  ASSERT_TRUE(v);
  const auto& runs = *std::get<ListPtr>(v->Value);
  ASSERT_EQ(runs.size(), 2u);
  for (const auto& run : runs) {
    const auto& m = *std::get<MapPtr>(run);
    EXPECT_EQ(std::get<RawDataPtr>(m.at("__t"))->String(), "true");
    EXPECT_EQ(std::get<RawDataPtr>(m.at("__s"))->Type, types::Type(types::KindNull));
  }
  ASSERT_TRUE(got.get(b.Sum(kept)));
  EXPECT_EQ(std::get<ListPtr>(got.get(b.Sum(kept))->Value)->size(), 2u);
  ASSERT_TRUE(got.get(b.Sum(dropped)));
  EXPECT_EQ(std::get<ListPtr>(got.get(b.Sum(dropped))->Value)->size(), 0u);
}

// The query is dropped while the host still owes every element's answer.
TEST_F(ListBlocksTest, LateAnswersAfterTeardownTouchNothingFreed) {
  host->options().late = true;
  host->options().pauseMs = 2;
  for (std::string fn : {"fieldDuplicates", "{}"}) {
    auto h = std::make_shared<FakeHost>();
    // Copies the fixture host's late and pause settings into the per-function host.
    h->options() = host->options();
    PortQuery q(*h, ports({1, 1, 2, 2, 3, 3, 4, 4}), fn);
    Last got;
    {
      auto e = VeskExecutorV2::New(h, q.b.code, {});
      ASSERT_FALSE(e->Run(kB1, got.cb()));
      // The executor is unregistered and then destroyed at the end of this scope while the host
      // still owes answers. got, declared outside the scope, must stay alive for those answers.
      e->Unregister();
    }
    // Late answers land after the executor is gone. Under the tsan label, any touch of freed state
    // is reported.
    ASSERT_TRUE(h->WaitIdle(10000));
    auto v = got.get(q.b.Sum(q.call));
    ASSERT_TRUE(v) << fn;
    // Each of the 8 ports appears twice, so fieldDuplicates keeps all 8 elements and "{}" produces
    // 8 runs.
    EXPECT_EQ(std::get<ListPtr>(v->Value)->size(), 8u) << fn;
  }
}

// ${}: one run over the whole list, which the block sees as its parameter.
TEST_F(ListBlocksTest, BlockOverTheWholeList) {
  CodeBuilder b;
  uint64_t top = b.Block(), body = b.Block();
  // The body's parameter is the whole list, typed like the literal, not a single element.
  uint64_t p = b.Param(body, types::Type(std::string("\x19\x05", 2)), "list");
  uint64_t len = b.Call(body, "length", p, {}, types::KindInt);
  b.Entry(body, len);
  CodeBuilder::Primitive list;
  list.Type = std::string("\x19\x05", 2);
  for (int64_t i : {1, 2, 3}) list.Array.emplace_back(CodeBuilder::IntArg(i));
  uint64_t l = b.Prim(top, list);
  // Unlike "{}", the result is a single block, so its value is one map rather than a list of maps.
  uint64_t whole = b.Call(top, "${}", l, {CodeBuilder::FnArg(body)}, types::KindBlock);
  b.Entry(top, whole);
  Last got;
  auto e = VeskExecutorV2::New(host, b.code, {});
  ASSERT_FALSE(e->Run(kB1, got.cb()));
  ASSERT_FALSE(e->AbortText());
  auto v = got.get(b.Sum(whole));
  ASSERT_TRUE(v);
  const auto& m = *std::get<MapPtr>(v->Value);
  // The block's map is keyed by the checksum of the length call, and 3 is the list's size.
  EXPECT_EQ(std::get<RawDataPtr>(m.at(b.Sum(len)))->String(), "3");
}

}  // namespace
}  // namespace llx::builtins
