/*
 * JSON is parsed into JSONValue trees and written back compactly, and Base64 is encoded and
 * decoded. Reader parses without recursion: it keeps a stack of Frames for the open containers and
 * hands each finished value to the innermost one, closing frames as their brackets arrive.
 * MakeObject keeps members sorted by key with duplicates removed, which Find's binary search and
 * operator== depend on. WriteValue recurses through a tree, using AppendJSONString for strings and
 * JSONFloat for numbers. ParseJSON allows only whitespace after the top-level value, while
 * ParseJSONPrefix reports how far it read.
 */
#include "utils/json.h"

#include <algorithm>
#include <cmath>

#include "utils/strconv.h"
#include "utils/utf8.h"

namespace utils {

namespace {

constexpr char kHex[] = "0123456789abcdef";
// ReadValue refuses to open a container while this many are already open on its stack.
constexpr std::size_t kMaxDepth = 10000;

// ---- reader ----

// The character at s[pos] for error texts: a quoted rune, or '\xNN' for a byte that is not UTF-8.
std::string ShowChar(std::string_view s, std::size_t pos) {
  // A kRuneError of size 1 marks a byte that is not valid UTF-8; a correctly encoded U+FFFD takes
  // three bytes and is shown as a rune. For example, byte 0xFF is shown as '\xff'.
  DecodedRune d = DecodeRune(s.substr(pos));
  if (d.rune == kRuneError && d.size == 1) {
    const auto b = static_cast<unsigned char>(s[pos]);
    return std::string("'\\x") + kHex[b >> 4] + kHex[b & 0xF] + "'";
  }
  return QuoteRune(d.rune);
}

// Each read advances pos_ past what it consumed, so on failure pos_ rests on the offending byte,
// which Unexpected names together with its offset.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  Expected<JSONValue> ReadValue();
  std::size_t pos() const { return pos_; }
  // Only the four whitespace bytes that JSON allows are skipped.
  void SkipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

 private:
  // One open container. `object` selects whether array or members is filled, and key holds the key
  // whose value is still being read.
  struct Frame {
    bool object;
    JSONValue::Array array;
    JSONValue::Object members;
    std::string key;
  };

  // At the end of input every context gives the same end-of-input text.
  Error Unexpected(std::string_view context) const {
    if (pos_ >= s_.size()) return Error::New("unexpected end of JSON input");
    return Error::New("invalid character " + ShowChar(s_, pos_) + " " + std::string(context) + " (offset " +
                      std::to_string(pos_) + ")");
  }

  // The substr is clipped at the end of the text, so "tru" at the end simply fails to match. pos_
  // moves only on a full match.
  bool Literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  Expected<std::string> ReadString();
  Expected<JSONValue> ReadNumber();
  static JSONValue FinishObject(JSONValue::Object members);

