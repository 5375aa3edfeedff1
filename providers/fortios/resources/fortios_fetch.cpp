// The configuration-table read and its JSON decoding (see fortios_fetch.h for the rules).
//
// simdjson's first stage indexes the body (the position of every structural character and value
// start, with UTF-8, string and control-character checks); the walk below then visits that index
// token by token. Every value is visited: known members are decoded straight into the records,
// everything else is checked for well-formedness and dropped, so a malformed value anywhere fails
// the read as a full parse would, without building a document. As in a decoder that checks the
// whole text first, a syntax error anywhere wins over a value of the wrong kind, and of several
// values of the wrong kind the first one is reported.
#include "providers/fortios/resources/fortios_fetch.h"

#include <simdjson.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "utils/utf8.h"

namespace fortios::resources {
namespace {

using simdjson::error_code;

constexpr int kMaxDepth = 1024;

utils::Error invalid(std::string_view what, size_t offset) {
  return utils::Error::New("invalid JSON: " + std::string(what) + " at byte " + std::to_string(offset));
}

utils::Error jsonError(error_code e) { return utils::Error::New(std::string("invalid JSON: ") + simdjson::error_message(e)); }

enum class Kind : uint8_t { Object, Array, String, Number, Bool, Null, Bad };

Kind kindOf(char c) {
  switch (c) {
    case '{':
      return Kind::Object;
    case '[':
      return Kind::Array;
    case '"':
      return Kind::String;
    case 't':
    case 'f':
      return Kind::Bool;
    case 'n':
      return Kind::Null;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return Kind::Number;
    default:
      return Kind::Bad;
  }
}

const char* kindName(Kind k) {
  switch (k) {
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
    case Kind::Number:
      return "number";
    case Kind::String:
      return "string";
    case Kind::Bool:
      return "bool";
    case Kind::Null:
      return "null";
    case Kind::Bad:
      break;
  }
  return "value";
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hexValue(char c) {
  if (c <= '9') return c - '0';
  if (c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;
}

// Four hex digits at p (all four inside the string), or -1.
int hex4(const char* p) {
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    if (!isHex(p[i])) return -1;
    v = v * 16 + hexValue(p[i]);
  }
  return v;
}

// Decodes the text between a string's quotes, [p, end), that holds escapes, appending to out when
// out is set. An escape of a lone surrogate becomes U+FFFD. False for an invalid escape.
bool unescape(const char* p, const char* end, std::string* out) {
  while (p < end) {
    const char* s = static_cast<const char*>(std::memchr(p, '\\', static_cast<size_t>(end - p)));
    if (!s) s = end;
    if (out) out->append(p, s);
    if (s == end) return true;
    if (end - s < 2) return false;
    char simple = 0;
    switch (s[1]) {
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
        if (end - s < 6) return false;
        int cp = hex4(s + 2);
        if (cp < 0) return false;
        p = s + 6;
        if (cp >= 0xD800 && cp <= 0xDBFF && end - s >= 12 && s[6] == '\\' && s[7] == 'u') {
          int lo = hex4(s + 8);
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            p = s + 12;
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
    p = s + 2;
  }
  return true;
}

std::string_view trimBlanks(std::string_view t) {
  while (!t.empty() && isBlank(t.back())) t.remove_suffix(1);
  return t;
}

// A JSON number's grammar, on a token without trailing blanks.
bool validNumber(std::string_view t) {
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
  return i == n;
}

// Whether a valid number token could lie beyond a double's range: only one with an exponent or
// with hundreds of digits can.
bool mayExceedDouble(std::string_view t) {
  return t.size() > 300 || t.find_first_of("eE") != std::string_view::npos;
}

// The value of a valid number token as a double. False when it lies beyond a double's range; a
// number too small for a double becomes zero.
bool toDouble(std::string_view t, double* out) {
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), *out);
  if (ec == std::errc()) return true;
  if (ec != std::errc::result_out_of_range) return false;
  // Out of range either way: the decimal magnitude tells overflow from underflow.
  size_t i = t[0] == '-' ? 1 : 0;
  int64_t magnitude = 0;
  bool nonzero = false;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    nonzero = nonzero || t[i] != '0';
    if (nonzero) ++magnitude;
  }
  if (i < t.size() && t[i] == '.') {
    for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
      if (nonzero) continue;
      if (t[i] != '0') {
        nonzero = true;
        break;
      }
      --magnitude;
    }
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  }
  int64_t exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool negative = i < t.size() && t[i] == '-';
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    for (; i < t.size(); ++i) exponent = std::min<int64_t>(exponent * 10 + (t[i] - '0'), int64_t{1} << 40);
    if (negative) exponent = -exponent;
  }
  if (magnitude + exponent > 0) return false;
  *out = 0;
  return true;
}

