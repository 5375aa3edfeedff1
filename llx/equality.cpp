/*
 * Builds the table of equality by kind. Each row but time wraps a plain comparison in compare(),
 * which settles absent operands before both values are unwrapped with as<T>, so only a present
 * value in the wrong representation throws. The table is a function-local static, built on the
 * first call and shared by every later one. Time skips compare, so an absent time equals nothing,
 * not even another absent one.
 */
#include "llx/equality.h"

namespace llx {
namespace {

template <class T>
const T* as(const Value& v, const char* kind) {
  // Returns the held T, or throws ValueError naming the held representation and the kind asked
  // for.
  if (const T* p = std::get_if<T>(&v)) return p;
  throw ValueError(std::string("cannot compare ") + ReprName(v) + " as " + kind);
}

// Both absent: equal; one absent: not equal; otherwise the row decides.
template <class T, class Eq>
bool compare(const Value& a, const Value& b, const char* kind, Eq eq) {
  // Absent against 3 is false without unwrapping 3, so a mismatched representation beside an
  // absent value never throws.
  if (a.IsAbsent() || b.IsAbsent()) return a.IsAbsent() && b.IsAbsent();
  return eq(*as<T>(a, kind), *as<T>(b, kind));
}

bool boolEq(const Value& a, const Value& b) {
  return compare<bool>(a, b, "bool", [](bool x, bool y) { return x == y; });
}
bool intEq(const Value& a, const Value& b) {
  return compare<int64_t>(a, b, "int", [](int64_t x, int64_t y) { return x == y; });
}
bool floatEq(const Value& a, const Value& b) {
  // Plain == on doubles: NaN never equals itself, and 0.0 equals -0.0.
  return compare<double>(a, b, "float", [](double x, double y) { return x == y; });
}
bool stringEq(const Value& a, const Value& b) {
  return compare<std::string>(a, b, "string", [](const std::string& x, const std::string& y) { return x == y; });
}
bool regexEq(const Value& a, const Value& b) {
  return compare<std::string>(a, b, "regex", [](const std::string& x, const std::string& y) { return x == y; });
}
bool timeEq(const Value& a, const Value& b) {
  if (a.IsAbsent() || b.IsAbsent()) return false;
  const TimePtr& x = *as<TimePtr>(a, "time");
  const TimePtr& y = *as<TimePtr>(b, "time");
  // A null time pointer on either side is unequal too.
  return x && y && x->Equal(*y);
}
// Score values are score bytes; two are equal when their bytes are.
bool scoreEq(const Value& a, const Value& b) {
  return compare<ScoreBytes>(a, b, "score", [](const ScoreBytes& x, const ScoreBytes& y) { return x == y; });
}

}  // namespace

const std::map<types::Type, EqualityFunc>& EqualityFuncs() {
  static const std::map<types::Type, EqualityFunc> table = {
      {types::KindBool, boolEq},     {types::KindInt, intEq},   {types::KindFloat, floatEq},
      {types::KindString, stringEq}, {types::KindRegex, regexEq}, {types::KindTime, timeEq},
      {types::KindScore, scoreEq},
  };
  return table;
}

}  // namespace llx
