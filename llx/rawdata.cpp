#include "llx/rawdata.h"

#include <cmath>
#include <limits>

#include "llx/score.h"
#include "utils/json.h"
#include "utils/strconv.h"

namespace llx {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

uint8_t kindOf(std::string_view t) { return static_cast<uint8_t>(t[0]); }

std::string labelOf(std::string_view t) { return types::Type(t).Label(); }

[[noreturn]] void mismatch(std::string_view t, const Value& v) {
  throw ValueError("value of type " + labelOf(t) + " holds " + ReprName(v));
}

template <class T>
const T& need(const Value& v, std::string_view t) {
  if (const T* p = std::get_if<T>(&v)) return *p;
  mismatch(t, v);
}

std::string floatText(double f) { return utils::FormatFloat(f, 'f', -1); }

// ---- display text ----

std::string dictText(const Dict& d) {
  return std::visit(
      Overloaded{
          [](bool b) -> std::string { return b ? "true" : "false"; },
          [](int64_t i) -> std::string { return std::to_string(i); },
          [](double f) -> std::string { return floatText(f); },
          [](const std::string& s) -> std::string { return "\"" + s + "\""; },
          [](const DictListPtr& l) -> std::string {
            std::string out = "[";
            if (l) {
              for (size_t i = 0; i < l->size(); ++i) {
                if (i) out += ',';
                out += dictText((*l)[i]);
              }
            }
            return out + "]";
          },
          [](const DictMapPtr& m) -> std::string {
            std::string out = "{";
            if (m) {
              bool first = true;
              for (const auto& [k, v] : *m) {
                if (!first) out += ',';
                first = false;
                out += '"';
                out += k;
                out += "\":";
                out += dictText(v);
              }
            }
            return out + "}";
          },
          [](const auto&) -> std::string { return "?value? (type:dict)"; },
      },
      static_cast<const DictVariant&>(d));
}

std::string displayText(const Value& v, std::string_view t) {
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
      return tp ? tp->String() : "<null>";
    }
    case types::KindDict.code:
      return dictText(need<Dict>(v, t));
    case types::KindScore.code:
      return ScoreString(need<ScoreBytes>(v, t).bytes);
    case types::KindIP.code:
      return need<RawIP>(v, t).CIDR();
    case types::KindArray.code: {
      const auto& l = need<ListPtr>(v, t);
      const std::string_view child = t.substr(1);
      std::string out = "[";
      if (l) {
        for (size_t i = 0; i < l->size(); ++i) {
          if (i) out += ',';
          out += displayText((*l)[i], child);
        }
      }
      return out + "]";
    }
    case types::KindMap.code: {
      if (t.size() < 2 || kindOf(t.substr(1)) != types::KindString.code) return "map[?]?";
      const auto& m = need<MapPtr>(v, t);
      const std::string_view child = t.substr(2);
      std::string out = "{";
      if (m) {
        bool first = true;
        for (const auto& [k, e] : *m) {
          if (!first) out += ',';
          first = false;
          out += '"';
          out += k;
          out += "\":";
          out += displayText(e, child);
        }
      }
      return out + "}";
    }
    default:
      return "?value? (typ:" + labelOf(t) + ")";
  }
}

// ---- truthiness and success ----

Decision truthy(const Value& v, std::string_view t);

Decision truthyOfData(const RawData& d) {
  if (d.Error) return {};
  return truthy(d.Value, d.Type.bytes());
}

Decision truthy(const Value& v, std::string_view t) {
  const bool isResource = !t.empty() && kindOf(t) == types::KindResource.code;
  if (v.IsAbsent() && !isResource) return {false, true};
  if (t.empty()) throw ValueError("a value without a type has no truthiness");
  switch (kindOf(t)) {
    case types::KindAny.code:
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
      if (!tp) return {false, true};
      return {!tp->IsZero(), true};
    }
    case types::KindBlock.code: {
      const auto& m = need<MapPtr>(v, t);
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
      if (t.size() < 2) return {};
      const uint8_t key = kindOf(t.substr(1));
      if (key != types::KindString.code && key != types::KindInt.code) return {};
      const std::string_view child = t.substr(2);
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
      if (auto it = m->find("__s"); it != m->end()) {
        if (const RawDataPtr* d = std::get_if<RawDataPtr>(&it->second); d && *d) return successOfData(**d);
      }
      return {};
    }
    case types::KindArray.code: {
      const auto& l = need<ListPtr>(v, t);
      if (!l) return {};
      const std::string_view child = t.substr(1);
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
      return {};
  }
}

// ---- JSON document form ----

utils::Error appendJSON(std::string& out, const Value& v);

utils::Error appendTime(std::string& out, const utils::Time& t) {
  auto s = utils::JSONTime(t);
  if (!s) return s.error();
  out += *s;
  return {};
}

