// Type codes of the query language. A Type is a short byte string whose first byte is the
// kind; lists, maps, resources and functions carry further bytes that describe their parts.
// Types travel as these bytes (the `type` text of a Primitive), key the converter tables and
// are compared byte-wise. Asking a scalar type for its child and the like is a programming
// error of the caller and throws TypeError; values from outside are checked before they get
// here (NotSet, IsResource and ContainsResource accept any bytes).
#pragma once

#include <compare>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace types {

// A programming error in the use of a type operation (the operation is aborted).
class TypeError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// One kind byte as a constant. Converts implicitly to the one-byte Type.
struct Kind {
  uint8_t code;
  constexpr bool operator==(const Kind&) const = default;
};

inline constexpr Kind KindUnset{0x00};
inline constexpr Kind KindAny{0x01};
inline constexpr Kind KindNull{0x02};
inline constexpr Kind KindRef{0x03};
inline constexpr Kind KindBool{0x04};
inline constexpr Kind KindInt{0x05};
inline constexpr Kind KindFloat{0x06};
inline constexpr Kind KindString{0x07};
inline constexpr Kind KindRegex{0x08};
inline constexpr Kind KindTime{0x09};
inline constexpr Kind KindDict{0x0a};
inline constexpr Kind KindScore{0x0b};
inline constexpr Kind KindBlock{0x0c};
inline constexpr Kind KindEmpty{0x0d};
inline constexpr Kind KindVersion{0x0e};
inline constexpr Kind KindIP{0x0f};
inline constexpr Kind KindArray{0x19};
inline constexpr Kind KindMap{0x1a};
inline constexpr Kind KindResource{0x1b};
inline constexpr Kind KindFunction{0x1c};
inline constexpr Kind KindStringSlice{0x1d};
inline constexpr Kind KindRange{0x1e};

// Whether a byte is one of the kind codes above.
bool IsKindByte(uint8_t b);

class Type {
 public:
  Type() = default;
  Type(Kind k) : bytes_(1, static_cast<char>(k.code)) {}  // NOLINT(google-explicit-constructor)
  explicit Type(std::string bytes) : bytes_(std::move(bytes)) {}
  explicit Type(std::string_view bytes) : bytes_(bytes) {}
  explicit Type(const char* bytes) : bytes_(bytes) {}

  const std::string& bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }

  // The type is empty ("not set").
  bool NotSet() const { return bytes_.empty(); }
  // First byte; the type must not be empty.
  uint8_t KindCode() const;
  // First byte or -1 for the empty type; never throws.
  int FirstByte() const { return bytes_.empty() ? -1 : static_cast<uint8_t>(bytes_[0]); }

  bool IsArray() const;
  bool IsMap() const;
  bool IsFunction() const;
  bool IsResource() const { return !bytes_.empty() && static_cast<uint8_t>(bytes_[0]) == KindResource.code; }
  // The kind alone, as a one-byte type.
  Type Underlying() const;
  // Element type of a list, value type of a map, dict for dict.
  Type Child() const;
  // Key kind of a map as a one-byte type.
  Type Key() const;
  // The name of a resource type.
  std::string ResourceName() const;
  bool ContainsResource() const;
  std::string Label() const;

  // JSON form: the bytes as one JSON string, NUL bytes spelled as the six characters \u0000.
  std::string MarshalJSON() const;
  // Reads the JSON form; null gives the empty type. On failure the type keeps its bytes.
  utils::Error UnmarshalJSON(std::string_view json);

  bool operator==(const Type& o) const = default;
  auto operator<=>(const Type& o) const = default;
  bool operator==(Kind k) const { return bytes_.size() == 1 && static_cast<uint8_t>(bytes_[0]) == k.code; }

 private:
  std::string bytes_;
};

// The type held by the decoded text of its JSON string (the six characters \u0000 become NUL).
Type TypeFromJSONText(std::string_view decoded);

// Composite types.
Type Array(const Type& element);
// key must be exactly KindString or KindInt.
Type Map(const Type& key, const Type& value);
Type Resource(std::string_view name);
// required: the character giving the count of required arguments.
Type Function(char required, const std::vector<Type>& args);

}  // namespace types
