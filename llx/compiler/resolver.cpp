/*
 * Compiles each parsed statement into chunks through the Emitter, checking names and types against
 * the resource schema, the props in Options and the builtin tables. Statement runs stmt, which
 * sends each node through expr to a handler for its kind. Every handler gives back a Value: either
 * a constant that has not been written yet or a chunk reference. Block methods and `if` branches
 * open new emitter blocks whose Scope links to the enclosing one, which is how `_` and `key` are
 * found. Errors go to Diagnostics as they are found and yield kBad, so sibling errors are still
 * collected. Compilation stops once the diagnostics are full or the tooLarge_ latch is set.
 * ReserveLabels counts a statement's label bytes and should run before Statement, because
 * compiling list and map literals frees their element subtrees.
 */
#include "llx/compiler/resolver.h"

#include <re2/re2.h>

#include <algorithm>
#include <set>

#include "llx/builtins/builtins.h"
#include "llx/compiler/infer.h"
#include "llx/primitive.h"

namespace llx::compiler {

namespace {

using types::Type;

// What an expression compiled to: a constant not written yet (it goes inline where an argument
// takes it), or the chunk that computes it.
struct Value {
  // False only in kBad, the default Value, which every failed compile returns after its error has
  // been reported.
  bool ok = false;
  Type type;
  // When set, prim holds the value and ref is unused; otherwise ref is the chunk that computes it.
  bool isConst = false;
  Primitive prim;
  uint64_t ref = 0;
  // Set by nested for list and map literals: [[1]] has levels 2, because the inner list has 1 and
  // the outer adds one. Scalars and chunks keep 0.
  int levels = 0;  // of a constant: how deep lists and maps nest in it
};

// A pending literal: ref stays 0 and levels 0 until nested sets them.
Value constant(Primitive p, Type t) {
  Value v;
  v.ok = true;
  v.isConst = true;
  v.prim = std::move(p);
  v.type = std::move(t);
  return v;
}

// A computed value: isConst stays false, so bind and arg pass ref.
Value chunk(uint64_t ref, Type t) {
  Value v;
  v.ok = true;
  v.ref = ref;
  v.type = std::move(t);
  return v;
}

// Shared failure result; ok is false and every other field is default.
const Value kBad;

// A block being compiled. A block of an `if` has no value of its own: `_` there is the
// enclosing block's.
struct Scope {
  // The emitter block that chunks of this scope are written into.
  uint64_t block = Emitter::kMainBlock;
  // Points at a Scope on an enclosing caller's stack, so an inner Scope lives only for the call
  // that made it.
  const Scope* parent = nullptr;
  // False for the main scope and for `if` branches, so paramScope skips them and finds the
  // enclosing block's `_`.
  bool hasParam = false;
  Value param;
  bool hasKey = false;  // a block over a map's entries: `key` is the entry's key
  Value key;
};

// An ASCII letter first, then letters, digits or `_`. For example "where" passes, while "_" and
// any key holding type bytes fail.
bool isName(std::string_view k) {
  if (k.empty() || !((k[0] >= 'a' && k[0] <= 'z') || (k[0] >= 'A' && k[0] <= 'Z'))) return false;
  for (char c : k)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// Strips only space, tab, newline and carriage return from both ends.
std::string_view trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\n' || s[a] == '\r')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\n' || s[b - 1] == '\r')) --b;
  return s.substr(a, b - a);
}

}  // namespace

// Holds the per-query state behind Resolver. It writes chunks into the emitter and errors into
// diagnostics.
class Resolver::Impl {
 public:
  // schema_ falls back to the empty_ member, so it is never null and lookups on a query without a
  // schema simply find nothing.
  Impl(std::string_view src, const Options& opts, Diagnostics& d, Emitter& em)
      : src_(src), opts_(opts), d_(d), em_(em), schema_(opts.schema ? opts.schema : &empty_) {}

  // Each statement is labelled with its text, and so are the statements of its blocks and the
  // conditions of block calls, whose texts hold those around them: a block nested 200 deep around
  // a long string holds that string 200 times, in labels made on the way out of the nesting. They
  // are all counted here, before any is made.
  void ReserveLabels(const Node& statement) {
    // Once diagnostics are full or the code is already too large, nothing more is compiled, so
    // nothing is reserved.
    if (d_.Full() || tooLarge_) return;
    // The statement's own label first; the walk below adds those of nested statements and
    // block-call conditions.
    size_t bytes = labelSize(statement);
    // An explicit stack, so deep nesting costs no recursion here.
    std::vector<const Node*> todo{&statement};
    while (!todo.empty()) {
      const Node& n = *todo.back();
      todo.pop_back();
      // Each statement of a block becomes an Entry with its own label in stmt.
      if (n.kind == Node::Block)
        for (const auto& st : n.items)
          if (st) bytes += labelSize(*st);
      // Arguments of block-taking methods become labelled block statements. For `contains`, the
      // label is "_ == " plus the argument's text, as blockCall writes it for listContains.
      if (n.kind == Node::Field && n.hasArgs && takesBlock(n.text))
        for (const auto& a : n.args())
          if (a.value) bytes += labelSize(*a.value) + (n.text == "contains" ? kEqualsPrefix.size() : 0);
      // Every child is visited, so blocks nested anywhere inside expressions are counted too.
      for (const Node* c : {n.base.get(), n.rhs.get()})
        if (c) todo.push_back(c);
      for (const auto& c : n.items)
        if (c) todo.push_back(c.get());
      if (n.more) {
        for (const auto& a : n.more->args)
          if (a.value) todo.push_back(a.value.get());
        for (const auto& c : n.more->blocks)
          if (c) todo.push_back(c.get());
        if (n.more->elseBlock) todo.push_back(n.more->elseBlock.get());
      }
    }
    em_.ReserveLabels(bytes);
    // If the emitter's cost is already past the limit here, the error points at this statement,
    // and Statement then compiles nothing.
    over(statement.pos);
  }

  void Statement(Node& n) {
    if (d_.Full() || over(n.pos)) return;
    // The top-level scope has no parameter, so `_` and `key` are errors outside blocks.
    Scope main;
    // Statement types are gathered only for block results; at top level they are not read.
    std::vector<Type> tys;
    stmt(n, main, tys);
    over(n.pos);  // its last chunk may hold a long literal
  }

 private:
  std::string_view src_;
  const Options& opts_;
  Diagnostics& d_;
  Emitter& em_;
  resources::Catalogue empty_;
  const resources::ResourcesSchema* schema_;

