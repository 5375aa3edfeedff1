#include "utils/json.h"

// Interim implementation: the reader and writer follow.
namespace utils {

void AppendJSONString(std::string& out, std::string_view s) { out += '"'; out += s; out += '"'; }
std::string JSONString(std::string_view s) { std::string o; AppendJSONString(o, s); return o; }
Expected<std::string> JSONFloat(double) { return Error::New("not implemented"); }
Expected<std::string> JSONTime(const Time&) { return Error::New("not implemented"); }
JSONValue JSONValue::Bool(bool b) { JSONValue v; v.kind_ = Kind::kBool; v.bool_ = b; return v; }
JSONValue JSONValue::Number(double n) { JSONValue v; v.kind_ = Kind::kNumber; v.number_ = n; return v; }
JSONValue JSONValue::String(std::string s) { JSONValue v; v.kind_ = Kind::kString; v.string_ = std::move(s); return v; }
JSONValue JSONValue::MakeArray(Array a) { JSONValue v; v.kind_ = Kind::kArray; v.array_ = std::move(a); return v; }
JSONValue JSONValue::MakeObject(Object m) { JSONValue v; v.kind_ = Kind::kObject; v.object_ = std::move(m); return v; }
const JSONValue* JSONValue::Find(std::string_view) const { return nullptr; }
bool JSONValue::operator==(const JSONValue&) const { return false; }
Expected<JSONValue> ParseJSON(std::string_view) { return Error::New("not implemented"); }
Expected<JSONValue> ParseJSONPrefix(std::string_view, std::size_t*) { return Error::New("not implemented"); }
Expected<std::string> WriteJSON(const JSONValue&) { return Error::New("not implemented"); }
std::string Base64Encode(std::string_view, Base64Alphabet) { return {}; }
Expected<std::string> Base64Decode(std::string_view, Base64Alphabet) { return Error::New("not implemented"); }

}  // namespace utils
