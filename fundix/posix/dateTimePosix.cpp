/*
 * Converts between a count of microseconds since the Unix epoch and a calendar record in UTC or
 * local time. The current time enters through the constructor that takes a count; ToMicros goes
 * back, reading the offset but not the weekday or the daylight flag. The offset is the minutes to
 * add to local time to reach UTC, and both directions rely on that sign.
 */
#include <time.h>

#include <climits>
#include <cmath>

#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/system/clock.h"
#include "fundix/system/dateTime.h"

namespace Fundix::System {

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;

int64_t FloorDiv(int64_t a, int64_t b) {
   // Rounds down where / rounds towards zero: FloorDiv(-1, 4) is -1, not 0.
   int64_t q = a / b;
   return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// timegm answers -1 both for failure and for the one valid instant a second
// before the epoch; on success it has normalised the record to that instant.
bool IsLastSecondBeforeEpoch(const struct tm& tm) {
   return tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31 && tm.tm_hour == 23 &&
          tm.tm_min == 59 && tm.tm_sec == 59;
}

int ToIntField(int64_t value) {
   // Callers compute in 64 bits, so a value too large for the field is caught here instead of
   // wrapping.
   if (value < INT_MIN || value > INT_MAX) {
      throw InvalidArgumentException();
   }
   return static_cast<int>(value);
}

}  // namespace

DateTime::DateTime(int64_t micros, bool local) {
   time_t t = static_cast<time_t>(micros / kMicrosPerSecond);
   struct tm tm;
   if (local) {
      struct tm* result = ::localtime_r(&t, &tm);
      FUNDIX_ASSERT(result != nullptr);
      // One hour east of UTC, tm_gmtoff is 3600 and the offset -60.
      offsetMinutes = static_cast<int32_t>(-tm.tm_gmtoff / 60);
      isDst = tm.tm_isdst != 0;
   } else {
      struct tm* result = ::gmtime_r(&t, &tm);
      FUNDIX_ASSERT(result != nullptr);
      offsetMinutes = 0;
      isDst = false;
   }
   century = tm.tm_year / 100 + 19;
   yearOfCentury = tm.tm_year % 100;
   month = tm.tm_mon + 1;
   day = tm.tm_mday;
   weekday = tm.tm_wday;
   hour = tm.tm_hour;
   minute = tm.tm_min;
   second = tm.tm_sec;
   // For 1234567 the second is 1, the millisecond 234 and the microsecond 567.
   millisecond = static_cast<int32_t>((micros % kMicrosPerSecond) / 1000);
   microsecond = static_cast<int32_t>(micros % 1000);
}

DateTime::DateTime(int year, int month, int day, int hour, int minute, double seconds,
                   int offsetMinutes)
   : century(year / 100),
     yearOfCentury(year % 100),
     month(month),
     day(day),
     hour(hour),
     minute(minute),
     offsetMinutes(offsetMinutes),
     isDst(false) {
   // Zeller-style congruence; January and February count as months of the
   // previous year for the leap-day terms.
   int64_t c = month <= 2 ? int64_t{year} - 1 : int64_t{year};
   int64_t y = month <= 2 ? int64_t{year} : int64_t{year} - 2;
   // For 1 January 1970, c is 1969 and y is 1970: 2 + 1 + 4 + 1970 + 492 - 19 + 4 = 2454, and 2454
   // mod 7 is 4, Thursday when Sunday is 0.
   int64_t sum = FloorDiv(23 * int64_t{month}, 9) + day + 4 + y + FloorDiv(c, 4) -
                 FloorDiv(c, 100) + FloorDiv(c, 400);
   weekday = static_cast<int32_t>(((sum % 7) + 7) % 7);

   double whole = std::floor(seconds);
   second = static_cast<int32_t>(whole);
   // Seconds of 1.2345 give second 1, millisecond 234 and microsecond 500.
   double f = (seconds - whole) * 1000;
   double milli = std::floor(f);
   millisecond = static_cast<int32_t>(milli);
   microsecond = static_cast<int32_t>(std::lround(1000 * (f - milli)));
}

DateTime DateTime::UtcNow() { return DateTime(GetTimeOfDayMicros(), false); }

DateTime DateTime::LocalNow() { return DateTime(GetTimeOfDayMicros(), true); }

int64_t DateTime::ToMicros() const {
   struct tm tm = {};
   tm.tm_sec = second;
   // May leave the range 0 to 59: 12:00 at offset -60 gives minute -60, which timegm turns into
   // 11:00.
   tm.tm_min = ToIntField(int64_t{minute} + offsetMinutes);
   tm.tm_hour = hour;
   tm.tm_mday = day;
   tm.tm_mon = ToIntField(int64_t{month} - 1);
   tm.tm_year = ToIntField(int64_t{century} * 100 + yearOfCentury - 1900);
   tm.tm_isdst = 0;
   time_t t = ::timegm(&tm);
   if (t == -1 && !IsLastSecondBeforeEpoch(tm)) {
      throw InvalidArgumentException();
   }
   int64_t micros;
   // Far years that timegm accepts can still overflow 64 bits once counted in microseconds.
   if (__builtin_mul_overflow(static_cast<int64_t>(t), kMicrosPerSecond, &micros) ||
       __builtin_add_overflow(micros, int64_t{millisecond} * 1000 + microsecond, &micros)) {
      throw InvalidArgumentException();
   }
   return micros;
}

}  // namespace Fundix::System
