// JSON form, value text, duration text and dereferencing.
#include "llx/json_form.h"

#include <cmath>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "llx/document_json.h"
#include "llx/score.h"
#include "llx/value_writer.h"
#include "utils/json.h"
#include "utils/strconv.h"

namespace llx {

namespace {

using Bundle = vesk::llx::CodeBundle;

// Both sentinel times, far future and far past, read as "Never" in the JSON form and in the value
// text.
bool isFarTime(const utils::Time& t) {
  return t.Equal(*FarFutureTime()) || t.Equal(*FarPastTime());
}

// Per thread: a host that runs queries for several outputs side by side sets it per run.
thread_local JSONNumbers numbers = JSONNumbers::kBareWords;

// NaN and the infinities have no JSON number. Under kStrict they become quoted words so the output
// still parses as JSON; otherwise they are bare words. For example, +infinity gives "Inf" in
// strict mode and Inf otherwise. Finite values take the shortest 'g' text.
std::string floatText(double f) {
  const bool strict = numbers == JSONNumbers::kStrict;
  if (std::isnan(f)) return strict ? "\"NaN\"" : "NaN";
  // NaN is handled above, so this test catches only positive infinity, and the next one only
  // negative infinity.
  if (f > std::numeric_limits<double>::max()) return strict ? "\"Inf\"" : "Inf";
  if (f < -std::numeric_limits<double>::max()) return strict ? "\"-Inf\"" : "-Inf";
  return utils::FormatFloat(f, 'g', -1);
}

const Map kNoMap;
const IntMap kNoIntMap;

// The extremes stand for the infinities, except where the reader parses the text as JSON.
std::string intText(int64_t i) {
  // In strict mode the extremes stay plain numbers. Otherwise INT64_MAX gives Inf and INT64_MIN
  // gives -Inf.
  if (numbers == JSONNumbers::kStrict) return std::to_string(i);
  if (i == std::numeric_limits<int64_t>::max()) return "Inf";
  if (i == std::numeric_limits<int64_t>::min()) return "-Inf";
  return std::to_string(i);
}

// The error for a value whose representation does not fit its declared kind. The message carries
// the type label and the name of the representation.
utils::Error mismatch(const types::Type& t, const Value& v) {
  return utils::Error::New("llx> value of type " + t.Label() + " holds a " + ReprName(v));
}

utils::Error writeDict(std::string& out, const Dict& d);

// On failure nothing is appended to out and the error is passed up.
utils::Error writeTimeJSON(std::string& out, const utils::Time& t) {
  auto s = utils::JSONTime(t);
  if (!s) return s.error();
  out += *s;
  return {};
}

// Writes dict data by the alternative it holds. Ints and floats go through intText and floatText,
// so they follow the thread's number mode. A pointer that write::Null reports as null is not
// followed. Any alternative not listed here gives null.
utils::Error writeDict(std::string& out, const Dict& d) {
  auto each = [&](const Dict& e) { return writeDict(out, e); };
  if (auto* b = std::get_if<bool>(&d)) {
    out += *b ? "true" : "false";
  } else if (auto* i = std::get_if<int64_t>(&d)) {
    out += intText(*i);
  } else if (auto* f = std::get_if<double>(&d)) {
    out += floatText(*f);
  } else if (auto* tp = std::get_if<TimePtr>(&d)) {
    if (write::Null(out, *tp)) return {};
    return writeTimeJSON(out, **tp);
  } else if (auto* m = std::get_if<DictMapPtr>(&d)) {
    if (write::Null(out, *m)) return {};
    return write::Object(out, **m, write::Key::kJSON, each);
  } else if (auto* l = std::get_if<DictListPtr>(&d)) {
    if (write::Null(out, *l)) return {};
    return write::List(out, **l, each);
  } else if (auto* s = std::get_if<std::string>(&d)) {
    utils::AppendJSONString(out, *s);
  } else {
    out += "null";
  }
  return {};
}

// A value of type any: the standard JSON encoding of its representation, except that a NaN or
// infinite float, at any depth, is written as the float kind writes it: the encoding has no
// number for it and would fail the whole value. Finite floats keep the encoding's own text.
utils::Error writeAnyFloat(std::string& out, double f) {
  if (!std::isfinite(f)) {
    out += floatText(f);
    return {};
  }
  auto s = utils::JSONFloat(f);
  if (!s) return s.error();
  out += *s;
  return {};
}

// Only lists and maps are descended, and each element re-enters this function. That is how a float
// at any depth is caught before AppendValueJSON sees it.
utils::Error writeAnyDict(std::string& out, const Dict& d) {
  auto each = [&](const Dict& e) { return writeAnyDict(out, e); };
  if (auto* f = std::get_if<double>(&d)) return writeAnyFloat(out, *f);
  if (auto* l = std::get_if<DictListPtr>(&d)) {
    if (write::Null(out, *l)) return {};
    return write::List(out, **l, each);
  }
  if (auto* m = std::get_if<DictMapPtr>(&d)) {
    if (write::Null(out, *m)) return {};
    return write::Object(out, **m, write::Key::kJSON, each);
  }
  // The other kinds hold no float.
  return AppendValueJSON(out, Value(d));
}

// Value-level counterpart of writeAnyDict. Lists, string maps, int maps, dicts and nested document
// values are walked so that every float passes through writeAnyFloat.
utils::Error writeAny(std::string& out, const Value& v) {
  auto each = [&](const Value& e) { return writeAny(out, e); };
  if (auto* f = std::get_if<double>(&v)) return writeAnyFloat(out, *f);
  if (auto* l = std::get_if<ListPtr>(&v)) {
    if (write::Null(out, *l)) return {};
    return write::List(out, **l, each);
  }
  if (auto* m = std::get_if<MapPtr>(&v)) {
    if (write::Null(out, *m)) return {};
    return write::Object(out, **m, write::Key::kJSON, each);
  }
  if (auto* im = std::get_if<IntMapPtr>(&v)) {
    if (write::Null(out, *im)) return {};
    // Members sorted by the key's text.
    std::map<std::string, const Value*> sorted;
    // Keys are ordered as text, not as numbers. Keys 2, 9 and 10 come out as "10", "2", "9". The
    // map holds pointers into the int map, which outlives this call.
    for (const auto& [k, e] : **im) sorted.emplace(std::to_string(k), &e);
    return write::Object(out, sorted, write::Key::kJSON, [&](const Value* e) { return each(*e); });
  }
  if (auto* d = std::get_if<Dict>(&v)) return writeAnyDict(out, *d);
  if (auto* r = std::get_if<RawDataPtr>(&v)) {
    // A nested value in its document form; times and IP values have a form of their own there
    // and hold no float.
    const RawDataPtr& d = *r;
    // A null pointer, an errored value, a time or an IP value goes whole to AppendValueJSON. Any
    // other value is written as {"type":...,"value":...}, with the value walked again by writeAny.
    if (!d || d->Error || d->Type == types::KindTime || d->Type == types::KindIP) return AppendValueJSON(out, v);
    out += "{\"type\":";
    out += d->Type.MarshalJSON();
    out += ",\"value\":";
    if (auto err = writeAny(out, d->Value)) return err;
    out += '}';
    return {};
  }
  return AppendValueJSON(out, v);
}

utils::Error writeValue(std::string& out, const Value& v, const types::Type& t, const std::string& codeId,
                        const Bundle* bundle);

// A block is a map from code id to entry data. Keys that are empty or start with '_' are skipped,
// and the rest are keyed by their label from CodeLabel. The first flag places the commas only
// between written members.
utils::Error writeBlock(std::string& out, const Value& v, const Bundle* bundle) {
  const auto* m = std::get_if<MapPtr>(&v);
  if (!m) return mismatch(types::KindBlock, v);
  out += '{';
  bool first = true;
  // A block without storage is still written as "{}".
  if (*m) {
    for (const auto& [k, e] : **m) {
      if (k.empty() || k[0] == '_') continue;
      if (!first) out += ',';
      first = false;
      write::AppendKey(out, CodeLabel(k, bundle), write::Key::kJSON);
      const auto* entry = std::get_if<RawDataPtr>(&e);
      if (!entry || !*entry) {
        out += "null";
        continue;
      }
      if ((*entry)->Error) {
        // Always a JSON string, whatever the error text holds (line breaks included).
        utils::AppendJSONString(out, "Error: " + (*entry)->Error.Message());
        continue;
      }
      // A missing type aborts the whole block. The partly written text is then discarded by JSON,
      // which returns only the error object.
      if ((*entry)->Type.NotSet()) return utils::Error::New("type information is missing");
      // The entry's own key becomes the code id for nested blocks and arrays.
      if (auto err = writeValue(out, (*entry)->Value, (*entry)->Type, k, bundle)) return err;
    }
  }
  out += '}';
  return {};
}

// Dispatches on the type's kind code and checks that the representation matches. The NotSet test
// comes first, so an untyped value fails even when it is absent; any typed absent value gives
// null.
utils::Error writeValue(std::string& out, const Value& v, const types::Type& t, const std::string& codeId,
                        const Bundle* bundle) {
  if (t.NotSet()) return utils::Error::New("type information is missing");
  if (v.IsAbsent()) {
    out += "null";
    return {};
  }
  uint8_t k = t.KindCode();
  if (k == types::KindNull.code) {
    out += "null";
  } else if (k == types::KindBool.code) {
    auto* b = std::get_if<bool>(&v);
    if (!b) return mismatch(t, v);
    out += *b ? "true" : "false";
  } else if (k == types::KindInt.code) {
    auto* i = std::get_if<int64_t>(&v);
    if (!i) return mismatch(t, v);
    out += intText(*i);
  } else if (k == types::KindFloat.code) {
    auto* f = std::get_if<double>(&v);
    if (!f) return mismatch(t, v);
    out += floatText(*f);
  } else if (k == types::KindString.code) {
    auto* s = std::get_if<std::string>(&v);
    if (!s) return mismatch(t, v);
    utils::AppendJSONString(out, *s);
  } else if (k == types::KindRegex.code) {
    auto* s = std::get_if<std::string>(&v);
    if (!s) return mismatch(t, v);
    utils::AppendJSONString(out, "/" + *s + "/");
  } else if (k == types::KindTime.code) {
    auto* tp = std::get_if<TimePtr>(&v);
    if (!tp) return mismatch(t, v);
    if (!*tp) {
      out += "null";
    } else if (isFarTime(**tp)) {
      out += "\"Never\"";
    } else if ((*tp)->Unix() > 0) {
      return writeTimeJSON(out, **tp);
    } else {
      utils::AppendJSONString(out, TimeToDurationString(**tp));
    }
  } else if (k == types::KindRef.code) {
    if (auto* r = std::get_if<CodeRef>(&v)) {
      // References of kind ref are written as the JSON string "ref:N", with either width of
      // reference.
      utils::AppendJSONString(out, "ref:" + std::to_string(r->ref));
    } else if (auto* r32 = std::get_if<CodeRef32>(&v)) {
      utils::AppendJSONString(out, "ref:" + std::to_string(r32->ref));
    } else {
      return mismatch(t, v);
    }
  } else if (k == types::KindDict.code) {
    if (auto* d = std::get_if<Dict>(&v)) return writeDict(out, *d);
    // A list or map literal typed dict may hold its elements as plain values.
    auto d = DictOf(v, DictRule::kFail);
    if (!d) return mismatch(t, v);
    return writeDict(out, *d);
  } else if (k == types::KindScore.code) {
    auto* s = std::get_if<ScoreBytes>(&v);
    if (!s) return mismatch(t, v);
    // ScoreString's text is appended as it is, without quoting.
    out += ScoreString(s->bytes);
  } else if (k == types::KindBlock.code) {
    return writeBlock(out, v, bundle);
  } else if (k == types::KindArray.code) {
    auto* l = std::get_if<ListPtr>(&v);
    if (!l) return mismatch(t, v);
    if (!*l) {
      out += "null";
      return {};
    }
    // Every element is written with the one child type, so nested arrays and maps recurse through
    // this function.
    types::Type child = t.Child();
    return write::List(out, **l, [&](const Value& e) { return writeValue(out, e, child, codeId, bundle); });
  } else if (k == types::KindMap.code) {
    // The second type byte is the key kind; a map type shorter than two bytes cannot be written.
    if (t.size() < 2) return utils::Error::New("unable to marshal map, its type is not supported: " + t.Label());
    types::Type child = t.Child();
    uint8_t key = static_cast<uint8_t>(t.bytes()[1]);
    auto each = [&](const Value& e) { return writeValue(out, e, child, codeId, bundle); };
    // A map without storage is written as an empty object.
    if (auto* m = std::get_if<MapPtr>(&v); m && (key == types::KindString.code || key == types::KindInt.code)) {
      return write::Object(out, *m ? **m : kNoMap, write::Key::kJSON, each);
    } else if (auto* im = std::get_if<IntMapPtr>(&v); im && key == types::KindInt.code) {
      return write::Object(out, *im ? **im : kNoIntMap, write::Key::kJSON, each);
    } else {
      return utils::Error::New("unable to marshal map, its type is not supported: " + t.Label() +
                               ", raw: " + StringifyValue(v, t));
    }
  } else if (k == types::KindResource.code) {
    auto* r = std::get_if<ResourcePtr>(&v);
    if (!r) return mismatch(t, v);
    if (!*r) {
      out += "null";
      return {};
    }
    // Written as the string "<name> id = <id>", or just the name when the id is empty.
    std::string s = (*r)->VeskName();
    std::string id = (*r)->VeskID();
    if (!id.empty()) s += " id = " + id;
    utils::AppendJSONString(out, s);
  } else if (k == types::KindAny.code) {
    // A nested value in its document form, a plain value as itself.
    return writeAny(out, v);
  } else {
    // unset, empty, version, ip, function, string slice, range: their representation's encoding.
    if (auto* s = std::get_if<std::string>(&v)) {
      utils::AppendJSONString(out, *s);
    } else if (auto* ip = std::get_if<RawIP>(&v)) {
      // Per the IP header, an address that is neither 4 nor 16 bytes long fails here and fails the
      // whole value. An empty address gives "".
      auto text = ip->MarshalText();
      if (!text) return text.error();
      utils::AppendJSONString(out, *text);
    } else if (auto* r = std::get_if<Range>(&v)) {
      // The range bytes travel as a base64 JSON string.
      utils::AppendJSONString(out, utils::Base64Encode(r->Bytes()));
    } else if (auto* cr = std::get_if<CodeRef>(&v)) {
      // Here references are bare numbers, unlike the "ref:N" strings of kind ref.
      out += std::to_string(cr->ref);
    } else if (auto* cr32 = std::get_if<CodeRef32>(&v)) {
      out += std::to_string(cr32->ref);
    } else if (auto* b = std::get_if<bool>(&v)) {
      out += *b ? "true" : "false";
    } else if (auto* i = std::get_if<int64_t>(&v)) {
      // Plain decimal; the Inf words of intText are not used for these kinds.
      out += std::to_string(*i);
    } else {
      out += "null";
    }
  }
  return {};
}

}  // namespace

// Without a bundle, or when the id has no label or an empty one, the label is "<unknown>". A
// bundle without a label table gives the code id itself.
std::string CodeLabel(const std::string& codeId, const Bundle* bundle) {
  if (!bundle) return "<unknown>";
  if (!bundle->Labels) return codeId;
  auto it = bundle->Labels->Labels.find(codeId);
  if (it == bundle->Labels->Labels.end() || it->second.empty()) return "<unknown>";
  return it->second;
}

// Wraps the text as {"error":"..."}, escaped as a JSON string.
std::string JSONerror(const std::string& text) {
  std::string out = "{\"error\":";
  utils::AppendJSONString(out, text);
  out += '}';
  return out;
}
std::string JSONerror(const utils::Error& err) { return JSONerror(err.Message()); }

// Saves the thread's mode and restores it on destruction, so nested scopes unwind in reverse order
// and other threads are untouched.
ScopedJSONNumbers::ScopedJSONNumbers(JSONNumbers n) : before_(numbers) { numbers = n; }
ScopedJSONNumbers::~ScopedJSONNumbers() { numbers = before_; }

std::string JSON(const RawData& v, const std::string& codeId, const Bundle* bundle) {
  // Only an absent value with an error becomes an error object. A present value is written even
  // when an error is attached.
  if (v.Value.IsAbsent() && v.Error) return JSONerror(v.Error);
  std::string out;
  utils::Error err;
  // Exceptions from the writers are turned into the error object too, and any partial output is
  // dropped.
  try {
    err = writeValue(out, v.Value, v.Type, codeId, bundle);
  } catch (const std::exception& e) {
    err = utils::Error::New(e.what());
  }
  if (err) return JSONerror(err);
  return out;
}

std::string JSONfield(const RawData& v, const std::string& codeId, const Bundle* bundle) {
  std::string out;
  // The key is the code's label, so a missing bundle gives the key "<unknown>".
  utils::AppendJSONString(out, CodeLabel(codeId, bundle));
  out += ':';
  out += JSON(v, codeId, bundle);
  return out;
}

// ---- text ----

std::string TimeToDurationString(const utils::Time& t) {
  // Division truncates toward zero, so each part keeps the sign. For d=90061: m=1501, h=25, n=1,
  // which gives "1 days 1 hours 1 minutes 1 seconds". For d=-90 it gives "-1 minutes -30 seconds".
  int64_t d = TimeToDuration(t);
  int64_t m = d / 60, h = m / 60, n = h / 24;
  std::string out;
  // The day part of a negative duration is written too: a whole number of days would give no text.
  if (n != 0) out += fmt::format("{} days ", n);
  if (h - 24 * n != 0) out += fmt::format("{} hours ", h - 24 * n);
  if (m - 60 * h != 0) out += fmt::format("{} minutes ", m - 60 * h);
  // Seconds appear when there is a remainder or no whole minute at all. So d=3600 gives "1 hours",
  // while d=0 gives "0 seconds".
  if (m == 0 || d - 60 * m != 0) out += fmt::format("{} seconds", d - 60 * m);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Display text rather than JSON. Floats use the 'f' format instead of 'g', and positive infinity
// reads "+Inf"; there is no strict mode here.
std::string StringifyValue(const Value& v, const types::Type& t) {
  if (v.IsAbsent()) return "null";
  if (auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (auto* f = std::get_if<double>(&v)) {
    if (std::isnan(*f)) return "NaN";
    if (std::isinf(*f)) return *f > 0 ? "+Inf" : "-Inf";
    return utils::FormatFloat(*f, 'f', -1);
  }
  if (auto* tp = std::get_if<TimePtr>(&v)) {
    if (!*tp) return "null";
    if (isFarTime(**tp)) return "Never";
    if ((*tp)->Unix() > 0) return (*tp)->String();
    return TimeToDurationString(**tp);
  }
  if (auto* ip = std::get_if<RawIP>(&v)) return ip->String();
  // Dict data holding a plain value reads as that value.
  if (auto* d = std::get_if<Dict>(&v)) {
    // The inner value is shown with the string type, so it gets no regex slashes or version "v".
    if (auto plain = PlainValue(*d)) return StringifyValue(*plain, types::KindString);
  }
  if (auto* s = std::get_if<std::string>(&v)) {
    // The type, not the representation, decides the decoration: regex text gets slashes and
    // version text a leading "v".
    if (t == types::KindRegex) return "/" + *s + "/";
    if (t == types::KindVersion) return "v" + *s;
    return *s;
  }
  // Any other representation: its display text (texts quoted, lists and maps in brackets).
  return RawData(t, v).String();
}

// ---- dereferencing ----

utils::Expected<RawDataPtr> Dereference(const RawDataPtr& x, const std::string& codeId, const Bundle* bundle) {
  if (!x || x->Type.NotSet() || x->Value.IsAbsent()) return x;
  uint8_t k = x->Type.KindCode();
  if (k == types::KindArray.code) {
    const auto* l = std::get_if<ListPtr>(&x->Value);
    if (!l || !*l) return x;
    types::Type child = x->Type.Child();
    List out;
    out.reserve((*l)->size());
    for (const auto& e : **l) {
      // Each element is wrapped as data of the child type, so dicts inside arrays are unwrapped
      // too.
      auto d = Dereference(std::make_shared<RawData>(child, e), codeId, bundle);
      if (!d) return d.error();
      out.push_back((*d)->Value);
    }
    return RawDataPtr(ArrayData(std::move(out), child));
  }
  if (k == types::KindMap.code) {
    const auto* m = std::get_if<MapPtr>(&x->Value);
    // Only maps with string keys held as a string-keyed map can be dereferenced; any other map is
    // an error that shows its raw text.
    if (x->Type.size() < 2 || static_cast<uint8_t>(x->Type.bytes()[1]) != types::KindString.code || !m)
      return utils::Error::New("unable to dereference map, its type is not supported: " + x->Type.Label() +
                               ", raw: " + StringifyValue(x->Value, x->Type));
    // After the type check, a map without storage is returned as it is.
    if (!*m) return x;
    types::Type child = x->Type.Child();
    Map out;
    for (const auto& [key, e] : **m) {
      auto d = Dereference(std::make_shared<RawData>(child, e), codeId, bundle);
      if (!d) return d.error();
      out.emplace(key, (*d)->Value);
    }
    return RawDataPtr(MapData(std::move(out), child));
  }
  if (k == types::KindDict.code) {
    const auto* d = std::get_if<Dict>(&x->Value);
    if (!d) return x;
    if (auto* b = std::get_if<bool>(d)) return RawDataPtr(BoolData(*b));
    if (auto* i = std::get_if<int64_t>(d)) return RawDataPtr(IntData(*i));
    if (auto* f = std::get_if<double>(d)) return RawDataPtr(FloatData(*f));
    if (auto* s = std::get_if<std::string>(d)) return RawDataPtr(StringData(*s));
    if (auto* tp = std::get_if<TimePtr>(d)) {
      if (*tp) return RawDataPtr(TimeData(**tp));
      // A null time pointer becomes time data with an absent value.
      return RawDataPtr(std::make_shared<RawData>(types::KindTime, Value()));
    }
    if (auto* dm = std::get_if<DictMapPtr>(d)) {
      Map out;
      if (*dm)
        for (const auto& [key, e] : **dm) out.emplace(key, Value(e));
      return RawDataPtr(MapData(std::move(out), types::KindAny));
    }
    if (auto* dl = std::get_if<DictListPtr>(d)) {
      List out;
      if (*dl)
        for (const auto& e : **dl) out.push_back(Value(e));
      return RawDataPtr(ArrayData(std::move(out), types::KindAny));
    }
    return RawDataPtr(AnyData(Value(*d)));
  }
  if (k == types::KindBlock.code) {
    const auto* m = std::get_if<MapPtr>(&x->Value);
    if (!m || !*m) return x;
    Map out;
    for (const auto& [key, e] : **m) {
      // Only these three internal keys are dropped here, whereas writeBlock drops every key
      // starting with '_'.
      if (key == "_" || key == "__t" || key == "__s") continue;
      const auto* entry = std::get_if<RawDataPtr>(&e);
      // An entry that is not document data is wrapped as data of type any.
      RawDataPtr val = entry ? *entry : std::make_shared<RawData>(types::KindAny, e);
      // The entry's key is passed on as the code id, so blocks nested inside it find their labels.
      auto d = Dereference(val, key, bundle);
      if (!d) return d.error();
      out[CodeLabel(key, bundle)] = (*d) ? (*d)->Value : Value();
    }
    return RawDataPtr(MapData(std::move(out), types::KindAny));
  }
  // Other kinds, scalars included, are already plain.
  return x;
}

}  // namespace llx
