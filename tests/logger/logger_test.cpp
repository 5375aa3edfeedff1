/*
 * Drives the process-wide logger end to end: events built with Str, Int, Err and the other field
 * calls pass the global level filter into a compact console writer whose output a CaptureWriter
 * keeps. LoggerTest installs that logger at level trace with colours off, and TearDown restores
 * the logger, level and profile read when the fixture was built, so tests may change all three.
 * Level parsing and naming are tested alone, and death tests check that a fatal entry flushes a
 * paused buffered writer, writes its line and exits with status 1 even when the line is filtered
 * out.
 */
#include "logger/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "cli/theme/colors/colors.h"
#include "tests/logger/capture.h"

namespace {

using logger::Level;
using logger_test::CaptureWriter;
using testing::HasSubstr;
using testing::Not;

// Installs a compact console logger on a capture writer, without colours, at level trace; puts
// everything back afterwards.
class LoggerTest : public testing::Test {
 protected:
  // Profile and level are set first; CliCompactLogger then points the process-wide logger at out_,
  // so everything a test logs lands there.
  void SetUp() override {
    colors::SetProfile(colors::Profile::Ascii);
    logger::SetGlobalLevel(Level::Trace);
    logger::CliCompactLogger(out_);
  }
  void TearDown() override {
    logger::SetLogger(savedLogger_);
    logger::SetGlobalLevel(savedLevel_);
    colors::SetProfile(savedProfile_);
  }
  std::string text() const { return out_.Text(); }

  CaptureWriter out_;

