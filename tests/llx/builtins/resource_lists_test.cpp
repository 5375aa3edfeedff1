// Methods of resources that stand for a list: where/$whereNot (a clone of the resource through
// the host), sample, map and length; parse.date and parse.duration. Also the sweep: every row
// with a null and a set binding and an argument of every kind answers without ending the process.
// test-label: tsan
#include <set>

#include "op_harness.h"
#include "tests/llx/globals/global_harness.h"

namespace llx::builtins {
namespace {

using exec::testing::CodeBuilder;
using exec::testing::FakeHost;
using testing::Show;

const types::Type kUsers(std::string("\x1busers", 6));

const BoundTable& ResourceTable() {
  static const BoundTable* t = [] {
    auto* table = new BoundTable();
    RegisterResourceLists(*table);
    return table;
  }();
  return *t;
}

Primitive intList(const std::vector<int64_t>& items) {
  Primitive p;
  p.Type = std::string("\x19\x05", 2);
  for (int64_t i : items) p.Array.emplace_back(CodeBuilder::IntArg(i));
  return p;
}

// A program: users = users(id: "u1"); then `method` on it with the list and the block (an echo
// of each int element: truthy when not 0).
struct Program {
  CodeBuilder b;
  uint64_t top = b.Block();
  uint64_t users = b.Call(top, "users", 0, {CodeBuilder::StrArg("id"), CodeBuilder::StrArg("u1")});
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();

  Program() {
    host->DefineField("users", "list", types::Type(std::string("\x19\x05", 2)));
    host->DefineField("users", "owner", types::KindString);
    host->DefineField("users", "note", types::KindString);
    host->catalogue().schema().Resources["users"]->Fields["owner"]->IsMandatory = true;
    host->catalogue().schema().Resources["users"]->Fields["list"]->IsMandatory = true;
  }
  RawDataPtr Run(const std::string& method, const std::vector<int64_t>& items, std::vector<Primitive> more = {}) {
    uint64_t body = testing::EchoBlock(b, types::KindInt);
    std::vector<Primitive> args{intList(items), CodeBuilder::FnArg(body)};
    for (auto& m : more) args.push_back(std::move(m));
    uint64_t call = b.Call(top, method, users, std::move(args));
    return testing::RunFor(b, call, host);
  }
};

std::vector<int64_t> ints(const Primitive& list) {
  std::vector<int64_t> out;
  for (const auto& e : list.Array) out.push_back(std::get<int64_t>(RawDataOf(*e)->Value));
  return out;
}

TEST(ResourceListsTest, WhereClonesTheResourceWithTheKeptElements) {
  Program p;
  auto v = p.Run("where", {1, 0, 2});
  ASSERT_TRUE(v);
  ASSERT_FALSE(v->Error) << v->Error.Message();
  EXPECT_EQ(v->Type, kUsers);
  auto clones = p.host->Clones();
  ASSERT_EQ(clones.size(), 1u);
  EXPECT_EQ(clones[0].source, "users");
  // The id: the code's id and the block number of the filter block.
  EXPECT_EQ(clones[0].id, p.b.code->Id + "2");
  EXPECT_EQ(std::get<ResourcePtr>(v->Value)->VeskID(), clones[0].id);
  EXPECT_EQ(clones[0].fields, std::vector<std::string>{"owner"});
  ASSERT_EQ(clones[0].args.count("list"), 1u);
  EXPECT_EQ(clones[0].args.at("list").Type, std::string("\x19\x05", 2));
  EXPECT_EQ(ints(clones[0].args.at("list")), (std::vector<int64_t>{1, 2}));
}

TEST(ResourceListsTest, WhereNotKeepsTheOthersAndAnEmptyListIsTheResourceItself) {
  Program p;
  ASSERT_TRUE(p.Run("$whereNot", {1, 2}));
  auto clones = p.host->Clones();
  ASSERT_EQ(clones.size(), 1u);
  EXPECT_TRUE(ints(clones[0].args.at("list")).empty());

  Program q;
  auto same = q.Run("where", {});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->Type, kUsers);
  EXPECT_EQ(std::get<ResourcePtr>(same->Value)->VeskID(), "u1");
  EXPECT_TRUE(q.host->Clones().empty());
}

TEST(ResourceListsTest, WhereReportsAFailedClone) {
  Program p;
  p.host->FailClone(utils::Error::New("no room"));
  auto v = p.Run("where", {1});
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->Error);
  EXPECT_EQ(v->Error.Message(), "Failed to create filter result resource: no room");
}