  std::string_view s_;
  std::size_t pos_ = 0;
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at s[i..i+4), or -1.
int32_t Hex4(std::string_view s, std::size_t i) {
  // The length check comes first, so a truncated escape never reads past the text. A result is
  // always in 0..0xFFFF.
  if (i + 4 > s.size()) return -1;
  int32_t v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int h = HexValue(s[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Returns the decoded bytes. Escapes are resolved, valid UTF-8 is copied as is, and every invalid
// byte becomes U+FFFD.
Expected<std::string> Reader::ReadString() {
  // s_[pos_] is the opening quote.
  ++pos_;
  std::string out;
  while (true) {
    if (pos_ >= s_.size()) return Error::New("unexpected end of JSON input");
    const auto c = static_cast<unsigned char>(s_[pos_]);
    if (c == '"') {
      ++pos_;
      return out;
    }
    // Raw control characters must be escaped inside a string.
    if (c < 0x20) return Unexpected("in string literal");
    if (c == '\\') {
      ++pos_;
      if (pos_ >= s_.size()) return Error::New("unexpected end of JSON input");
      const char e = s_[pos_];
      switch (e) {
        case '"': out.push_back('"'); ++pos_; break;
        case '\\': out.push_back('\\'); ++pos_; break;
        case '/': out.push_back('/'); ++pos_; break;
        case 'b': out.push_back('\b'); ++pos_; break;
        case 'f': out.push_back('\f'); ++pos_; break;
        case 'n': out.push_back('\n'); ++pos_; break;
        case 'r': out.push_back('\r'); ++pos_; break;
        case 't': out.push_back('\t'); ++pos_; break;
        case 'u': {
          // pos_ is on the 'u', so the digits start one byte later.
          int32_t r = Hex4(s_, pos_ + 1);
          if (r < 0) {
            ++pos_;
            while (pos_ < s_.size() && HexValue(s_[pos_]) >= 0) ++pos_;
            return Unexpected("in \\u hexadecimal character escape");
          }
          // Five bytes: the 'u' and its four digits.
          pos_ += 5;
          if (r >= 0xD800 && r < 0xDC00) {
            // A high surrogate pairs with a following low one; alone it is invalid.
            if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
              const int32_t lo = Hex4(s_, pos_ + 2);
              if (lo >= 0xDC00 && lo < 0xE000) {
                pos_ += 6;
                AppendRune(out, static_cast<char32_t>(0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00)));
                break;
              }
            }
            // Only the unpaired high surrogate is replaced. A following escape that was not a low
            // surrogate is read on its own in the next pass.
            AppendRune(out, kRuneError);
            break;
          }
          AppendRune(out, static_cast<char32_t>(r));  // a lone low surrogate becomes U+FFFD
          break;
        }
        default: return Unexpected("in string escape code");
      }
      continue;
    }
    // ASCII is copied byte by byte.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++pos_;
      continue;
    }
    // A valid multibyte sequence is copied whole; pos_ then moves by its length in either case.
    DecodedRune d = DecodeRune(s_.substr(pos_));
    if (d.rune == kRuneError && d.size == 1) {
      AppendRune(out, kRuneError);
    } else {
      out.append(s_.substr(pos_, static_cast<std::size_t>(d.size)));
    }
    pos_ += static_cast<std::size_t>(d.size);
  }
}

// Accepts an optional minus, then either a single 0 or digits that do not start with 0, then an
// optional fraction and an optional exponent. For "01" only "0" is read, and the caller reports
// the '1' as an unexpected character after the value.
Expected<JSONValue> Reader::ReadNumber() {
  const std::size_t start = pos_;
  auto digit = [&](std::size_t i) { return i < s_.size() && s_[i] >= '0' && s_[i] <= '9'; };
  if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
  if (!digit(pos_)) return Unexpected("in numeric literal");
  if (s_[pos_] == '0') {
    ++pos_;
  } else {
    while (digit(pos_)) ++pos_;
  }
  if (pos_ < s_.size() && s_[pos_] == '.') {
    ++pos_;
    if (!digit(pos_)) return Unexpected("after decimal point in numeric literal");
    while (digit(pos_)) ++pos_;
  }
  if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
    if (!digit(pos_)) return Unexpected("in exponent of numeric literal");
    while (digit(pos_)) ++pos_;
  }
  const std::string_view text = s_.substr(start, pos_ - start);
  auto v = ParseFloat(text);
  // Every ParseFloat failure is reported with this out-of-range text, for example for "1e400".
  if (!v.ok()) return Error::New("json: number " + std::string(text) + " is out of the range of a 64-bit float");
  return JSONValue::Number(*v);
}

JSONValue Reader::FinishObject(JSONValue::Object members) { return JSONValue::MakeObject(std::move(members)); }

// Each pass of the outer loop either reads a scalar or opens a container. Once a value is
// complete, the inner loop attaches it to the enclosing frames. For "[[1]]" the 1 goes into the
// inner array, and the two closing brackets then finish both frames in the same inner loop.
Expected<JSONValue> Reader::ReadValue() {
  std::vector<Frame> stack;
  JSONValue done;
  while (true) {
    // Read one value, or open a container.
    SkipSpace();
    if (pos_ >= s_.size()) return Error::New("unexpected end of JSON input");
    const char c = s_[pos_];
    bool opened = false;
    if (c == '{' || c == '[') {
      // Depth is checked before the push, so at most kMaxDepth frames are ever open.
      if (stack.size() >= kMaxDepth) {
        return Error::New("json: exceeded max depth of " + std::to_string(kMaxDepth) + " nested values");
      }
      ++pos_;
      stack.push_back(Frame{c == '{', {}, {}, {}});
      SkipSpace();
      const char close = c == '{' ? '}' : ']';
      // An empty container closes at once and counts as a complete value, like a scalar.
      if (pos_ < s_.size() && s_[pos_] == close) {
        ++pos_;
        Frame f = std::move(stack.back());
        stack.pop_back();
        done = f.object ? FinishObject(std::move(f.members)) : JSONValue::MakeArray(std::move(f.array));
      } else {
        opened = true;
      }
    } else if (c == '"') {
      auto str = ReadString();
      if (!str.ok()) return str.error();
      done = JSONValue::String(std::move(*str));
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      auto num = ReadNumber();
      if (!num.ok()) return num.error();
      done = std::move(*num);
    } else if (Literal("true")) {
      done = JSONValue::Bool(true);
    } else if (Literal("false")) {
      done = JSONValue::Bool(false);
    } else if (Literal("null")) {
      done = JSONValue();
    } else {
      return Unexpected("looking for beginning of value");
    }

    // After '{' the whitespace is already skipped. The first key and its colon are read here, so
    // the next pass starts at the member's value.
    if (opened && stack.back().object) {
      // Expect the first key.
      if (pos_ >= s_.size() || s_[pos_] != '"') return Unexpected("looking for beginning of object key string");
      auto key = ReadString();
      if (!key.ok()) return key.error();
      stack.back().key = std::move(*key);
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return Unexpected("after object key");
      ++pos_;
      continue;
    }
    // The next pass reads the array's first element.
    if (opened) continue;  // first element of an array

    // A value is complete: hand it to the enclosing containers, closing those that end here.
    while (true) {
      // With no frame left, the top-level value is complete and pos_ lies just past it.
      if (stack.empty()) return done;
      Frame& top = stack.back();
      if (top.object) {
        top.members.emplace_back(std::move(top.key), std::move(done));
      } else {
        top.array.push_back(std::move(done));
      }
      SkipSpace();
      if (pos_ >= s_.size()) return Error::New("unexpected end of JSON input");
      const char sep = s_[pos_];
      // After a comma inside an object, the next key and its colon are read here as well. A
      // trailing comma, as in "[1,]", fails in the next pass with "looking for beginning of
      // value".
      if (sep == ',') {
        ++pos_;
        if (top.object) {
          SkipSpace();
          if (pos_ >= s_.size() || s_[pos_] != '"') return Unexpected("looking for beginning of object key string");
          auto key = ReadString();
          if (!key.ok()) return key.error();
          top.key = std::move(*key);
          SkipSpace();
          if (pos_ >= s_.size() || s_[pos_] != ':') return Unexpected("after object key");
          ++pos_;
        }
        break;  // read the next value
      }
      // The closed container becomes `done`, and `continue` hands it to the frame below.
      if (sep == (top.object ? '}' : ']')) {
        ++pos_;
        Frame f = std::move(stack.back());
        stack.pop_back();
        done = f.object ? FinishObject(std::move(f.members)) : JSONValue::MakeArray(std::move(f.array));
        continue;
      }
      return Unexpected(top.object ? "after object key:value pair" : "after array element");
    }
  }
}

// ---- writer ----

Error WriteValue(std::string& out, const JSONValue& v) {
  switch (v.kind()) {
    case JSONValue::Kind::kNull: out += "null"; return {};
    case JSONValue::Kind::kBool: out += v.AsBool() ? "true" : "false"; return {};
    case JSONValue::Kind::kNumber: {
      // NaN and infinities make JSONFloat fail, and that failure ends the whole write.
      auto n = JSONFloat(v.AsNumber());
      if (!n.ok()) return n.error();
      out += *n;
      return {};
    }
    case JSONValue::Kind::kString: AppendJSONString(out, v.AsString()); return {};
    case JSONValue::Kind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.AsArray()) {
        if (!first) out.push_back(',');
        first = false;
        if (Error err = WriteValue(out, e)) return err;
      }
      out.push_back(']');
      return {};
    }
    case JSONValue::Kind::kObject: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : v.AsObject()) {
        if (!first) out.push_back(',');
        first = false;
        AppendJSONString(out, k);
        out.push_back(':');
        if (Error err = WriteValue(out, e)) return err;
      }
      out.push_back('}');
      return {};
    }
  }
  return {};
}

