// The process-wide structured, levelled logger.
//
//   logger::Info().Str("method", "GetData").Err(err).Msg("could not read");
//   logger::Debug().Msgf("Log level set to {}", logger::LevelName(level));
//
// An entry is written when its level is at or above the process-wide level (trace at start).
// Checking the level is one atomic load; a disabled entry allocates nothing and its field calls
// do nothing. Entries go to the process-wide logger, a console writer (console.h) on
// ProcessLogWriter until CliCompactLogger or SetLogger installs another.
//
// A fatal entry writes its line (when its level is enabled), flushes the output and ends the
// process with status 1. A panic entry writes its line and throws PanicError with the message.
// Both do so whatever the level, so code after them never runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "logger/console.h"
#include "logger/writer.h"
#include "utils/error.h"

namespace logger {

enum class Level : std::int8_t {
  Trace = -1,
  Debug = 0,
  Info = 1,
  Warn = 2,
  Error = 3,
  Fatal = 4,
  Panic = 5,
  NoLevel = 6,   // entries without a level; as the process-wide level it silences all others
  Disabled = 7,  // nothing is written
};

// "trace", "debug", "info", "warn", "error", "fatal", "panic", "" (NoLevel), "disabled"; any
// other number in decimal.
std::string LevelName(Level level);
// A level name in any case, the empty text (NoLevel), or a whole number from -128 to 127.
utils::Expected<Level> ParseLevel(std::string_view text);

namespace detail {
inline std::atomic<std::int8_t> globalLevel{static_cast<std::int8_t>(Level::Trace)};
}  // namespace detail

inline Level GlobalLevel() { return static_cast<Level>(detail::globalLevel.load(std::memory_order_relaxed)); }
inline void SetGlobalLevel(Level level) {
  detail::globalLevel.store(static_cast<std::int8_t>(level), std::memory_order_relaxed);
}
// Whether an entry of this level is written.
inline bool Enabled(Level level) {
  return level != Level::Disabled &&
         static_cast<std::int8_t>(level) >= detail::globalLevel.load(std::memory_order_relaxed);
}
// ParseLevel, then SetGlobalLevel; on failure the level stays as it was.
utils::Error SetLevel(std::string_view name);

// Thrown by a panic entry; what() is the entry's message.
class PanicError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Logger;

namespace detail {

// What every entry kind shares: its fields, kept only while the entry is enabled.
class EntryBase {
 public:
  EntryBase(const EntryBase&) = delete;
  EntryBase& operator=(const EntryBase&) = delete;
  EntryBase(EntryBase&&) = default;
  EntryBase& operator=(EntryBase&&) = default;
  bool Enabled() const { return on_; }

 protected:
  EntryBase() = default;
  EntryBase(Level level, std::shared_ptr<const ConsoleWriter> sink, bool on);
  void add(std::string_view key, Value::Kind kind, std::string text);
  // Adds the message (when not empty) and writes the line.
  void write(std::string_view message);
  void flush() const;

  bool on_ = false;
  std::shared_ptr<const ConsoleWriter> sink_;
  std::vector<Field> fields_;
};

std::string floatText(double v);
std::string durationText(std::chrono::nanoseconds d);

// The field calls, returning the entry's own type so that chains keep it.
template <class Self>
class Fields : public EntryBase {
 public:
  Self& Str(std::string_view key, std::string_view v) {
    if (on_) add(key, Value::Kind::Text, std::string(v));
    return self();
  }
  Self& Int(std::string_view key, std::int64_t v) {
    if (on_) add(key, Value::Kind::JSON, std::to_string(v));
    return self();
  }
  Self& Uint64(std::string_view key, std::uint64_t v) {
    if (on_) add(key, Value::Kind::JSON, std::to_string(v));
    return self();
  }
  Self& Bool(std::string_view key, bool v) {
    if (on_) add(key, Value::Kind::JSON, v ? "true" : "false");
    return self();
  }
  // The fewest digits that read back as the same number, positional unless the exponent is below
  // -4 or at least 21 ("0.0001", "1e-05", "1e+21"); NaN and infinities as "NaN", "+Inf", "-Inf".
  Self& Float64(std::string_view key, double v) {
    if (on_) {
      std::string t = floatText(v);
      bool word = t == "NaN" || t == "+Inf" || t == "-Inf";
      add(key, word ? Value::Kind::Text : Value::Kind::JSON, std::move(t));
    }
    return self();
  }
  // Milliseconds, as a number (fractions allowed).
  Self& Dur(std::string_view key, std::chrono::nanoseconds d) {
    if (on_) add(key, Value::Kind::JSON, durationText(d));
    return self();
  }
  // The field "error" with the error's text; nothing for no error.
  Self& Err(const utils::Error& err) { return AnErr("error", err); }
  Self& AnErr(std::string_view key, const utils::Error& err) {
    if (on_ && err) add(key, Value::Kind::Text, err.Message());
    return self();
  }
  // A value given as JSON text (a record, a list); shown as that text.
  Self& RawJSON(std::string_view key, std::string_view json) {
    if (on_) add(key, Value::Kind::JSON, std::string(json));
    return self();
  }
  // The caller's source position, shown relative to the working directory.
  Self& Caller(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    if (on_) add("caller", Value::Kind::Text, std::string(file) + ":" + std::to_string(line));
    return self();
  }

