// Time: an instant with a zone for display, civil-date arithmetic over the whole 64-bit range of
// Unix seconds, the fixed time texts (default text, RFC 3339) and layout-driven formatting and
// parsing.
//
// A Time is a Unix second (int64, every value allowed, so the far-future and far-past sentinels at
// ±(2^63-1) are ordinary values), a nanosecond 0..999999999 and a zone. The zone is UTC, the
// process's local zone, or a fixed offset with a name. Civil dates are computed here for any year
// (year 0 is a leap year; years before 0 are negative), never through the C library; the C
// library is asked only for the local zone's offset and abbreviation at an instant. For instants
// the C library cannot place (years far beyond ±2^31), the local zone's offset of the current
// moment is used.
//
// Layouts are written as a sample rendering of the reference moment Monday, January 2, 2006,
// 15:04:05.999999999 in the zone MST at -0700. Elements: "2006" "06" (year), "January" "Jan" "1"
// "01" (month), "Monday" "Mon" (weekday), "2" "_2" "02" (day), "__2" "002" (day of year), "15"
// "3" "03" (hour), "4" "04" (minute), "5" "05" (second), "PM" "pm", ".000" ".999" ",000" ",999"
// (fraction, zero-padded or trimmed), "MST" (zone abbreviation), "-0700" "-07:00" "-07"
// "-070000" "-07:00:00" (offset), and the same offsets beginning with "Z" (written "Z" at offset
// 0). Everything else is literal text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "utils/error.h"

namespace utils {

// A span of time in nanoseconds.
using Duration = int64_t;
inline constexpr Duration kNanosecond = 1;
inline constexpr Duration kMicrosecond = 1000;
inline constexpr Duration kMillisecond = 1000 * kMicrosecond;
inline constexpr Duration kSecond = 1000 * kMillisecond;
inline constexpr Duration kMinute = 60 * kSecond;
inline constexpr Duration kHour = 60 * kMinute;

// The text of a duration: "1h2m3.5s", "1.5s", "150ms", "2µs", "0s".
std::string DurationString(Duration d);

enum class ZoneKind : uint8_t { kUTC, kLocal, kFixed };

// A zone for display: UTC, the local zone, or a fixed offset (seconds east of UTC) with a name
// (the name may be empty; the default text then shows the offset as "+hhmm").
struct Zone {
  ZoneKind kind = ZoneKind::kUTC;
  int32_t offset = 0;  // for kFixed
  std::string name;    // for kFixed

  static Zone UTC() { return Zone{}; }
  static Zone Local() { return Zone{ZoneKind::kLocal, 0, {}}; }
  static Zone Fixed(std::string name, int32_t offset) { return Zone{ZoneKind::kFixed, offset, std::move(name)}; }
};

struct CivilTime {
  int64_t year;     // may be 0 or negative
  int month;        // 1..12
  int day;          // 1..31
  int hour;         // 0..23
  int minute;       // 0..59
  int second;       // 0..59
  int nanosecond;   // 0..999999999
  int weekday;      // 0 = Sunday
  int yearDay;      // 1..366
};

class Time {
 public:
  // The zero time: January 1 of year 1, 00:00:00 UTC.
  Time();

  // The instant `sec` seconds and `nsec` nanoseconds after 1970-01-01T00:00:00 UTC, in the local
  // zone. nsec outside 0..999999999 is carried into the seconds (wrapping at the int64 ends).
  static Time Unix(int64_t sec, int64_t nsec);
  // The same instant in UTC.
  static Time UnixUTC(int64_t sec, int64_t nsec);
  // The current time, in the local zone.
  static Time Now();
  // The instant of a civil date and clock time in a zone. Values out of their range are carried
  // (month 13 is January of the next year, day 0 the last day of the month before, and so on).
  // In the local zone a clock time that falls into a gap or an overlap takes one of the offsets.
  static Time Date(int64_t year, int month, int day, int hour, int minute, int second, int nsec,
                   const Zone& zone);

  int64_t Unix() const { return sec_; }
  int32_t Nanosecond() const { return nsec_; }
  // Nanoseconds since the Unix epoch, saturating at the int64 ends.
  int64_t UnixNano() const;

  // Zone of the time: kind, offset east of UTC in seconds, and abbreviation ("UTC", the local
  // abbreviation such as "CET", the fixed zone's name).
  ZoneKind Kind() const { return kind_; }
  int32_t Offset() const { return offset_; }
  const std::string& ZoneName() const { return abbrev_; }
  bool IsZero() const;

  Time UTC() const;
  Time Local() const;
  Time In(const Zone& zone) const;

  // The civil fields in the time's own zone.
  CivilTime Civil() const;

