/*
 * Tests for the Time value type and its helpers: building instants from Unix seconds or civil
 * fields, reading them back as calendar fields in UTC, fixed and local zones, formatting with
 * layouts spelled by a reference date, parsing text by layout or by a list of named layouts,
 * converting to and from seconds since year 0, arithmetic that saturates at the int64 range, and
 * Duration text. Tests that depend on the local zone pin TZ with a POSIX zone string through
 * LocalZone, so their results do not depend on the host. The int64 limits serve as range sentinels
 * throughout.
 */
#include "utils/timex.h"

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace utils {
namespace {

// kMax and kMin mark the ends of the representable range; several tables use them as Unix seconds
// to check clamping and wrapping.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kYearZero = -62167219200;  // Unix second of 0000-01-01T00:00:00 UTC

// Sets the process's local zone for one test (POSIX zone strings need no zone database).
class LocalZone {
 public:
  // Remembers whether TZ was set and its old value before overwriting it; tzset is called so the C
  // library rereads TZ, otherwise local conversions could keep using the previous zone.
  explicit LocalZone(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Restores TZ exactly as it was, unsetting it if it was unset before, then calls tzset again so
  // later tests see the host zone and not this test's zone.
  ~LocalZone() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Kept apart from old_ so an unset TZ is restored by unsetting it rather than by setting it to a
  // value.
  bool had_ = false;
  std::string old_;
};

// The default-constructed Time is year 1 in UTC, not the Unix epoch, so the epoch and any Add away
// from the zero value are both reported as non-zero.
TEST(Time, ZeroTime) {
  const Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.Kind(), ZoneKind::kUTC);
  EXPECT_EQ(zero.String(), "0001-01-01 00:00:00 +0000 UTC");
  EXPECT_FALSE(Time::UnixUTC(0, 0).IsZero());
  EXPECT_FALSE(zero.Add(1).IsZero());
}

// Expected calendar fields for one Unix second. weekday counts from 0 on Sunday, as the epoch row
// shows (1970-01-01 is 4), and yearDay starts at 1. year is 64-bit because the extreme rows exceed
// the int range.
struct CivilCase {
  int64_t sec;
  int64_t year;
  int month, day, hour, minute, second, weekday, yearDay;
};

// Each row is read with Civil and then rebuilt with Date; getting the same second back shows the
// two are inverses across the whole int64 range, including negative years. kMin and -kMax differ
// by one second, which appears only in the second field.
TEST(Time, CivilFields) {
  const CivilCase cases[] = {
      {0, 1970, 1, 1, 0, 0, 0, 4, 1},
      {-1, 1969, 12, 31, 23, 59, 59, 3, 365},
      {kYearZero, 0, 1, 1, 0, 0, 0, 6, 1},             // year 0 began on a Saturday
      {kYearZero + 59 * 86400, 0, 2, 29, 0, 0, 0, 2, 60},  // year 0 is a leap year
      {kYearZero - 1, -1, 12, 31, 23, 59, 59, 5, 365},
      {-62135596800, 1, 1, 1, 0, 0, 0, 1, 1},          // 0001-01-01 was a Monday
      {951782400, 2000, 2, 29, 0, 0, 0, 2, 60},
      {1714979289, 2024, 5, 6, 7, 8, 9, 1, 127},
      {253402300799, 9999, 12, 31, 23, 59, 59, 5, 365},
      {kMax, 292277026596, 12, 4, 15, 30, 7, 0, 339},
      {-kMax, -292277022657, 1, 27, 8, 29, 53, 0, 27},
      {kMin, -292277022657, 1, 27, 8, 29, 52, 0, 27},
  };
  for (const auto& c : cases) {
    const CivilTime got = Time::UnixUTC(c.sec, 0).Civil();
    EXPECT_EQ(got.year, c.year) << c.sec;
    EXPECT_EQ(got.month, c.month) << c.sec;
    EXPECT_EQ(got.day, c.day) << c.sec;
    EXPECT_EQ(got.hour, c.hour) << c.sec;
    EXPECT_EQ(got.minute, c.minute) << c.sec;
    EXPECT_EQ(got.second, c.second) << c.sec;
    EXPECT_EQ(got.weekday, c.weekday) << c.sec;
    EXPECT_EQ(got.yearDay, c.yearDay) << c.sec;
    // And back.
    const Time back = Time::Date(got.year, got.month, got.day, got.hour, got.minute, got.second, 0, Zone::UTC());
    // Date with Zone::UTC must map the fields straight back to the same Unix second, with no zone
    // offset applied.
    EXPECT_EQ(back.Unix(), c.sec);
  }
}

// UnixUTC moves the nanosecond argument into [0, 999999999] by carrying whole seconds. For example
// 5 s with -2500000000 ns borrows three seconds: 5 - 3 = 2 s and -2500000000 + 3000000000 =
// 500000000 ns. Carrying past kMax wraps to kMin instead of clamping.
TEST(Time, UnixNormalisesNanoseconds) {
  const std::tuple<int64_t, int64_t, int64_t, int32_t> cases[] = {
      {0, -1, -1, 999999999},
      {0, 1500000000, 1, 500000000},
      {5, -2500000000, 2, 500000000},
      {kMax, 1000000000, kMin, 0},  // wraps at the end of the range
  };
  for (const auto& [sec, nsec, wantSec, wantNsec] : cases) {
    const Time t = Time::UnixUTC(sec, nsec);
    EXPECT_EQ(t.Unix(), wantSec) << sec << " " << nsec;
    EXPECT_EQ(t.Nanosecond(), wantNsec) << sec << " " << nsec;
  }
}

// Date accepts fields outside their usual ranges and carries them into the next larger unit. Month
// 13 becomes January of the next year, month 0 becomes December of the year before, day 0 becomes
// the last day of the month before (29 February in the leap year 2024), second 60 rolls into the
// next day, and -1 ns borrows back into the previous year.
TEST(Time, DateCarriesOutOfRangeFields) {
  const std::tuple<Time, const char*> cases[] = {
      {Time::Date(2024, 13, 1, 0, 0, 0, 0, Zone::UTC()), "2025-01-01 00:00:00 +0000 UTC"},
      {Time::Date(2024, 0, 1, 0, 0, 0, 0, Zone::UTC()), "2023-12-01 00:00:00 +0000 UTC"},
      {Time::Date(2024, 3, 0, 0, 0, 0, 0, Zone::UTC()), "2024-02-29 00:00:00 +0000 UTC"},
      {Time::Date(2023, 2, 29, 0, 0, 0, 0, Zone::UTC()), "2023-03-01 00:00:00 +0000 UTC"},
      {Time::Date(2024, 1, 1, 23, 59, 60, 0, Zone::UTC()), "2024-01-02 00:00:00 +0000 UTC"},
      {Time::Date(2024, 1, 1, 0, 0, 0, -1, Zone::UTC()), "2023-12-31 23:59:59.999999999 +0000 UTC"},
      {Time::Date(2024, 1, 1, -1, 0, 0, 0, Zone::UTC()), "2023-12-31 23:00:00 +0000 UTC"},
      {Time::Date(2006, 1, 2, 15, 4, 5, 0, Zone::Fixed("MST", -7 * 3600)), "2006-01-02 15:04:05 -0700 MST"},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(t.String(), want);
  // The fields are read in the fixed zone: 15:04:05 at -07:00 is 22:04:05 UTC, which is Unix
  // second 1136239445, the value later tests reuse.
  EXPECT_EQ(Time::Date(2006, 1, 2, 15, 4, 5, 0, Zone::Fixed("MST", -7 * 3600)).Unix(), 1136239445);
}

// "XST-3" follows the POSIX rule that the sign is inverted, so local time runs three hours ahead
// of UTC and prints as +0300. The fraction is trimmed of trailing zeros and left out when zero.
// Years below 1000 are padded to four digits, negative years keep the minus sign, and years above
// 9999 are printed in full. A fixed zone with an empty name prints its numeric offset in place of
// the name.
TEST(Time, DefaultText) {
  LocalZone tz("XST-3");
  const std::tuple<Time, const char*> cases[] = {
      {Time::UnixUTC(0, 0), "1970-01-01 00:00:00 +0000 UTC"},
      {Time::UnixUTC(-1, 500000000), "1969-12-31 23:59:59.5 +0000 UTC"},  // -0.5 s
      {Time::UnixUTC(1, 123456789), "1970-01-01 00:00:01.123456789 +0000 UTC"},
      {Time::UnixUTC(1, 100), "1970-01-01 00:00:01.0000001 +0000 UTC"},
      {Time::UnixUTC(kYearZero, 0), "0000-01-01 00:00:00 +0000 UTC"},
      {Time::UnixUTC(kYearZero - 1, 0), "-0001-12-31 23:59:59 +0000 UTC"},
      {Time::UnixUTC(253402300800, 0), "10000-01-01 00:00:00 +0000 UTC"},
      {Time::UnixUTC(kMax, 0), "292277026596-12-04 15:30:07 +0000 UTC"},
      {Time::UnixUTC(-kMax, 0), "-292277022657-01-27 08:29:53 +0000 UTC"},
      {Time::Unix(0, 0), "1970-01-01 03:00:00 +0300 XST"},
      {Time::UnixUTC(0, 0).In(Zone::Fixed("", 5 * 3600 + 1800)), "1970-01-01 05:30:00 +0530 +0530"},
      {Time::UnixUTC(0, 0).In(Zone::Fixed("", -(3 * 3600 + 1800))), "1969-12-31 20:30:00 -0330 -0330"},
      // Sentinels in the local zone take the zone's current offset.
      {Time::Unix(kMax, 0), "292277026596-12-04 18:30:07 +0300 XST"},
      {Time::Unix(-kMax, 0), "-292277022657-01-27 11:29:53 +0300 XST"},
  };
  // String is the default layout, so these rows also cover kLayoutDefault.
  for (const auto& [t, want] : cases) EXPECT_EQ(t.String(), want);
}

// With a daylight-saving rule the offset and the zone name come from the instant itself, and Date
// in Zone::Local reads the fields with the offset in force on that date. From 15 January to 1 July
// 2024 is 168 days (day 183 minus day 15), so the Add lands on the summer row's instant with the
// summer offset.
TEST(Time, LocalZoneWithDaylightSaving) {
  LocalZone tz("EST5EDT,M3.2.0,M11.1.0");
  const Time summer = Time::Unix(1719835200, 0);  // 2024-07-01T12:00:00Z
  EXPECT_EQ(summer.String(), "2024-07-01 08:00:00 -0400 EDT");
  EXPECT_EQ(summer.Offset(), -4 * 3600);
  EXPECT_EQ(summer.ZoneName(), "EDT");
  const Time winter = Time::Unix(1705320000, 0);  // 2024-01-15T12:00:00Z
  EXPECT_EQ(winter.String(), "2024-01-15 07:00:00 -0500 EST");
  EXPECT_EQ(Time::Date(2024, 7, 1, 8, 0, 0, 0, Zone::Local()).Unix(), 1719835200);
  EXPECT_EQ(Time::Date(2024, 1, 15, 7, 0, 0, 0, Zone::Local()).Unix(), 1705320000);
  // Moving across the change keeps the zone and picks up the new offset.
  EXPECT_EQ(winter.Add(168 * 24 * kHour).String(), "2024-07-01 08:00:00 -0400 EDT");
  EXPECT_EQ(summer.UTC().String(), "2024-07-01 12:00:00 +0000 UTC");
  // Local gives back the same zone kind and offset as the original, so even == holds, and == also
  // compares zones.
  EXPECT_EQ(summer.UTC().Local(), summer);
}

// FormatRFC3339Nano keeps only the fraction digits up to the last non-zero one and omits the dot
// when nanoseconds are zero. Zones write their numeric offset with a colon, and any offset of zero
// is written Z even when the zone has a name.
TEST(Time, RFC3339Nano) {
  LocalZone tz("XST-3");
  const char* fractions[] = {"",          ".1",        ".12",        ".123",       ".1234",
                             ".12345",    ".123456",   ".1234567",   ".12345678",  ".123456789"};
  const int32_t nanos[] = {0, 100000000, 120000000, 123000000, 123400000, 123450000, 123456000, 123456700, 123456780, 123456789};
  // nanos[i] and fractions[i] are paired by position, so the two arrays must stay the same length
  // and in the same order.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(Time::UnixUTC(1714979289, nanos[i]).FormatRFC3339Nano(),
              std::string("2024-05-06T07:08:09") + fractions[i] + "Z");
  }
  EXPECT_EQ(Time::UnixUTC(0, 1).FormatRFC3339Nano(), "1970-01-01T00:00:00.000000001Z");
  EXPECT_EQ(Time::Unix(0, 0).FormatRFC3339Nano(), "1970-01-01T03:00:00+03:00");
  EXPECT_EQ(Time::UnixUTC(0, 0).In(Zone::Fixed("MST", -7 * 3600)).FormatRFC3339Nano(), "1969-12-31T17:00:00-07:00");
  // A named zone at offset 0 is still written "Z".
  EXPECT_EQ(Time::UnixUTC(0, 0).In(Zone::Fixed("GMT", 0)).FormatRFC3339Nano(), "1970-01-01T00:00:00Z");
  EXPECT_EQ(Time::UnixUTC(kYearZero, 0).FormatRFC3339Nano(), "0000-01-01T00:00:00Z");
}

TEST(Time, FormatLayouts) {
  // ref is the very instant the layout elements spell (Monday 2 January 2006, 15:04:05.123456789
  // at -07:00 MST), so each named layout formats to its own spelling with the fraction filled in.
  const Time ref = Time::Date(2006, 1, 2, 15, 4, 5, 123456789, Zone::Fixed("MST", -7 * 3600));
  // Later rows cover single elements: _2 pads the day with a space, __2 pads the day of year to
  // three places with spaces and 002 with zeros, .000 and ,000 always print that many fraction
  // digits, .999 and .9 drop trailing zeros, and the Z forms print like the numeric forms at
  // non-zero offsets. Text that matches no element is copied unchanged, and an empty layout gives
  // an empty string.
  const std::pair<std::string_view, const char*> cases[] = {
      {kLayoutANSIC, "Mon Jan  2 15:04:05 2006"},
      {kLayoutRFC822, "02 Jan 06 15:04 MST"},
      {kLayoutRFC822Z, "02 Jan 06 15:04 -0700"},
      {kLayoutRFC850, "Monday, 02-Jan-06 15:04:05 MST"},
      {kLayoutRFC1123, "Mon, 02 Jan 2006 15:04:05 MST"},
      {kLayoutRFC1123Z, "Mon, 02 Jan 2006 15:04:05 -0700"},
      {kLayoutRFC3339, "2006-01-02T15:04:05-07:00"},
      {kLayoutRFC3339Nano, "2006-01-02T15:04:05.123456789-07:00"},
      {kLayoutKitchen, "3:04PM"},
      {kLayoutStamp, "Jan  2 15:04:05"},
      {kLayoutDateTime, "2006-01-02 15:04:05"},
      {kLayoutDateOnly, "2006-01-02"},
      {kLayoutTimeOnly, "15:04:05"},
      {kLayoutDefault, "2006-01-02 15:04:05.123456789 -0700 MST"},
      {"January _2 __2 002 pm 03", "January  2   2 002 pm 03"},
      {"1/2/06 3:4:5", "1/2/06 3:4:5"},
      {"05.000 05,999 .00 .9", "05.123 05,123 .12 .1"},
      {"-07 -070000 -07:00:00 Z07 Z0700 Z070000 Z07:00:00", "-07 -070000 -07:00:00 -07 -0700 -070000 -07:00:00"},
      {"Month Monday Mon Jan Janus", "Month Monday Mon Jan Janus"},  // "Mon"/"Jan" before a lower-case letter are text
      {"_2006", "_2006"},
      {"no elements here", "no elements here"},
      {"", ""},
  };
  for (const auto& [layout, want] : cases) EXPECT_EQ(ref.Format(layout), want) << layout;

  const Time midnight = Time::Date(2024, 3, 9, 0, 5, 0, 0, Zone::UTC());
  // At hour 0 the 12-hour element prints 12 with AM, Z07:00 prints Z at offset zero, and .999
  // prints nothing for zero nanoseconds, which leaves the space before it at the end.
  EXPECT_EQ(midnight.Format("3:04PM Mon Z07:00 .999"), "12:05AM Sat Z ");
  EXPECT_EQ(Time::Date(2024, 3, 9, 12, 0, 0, 0, Zone::UTC()).Format("03PM"), "12PM");
  // 31 December of the leap year 2024 is day 366, which fills all three places in both padded
  // forms.
  EXPECT_EQ(Time::Date(2024, 12, 31, 0, 0, 0, 0, Zone::UTC()).Format("__2 002"), "366 366");
}

// Expected result of parsing one value with one layout: the instant, the zone kind, the offset in
// seconds and the zone name that the result reports.
struct ParseCase {
  std::string_view layout;
  std::string_view value;
  int64_t sec;
  int32_t nsec;
  ZoneKind kind;
  int32_t offset;
  const char* zone;
};

// The local zone is +03:00 XST. A parsed numeric offset that matches it gives a Local result named
// XST, and other offsets give a Fixed zone with an empty name. UTC gives a UTC result, and other
// names give a Fixed zone at offset 0 unless they carry an offset such as GMT+3. Layouts with no
// date place the time on year 0, which is why those rows add to kYearZero.
TEST(ParseLayout, Accepts) {
  LocalZone tz("XST-3");
  // Further rules shown by the rows: a fraction may follow the seconds with a dot or a comma even
  // when the layout has none, .999 accepts no digits or more than nine and keeps the first nine,
  // month names ignore case, a run of blanks matches a run of any length, and a two-digit year of
  // 68 reads as 2068 while 69 reads as 1969.
  const ParseCase cases[] = {
      {kLayoutRFC3339, "2024-05-06T07:08:09Z", 1714979289, 0, ZoneKind::kUTC, 0, "UTC"},
      {kLayoutRFC3339, "2024-05-06T07:08:09.123Z", 1714979289, 123000000, ZoneKind::kUTC, 0, "UTC"},
      {kLayoutRFC3339, "2024-05-06T09:08:09.5+02:00", 1714979289, 500000000, ZoneKind::kFixed, 7200, ""},
      {kLayoutRFC3339, "2024-05-06T10:08:09+03:00", 1714979289, 0, ZoneKind::kLocal, 10800, "XST"},
      {kLayoutRFC3339Nano, "2024-05-06T07:08:09.123456789Z", 1714979289, 123456789, ZoneKind::kUTC, 0, "UTC"},
      {kLayoutRFC3339Nano, "2024-05-06T07:08:09Z", 1714979289, 0, ZoneKind::kUTC, 0, "UTC"},
      {kLayoutDateTime, "2024-05-06 07:08:09", 1714979289, 0, ZoneKind::kUTC, 0, "UTC"},
      {kLayoutDateTime, "2024-05-06 07:08:09.25", 1714979289, 250000000, ZoneKind::kUTC, 0, "UTC"},
      {kLayoutDateTime, "2024-05-06 07:08:09,25", 1714979289, 250000000, ZoneKind::kUTC, 0, "UTC"},
      {kLayoutDateOnly, "2024-05-06", 1714953600, 0, ZoneKind::kUTC, 0, "UTC"},
      {kLayoutDateOnly, "2024-02-29", 1709164800, 0, ZoneKind::kUTC, 0, "UTC"},
      {kLayoutTimeOnly, "10:00:00", kYearZero + 36000, 0, ZoneKind::kUTC, 0, "UTC"},
      {kLayoutKitchen, "3:04PM", kYearZero + 15 * 3600 + 240, 0, ZoneKind::kUTC, 0, "UTC"},
      {kLayoutKitchen, "12:00AM", kYearZero, 0, ZoneKind::kUTC, 0, "UTC"},
      {kLayoutKitchen, "12:30PM", kYearZero + 12 * 3600 + 1800, 0, ZoneKind::kUTC, 0, "UTC"},
      {kLayoutStamp, "Jan  2 15:04:05", kYearZero + 86400 + 15 * 3600 + 245, 0, ZoneKind::kUTC, 0, "UTC"},
      {kLayoutStamp, "jan 2 15:04:05", kYearZero + 86400 + 15 * 3600 + 245, 0, ZoneKind::kUTC, 0, "UTC"},
      {kLayoutANSIC, "Mon Jan  2 22:04:05 2006", 1136239445, 0, ZoneKind::kUTC, 0, "UTC"},
      {kLayoutANSIC, "Fri Jan  2 22:04:05 2006", 1136239445, 0, ZoneKind::kUTC, 0, "UTC"},  // weekday not checked
      {kLayoutRFC1123, "Mon, 02 Jan 2006 22:04:05 UTC", 1136239445, 0, ZoneKind::kUTC, 0, "UTC"},
      {kLayoutRFC1123, "Mon, 02 Jan 2006 22:04:05 GMT", 1136239445, 0, ZoneKind::kFixed, 0, "GMT"},
      {kLayoutRFC1123, "Mon, 02 Jan 2006 22:04:05 PST", 1136239445, 0, ZoneKind::kFixed, 0, "PST"},
      {kLayoutRFC1123, "Tue, 03 Jan 2006 01:04:05 XST", 1136239445, 0, ZoneKind::kLocal, 10800, "XST"},
      {kLayoutRFC1123, "Tue, 03 Jan 2006 01:04:05 GMT+3", 1136239445, 0, ZoneKind::kFixed, 10800, "GMT+3"},
      {kLayoutRFC1123Z, "Mon, 02 Jan 2006 15:04:05 -0700", 1136239445, 0, ZoneKind::kFixed, -25200, ""},
      {kLayoutRFC1123, "Mon, 02 Jan 2006 19:04:05 -03", 1136239445, 0, ZoneKind::kFixed, -10800, "-03"},
      {"15:04:05.999999999 MST", "07:08:09.5 CEST", kYearZero + 25689, 500000000, ZoneKind::kFixed, 0, "CEST"},
      {kLayoutRFC822, "02 Jan 06 22:04 UTC", 1136239440, 0, ZoneKind::kUTC, 0, "UTC"},
      {kLayoutRFC822Z, "02 Jan 68 15:04 -0700", 3092767440, 0, ZoneKind::kFixed, -25200, ""},
      {kLayoutRFC822Z, "02 Jan 69 15:04 -0700", -31370160, 0, ZoneKind::kFixed, -25200, ""},
      {kLayoutRFC850, "Monday, 02-Jan-06 22:04:05 UTC", 1136239445, 0, ZoneKind::kUTC, 0, "UTC"},
      {"02.01.2006", "06.05.2024", 1714953600, 0, ZoneKind::kUTC, 0, "UTC"},
      {"2006-01-02  15:04", "2024-05-06   07:08", 1714979280, 0, ZoneKind::kUTC, 0, "UTC"},  // blank runs
      {"2006 002", "2024 060", 1709164800, 0, ZoneKind::kUTC, 0, "UTC"},
      {"15:04:05.000", "07:08:09.120", kYearZero + 25689, 120000000, ZoneKind::kUTC, 0, "UTC"},
      {"15:04:05.999", "07:08:09", kYearZero + 25689, 0, ZoneKind::kUTC, 0, "UTC"},
      {"15:04:05.999", "07:08:09.1234567891", kYearZero + 25689, 123456789, ZoneKind::kUTC, 0, "UTC"},
      {"2006-01-02 -07:00:00", "2024-05-06 +01:02:03", 1714953600 - 3723, 0, ZoneKind::kFixed, 3723, ""},
      {"2006-01-02 -07", "2024-05-06 -07", 1714953600 + 25200, 0, ZoneKind::kFixed, -25200, ""},
  };
  // ASSERT stops the test at the first row that fails to parse, so the reported layout and value
  // point at that row.
  for (const auto& c : cases) {
    auto t = timex::ParseLayout(c.layout, c.value);
    ASSERT_TRUE(t.ok()) << c.layout << " / " << c.value << ": " << t.error().Message();
    EXPECT_EQ(t->Unix(), c.sec) << c.value;
    EXPECT_EQ(t->Nanosecond(), c.nsec) << c.value;
    EXPECT_EQ(t->Kind(), c.kind) << c.value;
    EXPECT_EQ(t->Offset(), c.offset) << c.value;
    EXPECT_EQ(t->ZoneName(), c.zone) << c.value;
  }
}

// Failures to match the layout quote the value, the layout, the text left at that point and the
// element that failed. Range and extra-text failures quote only the value. Z07:00 needs the colon,
// .000 needs exactly three digits, and MST refuses a four-digit offset, while GMT followed by a
// four-digit offset reads GMT and then fails on the leftover text.
TEST(ParseLayout, Rejects) {
  const std::tuple<std::string_view, std::string_view, const char*> cases[] = {
      {kLayoutDateOnly, "06.05.2024", R"(parsing time "06.05.2024" as "2006-01-02": cannot parse "06.05.2024" as "2006")"},
      {kLayoutDateOnly, "2024-5-06", R"(parsing time "2024-5-06" as "2006-01-02": cannot parse "5-06" as "01")"},
      {kLayoutDateOnly, "2024-05", R"(parsing time "2024-05" as "2006-01-02": cannot parse "" as "-")"},
      {kLayoutDateOnly, "2024-13-01", R"(parsing time "2024-13-01": month out of range)"},
      {kLayoutDateOnly, "2024-02-30", R"(parsing time "2024-02-30": day out of range)"},
      {kLayoutDateOnly, "2023-02-29", R"(parsing time "2023-02-29": day out of range)"},
      {kLayoutDateOnly, "2024-05-00", R"(parsing time "2024-05-00": day out of range)"},
      {kLayoutDateOnly, "2024-05-06x", R"(parsing time "2024-05-06x": extra text: "x")"},
      {kLayoutTimeOnly, "24:00:00", R"(parsing time "24:00:00": hour out of range)"},
      {kLayoutTimeOnly, "10:60:00", R"(parsing time "10:60:00": minute out of range)"},
      {kLayoutTimeOnly, "10:00:60", R"(parsing time "10:00:60": second out of range)"},
      {kLayoutKitchen, "13:00PM", R"(parsing time "13:00PM": hour out of range)"},
      {kLayoutKitchen, "3:04XM", R"(parsing time "3:04XM" as "3:04PM": cannot parse "XM" as "PM")"},
      {kLayoutRFC3339, "2024-05-06T07:08:09", R"(parsing time "2024-05-06T07:08:09" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {kLayoutRFC3339, "2024-05-06T07:08:09+0200", R"(parsing time "2024-05-06T07:08:09+0200" as "2006-01-02T15:04:05Z07:00": cannot parse "+0200" as "Z07:00")"},
      {kLayoutRFC1123, "Mon, 02 Jan 2006 22:04:05 X", R"(parsing time "Mon, 02 Jan 2006 22:04:05 X" as "Mon, 02 Jan 2006 15:04:05 MST": cannot parse "X" as "MST")"},
      {kLayoutANSIC, "Mon Foo  2 22:04:05 2006", R"(parsing time "Mon Foo  2 22:04:05 2006" as "Mon Jan _2 15:04:05 2006": cannot parse "Foo  2 22:04:05 2006" as "Jan")"},
      {kLayoutRFC1123, "Mon, 02 Jan 2006 22:04:05 -0700", R"(parsing time "Mon, 02 Jan 2006 22:04:05 -0700" as "Mon, 02 Jan 2006 15:04:05 MST": cannot parse "-0700" as "MST")"},
      {kLayoutRFC1123, "Mon, 02 Jan 2006 22:04:05 GMT+0700", R"(parsing time "Mon, 02 Jan 2006 22:04:05 GMT+0700": extra text: "+0700")"},
      {"15:04:05.000", "07:08:09.12", R"(parsing time "07:08:09.12" as "15:04:05.000": cannot parse ".12" as ".000")"},
      {"2006 002", "2023 366", R"(parsing time "2023 366": day-of-year out of range)"},
      {kLayoutDateOnly, "", R"(parsing time "" as "2006-01-02": cannot parse "" as "2006")"},
      {kLayoutDateOnly, "\xff", R"(parsing time "\xff" as "2006-01-02": cannot parse "\xff" as "2006")"},
  };
  // Every row must fail, and its message is compared in full, so any change to the wording of a
  // parse error must update these strings.
  for (const auto& [layout, value, want] : cases) {
    auto t = timex::ParseLayout(layout, value);
    ASSERT_FALSE(t.ok()) << layout << " / " << value;
    EXPECT_EQ(t.error().Message(), want);
  }
}

// Formatting with FormatRFC3339Nano and parsing back must give the same instant and offset,
// including a -09:30 offset, a single nanosecond in year 0 and the last nanosecond of year 9999.
// Equal compares only instants, so the offset is checked on its own.
TEST(ParseLayout, FormatRoundTrip) {
  const Time times[] = {
      Time::UnixUTC(1714979289, 123456789),
      Time::UnixUTC(0, 0).In(Zone::Fixed("", -(9 * 3600 + 1800))),
      Time::UnixUTC(kYearZero, 1),
      Time::UnixUTC(253402300799, 999999999),
  };
  for (const Time& t : times) {
    auto back = timex::ParseLayout(kLayoutRFC3339Nano, t.FormatRFC3339Nano());
    ASSERT_TRUE(back.ok()) << t.FormatRFC3339Nano();
    EXPECT_TRUE(back->Equal(t)) << t.FormatRFC3339Nano();
    EXPECT_EQ(back->Offset(), t.Offset());
  }
}

// With an empty format, Parse tries its layouts in turn and takes the first that succeeds; the
// first row's comment states that order. Lowercase names select one layout, and any other format
// string is used as a literal layout. A UTC0 local zone makes results read in the local zone match
// UTC seconds.
TEST(TimexParse, NamedLayoutsAndTryList) {
  LocalZone tz("UTC0");
  const std::tuple<std::string_view, std::string_view, int64_t> ok[] = {
      {"2024-05-06", "", 1714953600},                      // rfc3339 and datetime fail, date reads it
      {"2024-05-06T07:08:09Z", "", 1714979289},
      {"2024-05-06 07:08:09", "", 1714979289},
      {"10:00:00", "", kYearZero + 36000},
      {"Mon, 02 Jan 2006 22:04:05 UTC", "", 1136239445},
      {"Mon, 02 Jan 2006 15:04:05 -0700", "", 1136239445},
      {"Mon Jan  2 22:04:05 2006", "", 1136239445},
      {"02 Jan 06 22:04 UTC", "", 1136239440},
      {"02 Jan 06 15:04 -0700", "", 1136239440},
      {"Monday, 02-Jan-06 22:04:05 UTC", "", 1136239445},
      {"3:04PM", "", kYearZero + 15 * 3600 + 240},
      {"Jan  2 15:04:05", "", kYearZero + 86400 + 15 * 3600 + 245},
      {"2024-05-06", "date", 1714953600},
      {"2024-05-06T07:08:09Z", "rfc3339", 1714979289},
      {"06.05.2024", "02.01.2006", 1714953600},            // a literal layout
  };
  for (const auto& [text, format, want] : ok) {
    auto t = timex::Parse(text, format);
    ASSERT_TRUE(t.ok()) << text << " / " << format << ": " << t.error().Message();
    EXPECT_EQ(t->Unix(), want) << text;
  }
  // After the whole list fails, the message stays generic, while a single named format reports
  // that layout's detailed error instead.
  EXPECT_EQ(timex::Parse("not a date", "").error().Message(), "no supported date/time format found");
  EXPECT_EQ(timex::Parse("", "").error().Message(), "no supported date/time format found");
  EXPECT_EQ(timex::Parse("06.05.2024", "date").error().Message(),
            R"(parsing time "06.05.2024" as "2006-01-02": cannot parse "06.05.2024" as "2006")");
  // Names are exact: a capitalised name is a literal layout.
  EXPECT_FALSE(timex::Parse("2024-05-06", "DATE").ok());
}

// TimeToDuration counts whole seconds since 0000-01-01 UTC and rounds fractions toward the past,
// so -0.5 s gives 62167219200 - 1. Adding that offset to kMax wraps: kMax + 62167219200 equals
// kMin + 62167219199.
TEST(Durations, ConversionsFromYearZero) {
  LocalZone tz("XST-3");
  const std::tuple<Time, int64_t> toDuration[] = {
      {Time::UnixUTC(0, 0), 62167219200},
      {Time::UnixUTC(kYearZero, 0), 0},
      {Time::UnixUTC(kYearZero + 90, 999999999), 90},
      {Time::UnixUTC(kYearZero - 90, 0), -90},
      {Time::UnixUTC(-1, 500000000), 62167219199},  // the fraction is dropped toward the past
      {Time::Date(0, 1, 1, 0, 0, 0, 0, Zone::UTC()), 0},
      {Time::Unix(kMax, 0), kMin + 62167219199},    // wraps
  };
  for (const auto& [t, want] : toDuration) EXPECT_EQ(TimeToDuration(t), want) << t.String();

  // DurationToTime is the inverse for every listed value, including both int64 limits. Its results
  // are in the local zone and have no fraction.
  for (int64_t d : {int64_t{0}, int64_t{90}, int64_t{-90}, int64_t{86401}, int64_t{62167219200}, kMax, kMin}) {
    const Time t = DurationToTime(d);
    EXPECT_EQ(TimeToDuration(t), d);
    EXPECT_EQ(t.Nanosecond(), 0);
    EXPECT_EQ(t.Kind(), ZoneKind::kLocal);
  }
  EXPECT_EQ(DurationToTime(90).UTC().String(), "0000-01-01 00:01:30 +0000 UTC");
  EXPECT_EQ(DurationToTime(90).Unix(), kYearZero + 90);
  // 62167219200 s divided by 86400 is 719528 days from year 0 to the Unix epoch.
  EXPECT_EQ(TimeToDuration(Time::UnixUTC(0, 0)) / 86400, 719528);
}

// Add and Sub work in nanoseconds, so 10.5 s plus 1.5 s is exactly 12 s. At the ends of the range
// they clamp instead of wrapping: past kMax, Add stops at the last nanosecond of kMax, and Sub and
// UnixNano clamp to the int64 range.
TEST(Time, AddSubAndCompare) {
  const Time t = Time::UnixUTC(10, 500000000);
  EXPECT_EQ(t.Add(kSecond + kSecond / 2).String(), "1970-01-01 00:00:12 +0000 UTC");
  EXPECT_EQ(t.Add(-11 * kSecond).String(), "1969-12-31 23:59:59.5 +0000 UTC");
  EXPECT_EQ(t.Add(0), t);
  EXPECT_EQ(Time::UnixUTC(1, 0).Sub(Time::UnixUTC(0, 500000000)), 500000000);
  EXPECT_EQ(Time::UnixUTC(0, 0).Sub(Time::UnixUTC(1, 0)), -kSecond);

  // Saturation at the ends of the range.
  const Time far = Time::UnixUTC(kMax, 0);
  EXPECT_EQ(far.Add(kSecond).Unix(), kMax);
  EXPECT_EQ(far.Add(kSecond).Nanosecond(), 999999999);
  EXPECT_EQ(Time::UnixUTC(kMin, 0).Add(-kSecond).Unix(), kMin);
  EXPECT_EQ(far.Sub(Time::UnixUTC(-kMax, 0)), kMax);
  EXPECT_EQ(Time::UnixUTC(-kMax, 0).Sub(far), kMin);
  EXPECT_EQ(far.UnixNano(), kMax);
  EXPECT_EQ(Time::UnixUTC(-kMax, 0).UnixNano(), kMin);
  EXPECT_EQ(Time::UnixUTC(-1, 500000000).UnixNano(), -500000000);

  // Instants compare without their zones.
  const Time a = Time::UnixUTC(5, 0);
  const Time b = a.In(Zone::Fixed("MST", -7 * 3600));
  EXPECT_TRUE(a.Equal(b));
  // == also compares zones and so tells these apart, while Equal and Compare look only at the
  // instant.
  EXPECT_FALSE(a == b);
  EXPECT_EQ(a.Compare(b), 0);
  EXPECT_TRUE(a.Before(Time::UnixUTC(5, 1)));
  EXPECT_TRUE(Time::UnixUTC(5, 1).After(a));
  // Compare returns -1, 0 or 1 and not a difference, so it stays correct when the instants are far
  // apart.
  EXPECT_EQ(Time::UnixUTC(-kMax, 0).Compare(a), -1);
  EXPECT_EQ(far.Compare(a), 1);
}

// Now is in the local zone; the year bound only checks that a plausible clock reading comes back.
TEST(Time, NowIsLocal) {
  const Time now = Time::Now();
  EXPECT_EQ(now.Kind(), ZoneKind::kLocal);
  EXPECT_GT(now.Civil().year, 2020);
}

// DurationString picks the unit by size. Below one second it uses a single unit with a trimmed
// fraction. From one second up it writes h, m and s, leading with the largest non-zero unit and
// keeping zero minutes and seconds after it, as in 1h0m0s. kMin is written correctly even though
// its magnitude is not representable as a positive int64.
TEST(DurationText, Table) {
  const std::pair<Duration, const char*> cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1500, "1.5\xC2\xB5s"},
      {1500000, "1.5ms"},
      {kSecond, "1s"},
      {1500 * kMillisecond, "1.5s"},
      {90 * kSecond, "1m30s"},
      {kHour, "1h0m0s"},
      {26 * kHour + 3 * kMinute + 4 * kSecond + 5, "26h3m4.000000005s"},
      {-2 * kSecond, "-2s"},
      {-1, "-1ns"},
      {kMin, "-2562047h47m16.854775808s"},
      {kMax, "2562047h47m16.854775807s"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(DurationString(d), want) << d;
}

}  // namespace
}  // namespace utils
