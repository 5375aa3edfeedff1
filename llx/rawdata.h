// In-memory values of the query language. A RawData is a type, the value in the representation
// its kind prescribes, and an optional error. Values are shared by reference and never changed
// once they are published: lists and maps sit behind shared_ptr<const ...> so passing a big value
// around copies nothing, and the shared values (SharedTrue, SharedNull, ...) are immutable
// singletons. Conversions to and from the wire form live in llx/convert.h.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "llx/ip.h"
#include "llx/range.h"
#include "llx/resource.h"
#include "types/types.h"
#include "utils/error.h"
#include "utils/timex.h"

namespace vesk::llx {
struct Primitive;
struct Result;
}  // namespace vesk::llx

namespace llx {

struct RawData;
struct Value;
struct Dict;

using RawDataPtr = std::shared_ptr<const RawData>;
using TimePtr = std::shared_ptr<const utils::Time>;
using ResourcePtr = std::shared_ptr<Resource>;

// A code reference: block number in the high 32 bits, chunk index in the low 32 bits.
struct CodeRef {
  uint64_t ref = 0;
  bool operator==(const CodeRef&) const = default;
};
// A code reference of version-1 code (also how a reference with a zero high half is read).
struct CodeRef32 {
  int32_t ref = 0;
  bool operator==(const CodeRef32&) const = default;
};
// Score bytes (llx/score.h).
struct ScoreBytes {
  std::string bytes;
  bool operator==(const ScoreBytes&) const = default;
};

using List = std::vector<Value>;
using Map = std::map<std::string, Value>;
using IntMap = std::map<int64_t, Value>;
using ListPtr = std::shared_ptr<const List>;
using MapPtr = std::shared_ptr<const Map>;
using IntMapPtr = std::shared_ptr<const IntMap>;

using DictList = std::vector<Dict>;
using DictMap = std::map<std::string, Dict>;
using DictListPtr = std::shared_ptr<const DictList>;
using DictMapPtr = std::shared_ptr<const DictMap>;

// Untyped nested data (the dict kind): nothing, bool, int64, double, text, a time, a list or a
// text-keyed map of dict data. A null list or map pointer is a list or map without storage.
using DictVariant = std::variant<std::monostate, bool, int64_t, double, std::string, TimePtr, DictListPtr, DictMapPtr>;
struct Dict : DictVariant {
  using DictVariant::DictVariant;
  Dict() = default;
  bool IsAbsent() const { return std::holds_alternative<std::monostate>(*this); }
};

// The value of a RawData. std::monostate is "absent". A null ListPtr is a null list without
// storage (not the same as an absent value); list elements may be absent.
using ValueVariant = std::variant<std::monostate,  // absent
                                  bool,            // bool
                                  int64_t,         // int
                                  double,          // float
                                  std::string,     // string, regex, version
                                  TimePtr,         // time (a null pointer is an absent time)
                                  CodeRef,         // ref, function
                                  CodeRef32,       // ref, function (version-1 form)
                                  ListPtr,         // array
                                  MapPtr,          // map with text keys, block entries
                                  IntMapPtr,       // map with int keys
                                  Dict,            // dict
                                  ScoreBytes,      // score
                                  RawIP,           // ip
                                  Range,           // range
                                  ResourcePtr,     // resource
                                  RawDataPtr>;     // nested value (any, block entries)
struct Value : ValueVariant {
  using ValueVariant::ValueVariant;
  Value() = default;
  bool IsAbsent() const { return std::holds_alternative<std::monostate>(*this); }
};

// Name of the representation a value holds ("int64", "list", ...), as error texts print it.
std::string ReprName(const Value& v);
std::string ReprName(const Dict& v);
// Deep equality of two values (lists, maps and nested values by content; times by instant).
bool DeepEqual(const Value& a, const Value& b);
bool DeepEqual(const Dict& a, const Dict& b);

// What DictOf makes of a value that dict data cannot hold (a code reference, an IP value, ...).
enum class DictRule {
  kFail,    // the error "dict data cannot hold a value of <representation>"
  kAbsent,  // absent data; a nested value is read through to its own value first
};
// A value as dict data: absent, bool, int, float, text, time and dict data are taken as they are,
// lists and text-keyed maps element by element; every other kind follows the rule.
utils::Expected<Dict> DictOf(const Value& v, DictRule rule);
// The elements of a list or map typed dict, each held as dict data (absent ones stay absent).
// Decoding keeps only an element's value, which may be a plain int, float, text or bool. Gives
// the same pointer when nothing needs converting; fails as DictOf with kFail.
utils::Expected<ListPtr> AsDictElements(const ListPtr& l);
utils::Expected<MapPtr> AsDictElements(const MapPtr& m);

// The plain value that dict data holds (absent, bool, int, float, text or time); none for a list
// or map.
std::optional<Value> PlainValue(const Dict& d);

// A programming error: an operation found a value whose representation does not match its type.
class ValueError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Two booleans: the answer and whether it is decided.
struct Decision {
  bool value = false;
  bool decided = false;
  bool operator==(const Decision&) const = default;
};

struct RawData {
  types::Type Type;
  llx::Value Value;
  utils::Error Error;

