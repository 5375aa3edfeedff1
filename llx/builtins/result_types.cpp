/*
 * Works out, for the compiler, which type a builtin call answers. Bound rows are looked up in the
 * bound-function table and global functions in the global table. Each then gives its fixed type or
 * applies a rule to the binding's and the arguments' types. The rules for lists read element types
 * from the type's own bytes, and the rules for blocks read the last argument. An unset type
 * answers a lookup that found no row, or a row with neither a type nor a rule.
 */
#include "llx/builtins/result_types.h"

namespace llx::builtins {

types::Type BoundResultType(const types::Type& bind, std::string_view key, const std::vector<types::Type>& args) {
  auto row = BoundFunctions().Lookup(bind, key);
  if (!row) return types::Type();
  // A declared Typ wins over the row's rule; Result is called only when Typ is unset.
  if (!row->Typ.NotSet()) return row->Typ;
  if (row->Result) return row->Result(bind, args);
  return types::Type();
}

namespace rules {

namespace {

// A type that says nothing more is any: a bare list's element, a missing block.
Type orAny(Type t) { return t.NotSet() ? Type(types::KindAny) : t; }

// Lists and dicts give their child, or any when it is unset. A map gives its child only when the
// type is longer than two bytes, and any otherwise.
Type elementOf(const Type& t) {
  switch (t.FirstByte()) {
    case types::KindArray.code:
    case types::KindDict.code:
      return orAny(t.Child());
    case types::KindMap.code:
      return t.size() > 2 ? t.Child() : Type(types::KindAny);
    default:
      return types::KindAny;
  }
}

// The block's type is the last argument's type; with no arguments it is any.
Type blockType(const Args& args) { return args.empty() ? Type(types::KindAny) : orAny(args.back()); }

}  // namespace

Type Bool(const Type&, const Args&) { return types::KindBool; }
Type Int(const Type&, const Args&) { return types::KindInt; }
Type Float(const Type&, const Args&) { return types::KindFloat; }
Type String(const Type&, const Args&) { return types::KindString; }
Type Time(const Type&, const Args&) { return types::KindTime; }
Type Dict(const Type&, const Args&) { return types::KindDict; }
Type Any(const Type&, const Args&) { return types::KindAny; }
Type Strings(const Type&, const Args&) { return types::Array(types::KindString); }

Type Same(const Type& bind, const Args&) { return bind; }
Type Elem(const Type& bind, const Args&) { return elementOf(bind); }
Type ListOfElem(const Type& bind, const Args&) { return types::Array(elementOf(bind)); }
Type ListOfBind(const Type& bind, const Args&) { return types::Array(bind); }

Type Flat(const Type& bind, const Args&) {
  // Strips one list level at a time. For example, [][]int gives []int, and a bare list with no
  // element type gives []any.
  Type t = bind;
  while (t.FirstByte() == types::KindArray.code) t = orAny(t.Child());
  return types::Array(t);
}

Type ListOfBlock(const Type&, const Args& args) { return types::Array(blockType(args)); }
Type Block(const Type&, const Args&) { return types::KindBlock; }
Type Blocks(const Type&, const Args&) { return types::Array(types::KindBlock); }

}  // namespace rules

namespace {

using rules::Args;
using types::Type;

// The type the branches at the given positions answer, any when they differ.
Type common(const Args& args, const std::vector<size_t>& at) {
  // The first position in range sets the type, and any later one that differs gives any. Positions
  // past the end are skipped, and if none is in range the answer is any. For example, int and int
  // give int; int and string give any.
  Type t;
  for (size_t i : at) {
    if (i >= args.size()) continue;
    if (t.NotSet()) t = args[i];
    else if (!(t == args[i])) return types::KindAny;
  }
  return t.NotSet() ? Type(types::KindAny) : t;
}

// if(cond, block, cond, block, ..., [else block]): what the blocks answer.
Type ifType(const Type&, const Args& args) {
  // Blocks follow each condition at odd positions, and with an odd argument count the last
  // argument is the else block. Five arguments (c, b, c, b, else) give positions 1, 3 and 4.
  std::vector<size_t> at;
  for (size_t i = 1; i < args.size(); i += 2) at.push_back(i);
  if (args.size() % 2 == 1) at.push_back(args.size() - 1);
  return common(args, at);
}
// switch(subject, cond, block, ...): what the case blocks answer.
Type switchType(const Type&, const Args& args) {
  // Case blocks sit at even positions from 2 on, e.g. subject, c, b, c, b gives positions 2 and 4.
  std::vector<size_t> at;
  for (size_t i = 2; i < args.size(); i += 2) at.push_back(i);
  return common(args, at);
}
// return answers the type of its first argument.
Type firstArg(const Type&, const Args& args) { return args.empty() ? Type(types::KindAny) : args[0]; }
Type scoreType(const Type&, const Args&) { return types::KindScore; }
Type blockType(const Type&, const Args&) { return types::KindBlock; }
Type anyType(const Type&, const Args&) { return types::KindAny; }
Type regexType(const Type&, const Args&) { return types::KindRegex; }
Type versionType(const Type&, const Args&) { return types::KindVersion; }
Type ipType(const Type&, const Args&) { return types::KindIP; }

struct GlobalRule {
  std::string_view name;
  ResultRule rule;
};
// One rule per row of the global table. createResource answers the resource its call type names,
// which only the call knows.
constexpr GlobalRule kGlobalRules[] = {
    {"expect", rules::Bool},     {"if", ifType},           {"switch", switchType},   {"score", scoreType},
    {"typeof", rules::String},   {"{}", blockType},        {"return", firstArg},     {"createResource", anyType},
    {"string", rules::String},   {"$regex", regexType},    {"float", rules::Float},  {"int", rules::Int},
    {"bool", rules::Bool},       {"dict", rules::Dict},    {"version", versionType}, {"ip", ipType},
    {"semver", versionType},
};

}  // namespace

types::Type GlobalResultType(std::string_view name, const std::vector<types::Type>& args) {
  // A name missing from the global table gives unset even if it has a rule here. A name in the
  // table with no rule here also gives unset. Rules are called with an unset binding type.
  if (!GlobalFunctions().Find(name)) return types::Type();
  for (const auto& g : kGlobalRules)
    if (g.name == name) return g.rule(types::Type(), args);
  return types::Type();
}

}  // namespace llx::builtins