// A double truncated toward zero; out-of-range values saturate.
int64_t truncateToInt64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// An exact integer within 64 bits, from a valid number token.
bool toInt64(std::string_view t, int64_t* out) {
  bool negative = t[0] == '-';
  size_t i = negative ? 1 : 0;
  uint64_t v = 0;
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c < '0' || c > '9') return false;  // a fraction or an exponent
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (kLimit - d) / 10) return false;
    v = v * 10 + d;
  }
  if (!negative && v == kLimit) return false;
  *out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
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

// The walk over an indexed body. The cursor stands on one token; a value read or skipped leaves
// it on the token after the value.
class Decoder {
 public:
  Decoder(const char* buf, size_t len, const uint32_t* index, uint32_t count, Mode mode)
      : buf_(buf), len_(len), index_(index), count_(count), mode_(mode),
        escapes_(std::memchr(buf, '\\', len) != nullptr) {}

  bool done() const { return i_ >= count_; }
  char peek() const { return i_ < count_ ? buf_[index_[i_]] : '\0'; }
  Kind kind() const { return kindOf(peek()); }

  // The first value of the wrong kind met, reported when the body is otherwise well formed.
  const utils::Error& mismatch() const { return mismatch_; }

  utils::Error expected(std::string_view what) const {
    if (done()) return utils::Error::New("invalid JSON: unexpected end of the body");
    return invalid("expected " + std::string(what), offset());
  }

  utils::Error trailing() const { return invalid("trailing text after the value", offset()); }

  // Notes a value of the wrong kind and checks it as a dropped value.
  utils::Error wrongKind(Kind got, const char* want, std::string_view key, int depth) {
    if (!mismatch_) {
      mismatch_ = utils::Error::New(std::string("cannot decode ") + kindName(got) + " into " + want + " \"" +
                                    std::string(key) + "\"");
    }
    return skip(depth);
  }

  // Calls fn(key) for every member of the object at the cursor, in order, with the cursor on the
  // member's value; fn must consume the value. The key is valid until the next member.
  template <class F>
  utils::Error members(int depth, F&& fn) {
    if (depth > kMaxDepth) return jsonError(simdjson::DEPTH_ERROR);
    ++i_;
    if (peek() == '}') {
      ++i_;
      return {};
    }
    for (;;) {
      if (peek() != '"') return expected("a string key");
      std::string_view k;
      if (auto err = string(&k, &key_buf_)) return err;
      if (peek() != ':') return expected("':' after a key");
      ++i_;
      if (auto err = fn(k)) return err;
      char c = peek();
      ++i_;
      if (c == ',') continue;
      if (c == '}') return {};
      --i_;
      return expected("',' or '}'");
    }
  }

  // Calls fn() with the cursor on every element of the array at the cursor; fn must consume it.
  template <class F>
  utils::Error elements(int depth, F&& fn) {
    if (depth > kMaxDepth) return jsonError(simdjson::DEPTH_ERROR);
    ++i_;
    if (peek() == ']') {
      ++i_;
      return {};
    }
    for (;;) {
      if (auto err = fn()) return err;
      char c = peek();
      ++i_;
      if (c == ',') continue;
      if (c == ']') return {};
      --i_;
      return expected("',' or ']'");
    }
  }

  // The string at the cursor, without its quotes: a view into the body, or into *buf when it
  // holds escapes (buf may be null to check it only).
  utils::Error string(std::string_view* out, std::string* buf) {
    const char* p = buf_ + index_[i_] + 1;
    // The index marks the next token right after the closing quote and the blanks behind it.
    const char* q = token_end();
    while (q > p && isBlank(q[-1])) --q;
    if (q <= p || q[-1] != '"') return invalid("unterminated string", offset());
    const char* end = q - 1;
    size_t at = offset();
    ++i_;
    if (!escapes_ || !std::memchr(p, '\\', static_cast<size_t>(end - p))) {
      if (out) *out = std::string_view(p, static_cast<size_t>(end - p));
      return {};
    }
    if (buf) buf->clear();
    if (!unescape(p, end, buf)) return invalid("invalid escape in a string", at);
    if (out) *out = buf ? std::string_view(*buf) : std::string_view();
    return {};
  }

