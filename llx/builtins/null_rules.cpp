// The operator helpers, the constant-result handlers, truthiness and number texts.
#include "llx/builtins/null_rules.h"

#include <cmath>

#include "llx/convert.h"
#include "llx/exec/executor.h"
#include "utils/strconv.h"

namespace llx::builtins {

namespace {

using exec::BlockExecutor;
using vesk::llx::Chunk;

// A missing record and a record whose value is absent both count as null, and every null rule
// below treats the two alike.
bool isNull(const RawDataPtr& v) { return !v || v->Value.IsAbsent(); }

// The resolved first argument, or the answer to return at once (pending, failure, no argument).
struct Resolved {
  // Meaningful only when `done` is false; otherwise it is nullptr.
  RawDataPtr arg;
  bool done = false;  // `early` is the answer
  StepResult early;
};

// There are four early exits. A chunk without a first argument and a failed resolution both become
// the step's error. A nonzero reference or missing data is handed back as a pending answer with
// neither data nor error. An argument that resolved to a record carrying its own error turns that
// error into the step's error.
Resolved resolveArg(BlockExecutor& e, const Chunk& chunk, uint64_t ref) {
  const auto* p = firstArg(chunk);
  if (!p) return {nullptr, true, {nullptr, 0, utils::Error::New("exec> operator call without an argument")}};
  StepResult r = e.resolveValue(*p, ref);
  if (r.err) return {nullptr, true, {nullptr, 0, r.err}};
  // The reference from resolveValue is passed through unchanged. It may be 0 when only the data is
  // missing.
  if (r.ref != 0 || !r.data) return {nullptr, true, {nullptr, r.ref, {}}};
  if (r.data->Error) return {nullptr, true, {nullptr, 0, r.data->Error}};
  return {r.data, false, {}};
}

StepResult boolAnswer(bool v) { return {BoolData(v), 0, {}}; }

bool alwaysTrue(const Value&, const Value&) { return true; }
bool alwaysFalse(const Value&, const Value&) { return false; }

}  // namespace

// Returns nullptr when the chunk has no function, the function has no arguments, or the first
// argument slot is empty.
const vesk::llx::Primitive* firstArg(const Chunk& chunk) {
  if (!chunk.Function || chunk.Function->Args.empty() || !chunk.Function->Args[0]) return nullptr;
  return chunk.Function->Args[0].get();
}

StepResult rawboolOpV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref, RawPredicate f) {
  auto r = resolveArg(e, chunk, ref);
  if (r.done) return r.early;
  // A null binding pointer becomes one shared, default-constructed record, so the raw predicate
  // always gets a reference and decides the null case itself.
  static const RawData kNone;
  return boolAnswer(f(bind ? *bind : kNone, *r.arg));
}

StepResult rawboolNotOpV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref,
                          RawPredicate f) {
  auto r = resolveArg(e, chunk, ref);
  if (r.done) return r.early;
  static const RawData kNone;
  return boolAnswer(!f(bind ? *bind : kNone, *r.arg));
}

StepResult boolOpV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref, ValuePredicate f) {
  auto r = resolveArg(e, chunk, ref);
  if (r.done) return r.early;
  // Nulls compare equal to each other: null == null gives true, null == 5 gives false, and (next
  // line) 5 == null gives false. Only two set values reach `f`.
  if (isNull(bind)) return boolAnswer(isNull(r.arg));
  if (isNull(r.arg)) return boolAnswer(false);
  return boolAnswer(f(bind->Value, r.arg->Value));
}

StepResult boolNotOpV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref,
                       ValuePredicate f) {
  auto r = resolveArg(e, chunk, ref);
  if (r.done) return r.early;
  // This is the mirror of boolOpV2: null != null gives false, null != 5 gives true, and 5 != null
  // gives true.
  if (isNull(bind)) return boolAnswer(!isNull(r.arg));
  if (isNull(r.arg)) return boolAnswer(true);
  return boolAnswer(!f(bind->Value, r.arg->Value));
}

namespace {
// Runs only when the left side did not decide the answer. It uses boolOpV2's null rule, and then
// only the argument's truthiness matters.
StepResult afterShortCircuit(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref,
                             Truthiness right) {
  auto r = resolveArg(e, chunk, ref);
  if (r.done) return r.early;
  if (isNull(bind)) return boolAnswer(isNull(r.arg));
  if (isNull(r.arg)) return boolAnswer(false);
  return boolAnswer(right(r.arg->Value));
}
}  // namespace

StepResult boolOrOpV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref, Truthiness left,
                      Truthiness right) {
  // A truthy left side answers at once, so the argument is never resolved and a pending argument
  // cannot hold this up. With a null binding, null || null gives true and null || "x" gives false.
  if (!isNull(bind) && left(bind->Value)) return boolAnswer(true);
  return afterShortCircuit(e, bind, chunk, ref, right);
}

