// The global casts: string, $regex, int, float, bool, dict, version (also "semver") and ip. They
// convert what a value holds, not what its type says: a dict holding an integer converts like an
// integer, a version or a regex like a text.

#include <cmath>
#include <cstdint>
#include <string>
#include <variant>

#include "llx/builtins/call_args.h"
#include "llx/exec/executor.h"
#include "llx/globals/globals.h"
#include "llx/primitive.h"
#include "llx/version.h"
#include "utils/strconv.h"

namespace llx::builtins {

namespace {

using exec::BlockExecutor;
using vesk::llx::Function;
using vesk::llx::Primitive;

// A step that ends with an error and no value; its zero ref means nothing is left pending, unlike
// a resolution whose nonzero ref is passed straight back up.
StepResult fail(std::string text) { return {nullptr, 0, utils::Error::New(std::move(text))}; }

// What a value holds, with dict content unwrapped into the plain forms.
struct Held {
  // kNull, kList, kMap and kOther are the held kinds that most casts answer with the shared null
  // value. kOther covers the known representations no cast converts from (time, int map, IP, score
  // bytes, resource). kUnknown is any other representation; its name is kept in repr for the error
  // text.
  enum Kind { kNull, kBool, kInt, kFloat, kText, kList, kMap, kOther, kUnknown } kind = kNull;
  bool b = false;
  int64_t i = 0;
  double f = 0;
  // Points into the inspected Value itself, so it stays valid only while that value lives; every
  // caller keeps the resolved RawDataPtr alive while using it.
  const std::string* text = nullptr;
  std::string repr;  // for kUnknown: the representation's name
};

// Classifies by the Value's actual alternative, never by its declared type. An absent value, or a
// dict whose content is absent, stays kNull.
Held heldOf(const Value& v) {
  Held h;
  if (v.IsAbsent()) return h;
  // Dict content is looked through, so a dict holding 5 classifies as kInt exactly like a plain
  // int 5.
  if (const auto* d = std::get_if<Dict>(&v)) {
    if (d->IsAbsent()) return h;
    if (const auto* x = std::get_if<bool>(d)) h.kind = Held::kBool, h.b = *x;
    else if (const auto* y = std::get_if<int64_t>(d)) h.kind = Held::kInt, h.i = *y;
    else if (const auto* z = std::get_if<double>(d)) h.kind = Held::kFloat, h.f = *z;
    else if (const auto* s = std::get_if<std::string>(d)) h.kind = Held::kText, h.text = s;
    else if (std::holds_alternative<DictListPtr>(*d)) h.kind = Held::kList;
    else if (std::holds_alternative<DictMapPtr>(*d)) h.kind = Held::kMap;
    else h.kind = Held::kOther;  // a time
    return h;
  }
  // The same tests on the plain representation; its list and map pointers are distinct
  // alternatives from the dict ones.
  if (const auto* x = std::get_if<bool>(&v)) h.kind = Held::kBool, h.b = *x;
  else if (const auto* y = std::get_if<int64_t>(&v)) h.kind = Held::kInt, h.i = *y;
  else if (const auto* z = std::get_if<double>(&v)) h.kind = Held::kFloat, h.f = *z;
  else if (const auto* s = std::get_if<std::string>(&v)) h.kind = Held::kText, h.text = s;
  else if (std::holds_alternative<ListPtr>(v)) h.kind = Held::kList;
  else if (std::holds_alternative<MapPtr>(v)) h.kind = Held::kMap;
  else if (std::holds_alternative<TimePtr>(v) || std::holds_alternative<IntMapPtr>(v) ||
           std::holds_alternative<RawIP>(v) || std::holds_alternative<ScoreBytes>(v) ||
           std::holds_alternative<ResourcePtr>(v))
    h.kind = Held::kOther;
  else
    h.kind = Held::kUnknown, h.repr = ReprName(v);
  return h;
}

// The two-decimal text of a float: the decimal nearest to its exact binary value, ties to even.
std::string twoDecimals(double f) {
  // NaN and the infinities get fixed labels before formatting. For example, 3 gives "3.00", and
  // 0.125, exact in binary and a tie, gives "0.12".
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  return utils::FormatFloat(f, 'f', 2);
}

// Steps shared by the one-argument casts: the count, then the resolved value (a pending, failed
// or missing one is answered as resolution gave it).
struct Resolved1 {
  // The step to return as-is when done is true.
  StepResult early;
  bool done = false;
  // Set only when done is false; then it is non-null.
  RawDataPtr value;
};

// Used by every single-argument cast except version and ip. A wrong count yields head plus the
// count, for example "Called `int` with 2 arguments, expected one".
Resolved1 resolveOne(BlockExecutor& e, const Function& fn, uint64_t ref, const char* head) {
  Resolved1 out;
  const size_t n = fn.Args.size();
  if (n != 1) {
    out.early = fail(std::string(head) + std::to_string(n) + " arguments, expected one");
    out.done = true;
    return out;
  }
  StepResult r = e.resolveValue(argAt(fn, 0), ref);
  // A nonzero ref means the value is still pending, so the step goes back to the executor
  // unchanged; an error or missing data also stops the cast here.
  if (r.ref != 0 || r.err || !r.data) {
    out.early = r;
    out.done = true;
    return out;
  }
  out.value = r.data;
  return out;
}

// A value of a representation no cast knows (a code reference, a range, a nested value): an
// error rather than a guess.
StepResult unknownHeld(const char* cast, const Held& h) {
  // For example, "cannot cast a value of <repr> to int", with the representation name taken from
  // heldOf.
  return fail(std::string("cannot cast a value of ") + h.repr + " to " + cast);
}

// The text form shared by string and $regex.
StepResult textCast(BlockExecutor& e, const Function& fn, uint64_t ref, const char* head, const char* name,
                    std::shared_ptr<RawData> (*make)(std::string)) {
  // make fixes the result's kind (string or regex); head and name only shape the error texts.
  auto r = resolveOne(e, fn, ref, head);
  if (r.done) return r.early;
  Held h = heldOf(r.value->Value);
  switch (h.kind) {
    // Bool and int take their usual text forms (true → "true", 42 → "42") and floats the
    // two-decimal form, so 2.5 becomes "2.50".
    case Held::kBool: return {make(h.b ? "true" : "false"), 0, {}};
    case Held::kInt: return {make(std::to_string(h.i)), 0, {}};
    case Held::kFloat: return {make(twoDecimals(h.f)), 0, {}};
    case Held::kText: return {make(*h.text), 0, {}};
    case Held::kUnknown: return unknownHeld(name, h);
    // Null, lists, maps and kOther values give the shared null value, not an error.
    default: return {SharedNull(), 0, {}};
  }
}

// A Value (list, map or scalar) as dict content; false for what dict content cannot hold.
bool toDict(const Value& v, Dict& out) {
  // Converts recursively; one element that cannot be held fails the whole conversion.
  if (v.IsAbsent()) {
    out = Dict();
    return true;
  }
  if (const auto* d = std::get_if<Dict>(&v)) {
    out = *d;
    return true;
  }
  if (const auto* x = std::get_if<bool>(&v)) return out = Dict(*x), true;
  if (const auto* y = std::get_if<int64_t>(&v)) return out = Dict(*y), true;
  if (const auto* z = std::get_if<double>(&v)) return out = Dict(*z), true;
  if (const auto* s = std::get_if<std::string>(&v)) return out = Dict(*s), true;
  if (const auto* t = std::get_if<TimePtr>(&v)) return out = Dict(*t), true;
  // A null list or map pointer becomes dict content holding a null pointer of the matching dict
  // kind, not an empty collection.
  if (const auto* l = std::get_if<ListPtr>(&v)) {
    if (!*l) return out = Dict(DictListPtr()), true;
    DictList items;
    items.reserve((*l)->size());
    for (const auto& e : **l) {
      Dict d;
      if (!toDict(e, d)) return false;
      items.push_back(std::move(d));
    }
    out = Dict(MakeDictList(std::move(items)));
    return true;
  }
  if (const auto* m = std::get_if<MapPtr>(&v)) {
    if (!*m) return out = Dict(DictMapPtr()), true;
    DictMap items;
    for (const auto& [k, e] : **m) {
      Dict d;
      if (!toDict(e, d)) return false;
      // Keys are copied as they come from the source map; the end hint only affects insertion
      // cost, never the result.
      items.emplace_hint(items.end(), k, std::move(d));
    }
    out = Dict(MakeDictMap(std::move(items)));
    return true;
  }
  // A nested value is unwrapped to its own Value, and a null one becomes empty dict content.
  if (const auto* n = std::get_if<RawDataPtr>(&v)) {
    if (!*n) return out = Dict(), true;
    return toDict((*n)->Value, out);
  }
  // IP, score bytes, resources, int maps and anything else have no dict form.
  return false;
}

}  // namespace

int versionKindOf(std::string_view text) { return NewVersion(text).kind; }

// string and $regex differ only in the head text, the name shown in errors and the constructor
// passed to textCast.
StepResult stringCall(BlockExecutor& e, const Function& fn, uint64_t ref) {
  return textCast(e, fn, ref, "Called `string` with ", "string", &StringData);
}

StepResult regexCall(BlockExecutor& e, const Function& fn, uint64_t ref) {
  return textCast(e, fn, ref, "Called `regex` with ", "regex", &RegexData);
}

// Text is read as a base-10 64-bit integer. "12" gives 12, while "1.5" or "12 " fail with the
// parser's error as the step error.
StepResult intCall(BlockExecutor& e, const Function& fn, uint64_t ref) {
  auto r = resolveOne(e, fn, ref, "Called `int` with ");
  if (r.done) return r.early;
  Held h = heldOf(r.value->Value);
  switch (h.kind) {
    case Held::kBool: return {IntData(h.b ? 1 : 0), 0, {}};
    case Held::kInt: return {IntData(h.i), 0, {}};
    case Held::kFloat: {
      // Floats truncate toward zero: 3.9 gives 3 and -3.9 gives -3. An out-of-range float is
      // answered with an int-kind value that carries the error, not with a failed step.
      double t = std::trunc(h.f);
      // Not a number, or outside the int64 range: no integer to give.
      if (std::isnan(t) || t < -9223372036854775808.0 || t >= 9223372036854775808.0)
        return {std::make_shared<RawData>(types::KindInt, Value(),
                                          utils::Error::New("cannot convert float " + utils::FormatFloatV(h.f) +
                                                            " to int: value out of range")),
                0,
                {}};
      // Both bounds are exact doubles. -2^63 converts, and the largest accepted float is 2^63 −
      // 1024, since no double lies between it and 2^63.
      return {IntData(static_cast<int64_t>(t)), 0, {}};
    }
    case Held::kText: {
      auto v = utils::ParseInt(*h.text, 10, 64);
      if (!v) return {nullptr, 0, v.error()};
      return {IntData(*v), 0, {}};
    }
    case Held::kUnknown: return unknownHeld("int", h);
    default: return {SharedNull(), 0, {}};
  }
}

StepResult floatCall(BlockExecutor& e, const Function& fn, uint64_t ref) {
  auto r = resolveOne(e, fn, ref, "Called `float` with ");
  if (r.done) return r.early;
  Held h = heldOf(r.value->Value);
  switch (h.kind) {
    case Held::kBool: return {FloatData(h.b ? 1.0 : 0.0), 0, {}};
    // Conversion to double rounds integers above 2^53 to the nearest representable value.
    case Held::kInt: return {FloatData(static_cast<double>(h.i)), 0, {}};
    case Held::kFloat: return {FloatData(h.f), 0, {}};
    case Held::kText: {
      auto v = utils::ParseFloat(*h.text, 64);
      if (!v) return {nullptr, 0, v.error()};
      return {FloatData(*v), 0, {}};
    }
    case Held::kUnknown: return unknownHeld("float", h);
    default: return {SharedNull(), 0, {}};
  }
}

StepResult boolCall(BlockExecutor& e, const Function& fn, uint64_t ref) {
  auto r = resolveOne(e, fn, ref, "Called `bool` with ");
  if (r.done) return r.early;
  Held h = heldOf(r.value->Value);
  switch (h.kind) {
    case Held::kBool: return {BoolData(h.b), 0, {}};
    case Held::kInt: return {BoolData(h.i != 0), 0, {}};
    case Held::kFloat: return {BoolData(h.f != 0), 0, {}};  // NaN != 0
    // Only the exact text "true" is true; "TRUE", "1" or "yes" give false.
    case Held::kText: return {BoolData(*h.text == "true"), 0, {}};
    case Held::kUnknown: return unknownHeld("bool", h);
    default: return {SharedNull(), 0, {}};
  }
}

// heldOf decides which kinds are convertible at all, and toDict builds the content. A dict
// argument is copied as it stands.
StepResult dictCall(BlockExecutor& e, const Function& fn, uint64_t ref) {
  auto r = resolveOne(e, fn, ref, "Called `dict` with ");
  if (r.done) return r.early;
  const Value& v = r.value->Value;
  Held h = heldOf(v);
  switch (h.kind) {
    case Held::kBool:
    case Held::kInt:
    case Held::kFloat:
    case Held::kText:
    case Held::kList:
    case Held::kMap: {
      Dict d;
      // Reached when a list or map contains something toDict rejects, for example a list of IPs.
      if (!toDict(v, d)) return fail("cannot cast a value holding " + ReprName(v) + " to dict");
      return {DictData(std::move(d)), 0, {}};
    }
    case Held::kUnknown: return unknownHeld("dict", h);
    default: return {SharedNull(), 0, {}};
  }
}

// Unlike the other casts, extra arguments are allowed: each must be a map option, and they are
// read from the primitives directly without resolution.
StepResult versionCall(BlockExecutor& e, const Function& fn, uint64_t ref) {
  if (fn.Args.empty()) return fail("called `version` with no arguments, expected one");
  StepResult r = e.resolveValue(argAt(fn, 0), ref);
  if (r.ref != 0 || r.err || !r.data) return r;
  Held h = heldOf(r.data->Value);
  // Dict content holding a string also passes, since heldOf unwraps it.
  if (h.kind != Held::kText) return fail("called `version` with unsupported type (expected string)");
  const std::string text = *h.text;
  // The kind is computed once and checked against every "type" option; the codes are those listed
  // with versionKindOf.
  const int kind = versionKindOf(text);
  // Options are checked in order, and the first one that rejects the text ends the call. An option
  // map without "type" is skipped.
  for (size_t i = 1; i < fn.Args.size(); ++i) {
    const Primitive& opt = argAt(fn, i);
    if (opt.Type.empty() || static_cast<uint8_t>(opt.Type[0]) != types::KindMap.code)
      return fail("called `version` with unknown argument, expected one string");
    auto it = opt.Map.find("type");
    if (it == opt.Map.end()) continue;
    // A missing entry value or a non-string value for "type" is an error.
    RawDataPtr tv = it->second ? RawDataOf(*it->second) : nullptr;
    const auto* name = tv ? std::get_if<std::string>(&tv->Value) : nullptr;
    if (!name) return fail("unsupported `type` value in `version` call");
    std::string lower = *name;
    // ASCII-only lowering makes "Debian" and "DEBIAN" match "debian".
    for (auto& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // For example, "1:2.3.4" is kind 3, so type "python" rejects it while "debian" and "all"
    // accept it.
    bool accepted = false;
    const char* what = "";
    if (lower == "all") {
      accepted = true;
    } else if (lower == "debian") {
      accepted = kind == 2 || kind == 3;
      what = "debian";
    } else if (lower == "python") {
      accepted = kind == 2 || kind == 4;
      what = "python";
    } else if (lower == "semver") {
      accepted = kind == 2;
      what = "semantic";
    } else {
      return fail("unsupported `type=" + *name + "` in `version` call");
    }
    // A rejection still returns a version-kind value holding the text, with the error attached to
    // the value rather than to the step.
    if (!accepted)
      return {std::make_shared<RawData>(types::KindVersion, Value(text),
                                        utils::Error::New("version '" + text + "' is not a " + what + " version")),
              0,
              {}};
  }
  return {VersionData(text), 0, {}};
}

StepResult ipCall(BlockExecutor& e, const Function& fn, uint64_t ref) {
  if (fn.Args.empty()) return fail("called `ip` with no arguments, expected one");
  const Primitive& p = argAt(fn, 0);
  // The argument's literal type code picks the path before anything is resolved. A ref is followed
  // to its target, and int, string or dict literals are resolved in place.
  const int k = p.Type.empty() ? -1 : static_cast<uint8_t>(p.Type[0]);
  StepResult r;
  if (k == types::KindRef.code) {
    auto [target, ok] = RefV2(p);
    if (!ok) return fail("called `ip` with incorrect argument type, expected string or int");
    r = e.resolveRef(target, ref);
  } else if (k == types::KindInt.code || k == types::KindString.code || k == types::KindDict.code) {
    r = e.resolveValue(p, ref);
  } else {
    return fail("called `ip` with incorrect argument type, expected string or int");
  }
  if (r.ref != 0 || r.err || !r.data) return r;
  RawIP ip;
  const Value& v = r.data->Value;
  Held h = heldOf(v);
  // Text may carry a "/prefix" (ParseIP splits it off). A value that is already an IP is kept as
  // it stands.
  if (h.kind == Held::kInt) {
    ip = ParseIntIP(h.i);
  } else if (h.kind == Held::kText) {
    ip = ParseIP(*h.text);
  } else if (const auto* x = std::get_if<RawIP>(&v)) {
    ip = *x;
  } else {
    return fail("called `ip` with unsupported type (expected string, int or IP)");
  }
  if (ip.IP.empty()) return {SharedNull(), 0, {}};
  return {IPData(std::move(ip)), 0, {}};
}

// The "$regex" row is shown to users as "regex", and "semver" shares versionCall, so both names
// behave identically.
void RegisterCastGlobals(GlobalTable& t) {
  GLOBAL(t, "string", stringCall);
  GLOBAL(t, "$regex", regexCall).written = "regex";
  GLOBAL(t, "float", floatCall);
  GLOBAL(t, "int", intCall);
  GLOBAL(t, "bool", boolCall);
  GLOBAL(t, "dict", dictCall);
  GLOBAL(t, "version", versionCall);
  GLOBAL(t, "ip", ipCall);
  GLOBAL(t, "semver", versionCall);
}

}  // namespace llx::builtins
