// The "==" of string slices: the text that a dict "where" hands its block. It does not test
// equality: it answers the matched text when the slice contains the right operand, and the empty
// text otherwise, so that the block's result is truthy exactly when something was found.
#include "llx/builtins/families.h"
#include "llx/builtins/result_types.h"
#include "llx/builtins/null_rules.h"
#include "llx/builtins/string_methods.h"

namespace llx::builtins {

namespace {

using exec::BlockExecutor;
using vesk::llx::Chunk;

RawDataPtr containsString(const Value& bind, const Value& arg) {
  const auto* s = std::get_if<std::string>(&bind);
  const auto* needle = std::get_if<std::string>(&arg);
  if (s && needle && s->find(*needle) != std::string::npos) return StringData(*needle);
  return StringData("");
}

RawDataPtr containsDict(const Value& bind, const Value& arg) {
  const auto* s = std::get_if<std::string>(&bind);
  if (s && opStringContainsDict(*s, arg).first) return StringData(*s);
  return StringData("");
}

RawDataPtr containsAnyString(const Value& bind, const Value& arg) {
  const auto* s = std::get_if<std::string>(&bind);
  const auto* items = std::get_if<ListPtr>(&arg);
  if (s && items && *items)
    for (const auto& item : **items) {
      const auto* needle = std::get_if<std::string>(&item);
      if (needle && s->find(*needle) != std::string::npos) return StringData(*needle);
    }
  return StringData("");
}

StepResult stringsliceEqString(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return dataOpV2(e, bind, chunk, ref, types::KindString, containsString);
}

StepResult stringsliceEqDict(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return dataOpV2(e, bind, chunk, ref, types::KindString, containsDict);
}

StepResult stringsliceEqArrayString(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return dataOpV2(e, bind, chunk, ref, types::KindString, containsAnyString);
}

}  // namespace

void RegisterStringSlices(BoundTable& t) {
  t.Add(types::KindStringSlice, Op("==", types::KindString), ROW(stringsliceEqString)).Returns(rules::String);
  t.Add(types::KindStringSlice, Op("==", types::KindDict), ROW(stringsliceEqDict)).Returns(rules::String);
  t.Add(types::KindStringSlice, OpList("==", types::KindString), ROW(stringsliceEqArrayString)).Returns(rules::String);
}

}  // namespace llx::builtins
