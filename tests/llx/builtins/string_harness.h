// Calls the rows of the string, string-slice and dict families under test the way the dispatch
// does, with any number of arguments (none, one, or the two bounds of inRange).
#pragma once

#include <string>
#include <vector>

#include "op_harness.h"

namespace llx::builtins::testing {

inline const BoundTable& StringTable() {
  static const BoundTable* t = [] {
    auto* table = new BoundTable();
    RegisterStringMethods(*table);
    RegisterStringMatchOps(*table);
    RegisterStringSlices(*table);
    RegisterDictAccess(*table);
    return table;
  }();
  return *t;
}

class StringHarness : public OpHarness {
 public:
  // Computed nulls of these kinds exist in every harness, so a NullOf made on another harness
  // refers to one here too.
  StringHarness() {
    for (auto k : {types::KindString, types::KindRegex, types::KindInt, types::KindArray}) NullOf(k);
  }
  vesk::llx::Chunk ChunkOf(const std::string& key, const std::vector<Primitive>& args) const {
    vesk::llx::Chunk c;
    c.Call = vesk::llx::Chunk_Call::FUNCTION;
    c.Id = key;
    auto& f = c.Function.mut();
    f.Binding = self;
    for (const auto& a : args) f.Args.emplace_back(a);
    return c;
  }
  // The row of the binding's kind under `key`, called with `args`.
  StepResult Run(const RawDataPtr& bind, const std::string& key, const std::vector<Primitive>& args = {}) {
    auto row = StringTable().Lookup(bind->Type, key);
    if (!row) return {nullptr, 0, row.error()};
    return row->f(*e, bind, ChunkOf(key, args), self);
  }
};

// Short forms of values and literals.
inline RawDataPtr Str(const std::string& s) { return StringData(s); }
inline RawDataPtr DictOf(Dict d) { return DictData(std::move(d)); }
inline RawDataPtr DictNull() { return std::make_shared<RawData>(types::KindDict, Value()); }
inline Primitive StrList(const std::vector<std::string>& items) {
  std::vector<vt::Ptr<Primitive>> ps;
  for (const auto& s : items) ps.emplace_back(StringPrimitive(s));
  return ArrayPrimitive(std::move(ps), types::KindString);
}
inline Primitive IntList(const std::vector<int64_t>& items) {
  std::vector<vt::Ptr<Primitive>> ps;
  for (auto i : items) ps.emplace_back(IntPrimitive(i));
  return ArrayPrimitive(std::move(ps), types::KindInt);
}
inline Primitive RegexList(const std::vector<std::string>& items) {
  std::vector<vt::Ptr<Primitive>> ps;
  for (const auto& s : items) ps.emplace_back(RegexPrimitive(s));
  return ArrayPrimitive(std::move(ps), types::KindRegex);
}
inline Primitive DictArg(const Dict& d) {
  auto p = raw2primitive(Value(d), types::KindDict);
  if (!p) throw std::runtime_error(p.error().Message());
  return *p;
}
inline Primitive DictList(const std::vector<Dict>& items) {
  std::vector<vt::Ptr<Primitive>> ps;
  for (const auto& d : items) ps.emplace_back(DictArg(d));
  return ArrayPrimitive(std::move(ps), types::KindDict);
}
// A list of texts as a short display: ["a","b",""].
inline std::string ShowList(const StepResult& r) {
  if (r.err || r.ref || !r.data || r.data->Error || r.data->Value.IsAbsent()) return Show(r);
  const auto* l = std::get_if<ListPtr>(&r.data->Value);
  if (!l || !*l) return Show(r);
  std::string out = "[";
  for (size_t i = 0; i < (*l)->size(); ++i) {
    if (i) out += ",";
    const auto& v = (**l)[i];
    if (const auto* s = std::get_if<std::string>(&v))
      out += "\"" + *s + "\"";
    else
      out += "?";
  }
  return out + "]";
}

}  // namespace llx::builtins::testing