  bool tooLarge_ = false;

  // Whether the code has passed kMaxCodeCost: then the query is refused with one error, at the
  // statement or element where it passed, and nothing more is compiled.
  bool over(Pos p) {
    // tooLarge_ is a latch: the error is reported once, but every later call still returns true.
    if (em_.Cost() <= kMaxCodeCost) return false;
    if (!tooLarge_)
      d_.Add(p, "the query compiles to more code than a query may have (an estimated " +
                    std::to_string(kMaxCodeCost >> 20) + " MiB); split it into smaller queries");
    tooLarge_ = true;
    return true;
  }

  // Reports the error and returns kBad, so callers can write `return fail(...)`.
  Value fail(Pos p, std::string msg) {
    d_.Add(p, std::move(msg));
    return kBad;
  }

  std::string_view labelView(const Node& n) const {
    // Positions are clamped to the source, so an end past it, or a start past the end, gives a
    // shorter or empty label instead of an out-of-range substr.
    size_t end = std::min(n.end, src_.size());
    size_t start = std::min(n.start, end);
    return trim(src_.substr(start, end - start));
  }
  std::string label(const Node& n) const { return std::string(labelView(n)); }
  size_t labelSize(const Node& n) const { return labelView(n).size(); }

  // The label of the condition `list.contains(x)` becomes: "_ == " and the text of x.
  static constexpr std::string_view kEqualsPrefix = "_ == ";

  // Whether a method of this name takes a block (where, map, all, ...) on a value of any type, or
  // is `contains`, which may become one: its arguments are then labelled statements.
  static bool takesBlock(const std::string& name) {
    // Built once on first use: `contains`, every bound key with a block argument, and every
    // quantifier key without its leading "$".
    static const std::set<std::string, std::less<>> names = [] {
      std::set<std::string, std::less<>> out{"contains"};
      for (const auto& e : builtins::BoundFunctions().Sorted()) {
        if (e.row->BlockArg >= 0) out.insert(*e.key);
        // Quantifier rows are keyed "$" plus the name (see method), so "$all" is entered as "all".
        if (!e.row->Counts.empty()) out.insert(e.key->substr(1));
      }
      return out;
    }();
    return names.count(name) > 0;
  }

  // ---- values to chunks and arguments ----

  uint64_t bind(const Value& v, const Scope& s) { return v.isConst ? em_.Literal(s.block, v.prim) : v.ref; }
  // A constant goes inline as the argument itself; a chunk becomes a reference argument made in
  // block s.
  Primitive arg(const Value& v, const Scope& s) { return v.isConst ? v.prim : em_.RefArg(s.block, v.ref); }
  // The same, for a value not needed afterwards: a nested literal moves instead of being copied at
  // every level.
  Primitive take(Value& v, const Scope& s) { return v.isConst ? std::move(v.prim) : em_.RefArg(s.block, v.ref); }
  // `binding` is the value the call is made on; a constant binding is first written as a literal
  // chunk.
  Value call(const Scope& s, const std::string& key, const Value& binding, std::vector<Primitive> args, Type t) {
    uint64_t b = bind(binding, s);
    return chunk(em_.Call(s.block, key, b, std::move(args), t), t);
  }

  // Returns false without writing an Entry when the expression fails. On success, the statement's
  // type is appended to tys, whose first element blockCall reads.
  bool stmt(Node& n, const Scope& s, std::vector<Type>& tys) {
    if (d_.Full() || over(n.pos)) return false;
    Value v = expr(n, s);
    if (!v.ok) return false;
    // The statement's value is not needed afterwards: a literal moves into its chunk.
    const uint64_t ref = v.isConst ? em_.Literal(s.block, std::move(v.prim)) : v.ref;
    // The chunk holding the statement's result is recorded as an entry of the block, labelled with
    // the statement's source text.
    em_.Entry(s.block, ref, label(n));
    tys.push_back(v.type);
    return true;
  }

  // ---- names ----

  static const Scope* paramScope(const Scope& s) {
    // The nearest scope with a parameter; `if` branch scopes have none and are passed over.
    for (const Scope* c = &s; c; c = c->parent)
      if (c->hasParam) return c;
    return nullptr;
  }

  const kelvor::resources::ResourceInfo* resourceOf(const Type& t) const {
    if (!t.IsResource()) return nullptr;
    return schema_->Lookup(t.ResourceName());
  }

  // The field `name` of a resource type: (found, its type).
  std::pair<bool, Type> fieldOf(const Type& t, const std::string& name) const {
    const auto* info = resourceOf(t);
    if (!info) return {false, Type()};
    auto f = schema_->FindField(info, name);
    // The field's type is read from the last element of the found field path; a missing or null
    // element counts as not found.
    if (!f.found || f.fields.empty() || !f.fields.back()) return {false, Type()};
    return {true, Type(f.fields.back()->Type)};
  }

  std::vector<std::string> fieldNames(const Type& t) const {
    std::vector<std::string> out;
    if (const auto* info = resourceOf(t))
      for (const auto& [name, f] : info->Fields) out.push_back(name);
    return out;
  }

  // Full dotted resource names as the schema lists them.
  std::vector<std::string> resourceNames() const {
    std::vector<std::string> out;
    for (const auto& [name, r] : schema_->AllResources()) out.push_back(name);
    return out;
  }

  // The written spelling is preferred over the table name, and spellings that are not plain names
  // are left out of suggestions.
  static std::vector<std::string> globalNames() {
    std::vector<std::string> out;
    for (const auto& e : builtins::GlobalFunctions().Entries()) {
      const std::string& written = e.written.empty() ? e.name : e.written;
      if (isName(written)) out.push_back(written);
    }
    return out;
  }
  // Looks up by written spelling; globalCall then emits the entry's table name.
  static const builtins::GlobalTable::Entry* global(const std::string& name) {
    return builtins::GlobalFunctions().FindWritten(name);
  }

  // A bare name that means something inside the block: `_`, `key`, a field of `_`.
  bool scoped(const std::string& name, const Scope& s) const {
    // Used by field to keep a bare name that belongs to the block from being read as a resource
    // prefix.
    const Scope* ps = paramScope(s);
    if (!ps) return false;
    if (name == "_" || (name == "key" && ps->hasKey)) return true;
    return fieldOf(ps->param.type, name).first;
  }

  // ---- expressions ----