  // Instant comparisons; the zone plays no part.
  bool Equal(const Time& o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }
  bool Before(const Time& o) const { return sec_ < o.sec_ || (sec_ == o.sec_ && nsec_ < o.nsec_); }
  bool After(const Time& o) const { return o.Before(*this); }
  int Compare(const Time& o) const { return Before(o) ? -1 : (After(o) ? 1 : 0); }
  // Same instant, same zone kind, offset and abbreviation (exact value equality; use Equal for
  // instants).
  bool operator==(const Time& o) const;

  // The time moved by d; saturates at the ends of the range.
  Time Add(Duration d) const;
  // this - o, saturating at the int64 ends.
  Duration Sub(const Time& o) const;

  // "2006-01-02 15:04:05.999999999 -0700 MST": the fraction only when not zero, trailing zeros
  // dropped; the abbreviation, or "+hhmm" for a zone without one.
  std::string String() const;
  // Layout-driven text (see the header comment).
  std::string Format(std::string_view layout) const;
  // RFC 3339 with up to nine fraction digits, trailing zeros dropped; "Z" at offset 0.
  std::string FormatRFC3339Nano() const;

 private:
  Time(int64_t sec, int32_t nsec, ZoneKind kind, int32_t offset, std::string abbrev)
      : sec_(sec), nsec_(nsec), kind_(kind), offset_(offset), abbrev_(std::move(abbrev)) {}
  friend Time MakeTime(int64_t sec, int32_t nsec, const Zone& zone);

  int64_t sec_;
  int32_t nsec_;
  ZoneKind kind_;
  int32_t offset_;
  std::string abbrev_;
};

// Layouts of the reference moment.
inline constexpr std::string_view kLayoutANSIC = "Mon Jan _2 15:04:05 2006";
inline constexpr std::string_view kLayoutRFC822 = "02 Jan 06 15:04 MST";
inline constexpr std::string_view kLayoutRFC822Z = "02 Jan 06 15:04 -0700";
inline constexpr std::string_view kLayoutRFC850 = "Monday, 02-Jan-06 15:04:05 MST";
inline constexpr std::string_view kLayoutRFC1123 = "Mon, 02 Jan 2006 15:04:05 MST";
inline constexpr std::string_view kLayoutRFC1123Z = "Mon, 02 Jan 2006 15:04:05 -0700";
inline constexpr std::string_view kLayoutRFC3339 = "2006-01-02T15:04:05Z07:00";
inline constexpr std::string_view kLayoutRFC3339Nano = "2006-01-02T15:04:05.999999999Z07:00";
inline constexpr std::string_view kLayoutKitchen = "3:04PM";
inline constexpr std::string_view kLayoutStamp = "Jan _2 15:04:05";
inline constexpr std::string_view kLayoutDateTime = "2006-01-02 15:04:05";
inline constexpr std::string_view kLayoutDateOnly = "2006-01-02";
inline constexpr std::string_view kLayoutTimeOnly = "15:04:05";
inline constexpr std::string_view kLayoutDefault = "2006-01-02 15:04:05.999999999 -0700 MST";

// Whole seconds from 0000-01-01T00:00:00 UTC to t (the fraction dropped toward the past):
// t's Unix seconds plus 62167219200, wrapping at the int64 ends. Never fails.
int64_t TimeToDuration(const Time& t);
// The instant `seconds` after 0000-01-01T00:00:00 UTC, nanosecond 0, in the local zone
// (wrapping at the int64 ends). Never fails.
Time DurationToTime(int64_t seconds);

namespace timex {

// Parses `value` by `layout`. Missing fields default to year 0, January 1, 00:00:00; a text
// without zone is UTC; "Z" is UTC; a numeric offset gives the local zone when it matches the
// local offset at that instant, else a fixed zone without name; an abbreviation gives UTC for
// "UTC", the local zone when it is the local abbreviation, else a fixed zone of that name at
// offset 0 ("GMT+3" and "-03" style names carry their hours). A fraction after the seconds is accepted
// even when the layout has none. Errors read
//   parsing time "<value>" as "<layout>": cannot parse "<rest>" as "<element>"
//   parsing time "<value>": month out of range   (also day, hour, minute, second)
//   parsing time "<value>": extra text: "<rest>"
Expected<Time> ParseLayout(std::string_view layout, std::string_view value);

// Parses `text` with `format`: one of the names "ansic", "rfc822", "rfc822z", "rfc850",
// "rfc1123", "rfc1123z", "rfc3339", "kitchen", "stamp", "datetime", "date", "time" (exact,
// lower-case), any other non-empty text as a layout, or, when empty, each named layout in the
// order rfc3339, datetime, date, time, rfc1123, rfc1123z, ansic, rfc822, rfc822z, rfc850,
// kitchen, stamp; none fitting fails with "no supported date/time format found".
Expected<Time> Parse(std::string_view text, std::string_view format);

}  // namespace timex

}  // namespace utils
