/*
 * Checks how the colour profile is chosen from an environment lookup and a terminal flag, how a
 * 256-colour index becomes an SGR parameter string under each profile, how a Color wraps text in
 * escape codes, and how the numbered palette slots follow the process-wide profile set by
 * SetProfile.
 */
#include "cli/theme/colors/colors.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using colors::Profile;

// Without TERM, or off a terminal, the result is Ascii unless CLICOLOR_FORCE is 1, which gives at
// least ANSI even with TERM=dumb. TERM selects ANSI or ANSI256, and the -direct suffix or
// COLORTERM truecolor/24bit selects TrueColor. A non-empty NO_COLOR beats everything, and an empty
// one is ignored. CLICOLOR=0 turns colour off unless forced.
TEST(ColorsTest, DetectProfile) {
  struct Case {
    std::map<std::string, std::string> env;
    bool terminal;
    Profile want;
  };
  const Case cases[] = {
      {{}, false, Profile::Ascii},
      {{}, true, Profile::Ascii},
      {{{"TERM", "xterm-256color"}}, true, Profile::ANSI256},
      {{{"TERM", "xterm-256color"}}, false, Profile::Ascii},
      {{{"TERM", "xterm"}}, true, Profile::ANSI},
      {{{"TERM", "xterm"}, {"COLORTERM", "truecolor"}}, true, Profile::TrueColor},
      {{{"TERM", "xterm"}, {"COLORTERM", "24bit"}}, true, Profile::TrueColor},
      {{{"TERM", "xterm-direct"}}, true, Profile::TrueColor},
      {{{"TERM", "dumb"}}, true, Profile::Ascii},
      {{{"TERM", "xterm-256color"}, {"NO_COLOR", "1"}}, true, Profile::Ascii},
      {{{"TERM", "xterm-256color"}, {"NO_COLOR", ""}}, true, Profile::ANSI256},
      {{{"TERM", "xterm-256color"}, {"CLICOLOR", "0"}}, true, Profile::Ascii},
      {{{"TERM", "xterm-256color"}, {"CLICOLOR_FORCE", "1"}}, false, Profile::ANSI256},
      {{{"CLICOLOR_FORCE", "1"}}, false, Profile::ANSI},
      {{{"TERM", "dumb"}, {"CLICOLOR_FORCE", "1"}}, false, Profile::ANSI},
      {{{"TERM", "xterm-256color"}, {"CLICOLOR_FORCE", "0"}}, false, Profile::Ascii},
      {{{"TERM", "xterm"}, {"CLICOLOR_FORCE", "1"}, {"CLICOLOR", "0"}}, true, Profile::ANSI},
      {{{"TERM", "xterm"}, {"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}}, false, Profile::Ascii},
  };
  for (const Case& c : cases) {
    // The environment arrives as a lookup function, so no real variables are read or changed.
    auto env = [&c](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    std::string label;
    for (const auto& [k, v] : c.env) label += k + "=" + v + " ";
    EXPECT_EQ(colors::DetectProfile(env, c.terminal), c.want) << label << "terminal=" << c.terminal;
  }
}

TEST(ColorsTest, FromANSI256) {
  struct Case {
    int n;
    Profile profile;
    std::string want;
  };
  // TrueColor still receives the 256-colour form, and indexes outside 0 to 255 give no colour.
  const Case cases[] = {
      {75, Profile::ANSI256, "38;5;75"},
      {75, Profile::TrueColor, "38;5;75"},
      {0, Profile::ANSI256, "38;5;0"},
      {255, Profile::ANSI256, "38;5;255"},
      {75, Profile::Ascii, ""},
      // Under 16 colours, the nearest basic colour.
      {1, Profile::ANSI, "31"},
      {9, Profile::ANSI, "91"},
      {16, Profile::ANSI, "30"},   // black
      {21, Profile::ANSI, "34"},   // pure blue
      {46, Profile::ANSI, "92"},   // pure green
      {196, Profile::ANSI, "91"},  // pure red
      {231, Profile::ANSI, "97"},  // white
      {244, Profile::ANSI, "90"},  // middle grey
      {-1, Profile::ANSI256, ""},
      {256, Profile::ANSI256, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(colors::FromANSI256(c.n, c.profile).sequence, c.want) << c.n << " profile " << static_cast<int>(c.profile);
  }
}

// An empty sequence leaves the text as it is. Otherwise the reset code follows, even after empty
// text.
TEST(ColorsTest, Render) {
  EXPECT_EQ(colors::Color{}.Render("text"), "text");
  EXPECT_EQ(colors::Color{"38;5;75"}.Render("text"), "\x1b[38;5;75mtext\x1b[0m");
  EXPECT_EQ(colors::Color{"31"}.Render(""), "\x1b[31m\x1b[0m");
}

// The profile is process-wide, so it is recorded here and restored at the end. No ASSERT sits in
// between, so the restore runs even when an expectation fails.
TEST(ColorsTest, PaletteFollowsTheForcedProfile) {
  Profile before = colors::CurrentProfile();
  EXPECT_EQ(colors::kPaletteNumbers, (std::array<int, 11>{75, 140, 248, 210, 78, 204, 212, 75, 117, 78, 231}));

  colors::SetProfile(Profile::ANSI256);
  EXPECT_EQ(colors::CurrentProfile(), Profile::ANSI256);
  // Slots are numbered from 1, so slot n uses kPaletteNumbers[n - 1].
  for (int slot = 1; slot <= colors::kPaletteSize; ++slot) {
    EXPECT_EQ(colors::Slot(slot).sequence, "38;5;" + std::to_string(colors::kPaletteNumbers[slot - 1])) << slot;
  }
  colors::SetProfile(Profile::ANSI);
  // Slot 11 holds 231, which the ANSI profile maps to 97, just as FromANSI256 does.
  EXPECT_EQ(colors::Slot(11).sequence, "97");
  colors::SetProfile(Profile::Ascii);
  for (int slot = 1; slot <= colors::kPaletteSize; ++slot) EXPECT_EQ(colors::Slot(slot).sequence, "") << slot;
  // Slots outside the palette have no colour.
  colors::SetProfile(Profile::ANSI256);
  EXPECT_EQ(colors::Slot(0).sequence, "");
  EXPECT_EQ(colors::Slot(12).sequence, "");

  colors::SetProfile(before);
}

}  // namespace
