/*
 * Gives RawData values their display text, truthiness and success, compares values deeply, turns
 * values into dict data, and builds RawData values and shared constants. A value is read with its
 * type bytes. The first byte is the kind; an array's element type follows it; a map's key kind and
 * then its value type follow it. displayText, truthy and success switch on the kind, take the held
 * alternative through need, which throws ValueError on a mismatch, and recurse into elements with
 * the child type. Truthiness and success give a Decision that stays undecided when a value says
 * nothing, and containers fold only decided elements.
 */
#include "llx/rawdata.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "llx/score.h"
#include "llx/value_writer.h"
#include "utils/overloaded.h"
#include "utils/strconv.h"

namespace llx {
namespace {

using utils::Overloaded;

// Callers check that the type is not empty before reading its kind byte.
uint8_t kindOf(std::string_view t) { return static_cast<uint8_t>(t[0]); }

std::string labelOf(std::string_view t) { return types::Type(t).Label(); }

[[noreturn]] void mismatch(std::string_view t, const Value& v) {
  throw ValueError("value of type " + labelOf(t) + " holds " + ReprName(v));
}

// Returns the held alternative, or throws ValueError naming the type's label and the held
// representation, as when a string type holds an int64.
template <class T>
const T& need(const Value& v, std::string_view t) {
  if (const T* p = std::get_if<T>(&v)) return *p;
  mismatch(t, v);
}

std::string floatText(double f) { return utils::FormatFloat(f, 'f', -1); }

// What a container without storage is written as in the display text: empty.
const List kNoList;
const Map kNoMap;
const DictList kNoDictList;
const DictMap kNoDictMap;

// ---- display text ----

std::string dictText(const Dict& d) {
  // Scalars are written directly and strings between double quotes. Lists and maps go through the
  // shared writers, each element rendered by a recursive call. The absent and time alternatives
  // fall to the catch-all text.
  return std::visit(
      Overloaded{
          [](bool b) -> std::string { return b ? "true" : "false"; },
          [](int64_t i) -> std::string { return std::to_string(i); },
          [](double f) -> std::string { return floatText(f); },
          [](const std::string& s) -> std::string { return "\"" + s + "\""; },
          [](const DictListPtr& l) -> std::string {
            std::string out;
            write::List(out, l ? *l : kNoDictList, [&](const Dict& e) { out += dictText(e); });
            return out;
          },
          [](const DictMapPtr& m) -> std::string {
            std::string out;
            write::Object(out, m ? *m : kNoDictMap, write::Key::kQuoted, [&](const Dict& e) { out += dictText(e); });
            return out;
          },
          [](const auto&) -> std::string { return "?value? (type:dict)"; },
      },
      static_cast<const DictVariant&>(d));
}

std::string displayText(const Value& v, std::string_view t) {
  // Absence is checked before the type, so an absent value prints "<null>" even with an empty
  // type.
  if (v.IsAbsent()) return "<null>";
  if (t.empty()) throw ValueError("a value without a type has no text");
  switch (kindOf(t)) {
    case types::KindBool.code:
      return need<bool>(v, t) ? "true" : "false";
    case types::KindInt.code:
      return std::to_string(need<int64_t>(v, t));
    case types::KindFloat.code:
      return floatText(need<double>(v, t));
    case types::KindString.code:
      return "\"" + need<std::string>(v, t) + "\"";
    case types::KindRegex.code:
      return "/" + need<std::string>(v, t) + "/";
    case types::KindVersion.code:
      return need<std::string>(v, t);
    case types::KindTime.code: {
      const auto& tp = need<TimePtr>(v, t);
      // A null time pointer prints the same as an absent value.
      return tp ? tp->String() : "<null>";
    }
    case types::KindDict.code: {
      if (const Dict* d = std::get_if<Dict>(&v)) return dictText(*d);
      // A list or map literal typed dict may hold its elements as plain values.
      auto d = DictOf(v, DictRule::kFail);
      // A value that DictOf with kFail cannot turn into dict data is reported as the usual type
      // mismatch.
      if (!d) mismatch(t, v);
      return dictText(*d);
    }
    case types::KindScore.code:
      return ScoreString(need<ScoreBytes>(v, t).bytes);
    case types::KindIP.code:
      return need<RawIP>(v, t).CIDR();
    case types::KindArray.code: {
      const auto& l = need<ListPtr>(v, t);
      // An array type is its kind byte followed by the element type, so each element is rendered
      // with the remaining type bytes.
      const std::string_view child = t.substr(1);
      std::string out;
      write::List(out, l ? *l : kNoList, [&](const Value& e) { out += displayText(e, child); });
      return out;
    }
    case types::KindMap.code: {
      // Only string-keyed maps are rendered: t[1] is the key kind and the value type starts at
      // t[2]. Other key kinds get a fixed text before the value is even checked.
      if (t.size() < 2 || kindOf(t.substr(1)) != types::KindString.code) return "map[?]?";
      const auto& m = need<MapPtr>(v, t);
      const std::string_view child = t.substr(2);
      std::string out;
      write::Object(out, m ? *m : kNoMap, write::Key::kQuoted, [&](const Value& e) { out += displayText(e, child); });
      return out;
    }
    default:
      // Kinds without a rendering, such as ref and resource, show their type label.
      return "?value? (typ:" + labelOf(t) + ")";
  }
}

// ---- truthiness and success ----

Decision truthy(const Value& v, std::string_view t);

Decision truthyOfData(const RawData& d) {
  // A value that carries an error has no truthiness.
  if (d.Error) return {};
  return truthy(d.Value, d.Type.bytes());
}

Decision truthy(const Value& v, std::string_view t) {
  // Resources skip the absence check, so an absent resource still reaches the resource case below
  // and is true.
  const bool isResource = !t.empty() && kindOf(t) == types::KindResource.code;
  if (v.IsAbsent() && !isResource) return {false, true};
  if (t.empty()) throw ValueError("a value without a type has no truthiness");
  switch (kindOf(t)) {
    case types::KindAny.code:
      // An any value decides only when it holds a bool or a non-null RawData, which is judged by
      // its own type; anything else stays undecided.
      if (const bool* b = std::get_if<bool>(&v)) return {*b, true};
      if (const RawDataPtr* d = std::get_if<RawDataPtr>(&v)) {
        if (*d) return truthy((*d)->Value, (*d)->Type.bytes());
      }
      return {};
    case types::KindNull.code:
      return {false, true};
    case types::KindBool.code:
      return {need<bool>(v, t), true};
    case types::KindInt.code:
      return {need<int64_t>(v, t) != 0, true};
    case types::KindFloat.code:
      return {need<double>(v, t) != 0, true};
    case types::KindString.code:
    case types::KindRegex.code:
    case types::KindVersion.code:
      return {!need<std::string>(v, t).empty(), true};
    case types::KindTime.code: {
      const auto& tp = need<TimePtr>(v, t);
      // A null time is false, and so is the zero time.
      if (!tp) return {false, true};
      return {!tp->IsZero(), true};
    }
    case types::KindBlock.code: {
      const auto& m = need<MapPtr>(v, t);
      // A null block map is true. A "__t" entry holding RawData decides the whole block, and an
      // error there makes it undecided. Without one, every entry is judged as any and the decided
      // ones are ANDed.
      if (!m) return {true, true};
      if (auto it = m->find("__t"); it != m->end()) {
        if (const RawDataPtr* d = std::get_if<RawDataPtr>(&it->second); d && *d) return truthyOfData(**d);
      }
      bool res = true;
      static const std::string anyType(1, static_cast<char>(types::KindAny.code));
      for (const auto& [k, e] : *m) {
        const Decision d = truthy(e, anyType);
        if (d.decided) res = res && d.value;
      }
      return {res, true};
    }
    case types::KindIP.code:
      return {!need<RawIP>(v, t).IP.empty(), true};
    case types::KindArray.code: {
      const auto& l = need<ListPtr>(v, t);
      // A null or empty array is false. Otherwise undecided elements are skipped and the decided
      // ones ANDed: with ints, [1, 0] is false and [1, 2] is true, and an array whose elements all
      // stay undecided is true.
      if (!l || l->empty()) return {false, true};
      const std::string_view child = t.substr(1);
      bool res = true;
      for (const auto& e : *l) {
        const Decision d = truthy(e, child);
        if (d.decided) res = res && d.value;
      }
      return {res, true};
    }
    case types::KindMap.code: {
      // The type needs a key kind after the kind byte. Only string and int keys are judged, and
      // either map alternative is accepted, whichever the value holds.
      if (t.size() < 2) return {};
      const uint8_t key = kindOf(t.substr(1));
      if (key != types::KindString.code && key != types::KindInt.code) return {};
      const std::string_view child = t.substr(2);
      // Unlike an array, a null or empty map stays true.
      bool res = true;
      auto fold = [&](const Value& e) {
        const Decision d = truthy(e, child);
        if (d.decided) res = res && d.value;
      };
      if (const MapPtr* m = std::get_if<MapPtr>(&v)) {
        if (*m)
          for (const auto& [k, e] : **m) fold(e);
      } else if (const IntMapPtr* im = std::get_if<IntMapPtr>(&v)) {
        if (*im)
          for (const auto& [k, e] : **im) fold(e);
      } else {
        mismatch(t, v);
      }
      return {res, true};
    }
    case types::KindResource.code:
      // Any resource, absent or not, is true.
      return {true, true};
    default:
      return {};
  }
}

Decision success(const Value& v, std::string_view t);

Decision successOfData(const RawData& d) {
  if (d.Error) return {};
  return success(d.Value, d.Type.bytes());
}

Decision success(const Value& v, std::string_view t) {
  const bool isResource = !t.empty() && kindOf(t) == types::KindResource.code;
  // Unlike truthiness, an absent value has no success.
  if (v.IsAbsent() && !isResource) return {};
  if (t.empty()) throw ValueError("a value without a type has no success");
  switch (kindOf(t)) {
    case types::KindAny.code:
      if (const bool* b = std::get_if<bool>(&v)) return {*b, true};
      if (const RawDataPtr* d = std::get_if<RawDataPtr>(&v)) {
        if (*d) return success((*d)->Value, (*d)->Type.bytes());
      }
      return {};
    case types::KindBool.code:
      return {need<bool>(v, t), true};
    case types::KindBlock.code: {
      const auto& m = need<MapPtr>(v, t);
      if (!m) return {};
      // Only a "__s" entry holding RawData decides a block's success. Without one, or with a null
      // map, the block stays undecided.
      if (auto it = m->find("__s"); it != m->end()) {
        if (const RawDataPtr* d = std::get_if<RawDataPtr>(&it->second); d && *d) return successOfData(**d);
      }
      return {};
    }
    case types::KindArray.code: {
      const auto& l = need<ListPtr>(v, t);
      if (!l) return {};
      const std::string_view child = t.substr(1);
      // An array is decided when any element is, and its value is the AND of the decided ones.
      // [true, undecided, false] gives a decided false; an empty or all-undecided array is
      // undecided.
      bool decided = false;
      bool ok = true;
      for (const auto& e : *l) {
        const Decision d = success(e, child);
        if (!d.decided) continue;
        decided = true;
        ok = ok && d.value;
      }
      return {decided && ok, decided};
    }
    default:
      // Every other kind, resources included, says nothing about success.
      return {};
  }
}

}  // namespace

// ---- representation names and equality ----

std::string ReprName(const Value& v) {
  // The names are indexed by the variant's alternative index, so they must follow ValueVariant's
  // order; the static_assert checks only the count.
  static constexpr const char* kNames[] = {"nothing", "bool",  "int64",      "double", "text", "time",
                                           "ref",     "ref32", "list",       "map",     "int map", "dict",
                                           "score",   "ip",    "range",      "resource", "value"};
  static_assert(std::size(kNames) == std::variant_size_v<ValueVariant>);
  return kNames[v.index()];
}

std::string ReprName(const Dict& v) {
  static constexpr const char* kNames[] = {"nothing", "bool", "int64", "double", "text", "time", "list", "map"};
  static_assert(std::size(kNames) == std::variant_size_v<DictVariant>);
  return kNames[v.index()];
}

bool DeepEqual(const Dict& a, const Dict& b) {
  // Different alternatives are never equal, so each branch below can take the same alternative
  // from b.
  if (a.index() != b.index()) return false;
  return std::visit(
      Overloaded{
          [](std::monostate) { return true; },
          [&](const TimePtr& x) {
            const auto& y = std::get<TimePtr>(b);
            // Times compare with Equal, not by pointer. Two null times are equal; a null and a set
            // time are not.
            return (!x && !y) || (x && y && x->Equal(*y));
          },
          [&](const DictListPtr& x) {
            const auto& y = std::get<DictListPtr>(b);
            if (!x || !y) return !x && !y;
            if (x->size() != y->size()) return false;
            for (size_t i = 0; i < x->size(); ++i)
              if (!DeepEqual((*x)[i], (*y)[i])) return false;
            return true;
          },
          [&](const DictMapPtr& x) {
            const auto& y = std::get<DictMapPtr>(b);
            if (!x || !y) return !x && !y;
            if (x->size() != y->size()) return false;
            // Walks both maps in iteration order and pairs entries by position, so equal maps must
            // list the same keys in the same order.
            for (auto i = x->begin(), j = y->begin(); i != x->end(); ++i, ++j)
              if (i->first != j->first || !DeepEqual(i->second, j->second)) return false;
            return true;
          },
          [&](const auto& x) { return x == std::get<std::decay_t<decltype(x)>>(b); },
      },
      static_cast<const DictVariant&>(a));
}

bool DeepEqual(const Value& a, const Value& b) {
  if (a.index() != b.index()) return false;
  // Generic, so the same walk serves string-keyed and int-keyed maps.
  auto mapEq = [](const auto& x, const auto& y) {
    if (!x || !y) return !x && !y;
    if (x->size() != y->size()) return false;
    for (auto i = x->begin(), j = y->begin(); i != x->end(); ++i, ++j)
      if (i->first != j->first || !DeepEqual(i->second, j->second)) return false;
    return true;
  };
  return std::visit(
      Overloaded{
          [](std::monostate) { return true; },
          [&](const TimePtr& x) {
            const auto& y = std::get<TimePtr>(b);
            return (!x && !y) || (x && y && x->Equal(*y));
          },
          [&](const ListPtr& x) {
            const auto& y = std::get<ListPtr>(b);
            if (!x || !y) return !x && !y;
            if (x->size() != y->size()) return false;
            for (size_t i = 0; i < x->size(); ++i)
              if (!DeepEqual((*x)[i], (*y)[i])) return false;
            return true;
          },
          [&](const MapPtr& x) { return mapEq(x, std::get<MapPtr>(b)); },
          [&](const IntMapPtr& x) { return mapEq(x, std::get<IntMapPtr>(b)); },
          [&](const Dict& x) { return DeepEqual(x, std::get<Dict>(b)); },
          [&](const ResourcePtr& x) {
            const auto& y = std::get<ResourcePtr>(b);
            if (!x || !y) return !x && !y;
            // Resources are equal when name and id match; nothing else about them is compared.
            return x->VeskName() == y->VeskName() && x->VeskID() == y->VeskID();
          },
          [&](const RawDataPtr& x) {
            const auto& y = std::get<RawDataPtr>(b);
            if (!x || !y) return !x && !y;
            // Nested RawData is equal when type, error message and value all match.
            return x->Type == y->Type && x->Error.Message() == y->Error.Message() && DeepEqual(x->Value, y->Value);
          },
          [&](const auto& x) { return x == std::get<std::decay_t<decltype(x)>>(b); },
      },
      static_cast<const ValueVariant&>(a));
}

// ---- values as dict data ----

std::optional<Value> PlainValue(const Dict& d) {
  return std::visit(
      [](const auto& x) -> std::optional<Value> {
        using X = std::decay_t<decltype(x)>;
        // List and map dict data have no single plain value; every other alternative is wrapped as
        // it is.
        if constexpr (std::is_same_v<X, DictListPtr> || std::is_same_v<X, DictMapPtr>) {
          return std::nullopt;
        } else {
          return Value(x);
        }
      },
      static_cast<const DictVariant&>(d));
}

utils::Expected<Dict> DictOf(const Value& v, DictRule rule) {
  return std::visit(
      [rule](const auto& x) -> utils::Expected<Dict> {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, std::monostate>) {
          // An absent value becomes an empty Dict.
          return Dict();
        } else if constexpr (std::is_same_v<X, bool> || std::is_same_v<X, int64_t> || std::is_same_v<X, double> ||
                             std::is_same_v<X, std::string> || std::is_same_v<X, TimePtr>) {
          return Dict(x);
        } else if constexpr (std::is_same_v<X, Dict>) {
          return x;
        } else if constexpr (std::is_same_v<X, ListPtr>) {
          // A null list becomes dict data holding a null list pointer, not an error; a null map is
          // treated the same way.
          if (!x) return Dict(DictListPtr());
          DictList l;
          l.reserve(x->size());
          for (const auto& e : *x) {
            auto d = DictOf(e, rule);
            // The first element that cannot convert fails the whole container with its error.
            if (!d) return d.error();
            l.push_back(std::move(*d));
          }
          return Dict(MakeDictList(std::move(l)));
        } else if constexpr (std::is_same_v<X, MapPtr>) {
          if (!x) return Dict(DictMapPtr());
          DictMap m;
          for (const auto& [k, e] : *x) {
            auto d = DictOf(e, rule);
            if (!d) return d.error();
            m.emplace_hint(m.end(), k, std::move(*d));
          }
          return Dict(MakeDictMap(std::move(m)));
        } else {
          // The remaining representations (ref, ref32, int map, score, ip, range, resource and
          // value) have no dict form. kFail reports an error that names the representation. Any
          // other rule unwraps nested RawData to its value and turns everything else, a null
          // RawData included, into an empty Dict.
          if (rule == DictRule::kFail) {
            return utils::Error::New("dict data cannot hold a value of " + ReprName(Value(x)));
          }
          if constexpr (std::is_same_v<X, RawDataPtr>) {
            if (x) return DictOf(x->Value, rule);
          }
          return Dict();
        }
      },
      static_cast<const ValueVariant&>(v));
}

