// "==", "!=", "<", ">", "<=", ">=", "epoch" and "inRange" of version values.
#include "llx/builtins/version_ops.h"

#include <vector>

#include "llx/builtins/call_args.h"
#include "llx/builtins/families.h"
#include "llx/builtins/result_types.h"
#include "llx/builtins/null_rules.h"
#include "llx/version.h"

namespace llx::builtins {

namespace {

using exec::BlockExecutor;
using vesk::llx::Chunk;

// The text a side holds: a version or string value, or a dict value that holds a text.
const std::string* textOf(const Value& v) {
  // Version and string values both carry their text as a std::string. Dict content counts only
  // when it holds a text.
  if (const auto* s = std::get_if<std::string>(&v)) return s;
  if (const auto* d = std::get_if<Dict>(&v)) return std::get_if<std::string>(d);
  return nullptr;
}

// A bool value with no content and an attached error, returned as data rather than as a step
// error.
RawDataPtr notComparable() {
  return std::make_shared<RawData>(types::KindBool, Value(),
                                   utils::Error::New("cannot compare a value that holds no text as a version"));
}

// Each comparator becomes its own plain function, so it can be passed as the data callback. When
// either side holds no text, the answer is the error value, not false.
template <bool (*Test)(const std::string&, const std::string&)>
RawDataPtr textOp(const Value& l, const Value& r) {
  const auto *a = textOf(l), *b = textOf(r);
  if (!a || !b) return notComparable();
  return BoolData(Test(*a, *b));
}

// Equality and inequality compare the exact text without parsing it, unlike the four ordering
// comparators, which go through NewVersion.
bool sameText(const std::string& a, const std::string& b) { return a == b; }
bool otherText(const std::string& a, const std::string& b) { return a != b; }

// Both sides are parsed again on every call, and only the sign of Compare is used.
int64_t order(const std::string& a, const std::string& b) { return NewVersion(a).Compare(NewVersion(b)); }
bool before(const std::string& a, const std::string& b) { return order(a, b) < 0; }
bool after(const std::string& a, const std::string& b) { return order(a, b) > 0; }
bool notAfter(const std::string& a, const std::string& b) { return order(a, b) <= 0; }
bool notBefore(const std::string& a, const std::string& b) { return order(a, b) >= 0; }

// The six ASCII whitespace bytes, the same set as isspace in the C locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A text of only spaces gives the empty text.
std::string trimSpace(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

// All six comparison handlers differ only in the comparator passed to textOp.
StepResult versionCmpVersion(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return nonNilDataOpV2(e, bind, chunk, ref, textOp<sameText>);
}
StepResult versionNotVersion(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return nonNilDataOpV2(e, bind, chunk, ref, textOp<otherText>);
}
StepResult versionLTversion(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return nonNilDataOpV2(e, bind, chunk, ref, textOp<before>);
}
StepResult versionGTversion(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return nonNilDataOpV2(e, bind, chunk, ref, textOp<after>);
}
StepResult versionLTEversion(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return nonNilDataOpV2(e, bind, chunk, ref, textOp<notAfter>);
}
StepResult versionGTEversion(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return nonNilDataOpV2(e, bind, chunk, ref, textOp<notBefore>);
}

// A missing binding or an absent value gives an int with no content, carrying the binding's error
// if there is one.
StepResult versionEpoch(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  if (!bind || bind->Value.IsAbsent())
    return {std::make_shared<RawData>(types::KindInt, Value(), bind ? bind->Error : utils::Error()), 0, {}};
  const auto* text = textOf(bind->Value);
  if (!text) return {nullptr, 0, utils::Error::New("incorrect internal data for version type")};
  return {IntData(NewVersion(*text).epoch), 0, {}};
}

StepResult versionInRange(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  if (!bind || bind->Value.IsAbsent())
    return {std::make_shared<RawData>(types::KindBool, Value(), bind ? bind->Error : utils::Error()), 0, {}};

  // All arguments are resolved and checked as strings before the bound version is parsed, so an
  // argument that is not ready or is not a string is reported first.
  std::vector<std::string> constraints;
  for (size_t i = 0, n = argCount(chunk); i < n; ++i) {
    auto r = resolveArgAt(e, chunk, i, ref);
    if (r.done) return r.early;
    const auto* text = std::get_if<std::string>(&r.value->Value);
    if (!text)
      return {nullptr, 0, utils::Error::New("incorrect type for argument in `inRange` call (expected string)")};
    std::string c = trimSpace(*text);
    // A constraint without a leading < or > gets ">= " when it is the first argument and "<= "
    // otherwise. For example, inRange("1.2", "2.0") checks ">= 1.2" and "<= 2.0", while " <3 " is
    // only trimmed to "<3".
    if (c.empty() || (c[0] != '<' && c[0] != '>')) c = (i == 0 ? ">= " : "<= ") + c;
    constraints.push_back(std::move(c));
  }

  const auto* text = textOf(bind->Value);
  if (!text) return {nullptr, 0, utils::Error::New("incorrect internal data for version type")};
  Version v = NewVersion(*text);
  // Only versions that parsed and have epoch 0 are accepted; anything else is an error rather than
  // false.
  if (!v.parsed)
    return {nullptr, 0, utils::Error::New("inRange is only supported on comparable versions (semver or similar)")};
  if (v.epoch != 0)
    return {nullptr, 0, utils::Error::New("inRange is only supported on comparable versions (epoch doesn't work yet)")};

  // Every constraint must hold. The first one that fails answers false, so an invalid constraint
  // after it is never parsed. With no arguments, the answer is true.
  for (const auto& c : constraints) {
    auto parsed = semver::Constraint::Parse(c);
    if (!parsed) return {nullptr, 0, utils::Error::New("inRange was called with an invalid constraint: '" + c + "'")};
    if (!parsed->Check(*v.parsed)) return {SharedFalse(), 0, {}};
  }
  return {SharedTrue(), 0, {}};
}

void RegisterVersionOps(BoundTable& t) {
  using namespace types;
  // A version bound with either a version or a string operand uses the same handlers, since textOf
  // reads both the same way.
  for (Kind arg : {KindVersion, KindString}) {
    t.Add(KindVersion, Op("==", arg), ROW(versionCmpVersion)).Returns(rules::Bool);
    t.Add(KindVersion, Op("!=", arg), ROW(versionNotVersion)).Returns(rules::Bool);
    t.Add(KindVersion, Op("<", arg), ROW(versionLTversion)).Returns(rules::Bool);
    t.Add(KindVersion, Op(">", arg), ROW(versionGTversion)).Returns(rules::Bool);
    t.Add(KindVersion, Op("<=", arg), ROW(versionLTEversion)).Returns(rules::Bool);
    t.Add(KindVersion, Op(">=", arg), ROW(versionGTEversion)).Returns(rules::Bool);
  }
  t.Add(KindVersion, "epoch", ROW(versionEpoch)).NoLabel().Returns(rules::Int);
  t.Add(KindVersion, "inRange", ROW(versionInRange)).Returns(rules::Bool);
}

void RegisterVersionOperandOps(BoundTable& t) {
  using namespace types;
  // The string kind and the dict kind get the same keys, so the start-up parity check holds.
  for (Kind k : {KindString, KindDict}) {
    // Through textOf, a string value or dict content holding a text on the left compares against
    // the version just as a version value would.
    t.Add(k, Op("==", KindVersion), ROW(versionCmpVersion)).Returns(rules::Bool);
    t.Add(k, Op("!=", KindVersion), ROW(versionNotVersion)).Returns(rules::Bool);
    t.Add(k, Op("<", KindVersion), ROW(versionLTversion)).Returns(rules::Bool);
    t.Add(k, Op(">", KindVersion), ROW(versionGTversion)).Returns(rules::Bool);
    t.Add(k, Op("<=", KindVersion), ROW(versionLTEversion)).Returns(rules::Bool);
    t.Add(k, Op(">=", KindVersion), ROW(versionGTEversion)).Returns(rules::Bool);
  }
}

}  // namespace llx::builtins
