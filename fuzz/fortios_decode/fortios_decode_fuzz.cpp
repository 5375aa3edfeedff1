// Random device bodies through the decoding modes of the device-JSON reader (the configuration
// tables' two and the firmware answer's), each checked against a full document parse of the same
// body (simdjson's DOM), read by the rules of providers/fortios/json/walk.h:
//
// - a body the document parse refuses fails both modes;
// - of a body it accepts, each mode gives exactly what the rules make of the document, or fails
//   with a value of the wrong kind exactly when the rules say so. The list mode also fails on any
//   number beyond a double's range, and the read of an arriving body agrees with the whole one.
// - the firmware answer is read from the document as a reader of the whole document reads it:
//   the same answer, or the same failure text for a member of the wrong kind; a body the document
//   parse refuses (numbers beyond 64-bit integers and doubles included) fails with "json: ".
//
// The decoder and the document parse differ by design in a few places; the copy of the body the
// document parse gets accounts for each of them, so that everything else is still compared:
// - invalid UTF-8: the decoder replaces every invalid byte with U+FFFD first (outside strings
//   that leaves a syntax error), so the document parse reads the body repaired the same way;
// - an escaped lone surrogate is U+FFFD for the decoder and an error for the document parse: it
//   becomes an escaped U+FFFD;
// - an integer beyond 64 bits is a double for the decoder and an error for the document parse:
//   it gets a fraction, which gives the same double;
// - a number beyond a double's range fails the list mode anywhere, while the settings mode only
//   checks its syntax (and refuses it in an integer member): it becomes a finite number with a
//   fraction, and its presence is noted.
// The firmware answer is compared with a copy that differs only in its escaped lone surrogates:
// its numbers follow the document parse's own rules.
// A number in a text field is kept as the text the device wrote, which the document parse does not
// keep: the document side notes the number's value instead, and the decoded text must be a JSON
// number of that value (of the same sign and beyond a double's range, for the settings mode's
// rewritten ones).
// Both sides allow 1024 levels of nesting, so depth needs no allowance.
//
// A broken rule prints what differs and the body (as a C string literal), then aborts.
#include <simdjson.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "providers/fortios/json/walk.h"
#include "utils/utf8.h"

