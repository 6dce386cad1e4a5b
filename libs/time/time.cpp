/*
 * Does the arithmetic, formatting and parsing of instants and durations. An instant is held as UTC
 * seconds plus a nanosecond part that FromUnix brings into 0..999999999; the zone offset is added
 * to read civil fields and subtracted when a civil date becomes seconds again. Both directions go
 * through a day count from 1970: the date parsers end in FromCivil, and the time formatters start
 * from Date() and the clock fields. Sums that could pass 64 bits are worked out in __int128 and
 * then narrowed, mostly by Wrap.
 */
#include "libs/time/time.h"

#include <chrono>
#include <ctime>
#include <limits>
#include <span>

namespace zyx::time {

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

// Floor division and modulo for negative operands.
constexpr int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
// For a positive `b` the result lies in 0..b-1: FloorMod(-1, 12) is -1 - (-1 * 12) = 11.
constexpr int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

// Seconds far outside any calendar a caller uses wrap around as Go's do,
// without undefined behaviour.
int64_t Wrap(__int128 v) { return static_cast<int64_t>(static_cast<unsigned __int128>(v)); }

// Floor division of a 128-bit count by a positive divisor.
__int128 FloorDiv128(__int128 a, int64_t b) {
  __int128 q = a / b;
  // C++ division cuts toward zero, so a negative count with a remainder comes out one too high: -1
  // / 86400 is 0 and becomes -1 here.
  if (a % b != 0 && a < 0) --q;
  return q;
}

// Pads with zeros to `width` digits; the sign is not counted, so -5 at width 4 gives "-0005", and
// longer numbers are written in full.
void AppendInt(std::string& out, int64_t v, int width) {
  if (v < 0) {
    out += '-';
    // Magnitude via unsigned arithmetic so INT64_MIN works.
    uint64_t m = ~static_cast<uint64_t>(v) + 1;
    std::string digits = std::to_string(m);
    if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
    out += digits;
    return;
  }
  std::string digits = std::to_string(v);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

// The quoting of the time package's error texts: bytes below 0x20 and from
// 0x80 on as \xNN, '"' and '\\' escaped, everything else as is.
std::string TimeQuote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    // Plain char may be signed; as uint8_t a high byte compares above 0x80 and its two halves
    // index kHex within range.
    auto b = static_cast<uint8_t>(ch);
    if (b < 0x20 || b >= 0x80) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
      continue;
    }
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  out += '"';
  return out;
}

}  // namespace

// ---- civil calendar (proleptic Gregorian, days since 1970-01-01) ----

int64_t DaysFromCivil(int64_t year, int m, int d) {
  // 128-bit so that any year a caller passes stays defined.
  const __int128 y = static_cast<__int128>(year) - (m <= 2);
  // Years run from March here, with January and February counted to the year before, so that a
  // leap day ends its year. Subtracting 399 makes the division round down for negative years: y =
  // -1 gives era -1 and yoe 399.
  const __int128 era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = static_cast<int64_t>(y - era * 400);             // [0, 399]
  // The months from March on are numbered 0..11, and (153 * n + 2) / 5 is the number of days
  // before month n: 0 for March, 31 for April, 61 for May.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;  // [0, 365]
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;           // [0, 146096]
  // 400 years have 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01, which this
  // makes day 0.
  return Wrap(era * 146097 + doe - 719468);
}

// Inverse of DaysFromCivil: splits the count into 400-year eras, then year, day and month of the
// year that starts in March, and shifts back to January at the end.
CivilDate CivilFromDays(int64_t days) {
  const __int128 z = static_cast<__int128>(days) + 719468;
  const __int128 era = FloorDiv128(z, 146097);
  const int64_t doe = static_cast<int64_t>(z - era * 146097);
  // Takes the leap days out before dividing by 365. On the era's last day, 146096, this is (146096
  // - 100 + 4 - 1) / 365 = 399; without the last term it would be 400, a year past the era.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Undoes the day-of-year formula of DaysFromCivil: doy 31 gives mp 1, and the next two lines
  // turn that into day 1 of month 4.
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February were counted to the year before, so they get their calendar year back
  // here.
  return CivilDate{Wrap(era * 400 + yoe + (m <= 2)), m, d};
}

namespace {
bool IsLeap(int64_t y) { return FloorMod(y, 4) == 0 && (FloorMod(y, 100) != 0 || FloorMod(y, 400) == 0); }
// `m` must be 1..12, since it indexes the table; ParseLayout has checked the month before it calls
// this.
int DaysIn(int m, int64_t y) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}
}  // namespace

