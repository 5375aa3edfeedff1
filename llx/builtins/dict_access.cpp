// Dict values read without a filter: indexing ("[]", "[]?"), first and last, length, inRange, the
// empty tests, the block call "{}", keys and values, and the text methods, which hand dict
// content holding a text to the string handlers. Each handler looks at the kind of the content
// and serves it or refuses it with a message that names the method.
#include <memory>
#include <string>
#include <vector>

#include "llx/builtins/call_args.h"
#include "llx/builtins/families.h"
#include "llx/builtins/result_types.h"
#include "llx/builtins/list_access.h"
#include "llx/builtins/null_rules.h"
#include "llx/builtins/string_methods.h"
#include "llx/convert.h"
#include "llx/exec/executor.h"
#include "llx/primitive.h"

namespace llx::builtins {

namespace {

using exec::BlockExecutor;
using vesk::llx::Chunk;
using vesk::llx::Primitive;

// The dict content of a bound value; nullptr for a dict null.
const Dict* contentOf(const RawDataPtr& bind) {
  // A missing bound value and present-but-absent content both read as nullptr, so each handler's
  // single null branch covers both cases.
  if (!bind) return nullptr;
  const auto* d = std::get_if<Dict>(&bind->Value);
  return d && !d->IsAbsent() ? d : nullptr;
}

// A list or map without storage counts as an empty one.
const DictList& listOf(const DictListPtr& l) {
  // A function-local static, so every list pointer without storage reads as one shared empty list
  // and the returned reference stays valid after the call.
  static const DictList kEmpty;
  return l ? *l : kEmpty;
}
const DictMap& mapOf(const DictMapPtr& m) {
  static const DictMap kEmpty;
  return m ? *m : kEmpty;
}

// The size of a map, list or text; false for other content.
bool sizeOf(const Dict& d, size_t& n) {
  // Maps count entries, lists count elements and texts count bytes (a multi-byte character counts
  // more than once). Ints, floats and bools give false, and each caller decides what that means:
  // length and notEmpty fail, while the empty comparisons answer false or true.
  if (const auto* m = std::get_if<DictMapPtr>(&d)) {
    n = mapOf(*m).size();
    return true;
  }
  if (const auto* l = std::get_if<DictListPtr>(&d)) {
    n = listOf(*l).size();
    return true;
  }
  if (const auto* s = std::get_if<std::string>(&d)) {
    n = s->size();
    return true;
  }
  return false;
}

StepResult dictNull(const RawDataPtr& bind) {
  // The null keeps the bound type, so a null read out of a typed dict stays typed the same;
  // without a bind it falls back to the plain dict type.
  return {std::make_shared<RawData>(bind ? bind->Type : types::Type(types::KindDict), Value()), 0, {}};
}

// Wraps one element or entry in a new value of the bound type, so anything read out of a dict is
// itself a dict. bind must be non-null; callers only get here after contentOf found content.
StepResult holding(const RawDataPtr& bind, const Dict& content) {
  return {std::make_shared<RawData>(bind->Type, Value(content)), 0, {}};
}

// A handler error: no value and no reference to wait for, only the error.
StepResult fail(std::string msg) { return {nullptr, 0, utils::Error::New(std::move(msg))}; }

// ---- indexing ----

StepResult _dictGetIndex(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t /*ref*/,
                         bool conditional) {
  // A chunk without a function counts as zero arguments; exactly one present argument is accepted.
  size_t argc = chunk.Function ? chunk.Function->Args.size() : 0;
  const Primitive* arg = argPtr(chunk, 0);
  if (argc != 1 || !arg)
    return fail("Called [] with " + std::to_string(argc) + " arguments, only 1 supported.");
  const Dict* d = contentOf(bind);
  // On null content "[]?" answers a dict null while "[]" fails, naming the written argument
  // through LabelV2.
  if (!d) {
    if (conditional) return dictNull(bind);
    return fail("cannot access field " + LabelV2(*arg, &e.code()) + ", parent element is null");
  }
  const types::Type argType(arg->Type);
  // Maps take only a string key; a key that is not present gives a dict null, not an error, in
  // both variants.
  if (const auto* m = std::get_if<DictMapPtr>(d)) {
    if (!(argType == types::KindString)) return fail("Called [] with wrong type " + argType.Label());
    const DictMap& entries = mapOf(*m);
    auto it = entries.find(arg->Value.str());
    if (it == entries.end()) return dictNull(bind);
    return holding(bind, it->second);
  }
  if (const auto* l = std::get_if<DictListPtr>(d)) {
    if (!(argType == types::KindInt)) return fail("Called [] with wrong type " + argType.Label());
    // The index arrives as bytes and is decoded to int64; a decoding error becomes the handler's
    // error.
    auto idx = bytes2int(arg->Value.view());
    if (!idx) return {nullptr, 0, idx.error()};
    const DictList& items = listOf(*l);
    const auto n = static_cast<int64_t>(items.size());
    int64_t i = *idx;
    auto outOfBound = [&] {
      return fail("array index out of bound (trying to access element " + std::to_string(i) +
                  ", max: " + std::to_string(n - 1) + ")");
    };
    // Negative indexes count from the end: with 3 elements, -1 becomes 2 and -3 becomes 0, while
    // -4 is below -n and fails. Both failing paths report the index as written, because a negative
    // index can only be shifted into 0..n-1. An empty list reports max -1.
    if (i < 0) {
      if (i < -n) return outOfBound();
      i += n;
    }
    if (i >= n) return outOfBound();
    return holding(bind, items[static_cast<size_t>(i)]);
  }
  // Text, number and bool content has no index.
  return fail("dict value does not support accessor `[]`");
}

StepResult dictGetIndex(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return _dictGetIndex(e, bind, chunk, ref, false);
}

StepResult dictGetConditionalIndex(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return _dictGetIndex(e, bind, chunk, ref, true);
}

// The entry under the smallest (first) or largest (last) key, or the first or last element.
StepResult firstOrLast(const RawDataPtr& bind, bool last) {
  const Dict* d = contentOf(bind);
  if (!d) return dictNull(bind);
  if (const auto* m = std::get_if<DictMapPtr>(d)) {
    // For example, under keys "B" and "a", first gives the value of "B", because 'B' sorts before
    // 'a'.
    const DictMap& entries = mapOf(*m);  // ordered by unsigned bytes
    // Empty maps and lists, and content that is neither, answer a dict null rather than an error.
    if (entries.empty()) return dictNull(bind);
    return holding(bind, last ? entries.rbegin()->second : entries.begin()->second);
  }
  if (const auto* l = std::get_if<DictListPtr>(d)) {
    const DictList& items = listOf(*l);
    if (items.empty()) return dictNull(bind);
    return holding(bind, last ? items.back() : items.front());
  }
  return dictNull(bind);
}

StepResult dictGetFirstIndexV2(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  return firstOrLast(bind, false);
}

StepResult dictGetLastIndexV2(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  return firstOrLast(bind, true);
}

StepResult dictLengthV2(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  const Dict* d = contentOf(bind);
  if (!d) return dictNull(bind);
  size_t n = 0;
  // length on a number or bool fails; on a text it is the byte count.
  if (!sizeOf(*d, n)) return fail("dict value does not support `length`");
  return {IntData(n), 0, {}};
}

// ---- inRange ----

// A bound of a range test: no limit, an int or a float; or the text was no number.
struct Bound {
  // Bad is kept apart from None: a None bound is skipped as "no limit", while a Bad one ends the
  // test with a parse error.
  enum { None, Int, Float, Bad } kind = None;
  int64_t i = 0;
  double f = 0;
};

// Number text: a signed 64-bit decimal integer first, else a float.
Bound readNumber(const std::string& s) {
  Bound b;
  // The int parse comes first, so "10" stays an exact int and only text that fails it, such as
  // "10.5", is read as a float.
  if (readInt(s, b.i)) {
    b.kind = Bound::Int;
  } else if (readFloat(s, b.f)) {
    b.kind = Bound::Float;
  } else {
    b.kind = Bound::Bad;
  }
  return b;
}

Bound boundOf(const RawDataPtr& v) {
  // A missing or absent value, or a type other than int, float or string (a bool, say), gives
  // None, so that side is not checked.
  if (!v || v->Value.IsAbsent()) return {};
  if (const auto* i = std::get_if<int64_t>(&v->Value); i && v->Type == types::KindInt) return {Bound::Int, *i, 0};
  if (const auto* f = std::get_if<double>(&v->Value); f && v->Type == types::KindFloat) return {Bound::Float, 0, *f};
  if (const auto* s = std::get_if<std::string>(&v->Value); s && v->Type == types::KindString) return readNumber(*s);
  return {};
}

// The error travels inside a bool value without value, not as a handler error; `which` names the
// side whose text was no number.
StepResult rangeError(const char* which) {
  return {std::make_shared<RawData>(types::KindBool, Value(),
                                    utils::Error::New(std::string("failed to parse ") + which +
                                                      " value of inRange as a number")),
          0,
          {}};
}

// The test with a number: the value is an int (exact against int bounds) or a float.
StepResult numberInRange(BlockExecutor& e, const Chunk& chunk, uint64_t ref, const Bound& v) {
  // The names follow argument positions: argument 0 is the minimum, argument 1 the maximum.
  const char* names[2] = {"minimum", "maximum"};
  // Sides are resolved in order and the first failing side returns at once, so the maximum is
  // never resolved when the value is already below the minimum.
  for (size_t side = 0; side < 2; ++side) {
    const Primitive* p = argPtr(chunk, side);
    if (!p) return fail("inRange needs a minimum and a maximum");
    StepResult r = e.resolveValue(*p, ref);
    if (r.err) return {nullptr, 0, r.err};
    // An unresolved argument hands its reference back so the call can wait for it.
    if (r.ref != 0 || !r.data) return {nullptr, r.ref, {}};
    if (r.data->Error) return {nullptr, 0, r.data->Error};
    Bound b = boundOf(r.data);
    if (b.kind == Bound::Bad) return rangeError(names[side]);
    if (b.kind == Bound::None) continue;
    bool out;
    // Int against int compares exactly; any float on either side converts both to double, where
    // ints beyond 2^53 may round.
    if (v.kind == Bound::Int && b.kind == Bound::Int) {
      // Bounds are inclusive: a side is out only when the value is strictly below the minimum or
      // strictly above the maximum, so 5 in 5..10 is true.
      out = side == 0 ? v.i < b.i : v.i > b.i;
    } else {
      double x = v.kind == Bound::Int ? static_cast<double>(v.i) : v.f;
      double y = b.kind == Bound::Int ? static_cast<double>(b.i) : b.f;
      out = side == 0 ? x < y : x > y;
    }
    if (out) return {SharedFalse(), 0, {}};
  }
  // Reached when no side was out, including when both bounds are None.
  return {SharedTrue(), 0, {}};
}

StepResult dictInRange(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  const Dict* d = contentOf(bind);
  // A dict null is in no range: false, not an error.
  if (!d) return {SharedFalse(), 0, {}};
  if (const auto* i = std::get_if<int64_t>(d)) return numberInRange(e, chunk, ref, {Bound::Int, *i, 0});
  if (const auto* f = std::get_if<double>(d)) return numberInRange(e, chunk, ref, {Bound::Float, 0, *f});
  // Text content is parsed the same way as a bound, so "7" against 1 and "10" is true.
  if (const auto* s = std::get_if<std::string>(d)) {
    Bound v = readNumber(*s);
    // Text that is no number gives a bool carrying an error rather than a handler error.
    if (v.kind == Bound::Bad)
      return {std::make_shared<RawData>(types::KindBool, Value(),
                                        utils::Error::New("can only check `inRange` on numbers")),
              0,
              {}};
    return numberInRange(e, chunk, ref, v);
  }
  return fail("dict value does not support `inRange`");
}

// ---- empty tests ----

StepResult dictCmpEmpty(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  const Dict* d = contentOf(bind);
  // A null equals empty; content with no size (a number or bool) never equals empty.
  if (!d) return {SharedTrue(), 0, {}};
  size_t n = 0;
  if (!sizeOf(*d, n)) return {SharedFalse(), 0, {}};
  return {BoolData(n == 0), 0, {}};
}

StepResult dictNotEmpty(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  const Dict* d = contentOf(bind);
  if (!d) return {SharedFalse(), 0, {}};
  size_t n = 0;
  // The mirror of dictCmpEmpty: a number or bool counts as not empty, whereas the notEmpty field
  // below fails for it.
  if (!sizeOf(*d, n)) return {SharedTrue(), 0, {}};
  return {BoolData(n != 0), 0, {}};
}

StepResult dictNotEmptyV2(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  const Dict* d = contentOf(bind);
  if (!d) return {SharedFalse(), 0, {}};
  size_t n = 0;
  // The notEmpty field refuses content with no size, unlike the `!= empty` comparison.
  if (!sizeOf(*d, n)) return fail("dict value does not support field `notEmpty`");
  return {BoolData(n != 0), 0, {}};
}

// ---- block call ----

StepResult dictBlockCallV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  if (const Dict* d = contentOf(bind))
    if (const auto* l = std::get_if<DictListPtr>(d)) {
      // A dict list runs the block once per element, as a list does.
      List items;
      // Each element is copied into a List so the list block runner sees the same shape as a real
      // list, typed by the bind's child type.
      items.reserve(listOf(*l).size());
      for (const auto& item : listOf(*l)) items.emplace_back(item);
      return blockListOf(e, bind->Type.Child(), items, chunk, ref);
    }
  // Everything else, a dict null included, runs the block once on the bound value: argument 0 is
  // the block, and the arguments after it go along with it.
  const Primitive* fn = argPtr(chunk, 0);
  if (!fn) return fail("called block with wrong function type");
  return e.runBlock(bind, *fn, argsFrom(chunk, 1), ref);
}

// ---- text methods ----

StepResult textMethod(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref, BoundHandler f,
                      const char* name) {
  // Only text content reaches the string handler, which gets the unchanged bind, chunk and ref.
  // Null content fails with the method's name too.
  const Dict* d = contentOf(bind);
  if (!d || !std::holds_alternative<std::string>(*d))
    return fail(std::string("dict value does not support field `") + name + "`");
  return f(e, bind, chunk, ref);
}

StepResult dictCamelcaseV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return textMethod(e, bind, chunk, ref, stringCamelcaseV2, "camelcase");
}
StepResult dictDowncaseV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return textMethod(e, bind, chunk, ref, stringDowncaseV2, "downcase");
}
StepResult dictUpcaseV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return textMethod(e, bind, chunk, ref, stringUpcaseV2, "upcase");
}
StepResult dictLinesV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return textMethod(e, bind, chunk, ref, stringLinesV2, "lines");
}
StepResult dictSplitV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return textMethod(e, bind, chunk, ref, stringSplitV2, "split");
}
StepResult dictTrimV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return textMethod(e, bind, chunk, ref, stringTrimV2, "trim");
}