TEST(ResourceListsTest, MapCollectsEachBlockValue) {
  Program p;
  auto v = p.Run("map", {3, 4, 5});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Type, types::Type(std::string("\x19\x05", 2)));
  const auto& l = *std::get<ListPtr>(v->Value);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(std::get<int64_t>(l[2]), 5);

  Program q;
  auto empty = q.Run("map", {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Type, types::Type(std::string("\x19\x00", 2)));
  EXPECT_TRUE(std::get<ListPtr>(empty->Value)->empty());
}

// The list is the resource's own field, delivered late by the host on threads of its own (twice):
// the filter runs when it arrives and again on the repeat.
TEST(ResourceListsTest, WhereOverAListFieldThatArrivesLate) {
  Program p;
  p.host->options().late = true;
  p.host->options().pauseMs = 1;
  p.host->options().repeat = 2;
  p.host->SetField("users", "u1", "list", ArrayData(List{Value(int64_t{0}), Value(int64_t{4})}, types::KindInt));
  uint64_t list = p.b.Call(p.top, "list", p.users, {}, types::Type(std::string("\x19\x05", 2)));
  uint64_t body = testing::EchoBlock(p.b, types::KindInt);
  uint64_t call = p.b.Call(p.top, "where", p.users, {CodeBuilder::RefArg(list), CodeBuilder::FnArg(body)});
  auto v = testing::RunFor(p.b, call, p.host);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Type, kUsers);
  auto clones = p.host->Clones();
  ASSERT_GE(clones.size(), 1u);
  for (const auto& c : clones) {
    EXPECT_EQ(c.id, clones[0].id);
    EXPECT_EQ(ints(c.args.at("list")), (std::vector<int64_t>{4}));
  }
}

// ---- direct calls ----

RawDataPtr users() { return ResourceData(std::make_shared<MockResource>("users", "u1"), "users"); }

StepResult call(testing::GlobalHarness& h, const std::string& key, const RawDataPtr& bind, std::vector<Primitive> args) {
  auto row = ResourceTable().Lookup(kUsers, key);
  if (!row) return {nullptr, 0, row.error()};
  vesk::llx::Chunk c;
  c.Call = vesk::llx::Chunk_Call::FUNCTION;
  c.Id = key;
  auto& f = c.Function.mut();
  f.Binding = h.self;
  for (auto& a : args) f.Args.emplace_back(std::move(a));
  return row->f(*h.e, bind, c, h.self);
}

TEST(ResourceListsTest, SampleAndLength) {
  testing::GlobalHarness h;
  auto bind = users();
  auto s = call(h, "sample", bind, {intList({1, 2, 3}), IntPrimitive(2)});
  ASSERT_TRUE(s.data) << Show(s);
  EXPECT_EQ(s.data->Type, types::Type(std::string("\x19\x1busers", 7)));
  const auto& picked = *std::get<ListPtr>(s.data->Value);
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_NE(std::get<int64_t>(picked[0]), std::get<int64_t>(picked[1]));

  auto all = call(h, "sample", bind, {intList({1, 2, 3}), IntPrimitive(10)});
  std::set<int64_t> got;
  for (const auto& v : *std::get<ListPtr>(all.data->Value)) got.insert(std::get<int64_t>(v));
  EXPECT_EQ(got, (std::set<int64_t>{1, 2, 3}));
  EXPECT_TRUE(std::get<ListPtr>(call(h, "sample", bind, {intList({1}), IntPrimitive(0)}).data->Value)->empty());
  // Over an empty list: the resource itself, the count not even looked at.
  EXPECT_EQ(call(h, "sample", bind, {intList({}), StringPrimitive("x")}).data, bind);
  EXPECT_EQ(Show(call(h, "sample", bind, {intList({1}), StringPrimitive("x")})),
            "error: failed to get count for sample, incorrect type of value");

  EXPECT_EQ(Show(call(h, "length", bind, {intList({1, 2, 3})})), "3");
  EXPECT_EQ(Show(call(h, "length", bind, {intList({})})), "0");
  EXPECT_EQ(Show(call(h, "length", bind, {IntPrimitive(3)})),
            "error: cannot count the elements of a resource that holds no list");
}

