/*
 * Encodes, decodes and renders source ranges. The Add methods copy the existing bytes and append a
 * header and zig-zag varints, so a Range is never changed in place. ExtractNext decodes the first
 * entry and returns the rest, and ExtractAll repeats that until the bytes run out or an entry is
 * malformed. String and ExtractString work from that list of number lists. ExtractString splits
 * the text into lines and writes, per entry, single lines, clipped runs through extractLineRange
 * or column cuts, with writeLine adding line numbers and the column limit; malformed bytes go to
 * the installed reporter.
 */
#include "llx/range.h"

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <optional>

namespace llx {

namespace {

// Read and written atomically, so the reporter can be set while other threads report; null drops
// reports.
std::atomic<RangeErrorReporter> gReporter{nullptr};

void Report(std::string_view message) {
  if (RangeErrorReporter r = gReporter.load(std::memory_order_acquire)) r(message);
}

// Written into, and checked in, the high nibble of each entry's header byte.
constexpr uint8_t kVersion = 1;

// The zig-zag varint of v widened to 64 bits, which for an unsigned v is the varint of 2 x v.
std::string EncodeNumber(uint32_t v) {
  // The shift is done in 64 bits, so the largest input, 2^32-1, still fits, in five bytes. For v =
  // 100, u = 200: the first byte is 0xC8 (low seven bits 0x48 plus the continuation bit) and the
  // second is 0x01.
  uint64_t u = uint64_t{v} << 1;
  std::string out;
  while (u >= 0x80) {
    out += static_cast<char>((u & 0x7f) | 0x80);
    u >>= 7;
  }
  out += static_cast<char>(u);
  return out;
}

// Appends one entry: the header byte, then per pair of numbers a length byte and the numbers.
std::string AppendEntry(const std::string& bytes, std::initializer_list<std::initializer_list<uint32_t>> groups,
                        uint8_t count) {
  // Copies the old bytes, which lets the Add methods stay const. A group of one number leaves
  // enc[1] empty, so its low length nibble is 0: AddLine(5) appends 0x11, 0x10, 0x0A.
  std::string out = bytes;
  out += static_cast<char>((kVersion << 4) | count);
  for (const auto& group : groups) {
    std::string enc[2];
    size_t i = 0;
    for (uint32_t v : group) enc[i++] = EncodeNumber(v);
    out += static_cast<char>((enc[0].size() << 4) | enc[1].size());
    out += enc[0];
    out += enc[1];
  }
  return out;
}

// Reads a zig-zag varint that must end within `b` (at most ten bytes, the tenth 0 or 1) and
// keeps its low 32 bits; bytes after the varint are ignored.
std::optional<uint32_t> DecodeNumber(std::string_view b) {
  // Each byte adds seven bits, least significant first. The tenth byte may only carry the 64th
  // bit. The low bit of u is the sign: even u decodes to u/2, odd u to the complement of u/2, then
  // truncated to 32 bits.
  uint64_t u = 0;
  for (size_t i = 0; i < b.size() && i < 10; ++i) {
    uint8_t c = static_cast<uint8_t>(b[i]);
    if (i == 9 && c > 1) return std::nullopt;
    u |= uint64_t{c & 0x7fu} << (7 * i);
    if (!(c & 0x80)) {
      int64_t n = static_cast<int64_t>(u >> 1);
      if (u & 1) n = ~n;
      return static_cast<uint32_t>(n);
    }
  }
  return std::nullopt;
}

// Zero takes one digit; 9 gives 1, 10 gives 2, 200 gives 3.
size_t DecimalDigits(uint64_t v) {
  size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// Always returns at least one line, and a trailing newline leaves a final empty line: "a\nb\n"
// gives "a", "b" and "".
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// Bytes s..t-1 of `line`, empty when s lies at or beyond t or the line's end.
std::string_view Cut(std::string_view line, uint64_t s, uint64_t t) {
  t = std::min<uint64_t>(t, line.size());
  if (s >= t) return {};
  return line.substr(s, t - s);
}

// Wrapping subtraction for limits that come from callers unchecked.
int64_t Minus(int64_t a, int64_t b) {
  // Unsigned arithmetic makes, for example, 2 subtracted from the lowest int64 wrap instead of
  // overflowing a signed value.
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

}  // namespace

void SetRangeErrorReporter(RangeErrorReporter reporter) {
  gReporter.store(reporter, std::memory_order_release);
}

Range Range::AddLine(uint32_t line) const { return Range(AppendEntry(bytes_, {{line}}, 1)); }

Range Range::AddLineRange(uint32_t start, uint32_t end) const {
  return Range(AppendEntry(bytes_, {{start, end}}, 2));
}

Range Range::AddColumnRange(uint32_t line, uint32_t startColumn, uint32_t endColumn) const {
  return Range(AppendEntry(bytes_, {{line}, {startColumn, endColumn}}, 3));
}

Range Range::AddLineColumnRange(uint32_t startLine, uint32_t endLine, uint32_t startColumn,
                                uint32_t endColumn) const {
  return Range(AppendEntry(bytes_, {{startLine, endLine}, {startColumn, endColumn}}, 4));
}

std::pair<std::vector<uint32_t>, Range> Range::ExtractNext() const {
  // An empty range gives empty numbers and an empty rest, which also ends ExtractAll's loop.
  if (bytes_.empty()) return {};
  const std::string_view b = bytes_;
  const uint8_t head = static_cast<uint8_t>(b[0]);
  if ((head >> 4) != kVersion) {
    Report("failed to extract range, version is unsupported");
    return {};
  }
  const uint8_t k = head & 0xf;
  if (k < 1 || k > 4) {
    Report("failed to extract range, wrong number of entries");
    return {};
  }
  std::vector<uint32_t> numbers;
  size_t pos = 1;
  // Entries of one or two numbers have one length byte; entries of three or four have two.
  const int lengthBytes = k <= 2 ? 1 : 2;
  for (int g = 0; g < lengthBytes; ++g) {
    if (pos >= b.size()) {
      Report("failed to extract range, entry is truncated");
      return {};
    }
    const uint8_t lengths = static_cast<uint8_t>(b[pos++]);
    // A zero nibble means no number. The count of numbers read is not checked against the header's
    // count.
    for (size_t n : {static_cast<size_t>(lengths >> 4), static_cast<size_t>(lengths & 0xf)}) {
      if (n == 0) continue;
      // pos never exceeds the size here, so the subtraction cannot wrap, and a length past the end
      // is caught before substr.
      if (n > b.size() - pos) {
        Report("failed to extract range, entry is truncated");
        return {};
      }
      auto v = DecodeNumber(b.substr(pos, n));
      if (!v) {
        Report("failed to extract range, malformed number");
        return {};
      }
      numbers.push_back(*v);
      pos += n;
    }
  }
  return {std::move(numbers), Range(std::string(b.substr(pos)))};
}

std::vector<std::vector<uint32_t>> Range::ExtractAll() const {
  std::vector<std::vector<uint32_t>> all;
  Range rest = *this;
  // Because a malformed entry leaves an empty rest, the loop ends there. An entry whose length
  // nibbles are all zero gives no numbers but still a rest, so later entries are read.
  while (!rest.IsEmpty()) {
    auto [numbers, next] = rest.ExtractNext();
    if (!numbers.empty()) all.push_back(std::move(numbers));
    rest = std::move(next);
  }
  return all;
}

std::string Range::String() const {
  std::string out;
  for (const auto& e : ExtractAll()) {
    if (!out.empty()) out += ',';
    auto n = [&](size_t i) { return std::to_string(e[i]); };
    // The case follows the count of numbers read. Four numbers are stored as start line, end line,
    // start column, end column but shown as line:column pairs, so AddLineColumnRange(2, 4, 1, 8)
    // gives "2:1-4:8".
    switch (e.size()) {
      case 1: out += n(0); break;
      case 2: out += n(0) + "-" + n(1); break;
      case 3: out += n(0) + ":" + n(1) + "-" + n(2); break;
      default: out += n(0) + ":" + n(2) + "-" + n(1) + ":" + n(3); break;
    }
  }
  return out.empty() ? "undefined" : out;
}

void writeLine(int64_t lineNumber, std::string_view line, const ExtractConfig& cfg,
               std::string& out, bool newline) {
  // A following newline takes one of the MaxColumns bytes. With MaxColumns 10 and a newline the
  // limit is 9, so a 12-byte line becomes its first 6 bytes, "..." and the newline: 10 bytes in
  // all.
  const int64_t limit = newline ? Minus(cfg.MaxColumns, 1) : cfg.MaxColumns;
  if (cfg.ShowLineNumbers && lineNumber >= 0) {
    std::string num = std::to_string(lineNumber);
    if (cfg.maxLineDigits > 0 && static_cast<int64_t>(num.size()) < cfg.maxLineDigits) {
      out.append(static_cast<size_t>(cfg.maxLineDigits) - num.size(), ' ');
    }
    out += num;
    out += ':';
    if (cfg.LineNumberPadding > 0) out.append(static_cast<size_t>(cfg.LineNumberPadding), ' ');
  }
  if (static_cast<int64_t>(line.size()) > limit) {
    // A limit of 3 or less leaves room only for the dots.
    if (limit > 3) out += line.substr(0, static_cast<size_t>(limit - 3));
    out += "...";
  } else {
    out += line;
  }
  if (newline) out += '\n';
}

void extractLineRange(const std::vector<std::string_view>& lines, int64_t start, int64_t end,
                      int64_t limit, const ExtractConfig& cfg, std::string& out) {
  const int64_t n = static_cast<int64_t>(lines.size());
  // Callers keep the indexes inside the text; clip anyway rather than read past it.
  start = std::max<int64_t>(start, 0);
  end = std::min(end, n - 1);
  if (end < start) return;
  auto write = [&](int64_t from, int64_t to) {
    // Line numbers count from 1, and the text's last line gets no newline.
    for (int64_t i = from; i <= to; ++i) writeLine(i + 1, lines[i], cfg, out, i + 1 != n);
  };
  // The limit counts as an unsigned 32-bit number, so a negative one means no limit.
  const int64_t rows = static_cast<uint32_t>(limit);
  // end - start is one less than the number of lines, so a run of exactly limit + 1 lines is still
  // written in full.
  if (rows >= end - start) {
    write(start, end);
    return;
  }
  if (rows == 0) {
    writeLine(-1, "...", cfg, out, true);
    return;
  }
  write(start, start + rows / 2 - 1);
  out += "...\n";
  write(end - (rows + 1) / 2 + 2, end);
}

std::string Range::ExtractString(std::string_view text, ExtractConfig cfg) const {
  const std::vector<std::string_view> lines = SplitLines(text);
  const uint64_t n = lines.size();
  std::string out;
  for (const auto& e : ExtractAll()) {
    const uint64_t f = e[0];
    const uint64_t i = std::max<uint64_t>(f, 1) - 1;
    switch (e.size()) {
      case 1:
        if (f != 0 && i < n) writeLine(static_cast<int64_t>(f), lines[i], cfg, out, f != n);
        break;
      case 2: {
        // E - 1 as unsigned: an end line of 0 reaches the last line.
        const uint64_t last = std::min<uint64_t>(static_cast<uint32_t>(e[1] - 1), n - 1);
        cfg.maxLineDigits = static_cast<int64_t>(DecimalDigits(last + 1));
        extractLineRange(lines, static_cast<int64_t>(i), static_cast<int64_t>(last), cfg.MaxLines, cfg,
                         out);
        break;
      }
      case 3: {
        if (f == 0 || i >= n) break;
        const std::string_view line = lines[i];
        const uint64_t s = e[1] == 0 ? 0 : e[1] - 1;
        out += Cut(line, s, e[2]);
        // A newline follows only when the cut reaches the line's end and the line is not the
        // text's last.
        if (e[2] >= line.size() && f < n) out += '\n';
        break;
      }
      default: {
        const uint64_t endLine = e[1], c1 = e[2], c2 = e[3];
        if (i >= n || endLine == 0) break;
        const std::string_view startText = f == 0 ? std::string_view() : lines[i];
        const uint64_t s = c1 == 0 ? 0 : c1 - 1;
        const uint64_t last = std::min<uint64_t>(endLine - 1, n - 1);
        // A span on one line is a numbered cut, with a newline only when the end column passes the
        // line's end; a start column past the line writes just that newline.
        if (f == endLine) {
          if (s < startText.size()) {
            writeLine(static_cast<int64_t>(f), Cut(startText, s, c2), cfg, out, c2 > startText.size());
          } else if (c2 > startText.size()) {
            out += '\n';
          }
          break;
        }
        cfg.maxLineDigits = static_cast<int64_t>(DecimalDigits(last + 1));
        if (s <= startText.size()) {
          writeLine(static_cast<int64_t>(i + 1), startText.substr(s), cfg, out, f != 0 && f != n);
        }
        if (last > 0) {
          // These are the lines strictly between the first and last: index f is the line after the
          // start line, and last - 1 is the one before the end line. Two rows of MaxLines go to
          // the first and last lines, and Minus keeps that subtraction from overflowing.
          extractLineRange(lines, static_cast<int64_t>(f), static_cast<int64_t>(last - 1),
                           Minus(cfg.MaxLines, 2), cfg, out);
        }
        // An end line past the text writes the whole last line, without a newline, instead of a
        // cut.
        if (endLine > n) {
          writeLine(static_cast<int64_t>(n), lines[n - 1], cfg, out, false);
        } else {
          const std::string_view endText = lines[last];
          writeLine(static_cast<int64_t>(last + 1), Cut(endText, 0, c2), cfg, out,
                    c2 > endText.size() && last + 1 < n);
        }
        break;
      }
    }
  }
  return out;
}

}  // namespace llx