  utils::Error text(std::string* out) {
    std::string_view v;
    if (!escapes_) {
      if (auto err = string(&v, nullptr)) return err;
      out->assign(v);
      return {};
    }
    if (auto err = string(&v, &scratch_)) return err;
    out->assign(v);
    return {};
  }

  // The number at the cursor, checked; moves past it.
  utils::Error number(std::string_view* tok) {
    *tok = trimBlanks(std::string_view(buf_ + index_[i_], static_cast<size_t>(token_end() - (buf_ + index_[i_]))));
    if (!validNumber(*tok)) return invalid("invalid number", offset());
    ++i_;
    return {};
  }

  // A lenient number: any JSON number within a double's range.
  utils::Error lenientNumber(double* out) {
    std::string_view tok;
    size_t at = offset();
    if (auto err = number(&tok)) return err;
    if (!toDouble(tok, out)) return invalid("number beyond the range of a double", at);
    return {};
  }

  utils::Error literal(std::string_view word) {
    std::string_view tok(buf_ + index_[i_], static_cast<size_t>(token_end() - (buf_ + index_[i_])));
    if (tok.substr(0, word.size()) != word || !trimBlanks(tok.substr(word.size())).empty()) {
      return invalid("invalid literal", offset());
    }
    ++i_;
    return {};
  }

  utils::Error boolean() { return literal(peek() == 't' ? "true" : "false"); }
  utils::Error null() { return literal("null"); }

  // Checks the value at the cursor that no record keeps, and moves past it.
  utils::Error skip(int depth) {
    switch (kind()) {
      case Kind::Object:
        return members(depth, [&](std::string_view) { return skip(depth + 1); });
      case Kind::Array:
        return elements(depth, [&] { return skip(depth + 1); });
      case Kind::String:
        return string(nullptr, nullptr);
      case Kind::Number: {
        if (mode_ == Mode::Lenient) {
          // Generic decoding turns every number into a double; one beyond its range fails.
          std::string_view tok;
          size_t at = offset();
          if (auto err = number(&tok)) return err;
          double d;
          if (mayExceedDouble(tok) && !toDouble(tok, &d)) return invalid("number beyond the range of a double", at);
          return {};
        }
        std::string_view tok;
        return number(&tok);
      }
      case Kind::Bool:
        return boolean();
      case Kind::Null:
        return null();
      case Kind::Bad:
        break;
    }
    return expected("a value");
  }

  // Strict members. null leaves a member as it is.
  utils::Error strictText(std::string_view k, std::string* out, int depth) {
    Kind t = kind();
    if (t == Kind::Null) return null();
    if (t == Kind::String) return text(out);
    if (t == Kind::Bad) return expected("a value");
    return wrongKind(t, "the text member", k, depth);
  }

  utils::Error strictInt(std::string_view k, int64_t* out, int depth) {
    Kind t = kind();
    if (t == Kind::Null) return null();
    if (t == Kind::Bad) return expected("a value");
    if (t != Kind::Number) return wrongKind(t, "the integer member", k, depth);
    std::string_view tok;
    if (auto err = number(&tok)) return err;
    int64_t v;
    if (!toInt64(tok, &v)) {
      if (!mismatch_) {
        mismatch_ = utils::Error::New("cannot decode number " + std::string(tok) + " into the 64-bit integer member \"" +
                                      std::string(k) + "\"");
      }
      return {};
    }
    *out = v;
    return {};
  }

  // Strict records: members by key, others checked and dropped. null leaves the record as it is.
  template <class R>
  utils::Error record(R& rec, std::span<const RecordMember<R>> members, std::string_view what, int depth) {
    Kind t = kind();
    if (t == Kind::Null) return null();
    if (t == Kind::Bad) return expected("a value");
    if (t != Kind::Object) return wrongKind(t, "the record", what, depth);
    return this->members(depth, [&](std::string_view k) -> utils::Error {
      for (const auto& m : members) {
        if (m.key != k) continue;
        if (m.text) return strictText(m.key, &(rec.*(m.text)), depth + 1);
        if (m.integer) return strictInt(m.key, &(rec.*(m.integer)), depth + 1);
        if (m.servers) return servers(m.key, rec.*(m.servers), depth + 1);
      }
      return skip(depth + 1);
    });
  }

