// The result types the query compiler reads from the builtin tables: every row has one, and the
// rules give what the handlers answer.
#include <gtest/gtest.h>

#include <map>

#include "llx/builtins/builtins.h"
#include "llx/builtins/result_types.h"

namespace types {
// Failures name types by their labels.
void PrintTo(const Type& t, std::ostream* os) { *os << (t.NotSet() ? std::string("(unset)") : t.Label()); }
}  // namespace types

namespace llx::builtins {
namespace {

using types::Type;

// A binding of each kind that has rows, as the compiler would see it.
Type bindingOf(uint8_t kind) {
  // Kinds that hold elements or name a resource need a full type for lookup, so they get an int
  // array, a string-to-int map and a named resource. Every other kind is used bare.
  switch (kind) {
    case types::KindArray.code: return types::Array(types::KindInt);
    case types::KindMap.code: return types::Map(types::KindString, types::KindInt);
    case types::KindResource.code: return types::Resource("fortios.firewall.policy");
    default: return Type(types::Kind{kind});
  }
}

TEST(ResultTypesTest, EveryBoundRowAnswersAType) {
  for (const auto& e : BoundFunctions().Sorted()) {
    // The kind is cast to int so that gtest prints the number rather than a character.
    SCOPED_TRACE(testing::Message() << "kind " << int(e.kind) << " key " << QuoteKey(*e.key));
    // A row needs either a rule function in Result or a fixed type in Typ.
    EXPECT_TRUE(e.row->Result || !e.row->Typ.NotSet()) << "the row has no result-type rule";
    // One string argument lets rule-based rows that read their first argument answer as well.
    Type t = BoundResultType(bindingOf(e.kind), *e.key, {types::KindString});
    EXPECT_FALSE(t.NotSet());
  }
}

// A fixed Typ ignores the arguments, so a call with none must still return exactly that type.
TEST(ResultTypesTest, RowsWithAFixedTypeKeepIt) {
  for (const auto& e : BoundFunctions().Sorted()) {
    if (e.row->Typ.NotSet()) continue;
    EXPECT_EQ(BoundResultType(bindingOf(e.kind), *e.key, {}), e.row->Typ) << QuoteKey(*e.key);
  }
}

TEST(ResultTypesTest, SpotChecks) {
  using namespace types;
  const Type ints = Array(KindInt), strings = Array(KindString), dicts = Array(KindDict);
  const Type policy = types::Resource("fortios.firewall.policy");
  const Type intMap = types::Map(KindString, KindInt);
  struct Case {
    Type bind;
    std::string key;
    std::vector<Type> args;
    Type want;
  };
  // Dict arithmetic depends on the other side: Dict + Int gives Dict, Dict + String gives String,
  // Int * Dict gives Float. Comparisons answer Bool, except a string slice == string, which
  // answers String. map gives an array of the argument's type, or Array(Any) with none. flat
  // removes every nesting level. A resource's sample is an array of that resource. A misspelled
  // key, an Any binding or an unset binding has no row and gives an unset type.
  const std::vector<Case> cases = {
      // arithmetic: the table's own types, and the dict side decided by content
      {KindInt, Op("+", KindFloat), {KindFloat}, KindFloat},
      {KindInt, Op("/", KindInt), {KindInt}, KindInt},
      {KindInt, Op("*", KindDict), {KindDict}, KindFloat},
      {KindInt, Op("*", KindTime), {KindTime}, KindTime},
      {KindTime, Op("-", KindTime), {KindTime}, KindTime},
      {KindDict, Op("+", KindInt), {KindInt}, KindDict},
      {KindDict, Op("+", KindString), {KindString}, KindString},
      {KindDict, Op("*", KindTime), {KindTime}, KindTime},
      {KindString, Op("+", KindString), {KindString}, KindString},
      // comparisons and logic
      {KindString, Op("==", KindRegex), {KindRegex}, KindBool},
      {KindNull, Op("!=", KindFunction), {KindFunction}, KindBool},
      {KindVersion, Op("<", KindString), {KindString}, KindBool},
      {KindDict, Op(">=", KindVersion), {KindVersion}, KindBool},
      {KindTime, Op("||", KindMap), {intMap}, KindBool},
      {ints, "==", {ints}, KindBool},
      {ints, "&&", {KindBool}, KindBool},
      {ints, ElemOp(KindInt, "!=", std::string(1, char(KindFloat.code))), {KindFloat}, KindBool},
      {strings, ElemOp(KindAny, "||", std::string(1, char(KindMap.code))), {intMap}, KindBool},
      {KindString, OpList("contains", KindRegex), {Array(KindRegex)}, KindBool},
      // a string slice answers the matched text
      {KindStringSlice, Op("==", KindString), {KindString}, KindString},
      // lists
      {ints, "first", {}, KindInt},
      {ints, "[]", {KindInt}, KindInt},
      {Type(KindArray), "last", {}, KindAny},
      {ints, "where", {KindBool}, ints},
      {ints, "$whereNot", {KindBool}, ints},
      {ints, "sample", {KindInt}, ints},
      {ints, "map", {KindString}, strings},
      {ints, "map", {KindBlock}, Array(KindBlock)},
      {ints, "map", {}, Array(KindAny)},
      {ints, "{}", {KindString}, Array(KindBlock)},
      {ints, "${}", {KindString}, KindBlock},
      {ints, "length", {}, KindInt},
      {ints, "$one", {}, KindBool},
      {Array(ints), "flat", {}, ints},
      {Array(Array(strings)), "flat", {}, strings},
      {strings, "join", {KindString}, KindString},
      {ints, "containsAll", {ints}, ints},
      {ints, "+", {ints}, ints},
      {strings, "in", {strings}, KindBool},
      // maps
      {intMap, "[]", {KindString}, KindInt},
      {intMap, "where", {KindBool}, intMap},
      {intMap, "keys", {}, strings},
      {intMap, "values", {}, ints},
      {intMap, "{}", {}, KindBlock},
      // dict values
      {KindDict, "first", {}, KindDict},
      {KindDict, "[]", {KindString}, KindDict},
      {KindDict, "values", {}, dicts},
      {KindDict, "keys", {}, strings},
      {KindDict, "map", {KindInt}, ints},
      {KindDict, "split", {KindString}, strings},
      {KindDict, "recurse", {KindBool}, KindDict},
      {KindDict, "{}", {KindInt}, KindAny},
      // simple kinds' methods
      {KindString, "length", {}, KindInt},
      {KindString, "find", {KindRegex}, strings},
      {KindString, "lines", {}, strings},
      {KindString, "inRange", {KindInt, KindInt}, KindBool},
      {KindTime, "days", {}, KindInt},
      {KindTime, "unix", {}, KindInt},
      {KindVersion, "epoch", {}, KindInt},
      {KindIP, "subnet", {}, KindString},
      {KindIP, "prefixLength", {}, KindInt},
      {KindIP, "isPublic", {}, KindBool},
      // resources
      {policy, "where", {KindBool}, policy},
      {policy, "sample", {KindInt}, Array(policy)},
      {policy, "map", {KindString}, strings},
      {policy, "length", {}, KindInt},
      {policy, "{}", {KindBlock}, KindBlock},
      {types::Resource("parse"), std::string(1, char(KindResource.code)) + "parse.date", {KindString}, KindTime},
      {policy, Op("==", KindNull), {KindNull}, KindBool},
      // no row: no type
      {KindString, "lenght", {}, Type()},
      {KindAny, "length", {}, Type()},
      {Type(), "length", {}, Type()},
  };
  // Label is called only on a set binding; an unset one is printed as "unset".
  for (const auto& c : cases)
    EXPECT_EQ(BoundResultType(c.bind, c.key, c.args), c.want)
        << (c.bind.NotSet() ? std::string("unset") : c.bind.Label()) << " " << QuoteKey(c.key);
}

TEST(ResultTypesTest, Globals) {
  using namespace types;
  // Every global must answer a set type when given a single string argument.
  for (const auto& g : GlobalFunctions().Entries())
    EXPECT_FALSE(GlobalResultType(g.name, {KindString}).NotSet()) << g.name;
  struct Case {
    std::string name;
    std::vector<Type> args;
    Type want;
  };
  // In "if", conditions sit at even positions and blocks at odd ones, with a trailing extra block
  // as the else. So {Bool, Int, Bool, Int, Int} compares three Ints. "switch" skips the subject,
  // then alternates condition and value. An unknown name gives an unset type, leaving the type to
  // the schema.
  const std::vector<Case> cases = {
      {"int", {KindString}, KindInt},
      {"semver", {KindString}, KindVersion},
      {"$regex", {KindString}, KindRegex},
      {"dict", {Array(KindInt)}, KindDict},
      {"ip", {KindInt}, KindIP},
      {"typeof", {KindInt}, KindString},
      {"expect", {KindBool}, KindBool},
      {"score", {KindInt}, KindScore},
      {"return", {Array(KindInt)}, Array(KindInt)},
      // if: the blocks' common type, any when they differ; conditions do not count
      {"if", {KindBool, KindString}, KindString},
      {"if", {KindBool, KindString, KindString}, KindString},
      {"if", {KindBool, KindInt, KindBool, KindInt, KindInt}, KindInt},
      {"if", {KindBool, KindInt, KindString}, KindAny},
      {"if", {KindBool, KindBlock, KindBool, KindInt}, KindAny},
      // switch: the subject and the conditions do not count
      {"switch", {KindString, KindBool, KindInt, KindBool, KindInt}, KindInt},
      {"switch", {KindUnset, KindBool, KindFloat, KindBool, KindInt}, KindAny},
      // any other name makes a resource, which the schema types
      {"fortios.system.global", {}, Type()},
  };
  // The name alone labels a failure, because each name appears with distinct arguments in only a
  // few rows.
  for (const auto& c : cases) EXPECT_EQ(GlobalResultType(c.name, c.args), c.want) << c.name;
}

}  // namespace
}  // namespace llx::builtins
