// Small helpers for the dict builtin tests: dict content built inline, its short text, dict
// arguments as primitives, and calls of a dict row with any number of arguments.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "llx/builtins/dict_content.h"
#include "llx/convert.h"
#include "op_harness.h"

namespace llx::builtins::testing {

inline Dict DNull() { return Dict(); }
inline Dict D(int64_t v) { return Dict(v); }
inline Dict D(int v) { return Dict(static_cast<int64_t>(v)); }
inline Dict D(double v) { return Dict(v); }
inline Dict D(bool v) { return Dict(v); }
inline Dict D(const char* v) { return Dict(std::string(v)); }
inline Dict L(std::initializer_list<Dict> items) { return Dict(MakeDictList(DictList(items))); }
inline Dict M(std::initializer_list<std::pair<const std::string, Dict>> items) {
  return Dict(MakeDictMap(DictMap(items)));
}
inline RawDataPtr DictOf(const Dict& d) {
  return std::make_shared<RawData>(types::KindDict, d.IsAbsent() ? Value() : Value(d));
}

// A dict literal argument.
inline Primitive DictArg(const Dict& d) {
  Primitive p;
  p.Type = std::string(1, static_cast<char>(types::KindDict.code));
  if (d.IsAbsent()) return p;
  auto bytes = dict2bytes(d);
  if (!bytes) throw std::runtime_error(bytes.error().Message());
  p.Value = *bytes;
  return p;
}
inline Primitive PrimList(types::Kind elem, std::initializer_list<Primitive> items) {
  std::vector<PrimitivePtr> ps;
  for (const auto& p : items) ps.emplace_back(p);
  return ArrayPrimitive(std::move(ps), elem);
}
inline Primitive StrList(std::initializer_list<const char*> items) {
  std::vector<PrimitivePtr> ps;
  for (const char* s : items) ps.emplace_back(StringPrimitive(s));
  return ArrayPrimitive(std::move(ps), types::KindString);
}

// Short text of dict content: 1, 2.5, "a", true, null, [..], {a:..}.
inline std::string Text(const Dict& d) {
  if (d.IsAbsent()) return "null";
  if (auto* b = std::get_if<bool>(&d)) return *b ? "true" : "false";
  if (auto* i = std::get_if<int64_t>(&d)) return std::to_string(*i);
  if (auto* f = std::get_if<double>(&d)) return utils::FormatFloat(*f, 'g', -1);
  if (auto* s = std::get_if<std::string>(&d)) return "\"" + *s + "\"";
  if (auto* l = std::get_if<DictListPtr>(&d)) {
    std::string out = "[";
    if (*l)
      for (size_t i = 0; i < (*l)->size(); ++i) out += (i ? "," : "") + Text((**l)[i]);
    return out + "]";
  }
  if (auto* m = std::get_if<DictMapPtr>(&d)) {
    std::string out = "{";
    bool first = true;
    if (*m)
      for (const auto& [k, v] : **m) {
        out += (first ? "" : ",") + k + ":" + Text(v);
        first = false;
      }
    return out + "}";
  }
  return "?";
}

// A handler's answer as text: dict and list values by content, the rest as Show does.
inline std::string ShowD(const StepResult& r) {
  if (!r.err && r.ref == 0 && r.data && !r.data->Error) {
    if (auto* d = std::get_if<Dict>(&r.data->Value)) return Text(*d);
    if (auto* l = std::get_if<ListPtr>(&r.data->Value); l && *l) {
      std::string out = "list[";
      for (size_t i = 0; i < (*l)->size(); ++i) {
        const Value& v = (**l)[i];
        out += (i ? "," : "");
        if (auto* s = std::get_if<std::string>(&v)) {
          out += "\"" + *s + "\"";
        } else {
          out += Text(dictc::FromValue(v));
        }
      }
      return out + "]";
    }
  }
  return Show(r);
}

// Calls the dict row `key` of the process's table with the arguments, as the dispatch does.
inline StepResult CallDict(OpHarness& h, const RawDataPtr& bind, const std::string& key, std::vector<Primitive> args) {
  auto row = BoundFunctions().Lookup(types::KindDict, key);
  if (!row) return {nullptr, 0, row.error()};
  vesk::llx::Chunk c;
  c.Call = vesk::llx::Chunk_Call::FUNCTION;
  c.Id = key;
  auto& f = c.Function.mut();
  f.Binding = h.self;
  for (auto& a : args) f.Args.emplace_back(std::move(a));
  return row->f(*h.e, bind, c, h.self);
}

}  // namespace llx::builtins::testing
