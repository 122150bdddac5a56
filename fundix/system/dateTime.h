// A calendar record of a time stamp in UTC or in local time, and back.
#pragma once

#include <cstdint>

namespace Fundix::System {

class DateTime {
public:
   // Every field 0: the record of no time in particular.
   DateTime() = default;

   // The breakdown of micros (since the epoch) in local time or in UTC. The
   // seconds truncate toward zero, so millisecond and microsecond carry the
   // sign of micros.
   DateTime(int64_t micros, bool local);

   // From fields; the weekday is computed on the proleptic Gregorian calendar
   // and seconds split into second, millisecond and microsecond.
   DateTime(int year, int month, int day, int hour, int minute, double seconds,
            int offsetMinutes);

   static DateTime UtcNow();
   static DateTime LocalNow();

   // The UTC time stamp of the record; throws InvalidArgumentException when
   // it cannot be represented.
   int64_t ToMicros() const;

   // Equal when both name the same instant.
   bool operator==(const DateTime& other) const { return ToMicros() == other.ToMicros(); }

   int32_t century = 0;        // year / 100
   int32_t yearOfCentury = 0;  // year % 100 (negative before year 0 of a century)
   int32_t month = 0;          // 1..12
   int32_t day = 0;            // 1..31
   int32_t weekday = 0;        // 0 = Sunday .. 6 = Saturday
   int32_t hour = 0;
   int32_t minute = 0;
   int32_t second = 0;         // 0..60
   int32_t millisecond = 0;    // 0..999
   int32_t microsecond = 0;    // 0..999, within the millisecond
   // Minutes to add to the recorded time to get UTC: -60 one hour east of
   // Greenwich, 300 five hours west.
   int32_t offsetMinutes = 0;
   bool isDst = false;         // local times only
};

}  // namespace Fundix::System
