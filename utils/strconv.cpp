/*
 * Converts numbers and booleans to and from text, and quotes strings. Float output reads the
 * scientific text of to_chars into a Decimal of digits and point position, which AppendE, AppendF
 * and AppendGeneralShortest then lay out. Integer parsing goes through ParseMagnitude, which
 * handles bases, prefixes, underscores and the bit-size limit; ParseInt adds the sign. Failures
 * are NumError values naming the function, the input and the reason.
 */
#include "utils/strconv.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "utils/utf8.h"

namespace utils {

namespace {

constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr char kHex[] = "0123456789abcdef";

// ---- float text ----

// Decimal digits of a float's magnitude: value = 0.d1d2d3... * 10^dp. Zero is "0" with dp 1.
struct Decimal {
  // Digits hold no point, and the first one is nonzero unless the value is zero: 123.45 is "12345"
  // with dp 3, and 0.0123 is "123" with dp -1.
  std::string digits;
  int dp = 1;
};

// Parses the output of to_chars in scientific form ("d.ddde+XX") into digits and point position.
Decimal FromScientific(std::string_view sci, bool trimZeros) {
  Decimal d;
  const std::size_t e = sci.find('e');
  for (std::size_t i = 0; i < e; ++i) {
    if (sci[i] != '.') d.digits.push_back(sci[i]);
  }
  int exp = 0;
  // from_chars takes no leading '+', so it is skipped. Example: "1.2300e+02" gives digits "12300",
  // exp 2 and dp 3, then "123" once the trailing zeros go.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  d.dp = exp + 1;
  if (trimZeros) {
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  }
  // Zero, whatever its exponent text, becomes "0" with dp 1, the form IsZeroDecimal checks.
  if (d.digits.find_first_not_of('0') == std::string::npos) {
    d.digits = "0";
    d.dp = 1;
  }
  return d;
}

template <class F>
Decimal ShortestDecimal(F a) {
  char buf[64];
  // With no precision, scientific to_chars writes the fewest digits that read back to the same F,
  // so a float gives fewer digits than a double.
  auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
  return FromScientific(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), true);
}

// The float rounded to `sig` significant digits (sig >= 1), trailing zeros dropped.
Decimal RoundedDecimal(double a, int sig) {
  std::string buf(static_cast<std::size_t>(sig) + 16, '\0');
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), a, std::chars_format::scientific, sig - 1);
  return FromScientific(std::string_view(buf.data(), static_cast<std::size_t>(r.ptr - buf.data())), true);
}

bool IsZeroDecimal(const Decimal& d) { return d.digits == "0"; }

void AppendExp(std::string& out, int exp, char e) {
  out.push_back(e);
  out.push_back(exp < 0 ? '-' : '+');
  if (exp < 0) exp = -exp;
  if (exp < 10) out.push_back('0');
  out += std::to_string(exp);
}

// d.ddd e±XX with `prec` digits after the point.
void AppendE(std::string& out, const Decimal& d, int prec, char e) {
  // Missing digits become '0': digits "123", dp 3 and prec 4 give "1.2300e+02". Zero gets exponent
  // +00.
  out.push_back(d.digits[0]);
  if (prec > 0) {
    out.push_back('.');
    for (int i = 1; i <= prec; ++i) {
      out.push_back(i < static_cast<int>(d.digits.size()) ? d.digits[static_cast<std::size_t>(i)] : '0');
    }
  }
  AppendExp(out, IsZeroDecimal(d) ? 0 : d.dp - 1, e);
}

// Positional with `prec` digits after the point.
void AppendF(std::string& out, const Decimal& d, int prec) {
  // The integer part takes dp digits, padded with '0', or is "0" when dp <= 0. Fraction digit i
  // comes from index dp+i, with '0' outside the digits. Example: "123", dp -1 and prec 4 give
  // "0.0123".
  const int nd = static_cast<int>(d.digits.size());
  if (d.dp > 0) {
    for (int i = 0; i < d.dp; ++i) out.push_back(i < nd ? d.digits[static_cast<std::size_t>(i)] : '0');
  } else {
    out.push_back('0');
  }
  if (prec > 0) {
    out.push_back('.');
    for (int i = 0; i < prec; ++i) {
      const int j = d.dp + i;
      out.push_back(j >= 0 && j < nd ? d.digits[static_cast<std::size_t>(j)] : '0');
    }
  }
}

