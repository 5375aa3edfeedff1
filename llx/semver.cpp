/*
 * Parses version text in three stages: build metadata after the first "+", then the pre-release
 * after the first "-", then up to three dot-separated numbers. Numbers stay digit strings without
 * leading zeros. Ordering them first by length, then by bytes, compares them by value without
 * overflow. Compare walks major, minor and patch, then the pre-release identifiers.
 * Constraint::Parse reads an operator and a version, and Check maps Compare's sign through that
 * operator.
 */
#include "llx/semver.h"

namespace llx::semver {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!isDigit(c)) return false;
  return true;
}
bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// At least one digit is kept: "000" becomes "0" and "007" becomes "7"; an empty text stays empty.
std::string withoutLeadingZeros(std::string_view digits) {
  size_t i = 0;
  while (i + 1 < digits.size() && digits[i] == '0') ++i;
  return std::string(digits.substr(i));
}

// Two runs of decimal digits by value: the longer one (without leading zeros) is larger.
int compareNumbers(std::string_view a, std::string_view b) {
  std::string x = withoutLeadingZeros(a), y = withoutLeadingZeros(b);
  // "10" against "9" gives sizes 2 and 1, so 1. Among equal lengths, byte order of digits is
  // numeric order.
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  int c = x.compare(y);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compareBytes(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool splitIdentifiers(std::string_view s, std::vector<std::string>& out) {
  size_t start = 0;
  // Running to i == size makes the end a final separator. An empty text, a leading, trailing or
  // doubled dot makes an empty identifier and fails.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != '.') {
      if (!isIdentChar(s[i])) return false;
      continue;
    }
    if (i == start) return false;
    out.emplace_back(s.substr(start, i - start));
    start = i + 1;
  }
  return true;
}

}  // namespace

std::optional<SemVer> Parse(std::string_view text) {
  std::string_view s = text;
  if (!s.empty() && s.front() == 'v') s.remove_prefix(1);

  SemVer v;
  std::string_view build;
  // Build is cut off first, so a "-" inside it ("1.0+a-b") is not read as a pre-release.
  if (size_t plus = s.find('+'); plus != std::string_view::npos) {
    build = s.substr(plus + 1);
    s = s.substr(0, plus);
    if (!splitIdentifiers(build, v.Build)) return std::nullopt;
  }
  // The first "-" starts the pre-release: the numbers hold no "-".
  if (size_t dash = s.find('-'); dash != std::string_view::npos) {
    if (!splitIdentifiers(s.substr(dash + 1), v.Pre)) return std::nullopt;
    s = s.substr(0, dash);
  }

  std::string* parts[3] = {&v.Major, &v.Minor, &v.Patch};
  size_t n = 0, start = 0;
  // An empty number part ("v", "-rc", "1..2") fails allDigits.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != '.') continue;
    if (n == 3) return std::nullopt;
    std::string_view num = s.substr(start, i - start);
    if (!allDigits(num)) return std::nullopt;
    *parts[n++] = withoutLeadingZeros(num);
    start = i + 1;
  }
  // "1" parses as 1.0.0 and "1.2" as 1.2.0.
  if (v.Minor.empty()) v.Minor = "0";
  if (v.Patch.empty()) v.Patch = "0";
  return v;
}

int Compare(const SemVer& a, const SemVer& b) {
  if (int c = compareNumbers(a.Major, b.Major)) return c;
  if (int c = compareNumbers(a.Minor, b.Minor)) return c;
  if (int c = compareNumbers(a.Patch, b.Patch)) return c;
  // "1.0.0" against "1.0.0-rc" gives 1: the release ranks higher.
  if (a.Pre.empty() || b.Pre.empty()) {
    if (a.Pre.empty() && b.Pre.empty()) return 0;
    return a.Pre.empty() ? 1 : -1;
  }
  for (size_t i = 0; i < a.Pre.size() && i < b.Pre.size(); ++i) {
    const std::string &x = a.Pre[i], &y = b.Pre[i];
    bool xn = allDigits(x), yn = allDigits(y);
    int c;
    if (xn && yn) {
      c = compareNumbers(x, y);
    } else if (xn != yn) {
      // A numeric identifier ranks below any other: "1" < "alpha".
      c = xn ? -1 : 1;
    } else {
      c = compareBytes(x, y);
    }
    if (c) return c;
  }
  // With one list a prefix of the other, the shorter ranks lower: "alpha" < "alpha.1".
  if (a.Pre.size() == b.Pre.size()) return 0;
  return a.Pre.size() < b.Pre.size() ? -1 : 1;
}

utils::Expected<Constraint> Constraint::Parse(std::string_view text) {
  std::string_view s = trimBlanks(text);
  Constraint c;
  // Two-character operators are tried first; otherwise "<=1.0" would be read as "<" with the
  // version "=1.0", which fails.
  if (s.substr(0, 2) == "<=") {
    c.op_ = Op::kLessEqual;
    s.remove_prefix(2);
  } else if (s.substr(0, 2) == ">=") {
    c.op_ = Op::kGreaterEqual;
    s.remove_prefix(2);
  } else if (s.substr(0, 1) == "<") {
    c.op_ = Op::kLess;
    s.remove_prefix(1);
  } else if (s.substr(0, 1) == ">") {
    c.op_ = Op::kGreater;
    s.remove_prefix(1);
  } else {
    return utils::Error::New("invalid constraint");
  }
  // Blanks between the operator and the version are dropped here; a missing operator or "=" has
  // already failed.
  auto v = semver::Parse(trimBlanks(s));
  if (!v) return utils::Error::New("invalid constraint");
  c.v_ = std::move(*v);
  return c;
}

bool Constraint::Check(const SemVer& v) const {
  int c = Compare(v, v_);
  switch (op_) {
    case Op::kLess: return c < 0;
    case Op::kLessEqual: return c <= 0;
    case Op::kGreater: return c > 0;
    case Op::kGreaterEqual: return c >= 0;
  }
  // Reached only by an Op value outside the four named ones.
  return false;
}

}  // namespace llx::semver