TEST(ResourceListsTest, FiltersOnABindingThatIsNoResource) {
  testing::GlobalHarness h;
  auto notResource = std::make_shared<RawData>(kUsers, Value(int64_t{3}));
  auto fn = CodeBuilder::FnArg(uint64_t{2} << 32);
  EXPECT_EQ(Show(call(h, "where", notResource, {intList({1}), fn})),
            "error: cannot cast resource to resource type: ?value? (typ:users)");
  EXPECT_EQ(Show(call(h, "where", users(), {intList({1}), IntPrimitive(1)})),
            "error: failed to retrieve function reference of 'where' call");
  EXPECT_EQ(Show(call(h, "map", users(), {intList({1}), IntPrimitive(1)})),
            "error: failed to retrieve function reference of 'map' call");
  // A list that is not one: the resource itself.
  EXPECT_EQ(call(h, "$whereNot", users(), {IntPrimitive(1), fn}).data->Type, kUsers);
  // A call that carries no list at all.
  for (const char* key : {"where", "$whereNot", "sample", "map", "length"})
    EXPECT_EQ(Show(call(h, key, users(), {})), "error: exec> cannot resolve a primitive without type") << key;
}

TEST(ResourceListsTest, ParseDuration) {
  struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"2d", "@" + std::to_string(testing::Dur(172800))},
      {"1y", "@" + std::to_string(testing::Dur(365 * 86400))},
      {"0", "@" + std::to_string(testing::Dur(0))},
      {"0s", "@" + std::to_string(testing::Dur(0))},
      {"007m", "@" + std::to_string(testing::Dur(420))},
      {"5H", "@" + std::to_string(testing::Dur(5 * 3600))},
      {"3 Minutes", "error: failed to parse duration"},
      {"1.5h", "error: failed to parse duration"},
      {"3 days", "error: failed to parse duration"},
      {".5h", "error: failed to parse duration numeric value"},
      {"10ms", "error: failed to parsee duration (only supports: s/m/h/d/y)"},
      {"99999999999999999999y", "error: failed to parse duration"},
  };
  for (auto& c : cases) {
    testing::GlobalHarness h;
    EXPECT_EQ(Show(call(h, "\x1bparse.duration", users(), {StringPrimitive(c.text)})), c.want) << c.text;
  }
  testing::GlobalHarness h;
  EXPECT_EQ(Show(call(h, "\x1bparse.duration", users(), {})), "error: failed to parse duration");
  EXPECT_EQ(Show(call(h, "\x1bparse.duration", users(), {IntPrimitive(3)})), "error: failed to parse duration");
  EXPECT_EQ(Show(call(h, "\x1bparse.duration", users(), {h.Failing()})), "error: boom");
}

TEST(ResourceListsTest, ParseDate) {
  testing::GlobalHarness h;
  EXPECT_EQ(Show(call(h, "\x1bparse.date", users(), {StringPrimitive("1970-01-02T00:00:00Z"),
                                                       StringPrimitive("RFC3339")})),
            "@86400");
  EXPECT_EQ(Show(call(h, "\x1bparse.date", users(), {StringPrimitive("1970-01-02T00:00:00Z")})), "@86400");
  EXPECT_EQ(Show(call(h, "\x1bparse.date", users(), {StringPrimitive("x"), IntPrimitive(1)})),
            "error: provided time format is not provided as string");
  EXPECT_EQ(Show(call(h, "\x1bparse.date", users(), {IntPrimitive(1)})),
            "error: failed to parse time, timestamp needs to be a string");
  EXPECT_EQ(Show(call(h, "\x1bparse.date", users(), {})),
            "error: failed to parse time, timestamp needs to be a string");
  auto bad = call(h, "\x1bparse.date", users(), {StringPrimitive("never")});
  ASSERT_TRUE(bad.err);
  EXPECT_EQ(bad.err.Message().rfind("failed to parse time: ", 0), 0u) << bad.err.Message();
}

