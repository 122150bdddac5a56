// A calendar record of a time stamp in UTC or in local time, and back.
#pragma once

#include <cstdint>
#include <string>

namespace Fundix::System {

class DateTime {
public:
   // The epoch: 1 January 1970, a Thursday, 00:00:00 UTC.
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

   // Text forms. Two-digit fields are clamped (below 0 to "00", above the
   // field's maximum to the maximum: month 12, day 31, hour 23, minute and
   // second 59) and milliseconds to 0..999. The year is written as it is:
   // four digits, more when it has more, a minus sign when it is negative.

   // "YYYY-MM-DD HH:MM:SS.mmm".
   std::string ToDisplayString() const;
   // "YYYY-MM-DD" and a NUL into charBuffer. A null buffer or one of fewer
   // than 11 bytes is a fatal assertion; a year that needs more room than the
   // buffer has throws DateTimeFormatException.
   char* FormatDate(char* charBuffer, unsigned bufSize) const;
   // "HH:MM:SS.mmm" and a NUL into buffer; nothing for a null buffer or one of
   // fewer than 13 bytes.
   char* FormatTime(char* buffer, unsigned size) const;
   // "YYYY-MM-DDTHH:MM:SS", the fraction without trailing zeros (none when it
   // is 0) and the zone designator.
   std::string ToIso8601String() const;
   // "Z" for UTC, else "+HH:MM" east of it and "-HH:MM" west of it (hours
   // written at most 14).
   std::string ZoneToString() const;
   // Fills the record from "CCYY-MM-DDTHH:MM:SS", an optional fraction (the
   // first six digits count) and an optional zone ("Z", "+HH:MM", "-HH:MM");
   // the fields are not range-checked. Without a zone the text is local time
   // and takes the local offset in force at that date and time. Malformed
   // text throws DateTimeFormatException; the record may then hold the fields
   // read so far.
   void Parse(const std::string& text);

   int32_t century = 19;        // year / 100
   int32_t yearOfCentury = 70;  // year % 100 (negative before year 0 of a century)
   int32_t month = 1;           // 1..12
   int32_t day = 1;             // 1..31
   int32_t weekday = 4;         // 0 = Sunday .. 6 = Saturday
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
