// Calls the list and map rows the way the dispatch does: the full table of this process (plus the
// string kind's list rows), a block executor of the fake host, and arguments that are literals or
// references to any value placed in the step cache (a list without value, a null list, a map, ...).
#pragma once

#include "op_harness.h"

namespace llx::builtins::testing {

inline const BoundTable& CollectionTable() { return BoundFunctions(); }

class CollectionHarness : public OpHarness {
 public:
  // A reference argument to `v`, stored in the step cache under a reference of its own.
  Primitive Stored(const RawDataPtr& v) {
    uint64_t ref = (self & 0xffffffff00000000ULL) | (0x400 + next_++);
    e->cache().Store(ref, exec::StepCache{v, false});
    return exec::testing::CodeBuilder::RefArg(ref);
  }
  StepResult CallKey(const RawDataPtr& bind, const std::string& key, const Primitive& arg) {
    auto row = CollectionTable().Lookup(bind->Type, key);
    if (!row) return {nullptr, 0, row.error()};
    if (!row->f) return {nullptr, 0, utils::Error::New("no handler")};
    return row->f(*e, bind, MakeChunk(key, arg), self);
  }
  StepResult CallKey(const RawDataPtr& bind, const std::string& key, const RawDataPtr& arg) {
    return CallKey(bind, key, Stored(arg));
  }

 private:
  uint64_t next_ = 0;
};

// Lists in their three states.
inline RawDataPtr NoList(types::Kind elem) { return std::make_shared<RawData>(types::Array(elem), Value()); }
inline RawDataPtr NullList(types::Kind elem) { return std::make_shared<RawData>(types::Array(elem), Value(ListPtr())); }
inline RawDataPtr ListOf(types::Kind elem, List items) { return ArrayData(std::move(items), elem); }

// The elements of a list answer as text: "[1 2 \"a\" null]".
inline std::string Items(const StepResult& r) {
  if (!r.data) return Show(r);
  const auto* l = std::get_if<ListPtr>(&r.data->Value);
  if (!l) return Show(r);
  if (!*l) return "null list";
  std::string out = "[";
  for (const auto& v : **l) {
    if (out.size() > 1) out += " ";
    out += Show(StepResult{std::make_shared<RawData>(types::KindAny, v), 0, {}});
  }
  return out + "]";
}

}  // namespace llx::builtins::testing