namespace {

// An element as dict data; absent elements stay absent.
utils::Expected<Value> dictElement(const Value& e) {
  // Absent elements and those already holding dict data are kept; any other element goes through
  // DictOf with kFail.
  if (e.IsAbsent() || std::holds_alternative<Dict>(e)) return e;
  auto d = DictOf(e, DictRule::kFail);
  if (!d) return d.error();
  return Value(std::move(*d));
}

bool allDict(const Value& e) { return e.IsAbsent() || std::holds_alternative<Dict>(e); }

}  // namespace

utils::Expected<ListPtr> AsDictElements(const ListPtr& l) {
  // When nothing needs converting, the same pointer is returned and the list is shared, not
  // copied. Otherwise a new list is built, and the first failing element's error is returned
  // instead.
  if (!l || std::all_of(l->begin(), l->end(), allDict)) return l;
  List out;
  out.reserve(l->size());
  for (const auto& e : *l) {
    auto d = dictElement(e);
    if (!d) return d.error();
    out.push_back(std::move(*d));
  }
  return MakeList(std::move(out));
}

utils::Expected<MapPtr> AsDictElements(const MapPtr& m) {
  // Same rule as the list form: a map needing no conversion comes back as the same pointer.
  if (!m || std::all_of(m->begin(), m->end(), [](const auto& kv) { return allDict(kv.second); })) return m;
  Map out;
  for (const auto& [k, e] : *m) {
    auto d = dictElement(e);
    if (!d) return d.error();
    out.emplace_hint(out.end(), k, std::move(*d));
  }
  return MakeMap(std::move(out));
}