// Shortest digits in the general form, exponent form when exp < -4 || exp >= eprec.
void AppendGeneralShortest(std::string& out, const Decimal& d, int eprec, char e) {
  // Example with eprec 6: 1234567 has dp 7 and exp 6, so it prints "1.234567e+06"; 0.0001 is "1"
  // with dp -3 and exp -4, so it prints positional "0.0001".
  const int nd = static_cast<int>(d.digits.size());
  const int exp = d.dp - 1;
  if (exp < -4 || exp >= eprec) {
    AppendE(out, d, nd - 1, e);
  } else {
    AppendF(out, d, std::max(nd - d.dp, 0));
  }
}

bool SpecialFloat(double v, std::string& out) {
  if (std::isnan(v)) {
    out = "NaN";
    return true;
  }
  if (std::isinf(v)) {
    out = v > 0 ? "+Inf" : "-Inf";
    return true;
  }
  return false;
}

// Bit size 32 narrows to float first, so the digits are the shortest for that float. 0.1f widened
// to double is 0.100000001490116..., yet its float digits are just "1".
Decimal Shortest(double a, int bitSize) {
  return bitSize == 32 ? ShortestDecimal(static_cast<float>(a)) : ShortestDecimal(a);
}

// ---- integer parsing ----

Error MakeNumError(const char* func, std::string_view num, NumErrorKind kind, std::string reason) {
  return Error(std::make_shared<NumError>(func, std::string(num), kind, std::move(reason)));
}
Error SyntaxError(const char* func, std::string_view num) {
  return MakeNumError(func, num, NumErrorKind::kSyntax, "invalid syntax");
}
Error RangeError(const char* func, std::string_view num) {
  return MakeNumError(func, num, NumErrorKind::kRange, "value out of range");
}

// Letters of either case count 10 to 35. Anything else gives 99, above every base, so one
// comparison rejects it.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

bool IsAlnum(char c) { return DigitValue(c) < 36; }

// The unsigned magnitude of s (no sign) in base (0: from the prefix). `orig` is the text named in
// errors.
Expected<uint64_t> ParseMagnitude(const char* func, std::string_view s, std::string_view orig, int base,
                                  int bitSize) {
  // Bit size 0 means 64. The first loop checks every character before the second one computes, so
  // a text that is both malformed and too large gets a syntax error, not a range error.
  if (bitSize == 0) bitSize = 64;
  if (bitSize < 1 || bitSize > 64) {
    return MakeNumError(func, orig, NumErrorKind::kBitSize, "invalid bit size " + std::to_string(bitSize));
  }
  if (s.empty()) return SyntaxError(func, orig);
  bool prefixed = false;
  bool allowUnderscore = false;
  // Base 0 reads the base from the text and is the only mode that allows underscores. A prefix
  // needs a character after it (size >= 3), so "0x" alone goes to octal and fails on the 'x'.
  if (base == 0) {
    allowUnderscore = true;
    base = 10;
    if (s[0] == '0') {
      if (s.size() >= 3 && (s[1] == 'b' || s[1] == 'B')) {
        base = 2;
        s.remove_prefix(2);
        prefixed = true;
      } else if (s.size() >= 3 && (s[1] == 'o' || s[1] == 'O')) {
        base = 8;
        s.remove_prefix(2);
        prefixed = true;
      } else if (s.size() >= 3 && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
        prefixed = true;
      } else {
        base = 8;  // a leading zero means octal; the zero itself is a digit
      }
    }
  } else if (base < 2 || base > 36) {
    return MakeNumError(func, orig, NumErrorKind::kBase, "invalid base " + std::to_string(base));
  }
  bool anyDigit = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      if (!allowUnderscore) return SyntaxError(func, orig);
      // An underscore must sit between alphanumerics or right after a prefix: "0x_1f" and "1_000"
      // pass, while "_1", "1__0" and "1_" fail.
      const bool before = i == 0 ? prefixed : IsAlnum(s[i - 1]);
      const bool after = i + 1 < s.size() && IsAlnum(s[i + 1]);
      if (!before || !after) return SyntaxError(func, orig);
      continue;
    }
    if (DigitValue(c) >= base) return SyntaxError(func, orig);
    anyDigit = true;
  }
  if (!anyDigit) return SyntaxError(func, orig);
  const uint64_t maxVal = bitSize == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bitSize) - 1;
  uint64_t n = 0;
  for (char c : s) {
    if (c == '_') continue;
    const auto dv = static_cast<uint64_t>(DigitValue(c));
    // Tests n*base+dv <= maxVal without overflow. With bitSize 8 and base 10, "256" reaches n 25
    // and dv 6, and (255-6)/10 = 24 < 25 is a range error; "255" gives 250/10 = 25 and passes.
    if (n > (maxVal - dv) / static_cast<uint64_t>(base)) return RangeError(func, orig);
    n = n * static_cast<uint64_t>(base) + dv;
  }
  return n;
}

