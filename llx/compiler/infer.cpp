#include "llx/compiler/infer.h"

#include <string>

#include "llx/builtins/result_types.h"

namespace llx::compiler {

using types::Type;

bool Unchecked(const Type& t) { return t.NotSet() || t.FirstByte() == types::KindAny.code || t == types::KindUnset; }

Type BoundType(const Type& bind, std::string_view key, const std::vector<Type>& args, const Type& block) {
  std::vector<Type> ruleArgs = args;
  if (!block.NotSet()) ruleArgs.push_back(block);
  if (!Unchecked(bind)) {
    Type t = builtins::BoundResultType(bind, key, ruleArgs);
    return t.NotSet() ? Type(types::KindAny) : t;
  }
  // The dict's row of the name, typed by the argument as a typed call's would be; its rule applied
  // to the unknown binding, so that what follows the binding's type stays unknown.
  const auto* rows = builtins::BoundFunctions().Kind(types::KindDict.code);
  const builtins::Row* row = nullptr;
  auto find = [&](const std::string& k) {
    if (row || !rows) return;
    if (auto it = rows->find(k); it != rows->end()) row = &it->second;
  };
  find(std::string(key));
  if (!args.empty()) {
    Type a = Unchecked(args[0]) ? Type(types::KindDict) : args[0];
    find(std::string(key) + a.bytes());
    if (a.IsArray() && a.size() > 1) find(std::string(key) + a.bytes().substr(0, 2));
    if (a.size() > 1) find(std::string(key) + a.bytes().substr(0, 1));
  }
  if (!row) return types::KindAny;
  if (!row->Typ.NotSet()) return row->Typ;
  Type t = row->Result ? row->Result(bind.NotSet() ? Type(types::KindAny) : bind, ruleArgs) : Type();
  return t.NotSet() ? Type(types::KindAny) : t;
}

Type GlobalType(std::string_view name, const std::vector<Type>& args) {
  // Every global has a rule beside its row; a name without one answers any.
  Type t = builtins::GlobalResultType(name, args);
  return t.NotSet() ? Type(types::KindAny) : t;
}

}  // namespace llx::compiler