StepResult boolAndOpV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref, Truthiness left,
                       Truthiness right) {
  if (!isNull(bind) && !left(bind->Value)) {
    const auto* p = firstArg(chunk);
    // The argument is a reference when the first byte of its type is the reference kind code. Its
    // value bytes then name the step that is not run. If those bytes don't read as an int, nothing
    // is stored.
    if (p && !p->Type.empty() && static_cast<uint8_t>(p->Type[0]) == types::KindRef.code) {
      auto skipped = bytes2int(p->Value.view());
      if (skipped)
        e.cache().Store(static_cast<uint64_t>(*skipped),
                        exec::StepCache{std::make_shared<RawData>(types::Type(p->Type), Value()), false});
    }
    return boolAnswer(false);
  }
  return afterShortCircuit(e, bind, chunk, ref, right);
}

StepResult dataOpV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref,
                    const types::Type& nullType, ValueCombinator f) {
  auto r = resolveArg(e, chunk, ref);
  if (r.done) return r.early;
  // The combinator runs only when both sides are set. Any null yields a value-less record of
  // `nullType` rather than false.
  if (!isNull(bind) && !isNull(r.arg)) return {f(bind->Value, r.arg->Value), 0, {}};
  return {std::make_shared<RawData>(nullType, Value()), 0, {}};
}

StepResult nonNilDataOpV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref,
                          ValueCombinator f) {
  // The binding is tested before the argument is resolved, so a null binding never waits on the
  // argument.
  if (isNull(bind)) return boolAnswer(false);
  auto r = resolveArg(e, chunk, ref);
  if (r.done) return r.early;
  if (isNull(r.arg)) return boolAnswer(false);
  return {f(bind->Value, r.arg->Value), 0, {}};
}

// With alwaysTrue as the body, two set values always give true; null cases follow boolOpV2.
// chunkEqFalseV2 gives false for two set values, yet null == null is still true.
StepResult chunkEqTrueV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return boolOpV2(e, bind, chunk, ref, alwaysTrue);
}
StepResult chunkEqFalseV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return boolOpV2(e, bind, chunk, ref, alwaysFalse);
}
// These are the negated forms: with alwaysTrue, two set values give false; chunkNeqTrueV2 gives
// true for them.
StepResult chunkNeqFalseV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return boolNotOpV2(e, bind, chunk, ref, alwaysTrue);
}
StepResult chunkNeqTrueV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return boolNotOpV2(e, bind, chunk, ref, alwaysFalse);
}
// Ignores the argument completely; it is never resolved.
StepResult bindingEqNil(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  return boolAnswer(isNull(bind));
}
StepResult bindingNeqNil(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  return boolAnswer(!isNull(bind));
}

bool truthyBool(const Value& v) {
  const auto* b = std::get_if<bool>(&v);
  return b && *b;
}
bool truthyInt(const Value& v) {
  const auto* i = std::get_if<int64_t>(&v);
  return i && *i != 0;
}
bool truthyFloat(const Value& v) {
  const auto* f = std::get_if<double>(&v);
  return f && *f != 0.0;
}
bool truthyString(const Value& v) {
  const auto* s = std::get_if<std::string>(&v);
  return s && !s->empty();
}
bool truthyArray(const Value&) { return true; }

std::string intText(int64_t v) { return utils::FormatInt(v); }
std::string floatText(double v) { return utils::FormatFloat(v, 'f', -1); }

// `out` is written only on success. Parsing is base 10 into 64 bits, so for example "1.5" or
// "0x10" fail.
bool readInt(const std::string& s, int64_t& out) {
  auto r = utils::ParseInt(s, 10, 64);
  if (!r) return false;
  out = *r;
  return true;
}

bool readFloat(const std::string& s, double& out) {
  // Digits may be grouped by single underscores between two digits ("1_000", "0x1_fp0").
  std::string text = s;
  if (s.find('_') != std::string::npos) {
    // One leading sign is skipped so that "-0x1_fp0" is still seen as hex, which lets a–f count as
    // digits next to an underscore.
    size_t start = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    bool hex = s.size() > start + 1 && s[start] == '0' && (s[start + 1] == 'x' || s[start + 1] == 'X');
    auto digit = [hex](char c) {
      return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    };
    text.clear();
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] != '_') {
        text.push_back(s[i]);
        continue;
      }
      // Each underscore needs a digit on both sides of it in the original text. "1__0" fails at
      // the first underscore because its right neighbour is '_'; "_1", "1_" and "0x_1" fail too.
      if (i == 0 || i + 1 >= s.size() || !digit(s[i - 1]) || !digit(s[i + 1])) return false;
    }
  }
  // The text is now free of underscores: "1_000" has become "1000". As with readInt, `out` is
  // untouched on failure.
  auto r = utils::ParseFloat(text, 64);
  if (!r) return false;
  out = *r;
  return true;
}

}  // namespace llx::builtins
