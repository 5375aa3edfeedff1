// Values shown to people and other programs: the JSON form of a value (JSON), one result field
// as a member fragment named by the code point's label (JSONfield), a failure as an error object
// (JSONerror); the plain text of a value (StringifyValue), the text of a duration
// (TimeToDurationString), and Dereference, which re-keys code-block results by their labels and
// gives untyped dict data a concrete kind.
//
// The JSON form is not the document form of RawData::MarshalJSON: integers are plain numbers
// (the two extremes the bare words Inf and -Inf), floats their shortest %g text (1e+06, and the
// bare words Inf, -Inf, NaN; JSONNumbers::kStrict writes strict JSON instead), times date texts
// or duration texts, regexes between slashes, resources by name and id, block entries under
// their labels. A value of type any is written in the standard JSON encoding, save its NaN and
// infinite floats, which are written as a float is at any depth: a value never fails for them.
#pragma once

#include <string>

#include "llx.vt.h"
#include "llx/rawdata.h"
#include "utils/error.h"

namespace llx {

// The label of a code id: "<unknown>" without a bundle; the code id itself when the bundle has no
// labels; else its label, "<unknown>" when it has none or an empty one.
std::string CodeLabel(const std::string& codeId, const vesk::llx::CodeBundle* bundle);

std::string JSON(const RawData& v, const std::string& codeId, const vesk::llx::CodeBundle* bundle);

// How JSON and JSONfield write the numbers JSON itself has no words for. kBareWords, the JSON
// form's own: NaN, Inf and -Inf bare. kStrict, for readers that parse the text as JSON (RFC 8259):
// a NaN or infinite float as the string "NaN", "Inf" or "-Inf", every int as its decimal number.
enum class JSONNumbers { kBareWords, kStrict };

// Makes JSON and JSONfield on the calling thread write numbers as `numbers` says while it lives.
class ScopedJSONNumbers {
 public:
  explicit ScopedJSONNumbers(JSONNumbers numbers);
  ~ScopedJSONNumbers();
  ScopedJSONNumbers(const ScopedJSONNumbers&) = delete;
  ScopedJSONNumbers& operator=(const ScopedJSONNumbers&) = delete;

 private:
  JSONNumbers before_;
};
std::string JSONfield(const RawData& v, const std::string& codeId, const vesk::llx::CodeBundle* bundle);
std::string JSONerror(const utils::Error& err);
std::string JSONerror(const std::string& text);

std::string StringifyValue(const Value& v, const types::Type& t);
std::string TimeToDurationString(const utils::Time& t);

utils::Expected<RawDataPtr> Dereference(const RawDataPtr& v, const std::string& codeId,
                                        const vesk::llx::CodeBundle* bundle);

}  // namespace llx
