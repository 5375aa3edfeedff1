// Methods of string values: containment (with a text, an int, a pattern, dict content or a list
// of those), membership in a list of texts, pattern search, case mapping, length, lines, split,
// trim and concatenation. The dict kind reuses these handlers for dict content that holds text,
// and the string-slice "==" rows reuse the matchers.
//
// The bound text of every handler here is read from a string value or from dict content that
// holds a text; any other bound value counts as null.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "llx/builtins/builtins.h"
#include "llx/rawdata.h"
#include "utils/error.h"

namespace re2 {
class RE2;
}

namespace llx::builtins {

// A pattern (RE2 syntax) compiled without logging, or nullptr when it does not compile; every
// builtin that takes a pattern from the query compiles it here.
std::unique_ptr<re2::RE2> compilePattern(const std::string& pattern);
// "Failed to compile regular expression: " followed by the pattern.
utils::Error compileError(const std::string& pattern);

// Whether the text contains the value: (answer, error). A value of another representation than
// the matcher's answers false.
using StringMatcher = std::pair<bool, utils::Error> (*)(const std::string& text, const Value& v);
std::pair<bool, utils::Error> opStringContainsString(const std::string& text, const Value& v);
std::pair<bool, utils::Error> opStringContainsInt(const std::string& text, const Value& v);
// "Failed to compile regular expression: <pattern>" for a pattern that does not compile.
std::pair<bool, utils::Error> opStringContainsRegex(const std::string& text, const Value& v);
// By the run-time kind of dict content (or a plain text, int or float): text as a substring, an
// int by its decimal text, a float by its shortest positional text; anything else is false.
std::pair<bool, utils::Error> opStringContainsDict(const std::string& text, const Value& v);

// The text a bound string value (or dict content holding a text) carries, or nullptr.
const std::string* boundText(const RawDataPtr& bind);

// "contains" with one value, and with a list of values (first deciding element wins).
StepResult stringContainsOther(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk,
                               uint64_t ref, StringMatcher m);
StepResult stringContainsArrayOther(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk,
                                    uint64_t ref, StringMatcher m);

StepResult stringInArray(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref);
StepResult stringNotInArray(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk,
                            uint64_t ref);
StepResult stringFindV2(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref);
StepResult stringCamelcaseV2(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk,
                             uint64_t ref);
StepResult stringDowncaseV2(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk,
                            uint64_t ref);
StepResult stringUpcaseV2(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk,
                          uint64_t ref);
StepResult stringLengthV2(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk,
                          uint64_t ref);
StepResult stringLinesV2(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref);
StepResult stringSplitV2(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref);
StepResult stringTrimV2(exec::BlockExecutor& e, const RawDataPtr& bind, const vesk::llx::Chunk& chunk, uint64_t ref);

// Text helpers behind the case methods (also for tests): Unicode simple case mapping, invalid
// UTF-8 bytes become U+FFFD; camelcase raises the letter after each run of punctuation or blanks.
std::string downcaseText(const std::string& s);
std::string upcaseText(const std::string& s);
std::string camelcaseText(const std::string& s);

}  // namespace llx::builtins