// Only a is folded to lower case; b must already be lower case, as each literal passed here is.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

bool IsDec(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether s (no sign) is a decimal float: digits with an optional point, at least one digit,
// then an optional exponent.
bool IsDecimalFloatSyntax(std::string_view s) {
  std::size_t i = 0;
  bool digits = false;
  while (i < s.size() && IsDec(s[i])) ++i, digits = true;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDec(s[i])) ++i, digits = true;
  }
  if (!digits) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool expDigits = false;
    while (i < s.size() && IsDec(s[i])) ++i, expDigits = true;
    if (!expDigits) return false;
  }
  return i == s.size();
}

// Whether s (no sign, no "0x") is a hex float mantissa with a required binary exponent.
bool IsHexFloatSyntax(std::string_view s) {
  std::size_t i = 0;
  bool digits = false;
  while (i < s.size() && IsHexDigit(s[i])) ++i, digits = true;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsHexDigit(s[i])) ++i, digits = true;
  }
  if (!digits || i >= s.size() || (s[i] != 'p' && s[i] != 'P')) return false;
  ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool expDigits = false;
  while (i < s.size() && IsDec(s[i])) ++i, expDigits = true;
  return expDigits && i == s.size();
}

void AppendEscapedRune(std::string& out, char32_t r, char quote, bool asciiOnly) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (asciiOnly ? (r < 0x80 && IsPrint(r)) : IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    out.push_back(kHex[(r >> 4) & 0xF]);
    out.push_back(kHex[r & 0xF]);
  } else if (r < 0x10000) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(r >> shift) & 0xF]);
  } else {
    out += "\\U";
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kHex[(r >> shift) & 0xF]);
  }
}

void AppendQuoteWith(std::string& out, std::string_view s, char quote, bool asciiOnly) {
  out.push_back(quote);
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      AppendEscapedRune(out, c, quote, asciiOnly);
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    // Only an invalid byte, the error rune with size 1, becomes \x with its own value. An encoded
    // U+FFFD in the input has size 3 and takes the rune path.
    if (d.rune == kRuneError && d.size == 1) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      AppendEscapedRune(out, d.rune, quote, asciiOnly);
    }
    i += static_cast<std::size_t>(d.size);
  }
  out.push_back(quote);
}

}  // namespace