// The JSON of the kinds that plain values and dict data share.
struct ScalarJSON {
  std::string& out;
  utils::Error operator()(std::monostate) const {
    out += "null";
    return {};
  }
  utils::Error operator()(bool b) const {
    out += b ? "true" : "false";
    return {};
  }
  utils::Error operator()(int64_t i) const {
    out += std::to_string(i);
    return {};
  }
  utils::Error operator()(double f) const {
    auto s = utils::JSONFloat(f);
    if (!s) return s.error();
    out += *s;
    return {};
  }
  utils::Error operator()(const std::string& s) const {
    utils::AppendJSONString(out, s);
    return {};
  }
  utils::Error operator()(const TimePtr& t) const {
    if (!t) {
      out += "null";
      return {};
    }
    return appendTime(out, *t);
  }
};

utils::Error appendDictJSON(std::string& out, const Dict& d) {
  return std::visit(
      Overloaded{
          ScalarJSON{out},
          [&](const DictListPtr& l) -> utils::Error {
            if (!l) {
              out += "null";
              return {};
            }
            out += '[';
            for (size_t i = 0; i < l->size(); ++i) {
              if (i) out += ',';
              if (auto err = appendDictJSON(out, (*l)[i])) return err;
            }
            out += ']';
            return {};
          },
          [&](const DictMapPtr& m) -> utils::Error {
            if (!m) {
              out += "null";
              return {};
            }
            out += '{';
            bool first = true;
            for (const auto& [k, e] : *m) {
              if (!first) out += ',';
              first = false;
              utils::AppendJSONString(out, k);
              out += ':';
              if (auto err = appendDictJSON(out, e)) return err;
            }
            out += '}';
            return {};
          },
      },
      static_cast<const DictVariant&>(d));
}

utils::Error appendDocument(std::string& out, const RawData& d);

utils::Error appendJSON(std::string& out, const Value& v) {
  return std::visit(
      Overloaded{
          ScalarJSON{out},
          [&](CodeRef r) -> utils::Error {
            out += std::to_string(r.ref);
            return {};
          },
          [&](CodeRef32 r) -> utils::Error {
            out += std::to_string(r.ref);
            return {};
          },
          [&](const ListPtr& l) -> utils::Error {
            if (!l) {
              out += "null";
              return {};
            }
            out += '[';
            for (size_t i = 0; i < l->size(); ++i) {
              if (i) out += ',';
              if (auto err = appendJSON(out, (*l)[i])) return err;
            }
            out += ']';
            return {};
          },
          [&](const MapPtr& m) -> utils::Error {
            if (!m) {
              out += "null";
              return {};
            }
            out += '{';
            bool first = true;
            for (const auto& [k, e] : *m) {
              if (!first) out += ',';
              first = false;
              utils::AppendJSONString(out, k);
              out += ':';
              if (auto err = appendJSON(out, e)) return err;
            }
            out += '}';
            return {};
          },
          [&](const IntMapPtr& m) -> utils::Error {
            if (!m) {
              out += "null";
              return {};
            }
            // Members sorted by the key's text.
            std::map<std::string, const Value*> sorted;
            for (const auto& [k, e] : *m) sorted.emplace(std::to_string(k), &e);
            out += '{';
            bool first = true;
            for (const auto& [k, e] : sorted) {
              if (!first) out += ',';
              first = false;
              utils::AppendJSONString(out, k);
              out += ':';
              if (auto err = appendJSON(out, *e)) return err;
            }
            out += '}';
            return {};
          },
          [&](const Dict& d) -> utils::Error { return appendDictJSON(out, d); },
          [&](const ScoreBytes& s) -> utils::Error {
            utils::AppendJSONString(out, utils::Base64Encode(s.bytes));
            return {};
          },
          [&](const RawIP& ip) -> utils::Error {
            auto text = ip.MarshalText();
            if (!text) return text.error();
            utils::AppendJSONString(out, *text);
            return {};
          },
          [&](const Range& r) -> utils::Error {
            utils::AppendJSONString(out, utils::Base64Encode(r.Bytes()));
            return {};
          },
          [&](const ResourcePtr& r) -> utils::Error {
            out += r ? r->MarshalJSON() : "null";
            return {};
          },
          [&](const RawDataPtr& d) -> utils::Error {
            if (!d) {
              out += "null";
              return {};
            }
            return appendDocument(out, *d);
          },
      },
      static_cast<const ValueVariant&>(v));
}

