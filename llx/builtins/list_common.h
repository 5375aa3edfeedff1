// Small helpers shared by the list families: reading the three states of a list value (no value
// or a list without storage, something that is not a list, a list of elements), the element type
// of a list type, and the typecast error. The call's arguments are read with call_args.h.
#pragma once

#include <string>
#include <vector>

#include "llx/builtins/builtins.h"
#include "llx/builtins/call_args.h"
#include "llx/convert.h"
#include "llx/rawdata.h"
#include "types/types.h"
#include "utils/multierr/multierr.h"

namespace llx::builtins::listing {

// What a value of a list type holds.
struct ListOf {
  bool null = false;            // no value, or a list without storage
  const List* items = nullptr;  // the elements; nullptr when null or when the value is no list
  bool isList() const { return items != nullptr; }
};

inline ListOf listOf(const RawData& v) {
  if (v.Value.IsAbsent()) return {true, nullptr};
  if (const auto* p = std::get_if<ListPtr>(&v.Value)) {
    if (!*p) return {true, nullptr};
    return {false, p->get()};
  }
  return {false, nullptr};
}

// The element type of a list type (the type without its first byte), dict for dict, and the
// empty type for anything else. Never throws.
inline types::Type elemTypeOf(const types::Type& t) {
  int first = t.FirstByte();
  if (first == types::KindArray.code) return types::Type(std::string_view(t.bytes()).substr(1));
  if (first == types::KindDict.code) return types::Type(types::KindDict);
  return types::Type();
}

inline types::Type listType(const types::Type& elem) {
  return types::Type(std::string(1, static_cast<char>(types::KindArray.code)) + elem.bytes());
}

inline RawDataPtr nullOf(const types::Type& t, utils::Error err = {}) {
  return std::make_shared<RawData>(t, Value(), std::move(err));
}

inline RawDataPtr listValue(const types::Type& t, List items, utils::Error err = {}) {
  return std::make_shared<RawData>(t, Value(MakeList(std::move(items))), std::move(err));
}

inline StepResult fail(std::string text) { return {nullptr, 0, utils::Error::New(std::move(text))}; }
inline StepResult answer(RawDataPtr v) { return {std::move(v), 0, {}}; }

inline StepResult typecastError(const types::Type& t) {
  return fail("failed to typecast " + t.Label() + " into array");
}

inline bool isFunction(const vesk::llx::Primitive* p) {
  return p && !p->Type.empty() && static_cast<uint8_t>(p->Type[0]) == types::KindFunction.code;
}

// The element runs' errors as one: none, or one per distinct text.
inline utils::Error combined(const std::vector<utils::Error>& errors) {
  if (errors.empty()) return {};
  utils::multierr::Errors gathered;
  for (const auto& x : errors) gathered.Add(x);
  return gathered.Deduplicate();
}

}  // namespace llx::builtins::listing
