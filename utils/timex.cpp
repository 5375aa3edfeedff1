#include "utils/timex.h"

// Interim implementation: the full civil-date code follows.
namespace utils {

std::string DurationString(Duration d) { return std::to_string(d) + "ns"; }

Time::Time() : sec_(-62135596800), nsec_(0), kind_(ZoneKind::kUTC), offset_(0), abbrev_("UTC") {}
Time MakeTime(int64_t sec, int32_t nsec, const Zone& zone) {
  return Time(sec, nsec, zone.kind, zone.offset, zone.kind == ZoneKind::kUTC ? "UTC" : zone.name);
}
Time Time::Unix(int64_t sec, int64_t nsec) { return MakeTime(sec, static_cast<int32_t>(nsec), Zone::Local()); }
Time Time::UnixUTC(int64_t sec, int64_t nsec) { return MakeTime(sec, static_cast<int32_t>(nsec), Zone::UTC()); }
Time Time::Now() { return Unix(0, 0); }
Time Time::Date(int64_t, int, int, int, int, int, int, const Zone& zone) { return MakeTime(0, 0, zone); }
int64_t Time::UnixNano() const { return sec_ * kSecond + nsec_; }
bool Time::IsZero() const { return sec_ == -62135596800 && nsec_ == 0; }
Time Time::UTC() const { return MakeTime(sec_, nsec_, Zone::UTC()); }
Time Time::Local() const { return MakeTime(sec_, nsec_, Zone::Local()); }
Time Time::In(const Zone& zone) const { return MakeTime(sec_, nsec_, zone); }
CivilTime Time::Civil() const { return CivilTime{}; }
bool Time::operator==(const Time& o) const {
  return Equal(o) && kind_ == o.kind_ && offset_ == o.offset_ && abbrev_ == o.abbrev_;
}
Time Time::Add(Duration) const { return *this; }
Duration Time::Sub(const Time&) const { return 0; }
std::string Time::String() const { return {}; }
std::string Time::Format(std::string_view) const { return {}; }
std::string Time::FormatRFC3339Nano() const { return {}; }
Expected<Time> ParseTime(std::string_view, std::string_view) { return Error::New("not implemented"); }
int64_t TimeToDuration(const Time& t) { return t.Unix() + 62167219200; }
Time DurationToTime(int64_t seconds) { return Time::Unix(seconds - 62167219200, 0); }
namespace timex {
Expected<Time> Parse(std::string_view, std::string_view) { return Error::New("not implemented"); }
}  // namespace timex

}  // namespace utils
