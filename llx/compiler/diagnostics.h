// Source positions and the list of compile errors every phase adds to, with the nearest-name
// suggestions of "did you mean" texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "llx/compiler/options.h"

namespace llx::compiler {

struct Pos {
  int line = 1;
  int column = 1;
  size_t offset = 0;
};

class Diagnostics {
 public:
  // A query with this many errors stops compiling: the rest would mostly repeat them.
  static constexpr size_t kMaxErrors = 100;
  // An error's source line is shown this many characters either side of the error at most.
  static constexpr int kContext = 60;

  explicit Diagnostics(std::string_view src) : src_(src) {}
  void Add(Pos p, std::string message);
  bool Full() const { return list_.size() >= kMaxErrors; }
  bool Empty() const { return list_.empty(); }
  // In source order.
  std::vector<Diagnostic> Take();

 private:
  std::string_view src_;
  std::vector<Diagnostic> list_;
};

// Edit distance, a swap of neighbours counting one.
size_t EditDistance(std::string_view a, std::string_view b);
// The candidates nearest to `name` (edit distance, a swap of neighbours counting one), when near
// enough to be a likely typo; at most three, in the order given.
std::vector<std::string> Nearest(std::string_view name, const std::vector<std::string>& candidates);
// "; did you mean `a`?" / "; did you mean `a` or `b`?", or "" without suggestions.
std::string DidYouMean(std::string_view name, const std::vector<std::string>& candidates);

}  // namespace llx::compiler
