// Calls the "inRange" rows and the time methods with any number of arguments, through a table of
// just these families and the executor of OpHarness.
#pragma once

#include <vector>

#include "llx/builtins/range_tests.h"
#include "op_harness.h"

namespace llx::builtins::testing {

inline const BoundTable& RangeTimeTable() {
  static const BoundTable* t = [] {
    auto* table = new BoundTable();
    RegisterRangeTests(*table);
    RegisterStringRangeTests(*table);
    RegisterTimeMethods(*table);
    return table;
  }();
  return *t;
}

inline vesk::llx::Chunk ChunkOf(const std::string& key, uint64_t self, const std::vector<Primitive>& args) {
  vesk::llx::Chunk c;
  c.Call = vesk::llx::Chunk_Call::FUNCTION;
  c.Id = key;
  auto& f = c.Function.mut();
  f.Binding = self;
  for (const auto& a : args) f.Args.emplace_back(a);
  return c;
}

// The row of the binding's kind under `key`, called with `args`.
inline StepResult CallWith(OpHarness& h, const RawDataPtr& bind, const std::string& key,
                           const std::vector<Primitive>& args) {
  auto row = RangeTimeTable().Lookup(bind->Type, key);
  if (!row) return {nullptr, 0, row.error()};
  return row->f(*h.e, bind, ChunkOf(key, h.self, args), h.self);
}

}  // namespace llx::builtins::testing
