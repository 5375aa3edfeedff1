// The control functions: if, switch, expect, return, typeof, score, the global block call and
// createResource, called directly (argument counts, pass-on of pending and failing arguments)
// and inside running programs (the blocks they choose).
#include <cmath>

#include "global_harness.h"
#include "llx/score.h"

namespace llx::builtins {
namespace {

using testing::CodeBuilder;
using testing::GlobalHarness;
using testing::Show;

// ---- direct calls ----

struct Case {
  // Unlike the casts table, the arguments here are built up front by directCases, since they
  // already come from the harness passed in there.
  const char* name;
  GlobalHandler f;
  std::vector<Primitive> args;
  std::string want;
};

// A block reference for calls whose block never runs.
uint64_t kTopForArgs() { return uint64_t{2} << 32; }

// Builds the table against the given harness, because RefTo, Pending and Failing register values
// with that harness. It is called again for each case so that every case's references belong to
// the harness that runs it.
std::vector<Case> directCases(GlobalHarness& h) {
  auto t = h.RefTo(BoolData(true));
  // A null-kind value held by reference, used where a condition or argument is present but has no
  // value.
  auto nullRef = h.RefTo(std::make_shared<RawData>(types::KindNull, Value()));
  // A bool that holds true but carries the error "bad"; expect is expected to answer that error
  // rather than true.
  auto failingBool = h.RefTo(std::make_shared<RawData>(types::KindBool, Value(true), utils::Error::New("bad")));
  // A block argument for the block at kTopForArgs, used in rows where the block is never reached.
  auto pendingFn = CodeBuilder::FnArg(kTopForArgs());
  // if needs at least three arguments: a condition, its block and the block's arguments. A fourth
  // argument with no block after it is a condition without a block. switch answers null once it
  // has a subject and one more argument. return answers its first argument even when given two.
  // score accepts only 0 through 100, so 101 and -1 fail.
  std::vector<Case> cases = {
      {"if no args", ifCallV2, {}, "error: Called if with 0 arguments, expected at least 3"},
      {"if two args", ifCallV2, {t, pendingFn}, "error: Called if with 2 arguments, expected at least 3"},
      {"if pending condition", ifCallV2, {h.Pending(), pendingFn, testing::NoArgs()}, "pending"},
      {"if failed condition", ifCallV2, {h.Failing(), pendingFn, testing::NoArgs()}, "error: boom"},
      {"if false, no else", ifCallV2, {BoolPrimitive(false), pendingFn, testing::NoArgs()}, "null null"},
      {"if null condition goes on", ifCallV2, {nullRef, pendingFn, testing::NoArgs()}, "null null"},
      {"if dangling condition", ifCallV2, {BoolPrimitive(false), pendingFn, testing::NoArgs(), BoolPrimitive(true)},
       "error: called if with a condition that has no block"},
      {"switch no args", switchCallV2, {}, "error: called switch with no arguments, expected at least one case statement"},
      {"switch one arg", switchCallV2, {IntPrimitive(1)},
       "error: called switch with no arguments, expected at least one case statement"},
      {"switch two args", switchCallV2, {IntPrimitive(1), BoolPrimitive(true)}, "null null"},
      {"switch three args", switchCallV2, {UnsetPrimitive(), t, pendingFn}, "null null"},
      {"switch pending subject", switchCallV2, {h.Pending(), t, pendingFn, testing::NoArgs()}, "pending"},
      {"switch failing subject", switchCallV2, {h.Failing(), t, pendingFn, testing::NoArgs()}, "error: boom"},
      {"switch failing case", switchCallV2, {UnsetPrimitive(), h.Failing(), pendingFn, testing::NoArgs()},
       "error: boom"},
      {"switch no case true", switchCallV2, {UnsetPrimitive(), BoolPrimitive(false) /*default marker*/}, "null null"},
      {"expect no args", expectV2, {}, "error: Called expect with 0 arguments, expected 1"},
      {"expect two", expectV2, {t, t}, "error: Called expect with 2 arguments, expected 1"},
      {"expect true", expectV2, {t}, "true"},
      {"expect pending", expectV2, {h.Pending()}, "pending"},
      {"expect failed bool keeps its error", expectV2, {failingBool}, "error: bad"},
      {"expect null", expectV2, {nullRef},
       "error: called expect body with wrong type, it should be a boolean (type mismatch)"},
      {"expect int", expectV2, {IntPrimitive(1)},
       "error: called expect body with wrong type, it should be a boolean (type mismatch)"},
      {"return nothing", returnCallV2, {}, "error: Called `return` with 0 arguments, expected one"},
      {"return two", returnCallV2, {IntPrimitive(4), IntPrimitive(5)}, "4"},
      {"return pending", returnCallV2, {h.Pending()}, "pending"},
      {"typeof none", typeofCallV2, {}, "error: Called `typeof` with 0 arguments, expected one"},
      {"typeof null", typeofCallV2, {nullRef}, "\"null\""},
      {"typeof list", typeofCallV2, {ArrayPrimitive({}, types::KindString)}, "\"[]string\""},
      {"typeof failing", typeofCallV2, {h.Failing()}, "error: boom"},
      {"score none", scoreCallV2, {}, "error: Called `score` with 0 arguments, expected one"},
      {"score 101", scoreCallV2, {IntPrimitive(101)}, "error: Not a valid score (101)"},
      {"score -1", scoreCallV2, {IntPrimitive(-1)}, "error: Not a valid score (-1)"},
      {"block none", blockV2, {}, "error: Called block with 0 arguments, expected 1"},
      {"block one", blockV2, {IntPrimitive(1)}, "error: NOT YET BLOCK CALL"},
      {"createResource none", globalCreateResource, {}, "error: called `createResource` with invalid number of arguments"},
      {"createResource two", globalCreateResource, {CodeBuilder::RefArg(1), StringPrimitive("id")},
       "error: called `createResource` with invalid number of arguments"},
      {"createResource no ref", globalCreateResource, {IntPrimitive(1)},
       "error: called `createResource` with invalid arguments: expected ref"},
  };
  // A fresh vector is returned on each call, and the caller indexes into it.
  return cases;
}

TEST(ControlTest, ArgumentCountsAndPassOn) {
  GlobalHarness probe;
  // The probe harness is used only to count the rows; its registrations are then discarded.
  const size_t n = directCases(probe).size();
  for (size_t i = 0; i < n; ++i) {
    GlobalHarness h;  // a pending reference registers the caller once: one harness per case
    // The case is copied out of the rebuilt table, so its arguments outlive the temporary vector.
    auto c = directCases(h)[i];
    EXPECT_EQ(Show(h.Call(c.f, c.args)), c.want) << c.name;
  }
}

// Beyond the error text the table shows, this checks that a failing condition answers SharedNull
// as data together with the condition's own error message "cond".
TEST(ControlTest, IfWhoseConditionFailsAnswersNullWithTheError) {
  GlobalHarness h;
  auto failed = h.RefTo(std::make_shared<RawData>(types::KindBool, Value(true), utils::Error::New("cond")));
  // The condition holds true but carries an error; the error must win, and the block is not run.
  auto r = h.Call(ifCallV2, {failed, CodeBuilder::FnArg(kTopForArgs()), testing::NoArgs()});
  EXPECT_EQ(r.data, SharedNull());
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Message(), "cond");
}

// A score taken from numbers matches scoreVector(50) byte for byte. 2^32 + 50 scores as 50, as
// does 50.9, because the fraction is dropped. 1e10 and NaN are both reported as -2147483648. A
// bool and an empty list answer a score with empty bytes and no error, while text that is not a
// vector fails.
TEST(ControlTest, ScoreOfNumbersTextsAndOtherKinds) {
  GlobalHarness h;
  // Reference bytes for a score of 50, produced by the score library.
  auto fifty = scoreVector(50);
  ASSERT_TRUE(fifty);
  struct {
    Primitive arg;
    std::string wantBytes;
    std::string wantErr;
  } cases[] = {
      {IntPrimitive(50), *fifty, ""},
      {IntPrimitive((int64_t{1} << 32) + 50), *fifty, ""},
      {FloatPrimitive(50.9), *fifty, ""},
      {FloatPrimitive(1e10), "", "Not a valid score (-2147483648)"},
      {FloatPrimitive(NAN), "", "Not a valid score (-2147483648)"},
      {BoolPrimitive(true), "", ""},
      {ArrayPrimitive({}, types::KindInt), "", ""},
  };
  for (auto& c : cases) {
    auto r = h.Call(scoreCallV2, {c.arg});
    // Rows that expect an error check only its message and skip the data checks.
    if (!c.wantErr.empty()) {
      EXPECT_EQ(r.err ? r.err.Message() : "", c.wantErr);
      continue;
    }
    ASSERT_FALSE(r.err) << r.err.Message();
    ASSERT_TRUE(r.data);
    EXPECT_EQ(r.data->Type, types::Type(types::KindScore));
    // The raw score bytes are compared, not the shown text.
    EXPECT_EQ(std::get<ScoreBytes>(r.data->Value).bytes, c.wantBytes);
  }
  auto cvss = h.Call(scoreCallV2, {StringPrimitive("not a vector")});
  EXPECT_TRUE(cvss.err);
}

// With only the reference argument, createResource builds a resource of the call's type t. The
// test expects that resource to report the name "users" and the host to count exactly one
// creation.
TEST(ControlTest, CreateResourceWithTheReferenceOnly) {
  GlobalHarness h;
  types::Type t(std::string("\x1busers", 6));
  // The third argument to Call is the call's type, which decides which resource is created.
  auto r = h.Call(globalCreateResource, {CodeBuilder::RefArg(1)}, t);
  ASSERT_FALSE(r.err) << r.err.Message();
  ASSERT_TRUE(r.data);
  EXPECT_EQ(r.data->Type, t);
  EXPECT_EQ(std::get<ResourcePtr>(r.data->Value)->VeskName(), "users");
  // Checked after the first call only; the later calls do not reassert the count.
  EXPECT_EQ(h.host().Creations(), 1);
  // With its arguments as name/value pairs, and a call type that names no resource.
  auto withId = h.Call(globalCreateResource, {CodeBuilder::RefArg(1), StringPrimitive("id"), StringPrimitive("u7")}, t);
  ASSERT_TRUE(withId.data);
  EXPECT_EQ(std::get<ResourcePtr>(withId.data->Value)->VeskID(), "u7");
  // A call type that names no resource, such as plain int, fails with the type's name in the
  // message.
  EXPECT_EQ(Show(h.Call(globalCreateResource, {CodeBuilder::RefArg(1)}, types::KindInt)),
            "error: cannot determine type name of int");
}

// ---- in running programs ----

TEST(ControlTest, IfRunsTheFirstTruthyBranchOrTheElse) {
  // Each entry in conds adds three arguments to if: a condition, a block that answers 10 + i, and
  // NoArgs. For {0, 1} the second block runs and answers 11. When the first condition is true, the
  // failing second one is never evaluated, so its error never surfaces. A null condition is
  // treated as not taken, so evaluation moves on to the next one.
  struct {
    const char* name;
    std::vector<int> conds;  // 1 true, 0 false, -1 a failing reference, 2 null
    bool withElse;
    std::string want;
  } cases[] = {
      {"first true", {1}, false, "10"},
      {"false, no else", {0}, false, "null null"},
      {"false, else", {0}, true, "99"},
      {"second true", {0, 1}, true, "11"},
      {"first true skips a failing second", {1, -1}, true, "10"},
      {"null condition goes on", {2, 1}, false, "11"},
  };
  for (auto& c : cases) {
    CodeBuilder b;
    uint64_t top = b.Block();
    // A call to a resource the host is told to fail below, so a reference to it is a condition
    // that fails when read.
    uint64_t failing = b.Call(top, "nosuch", 0, {});  // a resource the host cannot make
    std::vector<Primitive> args;
    for (size_t i = 0; i < c.conds.size(); ++i) {
      switch (c.conds[i]) {
        case -1: args.push_back(CodeBuilder::RefArg(failing)); break;
        case 2: args.push_back(NullPrimitive()); break;
        default: args.push_back(BoolPrimitive(c.conds[i] == 1));
      }
      // Blocks answer 10, 11 and so on by position, so the result shows which branch ran.
      args.push_back(CodeBuilder::FnArg(testing::IntBlock(b, 10 + static_cast<int64_t>(i))));
      args.push_back(testing::NoArgs());
    }
    if (c.withElse) {
      // The else branch is a block with no condition before it, answering 99.
      args.push_back(CodeBuilder::FnArg(testing::IntBlock(b, 99)));
      args.push_back(testing::NoArgs());
    }
    uint64_t call = b.Call(top, "if", 0, std::move(args));
    // A fresh host per case; registering the create failure for "nosuch" makes the failing
    // reference fail only when it is actually read.
    auto host = std::make_shared<exec::testing::FakeHost>();
    host->FailCreate("nosuch", utils::Error::New("no such resource"));
    // The run result is wrapped in the same form Show uses for direct calls, so the expected texts
    // match that format.
    EXPECT_EQ(Show({testing::RunFor(b, call, host), 0, {}}), c.want) << c.name;
  }
}

// The subject is 7. A case whose int condition is truthy runs an echo block that answers the
// subject, giving "7". A default is a true bool followed by a block answering 100 + i. A default
// placed first does not stop a later true case from winning ({9, 1} gives 7). With two defaults
// the later one runs: i = 1 gives 101.
TEST(ControlTest, SwitchChoosesACaseAndPassesTheSubject) {
  types::Type intT = types::KindInt;
  struct {
    const char* name;
    std::vector<int> cases;  // 1 true, 0 false, 9 default marker
    std::string want;
  } cases[] = {
      {"subject reaches the case block", {0, 1}, "7"},
      {"no case, no default", {0, 0}, "null null"},
      {"default first still tries later cases", {9, 1}, "7"},
      {"default runs without the subject", {9, 0}, "100"},
      {"two defaults: the later one", {9, 9}, "101"},
  };
  for (auto& c : cases) {
    CodeBuilder b;
    uint64_t top = b.Block();
    // The subject is always the first argument; the case triples follow it.
    std::vector<Primitive> args{IntPrimitive(7)};
    for (size_t i = 0; i < c.cases.size(); ++i) {
      if (c.cases[i] == 9) {
        // The default marker: a true bool condition whose block does not receive the subject.
        args.push_back(BoolPrimitive(true));
        args.push_back(CodeBuilder::FnArg(testing::IntBlock(b, 100 + static_cast<int64_t>(i))));
      } else {
        // A truthy case condition is a non-zero int; its block echoes the subject.
        args.push_back(IntPrimitive(c.cases[i]));
        args.push_back(CodeBuilder::FnArg(testing::EchoBlock(b, intT)));
      }
      // Every case, default or not, ends with its block's arguments, so cases always come in
      // threes.
      args.push_back(testing::NoArgs());
    }
    uint64_t call = b.Call(top, "switch", 0, std::move(args));
    EXPECT_EQ(Show({testing::RunFor(b, call), 0, {}}), c.want) << c.name;
  }
}

// The subject is a resource field whose value is an int without value. A truthy case then answers
// the subject's typed null, "null int", without running its block, while a default block still
// runs and answers 100.
TEST(ControlTest, SwitchWithAValuelessSubjectAnswersItsTypedNull) {
  // The subject is a resource field whose value is an int without value.
  auto host = std::make_shared<exec::testing::FakeHost>();
  // The host defines the field as an int and sets its value to a null int, so reading it gives a
  // typed null rather than an error.
  host->DefineField("users", "port", types::KindInt);
  host->SetField("users", "", "port", testing::Null(types::KindInt));
  // Both shapes run against the same host: once with a truthy case and once with only a default.
  for (bool withDefault : {false, true}) {
    CodeBuilder b;
    uint64_t top = b.Block();
    uint64_t users = b.Call(top, "users", 0, {});
    // port is called on the users result and typed KindInt, so its null keeps the int type.
    uint64_t port = b.Call(top, "port", users, {}, types::KindInt);
    std::vector<Primitive> args{CodeBuilder::RefArg(port)};
    if (withDefault) {
      args.push_back(BoolPrimitive(true));
      args.push_back(CodeBuilder::FnArg(testing::IntBlock(b, 100)));
      args.push_back(testing::NoArgs());
    } else {
      args.push_back(IntPrimitive(1));
      args.push_back(CodeBuilder::FnArg(testing::EchoBlock(b, types::KindInt)));
      args.push_back(testing::NoArgs());
    }
    uint64_t call = b.Call(top, "switch", 0, std::move(args));
    // A truthy case answers the subject's typed null without running; the default still runs.
    EXPECT_EQ(Show({testing::RunFor(b, call, host), 0, {}}), withDefault ? "100" : "null int");
  }
}

// Builds Function arguments by hand so that nullptr entries can appear where a block or its
// arguments belong. In the switch call, the first case lacks its block and the second lacks its
// block arguments; the switch row expects one shared error message. In the if call, the block
// after a true condition is missing, and that produces the same kind of error.
TEST(ControlTest, CasesWithoutTheirBlockAnswerAnError) {
  GlobalHarness h;
  vesk::llx::Function fn;
  // The subject is unset, so only the missing pieces can decide the result.
  fn.Args.emplace_back(UnsetPrimitive());
  fn.Args.emplace_back(BoolPrimitive(false));
  fn.Args.emplace_back(nullptr);  // the case's block is missing
  fn.Args.emplace_back(testing::NoArgs());
  fn.Args.emplace_back(IntPrimitive(1));
  fn.Args.emplace_back(CodeBuilder::FnArg(kTopForArgs()));
  fn.Args.emplace_back(nullptr);  // the case's block arguments are missing
  // The handler is called directly with h.e and h.self, so the Function with its nullptr arguments
  // reaches it exactly as built.
  EXPECT_EQ(Show(switchCallV2(*h.e, fn, h.self)), "error: called switch with a condition that has no block");

  vesk::llx::Function ifFn;
  // A true condition, so if reaches the missing block instead of skipping it.
  ifFn.Args.emplace_back(BoolPrimitive(true));
  ifFn.Args.emplace_back(nullptr);
  ifFn.Args.emplace_back(testing::NoArgs());
  EXPECT_EQ(Show(ifCallV2(*h.e, ifFn, h.self)), "error: called if with a condition that has no block");
}

}  // namespace
}  // namespace llx::builtins