utils::Error appendDocument(std::string& out, const RawData& d) {
  if (d.Error) {
    out += "{\"error\":";
    utils::AppendJSONString(out, d.Error.Message());
    out += '}';
    return {};
  }
  out += "{\"type\":";
  out += d.Type.MarshalJSON();
  out += ",\"value\":";
  if (d.Type == types::KindTime && !d.Value.IsAbsent()) {
    const auto& tp = need<TimePtr>(d.Value, d.Type.bytes());
    if (tp) {
      out += std::to_string(tp->Unix());
    } else {
      out += "null";
    }
  } else if (d.Type == types::KindIP && !d.Value.IsAbsent()) {
    const auto& ip = need<RawIP>(d.Value, d.Type.bytes());
    auto bytes = ip.Marshal();
    if (!bytes) return utils::Wrap(bytes.error(), "failed to marshal IP address " + ip.CIDR());
    utils::AppendJSONString(out, utils::Base64Encode(*bytes));
  } else if (auto err = appendJSON(out, d.Value)) {
    return err;
  }
  out += '}';
  return {};
}

// Generic JSON as a value: null, bool, double, text, list, text-keyed map.
Value fromJSON(const utils::JSONValue& j) {
  switch (j.kind()) {
    case utils::JSONValue::Kind::kNull:
      return {};
    case utils::JSONValue::Kind::kBool:
      return Value(j.AsBool());
    case utils::JSONValue::Kind::kNumber:
      return Value(j.AsNumber());
    case utils::JSONValue::Kind::kString:
      return Value(j.AsString());
    case utils::JSONValue::Kind::kArray: {
      List l;
      l.reserve(j.AsArray().size());
      for (const auto& e : j.AsArray()) l.push_back(fromJSON(e));
      return Value(MakeList(std::move(l)));
    }
    case utils::JSONValue::Kind::kObject: {
      Map m;
      for (const auto& [k, e] : j.AsObject()) m.emplace(k, fromJSON(e));
      return Value(MakeMap(std::move(m)));
    }
  }
  return {};
}

Dict dictFromJSON(const utils::JSONValue& j) {
  switch (j.kind()) {
    case utils::JSONValue::Kind::kNull:
      return {};
    case utils::JSONValue::Kind::kBool:
      return Dict(j.AsBool());
    case utils::JSONValue::Kind::kNumber:
      return Dict(j.AsNumber());
    case utils::JSONValue::Kind::kString:
      return Dict(j.AsString());
    case utils::JSONValue::Kind::kArray: {
      DictList l;
      l.reserve(j.AsArray().size());
      for (const auto& e : j.AsArray()) l.push_back(dictFromJSON(e));
      return Dict(MakeDictList(std::move(l)));
    }
    case utils::JSONValue::Kind::kObject: {
      DictMap m;
      for (const auto& [k, e] : j.AsObject()) m.emplace(k, dictFromJSON(e));
      return Dict(MakeDictMap(std::move(m)));
    }
  }
  return {};
}