// ---- Base64 ----

constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The two alphabets differ only in their last two characters.
constexpr char kURLAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool IsURL(Base64Alphabet a) { return a == Base64Alphabet::kURL || a == Base64Alphabet::kRawURL; }
// Only kStd and kURL write padding and require it when decoding.
bool IsPadded(Base64Alphabet a) { return a == Base64Alphabet::kStd || a == Base64Alphabet::kURL; }

// Returns 0..63 within the chosen alphabet. The '+' and '/' of the standard alphabet give -1 under
// the URL alphabet, and '-' and '_' give -1 under the standard one.
int Base64Value(char c, bool url) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (url ? '-' : '+')) return 62;
  if (c == (url ? '_' : '/')) return 63;
  return -1;
}

// `at` is an offset into the original text, with the skipped line breaks counted.
Error Base64Error(std::size_t at) {
  return Error::New("illegal base64 data at input byte " + std::to_string(at));
}

}  // namespace

// ---- writing ----

void AppendJSONString(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
        ++i;
        continue;
      }
      out.append(s.substr(start, i - start));
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          break;
      }
      start = ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    if (d.rune == kRuneError && d.size == 1) {
      out.append(s.substr(start, i - start));
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // Both characters are valid UTF-8 but are written escaped, like '<', '>' and '&'.
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      out.append(s.substr(start, i - start));
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
      i += static_cast<std::size_t>(d.size);
      start = i;
      continue;
    }
    i += static_cast<std::size_t>(d.size);
  }
  out.append(s.substr(start));
  out.push_back('"');
}

