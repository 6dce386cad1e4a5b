// The system's time type.
//
// A `Time` is an instant (signed 64-bit seconds since 1970-01-01T00:00:00Z
// plus nanoseconds 0..999999999) together with the zone offset it is shown
// in. Civil dates cover the whole range: proleptic Gregorian calendar, year
// 0 and negative years included. There are no range checks here; codecs that
// bound the years they accept (the binary codec, JSON's 0..9999, the ABCI
// timestamp) check `Year()` or `Unix()` themselves.
//
//   time::Time t = time::FromUnix(1, 500);            // 1970-01-01T00:00:01.0000005Z
//   std::string s = t.FormatRFC3339Nano();
//   auto parsed = time::ParseRFC3339(s);               // errors::Result<Time>
//   time::Duration d = 1500 * time::kMillisecond;      // "1.5s"
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "libs/errors/errors.h"
#include "libs/format/format.h"

namespace zyx::time {

// Signed 64-bit nanoseconds.
class Duration {
 public:
  constexpr Duration() = default;
  constexpr explicit Duration(int64_t ns) : ns_(ns) {}
  constexpr int64_t Nanoseconds() const { return ns_; }
  constexpr double Seconds() const { return static_cast<double>(ns_) / 1e9; }
  constexpr int64_t Milliseconds() const { return ns_ / 1000000; }
  // Go's form: "1.5s", "2m0s", "1h2m3.5s", "300ms", "1µs", "0s".
  std::string String() const;

  constexpr auto operator<=>(const Duration&) const = default;
  constexpr Duration operator+(Duration o) const { return Duration(ns_ + o.ns_); }
  constexpr Duration operator-(Duration o) const { return Duration(ns_ - o.ns_); }
  constexpr Duration operator-() const { return Duration(-ns_); }
  constexpr Duration operator*(int64_t k) const { return Duration(ns_ * k); }
  constexpr Duration operator/(int64_t k) const { return Duration(ns_ / k); }
  friend constexpr Duration operator*(int64_t k, Duration d) { return Duration(k * d.ns_); }

  // The binary and JSON codecs see a duration as its nanoseconds.
  errors::Result<int64_t> MarshalAmino() const { return ns_; }
  errors::Error UnmarshalAmino(int64_t ns) {
    ns_ = ns;
    return {};
  }

 private:
  int64_t ns_ = 0;
};

inline constexpr Duration kNanosecond{1};
inline constexpr Duration kMicrosecond{1000};
inline constexpr Duration kMillisecond{1000000};
inline constexpr Duration kSecond{1000000000};
inline constexpr Duration kMinute{60LL * 1000000000};
inline constexpr Duration kHour{3600LL * 1000000000};

// Parses Go's duration text ("1.5s", "-2h45m", "300ms", "1us").
errors::Result<Duration> ParseDuration(std::string_view text);

enum class Month {
  January = 1,
  February,
  March,
  April,
  May,
  June,
  July,
  August,
  September,
  October,
  November,
  December
};
enum class Weekday { Sunday = 0, Monday, Tuesday, Wednesday, Thursday, Friday, Saturday };

struct CivilDate {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

class Time {
 public:
  // 1970-01-01T00:00:00Z.
  constexpr Time() = default;

  int64_t Unix() const { return sec_; }
  int32_t Nanosecond() const { return nsec_; }
  int32_t Offset() const { return offset_; }  // seconds east of UTC
  // Nanoseconds since 1970; `ok` is false when that does not fit in 64 bits.
  int64_t UnixNano(bool* ok = nullptr) const;

  // The same instant shown in UTC / at another offset / at the offset of the
  // process's local time zone for that instant.
  Time UTC() const { return In(0); }
  Time In(int32_t offset_seconds) const;
  Time Local() const;

  // Civil fields at the time's own offset.
  CivilDate Date() const;
  int64_t Year() const { return Date().year; }
  int Month() const { return Date().month; }
  int Day() const { return Date().day; }
  int Hour() const;
  int Minute() const;
  int Second() const;
  int YearDay() const;  // 1..366
  time::Weekday Weekday() const;

