// Small makers for the dict operator tests: dict values and dict arguments of every content, typed
// list arguments, and a call of a row of the dict operator families by its key.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "op_harness.h"

namespace llx::builtins::testing {

inline const BoundTable& DictOpsTable() {
  static const BoundTable* t = [] {
    auto* table = new BoundTable();
    RegisterDictEqualityOps(*table);
    RegisterDictOrderingOps(*table);
    RegisterDictLogicalOps(*table);
    RegisterDictArithmeticOps(*table);
    RegisterDictAccess(*table);  // the dict's "==" and "!=" empty
    return table;
  }();
  return *t;
}

// Dict content.
inline Dict DI(int64_t v) { return Dict(v); }
inline Dict DF(double v) { return Dict(v); }
inline Dict DS(std::string v) { return Dict(std::move(v)); }
inline Dict DB(bool v) { return Dict(v); }
inline Dict DN() { return Dict(); }
inline Dict DL(std::initializer_list<Dict> items) { return Dict(MakeDictList(DictList(items))); }
inline Dict DM(std::initializer_list<std::pair<const std::string, Dict>> items) {
  return Dict(MakeDictMap(DictMap(items)));
}

// A dict value holding the content (a null content included).
inline RawDataPtr Dv(Dict d) { return DictData(std::move(d)); }
// A dict literal argument; a null content decodes to a dict holding null.
inline vesk::llx::Primitive DictArg(const Dict& d) {
  auto p = raw2primitive(Value(d), types::KindDict);
  if (!p) throw std::runtime_error(p.error().Message());
  return *p;
}
// A typed list literal of the element kind.
inline vesk::llx::Primitive ListArg(types::Kind elem, std::vector<vesk::llx::Primitive> items) {
  std::vector<vt::Ptr<vesk::llx::Primitive>> ptrs;
  for (auto& p : items) ptrs.emplace_back(std::move(p));
  return ArrayPrimitive(std::move(ptrs), elem);
}
// A text-keyed map literal of ints.
inline vesk::llx::Primitive IntMapArg(std::initializer_list<std::pair<const std::string, int64_t>> items) {
  Map m;
  for (const auto& [k, v] : items) m.emplace(k, Value(v));
  auto p = raw2primitive(Value(MakeMap(std::move(m))), types::Map(types::KindString, types::KindInt));
  if (!p) throw std::runtime_error(p.error().Message());
  return *p;
}

// The key bytes of an argument type: one kind, or a list of the element kind.
inline std::string K(types::Kind k) { return std::string(1, static_cast<char>(k.code)); }
inline std::string LK(types::Kind elem) { return K(types::KindArray) + K(elem); }

// Calls the row (binding's kind, op + argument type bytes) of the dict operator families.
inline StepResult CallDictOp(OpHarness& h, const RawDataPtr& bind, const std::string& op, const std::string& argType,
                             const vesk::llx::Primitive& arg) {
  std::string key = op + argType;
  auto row = DictOpsTable().Lookup(bind->Type, key);
  if (!row) return {nullptr, 0, row.error()};
  return row->f(*h.e, bind, h.MakeChunk(key, arg), h.self);
}

}  // namespace llx::builtins::testing
