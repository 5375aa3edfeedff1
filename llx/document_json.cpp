// The JSON document form of a value (RawData::MarshalJSON, UnmarshalJSON), meant to be read
// back, and the standard JSON encoding of a representation that its "value" member holds.
#include "llx/document_json.h"

#include <cmath>
#include <limits>
#include <map>

#include "llx/value_writer.h"
#include "utils/json.h"
#include "utils/overloaded.h"
#include "utils/strconv.h"

namespace llx {
namespace {

using utils::Overloaded;

// Returns the alternative T that v holds; a value whose representation does not match what type t
// calls for is a programming error, thrown as ValueError naming the type's label and the held
// representation.
template <class T>
const T& need(const Value& v, const types::Type& t) {
  if (const T* p = std::get_if<T>(&v)) return *p;
  throw ValueError("value of type " + t.Label() + " holds " + ReprName(v));
}

// On failure the error from utils::JSONTime is returned and nothing is appended.
utils::Error appendTime(std::string& out, const utils::Time& t) {
  auto s = utils::JSONTime(t);
  if (!s) return s.error();
  out += *s;
  return {};
}

// The JSON of the kinds that plain values and dict data share.
struct ScalarJSON {
  // A reference to the caller's buffer, so every operator, and every nested call sharing this
  // visitor, appends to the one output text.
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
  // A float that utils::JSONFloat cannot write fails the whole encoding; nothing is appended for
  // it.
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
  // A time with no pointer is written as null rather than failing.
  utils::Error operator()(const TimePtr& t) const {
    if (!t) {
      out += "null";
      return {};
    }
    return appendTime(out, *t);
  }
};

// Dict data recurses only through its own list and map kinds, and its scalars share ScalarJSON
// with plain values.
utils::Error appendDictJSON(std::string& out, const Dict& d) {
  return std::visit(
      Overloaded{
          ScalarJSON{out},
          [&](const DictListPtr& l) -> utils::Error {
            // When write::Null reports that it handled the pointer, nothing more is written for
            // this member.
            if (write::Null(out, l)) return {};
            return write::List(out, *l, [&](const Dict& e) { return appendDictJSON(out, e); });
          },
          [&](const DictMapPtr& m) -> utils::Error {
            if (write::Null(out, m)) return {};
            return write::Object(out, *m, write::Key::kJSON, [&](const Dict& e) { return appendDictJSON(out, e); });
          },
      },
      static_cast<const DictVariant&>(d));
}

// Declared ahead because appendDocument and AppendValueJSON call each other: a nested RawDataPtr
// member is written in its own document form.
utils::Error appendDocument(std::string& out, const RawData& d);

}  // namespace

// Every recursion appends to the same out, so the first error stops the walk and leaves whatever
// was already written in out.
utils::Error AppendValueJSON(std::string& out, const Value& v) {
  auto each = [&](const Value& e) { return AppendValueJSON(out, e); };
  return std::visit(
      Overloaded{
          ScalarJSON{out},
          [&](CodeRef r) -> utils::Error {
            // Code references, of either width, are written as bare JSON numbers.
            out += std::to_string(r.ref);
            return {};
          },
          [&](CodeRef32 r) -> utils::Error {
            out += std::to_string(r.ref);
            return {};
          },
          [&](const ListPtr& l) -> utils::Error {
            if (write::Null(out, l)) return {};
            return write::List(out, *l, each);
          },
          [&](const MapPtr& m) -> utils::Error {
            if (write::Null(out, m)) return {};
            return write::Object(out, *m, write::Key::kJSON, each);
          },
          [&](const IntMapPtr& m) -> utils::Error {
            if (write::Null(out, m)) return {};
            // Members sorted by the key's text.
            std::map<std::string, const Value*> sorted;
            // The keys are ordered as texts, not as numbers: keys 9 and 10 come out as "10" then
            // "9", because '1' sorts before '9'.
            for (const auto& [k, e] : *m) sorted.emplace(std::to_string(k), &e);
            return write::Object(out, sorted, write::Key::kJSON, [&](const Value* e) { return each(*e); });
          },
          [&](const Dict& d) -> utils::Error { return appendDictJSON(out, d); },
          [&](const ScoreBytes& s) -> utils::Error {
            // Score bytes, and ranges below, have no JSON form of their own and are written as the
            // Base64 text of their bytes.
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
            // A resource writes its own JSON; a null pointer writes null.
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

namespace {

// A value that carries an error is written as {"error": message} alone, dropping its type and
// value; otherwise the form is {"type": ..., "value": ...}.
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
  // Time and IP leave the standard encoding here, so that documentValue can read them back: a time
  // as whole Unix seconds (nanoseconds dropped), an IP as Base64 of its binary Marshal bytes. An
  // absent value takes the generic path instead.
  if (d.Type == types::KindTime && !d.Value.IsAbsent()) {
    const auto& tp = need<TimePtr>(d.Value, d.Type);
    if (tp) {
      out += std::to_string(tp->Unix());
    } else {
      out += "null";
    }
  } else if (d.Type == types::KindIP && !d.Value.IsAbsent()) {
    const auto& ip = need<RawIP>(d.Value, d.Type);
    auto bytes = ip.Marshal();
    if (!bytes) return utils::Wrap(bytes.error(), "failed to marshal IP address " + ip.CIDR());
    utils::AppendJSONString(out, utils::Base64Encode(*bytes));
  } else if (auto err = AppendValueJSON(out, d.Value)) {
    return err;
  }
  out += '}';
  return {};
}

// Generic JSON as a value: null, bool, double, text, list, text-keyed map.
Value fromJSON(const utils::JSONValue& j) {
  // Every JSON number becomes a double, so a generic value written with ints reads back with
  // floats; only documentValue restores ints and times by the document's type.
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
  // Reached only for a kind outside the switch; the value is absent.
  return {};
}

// The same reading as fromJSON, but into the dict representation with its own list and map kinds.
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
  // 2^63 is exactly representable as a double, so f >= 2^63 saturates to the maximum, while -2^63
  // itself still casts exactly. The cast drops the fraction toward zero: -3.7 gives -3, 1e19 gives
  // the maximum, NaN gives 0.
  if (std::isnan(f)) return 0;
  if (f >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (f < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(f);
}

// The typed value of the document's "value" member (step 2 of reading).
utils::Expected<Value> documentValue(const types::Type& t, const utils::JSONValue& j) {
  // Beyond 2^53 a double no longer holds every integer, so seconds past plus or minus 2^53 map to
  // FarFutureTime or FarPastTime; inside, the cast drops fractions toward zero (-1.5 gives -1
  // second) with nanoseconds 0.
  constexpr double k2p53 = 9007199254740992.0;
  if (t == types::KindInt) {
    // A JSON null reads as an absent value for int, time and ip alike.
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
    // The inverse of appendDocument's IP form: Base64 text of the bytes UnmarshalIP reads.
    auto bytes = utils::Base64Decode(j.AsString());
    if (!bytes) return utils::Wrap(bytes.error(), "failed to unmarshal IP bytes");
    auto ip = UnmarshalIP(*bytes);
    if (!ip) return utils::Wrap(ip.error(), "failed to unmarshal IP data");
    return Value(std::move(*ip));
  }
  // Dict keeps its own representation; every other type takes the generic reading.
  if (t == types::KindDict) return Value(dictFromJSON(j));
  return fromJSON(j);
}

}  // namespace

// A value whose document cannot be written gives the error, not a partial text.
utils::Expected<std::string> RawData::MarshalJSON() const {
  std::string out;
  if (auto err = appendDocument(out, *this)) return err;
  return out;
}

// Reads one of two shapes: a typed document, when the text parses to an object whose "type" is
// missing, null or a string and the resulting type is set; otherwise an error document, whose
// "error" text becomes Error.
utils::Error RawData::UnmarshalJSON(std::string_view json) {
  auto doc = utils::ParseJSON(json);
  bool readTyped = false;
  if (doc && doc->IsObject()) {
    readTyped = true;
    // A missing "type" member keeps the type already held, so {"value": 5} is read under the
    // current Type.
    types::Type t = Type;
    if (const auto* jt = doc->Find("type")) {
      if (jt->IsNull()) {
        t = types::Type();
      } else if (jt->IsString()) {
        t = types::TypeFromJSONText(jt->AsString());
      } else {
        // A "type" of any other JSON kind is not a typed document; reading falls through to the
        // error form.
        readTyped = false;
      }
    }
    // A null "type", or a text that yields an unset type, also falls through, e.g.
    // {"type":null,"error":"x"} sets Error to "x".
    if (readTyped && !t.NotSet()) {
      const utils::JSONValue null;
      // A missing "value" member is read as JSON null, so it must still be valid for the type, but
      // Value is then left as it was.
      const auto* jv = doc->Find("value");
      auto v = documentValue(t, jv ? *jv : null);
      // A value that does not fit its type leaves both Type and Value unchanged.
      if (!v) return v.error();
      Type = std::move(t);
      // A member that is missing leaves the value as it was.
      if (jv) Value = std::move(*v);
      return {};
    }
  }
  // Parse errors are reported only here, once the typed path has been skipped.
  if (!doc) return doc.error();
  if (!doc->IsObject()) return utils::Error::New(std::string("cannot read a value document from a JSON ") + doc->KindName());
  std::string text;
  // An "error" member that is not a string fails, with Error left unchanged.
  if (const auto* je = doc->Find("error")) {
    if (!je->IsString()) return utils::Error::New(std::string("cannot read an error text from a JSON ") + je->KindName());
    text = je->AsString();
  }
  // Only Error is set on this path; Type and Value keep what they held.
  Error = utils::Error::New(std::move(text));
  return {};
}

// Only Name and ID are written, in that order.
std::string MockResource::MarshalJSON() const {
  std::string out = "{\"Name\":";
  utils::AppendJSONString(out, Name);
  out += ",\"ID\":";
  utils::AppendJSONString(out, ID);
  out += '}';
  return out;
}

}  // namespace llx
