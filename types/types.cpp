/*
 * Implements the operations on byte-string types: reading the kind byte, walking into the parts of
 * lists, maps and resources, building composite types, making labels for messages, and the JSON
 * form. Composite types nest by prefix. An array is its kind byte followed by the element type. A
 * map is its kind byte, a one-byte key, then the value type. A resource is its kind byte followed
 * by its name. Child, Key and ContainsResource therefore work by stripping leading bytes.
 * Operations that need a kind throw TypeError on an empty type through requireNotEmpty.
 */
#include "types/types.h"

#include <array>
#include "utils/json.h"


namespace types {
namespace {

// Labels of the one-byte kinds; nullptr where the byte is not a one-byte kind.
const std::array<const char*, 256>& labelTable() {
  // Built once, on the first call, by a static initialiser. Entries left null mark the composite
  // kinds and the bytes that are not kinds.
  static const std::array<const char*, 256> table = [] {
    std::array<const char*, 256> t{};
    t[0x00] = "unset";
    t[0x01] = "any";
    t[0x02] = "null";
    t[0x03] = "ref";
    t[0x04] = "bool";
    t[0x05] = "int";
    t[0x06] = "float";
    t[0x07] = "string";
    t[0x08] = "regex";
    t[0x09] = "time";
    t[0x0a] = "dict";
    t[0x0b] = "score";
    t[0x0c] = "block";
    t[0x0d] = "empty";
    t[0x0e] = "version";
    t[0x0f] = "ip";
    t[0x1d] = "stringslice";
    t[0x1e] = "range";
    return t;
  }();
  return table;
}

// Callers must make sure b is not empty first.
uint8_t first(std::string_view b) { return static_cast<uint8_t>(b[0]); }

void requireNotEmpty(std::string_view b) {
  if (b.empty()) throw TypeError("cannot determine kind of an empty type");
}

// Recurses through composite types, so an array of maps from string to int reads
// "[]map[string]int". An array or map with nothing after its kind byte labels as a bare "[]" or
// "map". A resource labels as its name alone. A byte of no known kind throws.
std::string labelOf(std::string_view b) {
  if (b.empty()) return "EMPTY";
  const uint8_t k = first(b);
  if (const char* l = labelTable()[k]) return l;
  const std::string_view rest = b.substr(1);
  switch (k) {
    case KindArray.code:
      if (rest.empty()) return "[]";
      return "[]" + labelOf(rest);
    case KindMap.code:
      if (rest.empty()) return "map";
      // The key is taken as exactly one byte, matching how Map builds it.
      return "map[" + labelOf(rest.substr(0, 1)) + "]" + labelOf(rest.substr(1));
    case KindResource.code:
      if (rest.empty()) return "resource";
      return std::string(rest);
    case KindFunction.code:
      return "func()";
    default:
      throw TypeError("cannot find label for type " + std::string(b));
  }
}

}  // namespace

// True for KindUnset through KindIP and for KindArray through KindRange; the bytes between these
// two runs are not kinds.
bool IsKindByte(uint8_t b) { return b <= 0x0f || (b >= 0x19 && b <= 0x1e); }

uint8_t Type::KindCode() const {
  requireNotEmpty(bytes_);
  return first(bytes_);
}

bool Type::IsArray() const { return KindCode() == KindArray.code; }
bool Type::IsMap() const { return KindCode() == KindMap.code; }
bool Type::IsFunction() const { return KindCode() == KindFunction.code; }

// For a composite type this drops its parts, so an array type gives just the array kind.
Type Type::Underlying() const { return Type(Kind{KindCode()}); }

Type Type::Child() const {
  requireNotEmpty(bytes_);
  switch (first(bytes_)) {
    case KindArray.code:
      return Type(std::string_view(bytes_).substr(1));
    case KindMap.code:
      // A map with only its kind byte has no value type and falls through to the throw.
      if (bytes_.size() < 2) break;
      return Type(std::string_view(bytes_).substr(2));
    // The child of dict is dict itself.
    case KindDict.code:
      return Type(KindDict);
    default:
      break;
  }
  throw TypeError("cannot determine child type of " + Label());
}

Type Type::Key() const {
  requireNotEmpty(bytes_);
  if (first(bytes_) != KindMap.code || bytes_.size() < 2) {
    throw TypeError("cannot retrieve key type of non-map type " + Label());
  }
  return Type(std::string_view(bytes_).substr(1, 1));
}

std::string Type::ResourceName() const {
  requireNotEmpty(bytes_);
  if (first(bytes_) != KindResource.code) throw TypeError("cannot determine type name of " + Label());
  return bytes_.substr(1);
}

// Steps through array and map wrappers to the innermost type and is true only if that type is a
// resource. A map from string to a resource is true; a function taking a resource is false.
bool Type::ContainsResource() const {
  std::string_view t = bytes_;
  for (;;) {
    if (!t.empty() && first(t) == KindResource.code) return true;
    if (t.empty()) return false;
    const uint8_t k = first(t);
    if (k == KindArray.code) {
      t = t.substr(1);
    } else if (k == KindMap.code) {
      if (t.size() < 2) return false;
      t = t.substr(2);
    } else {
      return false;
    }
  }
}

std::string Type::Label() const { return labelOf(bytes_); }

std::string Type::MarshalJSON() const {
  std::string text;
  text.reserve(bytes_.size());
  for (char c : bytes_) {
    if (c == '\0') {
      text += "\\u0000";
    } else {
      text += c;
    }
  }
  std::string out;
  utils::AppendJSONString(out, text);
  return out;
}

utils::Error Type::UnmarshalJSON(std::string_view json) {
  auto v = utils::ParseJSON(json);
  if (!v) return v.error();
  // JSON null clears the type to unset (empty). A value that is not a string leaves bytes_
  // unchanged.
  if (v->IsNull()) {
    bytes_.clear();
    return {};
  }
  if (!v->IsString()) return utils::Error::New("cannot read a type from a JSON value that is not a string");
  bytes_ = TypeFromJSONText(v->AsString()).bytes_;
  return {};
}

Type TypeFromJSONText(std::string_view decoded) {
  std::string out;
  out.reserve(decoded.size());
  static constexpr std::string_view kNul = "\\u0000";
  for (size_t i = 0; i < decoded.size();) {
    if (decoded.substr(i, kNul.size()) == kNul) {
      out += '\0';
      i += kNul.size();
    } else {
      out += decoded[i++];
    }
  }
  return Type(std::move(out));
}

Type Array(const Type& element) {
  std::string b;
  b.reserve(1 + element.size());
  b += static_cast<char>(KindArray.code);
  b += element.bytes();
  return Type(std::move(b));
}

Type Map(const Type& key, const Type& value) {
  // Only the one-byte KindString and KindInt keys are accepted, which keeps the one-byte slice
  // taken by Key and labelOf correct.
  if (!(key == KindString) && !(key == KindInt)) {
    throw TypeError("Unsupported map on key type " + key.Label());
  }
  std::string b;
  b.reserve(2 + value.size());
  b += static_cast<char>(KindMap.code);
  b += key.bytes();
  b += value.bytes();
  return Type(std::move(b));
}

Type Resource(std::string_view name) {
  std::string b;
  b.reserve(1 + name.size());
  b += static_cast<char>(KindResource.code);
  b += name;
  return Type(std::move(b));
}

// The count character follows the kind byte, and the argument types then follow back to back with
// no separators.
Type Function(char required, const std::vector<Type>& args) {
  std::string b;
  b += static_cast<char>(KindFunction.code);
  b += required;
  for (const auto& a : args) b += a.bytes();
  return Type(std::move(b));
}

}  // namespace types