// fmt 'e' or 'E' gives exponent form, 'f' gives positional form and anything else gives general
// form. A negative prec asks for the shortest digits. The sign comes from signbit, so -0.0 prints
// as "-0".
std::string FormatFloat(double v, char fmt, int prec, int bitSize) {
  std::string out;
  if (bitSize == 32) v = static_cast<double>(static_cast<float>(v));
  if (SpecialFloat(v, out)) return out;
  if (std::signbit(v)) out.push_back('-');
  const double a = std::fabs(v);
  const bool upper = fmt == 'E' || fmt == 'G';
  const char lower = upper ? static_cast<char>(fmt - 'A' + 'a') : fmt;
  const char e = upper ? 'E' : 'e';
  if (prec < 0) {
    const Decimal d = Shortest(a, bitSize);
    const int nd = static_cast<int>(d.digits.size());
    switch (lower) {
      case 'e': AppendE(out, d, nd - 1, e); break;
      case 'f': AppendF(out, d, std::max(nd - d.dp, 0)); break;
      default: AppendGeneralShortest(out, d, 6, e); break;
    }
    return out;
  }
  switch (lower) {
    case 'e': {
      std::string buf(static_cast<std::size_t>(prec) + 16, '\0');
      auto r = std::to_chars(buf.data(), buf.data() + buf.size(), a, std::chars_format::scientific, prec);
      std::string_view t(buf.data(), static_cast<std::size_t>(r.ptr - buf.data()));
      for (char c : t) out.push_back(c == 'e' ? e : c);
      return out;
    }
    case 'f': {
      std::string buf(static_cast<std::size_t>(prec) + 330, '\0');
      auto r = std::to_chars(buf.data(), buf.data() + buf.size(), a, std::chars_format::fixed, prec);
      out.append(buf.data(), static_cast<std::size_t>(r.ptr - buf.data()));
      return out;
    }
    default: {
      if (prec == 0) prec = 1;
      const Decimal d = RoundedDecimal(a, prec);
      const int nd = static_cast<int>(d.digits.size());
      int eprec = prec;
      // When the digits reach the point (nd >= dp), the exponent threshold drops to nd. For 1.5 at
      // prec 10, the digits are "15" with dp 1 and eprec 2, so it prints positional "1.5". For
      // 100000 at prec 3, the digits are "1" with dp 6, eprec stays 3 and exp is 5, so it prints
      // "1e+05".
      if (eprec > nd && nd >= d.dp) eprec = nd;
      const int exp = d.dp - 1;
      if (exp < -4 || exp >= eprec) {
        AppendE(out, d, std::min(prec, nd) - 1, e);
      } else {
        const int p = prec > d.dp ? nd : prec;
        AppendF(out, d, std::max(p - d.dp, 0));
      }
      return out;
    }
  }
}

// Exponent form is used only below 1e-4 or from 1e21 up: 123456789 stays positional, and 1e21
// gives "1e+21".
std::string FormatFloatV(double v) {
  std::string out;
  if (SpecialFloat(v, out)) return out;
  if (std::signbit(v)) out.push_back('-');
  AppendGeneralShortest(out, ShortestDecimal(std::fabs(v)), 21, 'e');
  return out;
}

// An out-of-range base falls back to 10. Digits fill buf from the end, the 65 bytes hold 64 binary
// digits, and the do-while writes "0" for zero.
std::string FormatUint(uint64_t v, int base) {
  if (base < 2 || base > 36) base = 10;
  char buf[65];
  int i = 65;
  do {
    buf[--i] = kDigits[v % static_cast<uint64_t>(base)];
    v /= static_cast<uint64_t>(base);
  } while (v != 0);
  return std::string(buf + i, static_cast<std::size_t>(65 - i));
}

std::string FormatInt(int64_t v, int base) {
  if (v >= 0) return FormatUint(static_cast<uint64_t>(v), base);
  // Negates in unsigned arithmetic so the minimum works: ~x + 1 of -2^63 is 2^63, which is beyond
  // int64_t.
  return "-" + FormatUint(~static_cast<uint64_t>(v) + 1, base);
}

std::string FormatBool(bool v) { return v ? "true" : "false"; }

NumError::NumError(std::string func, std::string num, NumErrorKind kind, std::string reason)
    : func_(std::move(func)), num_(std::move(num)), kind_(kind), reason_(std::move(reason)) {}

std::string NumError::Message() const { return func_ + ": parsing " + Quote(num_) + ": " + reason_; }

Expected<uint64_t> ParseUint(std::string_view s, int base, int bitSize) {
  return ParseMagnitude("ParseUint", s, s, base, bitSize);
}

