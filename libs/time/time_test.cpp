/*
 * Pins calendar arithmetic, RFC 3339 text, parse errors and durations to fixed expected values.
 * The table tests go both ways, from civil date to Unix seconds and back or from text to value and
 * back, against literals, so two conversions that are wrong in matching ways still fail. Parse
 * failures are compared by their whole message. The tests share no state, and only the one on
 * local time reads the clock.
 */
#include "libs/time/time.h"

#include <gtest/gtest.h>

namespace zyx::time {
namespace {

TEST(Time, AcrossTheYearRange) {
  struct Case {
    int64_t year;
    int month, day;
    int64_t unix;         // seconds since 1970 at midnight UTC
    const char* rfc3339;  // FormatRFC3339Nano
  };
  // Year 0 is a real year between -1 and 1: the first two rows lie 31622400 seconds apart, which
  // is 366 days. The rows for 9999 and 10000, and those for -1 and 0, are neighbouring days 86400
  // seconds apart.
  const Case cases[] = {
      {0, 1, 1, -62167219200, "0000-01-01T00:00:00Z"},
      {1, 1, 1, -62135596800, "0001-01-01T00:00:00Z"},
      {1970, 1, 1, 0, "1970-01-01T00:00:00Z"},
      {9999, 12, 31, 253402214400, "9999-12-31T00:00:00Z"},
      {10000, 1, 1, 253402300800, "10000-01-01T00:00:00Z"},
      {-1, 12, 31, -62167305600, "-0001-12-31T00:00:00Z"},
  };
  for (const auto& c : cases) {
    Time t = FromCivil(c.year, c.month, c.day);
    EXPECT_EQ(t.Unix(), c.unix) << c.year;
    EXPECT_EQ(t.FormatRFC3339Nano(), c.rfc3339);
    // Starts from the table's number and not from t, so a wrong FromCivil cannot cancel out a
    // wrong Date.
    CivilDate d = FromUnix(c.unix).Date();
    EXPECT_EQ(d.year, c.year);
    EXPECT_EQ(d.month, c.month);
    EXPECT_EQ(d.day, c.day);
    // A day later and back again.
    Time next = t.Add(24 * kHour);
    // Two of the rows cross a year boundary here: 9999-12-31 steps into year 10000 and -1-12-31
    // into year 0.
    EXPECT_EQ(next.Sub(t), 24 * kHour);
    EXPECT_EQ(next.AddDate(0, 0, -1), t);
    // Four-digit years read back; 10000 and -1 print but do not parse.
    auto parsed = ParseRFC3339(c.rfc3339);
    if (c.year >= 0 && c.year <= 9999) {
      // ASSERT, because the next lines dereference parsed; a failure here ends the whole test,
      // leaving later rows unchecked.
      ASSERT_TRUE(parsed.ok()) << parsed.err;
      EXPECT_EQ(*parsed, t);
      EXPECT_EQ(parsed->Offset(), 0);
    } else {
      EXPECT_FALSE(parsed.ok()) << c.rfc3339;
    }
  }
  // The year takes exactly four digits, so "1000" is consumed and the error quotes the rest,
  // "0-01-01...", where the layout wants "-".
  EXPECT_EQ(ParseRFC3339("10000-01-01T00:00:00Z").err.Text(),
            "parsing time \"10000-01-01T00:00:00Z\" as \"2006-01-02T15:04:05Z07:00\": cannot parse "
            "\"0-01-01T00:00:00Z\" as \"-\"");
  // One nanosecond carries through every field up to the year; the next check borrows the same way
  // downwards.
  EXPECT_EQ(
      ParseRFC3339("9999-12-31T23:59:59.999999999Z")->Add(kNanosecond).FormatRFC3339Nano(), "10000-01-01T00:00:00Z");
  EXPECT_EQ(
      ParseRFC3339("0000-01-01T00:00:00Z")->Add(-kNanosecond).FormatRFC3339Nano(), "-0001-12-31T23:59:59.999999999Z");
  EXPECT_TRUE(ZeroTime().IsZero());
  // A default-constructed Time differs from ZeroTime(), so IsZero does not detect a Time that was
  // merely left unset.
  EXPECT_FALSE(Time().IsZero());
  EXPECT_EQ(FromCivil(9999, 12, 31, 23, 59, 59, 999999999).Add(kNanosecond).Year(), 10000);
  // Stepping back from 1 March reads off the length of February. Year 0 divides by 400 and has 29
  // days; 1900 divides by 100 but not by 400 and has 28.
  EXPECT_EQ(FromCivil(0, 3, 1).AddDate(0, 0, -1).Day(), 29) << "year 0 is a leap year";
  EXPECT_EQ(FromCivil(1900, 3, 1).AddDate(0, 0, -1).Day(), 28);
  // 2001-02-29 does not exist, so the extra day spills over into 1 March instead of being clamped
  // to 28 February.
  EXPECT_EQ(FromCivil(2000, 2, 29).AddDate(1, 0, 0).Month(), 3) << "normalised as Go does";
}

TEST(Time, FractionsAndOffsets) {
  Time t = FromUnix(1, 500);
  // 500 ns is .000000500 in nine digits; trailing zeros are dropped, and FormatRFC3339 omits the
  // fraction altogether.
  EXPECT_EQ(t.FormatRFC3339Nano(), "1970-01-01T00:00:01.0000005Z");
  EXPECT_EQ(t.FormatRFC3339(), "1970-01-01T00:00:01Z");
  // A negative nanosecond count borrows from the seconds, giving second -1 with 999999999 ns.
  EXPECT_EQ(FromUnix(0, -1).FormatRFC3339Nano(), "1969-12-31T23:59:59.999999999Z");
  // The clock fields are local to the offset, given in seconds east of UTC: 03:04:05 at +02:30
  // (9000 s) is 00:34:05 UTC.
  Time east = FromCivil(2020, 5, 17, 3, 4, 5, 120000000, 2 * 3600 + 30 * 60);
  EXPECT_EQ(east.FormatRFC3339Nano(), "2020-05-17T03:04:05.12+02:30");
  EXPECT_EQ(east.UTC().FormatRFC3339Nano(), "2020-05-17T00:34:05.12Z");
  // Two readings of one instant in different zones are the same value once
  // canonical, nanoseconds kept.
  Time west = east.In(-5 * 3600);
  EXPECT_NE(west.FormatRFC3339Nano(), east.FormatRFC3339Nano());
  EXPECT_EQ(Canonical(west).FormatRFC3339Nano(), Canonical(east).FormatRFC3339Nano());
  EXPECT_EQ(Canonical(west).Offset(), 0);
  EXPECT_EQ(Canonical(west).Nanosecond(), 120000000);
  EXPECT_EQ(Canonical(west), Canonical(east));
  // An offset without a zone name is printed a second time in the name's place, while offset 0
  // prints as UTC.
  EXPECT_EQ(east.String(), "2020-05-17 03:04:05.12 +0230 +0230");
  EXPECT_EQ(FromUnix(0).String(), "1970-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(format::Sprintf("%v", FromUnix(0)), "1970-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(FromUnix(0).Weekday(), Weekday::Thursday);
  EXPECT_EQ(FromCivil(2024, 12, 31).YearDay(), 366);
}

TEST(Time, ParseErrors) {
  // The quoted layout appears only in syntax errors; range and extra-text errors leave it out.
  const std::string L = "\"2006-01-02T15:04:05Z07:00\"";
  struct Case {
    std::string in;
    std::string err;
  };
  const Case cases[] = {
      {"x", "parsing time \"x\" as " + L + ": cannot parse \"x\" as \"2006\""},
      {"2020-1-01T00:00:00Z",
       "parsing time \"2020-1-01T00:00:00Z\" as " + L + ": cannot parse \"1-01T00:00:00Z\" as \"01\""},
      {"2020-01-01 00:00:00Z",
       "parsing time \"2020-01-01 00:00:00Z\" as " + L + ": cannot parse \" 00:00:00Z\" as \"T\""},
      {"2020-01-01T00:00:00", "parsing time \"2020-01-01T00:00:00\" as " + L + ": cannot parse \"\" as \"Z07:00\""},
      {"2020-01-01T00:00:00+0100",
       "parsing time \"2020-01-01T00:00:00+0100\" as " + L + ": cannot parse \"+0100\" as \"Z07:00\""},
      {"2020-13-01T00:00:00Z", "parsing time \"2020-13-01T00:00:00Z\": month out of range"},
      {"2021-02-29T00:00:00Z", "parsing time \"2021-02-29T00:00:00Z\": day out of range"},
      {"2020-01-01T24:00:00Z", "parsing time \"2020-01-01T24:00:00Z\": hour out of range"},
      {"2020-01-01T00:00:00Zjunk", "parsing time \"2020-01-01T00:00:00Zjunk\": extra text: \"junk\""},
      // Range errors come as soon as the field is read, before later syntax.
      {"2020-13-01Tjunk", "parsing time \"2020-13-01Tjunk\": month out of range"},
      {"2013-19-39T99:99:99Z", "parsing time \"2013-19-39T99:99:99Z\": month out of range"},
      {"2013-05-39T10:00:00Z", "parsing time \"2013-05-39T10:00:00Z\": day out of range"},
      {"2020-01-01T00:60:00Z", "parsing time \"2020-01-01T00:60:00Z\": minute out of range"},
      {"2020-01-01T00:00:60Z", "parsing time \"2020-01-01T00:00:60Z\": second out of range"},
      {"2020-01-01T00:00:00+25:00", "parsing time \"2020-01-01T00:00:00+25:00\": time zone offset hour out of range"},
      {"2020-01-01t00:00:00Z",
       "parsing time \"2020-01-01t00:00:00Z\" as " + L + ": cannot parse \"t00:00:00Z\" as \"T\""},
      {"2020-01-01T00:00:00z", "parsing time \"2020-01-01T00:00:00z\" as " + L + ": cannot parse \"z\" as \"Z07:00\""},
      {"\xff", "parsing time \"\\xff\" as " + L + ": cannot parse \"\\xff\" as \"2006\""},
      {"", "parsing time \"\" as " + L + ": cannot parse \"\" as \"2006\""},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseRFC3339(c.in).err.Text(), c.err) << c.in;

  // Twelve fraction digits are accepted and nine kept. The first one dropped is 1, so this does
  // not tell truncating from rounding. 12:00 at -05:00 is 17:00 UTC.
  auto ok = ParseRFC3339("2024-02-29T12:00:00.123456789123-05:00");
  ASSERT_TRUE(ok.ok()) << ok.err;
  EXPECT_EQ(ok->Nanosecond(), 123456789);
  EXPECT_EQ(ok->Offset(), -5 * 3600);
  EXPECT_EQ(ok->UTC().Hour(), 17);
}

TEST(Time, ParseDate) {
  auto d = ParseDate("0000-02-29");
  ASSERT_TRUE(d.ok()) << d.err;
  EXPECT_EQ(*d, FromCivil(0, 2, 29));
  EXPECT_EQ(ParseDate("9999-12-31")->FormatRFC3339(), "9999-12-31T00:00:00Z");
  // The leading date is read in full before the remainder is refused, hence "extra text" and not a
  // layout error.
  EXPECT_EQ(ParseDate("2013-05-03T14:45:00Z").err.Text(),
            "parsing time \"2013-05-03T14:45:00Z\": extra text: \"T14:45:00Z\"");
  EXPECT_EQ(ParseDate("2013-5-03").err.Text(),
            "parsing time \"2013-5-03\" as \"2006-01-02\": cannot parse \"5-03\" as \"01\"");
}

TEST(Time, ExtremeInstantsStayDefined) {
  // Any 64-bit second count prints and does arithmetic without overflow
  // (the random-time helper draws from the whole range).
  const int64_t extremes[] = {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(), -1};
  for (int64_t s : extremes) {
    // The offset adds 50400 seconds to the local reading, so at the int64 maximum a plain sum of
    // seconds and offset would overflow.
    Time t = FromUnix(s, 999999999).In(14 * 3600);
    EXPECT_FALSE(t.FormatRFC3339Nano().empty());
    EXPECT_FALSE(t.String().empty());
    (void)t.Add(kHour).AddDate(1, 1, 1).Local().Year();
    (void)t.Round(kHour).Truncate(kMinute).YearDay();
    (void)FromUnix(s, -999999999).Weekday();
  }
  // 1 January of the year holding a day cannot come after that day. If CivilFromDays rounded
  // negative days towards zero into a later year, this would fail.
  EXPECT_EQ(DaysFromCivil(CivilFromDays(-1000000000).year, 1, 1) <= -1000000000, true);
}

TEST(Time, LocalKeepsTheInstant) {
  Time now = WallNow();
  Time local = now.Local();
  EXPECT_EQ(local, now);
  // The offset is looked up for this instant, since a zone's offset can change over the year; no
  // fixed value is expected, so the test holds in any zone.
  EXPECT_EQ(local.Offset(), LocalOffset(now.Unix()));
  EXPECT_EQ(Canonical(local).Offset(), 0);
  EXPECT_EQ(Now().Offset(), 0);
}

TEST(Duration, TextForms) {
  struct Case {
    Duration d;
    const char* text;
  };
  // Once a larger unit is present the seconds are written even when zero, as in "2m0s". The micro
  // sign is spelled as its two UTF-8 bytes.
  const Case cases[] = {
      {Duration(0), "0s"},           {1500 * kMillisecond, "1.5s"},
      {2 * kMinute, "2m0s"},         {kHour + 2 * kMinute + 3 * kSecond + 500 * kMillisecond, "1h2m3.5s"},
      {300 * kMillisecond, "300ms"}, {kMicrosecond, "1\xC2\xB5s"},
      {Duration(-5), "-5ns"},
  };
  // Each text must also parse back to the same Duration, so String and ParseDuration have to
  // change together.
  for (const auto& c : cases) {
    EXPECT_EQ(c.d.String(), c.text);
    auto back = ParseDuration(c.text);
    ASSERT_TRUE(back.ok()) << c.text << " " << back.err;
    EXPECT_EQ(*back, c.d) << c.text;
  }
  EXPECT_EQ(ParseDuration("5").err.Text(), "time: missing unit in duration \"5\"");
  EXPECT_EQ(ParseDuration("").err.Text(), "time: invalid duration \"\"");
  EXPECT_EQ(ParseDuration("3x").err.Text(), "time: unknown unit \"x\" in duration \"3x\"");
}

TEST(Time, SubSaturatesAndRounding) {
  Time a = FromCivil(1, 1, 1);
  Time b = FromCivil(9999, 1, 1);
  // The span is about 3.2e20 ns, while int64 ends near 9.2e18 (some 292 years), so Sub clamps to
  // the limit on either side.
  EXPECT_EQ(b.Sub(a).Nanoseconds(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(a.Sub(b).Nanoseconds(), std::numeric_limits<int64_t>::min());
  // Nanoseconds above one second carry over: 10 s + 1.5 s. The exact half then rounds up to 12.
  Time t = FromUnix(10, 1500000000);  // 11.5 s
  EXPECT_EQ(t.Truncate(kSecond).Unix(), 11);
  EXPECT_EQ(t.Round(kSecond).Unix(), 12);
  // Starts as true so that only UnixNano can clear it; year 9999 does not fit into 64-bit
  // nanoseconds.
  bool ok = true;
  (void)b.UnixNano(&ok);
  EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace zyx::time
