#include "fundix/system/dateTime.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/system/clock.h"
#include "testing/zoneScope.h"

namespace Fundix::System {
namespace {

constexpr int64_t kSecond = 1000000;

int YearOf(const DateTime& d) { return d.century * 100 + d.yearOfCentury; }

using TrevaloTesting::ZoneScope;

TEST(DateTimeTest, BreakdownEdgeCases) {
   struct Case {
      int64_t micros;
      int year, month, day, weekday, hour, minute, second, milli, micro;
   } cases[] = {
      {0, 1970, 1, 1, 4, 0, 0, 0, 0, 0},
      {1750000, 1970, 1, 1, 4, 0, 0, 1, 750, 0},
      {-1, 1970, 1, 1, 4, 0, 0, 0, 0, -1},  // seconds truncate toward zero
      {-1500000, 1969, 12, 31, 3, 23, 59, 59, -500, 0},
      {951782400 * kSecond + 123456, 2000, 2, 29, 2, 0, 0, 0, 123, 456},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.micros);
      DateTime d(c.micros, false);
      EXPECT_EQ(c.year, YearOf(d));
      EXPECT_EQ(c.month, d.month);
      EXPECT_EQ(c.day, d.day);
      EXPECT_EQ(c.weekday, d.weekday);
      EXPECT_EQ(c.hour, d.hour);
      EXPECT_EQ(c.minute, d.minute);
      EXPECT_EQ(c.second, d.second);
      EXPECT_EQ(c.milli, d.millisecond);
      EXPECT_EQ(c.micro, d.microsecond);
      EXPECT_EQ(0, d.offsetMinutes);
      EXPECT_FALSE(d.isDst);
      EXPECT_EQ(c.micros, d.ToMicros());
   }
   DateTime epoch(0, false);
   EXPECT_EQ(19, epoch.century);
   EXPECT_EQ(70, epoch.yearOfCentury);
}

// A record made without a time is the epoch, field by field.
TEST(DateTimeTest, TheDefaultIsTheEpochInUtc) {
   DateTime fresh;
   DateTime epoch(0, false);
   EXPECT_EQ(std::vector<int>({epoch.century, epoch.yearOfCentury, epoch.month, epoch.day,
                               epoch.weekday, epoch.hour, epoch.minute, epoch.second,
                               epoch.millisecond, epoch.microsecond, epoch.offsetMinutes}),
             std::vector<int>({fresh.century, fresh.yearOfCentury, fresh.month, fresh.day,
                               fresh.weekday, fresh.hour, fresh.minute, fresh.second,
                               fresh.millisecond, fresh.microsecond, fresh.offsetMinutes}));
   EXPECT_FALSE(fresh.isDst);
   EXPECT_EQ(0, fresh.ToMicros());
   EXPECT_EQ("1970-01-01T00:00:00Z", fresh.ToIso8601String());
}

// timegm answers -1 for the second before the epoch as well as for failure;
// that second is a valid instant and converts like any other.
TEST(DateTimeTest, ToMicrosAcceptsTheSecondBeforeTheEpoch) {
   DateTime last(1969, 12, 31, 23, 59, 59.0, 0);
   EXPECT_EQ(-kSecond, last.ToMicros());
   EXPECT_EQ(-2 * kSecond, DateTime(1969, 12, 31, 23, 59, 58.0, 0).ToMicros());
   for (int64_t micros : {-kSecond, -kSecond - 1, -2 * kSecond + 1, int64_t{-1500000}}) {
      EXPECT_EQ(micros, DateTime(micros, false).ToMicros()) << micros;
      EXPECT_EQ(micros, DateTime(micros, true).ToMicros()) << micros;
   }
   EXPECT_TRUE(DateTime(-kSecond, false) == last);
}

TEST(DateTimeTest, ToMicrosRefusesWhatCannotBeRepresented) {
   DateTime far(0, false);
   far.century = 21474836;  // the year does not fit the C library's record
   EXPECT_THROW(far.ToMicros(), InvalidArgumentException);
   DateTime beyond(0, false);
   beyond.century = 3000;  // 300,000 AD: seconds fit, microseconds do not
   EXPECT_THROW(beyond.ToMicros(), InvalidArgumentException);
   try {
      far.ToMicros();
   } catch (const InvalidArgumentException& e) {
      EXPECT_STREQ("Invalid argument", e.what());
   }
}

TEST(DateTimeTest, FieldConstructor) {
   DateTime d(2026, 12, 16, 10, 30, 12.345678, -60);
   EXPECT_EQ(20, d.century);
   EXPECT_EQ(26, d.yearOfCentury);
   EXPECT_EQ(3, d.weekday);  // Wednesday
   EXPECT_EQ(12, d.second);
   EXPECT_EQ(345, d.millisecond);
   EXPECT_NEAR(678, d.microsecond, 1);
   EXPECT_EQ(-60, d.offsetMinutes);
   EXPECT_FALSE(d.isDst);

   struct Case {
      int year, month, day, weekday;
   } weekdays[] = {{2000, 2, 29, 2}, {2026, 12, 16, 3}, {1970, 1, 1, 4}, {1900, 1, 1, 1},
                   {1600, 3, 1, 3},  {2024, 1, 1, 1},   {2023, 12, 31, 0}, {1, 1, 1, 1}};
   for (const Case& c : weekdays) {
      EXPECT_EQ(c.weekday, DateTime(c.year, c.month, c.day, 0, 0, 0.0, 0).weekday)
         << c.year << "-" << c.month << "-" << c.day;
   }

   // Minutes past the hour after adding the offset roll into the next hour.
   DateTime rolled(2026, 1, 1, 10, 30, 0.0, 45);
   EXPECT_EQ(DateTime(2026, 1, 1, 11, 15, 0.0, 0).ToMicros(), rolled.ToMicros());
}

TEST(DateTimeTest, YearsBefore1900AndExtremeStampsRoundTrip) {
   DateTime d(1850, 6, 1, 0, 0, 0.0, 0);
   DateTime back(d.ToMicros(), false);
   EXPECT_EQ(19, back.century);
   EXPECT_EQ(-50, back.yearOfCentury);
   EXPECT_EQ(d.ToMicros(), back.ToMicros());
   for (int64_t micros : {INT64_MIN, INT64_MIN + 1, INT64_MAX, INT64_MAX - 999999}) {
      EXPECT_EQ(micros, DateTime(micros, false).ToMicros()) << micros;
   }
}

TEST(DateTimeTest, LocalBreakdownCarriesTheZoneOffset) {
   ZoneScope zone("EET-2");  // two hours east, no daylight saving
   int64_t micros = 1700000000 * kSecond + 42;
   DateTime local(micros, true);
   EXPECT_EQ(-120, local.offsetMinutes);
   EXPECT_FALSE(local.isDst);
   EXPECT_EQ(micros, local.ToMicros());
   EXPECT_TRUE(local == DateTime(micros, false));
}

struct Breakdown {
   int year, month, day, weekday, hour, minute, second, offsetSeconds, isDst;
};

bool ReadBreakdown(std::istream& in, Breakdown& b) {
   return static_cast<bool>(in >> b.year >> b.month >> b.day >> b.weekday >> b.hour >> b.minute >>
                            b.second >> b.offsetSeconds >> b.isDst);
}

void ExpectBreakdown(const Breakdown& want, const DateTime& got, const std::string& what) {
   SCOPED_TRACE(what);
   EXPECT_EQ(want.year, YearOf(got));
   EXPECT_EQ(want.month, got.month);
   EXPECT_EQ(want.day, got.day);
   EXPECT_EQ(want.weekday, got.weekday);
   EXPECT_EQ(want.hour, got.hour);
   EXPECT_EQ(want.minute, got.minute);
   EXPECT_EQ(want.second, got.second);
   EXPECT_EQ(-want.offsetSeconds / 60, got.offsetMinutes);
   EXPECT_EQ(want.isDst != 0, got.isDst);
}

// Time stamps from the 1800s to the year 9999 (DST changes, leap days, the
// far future of the zone rules), in UTC and local time, against python3's
// datetime with its own time-zone database reader.
TEST(DateTimeTest, BreakdownsMatchPythonUnderTwoZones) {
   std::vector<int64_t> seconds = {
      0, -1, 1, 951782400, 951868800,  // 2000-02-29 and -03-01
      1772953199, 1772953200,          // 2026-03-08 01:59:59 / 03:00 in New York
      1793512799, 1793512800,          // 2026-11-01 fall back
      2147483647, 2147483648,          // past 32-bit time
      -2208988800, -3786825600,        // 1900-01-01, 1850-01-01
      4102444800, 253402300799,        // 2100-01-01, 9999-12-31T23:59:59
   };
   std::mt19937_64 random(20260316);
   std::uniform_int_distribution<int64_t> anyTime(-3786825600, 253402214400);
   std::uniform_int_distribution<int64_t> nearNow(0, 4102444800);
   for (int i = 0; i < 200; ++i) {
      seconds.push_back(anyTime(random));
      seconds.push_back(nearNow(random));
   }
   std::uniform_int_distribution<int64_t> fraction(-999999, 999999);

   std::string file = std::string(TREVALO_BINARY_DIR) + "/dateTimeStamps." +
                      std::to_string(getpid()) + ".txt";
   {
      std::ofstream out(file);
      for (int64_t s : seconds) out << s << "\n";
   }
   for (const char* zoneName : {"UTC", "America/New_York"}) {
      SCOPED_TRACE(zoneName);
      struct stat info;
      if (stat((std::string("/usr/share/zoneinfo/") + zoneName).c_str(), &info) != 0) {
         GTEST_SKIP() << "no zone data for " << zoneName;
      }
      std::string command = std::string("python3 ") + TREVALO_SOURCE_DIR +
                            "/testing/dateTimeBreakdown.py " + zoneName + " " + file;
      FILE* pipe = popen(command.c_str(), "r");
      ASSERT_NE(nullptr, pipe);
      std::string text;
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
      ASSERT_EQ(0, pclose(pipe)) << text;

      ZoneScope zone(zoneName);
      std::istringstream in(text);
      for (int64_t s : seconds) {
         Breakdown utc, local;
         ASSERT_TRUE(ReadBreakdown(in, utc) && ReadBreakdown(in, local)) << s;
         // A fraction with the sign of the stamp keeps its whole seconds.
         int64_t part = fraction(random);
         int64_t micros = s * kSecond + (s > 0 ? std::abs(part) : s < 0 ? -std::abs(part) : 0);
         std::string what = std::to_string(micros);
         DateTime u(micros, false), l(micros, true);
         ExpectBreakdown(utc, u, what + " utc");
         ExpectBreakdown(local, l, what + " local");
         EXPECT_EQ(static_cast<int>((micros % kSecond) / 1000), l.millisecond);
         EXPECT_EQ(static_cast<int>(micros % 1000), l.microsecond);
         EXPECT_EQ(micros, u.ToMicros()) << what;
         if (local.offsetSeconds % 60 == 0) {  // whole-minute offsets survive the record
            EXPECT_EQ(micros, l.ToMicros()) << what;
         }
         if (HasFailure()) break;
      }
   }
   unlink(file.c_str());
}

TEST(ClockTest, ClocksAgreeAndMove) {
   // Each clock read between two reads of the wall clock lies between them.
   int64_t wall = GetTimeOfDayMicros();
   int64_t ticks = GetTime100ns();
   EXPECT_LE(wall, ticks / 10);
   EXPECT_LE(ticks / 10, GetTimeOfDayMicros());
   EXPECT_GT(wall, 1700000000 * kSecond);

   // The timer is read first so its interval covers the monotonic one; it
   // is whole nanoseconds cut to microseconds, so allow 1 us of rounding.
   int64_t timer = GetSystemTimerMicros();
   int64_t mono = GetMonotonicTimeMicros();
   int64_t user0, system0;
   GetProcessCpuTimes(user0, system0);
   // Busy for 20 ms of wall time and 10 ms of CPU time: on a loaded machine
   // the CPU time comes more slowly than the wall time.
   int64_t user1 = user0, system1 = system0;
   const int64_t deadline = mono + 30 * kSecond;
   while ((GetMonotonicTimeMicros() - mono < 20000 || user1 + system1 < user0 + system0 + 10000) &&
          GetMonotonicTimeMicros() < deadline) {
      GetProcessCpuTimes(user1, system1);
   }
   EXPECT_GE(GetMonotonicTimeMicros() - mono, 20000);
   EXPECT_GE(GetSystemTimerMicros() - timer, 20000 - 1);
   EXPECT_GE(user1 + system1, user0 + system0 + 10000);

   int64_t before = GetTimeOfDayMicros();
   DateTime now = DateTime::UtcNow();
   DateTime local = DateTime::LocalNow();
   int64_t after = GetTimeOfDayMicros();
   for (const DateTime& read : {now, local}) {
      EXPECT_LE(before, read.ToMicros());
      EXPECT_LE(read.ToMicros(), after);
   }
}

}  // namespace
}  // namespace Fundix::System