// ---- RawData operations ----

std::string RawData::String() const { return displayText(Value, Type.bytes()); }

Decision RawData::IsTruthy() const {
  // An error makes truthiness undecided, whatever the value.
  if (Error) return {};
  return truthy(Value, Type.bytes());
}

Decision RawData::IsSuccess() const {
  if (Error) return {};
  return success(Value, Type.bytes());
}

std::pair<int64_t, bool> RawData::Score() const {
  // Only an error-free value of exactly the score type, holding score bytes that scoreValue can
  // read, gives a score; anything else gives (0, false).
  if (Error || !(Type == types::KindScore)) return {0, false};
  const ScoreBytes* s = std::get_if<ScoreBytes>(&Value);
  if (!s) return {0, false};
  auto v = scoreValue(s->bytes);
  if (!v) return {0, false};
  return {*v, true};
}

// ---- constructors ----

std::shared_ptr<RawData> AnyData(llx::Value v) { return std::make_shared<RawData>(types::KindAny, std::move(v)); }
std::shared_ptr<RawData> BoolData(bool v) { return std::make_shared<RawData>(types::KindBool, llx::Value(v)); }
std::shared_ptr<RawData> FloatData(double v) { return std::make_shared<RawData>(types::KindFloat, llx::Value(v)); }
std::shared_ptr<RawData> StringData(std::string v) {
  return std::make_shared<RawData>(types::KindString, llx::Value(std::move(v)));
}
RawDataPtr StringDataPtr(const std::string* v) {
  // A missing string gives the shared null value instead of a string.
  if (!v) return SharedNull();
  return StringData(*v);
}
std::shared_ptr<RawData> RegexData(std::string v) {
  return std::make_shared<RawData>(types::KindRegex, llx::Value(std::move(v)));
}
std::shared_ptr<RawData> VersionData(std::string v) {
  return std::make_shared<RawData>(types::KindVersion, llx::Value(std::move(v)));
}
std::shared_ptr<RawData> TimeData(const utils::Time& t) {
  return std::make_shared<RawData>(types::KindTime, llx::Value(MakeTime(t)));
}
RawDataPtr TimeDataPtr(TimePtr t) {
  // A null time pointer also gives the shared null value.
  if (!t) return SharedNull();
  return std::make_shared<RawData>(types::KindTime, llx::Value(std::move(t)));
}
std::shared_ptr<RawData> DictData(Dict v) { return std::make_shared<RawData>(types::KindDict, llx::Value(std::move(v))); }
std::shared_ptr<RawData> ScoreData(std::string bytes) {
  return std::make_shared<RawData>(types::KindScore, llx::Value(ScoreBytes{std::move(bytes)}));
}
RawDataPtr IPData(RawIP ip) {
  // An IP without address bytes is null as well.
  if (ip.IP.empty()) return SharedNull();
  return std::make_shared<RawData>(types::KindIP, llx::Value(std::move(ip)));
}
std::shared_ptr<RawData> RangeData(Range r) { return std::make_shared<RawData>(types::KindRange, llx::Value(std::move(r))); }
std::shared_ptr<RawData> ArrayData(ListPtr items, const types::Type& element) {
  return std::make_shared<RawData>(types::Array(element), llx::Value(std::move(items)));
}
std::shared_ptr<RawData> ArrayData(List items, const types::Type& element) {
  return ArrayData(MakeList(std::move(items)), element);
}
std::shared_ptr<RawData> MapData(MapPtr items, const types::Type& value) {
  // Map data always has string keys, and `value` is the type of its values.
  return std::make_shared<RawData>(types::Map(types::KindString, value), llx::Value(std::move(items)));
}
std::shared_ptr<RawData> MapData(Map items, const types::Type& value) { return MapData(MakeMap(std::move(items)), value); }
std::shared_ptr<RawData> ResourceData(ResourcePtr r, std::string_view name) {
  return std::make_shared<RawData>(types::Resource(name), llx::Value(std::move(r)));
}

// ---- shared values ----

const RawDataPtr& SharedUnset() {
  // Each shared value is a const RawData built once, on the first call. Callers share it and
  // cannot change it.
  static const RawDataPtr v = std::make_shared<const RawData>(types::KindUnset, llx::Value());
  return v;
}
const RawDataPtr& SharedNull() {
  static const RawDataPtr v = std::make_shared<const RawData>(types::KindNull, llx::Value());
  return v;
}
const RawDataPtr& SharedFalse() {
  static const RawDataPtr v = std::make_shared<const RawData>(types::KindBool, llx::Value(false));
  return v;
}
const RawDataPtr& SharedTrue() {
  static const RawDataPtr v = std::make_shared<const RawData>(types::KindBool, llx::Value(true));
  return v;
}
const TimePtr& FarFutureTime() {
  // The far times sit at the largest and at the negated largest int64 seconds, symmetric around
  // the epoch.
  static const TimePtr t = MakeTime(utils::Time::Unix(std::numeric_limits<int64_t>::max(), 0));
  return t;
}
const TimePtr& FarPastTime() {
  static const TimePtr t = MakeTime(utils::Time::Unix(-std::numeric_limits<int64_t>::max(), 0));
  return t;
}

}  // namespace llx