// ---- keys and values ----

StepResult keysOrValues(const RawDataPtr& bind, bool keys) {
  const char* what = keys ? "keys" : "values";
  const Dict* d = contentOf(bind);
  // A null dict gives an array-of-dict value carrying the error, not a handler error.
  if (!d)
    return {std::make_shared<RawData>(types::Array(types::KindDict), Value(),
                                      utils::Error::New(std::string("failed to get ") + what + " of `null`")),
            0,
            {}};
  const auto* m = std::get_if<DictMapPtr>(d);
  // Lists, texts and numbers have no keys or values.
  if (!m) return fail(std::string("dict value does not support field `") + what + "`");
  List out;
  out.reserve(mapOf(*m).size());
  // Keys and values both follow map order (ascending unsigned bytes), so keys[i] and values[i]
  // come from the same entry.
  for (const auto& [k, v] : mapOf(*m)) {
    if (keys)
      out.emplace_back(k);
    else
      out.emplace_back(v);
  }
  // Keys are typed string and values dict, matching the Strings and ListOfElem rules they are
  // registered with.
  return {ArrayData(std::move(out), keys ? types::Type(types::KindString) : types::Type(types::KindDict)), 0, {}};
}

StepResult dictKeysV2(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  return keysOrValues(bind, true);
}