// ---- Duration ----

std::string Duration::String() const {
  if (ns_ == 0) return "0s";
  // The magnitude is taken in unsigned arithmetic because the most negative int64_t has no
  // positive counterpart.
  uint64_t u = ns_ < 0 ? ~static_cast<uint64_t>(ns_) + 1 : static_cast<uint64_t>(ns_);
  std::string out;
  auto frac = [](uint64_t v, int prec, std::string& s) -> uint64_t {
    // Appends ".ddd" of the low `prec` digits (trailing zeros trimmed), returns v / 10^prec.
    std::string digits;
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      int digit = static_cast<int>(v % 10);
      print = print || digit != 0;
      // Digits come lowest first, so nothing is kept until the first one that is not zero. For
      // 1500 ns at `prec` 3 the digits are 0, 0, 5: the tail becomes ".5µs" and 1 is returned.
      if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
      v /= 10;
    }
    // When all the digits are zero the point is left out too: 2000000 ns is "2ms".
    if (print) s = "." + digits + s;
    return v;
  };
  if (u < static_cast<uint64_t>(kNanosPerSecond)) {
    std::string unit;
    int prec = 0;
    if (u < 1000) {
      unit = "ns";
    } else if (u < 1000000) {
      unit = "\xC2\xB5s";
      prec = 3;
    } else {
      unit = "ms";
      prec = 6;
    }
    std::string tail = unit;
    uint64_t whole = frac(u, prec, tail);
    out = std::to_string(whole) + tail;
  } else {
    std::string tail = "s";
    uint64_t secs = frac(u, 9, tail);
    std::string s = std::to_string(secs % 60) + tail;
    uint64_t mins = secs / 60;
    // A larger unit appears once it is not zero, and the smaller ones stay even at zero: 3600
    // seconds give "1h0m0s".
    if (mins > 0) {
      s = std::to_string(mins % 60) + "m" + s;
      uint64_t hours = mins / 60;
      if (hours > 0) s = std::to_string(hours) + "h" + s;
    }
    out = s;
  }
  return ns_ < 0 ? "-" + out : out;
}

// Adds up pairs of number and unit, such as "1h" and "30m", as a magnitude in nanoseconds; a
// single leading sign applies to the whole sum.
errors::Result<Duration> ParseDuration(std::string_view text) {
  const std::string orig(text);
  auto invalid = [&] { return errors::Error::New("time: invalid duration " + TimeQuote(orig)); };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit, with or without a sign.
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid();
  long double total = 0;
  while (!s.empty()) {
    size_t i = 0;
    long double v = 0;
    // Set by a digit on either side of the point, so "1.s" and ".5s" are accepted but ".s" is not.
    bool any = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + (s[i] - '0');
      ++i;
      any = true;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      long double scale = 0.1L;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        v += (s[i] - '0') * scale;
        scale /= 10;
        ++i;
        any = true;
      }
    }
    if (!any) return invalid();
    // The unit runs to the next digit or point. A sign in the middle thus becomes part of it:
    // "1h-30m" fails on the unknown unit "h-".
    size_t u = i;
    while (u < s.size() && !(s[u] == '.' || (s[u] >= '0' && s[u] <= '9'))) ++u;
    std::string_view unit = s.substr(i, u - i);
    if (unit.empty()) return errors::Error::New("time: missing unit in duration " + TimeQuote(orig));
    long double mult;
    if (unit == "ns") mult = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") mult = 1e3L;
    else if (unit == "ms") mult = 1e6L;
    else if (unit == "s") mult = 1e9L;
    else if (unit == "m") mult = 60e9L;
    else if (unit == "h") mult = 3600e9L;
    else return errors::Error::New("time: unknown unit " + TimeQuote(unit) + " in duration " + TimeQuote(orig));
    total += v * mult;
    // Tested after each pair, before the cast to int64_t below, which is undefined for a value out
    // of range.
    if (total > static_cast<long double>(std::numeric_limits<int64_t>::max())) return invalid();
    s.remove_prefix(u);
  }
  // Rounds the magnitude to the nearest nanosecond, which also absorbs the small errors of decimal
  // fractions held in binary. The sign comes last so that both directions round alike: "1.7ns"
  // gives 2 and "-1.7ns" gives -2.
  int64_t ns = static_cast<int64_t>(total + 0.5L);
  return Duration(neg ? -ns : ns);
}

