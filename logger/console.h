// The console writer: turns one log entry into one human-readable line.
//
//   <level mark> <caller> <message> <error=...> <name=value> ...
//
// No time stamp. Parts whose text is empty are left out. Fields are sorted by name with "error"
// first; field names and the error field are coloured from the theme palette.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "logger/writer.h"

namespace logger {

// A field value as the entry holds it: a text, or the JSON text of anything else (numbers,
// booleans, null, raw JSON).
struct Value {
  enum class Kind : unsigned char { Text, JSON };
  Kind kind = Kind::Text;
  std::string text;
};

// One key of an entry. The keys "level", "caller" and "message" are the line's parts, "time"
// is dropped; when a key occurs more than once its last value counts.
struct Field {
  std::string key;
  Value value;
};

class ConsoleWriter {
 public:
  // With compact on, levels are shown as short marks ("→", "!", "x", "DBG", ...).
  ConsoleWriter(Writer& out, bool compact) : out_(out), compact_(compact) {}
  // Formats the entry and hands the line to the output in one write.
  void WriteEntry(std::span<const Field> entry) const;
  void Flush() const { out_.Flush(); }

 private:
  Writer& out_;
  bool compact_;
};

// The whole line, newline included.
std::string FormatConsoleLine(std::span<const Field> entry, bool compact);

// The formatters of the line's parts. A null value stands for a part the entry does not have.
std::string consoleFormatLevel(const Value* level);         // compact marks
std::string consoleDefaultFormatLevel(const Value* level);  // "TRC", "DBG", "INF", ...
std::string consoleDefaultFormatCaller(const Value* caller);
std::string consoleDefaultFormatMessage(const Value* message);
std::string consoleDefaultFormatFieldName(std::string_view name);
std::string consoleDefaultFormatFieldValue(std::string_view text);
std::string consoleDefaultFormatErrFieldName(std::string_view name);
std::string consoleDefaultFormatErrFieldValue(std::string_view text);

// The caller relative to the working directory wd: when wd stands at the front (a plain text
// prefix), it is taken off, and then one "/" if that follows. Other callers stay unchanged.
std::string trimCaller(std::string_view caller, std::string_view wd);

// What a value formatter is given: numbers and other JSON as they are; a text bare, or in double
// quotes with escapes when it holds a blank, a double quote, a backslash or a byte outside
// printable ASCII.
std::string consoleValueText(const Value& v);

}  // namespace logger
