// List functions that the dict kind reuses: flattening nested lists and testing whether every
// element is a text found in a list of texts.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "llx/builtins/builtins.h"
#include "llx/rawdata.h"

namespace llx::builtins {

// A list value's elements with every nested list replaced by its elements, at any depth; a value
// that is no list is one element of its own (a null stays one null element).
List flatten(const Value& v);

// The walk behind flatten, for lists of any element representation (typed list values, dict
// content): appends to `out` the elements of `items` in order, each nested list replaced by its
// own flattened elements. `listOf(x)` gives the elements of x when x is a list (an empty list for
// one without storage) and nullptr otherwise. The walk keeps its own stack, so the nesting depth
// is the data's alone: no depth makes it overflow the call stack.
template <class T, class ListOfFn>
void flattenInto(const std::vector<T>& items, ListOfFn listOf, std::vector<T>& out) {
  std::vector<std::pair<const std::vector<T>*, size_t>> stack;
  stack.emplace_back(&items, 0);
  while (!stack.empty()) {
    auto& [list, pos] = stack.back();
    if (pos == list->size()) {
      stack.pop_back();
      continue;
    }
    const T& x = (*list)[pos++];
    if (const std::vector<T>* inner = listOf(x)) {
      stack.emplace_back(inner, 0);
    } else {
      out.push_back(x);
    }
  }
}

// "in": true when every bound element is a text found in the argument's list of texts. The bound
// value may be a list or a dict value holding a list.
StepResult anyArrayInStringArray(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk,
                                 uint64_t ref);
// "notIn": as "in" with true and false swapped; every other answer passes unchanged.
StepResult anyArrayNotInStringArray(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk,
                                    uint64_t ref);

}  // namespace llx::builtins