  RawData() = default;
  RawData(types::Type t, llx::Value v, utils::Error e = {})
      : Type(std::move(t)), Value(std::move(v)), Error(std::move(e)) {}

  // Display text ("<null>" for an absent value, texts in double quotes, ...).
  std::string String() const;
  Decision IsTruthy() const;
  Decision IsSuccess() const;
  // The numeric score of a score value, and whether there is one.
  std::pair<int64_t, bool> Score() const;

  // JSON document form, meant to be read back.
  utils::Expected<std::string> MarshalJSON() const;
  utils::Error UnmarshalJSON(std::string_view json);

  // The wire form (llx/convert.h has the conversions; these are the entry points).
  vesk::llx::Result Result() const;
  utils::Expected<vesk::llx::Result> CastResult(const types::Type& target) const;
};

// A value with the code point that produced it.
struct RawResult {
  RawDataPtr Data;
  std::string CodeID;
  uint64_t Ref = 0;

  vesk::llx::Result Result() const;
  vesk::llx::Result CastResult(const types::Type& target) const;
};

// ---- constructors (none fails) ----

std::shared_ptr<RawData> AnyData(llx::Value v);
std::shared_ptr<RawData> BoolData(bool v);
template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
std::shared_ptr<RawData> IntData(I v) {
  return std::make_shared<RawData>(types::KindInt, llx::Value(static_cast<int64_t>(v)));
}
std::shared_ptr<RawData> FloatData(double v);
std::shared_ptr<RawData> StringData(std::string v);
RawDataPtr StringDataPtr(const std::string* v);
std::shared_ptr<RawData> RegexData(std::string v);
std::shared_ptr<RawData> VersionData(std::string v);
std::shared_ptr<RawData> TimeData(const utils::Time& t);
RawDataPtr TimeDataPtr(TimePtr t);
std::shared_ptr<RawData> DictData(Dict v);
std::shared_ptr<RawData> ScoreData(std::string bytes);
RawDataPtr IPData(RawIP ip);
std::shared_ptr<RawData> RangeData(Range r);
std::shared_ptr<RawData> ArrayData(ListPtr items, const types::Type& element);
std::shared_ptr<RawData> ArrayData(List items, const types::Type& element);
std::shared_ptr<RawData> MapData(MapPtr items, const types::Type& value);
std::shared_ptr<RawData> MapData(Map items, const types::Type& value);
std::shared_ptr<RawData> ResourceData(ResourcePtr r, std::string_view name);

// Convenience makers for shared containers.
inline ListPtr MakeList(List l) { return std::make_shared<const List>(std::move(l)); }
inline MapPtr MakeMap(Map m) { return std::make_shared<const Map>(std::move(m)); }
inline IntMapPtr MakeIntMap(IntMap m) { return std::make_shared<const IntMap>(std::move(m)); }
inline DictListPtr MakeDictList(DictList l) { return std::make_shared<const DictList>(std::move(l)); }
inline DictMapPtr MakeDictMap(DictMap m) { return std::make_shared<const DictMap>(std::move(m)); }
inline TimePtr MakeTime(const utils::Time& t) { return std::make_shared<const utils::Time>(t); }

// ---- shared immutable values (made once, never changed) ----

const RawDataPtr& SharedUnset();
const RawDataPtr& SharedNull();
const RawDataPtr& SharedFalse();
const RawDataPtr& SharedTrue();
// Unix second 2^63-1 and -(2^63-1), nanosecond 0, local zone; both shown "Never".
const TimePtr& FarFutureTime();
const TimePtr& FarPastTime();

// ---- services of the executor that values rely on ----

// Whole seconds from 0000-01-01T00:00:00 UTC to a time (fraction dropped), and back (nanosecond
// 0, local zone); neither fails. The time layer computes them.
using utils::DurationToTime;
using utils::TimeToDuration;

}  // namespace llx
