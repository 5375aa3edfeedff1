/*
 * Formats one log entry into one console line. FormatConsoleLine takes the level, caller and
 * message out by key, sorts and deduplicates the other fields, then joins the parts through the
 * per-part formatters. ConsoleWriter hands the finished line to its writer in one write.
 */
#include "logger/console.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <vector>

#include "cli/theme/colors/colors.h"
#include "utils/strconv.h"

namespace logger {
namespace {

// Palette slots the console writer uses.
constexpr int kSlotDebug = 1;
constexpr int kSlotFieldName = 1;
constexpr int kSlotTrace = 2;
constexpr int kSlotError = 4;
constexpr int kSlotWarn = 8;
constexpr int kSlotInfo = 10;

// One row per known level name: the compact mark, which the palette slot colours, and the
// three-letter form used otherwise.
struct Mark {
  std::string_view name;
  std::string_view compact;
  std::string_view plain;
  int slot;
};

constexpr std::array<Mark, 7> kMarks = {{
    {"trace", "TRC", "TRC", kSlotTrace},
    {"debug", "DBG", "DBG", kSlotDebug},
    {"info", "\u2192", "INF", kSlotInfo},
    {"warn", "!", "WRN", kSlotWarn},
    {"error", "x", "ERR", kSlotError},
    {"fatal", "FTL", "FTL", kSlotError},
    {"panic", "PNC", "PNC", kSlotError},
}};

// A level value that is not a text: its text upper-cased, at most three characters.
std::string nonTextLevel(const Value& v) {
  std::string s;
  int chars = 0;
  for (char c : v.text) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so only the others are counted; the
    // loop stops at the first byte of a fourth character. Upper-casing is done byte by byte.
    bool starts = (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    if (starts && ++chars > 3) break;
    s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return s;
}

bool needsQuote(std::string_view s) {
  for (unsigned char c : s) {
    // The space is tested on its own because the range check lets 0x20 through.
    if (c < 0x20 || c > 0x7e || c == ' ' || c == '\\' || c == '"') return true;
  }
  return false;
}

std::string workingDirectory(bool& ok) {
  std::vector<char> buf(256);
  // Starts at 256 bytes and doubles while getcwd reports ERANGE; the last try is 2 MiB, made after
  // 1 MiB has passed the size check once.
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) {
      ok = true;
      return std::string(buf.data());
    }
    if (errno != ERANGE || buf.size() > (1u << 20)) {
      ok = false;
      return {};
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

std::string consoleValueText(const Value& v) {
  if (v.kind == Value::Kind::Text && needsQuote(v.text)) return utils::Quote(v.text);
  return v.text;
}

std::string consoleFormatLevel(const Value* level) {
  if (!level) return "???";
  if (level->kind != Value::Kind::Text) return nonTextLevel(*level);
  for (const Mark& m : kMarks) {
    if (level->text == m.name) return colors::Slot(m.slot).Render(m.compact);
  }
  return "???";
}

std::string consoleDefaultFormatLevel(const Value* level) {
  if (!level) return "???";
  if (level->kind != Value::Kind::Text) return nonTextLevel(*level);
  for (const Mark& m : kMarks) {
    if (level->text == m.name) return std::string(m.plain);
  }
  return "???";
}

std::string trimCaller(std::string_view caller, std::string_view wd) {
  // The "/" goes only with the directory, so that a caller outside it stays as it is.
  if (caller.substr(0, wd.size()) == wd) {
    caller.remove_prefix(wd.size());
    if (!caller.empty() && caller.front() == '/') caller.remove_prefix(1);
  }
  return std::string(caller);
}

std::string consoleDefaultFormatCaller(const Value* caller) {
  if (!caller || caller->kind != Value::Kind::Text || caller->text.empty()) return {};
  bool ok = false;
  // The working directory is read on every call, so a change of directory shows in the next line;
  // when it cannot be read, the caller is kept whole.
  std::string wd = workingDirectory(ok);
  if (!ok) return caller->text;
  return trimCaller(caller->text, wd);
}

std::string consoleDefaultFormatMessage(const Value* message) { return message ? message->text : std::string(); }

std::string consoleDefaultFormatFieldName(std::string_view name) {
  return colors::Slot(kSlotFieldName).Render(std::string(name) + "=");
}

std::string consoleDefaultFormatFieldValue(std::string_view text) { return std::string(text); }

std::string consoleDefaultFormatErrFieldName(std::string_view name) {
  return colors::Slot(kSlotError).Render(std::string(name) + "=");
}

std::string consoleDefaultFormatErrFieldValue(std::string_view text) { return colors::Slot(kSlotError).Render(text); }

std::string FormatConsoleLine(std::span<const Field> entry, bool compact) {
  static constexpr std::string_view kErrorKey = "error";
  const Value* level = nullptr;
  const Value* caller = nullptr;
  const Value* message = nullptr;
  std::vector<const Field*> fields;
  fields.reserve(entry.size());
  // For level, caller and message a later field replaces the pointer of an earlier one, so the
  // last occurrence counts, as it does for the other fields.
  for (const Field& f : entry) {
    if (f.key == "level") {
      level = &f.value;
    } else if (f.key == "caller") {
      caller = &f.value;
    } else if (f.key == "message") {
      message = &f.value;
    } else if (f.key != "time") {
      fields.push_back(&f);
    }
  }
  // By name, "error" first; of repeated names the last value stays.
  std::stable_sort(fields.begin(), fields.end(), [](const Field* a, const Field* b) {
    bool ae = a->key == kErrorKey, be = b->key == kErrorKey;
    if (ae != be) return ae;
    return a->key < b->key;
  });
  std::vector<const Field*> unique;
  unique.reserve(fields.size());
  for (const Field* f : fields) {
    if (!unique.empty() && unique.back()->key == f->key) {
      unique.back() = f;
    } else {
      unique.push_back(f);
    }
  }

  std::string line;
  // Adds a space only between non-empty parts, so a missing caller leaves no double blank.
  auto part = [&line](const std::string& text) {
    if (text.empty()) return;
    if (!line.empty()) line += ' ';
    line += text;
  };
  part(compact ? consoleFormatLevel(level) : consoleDefaultFormatLevel(level));
  part(consoleDefaultFormatCaller(caller));
  part(consoleDefaultFormatMessage(message));
  // One space between the head and the fields; none when the head is empty.
  if (!unique.empty() && !line.empty()) line += ' ';
  for (std::size_t i = 0; i < unique.size(); ++i) {
    const Field& f = *unique[i];
    if (i > 0) line += ' ';
    std::string text = consoleValueText(f.value);
    if (f.key == kErrorKey) {
      line += consoleDefaultFormatErrFieldName(f.key);
      line += consoleDefaultFormatErrFieldValue(text);
    } else {
      line += consoleDefaultFormatFieldName(f.key);
      line += consoleDefaultFormatFieldValue(text);
    }
  }
  line += '\n';
  return line;
}

void ConsoleWriter::WriteEntry(std::span<const Field> entry) const { out_.Write(FormatConsoleLine(entry, compact_)); }

}  // namespace logger