namespace {

using fortios::FortiOSSystemFirmwareResult;
using fortios::FortiOSSystemFirmwareVersionInfo;
using fortios::json::Column;
using fortios::json::FieldKind;
using fortios::json::ColumnValue;
using fortios::json::FortiosSystemGlobalRecord;
using fortios::json::ListRecord;
using fortios::json::ListResults;
using fortios::json::Response;
using simdjson::dom::element;
using simdjson::dom::element_type;

constexpr Column kColumns[] = {
    {"policyid", "policyid", FieldKind::Int},
    {"name", "name", FieldKind::String},
    {"srcintf", "srcintf", FieldKind::StringList},
};

// ---- reports ----

std::string_view g_body;

// s as the inside of a C string literal.
std::string literal(std::string_view s, size_t max = 4096) {
  static const char kHex[] = "0123456789abcdef";
  auto isHexDigit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  std::string out;
  bool hex_before = false;
  for (size_t i = 0; i < s.size() && i < max; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // A hex escape would swallow a hex digit right after it: close the literal and open another.
    if (hex_before && isHexDigit(static_cast<char>(c))) out += "\" \"";
    hex_before = false;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      hex_before = true;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (s.size() > max) out += "\" /* ... " + std::to_string(s.size() - max) + " more bytes */ \"";
  return out;
}

[[noreturn]] void broken(const char* mode, const std::string& what) {
  std::fprintf(stderr, "\n==== fortios decoding (%s mode): %s\n==== body (%zu bytes): \"%s\"\n", mode, what.c_str(),
               g_body.size(), literal(g_body).c_str());
  std::abort();
}

std::string show(const ColumnValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return "\"" + literal(*s, 200) + "\"";
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  std::string out = "[";
  for (const auto& n : std::get<std::vector<std::string>>(v)) out += "\"" + literal(n, 200) + "\",";
  return out + "]";
}

// ---- the body as the document parse gets it ----

struct DocumentBody {
  std::string text;
  bool beyond_double = false;  // a number beyond a double's range outside strings
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isNumberChar(char c) { return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// Whether t is exactly one JSON number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isNumber(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  if (i == t.size() || !isDigit(t[i])) return false;
  if (t[i++] != '0') {
    while (i < t.size() && isDigit(t[i])) ++i;
  }
  if (i < t.size() && t[i] == '.') {
    size_t from = ++i;
    while (i < t.size() && isDigit(t[i])) ++i;
    if (i == from) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t from = i;
    while (i < t.size() && isDigit(t[i])) ++i;
    if (i == from) return false;
  }
  return i == t.size();
}

// Whether a number without fraction or exponent lies outside both int64 and uint64 (the grammar
// rules out leading zeros, so the length orders magnitudes).
bool integerBeyond64Bits(std::string_view t) {
  bool negative = t[0] == '-';
  std::string_view digits = t.substr(negative ? 1 : 0);
  std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  if (digits.size() != limit.size()) return digits.size() > limit.size();
  return digits > limit;
}

int hex4At(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    char c = s[k];
    int d = isDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

bool isSurrogate(int cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// The strings of a body are found the way any JSON reader finds them (a quote opens and closes
// one, a backslash escapes the next character), so the copy differs only in the pieces rewritten,
// each of which is replaced with a piece of the same role.
DocumentBody documentBody(std::string_view raw, bool rewrite_numbers = true) {
  DocumentBody out;
  std::string repaired;
  std::string_view body = raw;
  if (!simdjson::validate_utf8(raw.data(), raw.size())) {
    repaired = utils::ReplaceInvalidUTF8(raw);
    // The decoder indexes the repaired body once more; it must pass the UTF-8 check now.
    if (!simdjson::validate_utf8(repaired.data(), repaired.size())) {
      broken("both", "the repair of invalid UTF-8 leaves invalid UTF-8: \"" + literal(repaired) + "\"");
    }
    body = repaired;
  }
  out.text.reserve(body.size() + 64);
  bool in_string = false;
  size_t i = 0;
  while (i < body.size()) {
    char c = body[i];
    if (in_string) {
      if (c == '\\' && i + 1 < body.size() && body[i + 1] == 'u') {
        int cp = hex4At(body, i + 2);
        if (isSurrogate(cp)) {
          int lo = -1;
          if (cp <= 0xDBFF && i + 7 < body.size() && body[i + 6] == '\\' && body[i + 7] == 'u') lo = hex4At(body, i + 8);
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            out.text.append(body.substr(i, 12));
            i += 12;
          } else {
            out.text += "\\ufffd";
            i += 6;
          }
          continue;
        }
      }
      if (c == '\\') {
        out.text.append(body.substr(i, 2));
        i += 2;
        continue;
      }
      if (c == '"') in_string = false;
      out.text += c;
      ++i;
      continue;
    }
    if (!isNumberChar(c) || !rewrite_numbers) {
      if (c == '"') in_string = true;
      out.text += c;
      ++i;
      continue;
    }
    size_t end = i;
    while (end < body.size() && isNumberChar(body[end])) ++end;
    std::string_view tok = body.substr(i, end - i);
    i = end;
    if (!isNumber(tok)) {
      out.text.append(tok);
      continue;
    }
    if (std::isinf(std::strtod(std::string(tok).c_str(), nullptr))) {
      out.beyond_double = true;
      out.text += tok[0] == '-' ? "-1.5" : "1.5";
    } else if (tok.find_first_of(".eE") == std::string_view::npos && integerBeyond64Bits(tok)) {
      out.text.append(tok);
      out.text += ".0";
    } else {
      out.text.append(tok);
    }
  }
  return out;
}

// ---- what the rules make of a document ----

// Strict members: null leaves the value as it is; a value of another kind is a wrong kind.
bool strictText(element v, std::string& out) {
  if (v.is_null()) return true;
  if (v.type() != element_type::STRING) return false;
  out = std::string(v.get_string().value());
  return true;
}

// The text a number in a text field is expected to give, as a note of its value: it starts with a
// byte that no decoded text holds (invalid UTF-8 becomes U+FFFD), then its kind and value.
constexpr char kNumberNote = '\xff';

std::string numberNote(element v) {
  switch (v.type()) {
    case element_type::INT64:
      return std::string(1, kNumberNote) + "i" + std::to_string(v.get_int64().value());
    case element_type::UINT64:
      return std::string(1, kNumberNote) + "u" + std::to_string(v.get_uint64().value());
    default: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%a", v.get_double().value());
      return std::string(1, kNumberNote) + "d" + buf;
    }
  }
}

bool isNumberElement(element v);

// A settings text field: a text, or a number as written.
bool fieldText(element v, std::string& out) {
  if (isNumberElement(v)) {
    out = numberNote(v);
    return true;
  }
  return strictText(v, out);
}

// Whether a decoded text is what the document side expects: the same text, or for a noted number
// a JSON number of its value.
bool sameText(const std::string& got, const std::string& want, bool beyond_double) {
  if (want.empty() || want[0] != kNumberNote) return got == want;
  if (!isNumber(got)) return false;
  const std::string value = want.substr(2);
  const bool integral = got.find_first_of(".eE") == std::string::npos;
  if (want[1] == 'i' && integral) return got == "-0" ? value == "0" : got == value;
  if (want[1] == 'u' && integral) return got == value;
  const double g = std::strtod(got.c_str(), nullptr);
  const double w = std::strtod(value.c_str(), nullptr);
  if (g == w) return true;
  // The settings mode's copy holds 1.5 or -1.5 in place of a number beyond a double's range.
  return beyond_double && std::isinf(g) && std::fabs(w) == 1.5 && std::signbit(g) == std::signbit(w);
}

bool sameColumn(const ColumnValue& got, const ColumnValue& want) {
  const auto* g = std::get_if<std::string>(&got);
  const auto* w = std::get_if<std::string>(&want);
  if (g && w) return sameText(*g, *w, false);
  return got == want;
}

// Only an exact integer within int64: no fraction or exponent, not above INT64_MAX.
bool strictInteger(element v, int64_t& out) {
  if (v.is_null()) return true;
  if (v.type() != element_type::INT64) return false;
  out = v.get_int64().value();
  return true;
}

int64_t truncated(double d) {
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::trunc(d));
}

// The container at v by value (its type checked by the caller): a range-for over the result of
// get_object() itself would walk a destroyed temporary.
simdjson::dom::object objectOf(element v) { return v.get_object().value_unsafe(); }
simdjson::dom::array arrayOf(element v) { return v.get_array().value_unsafe(); }

bool isNumberElement(element v) {
  auto t = v.type();
  return t == element_type::INT64 || t == element_type::UINT64 || t == element_type::DOUBLE;
}

ListRecord emptyRecord() {
  ListRecord rec;
  for (const auto& c : kColumns) {
    switch (c.kind) {
      case FieldKind::String:
        rec.emplace_back(std::string());
        break;
      case FieldKind::Int:
        rec.emplace_back(int64_t{0});
        break;
      case FieldKind::StringList:
        rec.emplace_back(std::vector<std::string>());
        break;
      case FieldKind::ResourceList:
      case FieldKind::ResourceRef:
        break;  // not a column kind
    }
  }
  return rec;
}

// Lenient columns: a value of another kind (null too) gives the empty value.
ColumnValue columnValue(FieldKind kind, element v) {
  switch (kind) {
    case FieldKind::String:
      if (v.type() == element_type::STRING) return std::string(v.get_string().value());
      if (isNumberElement(v)) return numberNote(v);
      return std::string();
    case FieldKind::Int:
      if (isNumberElement(v)) return truncated(v.get_double().value());
      return int64_t{0};
    case FieldKind::StringList: {
      std::vector<std::string> names;
      if (v.type() != element_type::ARRAY) return names;
      for (element e : arrayOf(v)) {
        if (e.type() != element_type::OBJECT) continue;
        std::optional<std::string> name;
        for (auto field : objectOf(e)) {
          if (field.key != "name") continue;
          if (field.value.type() == element_type::STRING) {
            name = std::string(field.value.get_string().value());
          } else {
            name.reset();
          }
        }
        if (name) names.push_back(std::move(*name));
      }
      return names;
    }
    case FieldKind::ResourceList:
    case FieldKind::ResourceRef:
      break;  // not a column kind
  }
  return int64_t{0};
}

// `results` of a list table.
bool listResults(element v, ListResults& out) {
  out.clear();
  if (v.is_null()) return true;
  if (v.type() != element_type::ARRAY) return false;
  bool ok = true;
  for (element e : arrayOf(v)) {
    ListRecord rec = emptyRecord();
    if (e.type() == element_type::OBJECT) {
      for (auto field : objectOf(e)) {
        for (size_t c = 0; c < std::size(kColumns); ++c) {
          if (kColumns[c].key != field.key) continue;
          rec[c] = columnValue(kColumns[c].kind, field.value);
          break;
        }
      }
    } else if (!e.is_null()) {
      ok = false;
      continue;
    }
    out.push_back(std::move(rec));
  }
  return ok;
}

// `results` of the settings record: decoded into the record as it stands, so null (and a key
// missing from a later duplicate) leaves a member as it is.
bool globalResults(element v, FortiosSystemGlobalRecord& rec) {
  if (v.is_null()) return true;
  if (v.type() != element_type::OBJECT) return false;
  bool ok = true;
  for (auto field : objectOf(v)) {
    for (const auto& m : fortios::json::recordMembers<FortiosSystemGlobalRecord>()) {
      if (m.key != field.key) continue;
      if (m.text) ok = fieldText(field.value, rec.*(m.text)) && ok;
      if (m.integer) ok = strictInteger(field.value, rec.*(m.integer)) && ok;
      break;
    }
  }
  return ok;
}

// The envelope of both modes; nullopt when some value has the wrong kind.
template <class R, class ResultsFn>
std::optional<Response<R>> expectedResponse(element root, ResultsFn&& results) {
  Response<R> out;
  if (root.is_null()) return out;
  if (root.type() != element_type::OBJECT) return std::nullopt;
  struct Text {
    std::string_view key;
    std::string Response<R>::*member;
  };
  const Text texts[] = {
      {"http_method", &Response<R>::HttpMethod}, {"vdom", &Response<R>::Vdom},     {"path", &Response<R>::Path},
      {"name", &Response<R>::Name},              {"status", &Response<R>::Status}, {"serial", &Response<R>::Serial},
      {"version", &Response<R>::Version},
  };
  bool ok = true;
  for (auto field : objectOf(root)) {
    if (field.key == "results") {
      ok = results(field.value, out.Results) && ok;
    } else if (field.key == "build") {
      ok = strictInteger(field.value, out.Build) && ok;
    } else {
      for (const auto& t : texts) {
        if (t.key == field.key) ok = strictText(field.value, out.*(t.member)) && ok;
      }
    }
  }
  if (!ok) return std::nullopt;
  return out;
}

// The firmware answer as a reader of the whole document reads it, with its failure texts.
struct FirmwareReading {
  utils::Error failure;

  static const char* kindName(element_type t) {
    switch (t) {
      case element_type::ARRAY:
        return "array";
      case element_type::OBJECT:
        return "object";
      case element_type::INT64:
      case element_type::UINT64:
      case element_type::DOUBLE:
        return "number";
      case element_type::STRING:
        return "string";
      case element_type::BOOL:
        return "bool";
      case element_type::NULL_VALUE:
        return "null";
    }
    return "value";
  }

  bool wrong(element v, const std::string& where, const char* want) {
    failure = utils::Error::New("json: cannot read a " + std::string(kindName(v.type())) + " into " + where + " (" +
                                want + ")");
    return false;
  }

  bool text(element v, const std::string& where, std::string& out) {
    if (v.is_null()) return true;
    if (v.type() != element_type::STRING) return wrong(v, where, "string");
    out = std::string(v.get_string().value());
    return true;
  }

  bool integer(element v, const std::string& where, int64_t& out) {
    if (v.is_null()) return true;
    switch (v.type()) {
      case element_type::INT64:
        out = v.get_int64().value_unsafe();
        return true;
      case element_type::UINT64:
        failure = utils::Error::New("json: the number " + std::to_string(v.get_uint64().value_unsafe()) +
                                    " overflows " + where + " (int64)");
        return false;
      case element_type::DOUBLE:
        // The text of a fraction differs between the two (the walk quotes the body): only the
        // start and the path are compared.
        failure = utils::Error::New("json: the number ? is no integer, in " + where + " (int64)");
        return false;
      default:
        return wrong(v, where, "int64");
    }
  }

  bool record(element v, const std::string& where, FortiOSSystemFirmwareVersionInfo& out) {
    if (v.is_null()) return true;
    if (v.type() != element_type::OBJECT) return wrong(v, where, "object");
    for (auto field : objectOf(v)) {
      std::string_view key = field.key;
      element val = field.value;
      std::string at = where + "." + std::string(key);
      bool ok = true;
      if (key == "id") ok = text(val, at, out.Id);
      else if (key == "name") ok = text(val, at, out.Name);
      else if (key == "version") ok = text(val, at, out.Version);
      else if (key == "major") ok = integer(val, at, out.Major);
      else if (key == "minor") ok = integer(val, at, out.Minor);
      else if (key == "patch") ok = integer(val, at, out.Patch);
      else if (key == "build") ok = integer(val, at, out.Build);
      else if (key == "branch-point") ok = integer(val, at, out.BranchPoint);
      else if (key == "release-type") ok = text(val, at, out.ReleaseType);
      else if (key == "maturity") ok = text(val, at, out.Maturity);
      else if (key == "notes") ok = text(val, at, out.Notes);
      else if (key == "source") ok = text(val, at, out.Source);
      else if (key == "platform-id") {
        if (val.is_null()) {
          out.PlatformId.reset();
        } else {
          std::string id;
          ok = text(val, at, id);
          if (ok) out.PlatformId = std::move(id);
        }
      }
      if (!ok) return false;
    }
    return true;
  }

  bool results(element v, FortiOSSystemFirmwareResult& out) {
    if (v.is_null()) return true;
    if (v.type() != element_type::OBJECT) return wrong(v, "results", "object");
    for (auto field : objectOf(v)) {
      if (field.key == "current") {
        out.Current = {};
        if (!record(field.value, "results.current", out.Current)) return false;
      } else if (field.key == "available") {
        out.Available.clear();
        element list = field.value;
        if (list.is_null()) continue;
        if (list.type() != element_type::ARRAY) return wrong(list, "results.available", "array");
        for (element item : arrayOf(list)) {
          FortiOSSystemFirmwareVersionInfo info;
          if (!record(item, "results.available[" + std::to_string(out.Available.size()) + "]", info)) return false;
          out.Available.push_back(std::move(info));
        }
      }
    }
    return true;
  }

  std::optional<Response<FortiOSSystemFirmwareResult>> answer(element root) {
    Response<FortiOSSystemFirmwareResult> out;
    if (root.is_null()) return out;
    if (root.type() != element_type::OBJECT) {
      wrong(root, "the answer", "object");
      return std::nullopt;
    }
    for (auto field : objectOf(root)) {
      std::string_view key = field.key;
      std::string at(key);
      bool ok = true;
      if (key == "http_method") ok = text(field.value, at, out.HttpMethod);
      else if (key == "vdom") ok = text(field.value, at, out.Vdom);
      else if (key == "path") ok = text(field.value, at, out.Path);
      else if (key == "name") ok = text(field.value, at, out.Name);
      else if (key == "status") ok = text(field.value, at, out.Status);
      else if (key == "serial") ok = text(field.value, at, out.Serial);
      else if (key == "version") ok = text(field.value, at, out.Version);
      else if (key == "build") ok = integer(field.value, at, out.Build);
      else if (key == "results") {
        out.Results = {};
        ok = results(field.value, out.Results);
      }
      if (!ok) return std::nullopt;
    }
    return out;
  }
};

// ---- comparisons ----

template <class R>
void compareEnvelope(const char* mode, const Response<R>& got, const Response<R>& want) {
  auto text = [&](const char* key, const std::string& g, const std::string& w) {
    if (g != w) broken(mode, std::string(key) + ": decoded \"" + literal(g) + "\", document \"" + literal(w) + "\"");
  };
  text("http_method", got.HttpMethod, want.HttpMethod);
  text("vdom", got.Vdom, want.Vdom);
  text("path", got.Path, want.Path);
  text("name", got.Name, want.Name);
  text("status", got.Status, want.Status);
  text("serial", got.Serial, want.Serial);
  text("version", got.Version, want.Version);
  if (got.Build != want.Build) {
    broken(mode, "build: decoded " + std::to_string(got.Build) + ", document " + std::to_string(want.Build));
  }
}

void compareRecords(const char* mode, const char* what, const ListResults& got, const ListResults& want) {
  if (got.size() != want.size()) {
    broken(mode, std::string(what) + ": " + std::to_string(got.size()) + " records decoded, " +
                     std::to_string(want.size()) + " in the document");
  }
  for (size_t r = 0; r < got.size(); ++r) {
    if (got[r].size() != std::size(kColumns)) broken(mode, std::string(what) + ": a record without one value per column");
    for (size_t c = 0; c < std::size(kColumns); ++c) {
      if (sameColumn(got[r][c], want[r][c])) continue;
      broken(mode, std::string(what) + ": record " + std::to_string(r) + " column \"" + std::string(kColumns[c].key) +
                       "\": decoded " + show(got[r][c]) + ", document " + show(want[r][c]));
    }
  }
}

bool startsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

bool wrongKindError(const std::string& message) { return startsWith(message, "cannot decode "); }

bool beyondDoubleError(const std::string& message) {
  return message.find("beyond the range of a double") != std::string::npos;
}

// A body the rules refuse for a value of the wrong kind: the decoding must fail with that error.
template <class Got>
void refusedForAWrongKind(const char* mode, const Got& got) {
  if (got) broken(mode, "decoded a body with a value of the wrong kind");
  if (!wrongKindError(got.error().Message())) {
    broken(mode, "a value of the wrong kind refused for another reason: " + got.error().Message());
  }
}

void checkList(const std::string& body, const DocumentBody& doc, simdjson::error_code doc_error, element root) {
  const char* mode = "list";
  auto got = fortios::json::decodeListResponse(body, kColumns);
  // The same body through the read of an arriving body, already complete here. A restart (a
  // second "results", invalid UTF-8 mended) voids the records handed over until then.
  ListResults streamed;
  fortios::json::RecordViewSink keep = [&](fortios::json::RecordView& view) {
    ListRecord rec;
    fortios::json::toListRecord(view, kColumns, rec);
    streamed.push_back(std::move(rec));
  };
  fortios::BodyStream stream(body);
  utils::Error stream_error = fortios::json::decodeListViews(stream, kColumns, keep, [&] {
    streamed.clear();
    return keep;
  });
  if (static_cast<bool>(got) == static_cast<bool>(stream_error)) {
    broken(mode, std::string("the whole read ") + (got ? "succeeds" : "fails (" + got.error().Message() + ")") +
                     ", the read of the arriving body " +
                     (stream_error ? "fails (" + stream_error.Message() + ")" : std::string("succeeds")));
  }
  if (doc_error) {
    if (got) broken(mode, std::string("decoded a body the document parse refuses: ") + simdjson::error_message(doc_error));
    return;
  }
  auto want = expectedResponse<ListResults>(root, [&](element v, ListResults& out) { return listResults(v, out); });
  if (doc.beyond_double) {
    // Refused wherever it stands; only in the envelope's integer member it is a wrong kind.
    if (got) broken(mode, "decoded a body with a number beyond a double's range");
    const std::string message = got.error().Message();
    if (!beyondDoubleError(message) && !(!want && wrongKindError(message))) {
      broken(mode, "a number beyond a double's range refused for another reason: " + message);
    }
    return;
  }
  if (!want) {
    refusedForAWrongKind(mode, got);
    return;
  }
  if (!got) broken(mode, "refused a body the document parse reads: " + got.error().Message());
  compareEnvelope(mode, *got, *want);
  compareRecords(mode, "whole read", got->Results, want->Results);
  compareRecords(mode, "read of the arriving body", streamed, want->Results);
}

void checkSettings(const std::string& body, const DocumentBody& doc, simdjson::error_code doc_error, element root) {
  const char* mode = "settings";
  auto got = fortios::json::decodeSettingsResponse<FortiosSystemGlobalRecord>(body);
  if (doc_error) {
    if (got) broken(mode, std::string("decoded a body the document parse refuses: ") + simdjson::error_message(doc_error));
    return;
  }
  auto want = expectedResponse<FortiosSystemGlobalRecord>(
      root, [](element v, FortiosSystemGlobalRecord& rec) { return globalResults(v, rec); });
  if (!want) {
    refusedForAWrongKind(mode, got);
    return;
  }
  if (!got) broken(mode, "refused a body the document parse reads: " + got.error().Message());
  compareEnvelope(mode, *got, *want);
  for (const auto& m : fortios::json::recordMembers<FortiosSystemGlobalRecord>()) {
    if (m.text && !sameText(got->Results.*(m.text), want->Results.*(m.text), doc.beyond_double)) {
      broken(mode, std::string(m.key) + ": decoded \"" + literal(got->Results.*(m.text)) + "\", document \"" +
                       literal(want->Results.*(m.text)) + "\"");
    }
    if (m.integer && got->Results.*(m.integer) != want->Results.*(m.integer)) {
      broken(mode, std::string(m.key) + ": decoded " + std::to_string(got->Results.*(m.integer)) + ", document " +
                       std::to_string(want->Results.*(m.integer)));
    }
  }
}

std::string showRecord(const FortiOSSystemFirmwareVersionInfo& r) {
  std::string out = "{id \"" + literal(r.Id, 200) + "\", name \"" + literal(r.Name, 200) + "\", version \"" +
                    literal(r.Version, 200) + "\", " + std::to_string(r.Major) + "." + std::to_string(r.Minor) + "." +
                    std::to_string(r.Patch) + " build " + std::to_string(r.Build) + " branch " +
                    std::to_string(r.BranchPoint) + ", \"" + literal(r.ReleaseType, 200) + "\" \"" +
                    literal(r.Maturity, 200) + "\" \"" + literal(r.Notes, 200) + "\" \"" + literal(r.Source, 200) +
                    "\", platform ";
  out += r.PlatformId ? "\"" + literal(*r.PlatformId, 200) + "\"" : std::string("absent");
  return out + "}";
}

bool sameRecord(const FortiOSSystemFirmwareVersionInfo& a, const FortiOSSystemFirmwareVersionInfo& b) {
  return a.Id == b.Id && a.Name == b.Name && a.Version == b.Version && a.Major == b.Major && a.Minor == b.Minor &&
         a.Patch == b.Patch && a.Build == b.Build && a.BranchPoint == b.BranchPoint && a.ReleaseType == b.ReleaseType &&
         a.Maturity == b.Maturity && a.Notes == b.Notes && a.Source == b.Source && a.PlatformId == b.PlatformId;
}

void checkFirmware(const std::string& body) {
  const char* mode = "firmware";
  auto got = fortios::json::decodeFirmwareResponse(body);
  if (!got && !startsWith(got.error().Message(), "json: ")) {
    broken(mode, "a failure without its \"json: \" start: " + got.error().Message());
  }
  // Only the escaped lone surrogates are rewritten: the numbers are the document parse's to judge.
  const DocumentBody doc = documentBody(body, false);
  static simdjson::dom::parser parser;
  element root;
  if (const simdjson::error_code doc_error = parser.parse(doc.text).get(root)) {
    if (got) broken(mode, std::string("decoded a body the document parse refuses: ") + simdjson::error_message(doc_error));
    return;
  }
  FirmwareReading reading;
  auto want = reading.answer(root);
  if (!want) {
    if (got) broken(mode, "decoded a body with a member of the wrong kind: " + reading.failure.Message());
    std::string message = got.error().Message();
    std::string expected = reading.failure.Message();
    // A fraction in an integer member: the number's text may differ, the rest may not.
    if (size_t q = expected.find(" ? is no integer, in "); q != std::string::npos) {
      size_t at = message.find(" is no integer, in ");
      if (at == std::string::npos || message.substr(0, q) != expected.substr(0, q) ||
          message.substr(at) != expected.substr(q + 2)) {
        broken(mode, "refused for \"" + message + "\", the document for \"" + expected + "\"");
      }
      return;
    }
    if (message != expected) broken(mode, "refused for \"" + message + "\", the document for \"" + expected + "\"");
    return;
  }
  if (!got) broken(mode, "refused a body the document parse reads: " + got.error().Message());
  compareEnvelope(mode, *got, *want);
  if (!sameRecord(got->Results.Current, want->Results.Current)) {
    broken(mode, "current: decoded " + showRecord(got->Results.Current) + ", document " +
                     showRecord(want->Results.Current));
  }
  if (got->Results.Available.size() != want->Results.Available.size()) {
    broken(mode, "available: " + std::to_string(got->Results.Available.size()) + " records decoded, " +
                     std::to_string(want->Results.Available.size()) + " in the document");
  }
  for (size_t i = 0; i < got->Results.Available.size(); ++i) {
    if (!sameRecord(got->Results.Available[i], want->Results.Available[i])) {
      broken(mode, "available[" + std::to_string(i) + "]: decoded " + showRecord(got->Results.Available[i]) +
                       ", document " + showRecord(want->Results.Available[i]));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  g_body = body;
  const DocumentBody doc = documentBody(body);
  static simdjson::dom::parser parser;
  element root;
  const simdjson::error_code doc_error = parser.parse(doc.text).get(root);
  checkList(body, doc, doc_error, root);
  checkSettings(body, doc, doc_error, root);
  checkFirmware(body);
  return 0;
}