  Value expr(Node& n, const Scope& s) {
    // Literal kinds become constants directly; all other kinds go to their own handler.
    switch (n.kind) {
      case Node::Int:
        // The overflow was recorded during parsing; the value in ival is not used.
        if (n.intOverflow) return fail(n.pos, "integer out of range");
        return constant(IntPrimitive(n.ival), types::KindInt);
      case Node::Float:
        return constant(FloatPrimitive(n.fval), types::KindFloat);
      case Node::String:
        return constant(StringPrimitive(n.text), types::KindString);
      case Node::Regex: {
        // The pattern is compiled here only to check it; with logging off, a bad pattern produces
        // just the diagnostic. The constant keeps the text.
        RE2::Options o;
        o.set_log_errors(false);
        RE2 re(n.text, o);
        if (!re.ok()) return fail(n.pos, "invalid regex: " + re.error());
        return constant(RegexPrimitive(n.text), types::KindRegex);
      }
      case Node::Bool:
        return constant(BoolPrimitive(n.bval), types::KindBool);
      case Node::Null:
        return constant(NullPrimitive(), types::KindNull);
      case Node::Name:
        return n.hasArgs ? nameCall(n, s) : name(n, s);
      case Node::Field:
        return field(n, s);
      case Node::Index:
        return index(n, s);
      case Node::Block:
        return blockAfter(n, s);
      case Node::Unary:
        return unary(n, s);
      case Node::Binary:
        return binary(n, s);
      case Node::List:
        return list(n, s);
      case Node::Map:
        return map(n, s);
      case Node::If:
        return ifExpr(n, s);
    }
    // Only reached for a kind not handled in the switch above.
    return fail(n.pos, "cannot compile this expression");
  }

  // Resolution order: `_`, then `key`, then a field of `_`, then `props`, then a resource, then a
  // global used without a call. A field of `_` therefore shadows a resource or global of the same
  // name.
  Value name(Node& n, const Scope& s) {
    const std::string& nm = n.text;
    const Scope* ps = paramScope(s);
    if (nm == "_") {
      if (!ps) return fail(n.pos, "`_` is only defined inside a block");
      return ps->param;
    }
    if (ps && nm == "key" && ps->hasKey) return ps->key;
    if (ps) {
      auto [found, t] = fieldOf(ps->param.type, nm);
      if (found) return call(s, nm, ps->param, {}, t);
    }
    if (nm == "props") return fail(n.pos, "`props` needs a property name: props.NAME");
    // Created with no arguments; a resource whose init has required arguments reports them as
    // missing in createResource.
    if (schema_->Lookup(nm)) return createResource(n.pos, s, nm, nullptr);
    if (global(nm)) return fail(n.pos, "`" + nm + "` is a function: call it as " + nm + "(...)");
    std::vector<std::string> cands = globalNames();
    // A bare name can only be the head of a dotted resource name, so only the part before the
    // first dot is suggested.
    for (auto& r : resourceNames()) cands.push_back(r.substr(0, r.find('.')));
    if (ps)
      for (auto& f : fieldNames(ps->param.type)) cands.push_back(f);
    cands.push_back("props");
    return fail(n.pos, "unknown name `" + nm + "`" + DidYouMean(nm, cands));
  }

  Value nameCall(Node& n, const Scope& s) {
    // Globals are tried before resources, so a global shadows a resource of the same written name.
    if (global(n.text)) return globalCall(n, s);
    if (schema_->Lookup(n.text)) return createResource(n.pos, s, n.text, &n.args());
    std::vector<std::string> cands = globalNames();
    for (auto& r : resourceNames()) cands.push_back(r);
    return fail(n.pos, "unknown function `" + n.text + "`" + DidYouMean(n.text, cands));
  }

  Value globalCall(Node& n, const Scope& s) {
    // The table's name, which may differ from what the user wrote.
    const std::string id = global(n.text)->name;
    std::vector<Primitive> args;
    std::vector<Type> tys;
    vesk::llx::Primitive options;
    bool hasOptions = false;
    bool ok = true;
    // Every argument is compiled even after one fails, so all argument errors are reported.
    for (const auto& a : n.args()) {
      Value v = expr(*a.value, s);
      if (!v.ok) {
        ok = false;
        continue;
      }
      // Positional arguments keep their order and are the only ones whose types reach GlobalType.
      if (a.name.empty()) {
        args.push_back(arg(v, s));
        tys.push_back(v.type);
        continue;
      }
      // version(TEXT, type: "debian"): the options the cast reads as a map literal.
      if (id != "version" && id != "semver") {
        fail(a.namePos, "`" + n.text + "` takes no named arguments");
        ok = false;
        continue;
      }
      // Options must be known when compiling, so a computed string is refused as well.
      if (!v.isConst || !(v.type == types::KindString)) {
        fail(a.value->pos, "the option `" + a.name + "` must be a constant string");
        ok = false;
        continue;
      }
      hasOptions = true;
      // A repeated option name overwrites the earlier one.
      options.Map[a.name] = ::vt::Ptr<Primitive>(v.prim);
    }
    if (!ok) return kBad;
    // The options map, typed map of string to string, goes after all positional arguments.
    if (hasOptions) {
      options.Type = types::Map(types::KindString, types::KindString).bytes();
      args.push_back(std::move(options));
    }
    Type t = GlobalType(id, tys);
    // Binding 0: a global call has no receiver.
    return chunk(em_.Call(s.block, id, 0, std::move(args), t), t);
  }