// The magnitude is parsed at 64 bits and checked against 2^(bitSize-1): a positive value must lie
// below it, and a negative one may equal it. With bitSize 8, "128" is out of range while "-128"
// gives -128. Errors quote the whole text, sign included.
Expected<int64_t> ParseInt(std::string_view s, int base, int bitSize) {
  constexpr const char* kFunc = "ParseInt";
  if (bitSize == 0) bitSize = 64;
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (bitSize < 1 || bitSize > 64) {
    return MakeNumError(kFunc, s, NumErrorKind::kBitSize, "invalid bit size " + std::to_string(bitSize));
  }
  auto mag = ParseMagnitude(kFunc, body, s, base, 64);
  if (!mag.ok()) return mag.error();
  const uint64_t cutoff = uint64_t{1} << (bitSize - 1);
  if (!neg && *mag >= cutoff) return RangeError(kFunc, s);
  if (neg && *mag > cutoff) return RangeError(kFunc, s);
  return neg ? static_cast<int64_t>(~*mag + 1) : static_cast<int64_t>(*mag);
}

// Accepts "inf" or "infinity" in any case with either sign, and "nan" only unsigned. Syntax is
// checked first, so from_chars, which would also read inf and nan, sees only digits. Hex digits
// reach it without "0x", as its hex format wants.
Expected<double> ParseFloat(std::string_view s, int bitSize) {
  constexpr const char* kFunc = "ParseFloat";
  std::string_view body = s;
  bool neg = false;
  bool sign = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    sign = true;
    body.remove_prefix(1);
  }
  if (EqualFold(body, "inf") || EqualFold(body, "infinity")) {
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (!sign && EqualFold(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  std::string_view digits = body;
  std::chars_format format = std::chars_format::general;
  if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
    digits = body.substr(2);
    if (!IsHexFloatSyntax(digits)) return SyntaxError(kFunc, s);
    format = std::chars_format::hex;
  } else if (!IsDecimalFloatSyntax(body)) {
    return SyntaxError(kFunc, s);
  }

  double result = 0;
  if (bitSize == 32) {
    float f = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), f, format);
    // On out of range, from_chars leaves f unset, whether the value overflowed or underflowed.
    // Reading the text as a double tells the two apart: overflow there, or infinity after the
    // cast, is a range error. The retry carried the sign, so no negation follows.
    if (r.ec == std::errc::result_out_of_range) {
      // Distinguish overflow from underflow by reading the text as a double first.
      auto d = ParseFloat(neg ? std::string("-").append(body) : std::string(body), 64);
      if (!d.ok()) return RangeError(kFunc, s);
      f = static_cast<float>(*d);
      if (std::isinf(f)) return RangeError(kFunc, s);
      return static_cast<double>(f);
    }
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return SyntaxError(kFunc, s);
    result = static_cast<double>(f);
  } else {
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), result, format);
    // Out of range covers underflow too. strtod, with "0x" restored for hex, gives infinity on
    // overflow and a tiny or zero value on underflow: "1e-400" reads as 0, while "1e400" fails.
    if (r.ec == std::errc::result_out_of_range) {
      // Overflow is an error; underflow reads as zero or a subnormal.
      std::string copy = (format == std::chars_format::hex) ? "0x" + std::string(digits) : std::string(digits);
      errno = 0;
      result = std::strtod(copy.c_str(), nullptr);
      if (std::isinf(result)) return RangeError(kFunc, s);
    } else if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) {
      return SyntaxError(kFunc, s);
    }
  }
  if (std::isinf(result)) return RangeError(kFunc, s);
  return neg ? -result : result;
}

Expected<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return SyntaxError("ParseBool", s);
}

std::string Quote(std::string_view s) {
  std::string out;
  AppendQuote(out, s);
  return out;
}

void AppendQuote(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  AppendQuoteWith(out, s, '"', false);
}

// Every rune from U+0080 up is escaped, so the output is pure ASCII.
std::string QuoteASCII(std::string_view s) {
  std::string out;
  AppendQuoteWith(out, s, '"', true);
  return out;
}

// Values that ValidRune rejects become the error rune. The single quote is the delimiter, so '\''
// comes out with a backslash.
std::string QuoteRune(char32_t r) {
  if (!ValidRune(r)) r = kRuneError;
  std::string out = "'";
  AppendEscapedRune(out, r, '\'', false);
  out.push_back('\'');
  return out;
}

}  // namespace utils