std::string JSONString(std::string_view s) {
  std::string out;
  AppendJSONString(out, s);
  return out;
}

// Uses the exponent form for magnitudes below 1e-6 or from 1e21 up, and plain decimals otherwise.
// Zero always takes the plain form. Precision -1 asks FormatFloat for its shortest form.
Expected<std::string> JSONFloat(double v) {
  if (std::isnan(v) || std::isinf(v)) return Error::New("json: unsupported value: " + FormatFloat(v, 'g', -1));
  const double a = std::fabs(v);
  const char fmt = (a != 0 && (a < 1e-6 || a >= 1e21)) ? 'e' : 'f';
  std::string s = FormatFloat(v, fmt, -1);
  if (fmt == 'e') {
    // "1e-07" is written "1e-7".
    const std::size_t n = s.size();
    // Only a leading zero of a negative exponent is dropped. In "1e-07", n is 5 and the zero at
    // index 3 is erased.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  }
  return s;
}

Expected<std::string> JSONTime(const Time& t) {
  const int64_t year = t.Civil().year;
  // Years outside 0..9999 are refused before formatting.
  if (year < 0 || year > 9999) return Error::New("json: time year outside of range [0,9999]");
  std::string out = "\"";
  out += t.FormatRFC3339Nano();
  out.push_back('"');
  return out;
}

// ---- values ----

JSONValue JSONValue::Bool(bool b) {
  JSONValue v;
  v.kind_ = Kind::kBool;
  v.bool_ = b;
  return v;
}

JSONValue JSONValue::Number(double n) {
  JSONValue v;
  v.kind_ = Kind::kNumber;
  v.number_ = n;
  return v;
}

JSONValue JSONValue::String(std::string s) {
  JSONValue v;
  v.kind_ = Kind::kString;
  v.string_ = std::move(s);
  return v;
}

JSONValue JSONValue::MakeArray(Array a) {
  JSONValue v;
  v.kind_ = Kind::kArray;
  v.array_ = std::move(a);
  return v;
}

// The stable sort keeps equal keys in input order, and the loop keeps the last one. For example,
// {"b":1,"a":2,"b":3} becomes a:2, b:3. Because members end up sorted and unique, two objects with
// the same members in a different input order compare equal.
JSONValue JSONValue::MakeObject(Object members) {
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.first < b.first; });
  // Of equal keys (now adjacent, in input order) keep the last.
  Object unique;
  unique.reserve(members.size());
  for (auto& m : members) {
    if (!unique.empty() && unique.back().first == m.first) {
      unique.back().second = std::move(m.second);
    } else {
      unique.push_back(std::move(m));
    }
  }
  JSONValue v;
  v.kind_ = Kind::kObject;
  v.object_ = std::move(unique);
  return v;
}

const JSONValue* JSONValue::Find(std::string_view key) const {
  // Also null for any value that is not an object.
  if (kind_ != Kind::kObject) return nullptr;
  // Members are sorted by key, so lower_bound finds the only possible match.
  auto it = std::lower_bound(object_.begin(), object_.end(), key,
                             [](const Member& m, std::string_view k) { return m.first < k; });
  if (it == object_.end() || it->first != key) return nullptr;
  return &it->second;
}

bool JSONValue::operator==(const JSONValue& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::kNull: return true;
    case Kind::kBool: return bool_ == o.bool_;
    case Kind::kNumber: return number_ == o.number_;
    case Kind::kString: return string_ == o.string_;
    case Kind::kArray: return array_ == o.array_;
    case Kind::kObject: return object_ == o.object_;
  }
  return false;
}

Expected<JSONValue> ParseJSON(std::string_view text) {
  Reader r(text);
  auto v = r.ReadValue();
  if (!v.ok()) return v;
  // Trailing whitespace is allowed; anything else after the value is an error.
  r.SkipSpace();
  if (r.pos() < text.size()) {
    return Error::New("invalid character " + ShowChar(text, r.pos()) + " after top-level value (offset " + std::to_string(r.pos()) + ")");
  }
  return v;
}

