// Reading the content of dict values for the dict filters, quantifiers and set functions: what a
// dict holds (absent, a scalar, a list or a text-keyed map of dict content), conversions from the
// values of typed lists and maps into dict content.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "llx/builtins/builtins.h"
#include "llx/convert.h"
#include "llx/rawdata.h"

namespace llx::builtins::dictc {

// The content of a value typed dict, or of a typed list or map read as dict content. Absent when
// the value has none (a dict holding null included).
Dict ContentOf(const RawData& d);
// A value of any representation as dict content (DictOf with DictRule::kAbsent): kinds dict
// content cannot hold become absent, a nested value is read as its own value.
Dict FromValue(const Value& v);
// The Value that holds a dict content: absent content gives an absent value.
Value ToValue(const Dict& d);
// A fresh value of kind dict holding the content.
RawDataPtr DictValue(const Dict& d);

// The elements of a list content (a list without storage reads as empty), or nullptr when the
// content is no list.
const DictList* AsList(const Dict& d);
// The entries of a map content, or nullptr when the content is no text-keyed map.
const DictMap* AsMap(const Dict& d);
// Whether a value has no content: absent, or a dict holding nothing.
bool IsAbsent(const Value& v);

}  // namespace llx::builtins::dictc