  // A resource takes the arguments its record's init lists, named, and one without init takes none.
  Value createResource(Pos at, const Scope& s, const std::string& name, const std::vector<Arg>* args) {
    const auto* info = schema_->Lookup(name);
    const bool given = args && !args->empty();
    // A record without init takes nothing; given arguments produce the hint from takesNoArguments.
    if (info && !info->Init) {
      if (given) return fail(at, takesNoArguments(name, *args));
      return chunk(em_.Call(s.block, name, 0, {}, types::Resource(name)), types::Resource(name));
    }
    std::vector<Primitive> prims;
    std::set<std::string> seen;
    bool ok = true;
    // Without schema info, names are not checked against an init list and want stays null.
    if (given) {
      for (const auto& a : *args) {
        if (a.name.empty()) {
          fail(a.value->pos, "the arguments of `" + name + "` must be named (NAME: value)");
          ok = false;
          continue;
        }
        const kelvor::resources::TypedArg* want = nullptr;
        std::vector<std::string> known;
        if (info) {
          for (const auto& ta : info->Init->Args) {
            if (!ta) continue;
            known.push_back(ta->Name);
            if (ta->Name == a.name) want = ta.get();
          }
          if (!want) {
            fail(a.namePos, "`" + name + "` has no argument `" + a.name + "`" + DidYouMean(a.name, known));
            ok = false;
            continue;
          }
        }
        // The first use of a name is kept; each repeat is reported.
        if (!seen.insert(a.name).second) {
          fail(a.namePos, "the argument `" + a.name + "` of `" + name + "` is given twice");
          ok = false;
          continue;
        }
        // The value is compiled only after its name passes, so a wrong name does not also report
        // errors inside its value.
        Value v = expr(*a.value, s);
        if (!v.ok) {
          ok = false;
          continue;
        }
        // A value whose type is only known when the query runs is checked then.
        const Type wantType = want ? Type(want->Type) : Type();
        // Values whose type is only known at run time (unchecked, or a dict) skip the type check
        // here.
        const bool dynamic = Unchecked(v.type) || v.type.FirstByte() == types::KindDict.code;
        if (!Unchecked(wantType) && !dynamic && !(v.type == wantType)) {
          fail(a.value->pos, "the argument `" + a.name + "` of `" + name + "` takes " + wantType.Label() + ", got " +
                                 v.type.Label());
          ok = false;
          continue;
        }
        // Arguments are flattened into name and value pairs: for example a: 1, b: "x" becomes "a",
        // 1, "b", "x".
        prims.push_back(StringPrimitive(a.name));
        prims.push_back(arg(v, s));
      }
    }
    if (!ok) return kBad;
    // Each missing required argument is reported separately, so one run lists them all.
    if (info)
      for (const auto& ta : info->Init->Args)
        if (ta && !ta->Optional && !seen.count(ta->Name)) {
          const Type tt(ta->Type);
          // The expected type is added only when the schema sets one.
          fail(at, "`" + name + "` needs the argument `" + ta->Name + "`" + (tt.NotSet() ? "" : " (" + tt.Label() + ")"));
          ok = false;
        }
    if (!ok) return kBad;
    Type t = types::Resource(name);
    return chunk(em_.Call(s.block, name, 0, std::move(prims), t), t);
  }

  // "X takes no arguments", and for the element of a list the filter on the list that picks it,
  // written with the user's argument when it makes a condition.
  std::string takesNoArguments(const std::string& name, const std::vector<Arg>& args) const {
    // Uses the first field in the schema's iteration order whose type is a list of this resource.
    // The condition is filled in only for a single named argument that is a field of the resource
    // with a literal value; otherwise it is "...". For example, with a field `store.items` listing
    // `item`, item(name: "a") suggests store.items.where(name == "a").
    std::string msg = name + " takes no arguments";
    const Type elem = types::Array(types::Resource(name));
    for (const auto& [owner, info] : schema_->AllResources()) {
      if (!info) continue;
      for (const auto& [field, f] : info->Fields) {
        if (!f || !(Type(f->Type) == elem)) continue;
        std::string cond = "...";
        if (args.size() == 1 && !args[0].name.empty() && fieldOf(types::Resource(name), args[0].name).first) {
          switch (args[0].value->kind) {
            case Node::Int: case Node::Float: case Node::String: case Node::Bool: case Node::Null:
              cond = args[0].name + " == " + label(*args[0].value);
              break;
            default:
              break;
          }
        }
        return msg + "; to pick " + field + " use " + owner + "." + field + ".where(" + cond + ")";
      }
    }
    return msg;
  }

  // a.b.c(args).d: the longest dotted prefix naming a resource creates it; the rest read fields
  // and call methods.
  Value field(Node& n, const Scope& s) {
    // Walks from the outermost Field node down to the root, then reverses, so chain[0] is the link
    // right after the root.
    std::vector<Node*> chain;
    Node* root = &n;
    while (root->kind == Node::Field) {
      chain.push_back(root);
      root = root->base.get();
    }
    std::reverse(chain.begin(), chain.end());
    // Only a bare root that is not a block name can start a resource path or `props`; anything
    // else is compiled as a value.
    if (root->kind == Node::Name && !root->hasArgs && !scoped(root->text, s)) {
      // For props.NAME, the first link is the property name and the rest of the chain applies to
      // its value.
      if (root->text == "props") {
        Node& p = *chain[0];
        if (p.hasArgs) return fail(p.pos, "a property takes no arguments");
        auto it = opts_.props.find(p.text);
        if (it == opts_.props.end()) {
          std::vector<std::string> names;
          for (const auto& [k, t] : opts_.props) names.push_back(k);
          return fail(p.pos, "undeclared property `" + p.text + "`" + DidYouMean(p.text, names));
        }
        // The property's chunk takes its type from Options.props.
        Value v = chunk(em_.Property(s.block, p.text, it->second), it->second);
        return applyRest(chain, 1, v, s);
      }
      std::vector<std::string> names{root->text};
      for (Node* c : chain) names.push_back(c->text);
      // Longest prefix first: for a.b.c the names "a.b.c", then "a.b", then "a" are tried. len
      // counts names including the root.
      for (size_t len = names.size(); len >= 1; --len) {
        // Only the last name of the prefix may carry arguments.
        bool argsInside = false;
        // chain[i - 1] is the node of names[i], so this checks the names strictly between the root
        // and the prefix's last name. The root itself has no arguments by the condition above.
        for (size_t i = 1; i + 1 < len; ++i) argsInside = argsInside || chain[i - 1]->hasArgs;
        if (argsInside) continue;
        std::string prefix = names[0];
        for (size_t i = 1; i < len; ++i) prefix += "." + names[i];
        if (!schema_->Lookup(prefix)) continue;
        // The node whose arguments, if any, go to the resource: the root for a one-name prefix,
        // else the chain link of the prefix's last name.
        Node& last = len == 1 ? *root : *chain[len - 2];
        Value v = createResource(root->pos, s, prefix, last.hasArgs ? &last.args() : nullptr);
        if (!v.ok) return v;
        // For a.b.c.d with prefix "a.b", len is 2, so chain[1] (c) is the first link applied as a
        // method.
        return applyRest(chain, len - 1, v, s);
      }
      // A global name falls through to expr, where name reports that it must be called.
      if (!global(root->text)) return unknownResource(*root, names, s);
    }
    Value v = expr(*root, s);
    if (!v.ok) return v;
    return applyRest(chain, 0, v, s);
  }

  // Applies the links in order and stops at the first failure, which is returned as is.
  Value applyRest(const std::vector<Node*>& chain, size_t from, Value v, const Scope& s) {
    for (size_t i = from; i < chain.size() && v.ok; ++i) {
      Node& c = *chain[i];
      v = method(c, s, v, c.text, c.args(), c.hasArgs);
    }
    return v;
  }

