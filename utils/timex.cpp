/*
 * Implements Time: an instant kept as Unix seconds plus nanoseconds, together with the zone kind,
 * offset and abbreviation it is read in; local offsets come from localtime_r for each instant.
 * Civil fields come from day-count arithmetic on the proleptic Gregorian calendar, and Date turns
 * civil fields back into an instant. Formatting and parsing share one layout grammar: NextChunk
 * splits a layout into literal prefix, element and rest; Format writes each element from the civil
 * fields; ParseLayout walks the same chunks over the input, collects fields, then resolves the
 * zone. Parse maps a format name to a layout, or tries every named layout in order.
 */
#include "utils/timex.h"

#include <ctime>
#include <limits>

#include "utils/strconv.h"

namespace utils {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kNanosPerSecond = 1000000000;
// Seconds from 0000-01-01T00:00:00 UTC to the Unix epoch.
constexpr int64_t kYearZeroToUnix = 62167219200;
// Unix second of 0001-01-01T00:00:00 UTC, the zero time.
constexpr int64_t kZeroTimeUnix = -62135596800;

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

// Division that rounds toward negative infinity instead of toward zero: FloorDiv(-1, 86400) is -1,
// where -1 / 86400 is 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
// Remainder with the sign of b, so FloorMod(-1, 86400) is 86399; with FloorDiv it keeps a ==
// FloorDiv(a, b) * b + FloorMod(a, b).
int64_t FloorMod(int64_t a, int64_t b) {
  int64_t r = a % b;
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

// Wraps a 128-bit value into the int64 range (two's complement).
int64_t Wrap64(__int128 v) { return static_cast<int64_t>(static_cast<uint64_t>(static_cast<unsigned __int128>(v))); }

// Adds through uint64_t so an overflowing sum wraps in two's complement. It is used wherever a
// far-off instant could push the seconds past the int64 range.
int64_t WrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// ---- civil dates (proleptic Gregorian calendar, any year) ----

// Days since 1970-01-01 of a civil date; the month must be 1..12.
__int128 DaysFromCivil(int64_t y, int m, int d) {
  __int128 yy = y;
  // Years are counted from March, so February and its leap day end the shifted year; January and
  // February belong to the year before.
  if (m <= 2) yy -= 1;
  // Eras of 400 years (146097 days). Subtracting 399 makes the division floor for negative years,
  // so yy = -1 lands in era -1.
  const __int128 era = (yy >= 0 ? yy : yy - 399) / 400;
  const __int128 yoe = yy - era * 400;
  // Day of the shifted year. March is index 0 and January is 10, and (153 * index + 2) / 5 is the
  // number of days before that month; index 10 gives 306.
  const __int128 doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const __int128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from 0000-03-01 to 1970-01-01. Trace for 1970-01-01: yy 1969, era 4,
  // yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0. The arithmetic is done in
  // __int128 because the day count of an extreme int64 year exceeds int64.
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil: the civil date of a day count since 1970-01-01.
void CivilFromDays(int64_t days, int64_t& y, int& m, int& d) {
  // Days since 0000-03-01, the start of the March-based era count.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The correction terms remove the leap days before doe, so dividing by 365 gives the year of the
  // era, 0..399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month index from March (0) to February (11), the inverse of the (153 * index + 2) / 5 step.
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February were counted in the March-based year before their civil year.
  if (m <= 2) ++y;
}

// Proleptic rule for any year: 2000 and year 0 are leap years, 1900 is not.
bool IsLeap(int64_t y) { return FloorMod(y, 4) == 0 && (FloorMod(y, 100) != 0 || FloorMod(y, 400) == 0); }

// month must be 1..12, because it indexes kDays directly.
int DaysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeap(year)) return 29;
  return kDays[month - 1];
}

// ---- zones ----

struct ZoneInfo {
  // Seconds east of UTC, as given by tm_gmtoff.
  int32_t offset;
  std::string abbrev;
};

// Asks the C library for the local zone at sec. Returns false when sec does not fit time_t or
// localtime_r fails; out is written only on success.
bool LocalAtSystem(int64_t sec, ZoneInfo& out) {
  if (sec < std::numeric_limits<time_t>::min() || sec > std::numeric_limits<time_t>::max()) return false;
  const auto t = static_cast<time_t>(sec);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return false;
  out.offset = static_cast<int32_t>(tm.tm_gmtoff);
  out.abbrev = tm.tm_zone != nullptr ? tm.tm_zone : "";
  return true;
}

// The local zone's offset and abbreviation at an instant. Instants the C library cannot place
// (the far sentinels among them) take the offset of the current moment.
ZoneInfo LocalAt(int64_t sec) {
  ZoneInfo info{0, "UTC"};
  if (LocalAtSystem(sec, info)) return info;
  if (LocalAtSystem(static_cast<int64_t>(std::time(nullptr)), info)) return info;
  // Neither lookup succeeded: UTC with offset 0.
  return ZoneInfo{0, "UTC"};
}

// Rebuilds the Zone a Time was made in from its stored fields. A fixed zone keeps its name and
// offset, and a local one is looked up again by MakeTime.
Zone ZoneOf(ZoneKind kind, int32_t offset, const std::string& abbrev) {
  switch (kind) {
    case ZoneKind::kUTC: return Zone::UTC();
    case ZoneKind::kLocal: return Zone::Local();
    case ZoneKind::kFixed: return Zone::Fixed(abbrev, offset);
  }
  // Reached only for a kind outside the enumerators.
  return Zone::UTC();
}

// Normalises (sec, nsec) so that nsec is in 0..999999999, wrapping the seconds.
void Normalize(int64_t& sec, int64_t& nsec) {
  // Only a nanosecond count outside the range needs a carry. For example, (10, -1) becomes (9,
  // 999999999) and (10, 2500000000) becomes (12, 500000000).
  if (nsec < 0 || nsec >= kNanosPerSecond) {
    sec = WrapAdd(sec, FloorDiv(nsec, kNanosPerSecond));
    nsec = FloorMod(nsec, kNanosPerSecond);
  }
}

// ---- layouts ----

enum class Std {
  // Every value except kNone is one layout element that NextChunk recognises by its reference
  // text, for example "Jan" kMonth, "2006" kLongYear, "-07:00" kNumColonTZ. kNone means no element
  // is left.
  kNone,
  kLongMonth,
  kMonth,
  kNumMonth,
  kZeroMonth,
  kLongWeekDay,
  kWeekDay,
  kDay,
  kUnderDay,
  kZeroDay,
  kUnderYearDay,
  kZeroYearDay,
  kHour,
  kHour12,
  kZeroHour12,
  kMinute,
  kZeroMinute,
  kSecond,
  kZeroSecond,
  kLongYear,
  kYear,
  kPM,
  kpm,
  kTZ,
  kISO8601TZ,
  kISO8601SecondsTZ,
  kISO8601ShortTZ,
  kISO8601ColonTZ,
  kISO8601ColonSecondsTZ,
  kNumTZ,
  kNumSecondsTZ,
  kNumShortTZ,
  kNumColonTZ,
  kNumColonSecondsTZ,
  kFracSecond0,
  kFracSecond9,
};

// One step of a layout: the literal text before the element, the element's kind and text, and the
// rest of the layout still to split.
struct Chunk {
  std::string_view prefix;
  Std std = Std::kNone;
  std::string_view elem;  // the element's text in the layout
  std::string_view suffix;
  // Number of '0' or '9' digits in a fraction element, for example 3 for ".000"; 0 for every other
  // element.
  int fracDigits = 0;
};

// Indexed by CivilTime::weekday, where 0 is Sunday.
constexpr std::string_view kLongDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                              "Thursday", "Friday", "Saturday"};
constexpr std::string_view kShortDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by month - 1. On parse, Lookup matches these names ignoring ASCII case.
constexpr std::string_view kShortMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view kLongMonthNames[] = {"January", "February", "March",     "April",
                                                "May",     "June",     "July",      "August",
                                                "September", "October", "November", "December"};

