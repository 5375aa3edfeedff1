// The operators with a dict value on one side: the conversion matrix of "==" (with "!=" checked as
// its exact negation on every case), the coercion and messages of the ordering operators, dict
// truthiness in "&&" and "||", and the arithmetic with wrapping ints, IEEE floats and the failure
// values. Null dicts come in both forms: a value-less dict and a dict holding null.
#include <cmath>
#include <limits>

#include "dict_ops_helpers.h"

namespace llx::builtins {
namespace {

using namespace testing;
using types::KindArray;
using types::KindBool;
using types::KindDict;
using types::KindFloat;
using types::KindInt;
using types::KindMap;
using types::KindNull;
using types::KindRegex;
using types::KindString;
using types::KindTime;
using vesk::llx::Primitive;

// The int64 bounds; the arithmetic cases expect wrap-around at them, e.g. kMax + 1 answers kMin
// and kMin - 1 answers kMax, and the equality case kMax against kMax - 1 checks the lowest bit.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// An argument that needs the harness (references) is made by a function of it.
struct Arg {
  Primitive p;
  int ref = 0;  // 0 literal, 1 pending, 2 failing, 3 a computed null of `nullKind`
  // Read only when ref is 3: the kind of the computed null.
  types::Kind nullKind = types::KindUnset;
};
Arg Lit(Primitive p) { return {std::move(p)}; }
// Pending, failing and computed-null arguments are references into an OpHarness, so an Arg only
// records which one; materialize makes it once the call's harness exists.
Arg PendingArg() { return {Primitive(), 1}; }
Arg FailingArg() { return {Primitive(), 2}; }
Arg NullRef(types::Kind k) { return {Primitive(), 3, k}; }

// Turns an Arg into the primitive for h; a ref outside 1 to 3 falls through to the stored literal.
Primitive materialize(OpHarness& h, const Arg& a) {
  switch (a.ref) {
    case 1: return h.Pending();
    case 2: return h.Failing();
    case 3: return h.NullOf(a.nullKind);
    default: return a.p;
  }
}

// One operator call: bind is the left-hand binding, argType the kind bytes appended to the
// operator to pick the row, want the Show text of the answer; the equality loop passes its
// operators to run explicitly instead of reading op.
struct Case {
  const char* name;
  RawDataPtr bind;
  std::string op;
  std::string argType;
  Arg arg;
  std::string want;
};

// A new harness per call keeps the == and != calls of one case from sharing executor state; a
// missing row answers its lookup error instead of a result.
std::string run(const Case& c, const std::string& op) {
  OpHarness h;
  return Show(CallDictOp(h, c.bind, op, c.argType, materialize(h, c.arg)));
}

// ---- equality ----

TEST(DictEqualityTest, ConversionMatrixAndNegation) {
  // The loop below calls run with == and then != itself, so every case is checked both ways.
  const std::string L = "==";
  // Null(KindDict) is the value-less null dict and Dv(DN()) a dict holding null; against a null of
  // any kind, even a computed null int, both answer true, and against a set value false.
  auto nul = Null(KindDict);
  // Per the cases, float 1.0 equals the text 1 but 100.0 does not equal 100.0, 1e21 equals the
  // 22-digit text, 01 does not equal int 1 while -12 does. Bools equal only the exact texts true
  // and false, never ints or True. NaN is unequal to NaN yet equals the text NaN, and 0.0 equals
  // -0.0. A regex is searched in the dict's text form: b matches abc, ^b$ does not, an invalid
  // pattern matches nothing, and a bool dict matches no pattern.
  std::vector<Case> cases = {
      // number and text conversions
      {"int vs float", Dv(DI(1)), L, K(KindFloat), Lit(FloatPrimitive(1.0)), "true"},
      {"float vs text shortest", Dv(DF(1.0)), L, K(KindString), Lit(StringPrimitive("1")), "true"},
      {"float vs text not shortest", Dv(DF(100)), L, K(KindString), Lit(StringPrimitive("100.0")), "false"},
      {"big float vs text", Dv(DF(1e21)), L, K(KindString), Lit(StringPrimitive("1000000000000000000000")), "true"},
      {"text 01 vs int", Dv(DS("01")), L, K(KindInt), Lit(IntPrimitive(1)), "false"},
      {"text vs int", Dv(DS("1")), L, K(KindInt), Lit(IntPrimitive(1)), "true"},
      {"text vs negative int", Dv(DS("-12")), L, K(KindInt), Lit(IntPrimitive(-12)), "true"},
      {"int partner vs text", IntData(5), L, K(KindDict), Lit(DictArg(DS("5"))), "true"},
      {"float vs int", Dv(DF(3.0)), L, K(KindInt), Lit(IntPrimitive(3)), "true"},
      {"float partner vs int", FloatData(1.0), L, K(KindDict), Lit(DictArg(DI(1))), "true"},
      {"int vs int", Dv(DI(kMin)), L, K(KindInt), Lit(IntPrimitive(kMin)), "true"},
      {"int vs other int", Dv(DI(kMax)), L, K(KindInt), Lit(IntPrimitive(kMax - 1)), "false"},
      // bools: texts only, no truthiness
      {"bool vs text", Dv(DB(true)), L, K(KindString), Lit(StringPrimitive("true")), "true"},
      {"text True vs bool", Dv(DS("True")), L, K(KindBool), Lit(BoolPrimitive(true)), "false"},
      {"text false vs bool", Dv(DS("false")), L, K(KindBool), Lit(BoolPrimitive(false)), "true"},
      {"int 2 vs bool", Dv(DI(2)), L, K(KindBool), Lit(BoolPrimitive(true)), "false"},
      {"int 1 vs bool", Dv(DI(1)), L, K(KindBool), Lit(BoolPrimitive(true)), "false"},
      {"bool partner vs text", BoolData(false), L, K(KindDict), Lit(DictArg(DS("false"))), "true"},
      {"string partner vs bool", StringData("true"), L, K(KindDict), Lit(DictArg(DB(true))), "true"},
      {"bool vs bool", Dv(DB(false)), L, K(KindBool), Lit(BoolPrimitive(false)), "true"},
      // NaN
      {"NaN vs NaN", Dv(DF(NAN)), L, K(KindFloat), Lit(FloatPrimitive(NAN)), "false"},
      {"NaN vs text", Dv(DF(NAN)), L, K(KindString), Lit(StringPrimitive("NaN")), "true"},
      {"zero vs minus zero", Dv(DF(0.0)), L, K(KindFloat), Lit(FloatPrimitive(-0.0)), "true"},
      // regexes: the pattern is searched in the dict's text form
      {"text vs regex", Dv(DS("abc")), L, K(KindRegex), Lit(RegexPrimitive("b")), "true"},
      {"text vs anchored regex", Dv(DS("abc")), L, K(KindRegex), Lit(RegexPrimitive("^b$")), "false"},
      {"int vs regex", Dv(DI(12)), L, K(KindRegex), Lit(RegexPrimitive("^1")), "true"},
      {"float vs regex", Dv(DF(0.5)), L, K(KindRegex), Lit(RegexPrimitive("^0\\.5$")), "true"},
      {"bool vs regex", Dv(DB(true)), L, K(KindRegex), Lit(RegexPrimitive("true")), "false"},
      {"regex partner", RegexData("^a"), L, K(KindDict), Lit(DictArg(DS("abc"))), "true"},
      {"invalid pattern matches nothing", Dv(DS("[")), L, K(KindRegex), Lit(RegexPrimitive("[")), "false"},
      // lists and maps equal no scalar
      {"list vs text", Dv(DL({DS("a")})), L, K(KindString), Lit(StringPrimitive("a")), "false"},
      {"map vs int", Dv(DM({{"a", DI(1)}})), L, K(KindInt), Lit(IntPrimitive(1)), "false"},
      // null rule; both forms of a null dict
      {"null dict vs null", nul, L, K(KindNull), Lit(NullPrimitive()), "true"},
      {"dict holding null vs null", Dv(DN()), L, K(KindNull), Lit(NullPrimitive()), "true"},
      {"null dict vs int", nul, L, K(KindInt), Lit(IntPrimitive(5)), "false"},
      {"set dict vs null", Dv(DI(5)), L, K(KindNull), Lit(NullPrimitive()), "false"},
      {"null dict vs null int", Dv(DN()), L, K(KindInt), NullRef(KindInt), "true"},
      {"int vs dict holding null", IntData(1), L, K(KindDict), Lit(DictArg(DN())), "false"},
      {"null int vs dict holding null", Null(KindInt), L, K(KindDict), Lit(DictArg(DN())), "true"},
      // dict against dict: the left content decides
      {"two lists", Dv(DL({DI(1), DI(2)})), L, K(KindDict), Lit(DictArg(DL({DI(1), DI(2)}))), "false"},
      {"two maps", Dv(DM({})), L, K(KindDict), Lit(DictArg(DM({}))), "false"},
      {"two null dicts", nul, L, K(KindDict), Lit(DictArg(DN())), "true"},
      {"two dicts holding null", Dv(DN()), L, K(KindDict), Lit(DictArg(DN())), "true"},
      {"dict bool vs dict text", Dv(DB(true)), L, K(KindDict), Lit(DictArg(DS("true"))), "true"},
      {"dict text vs dict bool", Dv(DS("true")), L, K(KindDict), Lit(DictArg(DB(true))), "true"},
      {"dict bool vs dict int", Dv(DB(true)), L, K(KindDict), Lit(DictArg(DI(1))), "false"},
      {"dict int vs dict float", Dv(DI(1)), L, K(KindDict), Lit(DictArg(DF(1.0))), "true"},
      {"dict text vs dict int", Dv(DS("5")), L, K(KindDict), Lit(DictArg(DI(5))), "true"},
      {"dict int vs dict text", Dv(DI(5)), L, K(KindDict), Lit(DictArg(DS("5"))), "true"},
      {"dict text vs dict list", Dv(DS("a")), L, K(KindDict), Lit(DictArg(DL({DS("a")}))), "false"},
      // bare list: only the null rule
      {"list vs bare list", Dv(DL({})), L, K(KindArray), Lit(ListArg(KindInt, {})), "false"},
      {"null dict vs null bare list", nul, L, K(KindArray), NullRef(KindArray), "true"},
      // typed lists
      {"list vs texts", Dv(DL({DS("a"), DS("b")})), L, LK(KindString),
       Lit(ListArg(KindString, {StringPrimitive("a"), StringPrimitive("b")})), "true"},
      {"list vs shorter texts", Dv(DL({DS("a"), DS("b")})), L, LK(KindString),
       Lit(ListArg(KindString, {StringPrimitive("a")})), "false"},
      {"list order matters", Dv(DL({DS("a"), DS("b")})), L, LK(KindString),
       Lit(ListArg(KindString, {StringPrimitive("b"), StringPrimitive("a")})), "false"},
      {"list by conversion", Dv(DL({DI(1), DB(true), DF(0.5)})), L, LK(KindString),
       Lit(ListArg(KindString, {StringPrimitive("1"), StringPrimitive("true"), StringPrimitive("0.5")})), "true"},
      {"empty vs empty texts", Dv(DL({})), L, LK(KindString), Lit(ListArg(KindString, {})), "true"},
      {"null element equals nothing", Dv(DL({DN()})), L, LK(KindString),
       Lit(ListArg(KindString, {NullPrimitive()})), "false"},
      {"text vs one text", Dv(DS("a")), L, LK(KindString), Lit(ListArg(KindString, {StringPrimitive("a")})), "true"},
      {"text vs two texts", Dv(DS("a")), L, LK(KindString),
       Lit(ListArg(KindString, {StringPrimitive("a"), StringPrimitive("a")})), "false"},
      {"int vs one text", Dv(DI(1)), L, LK(KindString), Lit(ListArg(KindString, {StringPrimitive("1")})), "false"},
      {"list vs ints", Dv(DL({DI(1)})), L, LK(KindInt), Lit(ListArg(KindInt, {IntPrimitive(1)})), "false"},
      {"text vs one int", Dv(DS("1")), L, LK(KindInt), Lit(ListArg(KindInt, {IntPrimitive(1)})), "true"},
      {"text vs two ints", Dv(DS("1")), L, LK(KindInt), Lit(ListArg(KindInt, {IntPrimitive(1), IntPrimitive(2)})),
       "false"},
      {"text vs one float", Dv(DS("1.5")), L, LK(KindFloat), Lit(ListArg(KindFloat, {FloatPrimitive(1.5)})), "true"},
      {"list vs floats", Dv(DL({DF(1.5)})), L, LK(KindFloat), Lit(ListArg(KindFloat, {FloatPrimitive(1.5)})),
       "false"},
      {"text vs one regex", Dv(DS("abc")), L, LK(KindRegex), Lit(ListArg(KindRegex, {RegexPrimitive("b")})), "true"},
      {"text vs other regex", Dv(DS("abc")), L, LK(KindRegex), Lit(ListArg(KindRegex, {RegexPrimitive("x")})),
       "false"},
      {"list vs regexes", Dv(DL({DI(12), DS("xyz")})), L, LK(KindRegex),
       Lit(ListArg(KindRegex, {RegexPrimitive("^1"), RegexPrimitive("y")})), "true"},
      {"list vs bools", Dv(DL({DB(true), DS("false")})), L, LK(KindBool),
       Lit(ListArg(KindBool, {BoolPrimitive(true), BoolPrimitive(false)})), "true"},
      {"int list vs bools", Dv(DL({DI(1)})), L, LK(KindBool), Lit(ListArg(KindBool, {BoolPrimitive(true)})), "false"},
      {"text vs one bool", Dv(DS("true")), L, LK(KindBool), Lit(ListArg(KindBool, {BoolPrimitive(true)})), "true"},
      {"bool vs one bool", Dv(DB(true)), L, LK(KindBool), Lit(ListArg(KindBool, {BoolPrimitive(true)})), "false"},
      {"null dict vs texts", nul, L, LK(KindString), Lit(ListArg(KindString, {})), "false"},
      {"null dict vs null texts", Dv(DN()), L, LK(KindString), NullRef(KindArray), "false"},
      {"list vs null texts", Dv(DL({})), L, LK(KindString), NullRef(KindArray), "false"},
  };
  // Two dicts follow the left content, so equal lists or empty maps answer false while a bool
  // equals the text true but not int 1. A dict list matches a typed list of texts, regexes or
  // bools element by element, length and order included, but never one of ints or floats; a dict
  // text matches a one-element typed list of any kind, an int or bool dict does not. A null
  // element equals nothing, and a null dict never equals a typed list, not even a null one.
  for (const auto& c : cases) {
    // Every answer must be the plain text true or false, with != its exact negation in every case,
    // nulls included.
    EXPECT_EQ(run(c, "=="), c.want) << c.name;
    EXPECT_EQ(run(c, "!="), c.want == "true" ? "false" : "true") << c.name;
  }
}

// For each binding, set, null or holding null, and each argument row, a pending argument answers
// pending and a failing one its error even where a null rule would otherwise decide; the ordering
// operators instead let a null binding skip the argument.
TEST(DictEqualityTest, ArgumentResolvedFirst) {
  // Pending and failing arguments answer as such, also for a null dict and for the list rows.
  for (const RawDataPtr& bind : {Dv(DI(1)), Null(KindDict), Dv(DN())}) {
    for (const std::string& argType : {K(KindInt), K(KindDict), LK(KindString), K(KindNull)}) {
      for (const char* op : {"==", "!="}) {
        // want stays empty; the expected texts are written in the checks below.
        Case pending{"pending", bind, op, argType, PendingArg(), ""};
        Case failing{"failing", bind, op, argType, FailingArg(), ""};
        EXPECT_EQ(run(pending, op), "pending") << op << QuoteKey(argType);
        EXPECT_EQ(run(failing, op), "error: boom") << op << QuoteKey(argType);
      }
    }
  }
}

// Against the empty literal, == answers true for both null forms, the empty text, list and map,
// and false for 0, 0.0, false, the text a and a list holding one null, so emptiness here differs
// from falsiness.
TEST(DictEqualityTest, EmptyTests) {
  struct {
    RawDataPtr bind;
    const char* eq;
  } cases[] = {
      {Null(KindDict), "true"}, {Dv(DN()), "true"},         {Dv(DS("")), "true"},  {Dv(DS("a")), "false"},
      {Dv(DL({})), "true"},     {Dv(DL({DN()})), "false"},  {Dv(DM({})), "true"},  {Dv(DI(0)), "false"},
      {Dv(DB(false)), "false"}, {Dv(DF(0.0)), "false"},
  };
  for (const auto& c : cases) {
    OpHarness h;
    // The key is == followed by the empty kind's byte; != is checked as its negation.
    EXPECT_EQ(Show(CallDictOp(h, c.bind, "==", K(types::KindEmpty), EmptyPrimitive())), c.eq) << c.bind->String();
    EXPECT_EQ(Show(CallDictOp(h, c.bind, "!=", K(types::KindEmpty), EmptyPrimitive())),
              std::string(c.eq) == "true" ? "false" : "true")
        << c.bind->String();
  }
}

// ---- ordering ----

TEST(DictOrderingTest, CoercionAndMessages) {
  // two53 is 2^53; the int 2^53 + 1, 9007199254740993, has no exact double and meets the float as
  // 2^53, so <= and >= answer true and < and > false.
  const double two53 = 9007199254740992.0;
  auto nul = Null(KindDict);
  // A dict text is read as the other side's number kind: 10 against int 9 is numeric and greater,
  // but against the text 9 compares by bytes and is less. Read as int it takes a plus sign and
  // leading zeros but not a decimal point, blanks, an empty text, an underscore or 2^63, which
  // overflows int64; read as float, 2^63 and -INF parse while 1e400 overflows. A failed read shows
  // as bool error: cannot parse X as number.
  std::vector<Case> cases = {
      // a text is read as the other side's number kind
      {"text 10 < int 9", Dv(DS("10")), "<", K(KindInt), Lit(IntPrimitive(9)), "false"},
      {"text 10 > int 9", Dv(DS("10")), ">", K(KindInt), Lit(IntPrimitive(9)), "true"},
      {"text 10 < text 9", Dv(DS("10")), "<", K(KindString), Lit(StringPrimitive("9")), "true"},
      {"text 2.5 < int", Dv(DS("2.5")), "<", K(KindInt), Lit(IntPrimitive(3)), "bool error: cannot parse 2.5 as number"},
      {"text 2.5 < float", Dv(DS("2.5")), "<", K(KindFloat), Lit(FloatPrimitive(3.0)), "true"},
      {"empty text < int", Dv(DS("")), "<", K(KindInt), Lit(IntPrimitive(1)), "bool error: cannot parse  as number"},
      {"empty text < float", Dv(DS("")), "<", K(KindFloat), Lit(FloatPrimitive(1)), "bool error: cannot parse  as number"},
      {"blank before digits", Dv(DS(" 7")), "<", K(KindInt), Lit(IntPrimitive(8)), "bool error: cannot parse  7 as number"},
      {"blank after digits", Dv(DS("7 ")), "<", K(KindFloat), Lit(FloatPrimitive(8)), "bool error: cannot parse 7  as number"},
      {"plus sign", Dv(DS("+7")), "<=", K(KindInt), Lit(IntPrimitive(7)), "true"},
      {"leading zeros", Dv(DS("007")), ">=", K(KindInt), Lit(IntPrimitive(7)), "true"},
      {"digit separator as int", Dv(DS("1_000")), ">", K(KindInt), Lit(IntPrimitive(1)), "bool error: cannot parse 1_000 as number"},
      {"2^63 as int", Dv(DS("9223372036854775808")), "<", K(KindInt), Lit(IntPrimitive(0)),
       "bool error: cannot parse 9223372036854775808 as number"},
      {"2^63 as float", Dv(DS("9223372036854775808")), ">", K(KindFloat), Lit(FloatPrimitive(0)), "true"},
      {"infinity word", Dv(DS("-INF")), "<", K(KindFloat), Lit(FloatPrimitive(-1e308)), "true"},
      {"float overflow text", Dv(DS("1e400")), "<", K(KindFloat), Lit(FloatPrimitive(0)),
       "bool error: cannot parse 1e400 as number"},
      // exact ints, ints meeting floats through the nearest double
      {"min < max", Dv(DI(kMin)), "<", K(KindInt), Lit(IntPrimitive(kMax)), "true"},
      {"lowest bit", Dv(DI(kMax)), ">", K(KindInt), Lit(IntPrimitive(kMax - 1)), "true"},
      {"2^53+1 <= float 2^53", IntData(9007199254740993), "<=", K(KindDict), Lit(DictArg(DF(two53))), "true"},
      {"2^53+1 >= float 2^53", IntData(9007199254740993), ">=", K(KindDict), Lit(DictArg(DF(two53))), "true"},
      {"2^53+1 < float 2^53", IntData(9007199254740993), "<", K(KindDict), Lit(DictArg(DF(two53))), "false"},
      {"2^53+1 > float 2^53", IntData(9007199254740993), ">", K(KindDict), Lit(DictArg(DF(two53))), "false"},
      {"int 2 >= float 2.0", Dv(DI(2)), ">=", K(KindFloat), Lit(FloatPrimitive(2.0)), "true"},
      {"text 7 <= int 7", Dv(DS("7")), "<=", K(KindInt), Lit(IntPrimitive(7)), "true"},
      {"text 7 < int 7", Dv(DS("7")), "<", K(KindInt), Lit(IntPrimitive(7)), "false"},
      // NaN: every operator false
      {"NaN < float", Dv(DF(NAN)), "<", K(KindFloat), Lit(FloatPrimitive(1)), "false"},
      {"NaN >= float", Dv(DF(NAN)), ">=", K(KindFloat), Lit(FloatPrimitive(1)), "false"},
      {"text NaN > float", Dv(DS("NaN")), ">", K(KindFloat), Lit(FloatPrimitive(1)), "false"},
      {"text NaN <= float", Dv(DS("nan")), "<=", K(KindFloat), Lit(FloatPrimitive(1)), "false"},
      {"float <= text NaN", FloatData(1), "<=", K(KindDict), Lit(DictArg(DS("NaN"))), "false"},
      // texts by bytes
      {"Z < a", Dv(DS("Z")), "<", K(KindString), Lit(StringPrimitive("a")), "true"},
      {"ab < abc", Dv(DS("ab")), "<", K(KindString), Lit(StringPrimitive("abc")), "true"},
      {"abd > abc", Dv(DS("abd")), ">", K(KindString), Lit(StringPrimitive("abc")), "true"},
      {"high byte after ascii", Dv(DS("\xc3\xa9")), ">", K(KindString), Lit(StringPrimitive("z")), "true"},
      // a dict that holds no number or text
      {"bool conflict", Dv(DB(true)), "<", K(KindInt), Lit(IntPrimitive(1)), "bool error: type conflict for '<'"},
      {"list conflict", Dv(DL({})), ">=", K(KindFloat), Lit(FloatPrimitive(1)), "bool error: type conflict for '>='"},
      {"map conflict", Dv(DM({})), ">", K(KindString), Lit(StringPrimitive("a")), "bool error: type conflict for '>'"},
      {"partner conflict", StringData("a"), "<=", K(KindDict), Lit(DictArg(DB(false))),
       "bool error: type conflict for '<='"},
      // the typed operand on the left
      {"int < dict text", IntData(5), "<", K(KindDict), Lit(DictArg(DS("10"))), "true"},
      {"text < dict int", StringData("10"), "<", K(KindDict), Lit(DictArg(DI(9))), "false"},
      {"text < dict int unreadable", StringData("abc"), "<", K(KindDict), Lit(DictArg(DI(9))),
       "bool error: cannot parse abc as number"},
      {"float < dict text", FloatData(1.5), "<", K(KindDict), Lit(DictArg(DS("2"))), "true"},
      {"text > dict text", StringData("b"), ">", K(KindDict), Lit(DictArg(DS("a"))), "true"},
      {"text < dict float", StringData("2.5"), "<", K(KindDict), Lit(DictArg(DF(3))), "true"},
      // dict against dict: the right content picks the row
      {"text 5 > int 3", Dv(DS("5")), ">", K(KindDict), Lit(DictArg(DI(3))), "true"},
      {"int 1 < text x", Dv(DI(1)), "<", K(KindDict), Lit(DictArg(DS("x"))), "bool error: cannot parse x as number"},
      {"right bool", Dv(DI(1)), "<", K(KindDict), Lit(DictArg(DB(true))), "bool error: type conflict for '<'"},
      {"right list", Dv(DS("a")), ">=", K(KindDict), Lit(DictArg(DL({}))), "bool error: type conflict for '>='"},
      {"left bool", Dv(DB(true)), ">", K(KindDict), Lit(DictArg(DI(1))), "bool error: type conflict for '>'"},
      {"float 1.5 < int 2", Dv(DF(1.5)), "<", K(KindDict), Lit(DictArg(DI(2))), "true"},
      // nulls: false without error, whatever the other side holds
      {"null dict", nul, "<", K(KindInt), Lit(IntPrimitive(1)), "false"},
      {"dict holding null", Dv(DN()), ">=", K(KindString), Lit(StringPrimitive("a")), "false"},
      {"null int argument", Dv(DI(1)), "<", K(KindInt), NullRef(KindInt), "false"},
      {"dict null argument", Dv(DI(1)), "<", K(KindDict), Lit(DictArg(DN())), "false"},
      {"int vs dict null argument", IntData(1), ">", K(KindDict), Lit(DictArg(DN())), "false"},
      {"null int binding", Null(KindInt), "<", K(KindDict), Lit(DictArg(DI(1))), "false"},
      {"null dict, list on the right", Dv(DN()), "<", K(KindDict), Lit(DictArg(DL({}))), "false"},
      // a null binding does not resolve the argument
      {"null dict, pending", nul, "<", K(KindInt), PendingArg(), "false"},
      {"dict holding null, failing", Dv(DN()), "<", K(KindDict), FailingArg(), "false"},
      {"set dict, pending", Dv(DI(1)), "<", K(KindInt), PendingArg(), "pending"},
      {"set dict, failing", Dv(DI(1)), ">", K(KindDict), FailingArg(), "error: boom"},
  };
  // NaN, from a float or the text NaN or nan, makes every operator false. Texts compare by bytes,
  // so Z (0x5A) sorts before a (0x61), ab before abc, and a first byte 0xC3 after z. A bool, list
  // or map is a type conflict naming the operator. With two dicts the right content picks the row,
  // so int 1 < text x fails to read x. Nulls answer false without error; a null binding leaves the
  // argument unresolved, a set one answers pending or the error.
  for (const auto& c : cases) EXPECT_EQ(run(c, c.op), c.want) << c.name;
}

// ---- logical ----

TEST(DictLogicalTest, Truthiness) {
  // Each dict is checked on both sides of && and ||: beside a truthy partner under && or a falsy
  // one under ||, the answer is the dict's own truthiness.
  struct {
    Dict d;
    bool truthy;
  } cases[] = {
      {DI(0), false},          {DF(0.0), false},        {DF(-0.0), false},         {DS(""), false},
      {DL({}), false},         {DM({}), false},         {DB(false), false},        {DF(NAN), true},
      {DS("0"), true},         {DL({DB(false)}), true}, {DM({{"a", DN()}}), true}, {DI(-1), true},
      {DB(true), true},        {DF(1e-300), true},
  };
  // Falsy are 0, 0.0, -0.0, false, and the empty text, list and map; NaN, the text 0, a list
  // holding false, a map whose only value is null and 1e-300 are truthy.
  for (const auto& c : cases) {
    auto bind = Dv(c.d);
    std::string name = bind->String();
    std::string t = c.truthy ? "true" : "false";
    EXPECT_EQ(run({"", bind, "", K(KindBool), Lit(BoolPrimitive(true)), ""}, "&&"), t) << name;
    EXPECT_EQ(run({"", bind, "", K(KindBool), Lit(BoolPrimitive(false)), ""}, "||"), t) << name;
    // A truthy 7 on the right makes || true whatever the dict holds.
    EXPECT_EQ(run({"", bind, "", K(KindInt), Lit(IntPrimitive(7)), ""}, "||"), "true") << name;
    // the same dict on the right of a partner, and of another dict
    EXPECT_EQ(run({"", IntData(1), "", K(KindDict), Lit(DictArg(c.d)), ""}, "&&"), t) << name;
    // StringData("") is a falsy text, so this || answers the right dict's truthiness.
    EXPECT_EQ(run({"", StringData(""), "", K(KindDict), Lit(DictArg(c.d)), ""}, "||"), t) << name;
    // A dict text x is truthy, so this && also answers the right dict's truthiness.
    EXPECT_EQ(run({"", Dv(DS("x")), "", K(KindDict), Lit(DictArg(c.d)), ""}, "&&"), t) << name;
  }
}

// Partners keep their own truthiness: an empty list, an empty map, an empty regex and -0.0 are
// falsy, while the time at 0, the absent time, a NaN float and an int map holding a null value are
// truthy.
TEST(DictLogicalTest, PartnersAndNullRule) {
  auto nul = Null(KindDict);
  // TimeAt(86400) is truthy, so beside a falsy dict its || answers true and its && false.
  auto time = TimeAt(86400);
  // A null on one side only answers false even when the other side is true, as true || a dict
  // holding null shows, while two nulls answer true.
  std::vector<Case> cases = {
      {"true && empty list", Dv(DB(true)), "&&", K(KindArray), Lit(ListArg(KindInt, {})), "false"},
      {"empty list || list", Dv(DL({})), "||", K(KindArray), Lit(ListArg(KindInt, {IntPrimitive(0)})), "true"},
      {"dict && map", Dv(DI(1)), "&&", K(KindMap), Lit(IntMapArg({{"a", 0}})), "true"},
      {"dict && empty map", Dv(DI(1)), "&&", K(KindMap), Lit(IntMapArg({})), "false"},
      {"dict || regex", Dv(DI(0)), "||", K(KindRegex), Lit(RegexPrimitive("")), "false"},
      {"dict && float", Dv(DS("a")), "&&", K(KindFloat), Lit(FloatPrimitive(-0.0)), "false"},
      {"falsy dict || time", Dv(DI(0)), "||", K(KindTime), Lit(TimeArg(0)), "true"},
      {"falsy dict && time", Dv(DI(0)), "&&", K(KindTime), Lit(TimeArg(0)), "false"},
      {"time || falsy dict", time, "||", K(KindDict), Lit(DictArg(DI(0))), "true"},
      {"time && falsy dict", time, "&&", K(KindDict), Lit(DictArg(DI(0))), "false"},
      {"time && truthy dict", time, "&&", K(KindDict), Lit(DictArg(DI(3))), "true"},
      {"absent time && dict", AbsentTime(), "&&", K(KindDict), Lit(DictArg(DI(3))), "true"},
      {"map && dict", MapData(Map{{"a", Value(int64_t{1})}}, KindInt), "&&", K(KindDict), Lit(DictArg(DI(1))),
       "true"},
      {"empty map || falsy dict", MapData(Map{}, KindInt), "||", K(KindDict), Lit(DictArg(DI(0))), "false"},
      {"int map || falsy dict", std::make_shared<RawData>(types::Map(KindInt, KindInt), Value(MakeIntMap({{1, Value()}}))),
       "||", K(KindDict), Lit(DictArg(DI(0))), "true"},
      {"regex && dict", RegexData(""), "&&", K(KindDict), Lit(DictArg(DI(1))), "false"},
      {"float || dict", FloatData(NAN), "||", K(KindDict), Lit(DictArg(DI(0))), "true"},
      {"bool && dict", BoolData(true), "&&", K(KindDict), Lit(DictArg(DL({DN()}))), "true"},
      {"dict && dict", Dv(DI(1)), "&&", K(KindDict), Lit(DictArg(DI(0))), "false"},
      {"dict || dict", Dv(DI(0)), "||", K(KindDict), Lit(DictArg(DS(""))), "false"},
      // null rule: true exactly when both sides are null
      {"null dict && null bool", nul, "&&", K(KindBool), NullRef(KindBool), "true"},
      {"dict holding null && null bool", Dv(DN()), "&&", K(KindBool), NullRef(KindBool), "true"},
      {"null dict || true", nul, "||", K(KindBool), Lit(BoolPrimitive(true)), "false"},
      {"true || dict holding null", BoolData(true), "||", K(KindDict), Lit(DictArg(DN())), "false"},
      {"time || null dict", time, "||", K(KindDict), Lit(DictArg(DN())), "false"},
      {"truthy dict || null int", Dv(DI(1)), "||", K(KindInt), NullRef(KindInt), "false"},
      {"null dicts", nul, "||", K(KindDict), Lit(DictArg(DN())), "true"},
      // the argument is always resolved: no short circuit
      {"truthy || pending", Dv(DI(1)), "||", K(KindBool), PendingArg(), "pending"},
      {"falsy && failing", Dv(DI(0)), "&&", K(KindDict), FailingArg(), "error: boom"},
      {"null dict && pending", nul, "&&", K(KindInt), PendingArg(), "pending"},
  };
  // The pending case beside a null dict answers pending: the argument is resolved before the null
  // rule applies.
  for (const auto& c : cases) EXPECT_EQ(run(c, c.op), c.want) << c.name;
}

// ---- arithmetic ----

TEST(DictArithmeticTest, NumbersWrapAndFailures) {
  // A null operand gives a value without content whose type follows the row: a dict on the left
  // shows as null dict, an int plus a dict holding null as null float, a time row as null time.
  auto nul = Null(KindDict);
  // A time built from Dur(100); times are scaled as durations, so d100 * 2 answers @Dur(200) and
  // d100 * 1.5 answers @Dur(150), while the far future times anything stays far future.
  auto d100 = TimeAt(Dur(100));
  // Ints divide with truncation toward zero, -7 / 2 is -3 and 2 / 7 is 0, each operand on its
  // side, and wrap without a trap: kMax + 1 is kMin, kMin / -1 and kMin * -1 stay kMin, and 2^62 *
  // 4, that is 2^64, wraps to 0. Int division by zero is a null with an error, while a float
  // divided by zero gives ±Inf and 0.0 / 0.0 gives NaN.
  std::vector<Case> cases = {
      // ints: truncated division, the operands keep their sides
      {"7 / 2", IntData(7), "/", K(KindDict), Lit(DictArg(DI(2))), "3"},
      {"-7 / 2", IntData(-7), "/", K(KindDict), Lit(DictArg(DI(2))), "-3"},
      {"dict -7 / 2", Dv(DI(-7)), "/", K(KindInt), Lit(IntPrimitive(2)), "-3"},
      {"int - dict", IntData(3), "-", K(KindDict), Lit(DictArg(DI(10))), "-7"},
      {"dict - int", Dv(DI(3)), "-", K(KindInt), Lit(IntPrimitive(10)), "-7"},
      {"2 / dict 7", IntData(2), "/", K(KindDict), Lit(DictArg(DI(7))), "0"},
      // wrap-around without a trap
      {"max + 1", IntData(kMax), "+", K(KindDict), Lit(DictArg(DI(1))), std::to_string(kMin)},
      {"dict min - 1", Dv(DI(kMin)), "-", K(KindInt), Lit(IntPrimitive(1)), std::to_string(kMax)},
      {"dict min / -1", Dv(DI(kMin)), "/", K(KindInt), Lit(IntPrimitive(-1)), std::to_string(kMin)},
      {"min / dict -1", IntData(kMin), "/", K(KindDict), Lit(DictArg(DI(-1))), std::to_string(kMin)},
      {"dict 2^62 * 4", Dv(DI(int64_t{1} << 62)), "*", K(KindInt), Lit(IntPrimitive(4)), "0"},
      {"min * -1", IntData(kMin), "*", K(KindDict), Lit(DictArg(DI(-1))), std::to_string(kMin)},
      {"int / dict 0", IntData(1), "/", K(KindDict), Lit(DictArg(DI(0))), "null error: division by zero"},
      {"dict / int 0", Dv(DI(1)), "/", K(KindInt), Lit(IntPrimitive(0)), "null error: division by zero"},
      // floats
      {"7 / dict 2.0", IntData(7), "/", K(KindDict), Lit(DictArg(DF(2.0))), "float 3.5"},
      {"1.0 / dict 0", FloatData(1.0), "/", K(KindDict), Lit(DictArg(DI(0))), "float +Inf"},
      {"-1.0 / dict 0", FloatData(-1.0), "/", K(KindDict), Lit(DictArg(DI(0))), "float -Inf"},
      {"dict 0.0 / 0.0", Dv(DF(0.0)), "/", K(KindFloat), Lit(FloatPrimitive(0.0)), "float NaN"},
      {"1.5 - dict 1", FloatData(1.5), "-", K(KindDict), Lit(DictArg(DI(1))), "float 0.5"},
      {"dict 1 - 1.5", Dv(DI(1)), "-", K(KindFloat), Lit(FloatPrimitive(1.5)), "float -0.5"},
      {"dict 1.5 * int 2", Dv(DF(1.5)), "*", K(KindInt), Lit(IntPrimitive(2)), "float 3"},
      {"dict 0.5 + int", Dv(DF(0.5)), "+", K(KindInt), Lit(IntPrimitive(1)), "float 1.5"},
      {"int / dict float", IntData(1), "/", K(KindDict), Lit(DictArg(DF(4))), "float 0.25"},
      // no number
      {"dict text + int", Dv(DS("5")), "+", K(KindInt), Lit(IntPrimitive(1)),
       "null error: left side of `+` operation is not number"},
      {"dict bool * float", Dv(DB(true)), "*", K(KindFloat), Lit(FloatPrimitive(2.0)),
       "null error: left side of `*` operation is not number"},
      {"int - dict list", IntData(1), "-", K(KindDict), Lit(DictArg(DL({DI(1)}))),
       "null error: right side of `-` operation is not number"},
      {"float / dict map", FloatData(1), "/", K(KindDict), Lit(DictArg(DM({}))),
       "null error: right side of `/` operation is not number"},
      // texts
      {"dict ab + cd", Dv(DS("ab")), "+", K(KindString), Lit(StringPrimitive("cd")), "\"abcd\""},
      {"dict int + text", Dv(DI(1)), "+", K(KindString), Lit(StringPrimitive("x")),
       "null error: dict value does not support `+` operation with string"},
      // times, scaled as durations
      {"dict 2 * time", Dv(DI(2)), "*", K(KindTime), Lit(TimeArg(Dur(100))), "@" + std::to_string(Dur(200))},
      {"time * dict 2", d100, "*", K(KindDict), Lit(DictArg(DI(2))), "@" + std::to_string(Dur(200))},
      {"time * dict 1.5", d100, "*", K(KindDict), Lit(DictArg(DF(1.5))), "@" + std::to_string(Dur(150))},
      {"far future * dict", TimeDataPtr(FarFutureTime()), "*", K(KindDict), Lit(DictArg(DI(0))), "far future"},
      {"dict list * time", Dv(DL({})), "*", K(KindTime), Lit(TimeArg(0)),
       "null error: left side of `*` operation is not compatible with `time`"},
      {"time * dict text", d100, "*", K(KindDict), Lit(DictArg(DS("2"))),
       "null error: right side of `*` operation is not compatible with `time`"},
      // nulls: a value without content, after the argument is resolved
      {"null dict + int", nul, "+", K(KindInt), Lit(IntPrimitive(1)), "null dict"},
      {"dict holding null + int", Dv(DN()), "+", K(KindInt), Lit(IntPrimitive(1)), "null dict"},
      {"int + dict holding null", IntData(1), "+", K(KindDict), Lit(DictArg(DN())), "null float"},
      {"dict + null int", Dv(DI(1)), "*", K(KindInt), NullRef(KindInt), "null dict"},
      {"dict holding null * time", Dv(DN()), "*", K(KindTime), Lit(TimeArg(0)), "null time"},
      {"time * dict holding null", d100, "*", K(KindDict), Lit(DictArg(DN())), "null time"},
      {"dict text + null text", Dv(DS("a")), "+", K(KindString), NullRef(KindString), "null dict"},
      {"null dict + pending", nul, "+", K(KindInt), PendingArg(), "pending"},
      {"dict - failing", Dv(DI(1)), "-", K(KindFloat), FailingArg(), "error: boom"},
  };
  // A dict with no number beside +, -, * or / answers an error naming its side; two texts
  // concatenate, but a dict int plus a text errors, and a list or text dict beside a time is
  // incompatible.
  for (const auto& c : cases) EXPECT_EQ(run(c, c.op), c.want) << c.name;
}

// ---- the rows in the process's table ----

TEST(DictOpsTableTest, RowsAndParity) {
  // BoundFunctions is the process's whole table; ValidateBuiltins writes its complaints to out,
  // which the failure message shows.
  const BoundTable& t = BoundFunctions();
  std::ostringstream out;
  EXPECT_TRUE(ValidateBuiltins(t, out)) << out.str();
  // Expected handler, label and result type per key; an empty typ stands for a row whose Typ is
  // not set.
  struct {
    types::Kind kind;
    std::string key;
    const char* handler;
    const char* label;
    const char* typ;
  } rows[] = {
      {KindDict, "==" + LK(KindBool), "dictCmpBoolarrayV2", "==", ""},
      {KindDict, "!=" + K(KindArray), "dictNotArrayV2", "!=", ""},
      {KindRegex, "==" + K(KindDict), "regexCmpDictV2", "==", ""},
      {KindDict, ">=" + K(KindDict), "dictGTEDictV2", ">=", ""},
      {KindString, "<" + K(KindDict), "stringLTDictV2", "<", ""},
      {KindMap, "||" + K(KindDict), "mapOrDictV2", "||", ""},
      {KindTime, "&&" + K(KindDict), "timeAndDictV2", "&&", ""},
      {KindDict, "&&" + K(KindArray), "dictAndArrayV2", "&&", ""},
      {KindDict, "/" + K(KindFloat), "dictDividedFloatV2", "/", ""},
      {KindDict, "+" + K(KindString), "dictPlusStringV2", "+", ""},
      {KindDict, "*" + K(KindTime), "dictTimesTimeV2", "*", ""},
      {KindInt, "-" + K(KindDict), "intMinusDictV2", "-", "float"},
      {KindFloat, "*" + K(KindDict), "floatTimesDictV2", "*", "float"},
      {KindTime, "*" + K(KindDict), "timeTimesDictV2", "*", "time"},
  };
  // Each key is the operator followed by the argument kind's byte, or by the array byte and the
  // element byte for a typed list, as in == with a list of bools.
  for (const auto& r : rows) {
    auto row = t.Lookup(types::Type(r.kind), r.key);
    ASSERT_TRUE(row) << QuoteKey(r.key);
    EXPECT_EQ(row->Handler, r.handler);
    EXPECT_EQ(row->Label, r.label);
    // Only some rows carry a result type, such as float for intMinusDictV2 and floatTimesDictV2
    // and time for timeTimesDictV2.
    EXPECT_EQ(row->Typ.NotSet() ? "" : row->Typ.Label(), r.typ) << r.handler;
  }
  // A string key on the dict kind that no family here covers has no row; the simple kinds keep
  // the rows they had.
  EXPECT_FALSE(t.Lookup(types::Type(KindString), "+" + K(KindDict)));
  EXPECT_FALSE(t.Lookup(types::Type(KindDict), "-" + K(KindString)));
}

}  // namespace
}  // namespace llx::builtins
