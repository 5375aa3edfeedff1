// The complete builtin tables of the process against the golden listing builtin_rows.txt: every
// row of the bound-function table (kind, quoted key, handler, label, result type, compile hook)
// and every global function, in the order `llx-run --builtins` prints them. On a difference it
// prints the rows missing from the tables, the rows the listing does not have, and the rows
// whose fields differ.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "llx/builtins/builtins.h"

namespace llx::builtins {
namespace {

constexpr const char* kGolden = "tests/llx/builtins/builtin_rows.txt";

std::vector<std::string> linesOf(std::istream& in) {
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// What identifies a line: the kind and the quoted key of a row, the name of a global function.
std::string identity(const std::string& line) {
  auto first = line.find('\t');
  if (first == std::string::npos) return line;
  auto second = line.find('\t', first + 1);
  return line.substr(0, second);
}

TEST(GoldenRows, TablesMatchTheListing) {
  std::ifstream file(kGolden);
  ASSERT_TRUE(file) << "cannot read " << kGolden << " (run from the project root)";
  auto golden = linesOf(file);

  std::ostringstream written;
  WriteTables(BoundFunctions(), GlobalFunctions(), written);
  std::istringstream in(written.str());
  auto actual = linesOf(in);

  std::map<std::string, std::string> want, have;
  for (const auto& l : golden) want.emplace(identity(l), l);
  for (const auto& l : actual) have.emplace(identity(l), l);

  std::ostringstream missing, extra, differing;
  size_t nMissing = 0, nExtra = 0, nDiffering = 0;
  for (const auto& [id, line] : want) {
    auto it = have.find(id);
    if (it == have.end()) {
      missing << "  " << line << "\n";
      ++nMissing;
    } else if (it->second != line) {
      differing << "  want " << line << "\n  have " << it->second << "\n";
      ++nDiffering;
    }
  }
  for (const auto& [id, line] : have)
    if (!want.count(id)) {
      extra << "  " << line << "\n";
      ++nExtra;
    }

  EXPECT_EQ(nMissing, 0u) << "rows missing from the tables:\n" << missing.str();
  EXPECT_EQ(nExtra, 0u) << "rows not in " << kGolden << ":\n" << extra.str();
  EXPECT_EQ(nDiffering, 0u) << "rows that differ:\n" << differing.str();
  // Same rows: then the order must be the listing's as well (sorted rows, globals as added).
  if (nMissing == 0 && nExtra == 0 && nDiffering == 0) {
    EXPECT_EQ(golden.size(), actual.size()) << "a line appears more than once";
    for (size_t i = 0; i < golden.size() && i < actual.size(); ++i)
      EXPECT_EQ(actual[i], golden[i]) << "line " << i + 1 << " out of order";
  }
}

}  // namespace
}  // namespace llx::builtins
