// Semantic versions for the version values of the query language: parsing a whole text as a
// semantic version, ordering two of them by Semantic Versioning 2.0.0 precedence, and simple
// constraints ("<", "<=", ">" or ">=" followed by a version) to test one against.
//
// The accepted form is a little wider than Semantic Versioning proper: an optional "v", one to
// three dot-separated decimal numbers (missing ones count as 0, leading zeros are allowed), an
// optional pre-release ("-" and dot-separated identifiers of ASCII letters, digits and "-") and
// optional build metadata ("+" and identifiers of the same form). Numbers of any length are
// compared by value, so no input overflows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace llx::semver {

struct SemVer {
  // Decimal digits without leading zeros ("0" for zero).
  std::string Major, Minor, Patch;
  std::vector<std::string> Pre;    // pre-release identifiers, as written
  std::vector<std::string> Build;  // build metadata identifiers, as written
};

// The whole text as a semantic version, or nothing.
std::optional<SemVer> Parse(std::string_view text);

// -1, 0 or 1 by precedence: the numbers, then the pre-release (a version without one ranks
// above one with one; identifiers compare numerically when both are digits, else by bytes, and
// digits rank below other identifiers; a shorter list that is a prefix of the other ranks lower).
// Build metadata takes no part.
int Compare(const SemVer& a, const SemVer& b);

// One comparison against a version.
class Constraint {
 public:
  enum class Op { kLess, kLessEqual, kGreater, kGreaterEqual };

  // An operator, optional blanks, and a semantic version, with blanks allowed around the whole.
  // Anything else fails with "invalid constraint".
  static utils::Expected<Constraint> Parse(std::string_view text);

  bool Check(const SemVer& v) const;
  Op op() const { return op_; }
  const SemVer& version() const { return v_; }

 private:
  Op op_ = Op::kGreaterEqual;
  SemVer v_;
};

}  // namespace llx::semver