  utils::Error servers(std::string_view k, std::vector<FortiOSNTPServer>& out, int depth) {
    Kind t = kind();
    if (t == Kind::Null) {
      out.clear();
      return null();
    }
    if (t == Kind::Bad) return expected("a value");
    if (t != Kind::Array) return wrongKind(t, "the list member", k, depth);
    out.clear();
    static constexpr RecordMember<FortiOSNTPServer> kServer[] = {
        {"server", "server", &FortiOSNTPServer::Server},
    };
    return elements(depth, [&]() -> utils::Error {
      FortiOSNTPServer s;
      if (auto err = record<FortiOSNTPServer>(s, kServer, k, depth + 1)) return err;
      out.push_back(std::move(s));
      return {};
    });
  }

  // Lenient list columns: a value of another kind gives the column's empty value.
  utils::Error column(ColumnKind kind, ColumnValue& out, int depth) {
    Kind t = this->kind();
    switch (kind) {
      case ColumnKind::Text: {
        auto* s = std::get_if<std::string>(&out);
        if (!s) s = &out.emplace<std::string>();
        s->clear();
        return t == Kind::String ? text(s) : skip(depth);
      }
      case ColumnKind::Integer: {
        int64_t i = 0;
        if (t == Kind::Number) {
          double d;
          if (auto err = lenientNumber(&d)) return err;
          i = truncateToInt64(d);
        } else if (auto err = skip(depth)) {
          return err;
        }
        out = i;
        return {};
      }
      case ColumnKind::NameList: {
        auto* names = std::get_if<std::vector<std::string>>(&out);
        if (!names) names = &out.emplace<std::vector<std::string>>();
        names->clear();
        return t == Kind::Array ? nameList(*names, depth) : skip(depth);
      }
    }
    return {};
  }

  // The "name" texts of the objects of an array; other elements are checked and skipped.
  utils::Error nameList(std::vector<std::string>& names, int depth) {
    return elements(depth, [&]() -> utils::Error {
      if (kind() != Kind::Object) return skip(depth + 1);
      std::string_view name;
      bool has_name = false;
      auto err = members(depth + 1, [&](std::string_view k) -> utils::Error {
        if (k != "name") return skip(depth + 2);
        has_name = kind() == Kind::String;
        if (!has_name) return skip(depth + 2);
        return string(&name, &scratch_);
      });
      if (err) return err;
      if (has_name) names.emplace_back(name);
      return {};
    });
  }

  // The records of a list table, one at a time; `rec` is reset to the empty values before each.
  utils::Error listRecords(std::span<const Column> columns, const ListRecordSink& each, int depth) {
    Kind t = kind();
    if (t == Kind::Null) return null();
    if (t == Kind::Bad) return expected("a value");
    if (t != Kind::Array) return wrongKind(t, "the list", "results", depth);
    ColumnIndex index(columns);
    ListRecord rec;
    return elements(depth, [&]() -> utils::Error {
      resetRecord(rec, columns);
      Kind et = kind();
      if (et == Kind::Null) {
        if (auto err = null()) return err;
      } else if (et != Kind::Object) {
        return wrongKind(et, "an object of", "results", depth + 1);
      } else {
        auto err = members(depth + 1, [&](std::string_view k) {
          int i = index.find(k);
          return i < 0 ? skip(depth + 2) : column(columns[i].kind, rec[i], depth + 2);
        });
        if (err) return err;
      }
      if (!mismatch_) each(rec);
      return {};
    });
  }

 private:
  size_t offset() const { return i_ < count_ ? index_[i_] : len_; }
  const char* token_end() const { return buf_ + (i_ + 1 < count_ ? index_[i_ + 1] : len_); }

  const char* buf_;
  size_t len_;
  const uint32_t* index_;
  uint32_t count_;
  uint32_t i_ = 0;
  Mode mode_;
  bool escapes_;
  utils::Error mismatch_;
  std::string key_buf_;
  std::string scratch_;
};

