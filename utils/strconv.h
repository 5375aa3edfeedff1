// Number text and quoting: the fixed texts that values, errors and logs are written in.
//
// Floats are written with the fewest digits that read back as the same float. Integer and float
// parsing checks the whole text; failures are NumError values whose text names the parse, the
// quoted input and the reason ("ParseInt: parsing \"x\": invalid syntax").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace utils {

// Float text. fmt is 'e', 'E', 'f', 'g' or 'G'; prec is the number of digits after the point
// for 'e' and 'f', the number of significant digits for 'g'; -1 asks for the fewest digits that
// read back as the same float. bitSize 32 treats v as a 32-bit float. The exponent has a sign and
// at least two digits ("1e+21", "1.5e-07"). 'g' uses the exponent form when the exponent is below
// -4 or at least the precision (6 for the shortest form). NaN and the infinities are "NaN",
// "+Inf" and "-Inf".
std::string FormatFloat(double v, char fmt, int prec, int bitSize = 64);

// The default text of a float: the shortest digits, positional unless the exponent is below -4
// or at least 21 ("100000000000000000000", "1e+21", "1e-05", "0.0001").
std::string FormatFloatV(double v);

std::string FormatInt(int64_t v, int base = 10);    // base 2..36, lower-case digits
std::string FormatUint(uint64_t v, int base = 10);  // base 2..36, lower-case digits
std::string FormatBool(bool v);                     // "true" / "false"

// Why a number did not parse.
enum class NumErrorKind { kSyntax, kRange, kBase, kBitSize };

// The error of ParseInt, ParseUint, ParseFloat and ParseBool: "<func>: parsing <quoted input>:
// <reason>" with the reason "invalid syntax" or "value out of range" (or "invalid base N",
// "invalid bit size N").
class NumError final : public ErrorBase {
 public:
  NumError(std::string func, std::string num, NumErrorKind kind, std::string reason);
  std::string Message() const override;
  const std::string& Func() const { return func_; }
  const std::string& Num() const { return num_; }
  NumErrorKind Kind() const { return kind_; }

 private:
  std::string func_;
  std::string num_;
  NumErrorKind kind_;
  std::string reason_;
};

// Integer text in the given base (2..36), or base 0: the base follows from a prefix ("0x", "0o",
// "0b", or a leading "0" for octal) and "_" may separate digits. An optional sign comes first.
// The value must fit bitSize bits (0 means 64). Out of range fails with kRange.
Expected<int64_t> ParseInt(std::string_view s, int base = 10, int bitSize = 64);
Expected<uint64_t> ParseUint(std::string_view s, int base = 10, int bitSize = 64);

// Float text: an optional sign, decimal digits with an optional point and exponent, a hex float
// with a "0x" prefix and a "p" exponent, "inf"/"infinity" (signed) or "nan" in any letter case.
// The result is the nearest float; a magnitude above the largest float fails with kRange, an
// underflow gives 0 (or a subnormal) without error. bitSize 32 rounds to a 32-bit float.
Expected<double> ParseFloat(std::string_view s, int bitSize = 64);

// "1", "t", "T", "TRUE", "true", "True" and "0", "f", "F", "FALSE", "false", "False".
Expected<bool> ParseBool(std::string_view s);

// s between double quotes with escapes: \a \b \f \n \r \t \v \\ \", \xNN for other control
// characters and for each byte that is not valid UTF-8, \uNNNN or \UNNNNNNNN for other runes
// that are not printable; printable runes stay as they are.
std::string Quote(std::string_view s);
void AppendQuote(std::string& out, std::string_view s);

// As Quote, but every rune outside printable ASCII is escaped.
std::string QuoteASCII(std::string_view s);

// r between single quotes, escaped as in Quote ('\'' instead of '"'); a value that is no valid
// rune is shown as the replacement character.
std::string QuoteRune(char32_t r);

}  // namespace utils
