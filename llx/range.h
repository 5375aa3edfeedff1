// Source ranges: the value of the range kind, a compact byte string listing places in a source
// text (single lines, line ranges, column ranges on a line, spans from one line and column to
// another). Ranges are built by appending entries, read back entry by entry, shown as text
// ("3-200", "7:3-10", ...) and used to cut the places they name out of a text for display.
// Lines and columns count from 1; end lines and end columns are inclusive.
//
// Entry layout: one byte (high nibble: format version 1; low nibble: count k of numbers, 1..4),
// a length byte (high nibble: byte length of the next number, low nibble: of the one after it,
// 0 for none) and those numbers, and for k of 3 or 4 a second length byte with its numbers.
// Numbers are unsigned 32-bit values written as zig-zag varints (the LEB128 varint of 2 x v).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace llx {

// Where malformed ranges are reported, at error level. The process installs its logger here at
// start-up; without one the reports are dropped. Safe to call from any thread.
using RangeErrorReporter = void (*)(std::string_view message);
void SetRangeErrorReporter(RangeErrorReporter reporter);

// Settings of Range::ExtractString.
struct ExtractConfig {
  int64_t MaxLines = 0;    // the most rows one line range may take
  int64_t MaxColumns = 0;  // the most bytes of one written line, newline included
  bool ShowLineNumbers = false;
  int64_t LineNumberPadding = 0;  // spaces after a line number
  // Internal: width to which line numbers are right-aligned (0: none). Callers leave it 0.
  int64_t maxLineDigits = 0;
};

class Range {
 public:
  Range() = default;
  explicit Range(std::string bytes) : bytes_(std::move(bytes)) {}

  const std::string& Bytes() const { return bytes_; }
  bool IsEmpty() const { return bytes_.empty(); }

  // Each returns a new range: this one's entries and then the new entry.
  Range AddLine(uint32_t line) const;
  Range AddLineRange(uint32_t start, uint32_t end) const;
  Range AddColumnRange(uint32_t line, uint32_t startColumn, uint32_t endColumn) const;
  Range AddLineColumnRange(uint32_t startLine, uint32_t endLine, uint32_t startColumn,
                           uint32_t endColumn) const;

  // The numbers of the first entry and the range after it. A malformed entry gives no numbers
  // and an empty rest; it never reads past the range's bytes.
  std::pair<std::vector<uint32_t>, Range> ExtractNext() const;
  // The number lists of all entries up to the first malformed one; entries without numbers are
  // dropped.
  std::vector<std::vector<uint32_t>> ExtractAll() const;

  // "5,3-200,7:3-10,2:1-4:8"; "undefined" when there are no entries.
  std::string String() const;

  // The parts of `text` that the range names, one entry after the other.
  std::string ExtractString(std::string_view text, ExtractConfig cfg) const;

  bool operator==(const Range&) const = default;

 private:
  std::string bytes_;
};

// Writes one line (under `lineNumber` when it is 0 or more and numbers are shown), cut to the
// column limit, and a newline when `newline` is set.
void writeLine(int64_t lineNumber, std::string_view line, const ExtractConfig& cfg,
               std::string& out, bool newline);
// Writes the lines with indexes start..end (from 0), at most `limit` rows: a longer run keeps its
// head and tail around a row of "...". A negative limit means no limit.
void extractLineRange(const std::vector<std::string_view>& lines, int64_t start, int64_t end,
                      int64_t limit, const ExtractConfig& cfg, std::string& out);

}  // namespace llx
