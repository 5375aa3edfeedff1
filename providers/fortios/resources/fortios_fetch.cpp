// The configuration-table read and its JSON decoding (see fortios_fetch.h for the rules).
//
// The body is walked once with an on-demand parser: every value is visited, known members are
// decoded into the records and everything else is checked for well-formedness and dropped, so a
// malformed value anywhere fails the read as a full parse would, without building a document.
#include "providers/fortios/resources/fortios_fetch.h"

#include <simdjson.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "utils/utf8.h"

namespace fortios::resources {
namespace {

namespace od = simdjson::ondemand;
using simdjson::error_code;

constexpr int kMaxDepth = 1024;

utils::Error jsonError(error_code e) {
  return utils::Error::New(std::string("invalid JSON: ") + simdjson::error_message(e));
}

const char* kindName(od::json_type t) {
  switch (t) {
    case od::json_type::array:
      return "array";
    case od::json_type::object:
      return "object";
    case od::json_type::number:
      return "number";
    case od::json_type::string:
      return "string";
    case od::json_type::boolean:
      return "bool";
    case od::json_type::null:
      return "null";
  }
  return "value";
}

utils::Error kindError(od::json_type got, const char* want, std::string_view key) {
  return utils::Error::New(std::string("cannot decode ") + kindName(got) + " into " + want + " \"" +
                           std::string(key) + "\"");
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hexValue(char c) {
  if (c <= '9') return c - '0';
  if (c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;
}

// Four hex digits at p, or -1. Stops at the first non-digit, so it never reads past the closing
// quote of a string.
int hex4(const char* p) {
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    if (!isHex(p[i])) return -1;
    v = v * 16 + hexValue(p[i]);
  }
  return v;
}

// The first '"' or '\\' at or after p, eight bytes at a time. The body carries the parser's padding
// after its end and the string is known to be closed, so the word reads stay inside the buffer.
const char* findQuoteOrEscape(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  for (;;) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    uint64_t q = w ^ (kOnes * '"');
    uint64_t b = w ^ (kOnes * '\\');
    // The lowest flagged byte is the first zero byte of q or b (higher flags can be spurious).
    uint64_t m = ((q - kOnes) & ~q & kHigh) | ((b - kOnes) & ~b & kHigh);
    if (m) return p + (__builtin_ctzll(m) >> 3);
    p += sizeof w;
  }
}

// Decodes the JSON string whose text starts at p (just after the opening quote), appending to
// out when out is set; *end points at the closing quote. An escape of a lone surrogate becomes
// U+FFFD. Returns false for an invalid escape. The parser has already checked that the string is
// closed, so scanning for the quote stays inside the buffer.
bool decodeString(const char* p, std::string* out, const char** end) {
  const char* q = p;
  for (;;) {
    const char* s = findQuoteOrEscape(q);
    if (out) out->append(q, s);
    if (*s == '"') {
      *end = s;
      return true;
    }
    char c = s[1];
    char simple = 0;
    switch (c) {
      case '"':
        simple = '"';
        break;
      case '\\':
        simple = '\\';
        break;
      case '/':
        simple = '/';
        break;
      case 'b':
        simple = '\b';
        break;
      case 'f':
        simple = '\f';
        break;
      case 'n':
        simple = '\n';
        break;
      case 'r':
        simple = '\r';
        break;
      case 't':
        simple = '\t';
        break;
      case 'u': {
        int cp = hex4(s + 2);
        if (cp < 0) return false;
        q = s + 6;
        if (cp >= 0xD800 && cp <= 0xDBFF && s[6] == '\\' && s[7] == 'u') {
          int lo = hex4(s + 8);
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            q = s + 12;
          }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
        if (out) utils::AppendRune(*out, static_cast<char32_t>(cp));
        continue;
      }
      default:
        return false;
    }
    if (out) out->push_back(simple);
    q = s + 2;
  }
}

// A JSON number's grammar, on a raw token that may carry trailing blanks.
bool validNumberToken(std::string_view t) {
  size_t i = 0, n = t.size();
  auto digit = [&](size_t k) { return k < n && t[k] >= '0' && t[k] <= '9'; };
  if (i < n && t[i] == '-') ++i;
  if (!digit(i)) return false;
  if (t[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < n && t[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  for (; i < n; ++i) {
    if (t[i] != ' ' && t[i] != '\t' && t[i] != '\n' && t[i] != '\r') return false;
  }
  return true;
}

// A double truncated toward zero; out-of-range values saturate.
int64_t truncateToInt64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// The empty value of every column: "" for texts, 0 for integers, no names for name lists.
void resetRecord(ListRecord& rec, std::span<const Column> columns) {
  rec.resize(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    switch (columns[i].kind) {
      case ColumnKind::Text:
        if (auto* s = std::get_if<std::string>(&rec[i])) {
          s->clear();
        } else {
          rec[i].emplace<std::string>();
        }
        break;
      case ColumnKind::Integer:
        rec[i] = int64_t{0};
        break;
      case ColumnKind::NameList:
        if (auto* l = std::get_if<std::vector<std::string>>(&rec[i])) {
          l->clear();
        } else {
          rec[i].emplace<std::vector<std::string>>();
        }
        break;
    }
  }
}

// Key to column, for the few columns of a table: an open-addressed table on a cheap hash of the
// key's length and end characters, checked by a full comparison.
class ColumnIndex {
 public:
  explicit ColumnIndex(std::span<const Column> columns) : columns_(columns) {
    slots_.fill(-1);
    for (size_t i = 0; i < columns.size() && i < kSlots / 2; ++i) {
      size_t h = hash(columns[i].key);
      while (slots_[h] >= 0) h = (h + 1) % kSlots;
      slots_[h] = static_cast<int16_t>(i);
    }
    if (columns.size() >= kSlots / 2) many_ = true;
  }

  // The column of a key (the first one when a table names a key twice), or -1.
  int find(std::string_view k) const {
    if (many_) {
      for (size_t i = 0; i < columns_.size(); ++i) {
        if (columns_[i].key == k) return static_cast<int>(i);
      }
      return -1;
    }
    int best = -1;
    for (size_t h = hash(k); slots_[h] >= 0; h = (h + 1) % kSlots) {
      int i = slots_[h];
      if (columns_[i].key == k && (best < 0 || i < best)) best = i;
    }
    return best;
  }

 private:
  static constexpr size_t kSlots = 128;
  static size_t hash(std::string_view k) {
    if (k.empty()) return 0;
    size_t h = k.size() * 131 + static_cast<unsigned char>(k.front()) * 31 + static_cast<unsigned char>(k.back()) +
               static_cast<unsigned char>(k[k.size() / 2]) * 7;
    return h % kSlots;
  }

  std::span<const Column> columns_;
  std::array<int16_t, kSlots> slots_;
  bool many_ = false;
};

enum class Mode { Strict, Lenient };

class Decoder {
 public:
  explicit Decoder(Mode mode) : mode_(mode) {}

  // The text of a key, decoded when it holds escapes.
  utils::Error key(od::field& f, std::string_view* out) {
    const char* p = f.key().raw();
    const char* end = nullptr;
    const char* s = findQuoteOrEscape(p);
    if (*s == '"') {
      *out = std::string_view(p, static_cast<size_t>(s - p));
      return {};
    }
    key_buf_.clear();
    if (!decodeString(p, &key_buf_, &end)) return utils::Error::New("invalid JSON: invalid escape in an object key");
    *out = key_buf_;
    return {};
  }

  // Calls fn(key, value) for every member of an object, in order; the first error ends the walk.
  // The key is valid until the next member.
  template <class F>
  utils::Error members(od::object& o, F&& fn) {
    for (auto fr : o) {
      if (auto e = fr.error()) return jsonError(e);
      od::field f = std::move(fr).value_unsafe();
      std::string_view k;
      if (auto err = key(f, &k)) return err;
      od::value fv = f.value();
      if (auto err = fn(k, fv)) return err;
    }
    return {};
  }

  utils::Error text(od::value& v, std::string* out) {
    simdjson::ondemand::raw_json_string raw;
    if (auto e = v.get_raw_json_string().get(raw)) return jsonError(e);
    const char* end = nullptr;
    if (out) out->clear();
    if (!decodeString(raw.raw(), out, &end)) return utils::Error::New("invalid JSON: invalid escape in a string");
    return {};
  }

  // Visits a value that no record keeps, checking that it is well formed.
  utils::Error skip(od::value& v, int depth) {
    if (depth > kMaxDepth) return utils::Error::New("invalid JSON: nesting deeper than 1024 levels");
    od::json_type t;
    if (auto e = v.type().get(t)) return jsonError(e);
    switch (t) {
      case od::json_type::object: {
        od::object o;
        if (auto e = v.get_object().get(o)) return jsonError(e);
        return members(o, [&](std::string_view, od::value& fv) { return skip(fv, depth + 1); });
      }
      case od::json_type::array: {
        od::array a;
        if (auto e = v.get_array().get(a)) return jsonError(e);
        for (auto er : a) {
          od::value ev;
          if (auto e = er.get(ev)) return jsonError(e);
          if (auto err = skip(ev, depth + 1)) return err;
        }
        return {};
      }
      case od::json_type::string:
        return text(v, nullptr);
      case od::json_type::number: {
        if (mode_ == Mode::Lenient) {
          // Generic decoding turns every number into a double; one beyond its range fails.
          double d;
          if (auto e = v.get_double().get(d)) return jsonError(e);
          return {};
        }
        std::string_view tok = v.raw_json_token();
        if (!validNumberToken(tok)) return jsonError(simdjson::NUMBER_ERROR);
        return {};
      }
      case od::json_type::boolean: {
        bool b;
        if (auto e = v.get_bool().get(b)) return jsonError(e);
        return {};
      }
      case od::json_type::null: {
        bool is_null = false;
        if (auto e = v.is_null().get(is_null)) return jsonError(e);
        if (!is_null) return jsonError(simdjson::N_ATOM_ERROR);
        return {};
      }
    }
    return jsonError(simdjson::TAPE_ERROR);
  }

  // JSON null leaves a member as it is; the caller has checked the kind.
  utils::Error null(od::value& v) {
    bool is_null = false;
    if (auto e = v.is_null().get(is_null)) return jsonError(e);
    if (!is_null) return jsonError(simdjson::N_ATOM_ERROR);
    return {};
  }

  // Strict members.
  utils::Error strictText(od::value& v, std::string_view k, std::string* out) {
    od::json_type t;
    if (auto e = v.type().get(t)) return jsonError(e);
    if (t == od::json_type::null) return null(v);
    if (t != od::json_type::string) return kindError(t, "the text member", k);
    return text(v, out);
  }

  utils::Error strictInt(od::value& v, std::string_view k, int64_t* out) {
    od::json_type t;
    if (auto e = v.type().get(t)) return jsonError(e);
    if (t == od::json_type::null) return null(v);
    if (t != od::json_type::number) return kindError(t, "the integer member", k);
    int64_t i;
    if (auto e = v.get_int64().get(i)) {
      if (e == simdjson::INCORRECT_TYPE || e == simdjson::NUMBER_OUT_OF_RANGE) {
        std::string_view tok = v.raw_json_token();
        while (!tok.empty() && (tok.back() == ' ' || tok.back() == '\n' || tok.back() == '\r' || tok.back() == '\t')) {
          tok.remove_suffix(1);
        }
        return utils::Error::New("cannot decode number " + std::string(tok) +
                                 " into the 64-bit integer member \"" + std::string(k) + "\"");
      }
      return jsonError(e);
    }
    *out = i;
    return {};
  }

  // Strict records: members by key, others checked and dropped. null leaves the record as it is.
  template <class R>
  utils::Error record(od::value& v, R& rec, std::span<const RecordMember<R>> members, std::string_view what,
                      int depth) {
    od::json_type t;
    if (auto e = v.type().get(t)) return jsonError(e);
    if (t == od::json_type::null) return null(v);
    if (t != od::json_type::object) return kindError(t, "the record", what);
    od::object o;
    if (auto e = v.get_object().get(o)) return jsonError(e);
    return this->members(o, [&](std::string_view k, od::value& fv) -> utils::Error {
      const RecordMember<R>* m = nullptr;
      for (const auto& cand : members) {
        if (cand.key == k) {
          m = &cand;
          break;
        }
      }
      if (!m) return skip(fv, depth + 1);
      if (m->text) return strictText(fv, m->key, &(rec.*(m->text)));
      if (m->integer) return strictInt(fv, m->key, &(rec.*(m->integer)));
      if (m->servers) return servers(fv, m->key, rec.*(m->servers), depth + 1);
      return {};
    });
  }

  utils::Error servers(od::value& v, std::string_view k, std::vector<FortiOSNTPServer>& out, int depth) {
    od::json_type t;
    if (auto e = v.type().get(t)) return jsonError(e);
    if (t == od::json_type::null) {
      out.clear();
      return null(v);
    }
    if (t != od::json_type::array) return kindError(t, "the list member", k);
    out.clear();
    od::array a;
    if (auto e = v.get_array().get(a)) return jsonError(e);
    static constexpr RecordMember<FortiOSNTPServer> kServer[] = {
        {"server", "server", &FortiOSNTPServer::Server},
    };
    for (auto er : a) {
      od::value ev;
      if (auto e = er.get(ev)) return jsonError(e);
      FortiOSNTPServer s;
      if (auto err = record<FortiOSNTPServer>(ev, s, kServer, k, depth + 1)) return err;
      out.push_back(std::move(s));
    }
    return {};
  }

  // Lenient list columns.
  utils::Error column(od::value& v, ColumnKind kind, ColumnValue& out, int depth) {
    od::json_type t;
    if (auto e = v.type().get(t)) return jsonError(e);
    switch (kind) {
      case ColumnKind::Text: {
        std::string s;
        if (t == od::json_type::string) {
          if (auto err = text(v, &s)) return err;
        } else if (auto err = skip(v, depth)) {
          return err;
        }
        out = std::move(s);
        return {};
      }
      case ColumnKind::Integer: {
        int64_t i = 0;
        if (t == od::json_type::number) {
          double d;
          if (auto e = v.get_double().get(d)) return jsonError(e);
          i = truncateToInt64(d);
        } else if (auto err = skip(v, depth)) {
          return err;
        }
        out = i;
        return {};
      }
      case ColumnKind::NameList: {
        std::vector<std::string> names;
        if (t == od::json_type::array) {
          if (auto err = nameList(v, names, depth)) return err;
        } else if (auto err = skip(v, depth)) {
          return err;
        }
        out = std::move(names);
        return {};
      }
    }
    return {};
  }

  // The "name" texts of the objects of an array; other elements are checked and skipped.
  utils::Error nameList(od::value& v, std::vector<std::string>& names, int depth) {
    od::array a;
    if (auto e = v.get_array().get(a)) return jsonError(e);
    for (auto er : a) {
      od::value ev;
      if (auto e = er.get(ev)) return jsonError(e);
      od::json_type et;
      if (auto e = ev.type().get(et)) return jsonError(e);
      if (et != od::json_type::object) {
        if (auto err = skip(ev, depth + 1)) return err;
        continue;
      }
      od::object o;
      if (auto e = ev.get_object().get(o)) return jsonError(e);
      std::string name;
      bool has_name = false;
      auto err = members(o, [&](std::string_view k, od::value& fv) -> utils::Error {
        if (k != "name") return skip(fv, depth + 2);
        od::json_type nt;
        if (auto e = fv.type().get(nt)) return jsonError(e);
        has_name = nt == od::json_type::string;
        return has_name ? text(fv, &name) : skip(fv, depth + 2);
      });
      if (err) return err;
      if (has_name) names.push_back(std::move(name));
    }
    return {};
  }

  // The records of a list table, one at a time; `rec` is reset to the empty values before each.
  utils::Error listRecords(od::value& v, std::span<const Column> columns, const ListRecordSink& each, int depth) {
    od::json_type t;
    if (auto e = v.type().get(t)) return jsonError(e);
    if (t == od::json_type::null) return null(v);
    if (t != od::json_type::array) return kindError(t, "the list", "results");
    ColumnIndex index(columns);
    ListRecord rec;
    od::array a;
    if (auto e = v.get_array().get(a)) return jsonError(e);
    for (auto er : a) {
      od::value ev;
      if (auto e = er.get(ev)) return jsonError(e);
      resetRecord(rec, columns);
      od::json_type et;
      if (auto e = ev.type().get(et)) return jsonError(e);
      if (et == od::json_type::null) {
        if (auto err = null(ev)) return err;
      } else if (et != od::json_type::object) {
        return kindError(et, "an object of", "results");
      } else {
        od::object o;
        if (auto e = ev.get_object().get(o)) return jsonError(e);
        auto err = members(o, [&](std::string_view k, od::value& fv) {
          int i = index.find(k);
          return i < 0 ? skip(fv, depth + 2) : column(fv, columns[i].kind, rec[i], depth + 2);
        });
        if (err) return err;
      }
      each(rec);
    }
    return {};
  }

  utils::Error listResults(od::value& v, std::span<const Column> columns, ListResults& out, int depth) {
    out.clear();
    return listRecords(v, columns, [&out](ListRecord& rec) { out.push_back(std::move(rec)); }, depth);
  }

 private:
  Mode mode_;
  std::string key_buf_;
};

template <class R>
constexpr RecordMember<Response<R>> envelopeMember(std::string_view key, std::string Response<R>::*m) {
  return {key, key, m, nullptr, nullptr};
}

// Parses the body and walks the envelope; `results` goes to the given function.
template <class R, class ResultsFn>
utils::Expected<Response<R>> decodeEnvelope(std::string body, Mode mode, ResultsFn&& results) {
  body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
  od::parser parser;
  od::document doc;
  error_code e = parser.iterate(body.data(), body.size(), body.capacity()).get(doc);
  if (e == simdjson::UTF8_ERROR) {
    // Invalid UTF-8 becomes U+FFFD, one per invalid byte; outside strings it stays invalid JSON.
    body = utils::ReplaceInvalidUTF8(body);
    body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
    e = parser.iterate(body.data(), body.size(), body.capacity()).get(doc);
  }
  if (e) return jsonError(e);

  Response<R> out;
  Decoder dec(mode);
  od::json_type t;
  if (auto te = doc.type().get(t)) return jsonError(te);
  if (t == od::json_type::null) {
    bool is_null = false;
    if (auto ne = doc.is_null().get(is_null)) return jsonError(ne);
    if (!is_null) return jsonError(simdjson::N_ATOM_ERROR);
    return out;
  }
  if (t != od::json_type::object) {
    return utils::Error::New(std::string("cannot decode ") + kindName(t) + " into the response object");
  }
  static const RecordMember<Response<R>> kTexts[] = {
      envelopeMember<R>("http_method", &Response<R>::HttpMethod),
      envelopeMember<R>("vdom", &Response<R>::Vdom),
      envelopeMember<R>("path", &Response<R>::Path),
      envelopeMember<R>("name", &Response<R>::Name),
      envelopeMember<R>("status", &Response<R>::Status),
      envelopeMember<R>("serial", &Response<R>::Serial),
      envelopeMember<R>("version", &Response<R>::Version),
  };
  od::object o;
  if (auto oe = doc.get_object().get(o)) return jsonError(oe);
  auto err = dec.members(o, [&](std::string_view k, od::value& v) -> utils::Error {
    if (k == "results") return results(dec, v, out.Results);
    if (k == "build") return dec.strictInt(v, k, &out.Build);
    const RecordMember<Response<R>>* m = nullptr;
    for (const auto& cand : kTexts) {
      if (cand.key == k) m = &cand;
    }
    return m ? dec.strictText(v, k, &(out.*(m->text))) : dec.skip(v, 1);
  });
  if (err) return err;
  // Anything after the value (a second value, stray text) fails the read.
  if (!doc.current_location().error()) return utils::Error::New("invalid JSON: trailing text after the value");
  return out;
}

}  // namespace

template <class R>
utils::Expected<Response<R>> decodeSettingsResponse(std::string body) {
  return decodeEnvelope<R>(std::move(body), Mode::Strict, [](Decoder& dec, od::value& v, R& rec) {
    return dec.record<R>(v, rec, recordMembers<R>(), "results", 1);
  });
}

utils::Expected<Response<ListResults>> decodeListResponse(std::string body, std::span<const Column> columns) {
  return decodeEnvelope<ListResults>(std::move(body), Mode::Lenient,
                                     [columns](Decoder& dec, od::value& v, ListResults& out) {
                                       return dec.listResults(v, columns, out, 1);
                                     });
}

utils::Error decodeListRecords(std::string body, std::span<const Column> columns, const ListRecordSink& each) {
  auto res = decodeEnvelope<ListResults>(std::move(body), Mode::Lenient,
                                         [columns, &each](Decoder& dec, od::value& v, ListResults&) {
                                           return dec.listRecords(v, columns, each, 1);
                                         });
  if (!res) return res.error();
  return {};
}

fortios::FortiosConnection* fortiosConnectionOf(plugin::Runtime& runtime) {
  return dynamic_cast<fortios::FortiosConnection*>(runtime.Connection.get());
}

namespace {

utils::Expected<std::string> request(plugin::Runtime& runtime, const std::string& path) {
  auto body = fortios::ConnectionOf(runtime).Client().JsonRequest("GET", path, "root");
  if (!body) return utils::Wrap(body.error(), "error requesting " + path);
  if (body->empty()) return utils::Error::New("empty response from " + path);
  return body;
}

template <class R>
utils::Expected<Response<R>> parsed(utils::Expected<Response<R>> res, const std::string& path) {
  if (!res) return utils::Wrap(res.error(), "could not parse response from " + path);
  return res;
}

}  // namespace

template <class R>
utils::Expected<Response<R>> fetchFortiOSCMDB(plugin::Runtime& runtime, const std::string& path) {
  auto body = request(runtime, path);
  if (!body) return body.error();
  return parsed<R>(decodeSettingsResponse<R>(std::move(*body)), path);
}

utils::Expected<Response<ListResults>> fetchFortiOSCMDB(plugin::Runtime& runtime, const std::string& path,
                                                        std::span<const Column> columns) {
  auto body = request(runtime, path);
  if (!body) return body.error();
  return parsed<ListResults>(decodeListResponse(std::move(*body), columns), path);
}

utils::Error fetchListTable(plugin::Runtime& runtime, const std::string& path, std::span<const Column> columns,
                            const ListRecordSink& each) {
  auto body = request(runtime, path);
  if (!body) return body.error();
  if (auto err = decodeListRecords(std::move(*body), columns, each)) {
    return utils::Wrap(err, "could not parse response from " + path);
  }
  return {};
}

#define FORTIOS_SETTINGS_SHAPE(R)                                                                  \
  template utils::Expected<Response<R>> decodeSettingsResponse<R>(std::string);                  \
  template utils::Expected<Response<R>> fetchFortiOSCMDB<R>(plugin::Runtime&, const std::string&);
FORTIOS_SETTINGS_SHAPE(FortiOSSystemGlobal)
FORTIOS_SETTINGS_SHAPE(FortiOSSystemHA)
FORTIOS_SETTINGS_SHAPE(FortiOSSystemDNS)
FORTIOS_SETTINGS_SHAPE(FortiOSSystemNTP)
FORTIOS_SETTINGS_SHAPE(FortiOSLogSyslog)
FORTIOS_SETTINGS_SHAPE(FortiOSLogFortiAnalyzer)
#undef FORTIOS_SETTINGS_SHAPE

}  // namespace fortios::resources