  Time Add(Duration d) const;
  Time AddDate(int64_t years, int64_t months, int64_t days) const;
  // Saturates at the Duration range, as Go does.
  Duration Sub(const Time& earlier) const;
  Time Truncate(Duration d) const;
  Time Round(Duration d) const;

  // Go's zero time is 0001-01-01T00:00:00Z, what JSON codecs write for an
  // unset time; this is not the default value of Time (1970-01-01).
  bool IsZero() const;

  // Instant comparisons; the offset does not count.
  bool Equal(const Time& o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }
  std::strong_ordering operator<=>(const Time& o) const {
    if (auto c = sec_ <=> o.sec_; c != 0) return c;
    return nsec_ <=> o.nsec_;
  }
  bool operator==(const Time& o) const { return Equal(o); }

  // "2006-01-02T15:04:05.999999999Z07:00": the fraction trimmed of trailing
  // zeros and left out when zero.
  std::string FormatRFC3339Nano() const;
  // "2006-01-02T15:04:05Z07:00": no fraction.
  std::string FormatRFC3339() const;
  // "2006-01-02 15:04:05.999999999 -0700 MST", the %v form: the zone is
  // "UTC" at offset 0, else the offset again ("+0200 +0200").
  std::string String() const;

  friend Time FromUnix(int64_t sec, int64_t nsec);
  friend Time FromCivil(int64_t year, int month, int day, int hour, int min, int sec, int64_t nsec, int32_t offset);

 private:
  int64_t sec_ = 0;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;
};

// The instant `sec` seconds and `nsec` nanoseconds after 1970 (nsec may be
// outside 0..999999999; it is carried into the seconds), in UTC.
Time FromUnix(int64_t sec, int64_t nsec = 0);
// A civil date and clock at `offset` seconds east of UTC. Out-of-range fields
// are normalised as Go's time.Date does (month 13 is January of the next year).
Time FromCivil(int64_t year, int month, int day, int hour = 0, int min = 0, int sec = 0, int64_t nsec = 0,
               int32_t offset = 0);
// 0001-01-01T00:00:00Z.
Time ZeroTime();
// The current wall-clock time.
Time WallNow();
// `Canonical` of the current wall-clock time.
Time Now();
// The given time in UTC, nanoseconds kept, not rounded.
Time Canonical(const Time& t);
// Seconds east of UTC of the process's local time zone at that instant
// (today's offset for instants the C library cannot convert).
int32_t LocalOffset(int64_t unix_seconds);

// Layouts as Go writes them; they appear in the parse errors.
inline constexpr std::string_view kLayoutRFC3339 = "2006-01-02T15:04:05Z07:00";
inline constexpr std::string_view kLayoutDate = "2006-01-02";

// Parses RFC 3339 ("2006-01-02T15:04:05.999999999Z07:00") with Go's error
// texts, e.g. `parsing time "x" as "2006-01-02T15:04:05Z07:00": cannot parse
// "x" as "2006"` or `parsing time "2020-13-01T00:00:00Z": month out of
// range`. Years are four digits (0000..9999); "T" and "Z" are upper case;
// the fraction may have any number of digits (past the ninth are dropped);
// the result keeps the offset written ("Z" is offset 0).
errors::Result<Time> ParseRFC3339(std::string_view text);
// Parses a calendar date "2006-01-02" as midnight UTC of that day, with the
// same error texts (layout "2006-01-02").
errors::Result<Time> ParseDate(std::string_view text);

// Days from 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t year, int month, int day);
CivilDate CivilFromDays(int64_t days);

}  // namespace zyx::time

namespace zyx::format {
template <>
struct Formatter<time::Time> {
  static void Format(std::string& out, const Spec& spec, const time::Time& t) { Pad(out, spec, t.String()); }
  static std::string TypeName() { return "time.Time"; }
};
template <>
struct Formatter<time::Duration> {
  static void Format(std::string& out, const Spec& spec, const time::Duration& d) {
    if (spec.verb == 'd') {
      FormatSigned(out, spec, d.Nanoseconds(), "time.Duration");
    } else {
      Pad(out, spec, d.String());
    }
  }
  static std::string TypeName() { return "time.Duration"; }
};
}  // namespace zyx::format