// ---- Time ----

Time FromUnix(int64_t sec, int64_t nsec) {
  Time t;
  // Whole seconds in `nsec` move into `sec`, rounding down, so the rest is not negative:
  // FromUnix(0, -1) has second -1 and nanosecond 999999999.
  t.sec_ = Wrap(static_cast<__int128>(sec) + FloorDiv(nsec, kNanosPerSecond));
  t.nsec_ = static_cast<int32_t>(FloorMod(nsec, kNanosPerSecond));
  return t;
}

Time FromCivil(int64_t year, int month, int day, int hour, int min, int sec, int64_t nsec, int32_t offset) {
  // Normalise month into 1..12, carrying into the year; days, clock and
  // nanoseconds carry through the seconds count.
  int64_t m0 = static_cast<int64_t>(month) - 1;
  // Month 0 gives m0 = -1, which takes one from the year and leaves month 12.
  year += FloorDiv(m0, 12);
  int m = static_cast<int>(FloorMod(m0, 12)) + 1;
  // Counting on from the first of the month lets any day through: January 32 is February 1, and
  // day 0 is the last day of the month before.
  __int128 days = static_cast<__int128>(DaysFromCivil(year, m, 1)) + day - 1;
  // The fields show the clock at `offset`, so it is subtracted to reach UTC: 02:00 at offset 7200
  // is 00:00 UTC.
  __int128 secs = days * 86400 + static_cast<__int128>(hour) * 3600 + static_cast<__int128>(min) * 60 + sec - offset;
  Time t = FromUnix(Wrap(secs), nsec);
  // FromUnix leaves the offset at 0; setting it now changes how the instant is shown, not the
  // instant.
  t.offset_ = offset;
  return t;
}

Time ZeroTime() { return FromCivil(1, 1, 1); }

Time WallNow() {
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The whole count goes in as nanoseconds, and FromUnix splits it into seconds and the rest.
  return FromUnix(0, ns);
}

Time Now() { return Canonical(WallNow()); }

int32_t LocalOffset(int64_t unix_seconds) {
  std::tm tm{};
  auto t = static_cast<std::time_t>(unix_seconds);
  if (::localtime_r(&t, &tm) == nullptr) {
    // Beyond the C library's calendar: today's offset.
    const std::time_t now = std::time(nullptr);
    if (::localtime_r(&now, &tm) == nullptr) return 0;
  }
  return static_cast<int32_t>(tm.tm_gmtoff);
}

Time Time::Local() const { return In(LocalOffset(sec_)); }

Time Canonical(const Time& t) { return t.UTC(); }

int64_t Time::UnixNano(bool* ok) const {
  // An instant that does not fit yields 0, the same value as 1970 itself, so a caller that may
  // meet one must look at `ok`.
  int64_t out = 0;
  bool fits = !__builtin_mul_overflow(sec_, kNanosPerSecond, &out) && !__builtin_add_overflow(out, nsec_, &out);
  if (ok) *ok = fits;
  return fits ? out : 0;
}

Time Time::In(int32_t offset_seconds) const {
  Time t = *this;
  t.offset_ = offset_seconds;
  return t;
}

namespace {
// Days since 1970 and seconds into the day of the clock at `offset`.
struct LocalClock {
  int64_t days;
  int64_t seconds;  // 0..86399
};
LocalClock ClockAt(int64_t sec, int32_t offset) {
  __int128 local = static_cast<__int128>(sec) + offset;
  // Rounding down puts instants before 1970 on the right day: second -1 at offset 0 is day -1,
  // second 86399.
  __int128 days = FloorDiv128(local, 86400);
  return LocalClock{static_cast<int64_t>(days), static_cast<int64_t>(local - days * 86400)};
}
}  // namespace

CivilDate Time::Date() const { return CivilFromDays(ClockAt(sec_, offset_).days); }
int Time::Hour() const { return static_cast<int>(ClockAt(sec_, offset_).seconds / 3600); }
int Time::Minute() const { return static_cast<int>(ClockAt(sec_, offset_).seconds % 3600 / 60); }
int Time::Second() const { return static_cast<int>(ClockAt(sec_, offset_).seconds % 60); }
int Time::YearDay() const {
  CivilDate d = Date();
  return static_cast<int>(DaysFromCivil(d.year, d.month, d.day) - DaysFromCivil(d.year, 1, 1)) + 1;
}
Weekday Time::Weekday() const {
  // 1970-01-01 was a Thursday.
  return static_cast<time::Weekday>(FloorMod(ClockAt(sec_, offset_).days % 7 + 4, 7));
}

