#include "llx/compiler/diagnostics.h"

#include <algorithm>

namespace llx::compiler {

void Diagnostics::Add(Pos p, std::string message) {
  if (Full()) return;
  const size_t off = std::min(p.offset, src_.size());
  size_t start = 0;
  if (off > 0)
    if (size_t k = src_.rfind('\n', off - 1); k != std::string_view::npos) start = k + 1;
  size_t end = src_.find('\n', start);
  if (end == std::string_view::npos) end = src_.size();
  std::string line(src_.substr(start, end - start));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  list_.push_back(Diagnostic{p.line, p.column, std::move(message), std::move(line)});
  if (Full()) list_.push_back(Diagnostic{p.line, p.column, "too many errors", list_.back().sourceLine});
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