// Every row with a null and a set binding (a resource, and a resource-typed value holding no
// resource) and an argument of every kind.
// "{}" of a resource runs its block with the resource and every argument after the block; "=="
// and "!=" against null or empty answer by the binding alone.
TEST(ResourceListsTest, BlockCallAndNullComparisons) {
  Program p;
  uint64_t body = p.b.Block();
  p.b.Param(body, kUsers, "self");
  uint64_t extra = p.b.Param(body, types::KindInt, "extra");
  p.b.Entry(body, extra);
  uint64_t call = p.b.Call(p.top, "{}", p.users, {CodeBuilder::FnArg(body), CodeBuilder::IntArg(7)}, types::KindBlock);
  auto v = testing::RunFor(p.b, call, p.host);
  ASSERT_TRUE(v);
  const auto& m = *std::get<MapPtr>(v->Value);
  ASSERT_TRUE(m.count(p.b.Sum(extra)));
  EXPECT_EQ(std::get<RawDataPtr>(m.at(p.b.Sum(extra)))->String(), "7");

  struct Case {
    std::string key;
    bool want;
  } cases[] = {{Op("==", types::KindNull), false}, {Op("!=", types::KindNull), true},
               {Op("==", types::KindEmpty), false}, {Op("!=", types::KindEmpty), true}};
  for (const auto& c : cases) {
    Program q;
    uint64_t cmp = q.b.Call(q.top, c.key, q.users, {CodeBuilder::TypedArg(types::KindNull, "")}, types::KindBool);
    auto r = testing::RunFor(q.b, cmp, q.host);
    ASSERT_TRUE(r) << QuoteKey(c.key);
    EXPECT_EQ(r->String(), c.want ? "true" : "false") << QuoteKey(c.key);
  }
}

TEST(ResourceListsTest, SweepEveryRowWithEveryArgument) {
  std::vector<RawDataPtr> binds{std::make_shared<RawData>(kUsers, Value()), users(),
                                std::make_shared<RawData>(kUsers, Value(int64_t{1}))};
  auto argumentsOf = [](testing::GlobalHarness& h) {
    auto t = utils::Time::Unix(-5, 0);
    return std::vector<Primitive>{NullPrimitive(),       EmptyPrimitive(),       BoolPrimitive(true),
                                  IntPrimitive(-1),      FloatPrimitive(1e300),  StringPrimitive("1d"),
                                  StringPrimitive(""),   RegexPrimitive("["),    TimePrimitive(&t),
                                  intList({1, 2}),       intList({}),            CodeBuilder::FnArg(uint64_t{9} << 32),
                                  h.Pending(),           h.Failing(),            h.NullOf(types::KindInt),
                                  Primitive()};
  };
  size_t calls = 0;
  for (const auto& entry : ResourceTable().Sorted()) {
    for (const auto& bind : binds) {
      // One harness for all calls of a row: a call that waits registers its caller only once,
      // so later calls may answer nothing; none may end the process.
      testing::GlobalHarness h;
      auto args = argumentsOf(h);
      const size_t n = args.size();
      // Every argument alone and first; behind it the second arguments the rows read (a block, a
      // count, a format) and the outcomes that stop a call.
      const std::vector<size_t> seconds{n, 2, 3, 5, 11, 12, 13, 15};
      for (size_t i = 0; i < n; ++i) {
        for (size_t j : seconds) {
          std::vector<Primitive> given{args[i]};
          if (j < n) given.push_back(args[j]);
          auto r = call(h, *entry.key, bind, given);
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