Time Time::Add(Duration d) const {
  // The duration is split rounding down, so its nanosecond part is not negative: -1 ns is second
  // -1 plus 999999999. The two nanosecond parts may together pass a second, which FromUnix
  // carries.
  Time t = FromUnix(Wrap(static_cast<__int128>(sec_) + FloorDiv(d.Nanoseconds(), kNanosPerSecond)),
                    nsec_ + FloorMod(d.Nanoseconds(), kNanosPerSecond));
  t.offset_ = offset_;
  return t;
}

// Moves the calendar date at the time's own offset and keeps the clock reading. A day that the
// target month lacks runs on into the next one: January 31 plus one month is March 3, or March 2
// in a leap year.
Time Time::AddDate(int64_t years, int64_t months, int64_t days) const {
  CivilDate d = Date();
  const int64_t clock = ClockAt(sec_, offset_).seconds;
  // Months are counted from 0 for the division: January minus one month is -1, which gives
  // December of the year before.
  int64_t m0 = Wrap(static_cast<__int128>(d.month) - 1 + months);
  int64_t y = Wrap(static_cast<__int128>(d.year) + years + FloorDiv(m0, 12));
  int m = static_cast<int>(FloorMod(m0, 12)) + 1;
  __int128 day_count = static_cast<__int128>(DaysFromCivil(y, m, 1)) + (d.day - 1) + days;
  Time t = FromUnix(Wrap(day_count * 86400 + clock - offset_), nsec_);
  t.offset_ = offset_;
  return t;
}

Duration Time::Sub(const Time& u) const {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // 64 bits of nanoseconds span about 292 years either way, so the difference is taken in 128 bits
  // and clamped afterwards.
  __int128 ns = (static_cast<__int128>(sec_) - u.sec_) * kNanosPerSecond + (nsec_ - u.nsec_);
  if (ns > kMax) return Duration(kMax);
  if (ns < kMin) return Duration(kMin);
  return Duration(static_cast<int64_t>(ns));
}

namespace {
// Nanoseconds since Go's zero time (year 1), modulo d, without overflow.
int64_t ModSinceZero(int64_t sec, int32_t nsec, int64_t d) {
  // Absolute seconds from 0001-01-01: shift by the days between year 1 and 1970.
  const __int128 kZeroToUnix = static_cast<__int128>(-DaysFromCivil(1, 1, 1)) * 86400;
  // The starting point decides where the multiples of `d` fall. 0001-01-01 was a Monday, so
  // truncating to seven days lands on Mondays; counted from 1970 it would be Thursdays.
  __int128 total = (static_cast<__int128>(sec) + kZeroToUnix) * kNanosPerSecond + nsec;
  __int128 r = total % d;
  // The remainder takes the sign of `total`, which is negative before year 1; adding `d` brings it
  // into 0..d-1.
  if (r < 0) r += d;
  return static_cast<int64_t>(r);
}
}  // namespace

Time Time::Truncate(Duration d) const {
  // Also keeps a zero divisor out of ModSinceZero.
  if (d.Nanoseconds() <= 0) return *this;
  // Goes back to the multiple at or before the instant. The offset plays no part, so truncating to
  // 24 hours gives midnight UTC, not local midnight.
  return Add(Duration(-ModSinceZero(sec_, nsec_, d.Nanoseconds())));
}

Time Time::Round(Duration d) const {
  if (d.Nanoseconds() <= 0) return *this;
  // `r` is below `d`, so doubling it can pass int64_t but fits in uint64_t, where the comparison
  // below is made.
  int64_t r = ModSinceZero(sec_, nsec_, d.Nanoseconds());
  // Halfway values round up, as Go does.
  if (static_cast<uint64_t>(r) + static_cast<uint64_t>(r) < static_cast<uint64_t>(d.Nanoseconds()))
    return Add(Duration(-r));
  // 1.5 s rounded to a second has r = 500000000; doubled, that is not less than `d`, so the
  // missing 500000000 is added and gives 2 s.
  return Add(Duration(d.Nanoseconds() - r));
}

bool Time::IsZero() const { return Equal(ZeroTime()); }