// Keeps "Jan" or "Mon" literal when a lower-case letter follows, as in "Janet" or "Monty".
bool StartsWithLower(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }
bool IsDigitAt(std::string_view s, std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// i is where the element starts in the layout and len is its length; the prefix and suffix are
// views into the same layout.
Chunk MakeChunk(std::string_view layout, std::size_t i, std::size_t len, Std std, int frac = 0) {
  return Chunk{layout.substr(0, i), std, layout.substr(i, len), layout.substr(i + len), frac};
}

// Splits the layout at its first element: literal prefix, element, rest.
Chunk NextChunk(std::string_view l) {
  for (std::size_t i = 0; i < l.size(); ++i) {
    const std::string_view r = l.substr(i);
    switch (l[i]) {
      case 'J':
        if (r.starts_with("Jan")) {
          if (r.starts_with("January")) return MakeChunk(l, i, 7, Std::kLongMonth);
          if (!StartsWithLower(r.substr(3))) return MakeChunk(l, i, 3, Std::kMonth);
        }
        break;
      case 'M':
        if (r.starts_with("Mon")) {
          if (r.starts_with("Monday")) return MakeChunk(l, i, 6, Std::kLongWeekDay);
          if (!StartsWithLower(r.substr(3))) return MakeChunk(l, i, 3, Std::kWeekDay);
        }
        if (r.starts_with("MST")) return MakeChunk(l, i, 3, Std::kTZ);
        break;
      case '0':
        // "01" to "06" are the zero-padded month, day, 12-hour hour, minute, second and two-digit
        // year, picked by the second digit.
        if (r.size() >= 2 && r[1] >= '1' && r[1] <= '6') {
          static constexpr Std kZeroStd[] = {Std::kZeroMonth, Std::kZeroDay,    Std::kZeroHour12,
                                             Std::kZeroMinute, Std::kZeroSecond, Std::kYear};
          return MakeChunk(l, i, 2, kZeroStd[r[1] - '1']);
        }
        // "002" has '0' as its second byte, so the test above misses it and it is checked here.
        if (r.starts_with("002")) return MakeChunk(l, i, 3, Std::kZeroYearDay);
        break;
      case '1':
        if (r.starts_with("15")) return MakeChunk(l, i, 2, Std::kHour);
        // A '1' that does not start "15" is the unpadded month.
        return MakeChunk(l, i, 1, Std::kNumMonth);
      case '2':
        if (r.starts_with("2006")) return MakeChunk(l, i, 4, Std::kLongYear);
        // A '2' that does not start "2006" is the unpadded day.
        return MakeChunk(l, i, 1, Std::kDay);
      case '_':
        if (r.starts_with("_2")) {
          // "_2006" is a literal underscore followed by the year.
          if (r.starts_with("_2006")) return Chunk{l.substr(0, i + 1), Std::kLongYear, l.substr(i + 1, 4), l.substr(i + 5), 0};
          return MakeChunk(l, i, 2, Std::kUnderDay);
        }
        // "__2" does not start with "_2", so the space-padded day of year is checked only after
        // the day.
        if (r.starts_with("__2")) return MakeChunk(l, i, 3, Std::kUnderYearDay);
        break;
      // Bare 3, 4 and 5 always form elements, even inside text that looks literal.
      case '3': return MakeChunk(l, i, 1, Std::kHour12);
      case '4': return MakeChunk(l, i, 1, Std::kMinute);
      case '5': return MakeChunk(l, i, 1, Std::kSecond);
      case 'P':
        if (r.starts_with("PM")) return MakeChunk(l, i, 2, Std::kPM);
        break;
      case 'p':
        if (r.starts_with("pm")) return MakeChunk(l, i, 2, Std::kpm);
        break;
      case '-':
        // Longer forms are tested first, so "-07:00:00" is not split into "-07:00" and a literal
        // ":00".
        if (r.starts_with("-070000")) return MakeChunk(l, i, 7, Std::kNumSecondsTZ);
        if (r.starts_with("-07:00:00")) return MakeChunk(l, i, 9, Std::kNumColonSecondsTZ);
        if (r.starts_with("-0700")) return MakeChunk(l, i, 5, Std::kNumTZ);
        if (r.starts_with("-07:00")) return MakeChunk(l, i, 6, Std::kNumColonTZ);
        if (r.starts_with("-07")) return MakeChunk(l, i, 3, Std::kNumShortTZ);
        break;
      case 'Z':
        // Same order as the numeric offsets. These ISO forms write "Z" for a zero offset.
        if (r.starts_with("Z070000")) return MakeChunk(l, i, 7, Std::kISO8601SecondsTZ);
        if (r.starts_with("Z07:00:00")) return MakeChunk(l, i, 9, Std::kISO8601ColonSecondsTZ);
        if (r.starts_with("Z0700")) return MakeChunk(l, i, 5, Std::kISO8601TZ);
        if (r.starts_with("Z07:00")) return MakeChunk(l, i, 6, Std::kISO8601ColonTZ);
        if (r.starts_with("Z07")) return MakeChunk(l, i, 3, Std::kISO8601ShortTZ);
        break;
      case '.':
      case ',':
        // ".000" / ".999" (or with a comma): a fraction, when the run of digits ends there.
        if (r.size() >= 2 && (r[1] == '0' || r[1] == '9')) {
          const char ch = r[1];
          std::size_t j = 1;
          while (j < r.size() && r[j] == ch) ++j;
          // ".000" is a three-digit fraction. In ".0001" the run ends at a digit, so the dot stays
          // literal and scanning goes on.
          if (!IsDigitAt(r, j)) {
            // j - 1 digits follow the separator: ".000" gives j = 4 and 3 digits.
            return MakeChunk(l, i, j, ch == '0' ? Std::kFracSecond0 : Std::kFracSecond9, static_cast<int>(j - 1));
          }
        }
        break;
      default: break;
    }
  }
  // No element was found: the whole remaining layout is literal prefix.
  return Chunk{l, Std::kNone, {}, {}, 0};
}

// Appends |v| zero-padded to `width` digits, with a "-" first for negative values.
void AppendInt(std::string& out, int64_t v, int width) {
  // The negation is done on the unsigned value, so INT64_MIN gives 9223372036854775808.
  uint64_t u = static_cast<uint64_t>(v);
  if (v < 0) {
    out.push_back('-');
    u = ~u + 1;
  }
  // 24 bytes hold the 20 digits of the largest uint64.
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  // The padding goes after the sign: AppendInt(out, -7, 2) writes "-07". Width 0 means no padding.
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

// Appends the fraction of a second: sep and `digits` digits, trailing zeros dropped when trim
// (nothing at all for a zero fraction then).
void AppendFrac(std::string& out, int32_t nsec, int digits, char sep, bool trim) {
  // nsec has only nine digits, so a longer fraction element is cut to nine.
  if (digits > 9) digits = 9;
  char buf[9];
  int32_t v = nsec;
  // All nine digits, most significant first: 5000000 becomes "005000000".
  for (int i = 8; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  int n = digits;
  if (trim) {
    while (n > 0 && buf[n - 1] == '0') --n;
    if (n == 0) return;
  }
  out.push_back(sep);
  out.append(buf, static_cast<std::size_t>(n));
}

struct Fields {
  CivilTime c;
  int32_t offset;
  // Points at the abbreviation of the Time being formatted; it is valid for the duration of the
  // Format call.
  const std::string* abbrev;
};

void AppendElement(std::string& out, const Chunk& ch, const Fields& f) {
  const CivilTime& c = f.c;
  switch (ch.std) {
    case Std::kNone: break;
    // Two-digit year: 2024 gives "24".
    case Std::kYear: AppendInt(out, c.year % 100, 2); break;
    // At least four digits: year 33 gives "0033".
    case Std::kLongYear: AppendInt(out, c.year, 4); break;
    case Std::kMonth: out += kShortMonthNames[c.month - 1]; break;
    case Std::kLongMonth: out += kLongMonthNames[c.month - 1]; break;
    case Std::kNumMonth: AppendInt(out, c.month, 0); break;
    case Std::kZeroMonth: AppendInt(out, c.month, 2); break;
    case Std::kWeekDay: out += kShortDayNames[c.weekday]; break;
    case Std::kLongWeekDay: out += kLongDayNames[c.weekday]; break;
    case Std::kDay: AppendInt(out, c.day, 0); break;
    case Std::kUnderDay:
      // Pads the day with a blank to width two: " 7".
      if (c.day < 10) out.push_back(' ');
      AppendInt(out, c.day, 0);
      break;
    case Std::kZeroDay: AppendInt(out, c.day, 2); break;
    case Std::kUnderYearDay:
      // Pads the day of the year with blanks to width three: "  7", " 42".
      if (c.yearDay < 100) out.push_back(' ');
      if (c.yearDay < 10) out.push_back(' ');
      AppendInt(out, c.yearDay, 0);
      break;
    case Std::kZeroYearDay: AppendInt(out, c.yearDay, 3); break;
    case Std::kHour: AppendInt(out, c.hour, 2); break;
    case Std::kHour12: {
      // 12-hour clock: hours 0 and 12 show as 12, and 13 shows as 1.
      const int hr = c.hour % 12 == 0 ? 12 : c.hour % 12;
      AppendInt(out, hr, 0);
      break;
    }
    case Std::kZeroHour12: {
      const int hr = c.hour % 12 == 0 ? 12 : c.hour % 12;
      AppendInt(out, hr, 2);
      break;
    }
    case Std::kMinute: AppendInt(out, c.minute, 0); break;
    case Std::kZeroMinute: AppendInt(out, c.minute, 2); break;
    case Std::kSecond: AppendInt(out, c.second, 0); break;
    case Std::kZeroSecond: AppendInt(out, c.second, 2); break;
    case Std::kPM: out += c.hour >= 12 ? "PM" : "AM"; break;
    case Std::kpm: out += c.hour >= 12 ? "pm" : "am"; break;
    case Std::kISO8601TZ:
    case Std::kISO8601SecondsTZ:
    case Std::kISO8601ShortTZ:
    case Std::kISO8601ColonTZ:
    case Std::kISO8601ColonSecondsTZ:
    case Std::kNumTZ:
    case Std::kNumSecondsTZ:
    case Std::kNumShortTZ:
    case Std::kNumColonTZ:
    case Std::kNumColonSecondsTZ: {
      const bool iso = ch.std == Std::kISO8601TZ || ch.std == Std::kISO8601SecondsTZ ||
                       ch.std == Std::kISO8601ShortTZ || ch.std == Std::kISO8601ColonTZ ||
                       ch.std == Std::kISO8601ColonSecondsTZ;
      if (iso && f.offset == 0) {
        out.push_back('Z');
        break;
      }
      // Whole minutes of the offset. The sign also looks at the seconds, so an offset of -30
      // seconds, which gives zone 0, still writes '-'.
      int32_t zone = f.offset / 60;  // minutes
      int32_t absOffset = f.offset;
      if (zone < 0 || absOffset < 0) {
        out.push_back('-');
        zone = -zone;
        absOffset = -absOffset;
      } else {
        out.push_back('+');
      }
      // For offset -12600, zone is -210, so the output is "-", then "03", then "30" (with ':' in
      // the colon forms).
      AppendInt(out, zone / 60, 2);
      const bool colon = ch.std == Std::kISO8601ColonTZ || ch.std == Std::kNumColonTZ ||
                         ch.std == Std::kISO8601ColonSecondsTZ || ch.std == Std::kNumColonSecondsTZ;
      const bool shortForm = ch.std == Std::kISO8601ShortTZ || ch.std == Std::kNumShortTZ;
      const bool seconds = ch.std == Std::kISO8601SecondsTZ || ch.std == Std::kNumSecondsTZ ||
                           ch.std == Std::kISO8601ColonSecondsTZ || ch.std == Std::kNumColonSecondsTZ;
      // The short forms write hours only.
      if (!shortForm) {
        if (colon) out.push_back(':');
        AppendInt(out, zone % 60, 2);
      }
      if (seconds) {
        if (colon) out.push_back(':');
        // Seconds of the offset beyond whole minutes, for the seconds forms.
        AppendInt(out, absOffset % 60, 2);
      }
      break;
    }
    case Std::kTZ: {
      if (!f.abbrev->empty()) {
        out += *f.abbrev;
        break;
      }
      // No abbreviation known: write the offset as +hhmm.
      int32_t zone = f.offset / 60;
      if (zone < 0) {
        out.push_back('-');
        zone = -zone;
      } else {
        out.push_back('+');
      }
      AppendInt(out, zone / 60, 2);
      AppendInt(out, zone % 60, 2);
      break;
    }
    // elem[0] is the layout's own '.' or ','. The 0 form always writes fracDigits digits; the 9
    // form trims trailing zeros.
    case Std::kFracSecond0: AppendFrac(out, c.nanosecond, ch.fracDigits, ch.elem[0], false); break;
    case Std::kFracSecond9: AppendFrac(out, c.nanosecond, ch.fracDigits, ch.elem[0], true); break;
  }
}

// ---- parsing ----

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  // Compares ignoring ASCII case only; all other bytes must match exactly.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Finds the first name that prefixes value, ignoring ASCII case, consumes it and gives its index.
// The value may continue after the name.
template <std::size_t N>
bool Lookup(const std::string_view (&names)[N], std::string_view& value, int& index) {
  for (std::size_t i = 0; i < N; ++i) {
    if (value.size() >= names[i].size() && EqualFoldASCII(value.substr(0, names[i].size()), names[i])) {
      index = static_cast<int>(i);
      value.remove_prefix(names[i].size());
      return true;
    }
  }
  return false;
}

// One or two digits (exactly two when fixed).
bool GetNum(std::string_view& s, bool fixed, int& out) {
  if (!IsDigitAt(s, 0)) return false;
  // A single digit is taken when the next byte is not a digit. With fixed set, "7" fails where
  // "07" is needed.
  if (!IsDigitAt(s, 1)) {
    if (fixed) return false;
    out = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  // At most two digits are read, so "123" leaves "3" for whatever follows.
  out = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

// One to three digits (exactly three when fixed).
bool GetNum3(std::string_view& s, bool fixed, int& out) {
  // Stops after three digits. With fixed set, fewer than three fails.
  int n = 0;
  std::size_t i = 0;
  for (; i < 3 && IsDigitAt(s, i); ++i) n = n * 10 + (s[i] - '0');
  if (i == 0 || (fixed && i != 3)) return false;
  out = n;
  s.remove_prefix(i);
  return true;
}

// s must be non-empty and all digits. In this file callers pass at most four bytes, so n does not
// overflow.
bool AllDigits(std::string_view s, int& out) {
  if (s.empty()) return false;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  out = n;
  return true;
}

// Drops leading ' ' only, not tabs. Always returns true.
bool CutSpace(std::string_view& s) {
  while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
  return true;
}

// Matches the literal layout text `prefix` at the start of value; a blank in the layout matches
// any run of blanks in the value.
bool Skip(std::string_view& value, std::string_view prefix) {
  while (!prefix.empty()) {
    if (prefix[0] == ' ') {
      // A run of layout blanks matches a run of value blanks of any length: layout text "a  b"
      // matches "a b" and "a    b" but not "ab".
      if (!value.empty() && value[0] != ' ') return false;
      CutSpace(prefix);
      CutSpace(value);
      continue;
    }
    if (value.empty() || value[0] != prefix[0]) return false;
    prefix.remove_prefix(1);
    value.remove_prefix(1);
  }
  return true;
}

// Fraction text: value[0] is '.' or ',', then nbytes-1 digits (only the first nine count).
bool ParseNanos(std::string_view value, std::size_t nbytes, int32_t& nsec) {
  if (value.empty() || (value[0] != '.' && value[0] != ',')) return false;
  // The separator plus nine digits; any digits beyond the ninth are not read here.
  if (nbytes > 10) nbytes = 10;
  int32_t ns = 0;
  for (std::size_t i = 1; i < nbytes; ++i) {
    if (!IsDigitAt(value, i)) return false;
    ns = ns * 10 + (value[i] - '0');
  }
  // Scales a short fraction up to nanoseconds: ".5" (nbytes 2) gives 5 * 10^8 = 500000000.
  for (std::size_t i = nbytes; i < 10; ++i) ns *= 10;
  nsec = ns;
  return true;
}

// The length of a signed hour offset at the start of v ("+3", "-03", "+14"), or 0.
std::size_t SignedHoursLength(std::string_view v) {
  if (v.size() < 2 || (v[0] != '+' && v[0] != '-')) return 0;
  std::size_t j = 1;
  int hours = 0;
  while (IsDigitAt(v, j) && hours <= 14) hours = hours * 10 + (v[j++] - '0');
  // Rejects a sign with no digits, more than 14 hours, or leftover digits: "+3" gives 2, "-03"
  // gives 3, "+15" and "+140" give 0.
  if (j == 1 || hours > 14 || IsDigitAt(v, j)) return 0;
  return j;
}

// A zone abbreviation: three to five upper-case letters, "GMT" with an optional signed hour
// offset, or a signed hour offset alone such as "+03". Gives its length, or 0.
std::size_t ZoneNameLength(std::string_view v) {
  if (v.size() < 2) return 0;
  // "GMT" alone gives 3 and "GMT+3" gives 5. An invalid offset after "GMT" is not counted, so it
  // stays in the value.
  if (v.starts_with("GMT")) return 3 + SignedHoursLength(v.substr(3));
  if (v[0] == '+' || v[0] == '-') return SignedHoursLength(v);
  std::size_t n = 0;
  while (n < v.size() && n < 6 && v[n] >= 'A' && v[n] <= 'Z') ++n;
  return n >= 3 && n <= 5 ? n : 0;
}

// For example: parsing time "x" as "2006": cannot parse "x" as "2006", with every part quoted by
// Quote.
Error ParseError(std::string_view layout, std::string_view value, std::string_view layoutElem,
                 std::string_view valueElem) {
  return Error::New("parsing time " + Quote(value) + " as " + Quote(layout) + ": cannot parse " + Quote(valueElem) +
                    " as " + Quote(layoutElem));
}

Error ParseMessage(std::string_view value, std::string_view message) {
  return Error::New("parsing time " + Quote(value) + ": " + std::string(message));
}

bool IsISOZone(Std s) {
  return s == Std::kISO8601TZ || s == Std::kISO8601SecondsTZ || s == Std::kISO8601ShortTZ ||
         s == Std::kISO8601ColonTZ || s == Std::kISO8601ColonSecondsTZ;
}

}  // namespace

// For a local zone, the offset and abbreviation are looked up at this instant, so each instant
// carries the local offset of its own date. A fixed zone keeps its name and offset.
Time MakeTime(int64_t sec, int32_t nsec, const Zone& zone) {
  switch (zone.kind) {
    case ZoneKind::kUTC: return Time(sec, nsec, ZoneKind::kUTC, 0, "UTC");
    case ZoneKind::kLocal: {
      ZoneInfo info = LocalAt(sec);
      return Time(sec, nsec, ZoneKind::kLocal, info.offset, std::move(info.abbrev));
    }
    case ZoneKind::kFixed: return Time(sec, nsec, ZoneKind::kFixed, zone.offset, zone.name);
  }
  return Time(sec, nsec, ZoneKind::kUTC, 0, "UTC");
}

std::string DurationString(Duration d) {
  if (d == 0) return "0s";
  const bool neg = d < 0;
  uint64_t u = static_cast<uint64_t>(d);
  // Negates in unsigned form, so the most negative duration has a magnitude.
  if (neg) u = ~u + 1;
  std::string out;
  // Fraction of `u` below 10^prec, trailing zeros dropped.
  auto frac = [](uint64_t v, int prec, std::string& s) {
    std::string digits;
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      const auto digit = static_cast<char>('0' + v % 10);
      print = print || digit != '0';
      if (print) digits.insert(digits.begin(), digit);
      v /= 10;
    }
    if (print) s = "." + digits;
    // Gives the whole part above the fraction: frac(1500000, 6, f) sets f to ".5" and returns 1,
    // so the result is "1.5ms".
    return v;
  };
  if (u < static_cast<uint64_t>(kSecond)) {
    std::string f;
    if (u < static_cast<uint64_t>(kMicrosecond)) {
      out = std::to_string(u) + "ns";
    } else if (u < static_cast<uint64_t>(kMillisecond)) {
      const uint64_t whole = frac(u, 3, f);
      out = std::to_string(whole) + f + "\xC2\xB5s";
    } else {
      const uint64_t whole = frac(u, 6, f);
      out = std::to_string(whole) + f + "ms";
    }
  } else {
    std::string f;
    uint64_t secs = frac(u, 9, f);
    // Hours are not split further: 3723.5 seconds gives "1h2m3.5s".
    out = std::to_string(secs % 60) + f + "s";
    secs /= 60;
    if (secs > 0) {
      out = std::to_string(secs % 60) + "m" + out;
      secs /= 60;
      if (secs > 0) out = std::to_string(secs) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

// The zero Time is 0001-01-01T00:00:00 UTC, not the Unix epoch; IsZero tests for it.
Time::Time() : sec_(kZeroTimeUnix), nsec_(0), kind_(ZoneKind::kUTC), offset_(0), abbrev_("UTC") {}

Time Time::Unix(int64_t sec, int64_t nsec) {
  // Carries nanoseconds outside the range into the seconds: Unix(0, -1) is one nanosecond before
  // the epoch.
  Normalize(sec, nsec);
  return MakeTime(sec, static_cast<int32_t>(nsec), Zone::Local());
}

Time Time::UnixUTC(int64_t sec, int64_t nsec) {
  Normalize(sec, nsec);
  return MakeTime(sec, static_cast<int32_t>(nsec), Zone::UTC());
}

Time Time::Now() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return Unix(static_cast<int64_t>(ts.tv_sec), static_cast<int64_t>(ts.tv_nsec));
}

Time Time::Date(int64_t year, int month, int day, int hour, int minute, int second, int nsec, const Zone& zone) {
  // Carry each field into the next larger one.
  const int64_t m0 = static_cast<int64_t>(month) - 1;
  // Month 13 of 2023 becomes January 2024, and month 0 becomes December of the year before.
  const int64_t y = WrapAdd(year, FloorDiv(m0, 12));
  const int m = static_cast<int>(FloorMod(m0, 12)) + 1;
  int64_t ns = nsec;
  int64_t carrySec = FloorDiv(ns, kNanosPerSecond);
  ns = FloorMod(ns, kNanosPerSecond);
  // The day is an offset from the 1st, so day 0 is the last day of the previous month and day 32
  // spills into the next month. Hours, minutes and seconds carry the same way through the sum
  // below.
  const __int128 days = DaysFromCivil(y, m, 1) + (static_cast<__int128>(day) - 1);
  const __int128 secs = days * kSecondsPerDay + static_cast<__int128>(hour) * 3600 +
                        static_cast<__int128>(minute) * 60 + second + carrySec;
  int64_t unix = Wrap64(secs);  // the clock time read as UTC
  switch (zone.kind) {
    case ZoneKind::kUTC: break;
    // A fixed zone subtracts its offset: 12:00 at +3600 is 11:00 UTC.
    case ZoneKind::kFixed: unix = WrapAdd(unix, -static_cast<int64_t>(zone.offset)); break;
    case ZoneKind::kLocal: {
      // The offset in force at the instant: guess with the offset at the UTC reading, then check.
      const int32_t off1 = LocalAt(unix).offset;
      // Near an offset change, the offset at the UTC reading can differ from the one at the true
      // instant. The second lookup, at the corrected instant, wins when the two differ.
      int64_t t = WrapAdd(unix, -static_cast<int64_t>(off1));
      const int32_t off2 = LocalAt(t).offset;
      if (off2 != off1) t = WrapAdd(unix, -static_cast<int64_t>(off2));
      unix = t;
      break;
    }
  }
  return MakeTime(unix, static_cast<int32_t>(ns), zone);
}

int64_t Time::UnixNano() const {
  // Saturates at the int64 limits instead of wrapping, for instants about 292 years or more from
  // 1970.
  const __int128 v = static_cast<__int128>(sec_) * kNanosPerSecond + nsec_;
  if (v > kInt64Max) return kInt64Max;
  if (v < kInt64Min) return kInt64Min;
  return static_cast<int64_t>(v);
}

bool Time::IsZero() const { return sec_ == kZeroTimeUnix && nsec_ == 0; }

// The instant stays the same; only the zone, and so the civil reading, changes.
Time Time::UTC() const { return MakeTime(sec_, nsec_, Zone::UTC()); }
Time Time::Local() const { return MakeTime(sec_, nsec_, Zone::Local()); }
Time Time::In(const Zone& zone) const { return MakeTime(sec_, nsec_, zone); }

CivilTime Time::Civil() const {
  // Split first, then apply the offset, so that no step leaves the int64 range.
  int64_t days = FloorDiv(sec_, kSecondsPerDay);
  // rem starts in 0..86399 before the offset is added and is carried back into that range. For
  // example, sec -1 at offset 0 gives day -1 and rem 86399, which is 1969-12-31 23:59:59.
  int64_t rem = FloorMod(sec_, kSecondsPerDay) + offset_;
  days += FloorDiv(rem, kSecondsPerDay);
  rem = FloorMod(rem, kSecondsPerDay);
  CivilTime c{};
  CivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem / 60 % 60);
  c.second = static_cast<int>(rem % 60);
  c.nanosecond = nsec_;
  c.weekday = static_cast<int>(FloorMod(days + 4, 7));  // 1970-01-01 was a Thursday
  // 1-based: January 1 gives 1.
  c.yearDay = static_cast<int>(static_cast<__int128>(days) - DaysFromCivil(c.year, 1, 1)) + 1;
  return c;
}

bool Time::operator==(const Time& o) const {
  // Besides Equal, the zone kind, offset and abbreviation must match, so the same instant in UTC
  // and in a fixed zone of offset 0 compare unequal here.
  return Equal(o) && kind_ == o.kind_ && offset_ == o.offset_ && abbrev_ == o.abbrev_;
}

Time Time::Add(Duration d) const {
  __int128 sec = static_cast<__int128>(sec_) + d / kNanosPerSecond;
  // C++ division truncates, so a negative d gives a negative remainder, which is borrowed from the
  // seconds. For example, nsec_ 0 and d -1 give one second less and 999999999.
  int64_t nsec = nsec_ + d % kNanosPerSecond;
  if (nsec < 0) {
    nsec += kNanosPerSecond;
    --sec;
  } else if (nsec >= kNanosPerSecond) {
    nsec -= kNanosPerSecond;
    ++sec;
  }
  // Seconds beyond int64 saturate at the latest or earliest representable instant.
  if (sec > kInt64Max) {
    sec = kInt64Max;
    nsec = kNanosPerSecond - 1;
  } else if (sec < kInt64Min) {
    sec = kInt64Min;
    nsec = 0;
  }
  // Keeps the receiver's zone; a local zone gets the offset of the new instant.
  return MakeTime(static_cast<int64_t>(sec), static_cast<int32_t>(nsec), ZoneOf(kind_, offset_, abbrev_));
}

Duration Time::Sub(const Time& o) const {
  // The difference in nanoseconds, saturated to the Duration range.
  const __int128 d = (static_cast<__int128>(sec_) - o.sec_) * kNanosPerSecond + (nsec_ - o.nsec_);
  if (d > kInt64Max) return kInt64Max;
  if (d < kInt64Min) return kInt64Min;
  return static_cast<Duration>(d);
}

std::string Time::String() const { return Format(kLayoutDefault); }

std::string Time::FormatRFC3339Nano() const { return Format(kLayoutRFC3339Nano); }

std::string Time::Format(std::string_view layout) const {
  // The civil fields are computed once and shared by every element.
  const Fields f{Civil(), offset_, &abbrev_};
  std::string out;
  out.reserve(layout.size() + 10);
  while (!layout.empty()) {
    const Chunk ch = NextChunk(layout);
    out.append(ch.prefix);
    // kNone means the chunk held only literal text, which is already appended.
    if (ch.std == Std::kNone) break;
    AppendElement(out, ch, f);
    layout = ch.suffix;
  }
  return out;
}

namespace timex {

Expected<Time> ParseLayout(std::string_view layout, std::string_view value) {
  // The untouched layout and value are kept for error messages, while layout and value are
  // consumed below.
  const std::string_view alayout = layout;
  const std::string_view avalue = value;
  bool pmSet = false, amSet = false;
  int64_t year = 0;
  // -1 marks a month, day or day of year the value did not give. The clock fields and the year
  // default to 0.
  int month = -1, day = -1, yday = -1, hour = 0, minute = 0, second = 0;
  int32_t nsec = 0;
  bool utc = false;
  bool haveOffset = false;
  int32_t zoneOffset = 0;
  std::string_view zoneName;

  while (true) {
    const Chunk ch = NextChunk(layout);
    // The error quotes the literal layout text and what was left of the value at that point.
    if (!Skip(value, ch.prefix)) return ParseError(alayout, avalue, ch.prefix, value);
    if (ch.std == Std::kNone) {
      if (!value.empty()) return ParseMessage(avalue, "extra text: " + Quote(value));
      break;
    }
    layout = ch.suffix;
    // The value at the start of this element, quoted if the element fails.
    const std::string_view hold = value;
    const char* rangeErr = nullptr;
    bool ok = true;
    switch (ch.std) {
      case Std::kYear: {
        int v = 0;
        if (value.size() < 2 || !AllDigits(value.substr(0, 2), v)) {
          ok = false;
          break;
        }
        value.remove_prefix(2);
        // Two-digit years pivot at 69: "69" to "99" give 1969 to 1999, and "00" to "68" give 2000
        // to 2068.
        year = v >= 69 ? 1900 + v : 2000 + v;
        break;
      }
      case Std::kLongYear: {
        int v = 0;
        if (value.size() < 4 || !AllDigits(value.substr(0, 4), v)) {
          ok = false;
          break;
        }
        value.remove_prefix(4);
        // Exactly four digits, so only years 0000 to 9999 parse.
        year = v;
        break;
      }
      case Std::kMonth:
      case Std::kLongMonth: {
        int idx = 0;
        ok = ch.std == Std::kMonth ? Lookup(kShortMonthNames, value, idx) : Lookup(kLongMonthNames, value, idx);
        month = idx + 1;
        break;
      }
      case Std::kNumMonth:
      case Std::kZeroMonth:
        ok = GetNum(value, ch.std == Std::kZeroMonth, month);
        // A month that parses but is not 1..12 reports a range error rather than a syntax error.
        if (ok && (month <= 0 || month > 12)) rangeErr = "month";
        break;
      case Std::kWeekDay:
      case Std::kLongWeekDay: {
        int idx = 0;  // the weekday is read and not checked against the date
        ok = ch.std == Std::kWeekDay ? Lookup(kShortDayNames, value, idx) : Lookup(kLongDayNames, value, idx);
        break;
      }
      case Std::kDay:
      case Std::kUnderDay:
      case Std::kZeroDay:
        // "_2" accepts " 7", "7" and "17".
        if (ch.std == Std::kUnderDay && !value.empty() && value[0] == ' ') value.remove_prefix(1);
        ok = GetNum(value, ch.std == Std::kZeroDay, day);
        break;
      case Std::kUnderYearDay:
      case Std::kZeroYearDay:
        // "__2" drops up to two leading blanks, as in "  7".
        for (int i = 0; i < 2; ++i) {
          if (ch.std == Std::kUnderYearDay && !value.empty() && value[0] == ' ') value.remove_prefix(1);
        }
        ok = GetNum3(value, ch.std == Std::kZeroYearDay, yday);
        if (ok && (yday < 1 || yday > 366)) rangeErr = "day-of-year";
        break;
      case Std::kHour:
        ok = GetNum(value, false, hour);
        if (ok && (hour < 0 || hour >= 24)) rangeErr = "hour";
        break;
      case Std::kHour12:
      case Std::kZeroHour12:
        ok = GetNum(value, ch.std == Std::kZeroHour12, hour);
        // The 12-hour forms accept 0..12; PM and AM are applied after the loop.
        if (ok && (hour < 0 || hour > 12)) rangeErr = "hour";
        break;
      case Std::kMinute:
      case Std::kZeroMinute:
        ok = GetNum(value, ch.std == Std::kZeroMinute, minute);
        if (ok && (minute < 0 || minute >= 60)) rangeErr = "minute";
        break;
      case Std::kSecond:
      case Std::kZeroSecond: {
        ok = GetNum(value, ch.std == Std::kZeroSecond, second);
        if (!ok) break;
        if (second < 0 || second >= 60) {
          rangeErr = "second";
          break;
        }
        // A fraction after the seconds is read even when the layout has none here.
        if (value.size() >= 2 && (value[0] == '.' || value[0] == ',') && IsDigitAt(value, 1)) {
          const Std next = NextChunk(layout).std;
          // When the next layout element is a fraction, it reads these digits itself. Otherwise
          // "15:04:05" accepts "10:20:30.25" with nsec 250000000.
          if (next == Std::kFracSecond0 || next == Std::kFracSecond9) break;
          std::size_t n = 2;
          while (IsDigitAt(value, n)) ++n;
          // Every digit of the run is consumed, but only the first nine count.
          ok = ParseNanos(value, n, nsec);
          value.remove_prefix(n);
        }
        break;
      }
      case Std::kPM:
      case Std::kpm: {
        if (value.size() < 2) {
          ok = false;
          break;
        }
        const std::string_view p = value.substr(0, 2);
        value.remove_prefix(2);
        const bool upper = ch.std == Std::kPM;
        // Case must match the layout: "PM" accepts only "PM" or "AM", and "pm" only "pm" or "am".
        if (p == (upper ? "PM" : "pm")) {
          pmSet = true;
        } else if (p == (upper ? "AM" : "am")) {
          amSet = true;
        } else {
          ok = false;
        }
        break;
      }
      case Std::kISO8601TZ:
      case Std::kISO8601SecondsTZ:
      case Std::kISO8601ShortTZ:
      case Std::kISO8601ColonTZ:
      case Std::kISO8601ColonSecondsTZ:
      case Std::kNumTZ:
      case Std::kNumSecondsTZ:
      case Std::kNumShortTZ:
      case Std::kNumColonTZ:
      case Std::kNumColonSecondsTZ: {
        // Only the ISO forms accept "Z" for UTC.
        if (IsISOZone(ch.std) && !value.empty() && value[0] == 'Z') {
          value.remove_prefix(1);
          utc = true;
          break;
        }
        // Minutes and seconds default to "00" for the forms that omit them.
        std::string_view sign, hh, mm = "00", ss = "00";
        if (ch.std == Std::kISO8601ColonTZ || ch.std == Std::kNumColonTZ) {
          // The colon form needs "+hh:mm", for example "+05:30", with the colon at index 3.
          if (value.size() < 6 || value[3] != ':') {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(4, 2);
          value.remove_prefix(6);
        } else if (ch.std == Std::kISO8601ShortTZ || ch.std == Std::kNumShortTZ) {
          if (value.size() < 3) {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2);
          value.remove_prefix(3);
        } else if (ch.std == Std::kISO8601ColonSecondsTZ || ch.std == Std::kNumColonSecondsTZ) {
          if (value.size() < 9 || value[3] != ':' || value[6] != ':') {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(4, 2), ss = value.substr(7, 2);
          value.remove_prefix(9);
        } else if (ch.std == Std::kISO8601SecondsTZ || ch.std == Std::kNumSecondsTZ) {
          if (value.size() < 7) {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(3, 2), ss = value.substr(5, 2);
          value.remove_prefix(7);
        } else {
          if (value.size() < 5) {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(3, 2);
          value.remove_prefix(5);
        }
        int h = 0, m = 0, s = 0;
        // The sign must be '+' or '-', and every part must be two digits.
        if (!AllDigits(hh, h) || !AllDigits(mm, m) || !AllDigits(ss, s) || (sign != "+" && sign != "-")) {
          ok = false;
          break;
        }
        // The limits let hour 24 and minute or second 60 through. When several parts are out of
        // range, the last check sets the message.
        if (h > 24) rangeErr = "time zone offset hour";
        if (m > 60) rangeErr = "time zone offset minute";
        if (s > 60) rangeErr = "time zone offset second";
        // For "-05:30": (5 * 60 + 30) * 60 = 19800, negated to -19800.
        zoneOffset = (h * 60 + m) * 60 + s;
        if (sign == "-") zoneOffset = -zoneOffset;
        haveOffset = true;
        break;
      }
      case Std::kTZ: {
        // Only the text "UTC" fixes the zone here. Any other name is kept and resolved after the
        // loop.
        if (value.starts_with("UTC")) {
          value.remove_prefix(3);
          utc = true;
          break;
        }
        const std::size_t n = ZoneNameLength(value);
        if (n == 0) {
          ok = false;
          break;
        }
        zoneName = value.substr(0, n);
        value.remove_prefix(n);
        break;
      }
      case Std::kFracSecond0: {
        // ".000" needs the separator and exactly three digits, 4 bytes in all.
        const std::size_t ndigit = 1 + static_cast<std::size_t>(ch.fracDigits);
        if (value.size() < ndigit || !ParseNanos(value, ndigit, nsec)) {
          ok = false;
          break;
        }
        value.remove_prefix(ndigit);
        break;
      }
      case Std::kFracSecond9: {
        // A ".999" fraction may be absent, and when present it takes every digit that follows.
        if (value.size() < 2 || (value[0] != '.' && value[0] != ',') || !IsDigitAt(value, 1)) break;  // omitted
        std::size_t i = 0;
        while (IsDigitAt(value, i + 1)) ++i;
        ok = ParseNanos(value, 1 + i, nsec);
        value.remove_prefix(1 + i);
        break;
      }
      case Std::kNone: break;
    }
    // A range error is reported in preference to a syntax error.
    if (rangeErr != nullptr) return ParseMessage(avalue, std::string(rangeErr) + " out of range");
    if (!ok) return ParseError(alayout, avalue, ch.elem, hold);
  }

  // "12 PM" stays 12, "3 PM" becomes 15, and "12 AM" becomes 0.
  if (pmSet && hour < 12) {
    hour += 12;
  } else if (amSet && hour == 12) {
    hour = 0;
  }

  // A day of the year is turned into a month and day, and must agree with any month and day given.
  // Day 366 of 2023 gives 2024-01-01, which is out of range.
  if (yday >= 0) {
    const __int128 days = DaysFromCivil(year, 1, 1) + (yday - 1);
    int64_t y2 = 0;
    int m2 = 0, d2 = 0;
    CivilFromDays(static_cast<int64_t>(days), y2, m2, d2);
    if (y2 != year) return ParseMessage(avalue, "day-of-year out of range");
    if (month >= 0 && month != m2) return ParseMessage(avalue, "day-of-year does not match month");
    if (day >= 0 && day != d2) return ParseMessage(avalue, "day-of-year does not match day");
    month = m2;
    day = d2;
  } else {
    // A value without a date, as with "15:04", falls on January 1 of year 0.
    if (month < 0) month = 1;
    if (day < 0) day = 1;
  }
  // Checked here because Date would otherwise carry 2023-02-29 into March.
  if (day < 1 || day > DaysIn(month, year)) return ParseMessage(avalue, "day out of range");

  if (utc) return Time::Date(year, month, day, hour, minute, second, nsec, Zone::UTC());
  // The clock fields read as UTC; each zone case below subtracts its offset from this reading.
  const Time asUTC = Time::Date(year, month, day, hour, minute, second, nsec, Zone::UTC());
  if (haveOffset) {
    const int64_t sec = WrapAdd(asUTC.Unix(), -static_cast<int64_t>(zoneOffset));
    // The local zone is used when its offset at that instant equals the parsed one; otherwise a
    // fixed zone with an empty name.
    if (LocalAt(sec).offset == zoneOffset) return MakeTime(sec, nsec, Zone::Local());
    return MakeTime(sec, nsec, Zone::Fixed("", zoneOffset));
  }
  if (!zoneName.empty()) {
    // The local zone when the abbreviation is the local one at that clock time.
    const ZoneInfo guess = LocalAt(WrapAdd(asUTC.Unix(), -static_cast<int64_t>(LocalAt(asUTC.Unix()).offset)));
    if (guess.abbrev == zoneName) {
      return MakeTime(WrapAdd(asUTC.Unix(), -static_cast<int64_t>(guess.offset)), nsec, Zone::Local());
    }
    int32_t offset = 0;
    // "GMT+3" and "-03" carry their hours; any other unknown abbreviation gets offset 0.
    const std::string_view hoursText = zoneName.starts_with("GMT") ? zoneName.substr(3) : zoneName;
    if (!hoursText.empty() && (hoursText[0] == '+' || hoursText[0] == '-')) {
      // "GMT+3" and "+03" give 3 * 3600. A bare "GMT", or a name such as "PST" that is not local,
      // keeps its name with offset 0.
      auto hours = ParseInt(hoursText, 10, 32);
      if (hours.ok()) offset = static_cast<int32_t>(*hours) * 3600;
    }
    return MakeTime(WrapAdd(asUTC.Unix(), -static_cast<int64_t>(offset)), nsec,
                    Zone::Fixed(std::string(zoneName), offset));
  }
  // No zone in the value: the time is UTC.
  return asUTC;
}

}  // namespace timex

// Whole seconds since 0000-01-01T00:00:00 UTC; the nanoseconds are dropped.
int64_t TimeToDuration(const Time& t) { return WrapAdd(t.Unix(), kYearZeroToUnix); }

// The inverse of TimeToDuration, giving a local-zone Time with zero nanoseconds.
Time DurationToTime(int64_t seconds) { return Time::Unix(WrapAdd(seconds, -kYearZeroToUnix), 0); }

namespace timex {

namespace {

struct NamedLayout {
  std::string_view name;
  std::string_view layout;
};

// In the order in which an empty format tries them.
constexpr NamedLayout kNamedLayouts[] = {
    {"rfc3339", kLayoutRFC3339},   {"datetime", kLayoutDateTime}, {"date", kLayoutDateOnly},
    {"time", kLayoutTimeOnly},     {"rfc1123", kLayoutRFC1123},   {"rfc1123z", kLayoutRFC1123Z},
    {"ansic", kLayoutANSIC},       {"rfc822", kLayoutRFC822},     {"rfc822z", kLayoutRFC822Z},
    {"rfc850", kLayoutRFC850},     {"kitchen", kLayoutKitchen},   {"stamp", kLayoutStamp},
};

}  // namespace

// With an empty format, each named layout is tried in table order and the first success wins; the
// individual errors are dropped. Otherwise a format equal to a name (case-sensitive) selects that
// layout, and any other format is used as a layout itself.
Expected<Time> Parse(std::string_view text, std::string_view format) {
  if (format.empty()) {
    for (const auto& nl : kNamedLayouts) {
      auto t = ParseLayout(nl.layout, text);
      if (t.ok()) return t;
    }
    return Error::New("no supported date/time format found");
  }
  for (const auto& nl : kNamedLayouts) {
    if (nl.name == format) return ParseLayout(nl.layout, text);
  }
  return ParseLayout(format, text);
}

}  // namespace timex

}  // namespace utils
