// Version rows: "==" and "!=" compare texts, the ordering operators parse both sides, "epoch",
// and "inRange" with its bare bounds (">= " first, "<= " after).
#include "verip_harness.h"

namespace llx::builtins {
namespace {

using testing::CallWith;
using testing::NullWithError;
using testing::OpHarness;
using testing::Show;
using testing::VersionArg;

// Short names keep the expectation rows readable, and they match the "true" and "false" text Show
// prints.
constexpr const char* T = "true";
constexpr const char* F = "false";

// "==" and "!=" compare the texts, while the ordering operators parse both versions. So "1.0.0"
// and "1.0" are unequal, yet both "<=" and ">=" hold. An epoch outranks the rest: "1:1.0" is
// greater than "2.0". Numeric parts compare as numbers: "1.10" is greater than "1.9".
TEST(VersionOpsTest, EqualityComparesTextsOrderingParses) {
  struct Case {
    const char* a;
    const char* b;
    const char* eq;
    const char* ne;
    const char* lt;
    const char* gt;
    const char* lte;
    const char* gte;
  };
  std::vector<Case> cases = {
      {"1.0.0", "1.0", F, T, F, F, T, T},
      {"1.0", "1.0", T, F, F, F, T, T},
      {"1:1.0", "2.0", F, T, F, T, F, T},
      {"1.10", "1.9", F, T, F, T, F, T},
      {"1.0a", "1.0b", F, T, T, F, T, F},
      {"abc", "1.0", F, T, F, T, F, T},
      {"1.0.0-rc.1", "1.0.0", F, T, T, F, T, F},
      {"2!1.0", "1!9.0", F, T, F, T, F, T},
  };
  OpHarness h;
  for (const auto& c : cases) {
    // A version argument and a string argument reach the same handler.
    for (auto arg : {VersionArg(c.b), StringPrimitive(c.b)}) {
      // The first byte of the argument's type is its kind code. It picks the row key, so a version
      // argument and a string argument reach rows under different keys.
      uint8_t k = static_cast<uint8_t>(arg.Type[0]);
      auto call = [&](const char* op) {
        // Op joins the operator and the operand kind into the key of the row to call. The binding
        // is always a version here.
        return Show(CallWith(h, VersionData(c.a), Op(op, types::Kind{k}), {arg}));
      };
      // Names the pair in every failure message, since the same pair is tried with both argument
      // kinds.
      std::string what = std::string(c.a) + " vs " + c.b;
      EXPECT_EQ(call("=="), c.eq) << what;
      EXPECT_EQ(call("!="), c.ne) << what;
      EXPECT_EQ(call("<"), c.lt) << what;
      EXPECT_EQ(call(">"), c.gt) << what;
      EXPECT_EQ(call("<="), c.lte) << what;
      EXPECT_EQ(call(">="), c.gte) << what;
    }
  }
}

// Covers the version rows for the six operators. The null, pending and failing operand forms are
// each tried with every operator.
TEST(VersionOpsTest, NullsPendingAndFailingOperands) {
  OpHarness h;
  for (const char* op : {"==", "!=", "<", ">", "<=", ">="}) {
    std::string key = Op(op, types::KindVersion);
    // A null side answers false for every operator, "!=" included; a null binding does not
    // even wait for its argument.
    EXPECT_EQ(Show(CallWith(h, testing::Null(types::KindVersion), key, {VersionArg("1.0")})), F) << op;
    // Because the binding is null, the pending argument is never waited on and the answer is false
    // at once.
    EXPECT_EQ(Show(CallWith(h, testing::Null(types::KindVersion), key, {h.Pending()})), F) << op;
    // A null-version argument answers false even for "!=", the same as a null binding.
    EXPECT_EQ(Show(CallWith(h, VersionData("1.0"), key, {h.NullOf(types::KindVersion)})), F) << op;
    OpHarness fresh;  // a reference waits once per caller
    // Only here is the pending reference waited on, so its state is the answer.
    EXPECT_EQ(Show(CallWith(fresh, VersionData("1.0"), key, {fresh.Pending()})), "pending") << op;
    // The failing reference's error becomes the result. It does not become a false answer.
    EXPECT_EQ(Show(CallWith(h, VersionData("1.0"), key, {h.Failing()})), "error: boom") << op;
  }
}

// String and dict bindings reach the version rows under their own kinds. Their text is compared as
// if it were a version.
TEST(VersionOpsTest, StringAndDictBindings) {
  OpHarness h;
  std::string lt = Op("<", types::KindVersion), eq = Op("==", types::KindVersion);
  EXPECT_EQ(Show(CallWith(h, StringData("1.9"), lt, {VersionArg("1.10")})), T);
  // "==" compares texts even from a string binding, so "1.0" and "1.0.0" differ.
  EXPECT_EQ(Show(CallWith(h, StringData("1.0"), eq, {VersionArg("1.0.0")})), F);
  EXPECT_EQ(Show(CallWith(h, DictData(Dict(std::string("1.9"))), lt, {VersionArg("1.10")})), T);
  EXPECT_EQ(Show(CallWith(h, DictData(Dict(std::string("1.0"))), eq, {VersionArg("1.0")})), T);
  // A dict that holds no text cannot be compared as a version: an error inside the answer.
  for (const auto& key : {lt, eq})
    EXPECT_EQ(Show(CallWith(h, DictData(Dict(int64_t{1})), key, {VersionArg("1.0")})),
              "bool error: cannot compare a value that holds no text as a version");
}

// The epoch is read from either prefix form, "3:" or "2!". A text without one, or with none that
// parses, gives 0. An epoch too large for an integer also gives 0 rather than an error. The error
// of a null binding carries over into a typed "int error".
TEST(VersionOpsTest, Epoch) {
  OpHarness h;
  struct Case {
    RawDataPtr bind;
    const char* want;
  };
  std::vector<Case> cases = {
      {VersionData("3:1.0"), "3"},
      {VersionData("2!1.0"), "2"},
      {VersionData("1.0"), "0"},
      {VersionData("abc"), "0"},
      {VersionData("99999999999:1.0"), "0"},
      {testing::Null(types::KindVersion), "null int"},
      {NullWithError(types::KindVersion, "gone"), "int error: gone"},
  };
  // c.bind->String() labels each failure with the binding under test.
  for (const auto& c : cases) EXPECT_EQ(Show(CallWith(h, c.bind, "epoch", {})), c.want) << c.bind->String();
}

// A bare first bound means ">= x" and a bare second one means "<= x". Bounds that carry their own
// operator are kept as written, and whitespace around them is trimmed. With no bounds at all, any
// comparable version is inside. A nonzero epoch is refused, but "0:" is accepted.
TEST(VersionOpsTest, InRange) {
  // Every argument that is not a string gives this error, including a reference that resolves to a
  // null string.
  const std::string typeError = "error: incorrect type for argument in `inRange` call (expected string)";
  struct Case {
    const char* version;
    std::vector<Primitive> args;
    std::string want;
  };
  OpHarness h;
  std::vector<Case> cases = {
      {"1.5.0", {StringPrimitive("1.0"), StringPrimitive("2.0")}, T},
      {"1.5.0", {StringPrimitive("<1.5")}, F},
      {"1.5.0", {StringPrimitive("2.0")}, F},  // ">= 2.0"
      {"3.0", {StringPrimitive("1.0"), StringPrimitive("2.0")}, F},
      {"2.0", {StringPrimitive(" \t2.0\n")}, T},
      {"1.5", {StringPrimitive("> 1.0"), StringPrimitive("< 2.0")}, T},
      {"1.5", {StringPrimitive("<2.0"), StringPrimitive("1.5")}, T},  // the second bare bound is "<= 1.5"
      {"1.5", {StringPrimitive("<2.0"), StringPrimitive("1.4")}, F},
      {"1.5", {VersionArg("1.0")}, T},
      {"1.5", {}, T},
      {"0:1.5", {StringPrimitive("1.0"), StringPrimitive("2.0")}, T},
      {"v1.5-rc.1", {StringPrimitive("1.5")}, F},
      // The first failing constraint answers; later ones are not parsed.
      {"0.5", {StringPrimitive("1.0"), StringPrimitive("junk")}, F},
      {"1.5", {StringPrimitive("1.0"), StringPrimitive("junk")},
       "error: inRange was called with an invalid constraint: '<= junk'"},
      {"1.5", {StringPrimitive("")}, "error: inRange was called with an invalid constraint: '>= '"},
      {"1.5", {StringPrimitive("=1.5")}, "error: inRange was called with an invalid constraint: '>= =1.5'"},
      {"abc", {StringPrimitive("1.0")}, "error: inRange is only supported on comparable versions (semver or similar)"},
      {"1:1.0", {StringPrimitive("1.0")},
       "error: inRange is only supported on comparable versions (epoch doesn't work yet)"},
      // Arguments are checked before the version.
      {"abc", {IntPrimitive(1)}, typeError},
      {"1.5", {StringPrimitive("1.0"), IntPrimitive(2)}, typeError},
      {"1.5", {h.NullOf(types::KindString)}, typeError},
      {"1.5", {StringPrimitive("1.0"), h.Pending()}, "pending"},
      {"1.5", {h.Failing(), StringPrimitive("1.0")}, "error: boom"},
  };
  // c.version labels each failure. Only the version text varies between bindings, so the label
  // identifies the case.
  for (const auto& c : cases)
    EXPECT_EQ(Show(CallWith(h, VersionData(c.version), "inRange", c.args)), c.want) << c.version;

  // The binding's own error answers before the arguments are checked: the int argument would
  // otherwise give typeError.
  EXPECT_EQ(Show(CallWith(h, NullWithError(types::KindVersion, "gone"), "inRange", {IntPrimitive(1)})),
            "bool error: gone");
  // A null binding answers "null bool" without waiting on its pending argument.
  EXPECT_EQ(Show(CallWith(h, testing::Null(types::KindVersion), "inRange", {h.Pending()})), "null bool");
}

// The version kind has 18 rows in the table. "epoch" has an empty label while "inRange" is
// labelled. Rows that differ only by operand kind share one handler.
TEST(VersionOpsTest, RowsAndLabels) {
  const auto* rows = testing::VerIPTable().Kind(types::KindVersion.code);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->size(), 18u);
  EXPECT_EQ(rows->at("epoch").Label, "");
  EXPECT_EQ(rows->at("inRange").Label, "inRange");
  // The "<" row that takes a string operand uses the same handler as version against version.
  EXPECT_EQ(rows->at(Op("<", types::KindString)).Handler, "versionLTversion");
  EXPECT_EQ(rows->at(Op(">=", types::KindVersion)).Handler, "versionGTEversion");
  // String and dict bindings with a version operand also reach the shared "<=" handler.
  for (auto k : {types::KindString, types::KindDict})
    EXPECT_EQ(testing::VerIPTable().Kind(k.code)->at(Op("<=", types::KindVersion)).Handler, "versionLTEversion");
}

}  // namespace
}  // namespace llx::builtins