namespace {
void AppendZone(std::string& out, int32_t offset, bool z_for_utc, bool colon) {
  if (offset == 0 && z_for_utc) {
    out += 'Z';
    return;
  }
  out += offset < 0 ? '-' : '+';
  // With the sign already written, the parts come from the magnitude: -19800 gives "-05:30".
  int32_t a = offset < 0 ? -offset : offset;
  AppendInt(out, a / 3600, 2);
  if (colon) out += ':';
  AppendInt(out, a / 60 % 60, 2);
  // Seconds appear just for offsets that are not whole minutes: 3630 gives "+01:00:30".
  if (a % 60 != 0) {
    if (colon) out += ':';
    AppendInt(out, a % 60, 2);
  }
}

std::string DateClock(const Time& t, char sep) {
  CivilDate d = t.Date();
  std::string out;
  AppendInt(out, d.year, 4);
  out += '-';
  AppendInt(out, d.month, 2);
  out += '-';
  AppendInt(out, d.day, 2);
  out += sep;
  AppendInt(out, t.Hour(), 2);
  out += ':';
  AppendInt(out, t.Minute(), 2);
  out += ':';
  AppendInt(out, t.Second(), 2);
  return out;
}

void AppendFraction(std::string& out, int32_t nsec) {
  if (nsec == 0) return;
  std::string digits = std::to_string(nsec);
  // Puts back the leading zeros that to_string leaves out, so the digits keep their place value:
  // 500 becomes "000000500" and is then trimmed to ".0000005".
  digits.insert(digits.begin(), 9 - digits.size(), '0');
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  out += '.';
  out += digits;
}
}  // namespace

std::string Time::FormatRFC3339Nano() const {
  std::string out = DateClock(*this, 'T');
  AppendFraction(out, nsec_);
  AppendZone(out, offset_, true, true);
  return out;
}

std::string Time::FormatRFC3339() const {
  std::string out = DateClock(*this, 'T');
  AppendZone(out, offset_, true, true);
  return out;
}

std::string Time::String() const {
  std::string out = DateClock(*this, ' ');
  AppendFraction(out, nsec_);
  out += ' ';
  // Offset 0 is written as digits here, not as Z, so a UTC time ends in "+0000 UTC".
  AppendZone(out, offset_, false, false);
  // Go names UTC; a zone known only by its offset is named by the offset.
  out += ' ';
  if (offset_ == 0) out += "UTC";
  else AppendZone(out, offset_, false, false);
  return out;
}

// ---- parsing ----