template <class R>
constexpr RecordMember<Response<R>> envelopeMember(std::string_view key, std::string Response<R>::*m) {
  return {key, key, m, nullptr, nullptr};
}

// Indexes the body with simdjson's first stage. Invalid UTF-8 becomes U+FFFD, one per invalid
// byte (outside strings it stays invalid JSON).
utils::Error indexBody(std::string& body, std::unique_ptr<simdjson::internal::dom_parser_implementation>& parser) {
  if (body.empty()) return utils::Error::New("invalid JSON: empty body");
  for (int pass = 0;; ++pass) {
    // The first stage reads whole blocks; the padding keeps every read inside the buffer.
    body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
    error_code e = simdjson::get_active_implementation()->create_dom_parser_implementation(body.size(), kMaxDepth,
                                                                                           parser);
    if (!e) e = parser->stage1(reinterpret_cast<const uint8_t*>(body.data()), body.size(), simdjson::stage1_mode::regular);
    if (e == simdjson::UTF8_ERROR && pass == 0) {
      body = utils::ReplaceInvalidUTF8(body);
      continue;
    }
    if (e) return jsonError(e);
    return {};
  }
}

// Indexes the body and walks the envelope; `results` goes to the given function.
template <class R, class ResultsFn>
utils::Expected<Response<R>> decodeEnvelope(std::string body, Mode mode, ResultsFn&& results) {
  std::unique_ptr<simdjson::internal::dom_parser_implementation> parser;
  if (auto err = indexBody(body, parser)) return err;
  Decoder dec(body.data(), body.size(), parser->structural_indexes.get(), parser->n_structural_indexes, mode);

  Response<R> out;
  static const RecordMember<Response<R>> kTexts[] = {
      envelopeMember<R>("http_method", &Response<R>::HttpMethod),
      envelopeMember<R>("vdom", &Response<R>::Vdom),
      envelopeMember<R>("path", &Response<R>::Path),
      envelopeMember<R>("name", &Response<R>::Name),
      envelopeMember<R>("status", &Response<R>::Status),
      envelopeMember<R>("serial", &Response<R>::Serial),
      envelopeMember<R>("version", &Response<R>::Version),
  };
  utils::Error err;
  utils::Error root_kind;
  switch (Kind t = dec.kind()) {
    case Kind::Null:
      err = dec.null();
      break;
    case Kind::Object:
      err = dec.members(1, [&](std::string_view k) -> utils::Error {
        if (k == "results") return results(dec, out.Results);
        if (k == "build") return dec.strictInt(k, &out.Build, 2);
        for (const auto& m : kTexts) {
          if (m.key == k) return dec.strictText(k, &(out.*(m.text)), 2);
        }
        return dec.skip(2);
      });
      break;
    case Kind::Bad:
      err = dec.expected("a value");
      break;
    default:
      root_kind = utils::Error::New(std::string("cannot decode ") + kindName(t) + " into the response object");
      err = dec.skip(1);
      break;
  }
  if (err) return err;
  // Anything after the value (a second value, stray text) fails the read.
  if (!dec.done()) return dec.trailing();
  if (root_kind) return root_kind;
  if (dec.mismatch()) return dec.mismatch();
  return out;
}

}  // namespace

template <class R>
utils::Expected<Response<R>> decodeSettingsResponse(std::string body) {
  return decodeEnvelope<R>(std::move(body), Mode::Strict, [](Decoder& dec, R& rec) {
    return dec.record<R>(rec, recordMembers<R>(), "results", 2);
  });
}

utils::Expected<Response<ListResults>> decodeListResponse(std::string body, std::span<const Column> columns) {
  return decodeEnvelope<ListResults>(std::move(body), Mode::Lenient, [columns](Decoder& dec, ListResults& out) {
    out.clear();
    return dec.listRecords(columns, [&out](ListRecord& rec) { out.push_back(std::move(rec)); }, 2);
  });
}

utils::Error decodeListRecords(std::string body, std::span<const Column> columns, const ListRecordSink& each) {
  auto res = decodeEnvelope<ListResults>(std::move(body), Mode::Lenient,
                                         [columns, &each](Decoder& dec, ListResults&) {
                                           return dec.listRecords(columns, each, 2);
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
