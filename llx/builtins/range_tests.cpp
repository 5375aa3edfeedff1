// "inRange" of ints, floats and number texts.
#include "llx/builtins/range_tests.h"

#include <string>
#include <variant>

#include "llx/builtins/families.h"
#include "llx/builtins/result_types.h"
#include "llx/exec/executor.h"
#include "utils/strconv.h"

namespace llx::builtins {

namespace {

using exec::BlockExecutor;
using vesk::llx::Chunk;

// A missing record and a record with an absent value both count as null.
bool isNull(const RawDataPtr& v) { return !v || v->Value.IsAbsent(); }

// The error rides in a Bool-typed record returned as data; it is not the step's error.
RawDataPtr failed(const char* text) {
  return std::make_shared<RawData>(types::KindBool, Value(), utils::Error::New(text));
}

// A number read from text, a bound, or nothing.
struct Number {
  // kNone means no limit, while kBad means text that failed to parse; inRange turns kBad into an
  // error.
  enum Kind { kNone, kInt, kFloat, kBad } kind = kNone;
  int64_t i = 0;
  double f = 0;
};

// A whole text as a number: a 64-bit decimal integer first, then a float. No blanks allowed.
Number readNumber(const std::string& s) {
  // The int is tried first, so "10" stays an int. "1.5" and "1e3" fail as ints and become floats
  // (1.5 and 1000); text that fails both gives kBad.
  if (auto i = utils::ParseInt(s, 10, 64)) return {Number::kInt, *i, 0};
  if (auto f = utils::ParseFloat(s, 64)) return {Number::kFloat, 0, *f};
  return {Number::kBad, 0, 0};
}

// A bound of the int, float or string kind; any other kind (regex and version texts included)
// sets no limit.
Number boundOf(const RawDataPtr& d) {
  if (isNull(d)) return {};
  // A bound counts only when both its type code and its stored representation match. An int value
  // in a record of another kind sets no limit.
  uint8_t kind = d->Type.NotSet() ? 0 : d->Type.KindCode();
  if (auto* i = std::get_if<int64_t>(&d->Value); i && kind == types::KindInt.code) return {Number::kInt, *i, 0};
  if (auto* f = std::get_if<double>(&d->Value); f && kind == types::KindFloat.code) return {Number::kFloat, 0, *f};
  if (auto* s = std::get_if<std::string>(&d->Value); s && kind == types::KindString.code) return readNumber(*s);
  return {};
}

// The resolved bound at position i, or the answer to return at once.
struct Resolved {
  RawDataPtr value;
  bool done = false;
  StepResult early;
};

Resolved resolveBound(BlockExecutor& e, const Chunk& chunk, size_t i, uint64_t ref) {
  // Indexing is unchecked; callers call hasTwoArgs first.
  const auto& args = chunk.Function->Args;
  // An empty argument slot yields a null value, which boundOf turns into kNone.
  if (!args[i]) return {nullptr, false, {}};  // an argument without value sets no limit
  StepResult r = e.resolveValue(*args[i], ref);
  if (r.err) return {nullptr, true, {nullptr, 0, r.err}};
  // Not ready: wait for it (no reference when this call already waits for it).
  if (r.ref != 0 || !r.data) return {nullptr, true, {nullptr, r.ref, {}}};
  if (r.data->Error) return {nullptr, true, {nullptr, 0, r.data->Error}};
  return {r.data, false, {}};
}

bool hasTwoArgs(const Chunk& chunk) { return chunk.Function && chunk.Function->Args.size() >= 2; }

StepResult malformed() { return {nullptr, 0, utils::Error::New("inRange expects a lower and an upper bound")}; }

// Whether v lies below (dir < 0) or above (dir > 0) the bound.
bool beyond(int64_t v, const Number& b, int dir) {
  // Against a float bound the int is widened. For example, v=3 with lower bound 2.5 tests 2.5 >
  // 3.0, which is false, so 3 is not below it.
  switch (b.kind) {
    case Number::kInt: return dir < 0 ? v < b.i : v > b.i;
    case Number::kFloat: return dir < 0 ? b.f > static_cast<double>(v) : b.f < static_cast<double>(v);
    default: return false;
  }
}
bool beyond(double x, const Number& b, int dir) {
  // An int bound is widened, so the comparison is always made in doubles. Any bound other than int
  // or float limits nothing.
  double f = b.kind == Number::kInt ? static_cast<double>(b.i) : b.f;
  switch (b.kind) {
    case Number::kInt:
    case Number::kFloat: return dir < 0 ? x < f : x > f;
    default: return false;
  }
}

template <class T>
StepResult inRange(BlockExecutor& e, T v, const Chunk& chunk, uint64_t ref) {
  // The lower bound is resolved and checked before the upper one. For example, inRange(0) with
  // bounds 1 and "x" answers false without reading "x", while inRange(5) with the same bounds
  // fails on it.
  if (!hasTwoArgs(chunk)) return malformed();
  auto lo = resolveBound(e, chunk, 0, ref);
  if (lo.done) return lo.early;
  Number min = boundOf(lo.value);
  if (min.kind == Number::kBad) return {failed("failed to parse minimum value of inRange as a number"), 0, {}};
  if (beyond(v, min, -1)) return {SharedFalse(), 0, {}};

  auto hi = resolveBound(e, chunk, 1, ref);
  if (hi.done) return hi.early;
  Number max = boundOf(hi.value);
  if (max.kind == Number::kBad) return {failed("failed to parse maximum value of inRange as a number"), 0, {}};
  if (beyond(v, max, 1)) return {SharedFalse(), 0, {}};
  return {SharedTrue(), 0, {}};
}

StepResult intInRange(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  // A null binding answers false without resolving either bound.
  if (isNull(bind)) return {SharedFalse(), 0, {}};
  auto* v = std::get_if<int64_t>(&bind->Value);
  // A wrong representation is the step's error, unlike a bad bound, which is reported in the data.
  if (!v) return {nullptr, 0, utils::Error::New("incorrect internal data type for inRange, expected int")};
  return int64InRange(e, *v, chunk, ref);
}

StepResult floatInRange(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  if (isNull(bind)) return {SharedFalse(), 0, {}};
  auto* v = std::get_if<double>(&bind->Value);
  if (!v) return {nullptr, 0, utils::Error::New("incorrect internal data type for inRange, expected float")};
  return float64InRange(e, *v, chunk, ref);
}

}  // namespace

StepResult int64InRange(BlockExecutor& e, int64_t v, const Chunk& chunk, uint64_t ref) {
  return inRange(e, v, chunk, ref);
}

StepResult float64InRange(BlockExecutor& e, double v, const Chunk& chunk, uint64_t ref) {
  return inRange(e, v, chunk, ref);
}

StepResult stringInRange(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  if (isNull(bind)) return {SharedFalse(), 0, {}};
  auto* s = std::get_if<std::string>(&bind->Value);
  // The binding is read like a bound text: "42" takes the int path and "4.2" the float path. A
  // non-number, or a string-kind record holding no string, gives an error record.
  Number n = s ? readNumber(*s) : Number{Number::kBad, 0, 0};
  switch (n.kind) {
    case Number::kInt: return int64InRange(e, n.i, chunk, ref);
    case Number::kFloat: return float64InRange(e, n.f, chunk, ref);
    default: return {failed("can only check `inRange` on numbers"), 0, {}};
  }
}

// Rows for strings are added separately, by RegisterStringRangeTests.
void RegisterRangeTests(BoundTable& t) {
  t.Add(types::KindInt, "inRange", ROW(intInRange)).Returns(rules::Bool);
  t.Add(types::KindFloat, "inRange", ROW(floatInRange)).Returns(rules::Bool);
}

void RegisterStringRangeTests(BoundTable& t) {
  t.Add(types::KindString, "inRange", ROW(stringInRange)).Returns(rules::Bool);
}

}  // namespace llx::builtins
