/*
 * Checks DateTime's text forms in both directions: records with chosen fields are written and
 * compared with exact strings, and strings are parsed and compared field by field. Offsets in the
 * tables keep the record's sign, minutes to add to reach UTC, so "+05:30" in a text stands beside
 * -330. Text without a zone takes its offset from the process's local time, so the test for it
 * sets a ZoneScope first. The last test joins the two directions by parsing and writing the same
 * text.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "fundix/main/exception.h"
#include "fundix/system/dateTime.h"
#include "testing/deathTest.h"
#include "testing/zoneScope.h"

namespace Fundix::System {
namespace {

using TrevaloTesting::Literal;

using TrevaloTesting::ZoneScope;

// Central European time without the zone database: UTC+1, UTC+2 in summer.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// Sets the fields one by one on a default record instead of using the field constructor, so values
// out of range reach the formatter unchanged. The weekday stays at the default 4 whatever the
// date; no text form writes it.
DateTime Record(int century, int yearOfCentury, int month, int day, int hour, int minute,
                int second, int millisecond, int microsecond, int offsetMinutes) {
   DateTime d;
   d.century = century;
   d.yearOfCentury = yearOfCentury;
   d.month = month;
   d.day = day;
   d.hour = hour;
   d.minute = minute;
   d.second = second;
   d.millisecond = millisecond;
   d.microsecond = microsecond;
   d.offsetMinutes = offsetMinutes;
   return d;
}

// Each field is clamped by itself, without carrying: hour 25 becomes 23 and the day stays 16. The
// year is century * 100 + yearOfCentury, so 19 and -50 give 1850. With INT_MIN in both fields it
// is -2147483648 * 101 = -216895848448, which needs the 64-bit sum in PutYear.
TEST(DateTimeTextTest, DisplayFormClampsFieldsButShowsTheYearAsItIs) {
   struct Case {
      DateTime record;
      std::string expected;
   } cases[] = {
      {Record(20, 26, 12, 16, 9, 5, 7, 42, 0, 0), "2026-12-16 09:05:07.042"},
      {Record(20, 26, 13, 16, 25, 5, 7, 1500, 0, 0), "2026-12-16 23:05:07.999"},
      {Record(20, 26, -1, 32, -3, 60, 60, -1, 0, 0), "2026-00-31 00:59:59.000"},
      // Years outside 1900..9999 are neither clamped nor shifted.
      {DateTime(-3792528000LL * 1000000, false), "1849-10-27 00:00:00.000"},
      {Record(19, -50, 6, 1, 0, 0, 0, 0, 0, 0), "1850-06-01 00:00:00.000"},
      {Record(120, 26, 1, 2, 3, 4, 5, 6, 0, 0), "12026-01-02 03:04:05.006"},
      {Record(0, 5, 1, 1, 0, 0, 0, 0, 0, 0), "0005-01-01 00:00:00.000"},
      {Record(0, -5, 1, 1, 0, 0, 0, 0, 0, 0), "-0005-01-01 00:00:00.000"},
      {Record(INT_MIN, INT_MIN, 1, 1, 0, 0, 0, 0, 0, 0), "-216895848448-01-01 00:00:00.000"},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(c.expected, c.record.ToDisplayString());
   }
}

// The arrays have the least sizes accepted: 10 characters and a NUL for the date, 12 and a NUL for
// the time. Both calls return the caller's own pointer.
TEST(DateTimeTextTest, FormatDateAndFormatTimeFillCallerBuffers) {
   DateTime d = Record(20, 26, 12, 16, 9, 5, 7, 42, 0, 0);
   char date[11];
   EXPECT_EQ(date, d.FormatDate(date, sizeof date));
   EXPECT_STREQ("2026-12-16", date);
   char time[13];
   EXPECT_EQ(time, d.FormatTime(time, sizeof time));
   EXPECT_STREQ("09:05:07.042", time);

   // A short or missing time buffer is left alone.
   char shortTime[12];
   // The fill makes a stray write visible: had FormatTime stored anything, the first byte would be
   // a digit.
   std::memset(shortTime, 'x', sizeof shortTime);
   EXPECT_EQ(shortTime, d.FormatTime(shortTime, sizeof shortTime));
   EXPECT_EQ('x', shortTime[0]);
   EXPECT_EQ(nullptr, d.FormatTime(nullptr, 13));

   // A year that needs more room than the buffer has is refused, never cut
   // or folded into four digits.
   DateTime far = Record(120, 26, 1, 2, 0, 0, 0, 0, 0, 0);
   std::memset(date, 'x', sizeof date);
   // "12026-01-02" has 11 characters, so 11 bytes pass the assertion on the size but leave no room
   // for the NUL. The length is tested before the copy, hence the untouched 'x' below; 12 bytes
   // are just enough.
   EXPECT_THROW(far.FormatDate(date, sizeof date), DateTimeFormatException);
   EXPECT_EQ('x', date[0]);
   char wide[12];
   EXPECT_STREQ("12026-01-02", far.FormatDate(wide, sizeof wide));
}

// The expected messages quote the asserted expressions, so renaming charBuffer, bufSize or dateFmt
// in FormatDate changes them and this test must follow. sizeof(dateFmt) counts the NUL, which
// makes 11 the minimum and 10 the first size refused.
TEST(DateTimeTextDeathTest, FormatDateNeedsABufferOfElevenBytes) {
   DateTime d = Record(20, 26, 12, 16, 0, 0, 0, 0, 0, 0);
   char date[11];
   EXPECT_DEATH(d.FormatDate(nullptr, 11), Literal("Assert Failed: \"charBuffer\" @ "));
   EXPECT_DEATH(d.FormatDate(date, 10),
                Literal("Assert Failed: \"bufSize >= (sizeof(dateFmt)/sizeof(dateFmt[0]))\" @ "));
}

// Zeros are trimmed only at the end of the whole fraction: 123 ms and 450 us give ".12345", while
// 0 ms and 5 us keep the leading zeros in ".000005". A microsecond above 999 is written as 999,
// and a negative one counts as none, so the milliseconds alone decide the fraction.
TEST(DateTimeTextTest, IsoFormWritesTheShortestFractionAndTheZone) {
   struct Case {
      DateTime record;
      std::string expected;
   } cases[] = {
      {Record(20, 26, 12, 16, 12, 0, 0, 0, 0, 0), "2026-12-16T12:00:00Z"},
      {Record(20, 26, 12, 16, 12, 0, 0, 120, 0, 0), "2026-12-16T12:00:00.12Z"},
      {Record(20, 26, 12, 16, 12, 0, 0, 5, 0, 0), "2026-12-16T12:00:00.005Z"},
      {Record(20, 26, 12, 16, 12, 0, 0, 0, 5, 0), "2026-12-16T12:00:00.000005Z"},
      {Record(20, 26, 12, 16, 12, 0, 0, 123, 450, 0), "2026-12-16T12:00:00.12345Z"},
      {Record(20, 26, 12, 16, 12, 0, 0, 500, -1, 0), "2026-12-16T12:00:00.5Z"},
      {Record(20, 26, 12, 16, 12, 0, 0, 0, -1, 0), "2026-12-16T12:00:00Z"},
      {Record(20, 26, 12, 16, 12, 0, 0, 7, 1000, 0), "2026-12-16T12:00:00.007999Z"},
      {Record(20, 26, 12, 16, 12, 0, 0, 1500, 0, 0), "2026-12-16T12:00:00.999Z"},
      {Record(20, 26, 12, 16, 12, 0, 0, 0, 0, -120), "2026-12-16T12:00:00+02:00"},
      {Record(20, 26, 12, 16, 12, 0, 0, 0, 0, 480), "2026-12-16T12:00:00-08:00"},
      {Record(18, 50, 6, 1, 0, 0, 0, 0, 0, 0), "1850-06-01T00:00:00Z"},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(c.expected, c.record.ToIso8601String());
   }
}

// Only the hours are capped, the minutes are kept: 1000 is 16:40 and is written as 14:40. INT_MIN
// has the magnitude 2147483648, which is 35791394 hours and 8 minutes, hence "+14:08"; it is
// widened to 64 bits before the sign is dropped, since int32_t cannot hold that value.
TEST(DateTimeTextTest, ZoneDesignator) {
   struct Case {
      int32_t offsetMinutes;
      const char* expected;
   } cases[] = {
      {0, "Z"},       {-330, "+05:30"}, {480, "-08:00"},  {900, "-14:00"},
      {1000, "-14:40"}, {-1000, "+14:40"}, {INT_MIN, "+14:08"}, {INT_MAX, "-14:07"},
   };
   for (const Case& c : cases) {
      DateTime d;
      d.offsetMinutes = c.offsetMinutes;
      EXPECT_EQ(c.expected, d.ZoneToString()) << c.offsetMinutes;
   }
}

// Fraction digits fill six positions from the left, three for each field: ".1234567" gives 123 and
// 456 and drops the 7, ".12" gives 120, and a bare "." gives 0.
TEST(DateTimeTextTest, ParseReadsFieldsFractionAndZone) {
   struct Case {
      const char* text;
      int millisecond;
      int microsecond;
      int offsetMinutes;
   } cases[] = {
      {"2026-12-16T10:20:30Z", 0, 0, 0},
      {"2026-12-16T10:20:30+05:30", 0, 0, -330},
      {"2026-12-16T10:20:30-08:00", 0, 0, 480},
      {"2026-12-16T10:20:30.5Z", 500, 0, 0},
      {"2026-12-16T10:20:30.1234567Z", 123, 456, 0},
      {"2026-12-16T10:20:30.000005-01:00", 0, 5, 60},
      {"2026-12-16T10:20:30.Z", 0, 0, 0},
      {"2026-12-16T10:20:30.12+14:00", 120, 0, -840},
   };
   for (const Case& c : cases) {
      DateTime d;
      d.Parse(c.text);
      EXPECT_EQ(20, d.century) << c.text;
      EXPECT_EQ(26, d.yearOfCentury) << c.text;
      EXPECT_EQ(12, d.month) << c.text;
      EXPECT_EQ(16, d.day) << c.text;
      EXPECT_EQ(3, d.weekday) << c.text;  // a Wednesday
      EXPECT_EQ(10, d.hour) << c.text;
      EXPECT_EQ(20, d.minute) << c.text;
      EXPECT_EQ(30, d.second) << c.text;
      EXPECT_EQ(c.millisecond, d.millisecond) << c.text;
      EXPECT_EQ(c.microsecond, d.microsecond) << c.text;
      EXPECT_EQ(c.offsetMinutes, d.offsetMinutes) << c.text;
      EXPECT_FALSE(d.isDst) << c.text;
   }
   // No range test is made on the values.
   DateTime odd;
   // Each pair only has to be two digits, so month 99 and second 99 are stored as read.
   odd.Parse("0000-99-00T99:99:99Z");
   EXPECT_EQ(0, odd.century);
   EXPECT_EQ(99, odd.month);
   EXPECT_EQ(99, odd.second);
}

// The zone cases fail at different checks: "+0530" and "+05:300" are not six characters long,
// "+05-30" lacks the colon, and "+5:30x" has the right length but no digit in second place. What
// follows the seconds or the fraction must be a complete zone that ends the text, so a trailing
// space or a lower-case "z" is refused too.
TEST(DateTimeTextTest, ParseRejectsMalformedText) {
   const char* bad[] = {
      "2026-12-16T10:20:3",          // 18 characters
      "",
      "2026-12-16 10:20:30Z",
      "2026-12-16T10:20:30Zx",
      "2026-12-16T10:20:30+0530",
      "2026-12-16T10:20:30+05:300",
      "2026-12-16T10:20:30+05-30",
      "2026-12-16T10:20:30+5:30x",
      "2026-12-16T10:20:30.5 ",
      "2O26-12-16T10:20:30Z",
      "2026/12/16T10:20:30Z",
      "2026-12-16T10-20-30Z",
      "-026-12-16T10:20:30Z",
      "2026-12-16T10:20:30z",
   };
   for (const char* text : bad) {
      DateTime d;
      EXPECT_THROW(d.Parse(text), DateTimeFormatException) << text;
   }
   // The list above already requires this text to throw; here only the message is compared.
   try {
      DateTime d;
      d.Parse("2026-12-16T10:20:30+0530");
   } catch (const DateTimeFormatException& e) {
      EXPECT_STREQ("Error formatting DateTime", e.what());
   }
}

// The zone rule starts summer time on the last Sunday of March, at 02:00 by default, and ends it
// on the last Sunday of October at 03:00. LocalOffsetAt passes tm_isdst = -1, so mktime picks
// winter or summer time from the date itself.
TEST(DateTimeTextTest, ZonelessTextTakesTheOffsetInForceAtItsOwnDate) {
   ZoneScope zone(kCentralEurope);
   // Whatever today is, one of the two differs from today's offset.
   DateTime winter;
   winter.Parse("2026-01-15T10:00:00");
   EXPECT_EQ(-60, winter.offsetMinutes);
   DateTime summer;
   summer.Parse("2026-07-15T10:00:00.25");
   EXPECT_EQ(-120, summer.offsetMinutes);
   EXPECT_EQ(250, summer.millisecond);
   // The parsed local time names the right instant.
   EXPECT_EQ(DateTime(2026, 7, 15, 8, 0, 0.25, 0).ToMicros(), summer.ToMicros());
   // On the day the clocks go forward the offset changes at 02:00 local time.
   DateTime before;
   // 29 March 2026 is that Sunday. 01:30 and 03:30 lie on either side of the skipped hour from
   // 02:00 to 03:00, so each has just one possible offset.
   before.Parse("2026-03-29T01:30:00");
   EXPECT_EQ(-60, before.offsetMinutes);
   DateTime after;
   after.Parse("2026-03-29T03:30:00");
   EXPECT_EQ(-120, after.offsetMinutes);
}

// A text comes back unchanged only if it is already in the form the writer produces: a zone given,
// "Z" for offset 0 and no trailing zeros in the fraction. "-14:00" is the largest whole-hour zone
// that the cap on hours leaves alone.
TEST(DateTimeTextTest, IsoTextWithAZoneRoundTrips) {
   const char* texts[] = {
      "2026-12-16T10:20:30Z",          "2026-12-16T10:20:30.12+05:30",
      "1999-02-28T23:59:59.000005-08:00", "0001-01-01T00:00:00.5Z",
      "9999-12-31T23:59:59.999999-14:00",
   };
   for (const char* text : texts) {
      DateTime d;
      d.Parse(text);
      EXPECT_EQ(text, d.ToIso8601String());
   }
   // A record made from a time stamp reads back as the same instant.
   DateTime local(1781600707042123LL, true);
   DateTime parsed;
   parsed.Parse(local.ToIso8601String());
   // Instants are compared, not fields, because Parse sets isDst to false whatever the local
   // record holds.
   EXPECT_EQ(local.ToMicros(), parsed.ToMicros());
}

}  // namespace
}  // namespace Fundix::System
