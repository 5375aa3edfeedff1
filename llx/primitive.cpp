/*
 * Builds and inspects wire primitives: a primitive has a type whose first byte is a kind code,
 * value bytes, and child primitives when it is an array or map. Constructors encode one value with
 * the shared byte encoders and set a one-byte type, or a full type for arrays and functions. The
 * shared primitives are function-local statics, made on first use. Readers go the other way: RefV1
 * and RefV2 decode the reference in ref and function primitives, label picks a display text by
 * kind for both code versions, and Size and IsNil inspect without decoding.
 */
#include "llx/primitive.h"

#include <limits>

#include "llx/encoding.h"
#include "llx/rawdata.h"
#include "llx/score.h"
#include "utils/strconv.h"

namespace llx {
namespace {

// The type is the single kind byte, and the value bytes are kept as given, so callers pass them
// already encoded.
vesk::llx::Primitive make(types::Kind k, std::string value) {
  vesk::llx::Primitive p;
  p.Type.assign(1, static_cast<char>(k.code));
  p.Value = vt::Bytes(std::move(value));
  return p;
}

// A primitive with a one-byte type and no value bytes, for kinds whose type alone is the value.
vesk::llx::Primitive typeOnly(types::Kind k) {
  vesk::llx::Primitive p;
  p.Type.assign(1, static_cast<char>(k.code));
  return p;
}

// Copies `s` with each non-overlapping match of `from` replaced by `to`. The scan resumes after
// each match, so inserted text is never searched again: "x--y--" with from "--" and to "+" gives
// "x+y+".
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  for (;;) {
    const size_t j = s.find(from, i);
    if (j == std::string_view::npos) break;
    out.append(s.substr(i, j - i));
    out.append(to);
    i = j + from.size();
  }
  out.append(s.substr(i));
  return out;
}

// Empty bytes stand for a null int. The two int64 extremes are shown as infinities, as
// MaxIntPrimitive and MinIntPrimitive are, and any other number is its decimal text: 42 gives
// "42".
std::string intLabel(std::string_view b) {
  if (b.empty()) return "null";
  auto n = bytes2int(b);
  if (!n) return "<unreadable int>";
  if (*n == std::numeric_limits<int64_t>::max()) return "Infinity";
  if (*n == std::numeric_limits<int64_t>::min()) return "-Infinity";
  return std::to_string(*n);
}

// Values beyond the largest finite double are the infinities. Every other value, NaN included,
// since its comparisons are false, goes through FormatFloat in fixed notation with precision 6.
std::string floatLabel(std::string_view b) {
  if (b.empty()) return "null";
  auto f = bytes2float(b);
  if (!f) return "<unreadable float>";
  if (*f > std::numeric_limits<double>::max()) return "Infinity";
  if (*f < -std::numeric_limits<double>::max()) return "-Infinity";
  return utils::FormatFloat(*f, 'f', 6);
}

// The labels common to both code versions; `v2` selects the rows where they differ.
std::string label(const vesk::llx::Primitive& p, bool v2) {
  // A primitive without type bytes has no kind to switch on, so it gets the empty label.
  if (p.Type.empty()) return "";
  const std::string_view b = p.Value;
  switch (static_cast<uint8_t>(p.Type[0])) {
    // An any primitive's value bytes are shown unchanged.
    case types::KindAny.code:
      return std::string(b);
    case types::KindNull.code:
      return "null";
    case types::KindRef.code:
      return "<ref>";
    case types::KindBool.code:
      // Any non-zero first byte reads as true.
      if (b.empty()) return "null";
      return b[0] != 0 ? "true" : "false";
    case types::KindInt.code:
      return intLabel(b);
    case types::KindFloat.code:
      return floatLabel(b);
    case types::KindString.code:
      if (b.empty()) return "null";
      return PrettyPrintString(b);
    case types::KindRegex.code:
      if (b.empty()) return "null";
      return "/" + std::string(b) + "/";
    case types::KindTime.code:
    // Times and dicts are not decoded here; both get the same placeholder.
    case types::KindDict.code:
      return "<...>";
    case types::KindScore.code:
      return ScoreString(b);
    case types::KindEmpty.code:
      // Here the versions differ: version 1 gives the empty label for empty, version, IP and range
      // primitives, and version 2 shows them.
      return v2 ? "empty" : "";
    case types::KindVersion.code:
    case types::KindIP.code:
      if (!v2) return "";
      if (b.empty()) return "null";
      return std::string(b);
    case types::KindArray.code:
      // Arrays and maps are labeled by whether they hold child primitives; their value bytes are
      // not read.
      return p.Array.empty() ? "[]" : "[..]";
    case types::KindMap.code:
      return p.Map.empty() ? "{}" : "{..}";
    case types::KindRange.code:
      return v2 ? Range(std::string(b)).String() : "";
    default:
      return "";
  }
}

bool isRefPrimitive(const vesk::llx::Primitive& p) {
  if (p.Type.empty()) return false;
  const auto k = static_cast<uint8_t>(p.Type[0]);
  // A ref counts only when its type is the bare one-byte ref kind, so a longer type that starts
  // with the ref kind is rejected. A function counts whatever bytes follow its kind byte.
  return (k == types::KindRef.code && p.Type.size() == 1) || k == types::KindFunction.code;
}

}  // namespace

