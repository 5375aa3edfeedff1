// The global functions that steer evaluation: if, switch, expect, return, typeof, score, the
// global block call and createResource.
#include <cmath>
#include <cstdint>
#include <string>

#include "llx/builtins/call_args.h"
#include "llx/exec/executor.h"
#include "llx/globals/globals.h"
#include "llx/primitive.h"
#include "llx/score.h"

namespace llx::builtins {

namespace {

using exec::BlockExecutor;
using vesk::llx::Function;
using vesk::llx::Primitive;

// Only a one-byte type matches, so a composite type such as a list of bool never counts as plain
// bool.
bool isExactly(const Primitive& p, types::Kind k) {
  return p.Type.size() == 1 && static_cast<uint8_t>(p.Type[0]) == k.code;
}

bool isExactly(const types::Type& t, types::Kind k) { return t.size() == 1 && t.KindCode() == k.code; }

StepResult fail(std::string text) { return {nullptr, 0, utils::Error::New(std::move(text))}; }

// Runs the block of argument i with the elements of argument i+1 as its arguments. Compiled
// code always gives both; a call that lacks either is answered with an error.
StepResult runBlockAt(BlockExecutor& e, const Function& fn, size_t i, const RawDataPtr& bind, uint64_t ref,
                      const char* what) {
  // Argument i is the block and i+1 its argument array. bind, when non-null, is passed to runBlock
  // together with them.
  if (i + 1 >= fn.Args.size() || !fn.Args[i] || !fn.Args[i + 1])
    return fail(std::string("called ") + what + " with a condition that has no block");
  return e.runBlock(bind, *fn.Args[i], fn.Args[i + 1]->Array, ref);
}

// The first result of a value's truthiness; a value whose truthiness is undecided counts as
// not truthy.
bool truthy(const RawData& v) { return v.IsTruthy().value; }

}  // namespace

// Arguments come in triples of condition, block and block arguments, optionally followed by a pair
// for the else block. With n=5 the loop tests argument 0 only; if it is falsy, i stops at 3 and
// arguments 3 and 4 run as the else block. With n=3 and a falsy condition, the result is null.
StepResult ifCallV2(BlockExecutor& e, const Function& fn, uint64_t ref) {
  const size_t n = fn.Args.size();
  if (n < 3) return fail("Called if with " + std::to_string(n) + " arguments, expected at least 3");
  size_t i = 0;
  for (; i + 2 < n; i += 3) {
    StepResult c = e.resolveValue(argAt(fn, i), ref);
    if (c.ref != 0 || !c.data) return c;
    // A condition that resolved to a value carrying an error ends the if with that error and a
    // null value; no block runs.
    if (c.data->Error) return {SharedNull(), 0, c.data->Error};
    if (truthy(*c.data)) return runBlockAt(e, fn, i + 1, nullptr, ref, "if");
  }
  if (i == n) return {SharedNull(), 0, {}};
  // One argument after the last triple is a condition without its block.
  if (n - i == 1) return fail("called if with a condition that has no block");
  return runBlockAt(e, fn, i, nullptr, ref, "if");
}

// Argument 0 is the subject, or an unset literal when there is none, and cases are triples from
// argument 1. For n=7 the cases start at arguments 1 and 4. Any case whose condition primitive is
// exactly bool-typed is the default marker: it is never evaluated, and if several appear the last
// one wins.
StepResult switchCallV2(BlockExecutor& e, const Function& fn, uint64_t ref) {
  const size_t n = fn.Args.size();
  if (n < 2) return fail("called switch with no arguments, expected at least one case statement");
  RawDataPtr subject;
  const Primitive& subj = argAt(fn, 0);
  if (!isExactly(subj, types::KindUnset)) {
    StepResult s = e.resolveValue(subj, ref);
    if (s.ref != 0 || s.err || !s.data) return s;
    subject = s.data;
  }
  size_t def = 0;
  bool hasDefault = false;
  for (size_t i = 1; i + 2 < n; i += 3) {
    const Primitive& cond = argAt(fn, i);
    if (isExactly(cond, types::KindBool)) {
      def = i;
      hasDefault = true;
      continue;
    }
    StepResult c = e.resolveValue(cond, ref);
    if (c.ref != 0 || c.err || !c.data) return c;
    // The first truthy case runs with the subject bound; the default block runs without it.
    if (truthy(*c.data)) return runBlockAt(e, fn, i + 1, subject, ref, "switch");
  }
  if (!hasDefault) return {SharedNull(), 0, {}};
  return runBlockAt(e, fn, def + 1, nullptr, ref, "switch");
}

StepResult expectV2(BlockExecutor& e, const Function& fn, uint64_t ref) {
  const size_t n = fn.Args.size();
  if (n != 1) return fail("Called expect with " + std::to_string(n) + " arguments, expected 1");
  StepResult r = e.resolveValue(argAt(fn, 0), ref);
  // With data present, the result is returned even when it carries an error, provided its type is
  // exactly bool.
  if (!r.data) return r;
  if (isExactly(r.data->Type, types::KindBool)) return r;
  return fail("called expect body with wrong type, it should be a boolean (type mismatch)");
}

StepResult returnCallV2(BlockExecutor& e, const Function& fn, uint64_t ref) {
  if (fn.Args.empty()) return fail("Called `return` with 0 arguments, expected one");
  // Only the first argument is resolved; any others are ignored.
  return e.resolveValue(argAt(fn, 0), ref);
}

StepResult typeofCallV2(BlockExecutor& e, const Function& fn, uint64_t ref) {
  const size_t n = fn.Args.size();
  if (n != 1) return fail("Called `typeof` with " + std::to_string(n) + " arguments, expected one");
  StepResult r = e.resolveValue(argAt(fn, 0), ref);
  if (r.ref != 0 || r.err || !r.data) return r;
  // For example, an integer argument answers the text of the int type's label.
  return {StringData(r.data->Type.Label()), 0, {}};
}

StepResult scoreCallV2(BlockExecutor& e, const Function& fn, uint64_t ref) {
  const size_t n = fn.Args.size();
  if (n != 1) return fail("Called `score` with " + std::to_string(n) + " arguments, expected one");
  StepResult r = e.resolveValue(argAt(fn, 0), ref);
  if (r.ref != 0 || r.err || !r.data) return r;
  const RawData& v = *r.data;
  std::string bytes;
  // A value of the kind without a value of that kind's representation has no score, like a
  // value of any other kind.
  if (isExactly(v.Type, types::KindInt)) {
    if (const auto* i = std::get_if<int64_t>(&v.Value)) {
      // The integer keeps only its low 32 bits, read as signed: 2^32 + 5 gives 5, and 3000000000
      // gives -1294967296.
      auto s = scoreVector(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*i))));
      if (!s) return {nullptr, 0, s.error()};
      bytes = *s;
    }
  } else if (isExactly(v.Type, types::KindFloat)) {
    if (const auto* f = std::get_if<double>(&v.Value)) {
      double t = std::trunc(*f);
      // NaN and truncated values outside the int32 range all score as INT32_MIN; 1e10 does, while
      // 7.9 scores as 7.
      int32_t n32 = INT32_MIN;
      if (!std::isnan(t) && t >= static_cast<double>(INT32_MIN) && t <= static_cast<double>(INT32_MAX))
        n32 = static_cast<int32_t>(t);
      auto s = scoreVector(n32);
      if (!s) return {nullptr, 0, s.error()};
      bytes = *s;
    }
  } else if (isExactly(v.Type, types::KindString)) {
    if (const auto* text = std::get_if<std::string>(&v.Value)) {
      auto s = scoreString(*text);
      if (!s) return {nullptr, 0, s.error()};
      bytes = *s;
    }
  }
  // Kinds other than int, float and string give score data with empty bytes.
  return {ScoreData(std::move(bytes)), 0, {}};
}

