// "==" and "!=" with a dict value on one side. A dict's content is known only at run time, so one
// conversion rule decides when it equals a value of another kind:
//
//   dict holds | bool partner  | int partner       | float partner      | text partner      | regex partner
//   bool       | the same bool | never             | never              | its bool text     | never
//   int        | never         | the same int      | nearest float ==   | its decimal text  | matches decimal text
//   float      | never         | partner as float  | IEEE ==            | its shortest text | matches shortest text
//   text       | the bool text | the decimal text  | the shortest text  | the same bytes    | matches the text
//   list, map  | never         | never             | never              | never             | never
//
// It is the same whichever side the dict stands on; a regex is always the pattern. No truthiness
// is involved (the dict int 1 is not the bool true). Every "!=" is the exact negation of its "==".
#include <string>

#include "llx/builtins/dict_ops.h"
#include "llx/builtins/equality_ops.h"
#include "llx/builtins/families.h"
#include "llx/builtins/result_types.h"
#include "llx/builtins/null_rules.h"
#include "llx/exec/executor.h"

namespace llx::builtins {

namespace {

using exec::BlockExecutor;
using vesk::llx::Chunk;

const char* boolText(bool b) { return b ? "true" : "false"; }

// ---- the conversion rule, one partner kind per function ----

bool dictEqBool(const Dict& d, bool p) {
  if (const auto* b = std::get_if<bool>(&d)) return *b == p;
  if (const auto* s = std::get_if<std::string>(&d)) return *s == boolText(p);
  return false;
}
bool dictEqInt(const Dict& d, int64_t p) {
  if (const auto* i = std::get_if<int64_t>(&d)) return *i == p;
  if (const auto* f = std::get_if<double>(&d)) return *f == static_cast<double>(p);
  if (const auto* s = std::get_if<std::string>(&d)) return *s == intText(p);
  return false;
}
bool dictEqFloat(const Dict& d, double p) {
  if (const auto* i = std::get_if<int64_t>(&d)) return static_cast<double>(*i) == p;
  if (const auto* f = std::get_if<double>(&d)) return *f == p;
  if (const auto* s = std::get_if<std::string>(&d)) return *s == floatText(p);
  return false;
}
bool dictEqText(const Dict& d, const std::string& p) {
  if (const auto* b = std::get_if<bool>(&d)) return p == boolText(*b);
  if (const auto* i = std::get_if<int64_t>(&d)) return p == intText(*i);
  if (const auto* f = std::get_if<double>(&d)) return p == floatText(*f);
  if (const auto* s = std::get_if<std::string>(&d)) return *s == p;
  return false;
}
// A pattern that does not compile matches nothing.
bool dictEqRegex(const Dict& d, const std::string& pattern) {
  if (const auto* i = std::get_if<int64_t>(&d)) return patternFinds(pattern, intText(*i));
  if (const auto* f = std::get_if<double>(&d)) return patternFinds(pattern, floatText(*f));
  if (const auto* s = std::get_if<std::string>(&d)) return patternFinds(pattern, *s);
  return false;
}

// ---- scalar bodies: both sides set ----

template <class P, bool (*Rule)(const Dict&, const P&)>
bool dictLeft(const Value& l, const Value& r) {
  const Dict* d = dict::contentOf(l);
  const P* p = std::get_if<P>(&r);
  return d && p && Rule(*d, *p);
}
template <class P, bool (*Rule)(const Dict&, const P&)>
bool dictRight(const Value& l, const Value& r) {
  return dictLeft<P, Rule>(r, l);
}

// Adapters giving every rule the (content, partner by reference) form.
bool ruleBool(const Dict& d, const bool& p) { return dictEqBool(d, p); }
bool ruleInt(const Dict& d, const int64_t& p) { return dictEqInt(d, p); }
bool ruleFloat(const Dict& d, const double& p) { return dictEqFloat(d, p); }
bool ruleText(const Dict& d, const std::string& p) { return dictEqText(d, p); }
bool ruleRegex(const Dict& d, const std::string& p) { return dictEqRegex(d, p); }

bool opDictCmpBool(const Value& l, const Value& r) { return dictLeft<bool, ruleBool>(l, r); }
bool opDictCmpInt(const Value& l, const Value& r) { return dictLeft<int64_t, ruleInt>(l, r); }
bool opDictCmpFloat(const Value& l, const Value& r) { return dictLeft<double, ruleFloat>(l, r); }
bool opDictCmpString(const Value& l, const Value& r) { return dictLeft<std::string, ruleText>(l, r); }
bool opDictCmpRegex(const Value& l, const Value& r) { return dictLeft<std::string, ruleRegex>(l, r); }
bool opBoolCmpDict(const Value& l, const Value& r) { return dictRight<bool, ruleBool>(l, r); }
bool opIntCmpDict(const Value& l, const Value& r) { return dictRight<int64_t, ruleInt>(l, r); }
bool opFloatCmpDict(const Value& l, const Value& r) { return dictRight<double, ruleFloat>(l, r); }
bool opStringCmpDict(const Value& l, const Value& r) { return dictRight<std::string, ruleText>(l, r); }
bool opRegexCmpDict(const Value& l, const Value& r) { return dictRight<std::string, ruleRegex>(l, r); }

// Only the null rule decides: two set sides are never equal.
bool opDictCmpNil(const Value&, const Value&) { return false; }
bool opDictCmpArray(const Value&, const Value&) { return false; }

// The left content decides how the right one is read; a list or map equals nothing.
bool opDictCmpDict(const Value& l, const Value& r) {
  const Dict* a = dict::contentOf(l);
  const Dict* b = dict::contentOf(r);
  if (!a || !b) return false;
  if (const auto* x = std::get_if<bool>(a)) return dictEqBool(*b, *x);
  if (const auto* x = std::get_if<int64_t>(a)) return dictEqInt(*b, *x);
  if (const auto* x = std::get_if<double>(a)) return dictEqFloat(*b, *x);
  if (const auto* x = std::get_if<std::string>(a)) return dictEqText(*b, *x);
  return false;
}

// ---- typed-list bodies: they see the whole values and decide every case themselves ----

// The list a value holds, or nullptr for an absent value and a null list.
const List* listOf(const RawData& v) {
  const auto* l = std::get_if<ListPtr>(&v.Value);
  return l && *l ? l->get() : nullptr;
}

// ElemRule compares a dict list's element with the list's element at the same place (nullptr when
// the row has no element-wise comparison); TextRule compares a dict text with the one element.
using ElemRule = bool (*)(const Dict& d, const Value& e);
using TextRule = bool (*)(const std::string& d, const Value& e);

bool typedListEq(const RawData& bind, const RawData& arg, ElemRule elem, TextRule text) {
  const Dict* d = dict::contentOf(bind.Value);
  if (!d) return false;
  const List* a = listOf(arg);
  if (const auto* dl = std::get_if<DictListPtr>(d)) {
    if (!elem || !a) return false;
    size_t n = *dl ? (*dl)->size() : 0;
    if (n != a->size()) return false;
    for (size_t i = 0; i < n; ++i)
      if ((*a)[i].IsAbsent() || !elem((**dl)[i], (*a)[i])) return false;
    return true;
  }
  if (const auto* s = std::get_if<std::string>(d)) return a && a->size() == 1 && !(*a)[0].IsAbsent() && text(*s, (*a)[0]);
  return false;
}

bool elemText(const Dict& d, const Value& e) {
  const auto* s = std::get_if<std::string>(&e);
  return s && dictEqText(d, *s);
}
bool elemRegex(const Dict& d, const Value& e) {
  const auto* s = std::get_if<std::string>(&e);
  return s && dictEqRegex(d, *s);
}
bool elemBool(const Dict& d, const Value& e) {
  const auto* b = std::get_if<bool>(&e);
  return b && dictEqBool(d, *b);
}
bool textText(const std::string& d, const Value& e) {
  const auto* s = std::get_if<std::string>(&e);
  return s && *s == d;
}
bool textRegex(const std::string& d, const Value& e) {
  const auto* s = std::get_if<std::string>(&e);
  return s && patternFinds(*s, d);
}
bool textBool(const std::string& d, const Value& e) {
  const auto* b = std::get_if<bool>(&e);
  return b && d == boolText(*b);
}
bool textInt(const std::string& d, const Value& e) {
  const auto* i = std::get_if<int64_t>(&e);
  return i && d == intText(*i);
}
bool textFloat(const std::string& d, const Value& e) {
  const auto* f = std::get_if<double>(&e);
  return f && d == floatText(*f);
}

bool opDictCmpStringarray(const RawData& b, const RawData& a) { return typedListEq(b, a, elemText, textText); }
bool opDictCmpRegexarray(const RawData& b, const RawData& a) { return typedListEq(b, a, elemRegex, textRegex); }
bool opDictCmpBoolarray(const RawData& b, const RawData& a) { return typedListEq(b, a, elemBool, textBool); }
bool opDictCmpIntarray(const RawData& b, const RawData& a) { return typedListEq(b, a, nullptr, textInt); }
bool opDictCmpFloatarray(const RawData& b, const RawData& a) { return typedListEq(b, a, nullptr, textFloat); }

// ---- handlers ----

// Scalar, dict and bare-list partners: the null rule of "==" (a dict holding null is null), then
// the body on two set values.
EQ_PAIR(dictCmpNilV2, dictNotNilV2, dict::eqNullRule<opDictCmpNil>)
EQ_PAIR(dictCmpBoolV2, dictNotBoolV2, dict::eqNullRule<opDictCmpBool>)
EQ_PAIR(dictCmpIntV2, dictNotIntV2, dict::eqNullRule<opDictCmpInt>)
EQ_PAIR(dictCmpFloatV2, dictNotFloatV2, dict::eqNullRule<opDictCmpFloat>)
EQ_PAIR(dictCmpStringV2, dictNotStringV2, dict::eqNullRule<opDictCmpString>)
EQ_PAIR(dictCmpRegexV2, dictNotRegexV2, dict::eqNullRule<opDictCmpRegex>)
EQ_PAIR(dictCmpDictV2, dictNotDictV2, dict::eqNullRule<opDictCmpDict>)
EQ_PAIR(dictCmpArrayV2, dictNotArrayV2, dict::eqNullRule<opDictCmpArray>)
EQ_PAIR(boolCmpDictV2, boolNotDictV2, dict::eqNullRule<opBoolCmpDict>)
EQ_PAIR(intCmpDictV2, intNotDictV2, dict::eqNullRule<opIntCmpDict>)
EQ_PAIR(floatCmpDictV2, floatNotDictV2, dict::eqNullRule<opFloatCmpDict>)
EQ_PAIR(stringCmpDictV2, stringNotDictV2, dict::eqNullRule<opStringCmpDict>)
EQ_PAIR(regexCmpDictV2, regexNotDictV2, dict::eqNullRule<opRegexCmpDict>)
// Typed-list partners: the body decides every case.
EQ_PAIR(dictCmpStringarrayV2, dictNotStringarrayV2, opDictCmpStringarray)
EQ_PAIR(dictCmpRegexarrayV2, dictNotRegexarrayV2, opDictCmpRegexarray)
EQ_PAIR(dictCmpBoolarrayV2, dictNotBoolarrayV2, opDictCmpBoolarray)
EQ_PAIR(dictCmpIntarrayV2, dictNotIntarrayV2, opDictCmpIntarray)
EQ_PAIR(dictCmpFloatarrayV2, dictNotFloatarrayV2, opDictCmpFloatarray)

void pair(BoundTable& t, types::Kind k, const std::string& eqKey, const std::string& neqKey, RowSpec eq,
          RowSpec neq) {
  t.Add(k, eqKey, eq).Returns(rules::Bool);
  t.Add(k, neqKey, neq).Returns(rules::Bool);
}
void pair(BoundTable& t, types::Kind k, types::Kind arg, RowSpec eq, RowSpec neq) {
  pair(t, k, Op("==", arg), Op("!=", arg), eq, neq);
}
void listPair(BoundTable& t, types::Kind elem, RowSpec eq, RowSpec neq) {
  pair(t, types::KindDict, OpList("==", elem), OpList("!=", elem), eq, neq);
}

}  // namespace

void RegisterDictEqualityOps(BoundTable& t) {
  using namespace types;
  pair(t, KindDict, KindNull, ROW(dictCmpNilV2), ROW(dictNotNilV2));
  pair(t, KindDict, KindBool, ROW(dictCmpBoolV2), ROW(dictNotBoolV2));
  pair(t, KindDict, KindInt, ROW(dictCmpIntV2), ROW(dictNotIntV2));
  pair(t, KindDict, KindFloat, ROW(dictCmpFloatV2), ROW(dictNotFloatV2));
  pair(t, KindDict, KindString, ROW(dictCmpStringV2), ROW(dictNotStringV2));
  pair(t, KindDict, KindRegex, ROW(dictCmpRegexV2), ROW(dictNotRegexV2));
  pair(t, KindDict, KindDict, ROW(dictCmpDictV2), ROW(dictNotDictV2));
  pair(t, KindDict, KindArray, ROW(dictCmpArrayV2), ROW(dictNotArrayV2));
  listPair(t, KindString, ROW(dictCmpStringarrayV2), ROW(dictNotStringarrayV2));
  listPair(t, KindRegex, ROW(dictCmpRegexarrayV2), ROW(dictNotRegexarrayV2));
  listPair(t, KindBool, ROW(dictCmpBoolarrayV2), ROW(dictNotBoolarrayV2));
  listPair(t, KindInt, ROW(dictCmpIntarrayV2), ROW(dictNotIntarrayV2));
  listPair(t, KindFloat, ROW(dictCmpFloatarrayV2), ROW(dictNotFloatarrayV2));

  pair(t, KindBool, KindDict, ROW(boolCmpDictV2), ROW(boolNotDictV2));
  pair(t, KindInt, KindDict, ROW(intCmpDictV2), ROW(intNotDictV2));
  pair(t, KindFloat, KindDict, ROW(floatCmpDictV2), ROW(floatNotDictV2));
  pair(t, KindString, KindDict, ROW(stringCmpDictV2), ROW(stringNotDictV2));
  pair(t, KindRegex, KindDict, ROW(regexCmpDictV2), ROW(regexNotDictV2));
}

}  // namespace llx::builtins
