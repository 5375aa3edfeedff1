#include "llx/compiler/diagnostics.h"

#include <algorithm>

namespace llx::compiler {

namespace {

// The length of the character at s[i]: a UTF-8 sequence by its first byte, 1 for a byte that
// starts none (only an invalid-UTF-8 error's line has those).
size_t charLength(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0xC2 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 1;
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

}  // namespace

void Diagnostics::Add(Pos p, std::string message) {
  if (Full()) return;
  // The line around the error, kContext characters either side at most: found from the error
  // outwards, so that a long line costs no more than a short one.
  const size_t off = std::min(p.offset, src_.size());
  size_t from = off;
  for (int before = 0; from > 0 && src_[from - 1] != '\n' && before < kContext;)
    if ((static_cast<unsigned char>(src_[--from]) & 0xC0) != 0x80) ++before;
  const bool cutLeft = from > 0 && src_[from - 1] != '\n';
  size_t to = off;
  for (int after = 0; to < src_.size() && src_[to] != '\n' && after <= kContext; ++after) to += charLength(src_, to);
  bool cutRight = to < src_.size() && src_[to] != '\n';
  if (cutRight && src_[to] == '\r' && (to + 1 == src_.size() || src_[to + 1] == '\n')) cutRight = false;
  if (!cutRight && to > from && src_[to - 1] == '\r') --to;
  // A byte that is no character shows as U+FFFD, so that the line printed is UTF-8 and one
  // column per character; the caret's column is counted on the line as shown.
  std::string line = cutLeft ? "\u2026" : "";
  int caret = cutLeft ? 2 : 1;
  for (size_t i = from; i < to;) {
    const size_t n = charLength(src_, i);
    const bool bad = n == 1 && static_cast<unsigned char>(src_[i]) >= 0x80;
    line += bad ? std::string_view("\uFFFD") : src_.substr(i, n);
    if (i < off) ++caret;
    i += n;
  }
  if (cutRight) line += "\u2026";
  list_.push_back(Diagnostic{p.line, p.column, std::move(message), std::move(line), caret});
  if (Full()) list_.push_back(Diagnostic{p.line, p.column, "too many errors", list_.back().sourceLine, caret});
}

std::string FormatDiagnostic(const Diagnostic& d) {
  std::string out = std::to_string(d.line) + ":" + std::to_string(d.column) + ": " + d.message + "\n" + d.sourceLine +
                    "\n";
  const int column = d.caret > 0 ? d.caret : d.column;
  if (column > 0) {
    // The caret stands under the column's character; tabs of the line are kept so it lines up.
    std::string pad;
    const std::string_view line = d.sourceLine;
    size_t i = 0;
    for (int c = 1; c < column; ++c) {
      const bool tab = i < line.size() && line[i] == '\t';
      pad += tab ? '\t' : ' ';
      if (i < line.size()) i += charLength(line, i);
    }
    out += pad + "^\n";
  }
  return out;
}

std::vector<Diagnostic> Diagnostics::Take() {
  std::stable_sort(list_.begin(), list_.end(), [](const Diagnostic& a, const Diagnostic& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  });
  return std::move(list_);
}

namespace {

// Optimal string alignment distance, bounded: names longer than this are not compared.
size_t distance(std::string_view a, std::string_view b) {
  const size_t n = a.size(), m = b.size();
  std::vector<size_t> prev2(m + 1), prev(m + 1), cur(m + 1);
  for (size_t j = 0; j <= m; ++j) prev[j] = j;
  for (size_t i = 1; i <= n; ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= m; ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) cur[j] = std::min(cur[j], prev2[j - 2] + 1);
    }
    prev2.swap(prev);
    prev.swap(cur);
  }
  return prev[m];
}

}  // namespace

size_t EditDistance(std::string_view a, std::string_view b) { return distance(a, b); }

std::vector<std::string> Nearest(std::string_view name, const std::vector<std::string>& candidates) {
  if (name.empty() || name.size() > 128) return {};
  const size_t limit = std::max<size_t>(1, (name.size() + 2) / 3);
  size_t best = limit + 1;
  std::vector<std::string> out;
  for (const auto& c : candidates) {
    if (c == name || c.size() > 128) continue;
    size_t d = distance(name, c);
    if (d > limit || d > best) continue;
    if (d < best) {
      best = d;
      out.clear();
    }
    if (out.size() < 3 && std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  }
  return out;
}

std::string DidYouMean(std::string_view name, const std::vector<std::string>& candidates) {
  auto near = Nearest(name, candidates);
  if (near.empty()) return "";
  std::string out = "; did you mean ";
  for (size_t i = 0; i < near.size(); ++i) {
    if (i > 0) out += i + 1 == near.size() ? " or " : ", ";
    out += "`" + near[i] + "`";
  }
  return out + "?";
}

}  // namespace llx::compiler
