/*
 * Implements levels, entries and the process-wide logger. An entry collects fields only while it
 * is enabled; write appends the message and passes the fields to the console writer once. The
 * global logger sits behind a shared mutex, is built during static initialization on
 * ProcessLogWriter, and is copied out on each Get.
 */
#include "logger/logger.h"

#include <unistd.h>

#include "utils/strconv.h"
#include "utils/sync.h"

namespace logger {

std::string LevelName(Level level) {
  switch (level) {
    case Level::Trace: return "trace";
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
    case Level::Fatal: return "fatal";
    case Level::Panic: return "panic";
    case Level::NoLevel: return "";
    case Level::Disabled: return "disabled";
  }
  // Only values outside the named enumerators reach this line: 9 gives "9".
  return std::to_string(static_cast<int>(level));
}

utils::Expected<Level> ParseLevel(std::string_view text) {
  std::string lower(text);
  // Only ASCII letters are lowered, so "WARN" matches "warn"; the empty text matches NoLevel's
  // empty name.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (Level l : {Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error, Level::Fatal, Level::Panic,
                  Level::NoLevel, Level::Disabled}) {
    if (lower == LevelName(l)) return l;
  }
  // The original text is read in base 10 and must fit 8 bits: "-1" gives Trace, and "9" gives a
  // level without a name.
  if (auto n = utils::ParseInt(text, 10, 8)) return static_cast<Level>(*n);
  return utils::Error::New("unknown log level \"" + std::string(text) + "\"");
}

utils::Error SetLevel(std::string_view name) {
  auto level = ParseLevel(name);
  if (!level) return level.error();
  SetGlobalLevel(*level);
  return {};
}

namespace detail {

EntryBase::EntryBase(Level level, std::shared_ptr<const ConsoleWriter> sink, bool on)
    : on_(on && sink != nullptr), sink_(std::move(sink)) {
  if (!on_) return;
  fields_.reserve(6);
  if (level != Level::NoLevel) add("level", Value::Kind::Text, LevelName(level));
}

void EntryBase::add(std::string_view key, Value::Kind kind, std::string text) {
  fields_.push_back(Field{std::string(key), Value{kind, std::move(text)}});
}

void EntryBase::write(std::string_view message) {
  if (!on_) return;
  // Because this is cleared before writing, a second Msg or Send on the same entry does nothing.
  on_ = false;  // an entry is written once
  if (!message.empty()) add("message", Value::Kind::Text, std::string(message));
  sink_->WriteEntry(fields_);
}

void EntryBase::flush() const {
  if (sink_) sink_->Flush();
  // ProcessLogWriter is flushed too, even when the sink writes elsewhere.
  ProcessLogWriter().Flush();
}

std::string floatText(double v) { return utils::FormatFloatV(v); }

// Nanoseconds to milliseconds: 1500000 ns gives 1.5.
std::string durationText(std::chrono::nanoseconds d) { return floatText(static_cast<double>(d.count()) / 1e6); }

}  // namespace detail

void FatalEvent::Msg(std::string_view message) {
  write(message);
  // The flush and _exit happen even when the entry was disabled and write did nothing; _exit skips
  // static destructors and atexit handlers.
  flush();
  ::_exit(1);
}

void PanicEvent::Msg(std::string_view message) {
  write(message);
  throw PanicError(std::string(message));
}

FatalEvent Logger::Fatal() const { return FatalEvent(Level::Fatal, sink_, Enabled(Level::Fatal)); }

PanicEvent Logger::Panic() const { return PanicEvent(Level::Panic, sink_, Enabled(Level::Panic)); }

Event Logger::WithLevel(Level level) const { return Event(level, sink_, Enabled(level)); }

Logger NewConsoleWriter(Writer& out, bool compact) {
  Logger l;
  l.sink_ = std::make_shared<const ConsoleWriter>(out, compact);
  return l;
}

namespace {

struct Global {
  utils::SharedMutex mu;
  Logger logger SYNC_GUARDED_BY(mu);
};

Global& global() {
  // Never destroyed, like ProcessLogWriter.
  static Global* g = [] {
    auto* made = new Global;
    utils::WriterLock lock(made->mu);
    made->logger = NewConsoleWriter(ProcessLogWriter(), true);
    return made;
  }();
  return *g;
}

// Makes the global logger during static initialization rather than on the first Get.
[[maybe_unused]] const bool loggerMadeAtStart = (global(), true);

}  // namespace

Logger Get() {
  Global& g = global();
  utils::SharedLock l(g.mu);
  // The copy shares the sink, so a caller goes on using the old sink after SetLogger.
  return g.logger;
}

void SetLogger(Logger l) {
  Global& g = global();
  utils::WriterLock lock(g.mu);
  g.logger = std::move(l);
}

void CliCompactLogger(Writer& out) { SetLogger(NewConsoleWriter(out, true)); }

void FuncDur(std::chrono::steady_clock::time_point start, std::string_view name) {
  Event e = Trace();
  if (!e.Enabled()) return;
  e.Str("func", name).Dur("took", std::chrono::steady_clock::now() - start).Msg("logger.FuncDur>");
}

}  // namespace logger
