/*
 * Checks how one log entry, a list of key/value fields, becomes a single console line: level mark,
 * caller, message, then the other fields sorted with "error" first, each value quoted and escaped
 * only when needed. The cases run under the Ascii profile and the two ANSI profiles, since marks
 * and `key=` prefixes gain escape sequences only when colours are on. ConsoleTest reads the
 * process-wide profile when built and restores it in TearDown, so each test may switch profiles
 * freely. The level and caller helpers are tested directly, and ConsoleWriter is checked to send
 * each line in one write.
 */
#include "logger/console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/theme/colors/colors.h"
#include "tests/logger/capture.h"

namespace {

using logger::Field;
using logger::Value;

// Builds a field whose value is text, which the formatter may quote and escape; J builds one whose
// value is raw JSON, printed exactly as given, spaces and all.
Field T(std::string key, std::string text) { return {std::move(key), {Value::Kind::Text, std::move(text)}}; }
Field J(std::string key, std::string json) { return {std::move(key), {Value::Kind::JSON, std::move(json)}}; }

class ConsoleTest : public testing::Test {
 protected:
  // The profile is process-wide, so a test that left ANSI256 set would change the expected output
  // of every later test.
  void TearDown() override { colors::SetProfile(before_); }
  colors::Profile before_ = colors::CurrentProfile();
};

// One entry and the exact line, trailing newline included, that FormatConsoleLine must give for
// it.
struct LineCase {
  std::vector<Field> entry;
  std::string want;
};

// Runs every case with the same compact flag under whatever profile the caller set; a failure is
// labelled with the entry's key:text pairs, in which JSON and text values look alike.
void expectLines(const std::vector<LineCase>& cases, bool compact) {
  for (const LineCase& c : cases) {
    std::string label;
    for (const Field& f : c.entry) label += f.key + ":" + f.value.text + " ";
    EXPECT_EQ(logger::FormatConsoleLine(c.entry, compact), c.want) << label;
  }
}

TEST_F(ConsoleTest, LinesWithoutColour) {
  colors::SetProfile(colors::Profile::Ascii);
  expectLines(
      {
          {{T("level", "error"), T("error", "boom"), T("message", "unable to hash upstream config")},
           "x unable to hash upstream config error=boom\n"},
          {{T("level", "warn"), T("method", "GetData")}, "! method=GetData\n"},
          {{T("level", "info"), J("id", "3"), T("name", "x"), T("message", "msg")}, "\u2192 msg id=3 name=x\n"},
          // Sorted by name, "error" first.
          {{T("level", "info"), T("b", "2"), T("a", "1"), T("error", "e"), T("message", "m")}, "\u2192 m error=e a=1 b=2\n"},
          {{T("level", "debug"), T("zeta", "1"), T("Zeta", "2"), T("_x", "3"), T("error", "e")},
           "DBG error=e Zeta=2 _x=3 zeta=1\n"},
          // Of a repeated name the last value stays; "time" is never shown.
          {{T("level", "info"), T("a", "1"), T("time", "now"), T("a", "2"), T("message", "m")}, "\u2192 m a=2\n"},
          // Empty parts are left out.
          {{T("level", "info")}, "\u2192\n"},
          {{T("level", "info"), T("message", "")}, "\u2192\n"},
          {{T("a", "1")}, "??? a=1\n"},
          {{J("message", "5"), T("level", "warn")}, "! 5\n"},
          // The level or the message given again as a field: the last one counts.
          {{T("level", "info"), T("message", "first"), T("message", "second")}, "\u2192 second\n"},
          {{T("level", "info"), T("level", "warn")}, "!\n"},
      },
      true);
}

// A text value stays bare when it holds only printable ASCII, '=' ',' ':' and '/' included, and
// also when empty. A space, quote, backslash, control byte or any byte above 0x7f puts it in
// double quotes. Inside them, quote and backslash are escaped, controls get escapes such as \t,
// \n, \a or \x00, well-formed multi-byte text is kept as is, and bytes that form no complete
// sequence become \x escapes one by one. JSON values are never quoted.
TEST_F(ConsoleTest, FieldValueTexts) {
  colors::SetProfile(colors::Profile::Ascii);
  struct Case {
    Field field;
    std::string want;
  };
  const Case cases[] = {
      {T("k", "plain"), "k=plain"},
      {T("k", "a=b,c:d/e"), "k=a=b,c:d/e"},
      {T("k", ""), "k="},
      {T("k", "a b"), "k=\"a b\""},
      {T("k", "say \"hi\""), "k=\"say \\\"hi\\\"\""},
      {T("k", "C:\\dir"), "k=\"C:\\\\dir\""},
      {T("k", "tab\there\nnext"), "k=\"tab\\there\\nnext\""},
      {T("k", "bell\x07"), "k=\"bell\\a\""},
      {T("k", std::string("nul\0x", 5)), "k=\"nul\\x00x\""},
      {T("k", "del\x7f"), "k=\"del\\x7f\""},
      {T("k", "caf\xc3\xa9"), "k=\"caf\xc3\xa9\""},
      {T("k", "\xe2\x86\x92"), "k=\"\xe2\x86\x92\""},
      {T("k", "bad\xff"), "k=\"bad\\xff\""},
      {T("k", "cut\xe2\x86"), "k=\"cut\\xe2\\x86\""},
      {T("k", "\xc2\x85"), "k=\"\\u0085\""},
      {J("k", "-12"), "k=-12"},
      {J("k", "true"), "k=true"},
      {J("k", "null"), "k=null"},
      {J("k", "{\"a\": [1, 2]}"), "k={\"a\": [1, 2]}"},
  };
  for (const Case& c : cases) {
    // The info level fixes the mark at the arrow, so only the field part of the line varies
    // between cases.
    std::vector<Field> entry = {T("level", "info"), c.field};
    EXPECT_EQ(logger::FormatConsoleLine(entry, true), "\u2192 " + c.want + "\n") << c.field.value.text;
  }
}

TEST_F(ConsoleTest, LevelMarks) {
  struct Case {
    const Value* level;
    // compact is expected under Ascii, plain under both profiles, and compact256 is the compact
    // mark wrapped in its ANSI256 escape and reset.
    std::string compact;
    std::string plain;
    std::string compact256;
  };
  const Value trace{Value::Kind::Text, "trace"}, debug{Value::Kind::Text, "debug"}, info{Value::Kind::Text, "info"},
      warn{Value::Kind::Text, "warn"}, error{Value::Kind::Text, "error"}, fatal{Value::Kind::Text, "fatal"},
      panic{Value::Kind::Text, "panic"}, upper{Value::Kind::Text, "INFO"}, empty{Value::Kind::Text, ""},
      other{Value::Kind::Text, "verbose"}, num{Value::Kind::JSON, "42"}, longNum{Value::Kind::JSON, "1234"},
      yes{Value::Kind::JSON, "true"}, obj{Value::Kind::JSON, "{\"a\":1}"},
      wide{Value::Kind::JSON, "\"\xc3\xa9t\xc3\xa9\""};
  const Case cases[] = {
      {&trace, "TRC", "TRC", "\x1b[38;5;140mTRC\x1b[0m"},
      {&debug, "DBG", "DBG", "\x1b[38;5;75mDBG\x1b[0m"},
      {&info, "\u2192", "INF", "\x1b[38;5;78m\u2192\x1b[0m"},
      {&warn, "!", "WRN", "\x1b[38;5;75m!\x1b[0m"},
      {&error, "x", "ERR", "\x1b[38;5;210mx\x1b[0m"},
      {&fatal, "FTL", "FTL", "\x1b[38;5;210mFTL\x1b[0m"},
      {&panic, "PNC", "PNC", "\x1b[38;5;210mPNC\x1b[0m"},
      {&upper, "???", "???", "???"},
      {&empty, "???", "???", "???"},
      {&other, "???", "???", "???"},
      {nullptr, "???", "???", "???"},
      // A level that is not a text: its text upper-cased, at most three characters.
      {&num, "42", "42", "42"},
      {&longNum, "123", "123", "123"},
      {&yes, "TRU", "TRU", "TRU"},
      {&obj, "{\"A", "{\"A", "{\"A"},
      {&wide, "\"\xc3\xa9T", "\"\xc3\xa9T", "\"\xc3\xa9T"},  // characters, not bytes
  };
  for (const Case& c : cases) {
    std::string label = c.level ? c.level->text : "(none)";
    // Set inside the loop because each case checks both profiles in turn, leaving ANSI256 behind
    // for the next case.
    colors::SetProfile(colors::Profile::Ascii);
    EXPECT_EQ(logger::consoleFormatLevel(c.level), c.compact) << label;
    EXPECT_EQ(logger::consoleDefaultFormatLevel(c.level), c.plain) << label;
    colors::SetProfile(colors::Profile::ANSI256);
    EXPECT_EQ(logger::consoleFormatLevel(c.level), c.compact256) << label;
    EXPECT_EQ(logger::consoleDefaultFormatLevel(c.level), c.plain) << label;
  }
}

// Under ANSI256 each `key=` prefix gets its own escape and reset while its value follows
// uncoloured, except for "error", whose value is wrapped in a second span of the same colour as
// its key.
TEST_F(ConsoleTest, LinesIn256Colours) {
  colors::SetProfile(colors::Profile::ANSI256);
  expectLines(
      {
          {{T("level", "error"), T("error", "boom"), T("message", "unable to hash upstream config")},
           "\x1b[38;5;210mx\x1b[0m unable to hash upstream config "
           "\x1b[38;5;210merror=\x1b[0m\x1b[38;5;210mboom\x1b[0m\n"},
          {{T("level", "info"), J("id", "3"), T("name", "x"), T("message", "msg")},
           "\x1b[38;5;78m\u2192\x1b[0m msg \x1b[38;5;75mid=\x1b[0m3 \x1b[38;5;75mname=\x1b[0mx\n"},
          {{T("level", "warn"), T("method", "GetData")}, "\x1b[38;5;75m!\x1b[0m \x1b[38;5;75mmethod=\x1b[0mGetData\n"},
          // The quotes of a quoted error value are inside the colour.
          {{T("level", "INFO"), T("error", "no route"), T("message", "m")},
           "??? m \x1b[38;5;210merror=\x1b[0m\x1b[38;5;210m\"no route\"\x1b[0m\n"},
      },
      true);
  // Non-compact mode swaps the mark for the three-letter name, left uncoloured here, while key
  // prefixes keep their colour.
  expectLines({{{T("level", "info"), T("a", "1"), T("message", "m")}, "INF m \x1b[38;5;75ma=\x1b[0m1\n"}}, false);
}

// The expected escape is built from what colors::FromANSI256 maps 210 to under the ANSI profile
// rather than written out, and the ASSERT makes sure a sequence came back before it is used.
TEST_F(ConsoleTest, LinesIn16Colours) {
  colors::SetProfile(colors::Profile::ANSI);
  std::vector<Field> entry = {T("level", "error"), T("error", "boom"), T("message", "m")};
  std::string red = colors::FromANSI256(210, colors::Profile::ANSI).sequence;
  ASSERT_FALSE(red.empty());
  EXPECT_EQ(logger::FormatConsoleLine(entry, true),
            "\x1b[" + red + "mx\x1b[0m m \x1b[" + red + "merror=\x1b[0m\x1b[" + red + "mboom\x1b[0m\n");
}

// trimCaller removes the working directory as a plain string prefix and then one "/" if it
// follows, so "/srv/application" loses "/srv/app" too and a double slash keeps one. Paths that do
// not start with it, relative ones included, come back unchanged; with "/" as the directory,
// "/x.cpp:1" becomes "x.cpp:1".
TEST(CallerTest, TrimmedToTheWorkingDirectory) {
  struct Case {
    std::string caller, wd, want;
  };
  const Case cases[] = {
      {"/srv/app/pkg/file.cpp:12", "/srv/app", "pkg/file.cpp:12"},
      {"/opt/other/file.cpp:12", "/srv/app", "/opt/other/file.cpp:12"},
      {"/srv/application/x.cpp:3", "/srv/app", "lication/x.cpp:3"},  // a plain text prefix
      {"/srv/app//x.cpp:3", "/srv/app", "/x.cpp:3"},                  // one "/" only
      {"rel/x.cpp:3", "/srv/app", "rel/x.cpp:3"},
      {"/x.cpp:1", "/", "x.cpp:1"},
  };
  for (const Case& c : cases) EXPECT_EQ(logger::trimCaller(c.caller, c.wd), c.want) << c.caller;
}

// consoleDefaultFormatCaller trims against the real working directory, so the inside path is built
// from current_path. A caller that is empty, JSON or absent renders as an empty string; in a full
// line the caller sits between mark and message, and a JSON caller leaves no part, not even a
// space.
TEST_F(ConsoleTest, CallerPart) {
  colors::SetProfile(colors::Profile::Ascii);
  std::string wd = std::filesystem::current_path().string();
  const Value inside{Value::Kind::Text, wd + "/pkg/file.cpp:12"};
  const Value outside{Value::Kind::Text, "/nonexistent-root/file.cpp:3"};
  const Value empty{Value::Kind::Text, ""};
  const Value number{Value::Kind::JSON, "12"};
  EXPECT_EQ(logger::consoleDefaultFormatCaller(&inside), "pkg/file.cpp:12");
  EXPECT_EQ(logger::consoleDefaultFormatCaller(&outside), "/nonexistent-root/file.cpp:3");
  EXPECT_EQ(logger::consoleDefaultFormatCaller(&empty), "");
  EXPECT_EQ(logger::consoleDefaultFormatCaller(&number), "");
  EXPECT_EQ(logger::consoleDefaultFormatCaller(nullptr), "");

  std::vector<Field> entry = {T("level", "info"), T("caller", wd + "/pkg/file.cpp:12"), J("n", "1"), T("message", "hi")};
  EXPECT_EQ(logger::FormatConsoleLine(entry, true), "\u2192 pkg/file.cpp:12 hi n=1\n");
  entry = {T("level", "info"), J("caller", "7"), T("message", "hi")};
  EXPECT_EQ(logger::FormatConsoleLine(entry, true), "\u2192 hi\n");
}

// CaptureWriter keeps each Write call as its own string, so two entries must show up as exactly
// two strings, each a complete sorted line.
TEST_F(ConsoleTest, WriterHandsOneLineToTheOutputInOneWrite) {
  colors::SetProfile(colors::Profile::Ascii);
  logger_test::CaptureWriter out;
  logger::ConsoleWriter w(out, true);
  std::vector<Field> entry = {T("level", "warn"), T("b", "2"), T("a", "1"), T("message", "m")};
  w.WriteEntry(entry);
  w.WriteEntry(entry);
  EXPECT_EQ(out.Writes(), (std::vector<std::string>{"! m a=1 b=2\n", "! m a=1 b=2\n"}));
}

}  // namespace