 protected:
  Fields() = default;
  Fields(Level level, std::shared_ptr<const ConsoleWriter> sink, bool on) : EntryBase(level, std::move(sink), on) {}
  Self& self() { return static_cast<Self&>(*this); }
};

}  // namespace detail

// An entry of trace, debug, info, warn or error level (or any level through WithLevel).
class Event : public detail::Fields<Event> {
 public:
  // A disabled entry.
  Event() = default;
  // Writes the entry with the message.
  void Msg(std::string_view message) { write(message); }
  template <class... A>
  void Msgf(fmt::format_string<A...> format, A&&... args) {
    if (on_) write(fmt::format(format, std::forward<A>(args)...));
  }
  // Writes the entry without a message.
  void Send() { write({}); }

 private:
  friend class Logger;
  Event(Level level, std::shared_ptr<const ConsoleWriter> sink, bool on) : Fields(level, std::move(sink), on) {}
};

// A fatal entry: writes, flushes and ends the process with status 1.
class FatalEvent : public detail::Fields<FatalEvent> {
 public:
  [[noreturn]] void Msg(std::string_view message);
  template <class... A>
  [[noreturn]] void Msgf(fmt::format_string<A...> format, A&&... args) {
    Msg(on_ ? fmt::format(format, std::forward<A>(args)...) : std::string());
  }
  [[noreturn]] void Send() { Msg({}); }

 private:
  friend class Logger;
  FatalEvent(Level level, std::shared_ptr<const ConsoleWriter> sink, bool on) : Fields(level, std::move(sink), on) {}
};

// A panic entry: writes and throws PanicError carrying the message.
class PanicEvent : public detail::Fields<PanicEvent> {
 public:
  [[noreturn]] void Msg(std::string_view message);
  template <class... A>
  [[noreturn]] void Msgf(fmt::format_string<A...> format, A&&... args) {
    Msg(fmt::format(format, std::forward<A>(args)...));
  }
  [[noreturn]] void Send() { Msg({}); }

 private:
  friend class Logger;
  PanicEvent(Level level, std::shared_ptr<const ConsoleWriter> sink, bool on) : Fields(level, std::move(sink), on) {}
};

// A logger: where its entries go and how they look. Cheap to copy. A default-made logger writes
// nothing.
class Logger {
 public:
  Logger() = default;

  Event Trace() const { return WithLevel(Level::Trace); }
  Event Debug() const { return WithLevel(Level::Debug); }
  Event Info() const { return WithLevel(Level::Info); }
  Event Warn() const { return WithLevel(Level::Warn); }
  Event Error() const { return WithLevel(Level::Error); }
  FatalEvent Fatal() const;
  PanicEvent Panic() const;
  // An entry of any level, written as such; a fatal or panic level here neither ends the process
  // nor throws. NoLevel gives an entry without a level.
  Event WithLevel(Level level) const;

 private:
  friend Logger NewConsoleWriter(Writer& out, bool compact);
  std::shared_ptr<const ConsoleWriter> sink_;
};

// A logger whose entries are console lines on out (which must outlive it). With compact on, the
// level is shown as a short mark.
Logger NewConsoleWriter(Writer& out, bool compact);
// Makes the compact console logger on out the process-wide logger.
void CliCompactLogger(Writer& out);

// The process-wide logger.
Logger Get();
void SetLogger(Logger l);

inline Event Trace() { return Enabled(Level::Trace) ? Get().Trace() : Event(); }
inline Event Debug() { return Enabled(Level::Debug) ? Get().Debug() : Event(); }
inline Event Info() { return Enabled(Level::Info) ? Get().Info() : Event(); }
inline Event Warn() { return Enabled(Level::Warn) ? Get().Warn() : Event(); }
inline Event Error() { return Enabled(Level::Error) ? Get().Error() : Event(); }
inline FatalEvent Fatal() { return Get().Fatal(); }
inline PanicEvent Panic() { return Get().Panic(); }
inline Event WithLevel(Level level) { return Enabled(level) ? Get().WithLevel(level) : Event(); }

// A trace entry "logger.FuncDur>" with the fields "func" (name) and "took" (time since start).
void FuncDur(std::chrono::steady_clock::time_point start, std::string_view name);

}  // namespace logger