// A double as int64: fraction dropped, saturating at the ends of the range.
int64_t truncToInt64(double f) {
  if (std::isnan(f)) return 0;
  if (f >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (f < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(f);
}

// The typed value of the document's "value" member (step 2 of reading).
utils::Expected<Value> documentValue(const types::Type& t, const utils::JSONValue& j) {
  constexpr double k2p53 = 9007199254740992.0;
  if (t == types::KindInt) {
    if (j.IsNull()) return Value();
    if (!j.IsNumber()) return utils::Error::New(std::string("cannot read an int value from a JSON ") + j.KindName());
    return Value(truncToInt64(j.AsNumber()));
  }
  if (t == types::KindTime) {
    if (j.IsNull()) return Value();
    if (!j.IsNumber()) return utils::Error::New(std::string("cannot read a time value from a JSON ") + j.KindName());
    const double n = j.AsNumber();
    if (n > k2p53) return Value(FarFutureTime());
    if (n < -k2p53) return Value(FarPastTime());
    return Value(MakeTime(utils::Time::Unix(static_cast<int64_t>(n), 0)));
  }
  if (t == types::KindIP) {
    if (j.IsNull()) return Value();
    if (!j.IsString()) return utils::Error::New(std::string("cannot read an ip value from a JSON ") + j.KindName());
    auto bytes = utils::Base64Decode(j.AsString());
    if (!bytes) return utils::Wrap(bytes.error(), "failed to unmarshal IP bytes");
    auto ip = UnmarshalIP(*bytes);
    if (!ip) return utils::Wrap(ip.error(), "failed to unmarshal IP data");
    return Value(std::move(*ip));
  }
  if (t == types::KindDict) return Value(dictFromJSON(j));
  return fromJSON(j);
}

}  // namespace

// ---- representation names and equality ----

std::string ReprName(const Value& v) {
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
  if (a.index() != b.index()) return false;
  return std::visit(
      Overloaded{
          [](std::monostate) { return true; },
          [&](const TimePtr& x) {
            const auto& y = std::get<TimePtr>(b);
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
            return x->VeskName() == y->VeskName() && x->VeskID() == y->VeskID();
          },
          [&](const RawDataPtr& x) {
            const auto& y = std::get<RawDataPtr>(b);
            if (!x || !y) return !x && !y;
            return x->Type == y->Type && x->Error.Message() == y->Error.Message() && DeepEqual(x->Value, y->Value);
          },
          [&](const auto& x) { return x == std::get<std::decay_t<decltype(x)>>(b); },
      },
      static_cast<const ValueVariant&>(a));
}

// ---- RawData operations ----

std::string RawData::String() const { return displayText(Value, Type.bytes()); }

Decision RawData::IsTruthy() const {
  if (Error) return {};
  return truthy(Value, Type.bytes());
}

Decision RawData::IsSuccess() const {
  if (Error) return {};
  return success(Value, Type.bytes());
}

std::pair<int64_t, bool> RawData::Score() const {
  if (Error || !(Type == types::KindScore)) return {0, false};
  const ScoreBytes* s = std::get_if<ScoreBytes>(&Value);
  if (!s) return {0, false};
  auto v = scoreValue(s->bytes);
  if (!v) return {0, false};
  return {*v, true};
}

utils::Expected<std::string> RawData::MarshalJSON() const {
  std::string out;
  if (auto err = appendDocument(out, *this)) return err;
  return out;
}

utils::Error RawData::UnmarshalJSON(std::string_view json) {
  auto doc = utils::ParseJSON(json);
  bool readTyped = false;
  if (doc && doc->IsObject()) {
    readTyped = true;
    types::Type t = Type;
    if (const auto* jt = doc->Find("type")) {
      if (jt->IsNull()) {
        t = types::Type();
      } else if (jt->IsString()) {
        t = types::TypeFromJSONText(jt->AsString());
      } else {
        readTyped = false;
      }
    }
    if (readTyped && !t.NotSet()) {
      const utils::JSONValue null;
      const auto* jv = doc->Find("value");
      auto v = documentValue(t, jv ? *jv : null);
      if (!v) return v.error();
      Type = std::move(t);
      // A member that is missing leaves the value as it was.
      if (jv) Value = std::move(*v);
      return {};
    }
  }
  if (!doc) return doc.error();
  if (!doc->IsObject()) return utils::Error::New(std::string("cannot read a value document from a JSON ") + doc->KindName());
  std::string text;
  if (const auto* je = doc->Find("error")) {
    if (!je->IsString()) return utils::Error::New(std::string("cannot read an error text from a JSON ") + je->KindName());
    text = je->AsString();
  }
  Error = utils::Error::New(std::move(text));
  return {};
}

// ---- constructors ----

std::shared_ptr<RawData> AnyData(llx::Value v) { return std::make_shared<RawData>(types::KindAny, std::move(v)); }
std::shared_ptr<RawData> BoolData(bool v) { return std::make_shared<RawData>(types::KindBool, llx::Value(v)); }
std::shared_ptr<RawData> FloatData(double v) { return std::make_shared<RawData>(types::KindFloat, llx::Value(v)); }
std::shared_ptr<RawData> StringData(std::string v) {
  return std::make_shared<RawData>(types::KindString, llx::Value(std::move(v)));
}
RawDataPtr StringDataPtr(const std::string* v) {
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
  if (!t) return SharedNull();
  return std::make_shared<RawData>(types::KindTime, llx::Value(std::move(t)));
}
std::shared_ptr<RawData> DictData(Dict v) { return std::make_shared<RawData>(types::KindDict, llx::Value(std::move(v))); }
std::shared_ptr<RawData> ScoreData(std::string bytes) {
  return std::make_shared<RawData>(types::KindScore, llx::Value(ScoreBytes{std::move(bytes)}));
}
RawDataPtr IPData(RawIP ip) {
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
  return std::make_shared<RawData>(types::Map(types::KindString, value), llx::Value(std::move(items)));
}
std::shared_ptr<RawData> MapData(Map items, const types::Type& value) { return MapData(MakeMap(std::move(items)), value); }
std::shared_ptr<RawData> ResourceData(ResourcePtr r, std::string_view name) {
  return std::make_shared<RawData>(types::Resource(name), llx::Value(std::move(r)));
}

// ---- shared values ----

const RawDataPtr& SharedUnset() {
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
  static const TimePtr t = MakeTime(utils::Time::Unix(std::numeric_limits<int64_t>::max(), 0));
  return t;
}
const TimePtr& FarPastTime() {
  static const TimePtr t = MakeTime(utils::Time::Unix(-std::numeric_limits<int64_t>::max(), 0));
  return t;
}

std::string MockResource::MarshalJSON() const {
  std::string out = "{\"Name\":";
  utils::AppendJSONString(out, Name);
  out += ",\"ID\":";
  utils::AppendJSONString(out, ID);
  out += '}';
  return out;
}

}  // namespace llx