StepResult blockV2(BlockExecutor& /*e*/, const Function& fn, uint64_t /*ref*/) {
  const size_t n = fn.Args.size();
  if (n != 1) return fail("Called block with " + std::to_string(n) + " arguments, expected 1");
  return fail("NOT YET BLOCK CALL");
}

StepResult globalCreateResource(BlockExecutor& e, const Function& fn, uint64_t ref) {
  const size_t n = fn.Args.size();
  // The first argument must be a ref, and the remaining arguments come in twos, so the total count
  // is odd.
  if (n % 2 == 0) return fail("called `createResource` with invalid number of arguments");
  if (!RefV2(argAt(fn, 0)).second) return fail("called `createResource` with invalid arguments: expected ref");
  types::Type t(fn.Type);
  if (!t.IsResource()) return fail("cannot determine type name of " + t.Label());
  Function call;
  call.Type = fn.Type;
  call.Args.assign(fn.Args.begin() + 1, fn.Args.end());
  // The resource name is the type's bytes after the leading kind byte. The call passed on carries
  // the same type with the ref argument removed.
  return e.createResource(t.bytes().substr(1), call, ref);
}

void RegisterControlGlobals(GlobalTable& t) {
  GLOBAL(t, "expect", expectV2);
  GLOBAL(t, "if", ifCallV2);
  GLOBAL(t, "switch", switchCallV2);
  GLOBAL(t, "score", scoreCallV2);
  GLOBAL(t, "typeof", typeofCallV2);
  // "{}" is the name under which the global block call is looked up.
  GLOBAL(t, "{}", blockV2);
  GLOBAL(t, "return", returnCallV2);
  GLOBAL(t, "createResource", globalCreateResource);
}

}  // namespace llx::builtins