namespace {

// The pieces of the two layouts this package reads.
enum class Chunk { kYear, kMonth, kDay, kHour, kMinute, kSecond, kZone };
// One field of a layout; ParseLayout takes an array of these in order, and the layout string
// itself serves its error texts.
struct Step {
  std::string_view prefix;  // literal text before the chunk
  Chunk chunk;
  std::string_view name;  // the chunk as the layout writes it
};

constexpr Step kRFC3339Steps[] = {
    {"", Chunk::kYear, "2006"},  {"-", Chunk::kMonth, "01"},  {"-", Chunk::kDay, "02"},     {"T", Chunk::kHour, "15"},
    {":", Chunk::kMinute, "04"}, {":", Chunk::kSecond, "05"}, {"", Chunk::kZone, "Z07:00"},
};
constexpr Step kDateSteps[] = {
    {"", Chunk::kYear, "2006"},
    {"-", Chunk::kMonth, "01"},
    {"-", Chunk::kDay, "02"},
};

// Reads exactly n decimal digits from the front of v.
bool Digits(std::string_view& v, size_t n, int64_t* out) {
  // On failure `v` and `out` stay as they were. The length test comes first so that v[i] is in
  // range.
  if (v.size() < n) return false;
  int64_t x = 0;
  for (size_t i = 0; i < n; ++i) {
    if (v[i] < '0' || v[i] > '9') return false;
    x = x * 10 + (v[i] - '0');
  }
  *out = x;
  v.remove_prefix(n);
  return true;
}

// A layout-driven reader with the error texts of Go's time.Parse: syntax
// errors name the rest of the input and the layout element, range errors are
// reported as soon as the field is read, the day of the month at the end.
errors::Result<Time> ParseLayout(std::string_view value, std::string_view layout, std::span<const Step> steps) {
  const std::string qvalue = TimeQuote(value);
  auto cannot = [&](std::string_view rest, std::string_view elem) {
    return errors::Error::New("parsing time " + qvalue + " as " + TimeQuote(layout) + ": cannot parse " +
                              TimeQuote(rest) + " as " + TimeQuote(elem));
  };
  auto range = [&](std::string_view what) {
    return errors::Error::New("parsing time " + qvalue + ": " + std::string(what) + " out of range");
  };
  std::string_view v = value;
  // Fields without a step keep these values, which is how a bare date becomes midnight UTC.
  int64_t year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0, nsec = 0;
  int32_t offset = 0;
  for (const Step& step : steps) {
    // substr stops at the end of the text, so input that ends early fails the comparison and is
    // reported with an empty rest.
    if (v.substr(0, step.prefix.size()) != step.prefix) return cannot(v, step.prefix);
    v.remove_prefix(step.prefix.size());
    const std::string_view hold = v;
    switch (step.chunk) {
      case Chunk::kYear:
        if (!Digits(v, 4, &year)) return cannot(hold, step.name);
        break;
      case Chunk::kMonth:
        if (!Digits(v, 2, &month)) return cannot(hold, step.name);
        if (month < 1 || month > 12) return range("month");
        break;
      case Chunk::kDay:
        // Checked against the month once everything is read.
        if (!Digits(v, 2, &day)) return cannot(hold, step.name);
        break;
      case Chunk::kHour:
        if (!Digits(v, 2, &hour)) return cannot(hold, step.name);
        if (hour > 23) return range("hour");
        break;
      case Chunk::kMinute:
        if (!Digits(v, 2, &minute)) return cannot(hold, step.name);
        if (minute > 59) return range("minute");
        break;
      case Chunk::kSecond:
        if (!Digits(v, 2, &second)) return cannot(hold, step.name);
        // 60 is refused as well, so a leap second is a range error.
        if (second > 59) return range("second");
        // A fraction of any length; digits past the ninth are dropped.
        if (v.size() >= 2 && (v[0] == '.' || v[0] == ',') && v[1] >= '0' && v[1] <= '9') {
          // Reached when a digit follows the point or comma; a bare point stays in `v`, and the
          // zone step rejects it.
          v.remove_prefix(1);
          int n = 0;
          while (!v.empty() && v[0] >= '0' && v[0] <= '9') {
            if (n < 9) nsec = nsec * 10 + (v[0] - '0');
            ++n;
            v.remove_prefix(1);
          }
          // Scales a short fraction to nanoseconds: ".5" has n = 1, and eight multiplications turn
          // 5 into 500000000.
          for (int k = n; k < 9; ++k) nsec *= 10;
        }
        break;
      case Chunk::kZone: {
        if (!v.empty() && v[0] == 'Z') {
          v.remove_prefix(1);
          break;
        }
        // The form is a sign, two digits, a colon and two digits. The length is tested first so
        // that the indexing and substr calls stay in range.
        if (v.size() < 6 || v[3] != ':') return cannot(hold, step.name);
        std::string_view hh = v.substr(1, 2), mm = v.substr(4, 2);
        int64_t zh = 0, zm = 0;
        if (!Digits(hh, 2, &zh) || !Digits(mm, 2, &zm) || (v[0] != '+' && v[0] != '-')) return cannot(hold, step.name);
        // Offsets of 24 hours or 60 minutes occur in the wild and are kept.
        if (zh > 24) return range("time zone offset hour");
        if (zm > 60) return range("time zone offset minute");
        // The sign covers hours and minutes together: "-05:30" is -(5 * 3600 + 30 * 60) = -19800.
        offset = static_cast<int32_t>(zh * 3600 + zm * 60) * (v[0] == '-' ? -1 : 1);
        v.remove_prefix(6);
        break;
      }
    }
  }
  if (!v.empty()) return errors::Error::New("parsing time " + qvalue + ": extra text: " + TimeQuote(v));
  // Must come before FromCivil, which would quietly carry February 30 into March. The month is
  // already known to be 1..12, as DaysIn needs.
  if (day < 1 || day > DaysIn(static_cast<int>(month), year)) return range("day");
  return FromCivil(year, static_cast<int>(month), static_cast<int>(day), static_cast<int>(hour),
                   static_cast<int>(minute), static_cast<int>(second), nsec, offset);
}

}  // namespace

errors::Result<Time> ParseRFC3339(std::string_view text) { return ParseLayout(text, kLayoutRFC3339, kRFC3339Steps); }

errors::Result<Time> ParseDate(std::string_view text) { return ParseLayout(text, kLayoutDate, kDateSteps); }

}  // namespace zyx::time
