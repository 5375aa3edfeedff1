/*
 * Builds the theme palette: each of the eleven slot numbers becomes a Color under every one of the
 * four profiles, once, and Slot picks from the set for the current profile. FromANSI256 turns a
 * 256-colour number into an SGR sequence, and under ANSI it falls back through nearestBasic to one
 * of the 16 basic colours. The profile is read from the environment and standard output on first
 * use, which a static initialiser forces while the process starts. SetProfile later only swaps the
 * index and never rebuilds the palettes.
 */
#include "cli/theme/colors/colors.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <limits>

namespace colors {
namespace {

struct RGB {
  int r, g, b;
};

// The basic 16 colours as a common terminal shows them.
constexpr std::array<RGB, 16> kBasic = {{{0, 0, 0},
                                         {205, 0, 0},
                                         {0, 205, 0},
                                         {205, 205, 0},
                                         {0, 0, 238},
                                         {205, 0, 205},
                                         {0, 205, 205},
                                         {229, 229, 229},
                                         {127, 127, 127},
                                         {255, 0, 0},
                                         {0, 255, 0},
                                         {255, 255, 0},
                                         {92, 92, 255},
                                         {255, 0, 255},
                                         {0, 255, 255},
                                         {255, 255, 255}}};

// Maps a 256-colour number to RGB. Numbers 0-15 come from the basic table. Numbers 16-231 form a
// 6x6x6 cube whose red, green and blue levels are the base-6 digits of n-16. Numbers 232-255 are a
// grey ramp. For 75, i is 59, giving levels 1, 3 and 5, so the colour is {95, 175, 255}; for 248,
// v is 8 + 10*16 = 168. n must be in 0-255, which FromANSI256 checks before calling nearestBasic.
RGB rgbOf256(int n) {
  if (n < 16) return kBasic[n];
  if (n < 232) {
    static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
    int i = n - 16;
    return {kLevels[i / 36], kLevels[(i / 6) % 6], kLevels[i % 6]};
  }
  int v = 8 + 10 * (n - 232);
  return {v, v, v};
}

int nearestBasic(int n) {
  if (n < 16) return n;
  RGB c = rgbOf256(n);
  int best = 0;
  // Squared distances are enough to rank colours, so no square root is needed. The strict
  // comparison keeps the lower index on a tie. For 75, {95, 175, 255} is nearest to entry 12, {92,
  // 92, 255}, at a distance of 6898.
  long bestDist = std::numeric_limits<long>::max();
  for (int i = 0; i < 16; ++i) {
    long dr = c.r - kBasic[i].r, dg = c.g - kBasic[i].g, db = c.b - kBasic[i].b;
    long d = dr * dr + dg * dg + db * db;
    if (d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return best;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

using Palette = std::array<Color, kPaletteSize>;

Palette makePalette(Profile p) {
  Palette out;
  for (int i = 0; i < kPaletteSize; ++i) out[i] = FromANSI256(kPaletteNumbers[i], p);
  return out;
}

// One palette per profile, made once; the current profile picks one. Switching is an atomic
// store, so readers on other threads never see a half-made palette.
const std::array<Palette, 4>& palettes() {
  // Allocated and never freed, so references returned by Slot stay valid even during static
  // destruction at exit. The array follows the order of the Profile values, which Slot uses as the
  // index.
  static const auto* all = new std::array<Palette, 4>{makePalette(Profile::Ascii), makePalette(Profile::ANSI),
                                                      makePalette(Profile::ANSI256),
                                                      makePalette(Profile::TrueColor)};
  return *all;
}

std::atomic<int>& currentProfile() {
  static std::atomic<int> p{static_cast<int>(DetectProfile())};
  return p;
}

// The palette is made when the process initialises, before standard output can change.
[[maybe_unused]] const bool paletteMadeAtStart = (palettes(), currentProfile(), true);

}  // namespace

std::string Color::Render(std::string_view text) const {
  if (sequence.empty()) return std::string(text);
  std::string out;
  // The seven extra bytes are the two-byte introducer, the 'm' and the four-byte reset.
  out.reserve(text.size() + sequence.size() + 7);
  out += "\x1b[";
  out += sequence;
  out += 'm';
  out += text;
  out += "\x1b[0m";
  return out;
}

Color FromANSI256(int n, Profile profile) {
  if (n < 0 || n > 255) return {};
  switch (profile) {
    case Profile::Ascii:
      return {};
    case Profile::ANSI: {
      int b = nearestBasic(n);
      // Basic colours 0-7 become 30-37 and colours 8-15 become 90-97. For 75 the nearest basic
      // colour is 12, giving "94".
      return {b < 8 ? std::to_string(30 + b) : std::to_string(90 + b - 8)};
    }
    case Profile::ANSI256:
    case Profile::TrueColor:
      return {"38;5;" + std::to_string(n)};
  }
  // Reached only for a Profile value outside the four named ones.
  return {};
}

Profile DetectProfile(const EnvLookup& env, bool stdoutIsTerminal) {
  auto get = [&](std::string_view name) { return env(name).value_or(""); };
  // NO_COLOR is checked first, so it wins even over CLICOLOR_FORCE.
  if (!get("NO_COLOR").empty()) return Profile::Ascii;
  std::string force = get("CLICOLOR_FORCE");
  bool forced = !force.empty() && force != "0";
  if (!forced && (!stdoutIsTerminal || get("CLICOLOR") == "0")) return Profile::Ascii;

  std::string colorterm = get("COLORTERM");
  std::string term = get("TERM");
  if (colorterm == "truecolor" || colorterm == "24bit") return Profile::TrueColor;
  // A forced run on an unknown or dumb terminal still gets the basic colours. COLORTERM was
  // already checked, so it can raise even a dumb TERM to true colour.
  if (term.empty() || term == "dumb") return forced ? Profile::ANSI : Profile::Ascii;
  if (contains(term, "truecolor") || contains(term, "24bit") || contains(term, "direct")) return Profile::TrueColor;
  if (contains(term, "256color")) return Profile::ANSI256;
  return Profile::ANSI;
}

Profile DetectProfile() {
  return DetectProfile(
      [](std::string_view name) -> std::optional<std::string> {
        const char* v = std::getenv(std::string(name).c_str());
        if (!v) return std::nullopt;
        return std::string(v);
      },
      isatty(STDOUT_FILENO) == 1);
}

const Color& Slot(int n) {
  static const Color none;
  // Slots are numbered from 1. A number out of range gets a shared empty colour, which renders
  // text bare.
  if (n < 1 || n > kPaletteSize) return none;
  return palettes()[currentProfile().load(std::memory_order_acquire)][n - 1];
}

Profile CurrentProfile() { return static_cast<Profile>(currentProfile().load(std::memory_order_acquire)); }

// The release store pairs with the acquire loads in Slot and CurrentProfile.
void SetProfile(Profile profile) { currentProfile().store(static_cast<int>(profile), std::memory_order_release); }

}  // namespace colors