Expected<JSONValue> ParseJSONPrefix(std::string_view text, std::size_t* consumed) {
  Reader r(text);
  auto v = r.ReadValue();
  // Set on failure too, to the position where reading stopped. After success it lies just past the
  // value, with no trailing whitespace skipped.
  if (consumed != nullptr) *consumed = r.pos();
  return v;
}

Expected<std::string> WriteJSON(const JSONValue& v) {
  std::string out;
  if (Error err = WriteValue(out, v)) return err;
  return out;
}

// ---- Base64 ----

std::string Base64Encode(std::string_view bytes, Base64Alphabet a) {
  // Each 3 bytes become 4 characters. A final 1 or 2 bytes become 2 or 3 characters, padded to 4
  // with "==" or "=" only for the padded alphabets. For example, "M" becomes "TQ==".
  const char* alphabet = IsURL(a) ? kURLAlphabet : kStdAlphabet;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(alphabet[v >> 18 & 0x3F]);
    out.push_back(alphabet[v >> 12 & 0x3F]);
    out.push_back(alphabet[v >> 6 & 0x3F]);
    out.push_back(alphabet[v & 0x3F]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out.push_back(alphabet[v >> 18 & 0x3F]);
    out.push_back(alphabet[v >> 12 & 0x3F]);
    if (rest == 2) out.push_back(alphabet[v >> 6 & 0x3F]);
    if (IsPadded(a)) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

// CR and LF are dropped anywhere in the text, but each remaining character keeps its original
// position for error texts.
Expected<std::string> Base64Decode(std::string_view text, Base64Alphabet a) {
  const bool url = IsURL(a);
  const bool padded = IsPadded(a);
  // The characters that count, with their positions in the input.
  std::vector<std::pair<char, std::size_t>> chars;
  chars.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') chars.emplace_back(text[i], i);
  }
  auto posOf = [&](std::size_t k) { return k < chars.size() ? chars[k].second : text.size(); };
  std::string out;
  out.reserve(chars.size() / 4 * 3 + 3);
  std::size_t k = 0;
  while (k < chars.size()) {
    uint32_t quantum = 0;
    int n = 0;  // characters of this quantum read
    bool padding = false;
    for (; n < 4; ++n) {
      if (k >= chars.size()) break;
      const char c = chars[k].first;
      if (c == '=' && padded) {
        // '=' cannot take the first or second place of a quantum. Under the raw alphabets '=' is
        // not special and fails as an invalid character.
        if (n < 2) return Base64Error(posOf(k));
        if (n == 2) {
          // A '=' in the third place needs a second '=' in the fourth place.
          if (k + 1 >= chars.size()) return Base64Error(text.size());
          if (chars[k + 1].first != '=') return Base64Error(posOf(k + 1));
          k += 2;
        } else {
          k += 1;
        }
        // Padding must end the input.
        if (k < chars.size()) return Base64Error(posOf(k));
        padding = true;
        break;
      }
      const int v = Base64Value(c, url);
      if (v < 0) return Base64Error(posOf(k));
      quantum = quantum << 6 | static_cast<uint32_t>(v);
      ++k;
    }
    if (n == 4) {
      out.push_back(static_cast<char>(quantum >> 16));
      out.push_back(static_cast<char>(quantum >> 8 & 0xFF));
      out.push_back(static_cast<char>(quantum & 0xFF));
      continue;
    }
    // A short final quantum: padding is required for the padded alphabets, forbidden for raw.
    if (n < 2) return Base64Error(posOf(k - (n == 0 ? 0 : 1)));
    // Without padding, the error offset is the end of the text.
    if (padded && !padding) return Base64Error(text.size());
    // The quantum is shifted as if four characters had been read. For "TQ==", (19 << 6 | 16) << 12
    // is 0x4D0000, which gives the byte 0x4D ('M'). Leftover low bits are dropped without being
    // checked.
    quantum <<= 6 * (4 - n);
    out.push_back(static_cast<char>(quantum >> 16));
    if (n == 3) out.push_back(static_cast<char>(quantum >> 8 & 0xFF));
  }
  return out;
}

// Returns the lower-case name of the kind, or "value" for a kind outside the enum.
const char* JSONValue::KindName() const {
  switch (kind_) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "bool";
    case Kind::kNumber: return "number";
    case Kind::kString: return "string";
    case Kind::kArray: return "array";
    case Kind::kObject: return "object";
  }
  return "value";
}

}  // namespace utils
