// JSON as the system writes and reads it.
//
// Writing: strings escape '"' and '\\', the control characters (\b \f \n \r \t, others as
// \u00XX), "<" ">" "&" as \u003c \u003e \u0026, U+2028 and U+2029, and each byte that is not
// valid UTF-8 becomes \ufffd. Floats take the shortest digits, positional unless the magnitude is
// below 1e-6 or at least 1e21 ("1e+21", "1e-7"); NaN and infinities cannot be written. Times are
// RFC 3339 strings with up to nine fraction digits, for the years 0 to 9999 only.
//
// Reading: a small strict reader. Every number becomes a double, objects keep the last value of
// a duplicate key and come back sorted by key, invalid UTF-8 and lone surrogate escapes inside
// strings become U+FFFD, nesting deeper than 10000 levels is refused.
//
// Base64: the standard alphabet, with or without padding, and the URL-safe alphabet.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.h"
#include "utils/timex.h"

namespace utils {

// ---- writing ----

// Appends s as a JSON string, quotes included.
void AppendJSONString(std::string& out, std::string_view s);
std::string JSONString(std::string_view s);

// The JSON number text of a float; fails with "json: unsupported value: NaN" (or "+Inf", "-Inf").
Expected<std::string> JSONFloat(double v);

// A time as a JSON string (RFC 3339, up to nine fraction digits); fails for years outside 0..9999
// with "json: time year outside of range [0,9999]".
Expected<std::string> JSONTime(const Time& t);

// ---- reading ----

class JSONValue {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  using Array = std::vector<JSONValue>;
  using Member = std::pair<std::string, JSONValue>;
  using Object = std::vector<Member>;  // sorted by key, keys unique

  JSONValue() = default;  // null
  static JSONValue Bool(bool b);
  static JSONValue Number(double n);
  static JSONValue String(std::string s);
  static JSONValue MakeArray(Array a);
  // Members are sorted; of duplicate keys the last one is kept.
  static JSONValue MakeObject(Object members);

  Kind kind() const { return kind_; }
  // "null", "bool", "number", "string", "array" or "object".
  const char* KindName() const;
  bool IsNull() const { return kind_ == Kind::kNull; }
  bool IsBool() const { return kind_ == Kind::kBool; }
  bool IsNumber() const { return kind_ == Kind::kNumber; }
  bool IsString() const { return kind_ == Kind::kString; }
  bool IsArray() const { return kind_ == Kind::kArray; }
  bool IsObject() const { return kind_ == Kind::kObject; }

  // Accessors; each requires the matching kind.
  bool AsBool() const { return bool_; }
  double AsNumber() const { return number_; }
  const std::string& AsString() const { return string_; }
  const Array& AsArray() const { return array_; }
  const Object& AsObject() const { return object_; }

  // The member `key` of an object, or nullptr (also when this is no object).
  const JSONValue* Find(std::string_view key) const;

  bool operator==(const JSONValue& o) const;

 private:
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  double number_ = 0;
  std::string string_;
  Array array_;
  Object object_;
};

// Reads one JSON value that must fill the whole text (white space around it allowed).
Expected<JSONValue> ParseJSON(std::string_view text);
// Reads the first JSON value of text; what follows it is not looked at. *consumed (if given)
// receives the bytes read, the value's leading white space included.
Expected<JSONValue> ParseJSONPrefix(std::string_view text, std::size_t* consumed = nullptr);

// Writes a JSON value compactly (members in their sorted order); fails on NaN or infinities.
Expected<std::string> WriteJSON(const JSONValue& v);

// ---- Base64 ----

enum class Base64Alphabet { kStd, kRawStd, kURL, kRawURL };  // Raw: without "=" padding

std::string Base64Encode(std::string_view bytes, Base64Alphabet a = Base64Alphabet::kStd);
// Strict decoding; "\r" and "\n" are skipped. Fails with "illegal base64 data at input byte N".
Expected<std::string> Base64Decode(std::string_view text, Base64Alphabet a = Base64Alphabet::kStd);

}  // namespace utils