  // No prefix of a.b.c names a resource: a near resource name when the text looks like one,
  // else the first name is unknown.
  Value unknownResource(Node& root, std::vector<std::string> names, const Scope& s) {
    // heads holds the first segments of resource names; parts holds every dot-separated segment.
    auto all = resourceNames();
    std::set<std::string> heads, parts;
    for (const auto& r : all) {
      heads.insert(r.substr(0, r.find('.')));
      for (size_t a = 0; a <= r.size();) {
        size_t b = std::min(r.find('.', a), r.size());
        parts.insert(r.substr(a, b - a));
        a = b + 1;
      }
    }
    // The resource's name ends before the first method called on it.
    for (size_t i = 1; i < names.size(); ++i)
      if (allMethodNames().count(names[i]) && !parts.count(names[i])) {
        names.resize(i);
        break;
      }
    std::string best, prefix = names[0], full = names[0];
    for (size_t i = 1; i < names.size(); ++i) full += "." + names[i];
    size_t bestD = SIZE_MAX;
    // Every prefix of two names or more is compared. The closest candidate overall wins; on a tie,
    // the shorter prefix's candidate stays because the comparison is strict.
    for (size_t len = 2; len <= names.size(); ++len) {
      prefix += "." + names[len - 1];
      for (const auto& c : Nearest(prefix, all)) {
        size_t d = EditDistance(prefix, c);
        if (d < bestD) {
          bestD = d;
          best = c;
        }
      }
    }
    // A known head or any near resource means the user meant a resource; otherwise the head alone
    // is reported as an unknown name.
    if (heads.count(names[0]) || !best.empty())
      return fail(root.pos, "unknown resource `" + full + "`" + (best.empty() ? "" : "; did you mean `" + best + "`?"));
    std::vector<std::string> cands = globalNames();
    cands.insert(cands.end(), heads.begin(), heads.end());
    if (const Scope* ps = paramScope(s))
      for (auto& f : fieldNames(ps->param.type)) cands.push_back(f);
    cands.push_back("props");
    return fail(root.pos, "unknown name `" + names[0] + "`" + DidYouMean(names[0], cands));
  }

  // ---- calls on values ----

  static bool hasRow(const Type& t, const std::string& key) {
    // Rows are grouped by the type's kind code; a type that is not set has none.
    if (t.NotSet()) return false;
    const auto* rows = builtins::BoundFunctions().Kind(t.KindCode());
    return rows && rows->count(key);
  }
  static const builtins::Row* row(const Type& t, const std::string& key) {
    if (t.NotSet()) return nullptr;
    const auto* rows = builtins::BoundFunctions().Kind(t.KindCode());
    if (!rows) return nullptr;
    auto it = rows->find(key);
    return it == rows->end() ? nullptr : &it->second;
  }

  // The row a call of `key` on a value of type t runs: for a value of unknown type, the dict's
  // row, else the first of that key (a call that only some kind has).
  static const builtins::Row* rowFor(const Type& t, const std::string& key) {
    // An unchecked type tries the dict's row, then the first row of that exact key in the sorted
    // table, whatever its kind.
    if (!Unchecked(t)) return row(t, key);
    if (const auto* r = row(types::KindDict, key)) return r;
    for (const auto& e : builtins::BoundFunctions().Sorted())
      if (*e.key == key) return e.row;
    return nullptr;
  }

  // A row `name`, or `name` followed by an argument's type bytes.
  static bool hasMethod(const Type& t, const std::string& name) {
    // Keys are either the bare name or the name followed by argument type bytes, which are all
    // below 0x20. Such a key counts as a method of that name.
    if (t.NotSet()) return false;
    const auto* rows = builtins::BoundFunctions().Kind(t.KindCode());
    if (!rows) return false;
    if (rows->count(name)) return true;
    for (const auto& [k, r] : *rows)
      if (k.size() > name.size() && static_cast<unsigned char>(k[name.size()]) < 0x20 && k.compare(0, name.size(), name) == 0)
        return true;
    return false;
  }

  // Every name a method row is called by, of any kind.
  static const std::set<std::string>& allMethodNames() {
    // Built once: the part of each key before its first byte below 0x20, kept if it is a plain
    // name, plus each quantifier name without its "$".
    static const std::set<std::string> names = [] {
      std::set<std::string> out;
      for (const auto& e : builtins::BoundFunctions().Sorted()) {
        std::string_view k = *e.key;
        size_t n = 0;
        while (n < k.size() && static_cast<unsigned char>(k[n]) >= 0x20) ++n;
        if (isName(k.substr(0, n))) out.emplace(k.substr(0, n));
      }
      for (const auto& e : builtins::BoundFunctions().Sorted())
        if (!e.row->Counts.empty()) out.emplace(e.key->substr(1));
      return out;
    }();
    return names;
  }

  // The keys an argument type is spelled with in the table, most specific first.
  static std::vector<std::string> argKeys(const Type& t) {
    // Most specific first: the full type bytes, then for an array its first two bytes, then the
    // first byte alone. An unchecked type is looked up as a dict.
    Type u = Unchecked(t) ? Type(types::KindDict) : t;
    std::vector<std::string> out{u.bytes()};
    if (u.IsArray() && u.size() > 1) out.push_back(u.bytes().substr(0, 2));
    if (u.size() > 1) out.push_back(u.bytes().substr(0, 1));
    return out;
  }

