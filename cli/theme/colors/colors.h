// The command-line theme palette: eleven foreground colours made from 256-colour numbers and
// rendered as far as the terminal's colour profile allows. The profile is detected once when the
// process initialises (from the environment and whether standard output is a terminal); tests
// may force another one with SetProfile.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace colors {

// How many colours the terminal shows.
enum class Profile {
  Ascii,      // no colours: texts are written bare
  ANSI,       // the basic 16 colours
  ANSI256,    // 256 colours
  TrueColor,  // 24-bit colours (256-colour values are shown as such)
};

// A foreground colour. An empty sequence means no colour: Render gives the text bare.
struct Color {
  std::string sequence;

  // ESC "[" sequence "m" text ESC "[0m", or the bare text when there is no sequence.
  std::string Render(std::string_view text) const;
  bool operator==(const Color&) const = default;
};

// The 256-colour number n (0-255) as a colour of the profile: "38;5;n" under 256 colours or
// more, the nearest of the basic 16 colours under ANSI, no colour under Ascii.
Color FromANSI256(int n, Profile profile);

// Reads an environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The profile for the given environment and terminal state. NO_COLOR (non-empty) suppresses
// colour; CLICOLOR_FORCE (non-empty, not "0") forces it even without a terminal; otherwise
// there is colour only on a terminal, and CLICOLOR=0 suppresses it. The depth comes from
// COLORTERM ("truecolor", "24bit") and TERM ("*256color*", "dumb").
Profile DetectProfile(const EnvLookup& env, bool stdoutIsTerminal);
// The same for this process's environment and standard output.
Profile DetectProfile();

inline constexpr int kPaletteSize = 11;
// The 256-colour numbers of the palette's slots, slot 1 first.
inline constexpr std::array<int, kPaletteSize> kPaletteNumbers = {75, 140, 248, 210, 78, 204,
                                                                  212, 75, 117, 78, 231};

// The colour of palette slot n (1 to 11) under the current profile.
const Color& Slot(int n);

// The profile the palette is made for.
Profile CurrentProfile();
// Remakes the palette for another profile. Meant for tests; safe while other threads log.
void SetProfile(Profile profile);

}  // namespace colors
