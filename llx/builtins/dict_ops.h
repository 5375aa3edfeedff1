// What the dict operator families ("==", "<", "&&", "+" with a dict value on either side) share:
// reading a value's dict content, the rule that a dict holding null is a null operand, and the
// truthiness of dict content.
//
// A dict that holds null reaches the handlers in two forms: a value-less value, or a value whose
// dict content is null (what a decoded dict literal or a dict field gives). The operators treat
// both alike, so the null rules below see through the second form.
#pragma once

#include <variant>

#include "llx/rawdata.h"

namespace llx::builtins::dict {

// The dict content a value holds, or nullptr when it holds none.
inline const Dict* contentOf(const Value& v) { return std::get_if<Dict>(&v); }

// Absent, or dict content that is null.
inline bool isNull(const Value& v) {
  if (v.IsAbsent()) return true;
  const Dict* d = contentOf(v);
  return d && d->IsAbsent();
}

// The binding as the operator helpers must see it: a dict holding null becomes a value-less value
// of its type; any other binding stays itself.
inline RawDataPtr nullAsAbsent(const RawDataPtr& bind) {
  if (bind && !bind->Value.IsAbsent() && isNull(bind->Value)) return std::make_shared<RawData>(bind->Type, Value());
  return bind;
}

// The null rule of "==" on whole values: null on the left equals exactly a null on the right, a
// null on the right equals no set left side, and two set sides are left to the body.
template <bool (*Body)(const Value&, const Value&)>
bool eqNullRule(const RawData& l, const RawData& r) {
  bool ln = isNull(l.Value), rn = isNull(r.Value);
  if (ln) return rn;
  if (rn) return false;
  return Body(l.Value, r.Value);
}

// Truthiness of dict content: a true bool, a non-zero number (NaN counts, -0.0 does not), a text
// with at least one byte, a list with an element or a map with an entry. Null and every other
// content are never truthy.
bool truthyDict(const Dict& d);

}  // namespace llx::builtins::dict
