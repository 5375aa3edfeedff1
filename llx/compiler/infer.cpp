#include "llx/compiler/infer.h"

#include <set>
#include <string>

#include "llx/builtins/result_types.h"

namespace llx::compiler {

using types::Type;

bool Unchecked(const Type& t) { return t.NotSet() || t.FirstByte() == types::KindAny.code || t == types::KindUnset; }

namespace {

bool in(std::string_view name, std::initializer_list<std::string_view> names) {
  for (auto n : names)
    if (n == name) return true;
  return false;
}

Type childOf(const Type& t) {
  if (t.IsArray() || t.IsMap()) return t.size() > (t.IsMap() ? 2u : 1u) ? t.Child() : Type(types::KindAny);
  if (t.FirstByte() == types::KindDict.code) return types::KindDict;
  return types::KindAny;
}

}  // namespace

Type BoundType(const Type& bind, std::string_view key, std::string_view name, const std::vector<Type>& args,
               const Type& block) {
  std::vector<Type> ruleArgs = args;
  if (!block.NotSet()) ruleArgs.push_back(block);
  if (!Unchecked(bind)) {
    Type t = builtins::BoundResultType(bind, key, ruleArgs);
    if (!t.NotSet()) return t;
  }
  const bool dict = bind.FirstByte() == types::KindDict.code;
  if (in(name, {"==", "!=", "<", "<=", ">", ">=", "&&", "||", "=~", "!~"})) return types::KindBool;
  if (in(name, {"+", "-", "*", "/"})) return Unchecked(bind) ? Type(types::KindAny) : (dict ? Type(types::KindFloat) : bind);
  if (in(name, {"length", "epoch", "seconds", "minutes", "hours", "days", "unix", "version", "prefixLength"}))
    return types::KindInt;
  if (in(name, {"notEmpty", "in", "notIn", "inRange", "containsAll", "containsNone", "contains", "$all", "$any",
                "$one", "$none", "isPublic", "isUnspecified"}))
    return types::KindBool;
  if (in(name, {"where", "$whereNot", "sample", "reverse", "unique", "duplicates", "fieldDuplicates", "difference"}))
    return bind;
  if (in(name, {"[]", "[]?", "first", "last"})) return childOf(bind);
  if (name == "map") return types::Array(block.NotSet() ? Type(types::KindAny) : block);
  if (name == "{}") return bind.IsArray() ? types::Array(types::KindBlock) : Type(types::KindBlock);
  if (name == "keys") return types::Array(types::KindString);
  if (name == "values") return types::Array(childOf(bind));
  if (in(name, {"camelcase", "downcase", "upcase", "trim", "join", "subnet", "prefix", "suffix", "address", "cidr"}))
    return dict && !in(name, {"join"}) ? Type(types::KindDict) : Type(types::KindString);
  if (in(name, {"lines", "split", "find"})) return types::Array(types::KindString);
  if (name == "flat") return bind.IsArray() ? bind : Type(types::KindAny);
  return types::KindAny;
}

Type GlobalType(std::string_view name, const std::vector<Type>& args) {
  // Every global has a rule beside its row; a name without one answers any.
  Type t = builtins::GlobalResultType(name, args);
  return t.NotSet() ? Type(types::KindAny) : t;
}

}  // namespace llx::compiler