 private:
  // Member initialisers run when the fixture is constructed, before SetUp replaces these values,
  // so TearDown restores the state the test started from.
  logger::Logger savedLogger_ = logger::Get();
  Level savedLevel_ = logger::GlobalLevel();
  colors::Profile savedProfile_ = colors::CurrentProfile();
};

TEST_F(LoggerTest, EachLevelWritesItsMark) {
  logger::Trace().Msg("t");
  logger::Debug().Msg("d");
  logger::Info().Msg("i");
  logger::Warn().Msg("w");
  logger::Error().Msg("e");
  logger::WithLevel(Level::Fatal).Msg("f");  // through WithLevel: written, no exit
  logger::WithLevel(Level::Panic).Msg("p");  // written, no throw
  logger::WithLevel(Level::NoLevel).Msg("n");
  EXPECT_EQ(out_.Writes(), (std::vector<std::string>{"TRC t\n", "DBG d\n", "\u2192 i\n", "! w\n", "x e\n", "FTL f\n",
                                                     "PNC p\n", "??? n\n"}));
}

// Each case clears the capture and must produce exactly one write. Fields print sorted with error
// first whatever the call order. 1e21 and 1e-7 get an exponent while 1e20 and 1e-4 are written in
// full; NaN and infinities print as NaN, +Inf and -Inf. Durations print in milliseconds: 1500
// microseconds gives 1.5, 2 seconds gives 2000. An empty utils::Error adds no field and Msg("")
// adds no message.
TEST_F(LoggerTest, FieldsOfEveryKind) {
  struct Case {
    std::function<void()> log;
    std::string want;
  };
  const Case cases[] = {
      {[] { logger::Info().Str("name", "x").Int("id", 3).Msg("msg"); }, "\u2192 msg id=3 name=x\n"},
      {[] { logger::Info().Str("k", "two words").Send(); }, "\u2192 k=\"two words\"\n"},
      {[] { logger::Info().Int("n", std::numeric_limits<std::int64_t>::min()).Send(); },
       "\u2192 n=-9223372036854775808\n"},
      {[] { logger::Info().Uint64("ref", std::numeric_limits<std::uint64_t>::max()).Send(); },
       "\u2192 ref=18446744073709551615\n"},
      {[] { logger::Info().Bool("t", true).Bool("f", false).Send(); }, "\u2192 f=false t=true\n"},
      {[] { logger::Info().Float64("a", 0.1).Float64("b", 100).Float64("c", -2.5).Send(); }, "\u2192 a=0.1 b=100 c=-2.5\n"},
      {[] { logger::Info().Float64("big", 1e21).Float64("small", 1e-7).Send(); }, "\u2192 big=1e+21 small=1e-07\n"},
      {[] { logger::Info().Float64("big", 1e20).Float64("small", 1e-4).Send(); },
       "\u2192 big=100000000000000000000 small=0.0001\n"},
      {[] {
         logger::Info()
             .Float64("nan", std::nan(""))
             .Float64("pinf", INFINITY)
             .Float64("ninf", -INFINITY)
             .Send();
       },
       "\u2192 nan=NaN ninf=-Inf pinf=+Inf\n"},
      {[] { logger::Info().Dur("took", std::chrono::microseconds(1500)).Send(); }, "\u2192 took=1.5\n"},
      {[] { logger::Info().Dur("took", std::chrono::seconds(2)).Send(); }, "\u2192 took=2000\n"},
      {[] { logger::Error().Err(utils::Error::New("boom")).Msg("unable to hash upstream config"); },
       "x unable to hash upstream config error=boom\n"},
      {[] { logger::Error().Err(utils::Error::New("no route to host")).Send(); }, "x error=\"no route to host\"\n"},
      {[] { logger::Warn().Err(utils::Error()).Str("method", "GetData").Send(); }, "! method=GetData\n"},
      {[] { logger::Warn().AnErr("cause", utils::Error::New("bad")).Send(); }, "! cause=bad\n"},
      {[] { logger::Info().RawJSON("target", R"({"name":"fortios"})").Send(); }, "\u2192 target={\"name\":\"fortios\"}\n"},
      {[] { logger::Error().Str("b", "2").Str("a", "1").Err(utils::Error::New("e")).Msg("m"); }, "x m error=e a=1 b=2\n"},
      {[] { logger::Debug().Msgf("Log level set to {}", "debug"); }, "DBG Log level set to debug\n"},
      {[] { logger::Info().Msg(""); }, "\u2192\n"},
  };
  for (const Case& c : cases) {
    out_.Clear();
    c.log();
    EXPECT_EQ(out_.Writes(), std::vector<std::string>{c.want});
  }
}

// The caller is trimmed against the working directory when the entry is written, so the test moves
// to the directory above this file's folder, logs, and moves back before asserting. __LINE__ + 1
// names the line of the Caller() call, and the ASSERT guards the need for an absolute __FILE__.
TEST_F(LoggerTest, CallerIsShownRelativeToTheWorkingDirectory) {
  std::filesystem::path file = __FILE__;
  ASSERT_TRUE(file.is_absolute());
  std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(file.parent_path().parent_path());
  int line = __LINE__ + 1;
  logger::Info().Caller().Msg("here");
  std::filesystem::current_path(before);
  EXPECT_EQ(text(), "\u2192 logger/" + file.filename().string() + ":" + std::to_string(line) + " here\n");
}

TEST_F(LoggerTest, LevelsBelowTheProcessWideLevelAreFiltered) {
  struct Case {
    Level global;
    std::string want;
  };
  const Case cases[] = {
      {Level::Trace, "TRC t\nDBG d\n\u2192 i\n! w\nx e\n??? n\n"},
      {Level::Debug, "DBG d\n\u2192 i\n! w\nx e\n??? n\n"},
      {Level::Info, "\u2192 i\n! w\nx e\n??? n\n"},
      {Level::Warn, "! w\nx e\n??? n\n"},
      {Level::Error, "x e\n??? n\n"},
      {Level::Fatal, "??? n\n"},
      {Level::NoLevel, "??? n\n"},
      {Level::Disabled, ""},
      {static_cast<Level>(-100), "??? -50\nTRC t\nDBG d\n\u2192 i\n! w\nx e\n??? n\n"},
  };
  for (const Case& c : cases) {
    out_.Clear();
    logger::SetGlobalLevel(c.global);
    logger::WithLevel(static_cast<Level>(-50)).Msg("-50");
    logger::Trace().Msg("t");
    logger::Debug().Msg("d");
    logger::Info().Msg("i");
    logger::Warn().Msg("w");
    logger::Error().Msg("e");
    logger::WithLevel(Level::NoLevel).Msg("n");
    logger::WithLevel(Level::Disabled).Msg("never");
    EXPECT_EQ(text(), c.want) << "level " << logger::LevelName(c.global);
  }
}

// A filtered event reports Enabled() as false and ignores its field calls, Msg and Msgf, so
// nothing reaches the capture.
TEST_F(LoggerTest, DisabledEntriesDoNothing) {
  logger::SetGlobalLevel(Level::Warn);
  logger::Event e = logger::Info();
  EXPECT_FALSE(e.Enabled());
  e.Str("k", "v").Err(utils::Error::New("e")).Msg("m");
  logger::Debug().Msgf("{}", 1);
  EXPECT_TRUE(logger::Warn().Enabled());
  EXPECT_EQ(text(), "");
}

// An event is written at most once: after Msg has sent it, another Msg or a Send on the same
// object adds nothing.
TEST_F(LoggerTest, AnEntryIsWrittenOnce) {
  logger::Event e = logger::Info();
  e.Str("k", "v").Msg("once");
  e.Msg("twice");
  e.Send();
  EXPECT_EQ(text(), "\u2192 once k=v\n");
}

// NewConsoleWriter with compact off gives a standalone Logger whose marks are INF, WRN and ERR and
// whose output goes only to its own writer. A default-constructed Logger has no output; the test
// only checks that logging through it returns normally.
TEST_F(LoggerTest, NonCompactAndStandaloneLoggers) {
  CaptureWriter other;
  logger::Logger plain = logger::NewConsoleWriter(other, false);
  plain.Info().Str("a", "1").Msg("m");
  plain.Warn().Send();
  plain.Error().Send();
  EXPECT_EQ(other.Text(), "INF m a=1\nWRN\nERR\n");
  EXPECT_EQ(text(), "");  // the process-wide logger was not involved

  logger::Logger none;
  none.Error().Msg("goes nowhere");
}

// Colours follow the profile in force when the entry is written, not the Ascii profile set when
// SetUp installed the logger.
TEST_F(LoggerTest, ColoursFollowTheProfile) {
  colors::SetProfile(colors::Profile::ANSI256);
  logger::Info().Int("id", 3).Str("name", "x").Msg("msg");
  EXPECT_EQ(text(), "\x1b[38;5;78m\u2192\x1b[0m msg \x1b[38;5;75mid=\x1b[0m3 \x1b[38;5;75mname=\x1b[0mx\n");
}

// FuncDur logs at trace with the message "logger.FuncDur>" and func and took fields; the regex
// accepts any number form since the elapsed time varies. At global level warn it writes nothing.
TEST_F(LoggerTest, FuncDur) {
  auto start = std::chrono::steady_clock::now();
  logger::FuncDur(start, "step");
  EXPECT_THAT(text(), testing::MatchesRegex("TRC logger\\.FuncDur> func=step took=[0-9.e+-]+\n"));

  out_.Clear();
  logger::SetGlobalLevel(Level::Warn);
  logger::FuncDur(start, "step");
  EXPECT_EQ(text(), "");
}

// Panic writes its line, fields included, then throws PanicError whose what() holds only the
// message. With the level Disabled the line is dropped but the throw still happens, with the Msgf
// text formatted into what().
TEST_F(LoggerTest, PanicWritesAndThrows) {
  try {
    logger::Panic().Str("k", "v").Msg("boom");
    FAIL() << "no exception";
  } catch (const logger::PanicError& e) {
    EXPECT_STREQ(e.what(), "boom");
  }
  EXPECT_EQ(text(), "PNC boom k=v\n");

  // Even when the level hides the line, the panic happens.
  out_.Clear();
  logger::SetGlobalLevel(Level::Disabled);
  // EXPECT_THROW checks only the type, so the call is repeated in a try block to read what().
  EXPECT_THROW(logger::Panic().Msgf("code {}", 7), logger::PanicError);
  try {
    logger::Panic().Msgf("code {}", 7);
  } catch (const logger::PanicError& e) {
    EXPECT_STREQ(e.what(), "code 7");
  }
  EXPECT_EQ(text(), "");
}

// Level names are accepted in any letter case and an empty string gives NoLevel. Decimal integers
// with an optional sign from -128 to 127 map straight onto Level values, such as 3 to Error and -1
// to Trace. Anything else, leading spaces, fractions, hex, a bare sign, "warning" or a number out
// of range, fails with unknown log level and the input in quotes.
TEST(LevelTest, ParseLevel) {
  struct Case {
    std::string text;
    bool ok;
    Level want;
  };
  const Case cases[] = {
      {"trace", true, Level::Trace},
      {"debug", true, Level::Debug},
      {"info", true, Level::Info},
      {"warn", true, Level::Warn},
      {"error", true, Level::Error},
      {"fatal", true, Level::Fatal},
      {"panic", true, Level::Panic},
      {"disabled", true, Level::Disabled},
      {"", true, Level::NoLevel},
      {"INFO", true, Level::Info},
      {"Warn", true, Level::Warn},
      {"DISABLED", true, Level::Disabled},
      {"3", true, Level::Error},
      {"-1", true, Level::Trace},
      {"+2", true, Level::Warn},
      {"127", true, static_cast<Level>(127)},
      {"-128", true, static_cast<Level>(-128)},
      {"128", false, {}},
      {"-129", false, {}},
      {"99999999999999999999", false, {}},
      {"loud", false, {}},
      {"warning", false, {}},
      {" info", false, {}},
      {"1.5", false, {}},
      {"-", false, {}},
      {"+", false, {}},
      {"0x1", false, {}},
  };
  for (const Case& c : cases) {
    auto got = logger::ParseLevel(c.text);
    ASSERT_EQ(got.ok(), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.text;
    } else {
      EXPECT_EQ(got.error().Message(), "unknown log level \"" + c.text + "\"");
    }
  }
}

// Named levels give their lower-case name, NoLevel an empty string, and any other value its
// decimal number.
TEST(LevelTest, LevelName) {
  struct Case {
    Level level;
    std::string want;
  };
  const Case cases[] = {
      {Level::Trace, "trace"}, {Level::Debug, "debug"},   {Level::Info, "info"},
      {Level::Warn, "warn"},   {Level::Error, "error"},   {Level::Fatal, "fatal"},
      {Level::Panic, "panic"}, {Level::NoLevel, ""},      {Level::Disabled, "disabled"},
      {static_cast<Level>(-5), "-5"}, {static_cast<Level>(100), "100"},
  };
  for (const Case& c : cases) EXPECT_EQ(logger::LevelName(c.level), c.want);
}

// SetLevel returns true when the text does not parse and then leaves the global level alone; on
// success it returns false and sets the level, which Enabled then compares against.
TEST(LevelTest, SetLevel) {
  Level saved = logger::GlobalLevel();
  logger::SetGlobalLevel(Level::Trace);
  EXPECT_TRUE(logger::SetLevel("loud"));
  EXPECT_EQ(logger::GlobalLevel(), Level::Trace);
  EXPECT_FALSE(logger::SetLevel("Debug"));
  EXPECT_EQ(logger::GlobalLevel(), Level::Debug);
  EXPECT_FALSE(logger::Enabled(Level::Trace));
  EXPECT_TRUE(logger::Enabled(Level::Debug));
  logger::SetGlobalLevel(saved);
}

// A fatal entry ends the process with status 1 after its line is out. The output in the child is
// its own descriptor 2, which the death test reads.
void fatalWith(std::function<void(logger::BufferedWriter&)> before, Level level, bool formatted = false) {
  // Statics keep one FdWriter on descriptor 2 and the BufferedWriter over it alive for the rest of
  // the child process.
  static logger::FdWriter stderrWriter(STDERR_FILENO);
  static logger::BufferedWriter buffered(stderrWriter);
  colors::SetProfile(colors::Profile::Ascii);
  logger::SetGlobalLevel(level);
  logger::CliCompactLogger(buffered);
  // Runs against the installed logger, for example to pause the buffer, so the fatal entry meets
  // that state.
  before(buffered);
  // With formatted set, this Msgf entry ends the process, so the Err line after it is never
  // reached, as the EndsWith match checks.
  if (formatted) logger::Fatal().Msgf("could not parse {} URL", "proxy");
  logger::Fatal().Err(utils::Error::New("bad")).Msg("could not parse proxy URL");
}

void nothing(logger::BufferedWriter&) {}

TEST(FatalDeathTest, WritesTheLineAndExitsWithStatusOne) {
  EXPECT_EXIT(fatalWith(nothing, Level::Trace), testing::ExitedWithCode(1),
              HasSubstr("FTL could not parse proxy URL error=bad\n"));
  EXPECT_EXIT(fatalWith(nothing, Level::Trace, true), testing::ExitedWithCode(1),
              testing::EndsWith("FTL could not parse proxy URL\n"));
}

// Text kept by the paused BufferedWriter must come out before the fatal line and in order, rather
// than be lost at exit.
TEST(FatalDeathTest, FlushesAPausedWriterFirst) {
  EXPECT_EXIT(fatalWith(
                  [](logger::BufferedWriter& w) {
                    w.Pause();
                    logger::Warn().Msg("kept while paused");
                  },
                  Level::Trace),
              testing::ExitedWithCode(1), HasSubstr("! kept while paused\nFTL could not parse proxy URL error=bad\n"));
}

// With the global level Disabled the fatal line is filtered out, yet the process still exits with
// status 1.
TEST(FatalDeathTest, ExitsEvenWhenTheLevelHidesTheLine) {
  EXPECT_EXIT(fatalWith(nothing, Level::Disabled), testing::ExitedWithCode(1), Not(HasSubstr("FTL")));
  EXPECT_EXIT(fatalWith(nothing, Level::Disabled, true), testing::ExitedWithCode(1), Not(HasSubstr("FTL")));
}

}  // namespace