vesk::llx::Primitive BoolPrimitive(bool v) { return make(types::KindBool, bool2bytes(v)); }
vesk::llx::Primitive IntPrimitive(int64_t v) { return make(types::KindInt, int2bytes(v)); }
vesk::llx::Primitive FloatPrimitive(double v) { return make(types::KindFloat, float2bytes(v)); }
vesk::llx::Primitive StringPrimitive(std::string_view v) { return make(types::KindString, std::string(v)); }
vesk::llx::Primitive RegexPrimitive(std::string_view v) { return make(types::KindRegex, std::string(v)); }

vesk::llx::Primitive TimePrimitive(const utils::Time* t) {
  if (!t) return NullPrimitive();
  return make(types::KindTime, time2bytes(*t));
}

vesk::llx::Primitive ArrayPrimitive(std::vector<vt::Ptr<vesk::llx::Primitive>> items, const types::Type& element) {
  vesk::llx::Primitive p;
  p.Type = types::Array(element).bytes();
  p.Array = std::move(items);
  return p;
}

vesk::llx::Primitive FunctionPrimitive(uint64_t ref) {
  vesk::llx::Primitive p;
  p.Type = types::Function(0, {}).bytes();
  // The reference is stored as the int encoding of its bit pattern. A value above 2^63-1 is
  // written as a negative int64, and RefV2 casts it back to the same uint64.
  p.Value = vt::Bytes(int2bytes(static_cast<int64_t>(ref)));
  return p;
}

vesk::llx::Primitive RangePrimitive(const Range& r) { return make(types::KindRange, r.Bytes()); }

const vesk::llx::Primitive& UnsetPrimitive() {
  // Each shared primitive is a function-local static, built on the first call and returned by
  // reference; C++ runs that first build once even with concurrent callers.
  static const vesk::llx::Primitive p = typeOnly(types::KindUnset);
  return p;
}
const vesk::llx::Primitive& NullPrimitive() {
  static const vesk::llx::Primitive p = typeOnly(types::KindNull);
  return p;
}
const vesk::llx::Primitive& EmptyPrimitive() {
  static const vesk::llx::Primitive p = typeOnly(types::KindEmpty);
  return p;
}
const vesk::llx::Primitive& MaxIntPrimitive() {
  static const vesk::llx::Primitive p = IntPrimitive(std::numeric_limits<int64_t>::max());
  return p;
}
const vesk::llx::Primitive& MinIntPrimitive() {
  static const vesk::llx::Primitive p = IntPrimitive(std::numeric_limits<int64_t>::min());
  return p;
}
const vesk::llx::Primitive& FarFuturePrimitive() {
  // FarFutureTime is a function-local static too, so this works whatever order the statics are
  // first used in.
  static const vesk::llx::Primitive p = TimePrimitive(FarFutureTime().get());
  return p;
}
const vesk::llx::Primitive& FarPastPrimitive() {
  static const vesk::llx::Primitive p = TimePrimitive(FarPastTime().get());
  return p;
}

std::pair<uint64_t, bool> RefV2(const vesk::llx::Primitive& p) {
  if (!isRefPrimitive(p)) return {0, false};
  // Reads the value bytes as an int64 and reinterprets the bits as uint64; a failed read gives (0,
  // false) even for a ref or function primitive.
  auto n = bytes2int(p.Value);
  if (!n) return {0, false};
  return {static_cast<uint64_t>(*n), true};
}

std::pair<int32_t, bool> RefV1(const vesk::llx::Primitive& p) {
  if (!isRefPrimitive(p)) return {0, false};
  auto n = bytes2int(p.Value);
  if (!n) return {0, false};
  // Truncates through uint32 before the signed cast: 0x100000005 gives 5 and 0xFFFFFFFF gives -1.
  return {static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*n))), true};
}

std::string LabelV2(const vesk::llx::Primitive& p, const vesk::llx::CodeV2*) { return label(p, true); }
std::string LabelV1(const vesk::llx::Primitive& p, const vesk::llx::CodeV1*) { return label(p, false); }

std::string PrettyPrintString(std::string_view s) {
  return replaceAll(replaceAll(utils::Quote(s), "\\n", "\n"), "\\t", "\t");
}

size_t Size(const vesk::llx::Primitive* p) {
  if (!p || p->Type.empty()) return 0;
  const auto k = static_cast<uint8_t>(p->Type[0]);
  if (k == types::KindArray.code) {
    // An array costs 8 bytes plus its elements, and a map 12 plus each key's length and each
    // value. Every other kind is its value byte count. An array of two scalars with 3 and 5 value
    // bytes sizes 8 + 3 + 5 = 16, and absent children add 0.
    size_t n = 8;
    for (const auto& e : p->Array) n += Size(e.get());
    return n;
  }
  if (k == types::KindMap.code) {
    size_t n = 12;
    for (const auto& [key, e] : p->Map) n += key.size() + Size(e.get());
    return n;
  }
  return p->Value.size();
}

bool IsNil(const vesk::llx::Primitive* p) {
  // Only the exact one-byte null type counts; a longer type that begins with the null kind does
  // not.
  return !p || (p->Type.size() == 1 && static_cast<uint8_t>(p->Type[0]) == types::KindNull.code);
}

}  // namespace llx
