// Calls list handlers the way the dispatch does (see op_harness.h), with calls of any number of
// arguments, list values made from plain numbers and texts, and a short text of an answer.
#pragma once

#include <string>
#include <vector>

#include "llx/builtins/list_access.h"
#include "llx/builtins/list_transforms.h"
#include "op_harness.h"

namespace llx::builtins::testing {

// Built on first use from the access and transform registrations; the function-local static makes
// that happen once. The table is allocated and never deleted, so it stays valid for every test in
// the process.
inline const BoundTable& ListTable() {
  static const BoundTable* t = [] {
    auto* table = new BoundTable();
    RegisterListAccess(*table);
    RegisterListTransforms(*table);
    return table;
  }();
  return *t;
}

// For example, KindInt gives the `[]int` type.
inline types::Type ListOfType(types::Kind k) { return types::Array(types::Type(k)); }

// `Ints({})` gives an empty but real list, which is distinct from `NullList`.
inline RawDataPtr Ints(const std::vector<int64_t>& v) {
  List l;
  for (int64_t x : v) l.emplace_back(x);
  return ArrayData(std::move(l), types::KindInt);
}
inline RawDataPtr Strs(const std::vector<std::string>& v) {
  List l;
  for (const auto& x : v) l.emplace_back(x);
  return ArrayData(std::move(l), types::KindString);
}
// A list-typed value holding no list at all; ShowList leaves it to Show, which renders it as "null
// []int".
inline RawDataPtr NullList(types::Kind elem) { return std::make_shared<RawData>(ListOfType(elem), Value()); }

// The argument-side counterparts of Ints and Strs: one primitive per item, inside an array
// primitive of that element kind.
inline Primitive IntsArg(const std::vector<int64_t>& v) {
  std::vector<PrimitivePtr> items;
  for (int64_t x : v) items.emplace_back(IntPrimitive(x));
  return ArrayPrimitive(std::move(items), types::KindInt);
}
inline Primitive StrsArg(const std::vector<std::string>& v) {
  std::vector<PrimitivePtr> items;
  for (const auto& x : v) items.emplace_back(StringPrimitive(x));
  return ArrayPrimitive(std::move(items), types::KindString);
}

// One element as text: numbers and booleans plainly, texts quoted, a null as "null".
inline std::string ShowElement(const Value& v) {
  // Absence is tested first, so a null element shows as "null" before any kind is tried.
  if (v.IsAbsent()) return "null";
  if (auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  // The tests rely on this giving "0" for 0.0, "-0" for -0.0, "1.5" and "NaN".
  if (auto* f = std::get_if<double>(&v)) return utils::FormatFloat(*f, 'g', -1);
  if (auto* s = std::get_if<std::string>(&v)) return "\"" + *s + "\"";
  if (auto* l = std::get_if<ListPtr>(&v)) {
    // A list element holding an empty ListPtr is told apart from a null element.
    if (!*l) return "null list";
    std::string out = "[";
    for (size_t i = 0; i < (*l)->size(); ++i) out += (i ? " " : "") + ShowElement((**l)[i]);
    return out + "]";
  }
  // Kinds with no case here, such as times, show as "?".
  return "?";
}

// As Show, with lists as "[1 2 3]" after their type's label ("[]int [1 2]").
inline std::string ShowList(const StepResult& r) {
  // Only a plain answer holding a list gets its type label. Errors, waits, references and null
  // lists fall back to Show.
  if (!r.err && r.ref == 0 && r.data && !r.data->Error && std::holds_alternative<ListPtr>(r.data->Value))
    return r.data->Type.Label() + " " + ShowElement(r.data->Value);
  return Show(r);
}

class ListHarness : public OpHarness {
 public:
  // The chunk looks like a dispatched function call: its Id is the row key, its binding is the
  // harness's own step, the declared type is stored as bytes, and the arguments are moved in
  // order.
  vesk::llx::Chunk ChunkOf(const std::string& key, std::vector<Primitive> args,
                           const types::Type& type = types::KindAny) const {
    vesk::llx::Chunk c;
    c.Call = vesk::llx::Chunk_Call::FUNCTION;
    c.Id = key;
    auto& f = c.Function.mut();
    f.Binding = self;
    f.Type = type.bytes();
    for (auto& a : args) f.Args.emplace_back(std::move(a));
    return c;
  }
  StepResult Call(const RawDataPtr& bind, const std::string& key, std::vector<Primitive> args = {},
                  const types::Type& type = types::KindAny) {
    // The row is looked up by the bound value's declared type. An unknown key answers the lookup
    // error instead of calling anything.
    auto row = ListTable().Lookup(bind->Type, key);
    if (!row) return {nullptr, 0, row.error()};
    // The row runs with the harness's executor and self reference, as the dispatch would run it.
    return row->f(*e, bind, ChunkOf(key, std::move(args), type), self);
  }
  std::string Run(const RawDataPtr& bind, const std::string& key, std::vector<Primitive> args = {},
                  const types::Type& type = types::KindAny) {
    return ShowList(Call(bind, key, std::move(args), type));
  }
};

}  // namespace llx::builtins::testing
