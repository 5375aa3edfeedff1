// The standard JSON encoding of a value's in-memory representation, as the "value" member of the
// JSON document form (RawData::MarshalJSON) holds it: booleans and numbers as JSON literals (a
// NaN or infinite float fails), texts as JSON strings, lists as arrays, maps as objects sorted by
// key text, byte lists as Base64, times as RFC 3339 texts, IP values as their address text,
// resources by their public fields, nested values in their own document form, absent as null.
#pragma once

#include <string>

#include "llx/rawdata.h"
#include "utils/error.h"

namespace llx {

utils::Error AppendValueJSON(std::string& out, const Value& v);

}  // namespace llx