  // Suggestion candidates: plain method keys, resource fields, quantifier names and `contains` for
  // arrays, sorted with duplicates removed.
  std::vector<std::string> methodNames(const Type& t) const {
    std::vector<std::string> out;
    if (!t.NotSet())
      if (const auto* rows = builtins::BoundFunctions().Kind(t.KindCode()))
        for (const auto& [k, r] : *rows)
          if (isName(k)) out.push_back(k);
    for (auto f : fieldNames(t)) out.push_back(f);
    if (!t.NotSet())
      if (const auto* rows = builtins::BoundFunctions().Kind(t.KindCode()))
        for (const auto& [k, r] : *rows)
          if (!r.Counts.empty()) out.push_back(k.substr(1));
    if (t.IsArray()) out.push_back("contains");
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  // Checks run in order: named arguments, resource fields, quantifiers, list contains, block
  // methods, an unknown name, and last the typed row for the compiled arguments.
  Value method(Node& at, const Scope& s, const Value& base, const std::string& name,
               const std::vector<Arg>& args, bool hasArgs) {
    const Type& bt = base.type;
    for (const auto& a : args)
      if (!a.name.empty()) return fail(a.namePos, "`" + name + "` takes no named arguments");
    if (bt.IsResource()) {
      auto [found, ft] = fieldOf(bt, name);
      if (found) {
        // `x.f()` with empty parentheses reads the field; `x.f(1)` is refused.
        if (hasArgs && !args.empty()) return fail(at.pos, "`" + name + "` is a field and takes no arguments");
        return call(s, name, base, {}, ft);
      }
      if (!hasRow(bt, name))
        return fail(at.pos, "`" + bt.ResourceName() + "` has no field `" + name + "`" +
                                DidYouMean(name, fieldNames(bt)));
    }
    // all(c), any(c), ...: the quantifier's row counts what its filter keeps.
    if (const builtins::Row* q = rowFor(bt, "$" + name); q && !q->Counts.empty()) {
      if (args.size() != 1) return fail(at.pos, "`" + name + "` takes one condition");
      Value kept = blockCall(at, s, q->Counts, base, {args[0].value.get()}, nullptr);
      if (!kept.ok) return kept;
      const std::string key = "$" + name;
      return call(s, key, kept, {}, BoundType(kept.type, key, {}, Type()));
    }
    // Only when the list type has no contains row of its own; it becomes list.any(_ == x).
    if (bt.IsArray() && name == "contains" && !hasRow(bt, "contains")) {
      if (args.size() != 1) return fail(at.pos, "`contains` takes one value");
      return listContains(at, s, base, *args[0].value);
    }
    if (const builtins::Row* r = rowFor(bt, name); r && r->BlockArg >= 0) {
      // The call must have exactly BlockArg + 1 arguments, and the one at BlockArg becomes the
      // block body.
      if (args.size() != static_cast<size_t>(r->BlockArg) + 1)
        return fail(at.pos, "`" + name + "` takes one " + r->BlockIs);
      return blockCall(at, s, name, base, {args[static_cast<size_t>(r->BlockArg)].value.get()}, nullptr);
    }

    // An unknown method is the error, not what its arguments say.
    if (!Unchecked(bt) && !hasMethod(bt, name)) {
      if (bt.IsResource())
        return fail(at.pos, "`" + bt.ResourceName() + "` has no field `" + name + "`" + DidYouMean(name, fieldNames(bt)));
      return fail(at.pos, bt.Label() + " has no method `" + name + "`" + DidYouMean(name, methodNames(bt)));
    }
    std::vector<Value> vals;
    for (const auto& a : args) {
      Value v = expr(*a.value, s);
      if (!v.ok) return kBad;
      vals.push_back(std::move(v));
    }
    std::string key;
    // An unchecked base calls the bare name; a known base uses an exact row, else, for one
    // argument, name plus its most specific matching type key.
    if (Unchecked(bt)) {
      key = name;
    } else if (hasRow(bt, name)) {
      key = name;
    } else if (vals.size() == 1) {
      for (const auto& k : argKeys(vals[0].type))
        if (hasRow(bt, name + k)) {
          key = name + k;
          break;
        }
    }
    if (key.empty()) {
      if (bt.IsResource())
        return fail(at.pos, "`" + bt.ResourceName() + "` has no field `" + name + "`" + DidYouMean(name, fieldNames(bt)));
      return fail(at.pos, bt.Label() + " has no method `" + name + "`" + DidYouMean(name, methodNames(bt)));
    }
    std::vector<Primitive> prims;
    std::vector<Type> tys;
    for (const auto& v : vals) {
      prims.push_back(arg(v, s));
      tys.push_back(v.type);
    }
    // BoundType derives the result type from the chosen row and the argument types.
    return call(s, key, base, std::move(prims), BoundType(bt, key, tys, Type()));
  }

  // list.contains(x), where the list's type has no contains row: list.any(_ == x).
  Value listContains(Node& at, const Scope& s, const Value& base, Node& xNode) {
    // The value x is compiled in the outer scope; blockCall then compares each element against it.
    Equals eq{expr(xNode, s), xNode.pos, label(xNode)};
    if (!eq.value.ok) return kBad;
    const builtins::Row* any = row(base.type, "$any");
    if (!any || any->Counts.empty()) return fail(at.pos, base.type.Label() + " has no method `contains`");
    // An empty body with equals: the block is just `_ == x`, and the filter row comes from $any's
    // Counts.
    Value kept = blockCall(at, s, any->Counts, base, {}, &eq);
    if (!kept.ok) return kept;
    return call(s, "$any", kept, {}, BoundType(kept.type, "$any", {}, Type()));
  }

  // A call whose argument is a block run once per element (where, map, {}) or over the value.
  // `body` holds the block's statements; `equals` instead makes the block `_ == equals`.
  struct Equals {
    Value value;
    Pos pos;
    std::string label;
  };
  // The base is bound once in the outer block, and the new block's parameters read that reference.
  Value blockCall(Node& at, const Scope& s, const std::string& key, const Value& base,
                  const std::vector<Node*>& body, const Equals* equals) {
    const Type& bt = base.type;
    if (!Unchecked(bt) && !hasRow(bt, key)) {
      std::string shown = key == "{}" ? "a block" : "`" + key + "`";
      return fail(at.pos, bt.Label() + " takes no " + (key == "{}" ? "block" : shown));
    }
    const uint64_t bref = bind(base, s);
    // Filters over a map, and over a dict, hand the block the entry's key (a dict list's index)
    // and then its value.
    const bool dict = bt.FirstByte() == types::KindDict.code;
    // Only map and dict rows are asked whether the block gets the entry's key.
    const builtins::Row* entryRow = (bt.IsMap() || dict) ? row(bt, key) : nullptr;
    const bool mapEntries = entryRow && entryRow->BlockGetsKey;
    const uint64_t nb = em_.NewBlock(s.block);
    Scope inner;
    inner.block = nb;
    inner.parent = &s;
    inner.hasParam = true;
    // Two parameters in order, key then value, as the rows pass them.
    if (mapEntries) {
      inner.hasKey = true;
      Type kt = dict ? Type(types::KindDict) : Type(types::KindString);
      inner.key = chunk(em_.Param(nb, kt, bref), kt);
      // A map type of more than two bytes carries its value type as Child; otherwise the value
      // type is any.
      Type vt = dict ? Type(types::KindDict) : bt.size() > 2 ? bt.Child() : Type(types::KindAny);
      inner.param = chunk(em_.Param(nb, vt, bref), vt);
    } else {
      // The element of a list (also for its block call), else the value itself.
      Type pt = bt;
      // List blocks get the element type, or any for a bare list type. Unchecked bases, and
      // resources under a named method, get any. `{}` on a resource gets the resource itself.
      if (bt.IsArray()) pt = bt.size() > 1 ? bt.Child() : Type(types::KindAny);
      else if (Unchecked(bt) || (bt.IsResource() && key != "{}")) pt = types::KindAny;
      inner.param = chunk(em_.Param(nb, pt, bref), pt);
    }
    std::vector<Type> tys;
    bool ok = true;
    if (equals) {
      // The equality is compiled inside the new block, so it can read the parameter.
      Value eq = operatorCall(equals->pos, inner, Op::Eq, inner.param, equals->value);
      if (!eq.ok) return kBad;
      em_.Entry(nb, bind(eq, inner), std::string(kEqualsPrefix) + equals->label);
      tys.push_back(eq.type);
    }
    // Every statement is compiled even after one fails, so all their errors are reported.
    for (Node* st : body) ok = stmt(*st, inner, tys) && ok;
    if (!ok) return kBad;

    std::vector<Primitive> args;
    const bool passesList = key != "{}";
    // Named block methods get the base as their first argument; `{}` reaches it only through the
    // binding.
    if (passesList) args.push_back(em_.RefArg(s.block, bref));
    args.push_back(FunctionPrimitive(nb));
    // Chunks of outer blocks that the new block reads are passed as reference arguments after the
    // function.
    for (uint64_t r : em_.Needs(nb, s.block)) args.push_back(em_.RefArg(s.block, r));
    // What the block answers, as the rules read it: its first statement's type.
    Type blockType = tys.empty() ? Type(types::KindBlock) : tys[0];
    Type t = BoundType(bt, key, {}, blockType);
    return chunk(em_.Call(s.block, key, bref, std::move(args), t), t);
  }

  // `value { ... }`: the statements become the block, and each runs with `_` as the value.
  Value blockAfter(Node& n, const Scope& s) {
    Value base = expr(*n.base, s);
    if (!base.ok) return base;
    std::vector<Node*> body;
    for (const auto& st : n.items) body.push_back(st.get());
    // Refused before the body is compiled, so only this error is reported.
    if (!Unchecked(base.type) && !hasRow(base.type, "{}"))
      return fail(n.pos, "a block cannot follow a value of type " + base.type.Label());
    return blockCall(n, s, "{}", base, body, nullptr);
  }

  Value index(Node& n, const Scope& s) {
    Value base = expr(*n.base, s);
    if (!base.ok) return base;
    Value i = expr(*n.rhs, s);
    if (!i.ok) return i;
    const Type& bt = base.type;
    const bool dict = bt.FirstByte() == types::KindDict.code;
    if (bt.IsArray() || dict || Unchecked(bt)) {
      // Lists and dicts take only a constant index; dicts also take a constant string.
      bool good = i.isConst && (i.type == types::KindInt || (dict && i.type == types::KindString));
      if (!good)
        return fail(n.rhs->pos, dict ? "an index must be a constant integer or string"
                                     : "an index must be a constant integer");
    } else if (bt.IsMap()) {
      // A map's key may be computed, but must be a string or of unchecked type.
      if (!(i.type == types::KindString) && !Unchecked(i.type))
        return fail(n.rhs->pos, "a map's key must be a string, got " + i.type.Label());
    } else {
      return fail(n.pos, "cannot index a value of type " + bt.Label());
    }
    // Indexing is the "[]" row, bound on the base with the index as its one argument.
    return call(s, "[]", base, {arg(i, s)}, BoundType(bt, "[]", {i.type}, Type()));
  }

  // ---- operators ----

  Value unary(Node& n, const Scope& s) {
    Value v = expr(*n.base, s);
    if (!v.ok) return v;
    const Type& t = v.type;
    const bool dict = t.FirstByte() == types::KindDict.code;
    // -x compiles as 0 - x, with a float zero for floats and an int zero for ints, dicts and
    // unchecked values.
    if (n.op == Op::Sub) {
      // 0 - x
      Value zero;
      if (t == types::KindFloat) zero = constant(FloatPrimitive(0), types::KindFloat);
      else if (t == types::KindInt || dict || Unchecked(t)) zero = constant(IntPrimitive(0), types::KindInt);
      else return fail(n.pos, "cannot negate a value of type " + t.Label());
      return operatorCall(n.pos, s, Op::Sub, zero, v);
    }
    // !x: x == false
    if (!(t == types::KindBool) && !dict && !Unchecked(t))
      return fail(n.pos, "`!` needs a bool value, got " + t.Label());
    // !x compiles as x == false.
    return operatorCall(n.pos, s, Op::Eq, v, constant(BoolPrimitive(false), types::KindBool));
  }

  Value binary(Node& n, const Scope& s) {
    Value l = expr(*n.base, s);
    // Both sides are compiled before either is checked, so errors in both are reported.
    Value r = expr(*n.rhs, s);
    if (!l.ok || !r.ok) return kBad;
    Op op = n.op;
    if (op == Op::Match || op == Op::NotMatch) {
      // A constant string on the right is turned into a regex constant.
      if (r.isConst && r.type == types::KindString) {
        r = constant(RegexPrimitive(std::string(r.prim.Value.view())), types::KindRegex);
      } else if (!(r.type == types::KindRegex)) {
        return fail(n.rhs->pos, "`" + std::string(OpText(op)) + "` needs a regex on the right, got " + r.type.Label());
      }
      // A match is the equality of a value and a regex.
      op = op == Op::Match ? Op::Eq : Op::Ne;
    }
    // Goes to operatorCall with Eq or Ne for matches, or with the original operator otherwise.
    return operatorCall(n.pos, s, op, l, r);
  }

  // The row key is the operator's text followed by a type key of the right operand, looked up on
  // the left operand's kind.
  Value operatorCall(Pos p, const Scope& s, Op o, const Value& l, const Value& r) {
    const std::string op(OpText(o));
    const Type& lt = l.type;
    const Type& rt = r.type;
    std::string key;
    if (Unchecked(lt)) {
      // With an unchecked left side, the right side's shortest key (its first byte) is used.
      key = op + argKeys(rt).back();
    } else {
      // A row under the bare operator may carry a Compiler hook that picks the key from both types
      // itself.
      const builtins::Row* hook = row(lt, op);
      if (hook && hook->Compiler) {
        auto k = hook->Compiler(lt, Unchecked(rt) ? Type(types::KindDict) : rt);
        if (!k) return fail(p, "no operator `" + op + "` between " + lt.Label() + " and " + rt.Label());
        key = *k;
      } else {
        // Otherwise the right side's keys are tried most specific first.
        for (const auto& k : argKeys(rt))
          if (hasRow(lt, op + k)) {
            key = op + k;
            break;
          }
      }
      if (key.empty()) return fail(p, "no operator `" + op + "` between " + lt.Label() + " and " + rt.Label());
    }
    // Operators that AnswersBool accepts answer bool; others take their type from the row.
    Type t = AnswersBool(o) ? Type(types::KindBool) : BoundType(lt, key, {rt}, Type());
    return call(s, key, l, {arg(r, s)}, t);
  }

  // ---- literals ----

  // A list or map literal `levels` deep, refused past kMaxValueDepth.
  Value nested(Pos p, Primitive prim, Type t, int levels) {
    // Checked as each literal level is built, so the error is raised at the level that passes the
    // limit.
    if (levels > kMaxValueDepth)
      return fail(p, "lists and maps nested deeper than " + std::to_string(kMaxValueDepth) + " levels");
    Value v = constant(std::move(prim), std::move(t));
    v.levels = levels;
    return v;
  }

  // Elements are compiled in order, and their type is the first good element's; mixed types, or an
  // empty list, give any.
  Value list(Node& n, const Scope& s) {
    std::vector<::vt::Ptr<Primitive>> items;
    Type elem;
    bool mixed = false, ok = true;
    int levels = 0;
    items.reserve(n.items.size());
    for (auto& it : n.items) {
      // Cost is checked per element, so a huge literal stops as soon as it passes the limit.
      if (over(it->pos)) return kBad;
      Value v = expr(*it, s);
      // The element's subtree is freed once compiled, so this node cannot be compiled or labelled
      // again.
      it.reset();
      if (!v.ok) {
        ok = false;
        continue;
      }
      if (elem.NotSet()) elem = v.type;
      else if (!(elem == v.type)) mixed = true;
      levels = std::max(levels, v.levels);
      // take moves a nested literal into this list instead of copying it.
      items.emplace_back(take(v, s));
    }
    if (!ok) return kBad;
    if (mixed || elem.NotSet()) elem = types::KindAny;
    return nested(n.pos, ArrayPrimitive(std::move(items), elem), types::Array(elem), levels + 1);
  }

  Value map(Node& n, const Scope& s) {
    Primitive p;
    Type elem;
    bool mixed = false, ok = true;
    int levels = 0;
    for (size_t i = 0; i < n.items.size(); ++i) {
      if (over(n.items[i]->pos)) return kBad;
      Value v = expr(*n.items[i], s);
      // As in list, each value's subtree is freed once compiled.
      n.items[i].reset();
      if (!v.ok) {
        ok = false;
        continue;
      }
      const std::string& k = n.keys()[i];
      // The first value of a key is kept and every repeat is reported.
      if (p.Map.count(k)) {
        fail(n.keyPos()[i], "duplicate key \"" + k + "\" in map");
        ok = false;
        continue;
      }
      if (elem.NotSet()) elem = v.type;
      else if (!(elem == v.type)) mixed = true;
      levels = std::max(levels, v.levels);
      p.Map[k] = ::vt::Ptr<Primitive>(take(v, s));
    }
    if (!ok) return kBad;
    if (mixed || elem.NotSet()) elem = types::KindAny;
    // Map literals always have string keys; the value type follows the same rule as list elements.
    Type t = types::Map(types::KindString, elem);
    p.Type = t.bytes();
    return nested(n.pos, std::move(p), std::move(t), levels + 1);
  }

  // if (c) { ... } else if (c) { ... } else { ... }: the global "if" with (condition, block,
  // block arguments) triples and an else pair.
  Value ifExpr(Node& n, const Scope& s) {
    // Each branch adds its condition, its block function and an array of the outer references it
    // needs; an else adds just the function and array.
    std::vector<Primitive> args;
    std::vector<Type> branchTypes;
    bool ok = true;
    // Branch scopes have no parameter, so `_` inside them is the enclosing block's.
    auto branch = [&](Node& b) {
      const uint64_t nb = em_.NewBlock(s.block);
      Scope inner;
      inner.block = nb;
      inner.parent = &s;
      std::vector<Type> tys;
      bool good = true;
      for (const auto& st : b.items) good = stmt(*st, inner, tys) && good;
      if (!good) {
        ok = false;
        return;
      }
      // A one-statement branch is marked single-valued and answers that statement's type; other
      // branches are typed as a block.
      if (tys.size() == 1) {
        em_.SingleValue(nb);
        branchTypes.push_back(tys[0]);
      } else {
        branchTypes.push_back(types::KindBlock);
      }
      args.push_back(FunctionPrimitive(nb));
      std::vector<::vt::Ptr<Primitive>> needs;
      for (uint64_t r : em_.Needs(nb, s.block)) needs.emplace_back(em_.RefArg(s.block, r));
      args.push_back(ArrayPrimitive(std::move(needs), types::KindAny));
    };
    for (size_t i = 0; i < n.items.size(); ++i) {
      // When a condition fails to compile, its block is skipped, so errors inside that block are
      // not reported in this run.
      Value c = expr(*n.items[i], s);
      if (!c.ok) {
        ok = false;
        continue;
      }
      args.push_back(arg(c, s));
      branch(*n.blocks()[i]);
    }
    if (n.elseBlock()) branch(*n.elseBlock());
    if (!ok) return kBad;
    // The result type is the type all branches share; any difference, or no branches at all, gives
    // any.
    Type t = branchTypes.empty() ? Type(types::KindAny) : branchTypes[0];
    for (const auto& bt : branchTypes)
      if (!(bt == t)) t = types::KindAny;
    return chunk(em_.Call(s.block, "if", 0, std::move(args), t), t);
  }
};

// The source is used only to cut labels; opts, diags and em are held by reference, so they must
// outlive the Resolver.
Resolver::Resolver(std::string_view source, const Options& opts, Diagnostics& diags, Emitter& em)
    : impl_(std::make_unique<Impl>(source, opts, diags, em)) {}
Resolver::~Resolver() = default;

void Resolver::ReserveLabels(const Node& statement) { impl_->ReserveLabels(statement); }
void Resolver::Statement(Node& statement) { impl_->Statement(statement); }

}  // namespace llx::compiler
