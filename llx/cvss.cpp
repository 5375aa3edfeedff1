#include "llx/cvss.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace llx {

namespace {

// Weights of the CVSS v3.0 base metrics, indexed by the metric bytes.
constexpr double kAttackVector[] = {0.85, 0.62, 0.55, 0.2};         // N A L P
constexpr double kAttackComplexity[] = {0.77, 0.44};                // L H
constexpr double kPrivileges[] = {0.85, 0.68, 0.5, 0.85, 0.62, 0.27};  // changed N L H, unchanged N L H
constexpr double kUserInteraction[] = {0.85, 0.62};                 // N R
constexpr double kImpact[] = {0.56, 0.22, 0.0};                     // H L N

// Metric letters sit at fixed places of the canonical vector text.
constexpr size_t kPosAV = 12, kPosAC = 17, kPosPR = 22, kPosUI = 27, kPosS = 31, kPosC = 35,
                 kPosI = 39, kPosA = 43;

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The byte for letter `c` (case-insensitive): values[i] for letters[i], 0 for other letters.
char Pick(char c, std::string_view letters, std::initializer_list<char> values) {
  size_t i = letters.find(Upper(c));
  return i == std::string_view::npos ? 0 : values.begin()[i];
}

template <size_t N>
bool Weight(const double (&list)[N], uint8_t index, double* out) {
  if (index >= N) return false;
  *out = list[index];
  return true;
}

}  // namespace

std::optional<std::string> parseCvss3Vector(std::string_view v) {
  if (!v.starts_with("CVSS:3.0/") && !v.starts_with("CVSS:3.1/")) return std::nullopt;
  if (v.size() <= kPosA) return std::nullopt;
  std::string out(9, '\0');
  out[0] = 1;
  out[kCvssAttackVector] = Pick(v[kPosAV], "ALNP", {1, 2, 0, 3});
  out[kCvssAttackComplexity] = Pick(v[kPosAC], "HL", {1, 0});
  // The scope letter is case-sensitive; it decides which privilege weights apply.
  if (v[kPosS] == 'C') {
    out[kCvssScopeChanged] = 1;
    out[kCvssPrivilegesRequired] = Pick(v[kPosPR], "HLN", {2, 1, 0});
  } else if (v[kPosS] == 'U') {
    out[kCvssPrivilegesRequired] = Pick(v[kPosPR], "HLN", {5, 4, 3});
  }
  out[kCvssUserInteraction] = Pick(v[kPosUI], "NR", {0, 1});
  out[kCvssConfidentiality] = Pick(v[kPosC], "HLN", {0, 1, 2});
  out[kCvssIntegrity] = Pick(v[kPosI], "HLN", {0, 1, 2});
  out[kCvssAvailability] = Pick(v[kPosA], "HLN", {0, 1, 2});
  return out;
}

std::optional<double> cvss3BaseScore(std::string_view s) {
  if (s.size() < 9 || s[0] != 1) return std::nullopt;
  auto b = [&](int i) { return static_cast<uint8_t>(s[i]); };
  double av, ac, pr, ui, c, i, a;
  if (!Weight(kAttackVector, b(kCvssAttackVector), &av) ||
      !Weight(kAttackComplexity, b(kCvssAttackComplexity), &ac) ||
      !Weight(kPrivileges, b(kCvssPrivilegesRequired), &pr) ||
      !Weight(kUserInteraction, b(kCvssUserInteraction), &ui) || b(kCvssScopeChanged) > 1 ||
      !Weight(kImpact, b(kCvssConfidentiality), &c) || !Weight(kImpact, b(kCvssIntegrity), &i) ||
      !Weight(kImpact, b(kCvssAvailability), &a)) {
    return std::nullopt;
  }
  const bool changed = b(kCvssScopeChanged) == 1;
  const double iss = 1 - (1 - c) * (1 - i) * (1 - a);
  if (iss <= 0) return 0.0;
  const double impact =
      changed ? 7.52 * (iss - 0.029) - 3.25 * std::pow(iss - 0.02, 15) : 6.42 * iss;
  const double exploitability = 8.22 * av * ac * pr * ui;
  double sum = impact + exploitability;
  if (changed) sum *= 1.08;
  if (sum > 10) sum = 10;
  return std::ceil(sum * 10) / 10;
}

}  // namespace llx
