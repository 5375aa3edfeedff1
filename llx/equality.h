// Equality of two values of one kind, by kind: the table that the list operations use to find
// duplicates and compare lists. Seven rows (bool, int, float, string, regex, time, score), keyed
// by the exact one-byte type; kinds without a row cannot be compared through it.
#pragma once

#include <map>

#include "llx/rawdata.h"
#include "types/types.h"

namespace llx {

// Takes two values in the representation of the row's kind. A value in another representation
// is a programming error (ValueError). Two absent values are equal under every row but time,
// where an absent time equals nothing.
using EqualityFunc = bool (*)(const Value& a, const Value& b);

const std::map<types::Type, EqualityFunc>& EqualityFuncs();

}  // namespace llx
