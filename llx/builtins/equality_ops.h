// The equality comparators of the simple kinds, shared with the collection builtins (list
// elements, dict values). Each takes the set values of both sides.
#pragma once

#include "llx/rawdata.h"

namespace llx::builtins {

bool opBoolCmpBool(const Value& l, const Value& r);
bool opIntCmpInt(const Value& l, const Value& r);
bool opFloatCmpFloat(const Value& l, const Value& r);
bool opStringCmpString(const Value& l, const Value& r);
bool opTimeCmpTime(const Value& l, const Value& r);
bool opIntCmpFloat(const Value& l, const Value& r);
bool opFloatCmpInt(const Value& l, const Value& r);
bool opStringCmpInt(const Value& l, const Value& r);
bool opIntCmpString(const Value& l, const Value& r);
bool opStringCmpFloat(const Value& l, const Value& r);
bool opFloatCmpString(const Value& l, const Value& r);
bool opStringCmpBool(const Value& l, const Value& r);
bool opBoolCmpString(const Value& l, const Value& r);
bool opStringCmpRegex(const Value& l, const Value& r);
bool opRegexCmpString(const Value& l, const Value& r);
bool opIntCmpRegex(const Value& l, const Value& r);
bool opRegexCmpInt(const Value& l, const Value& r);
bool opFloatCmpRegex(const Value& l, const Value& r);
bool opRegexCmpFloat(const Value& l, const Value& r);

// Whether a pattern (RE2 syntax) matches somewhere in the text; a pattern that does not compile
// matches nothing.
bool patternFinds(const std::string& pattern, const std::string& text);
// Whether a time is one of the two sentinels.
bool isSentinelTime(const utils::Time& t);

}  // namespace llx::builtins