StepResult dictValuesV2(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  return keysOrValues(bind, false);
}

}  // namespace

void RegisterDictAccess(BoundTable& t) {
  // Rows with NoLabel get an empty label; the others keep their key's default label, so Op("==",
  // KindEmpty) lists as "==". Block() marks argument 0 of "{}" as the block that the compiler
  // passes in.
  t.Add(types::KindDict, "[]", ROW(dictGetIndex)).NoLabel().Returns(rules::Elem);
  t.Add(types::KindDict, "[]?", ROW(dictGetConditionalIndex)).NoLabel().Returns(rules::Elem);
  t.Add(types::KindDict, "first", ROW(dictGetFirstIndexV2)).NoLabel().Returns(rules::Elem);
  t.Add(types::KindDict, "last", ROW(dictGetLastIndexV2)).NoLabel().Returns(rules::Elem);
  t.Add(types::KindDict, "{}", ROW(dictBlockCallV2)).NoLabel().Returns(rules::Any).Block();
  t.Add(types::KindDict, "length", ROW(dictLengthV2)).NoLabel().Returns(rules::Int);
  t.Add(types::KindDict, "inRange", ROW(dictInRange)).NoLabel().Returns(rules::Bool);
  t.Add(types::KindDict, "notEmpty", ROW(dictNotEmptyV2)).NoLabel().Returns(rules::Bool);
  t.Add(types::KindDict, Op("==", types::KindEmpty), ROW(dictCmpEmpty)).Returns(rules::Bool);
  t.Add(types::KindDict, Op("!=", types::KindEmpty), ROW(dictNotEmpty)).Returns(rules::Bool);
  t.Add(types::KindDict, "camelcase", ROW(dictCamelcaseV2)).Returns(rules::String);
  t.Add(types::KindDict, "downcase", ROW(dictDowncaseV2)).Returns(rules::String);
  t.Add(types::KindDict, "upcase", ROW(dictUpcaseV2)).Returns(rules::String);
  t.Add(types::KindDict, "lines", ROW(dictLinesV2)).Returns(rules::Strings);
  t.Add(types::KindDict, "split", ROW(dictSplitV2)).Returns(rules::Strings);
  t.Add(types::KindDict, "trim", ROW(dictTrimV2)).Returns(rules::String);
  t.Add(types::KindDict, "keys", ROW(dictKeysV2)).Returns(rules::Strings);
  t.Add(types::KindDict, "values", ROW(dictValuesV2)).Returns(rules::ListOfElem);
}

}  // namespace llx::builtins
