// The text forms of DateTime: the display form, the fixed pieces of the log
// line header and the ISO 8601 form that the SOAP layer writes and reads.
#include <time.h>

#include <cstdlib>
#include <string>
#include <cstring>

#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/system/dateTime.h"

namespace Fundix::System {

namespace {

// The layout of FormatDate's text; its size is the least buffer it needs.
[[maybe_unused]] constexpr char dateFmt[] = "YYYY-MM-DD";

// Enough for every text form of a record whatever its fields hold.
constexpr size_t kTextRoom = 96;

// Appends to a fixed stack buffer; callers size it for the longest text.
class TextBuffer {
public:
   void Put(char c) { _text[_length++] = c; }
   void Put(const char* text) {
      while (*text != '\0') Put(*text++);
   }
   // Exactly width digits of a value in 0..10^width-1.
   void PutDigits(int64_t value, int width) {
      for (int i = width - 1; i >= 0; --i) {
         _text[_length + static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
         value /= 10;
      }
      _length += static_cast<size_t>(width);
   }
   // Two digits, clamped to 0..maximum.
   void PutField(int32_t value, int32_t maximum) {
      PutDigits(value < 0 ? 0 : (value > maximum ? maximum : value), 2);
   }
   void PutMillis(int32_t value) {
      PutDigits(value < 0 ? 0 : (value > 999 ? 999 : value), 3);
   }
   // 1..999 as three digits without their trailing zeros; nothing for 0.
   void PutTrimmedFraction(int32_t value) {
      if (value == 0) return;
      char digits[3] = {static_cast<char>('0' + value / 100),
                        static_cast<char>('0' + value / 10 % 10),
                        static_cast<char>('0' + value % 10)};
      int count = 3;
      while (digits[count - 1] == '0') --count;
      for (int i = 0; i < count; ++i) Put(digits[i]);
   }

   const char* Data() const { return _text; }
   size_t Length() const { return _length; }
   std::string ToString() const { return std::string(_text, _length); }

private:
   char _text[kTextRoom];
   size_t _length = 0;
};

// The year as it is: at least four digits, a minus sign before a negative
// one. Years outside 0..9999 are neither clamped nor folded into range.
void PutYear(TextBuffer& out, const DateTime& dt) {
   // At most about 2.2e11 in magnitude: two int32 fields.
   int64_t year = int64_t{dt.century} * 100 + dt.yearOfCentury;
   if (year < 0) out.Put('-');
   int64_t magnitude = year < 0 ? -year : year;
   int width = 4;
   for (int64_t limit = 10000; magnitude >= limit; limit *= 10) {
      ++width;
   }
   out.PutDigits(magnitude, width);
}

void PutDate(TextBuffer& out, const DateTime& dt) {
   PutYear(out, dt);
   out.Put('-');
   out.PutField(dt.month, 12);
   out.Put('-');
   out.PutField(dt.day, 31);
}

void PutTime(TextBuffer& out, const DateTime& dt) {
   out.PutField(dt.hour, 23);
   out.Put(':');
   out.PutField(dt.minute, 59);
   out.Put(':');
   out.PutField(dt.second, 59);
}

void PutZone(TextBuffer& out, int32_t offsetMinutes) {
   if (offsetMinutes == 0) {
      out.Put('Z');
      return;
   }
   // A positive offset is a zone behind UTC.
   out.Put(offsetMinutes > 0 ? '-' : '+');
   int64_t magnitude = std::llabs(int64_t{offsetMinutes});
   int64_t hours = magnitude / 60;
   out.PutDigits(hours > 14 ? 14 : hours, 2);
   out.Put(':');
   out.PutDigits(magnitude % 60, 2);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads two digits at text[at] into field.
void ReadTwoDigits(const std::string& text, size_t at, int32_t& field) {
   if (!IsDigit(text[at]) || !IsDigit(text[at + 1])) {
      throw DateTimeFormatException();
   }
   field = (text[at] - '0') * 10 + (text[at + 1] - '0');
}

void Expect(const std::string& text, size_t at, char c) {
   if (text[at] != c) {
      throw DateTimeFormatException();
   }
}

// The offset to UTC of the local time that the record's fields name, by the
// zone rules in force at that date rather than today.
int32_t LocalOffsetAt(const DateTime& dt) {
   struct tm tm = {};
   tm.tm_year = dt.century * 100 + dt.yearOfCentury - 1900;
   tm.tm_mon = dt.month - 1;
   tm.tm_mday = dt.day;
   tm.tm_hour = dt.hour;
   tm.tm_min = dt.minute;
   tm.tm_sec = dt.second;
   tm.tm_isdst = -1;
   // mktime sets the weekday only on success; -1 is also a valid result.
   tm.tm_wday = -1;
   ::mktime(&tm);
   if (tm.tm_wday < 0) {
      return DateTime::LocalNow().offsetMinutes;
   }
   return static_cast<int32_t>(-tm.tm_gmtoff / 60);
}

}  // namespace

std::string DateTime::ToDisplayString() const {
   TextBuffer out;
   PutDate(out, *this);
   out.Put(' ');
   PutTime(out, *this);
   out.Put('.');
   out.PutMillis(millisecond);
   return out.ToString();
}

char* DateTime::FormatDate(char* charBuffer, unsigned bufSize) const {
   FUNDIX_ASSERT(charBuffer);
   FUNDIX_ASSERT(bufSize >= (sizeof(dateFmt)/sizeof(dateFmt[0])));
   TextBuffer out;
   PutDate(out, *this);
   if (out.Length() >= bufSize) {
      throw DateTimeFormatException();
   }
   std::memcpy(charBuffer, out.Data(), out.Length());
   charBuffer[out.Length()] = '\0';
   return charBuffer;
}

char* DateTime::FormatTime(char* buffer, unsigned size) const {
   if (buffer == nullptr || size < 13) {
      return buffer;
   }
   TextBuffer out;
   PutTime(out, *this);
   out.Put('.');
   out.PutMillis(millisecond);
   std::memcpy(buffer, out.Data(), out.Length());
   buffer[out.Length()] = '\0';
   return buffer;
}

std::string DateTime::ToIso8601String() const {
   TextBuffer out;
   PutDate(out, *this);
   out.Put('T');
   PutTime(out, *this);
   int32_t ms = millisecond < 0 ? 0 : (millisecond > 999 ? 999 : millisecond);
   if (microsecond > 999) {
      out.Put('.');
      out.PutDigits(ms, 3);
      out.Put("999");
   } else if (microsecond > 0) {
      out.Put('.');
      out.PutDigits(ms, 3);
      out.PutTrimmedFraction(microsecond);
   } else if (ms != 0) {
      out.Put('.');
      out.PutTrimmedFraction(ms);
   }
   PutZone(out, offsetMinutes);
   return out.ToString();
}

std::string DateTime::ZoneToString() const {
   TextBuffer out;
   PutZone(out, offsetMinutes);
   return out.ToString();
}

void DateTime::Parse(const std::string& text) {
   if (text.size() <= 18) {
      throw DateTimeFormatException();
   }
   ReadTwoDigits(text, 0, century);
   ReadTwoDigits(text, 2, yearOfCentury);
   Expect(text, 4, '-');
   ReadTwoDigits(text, 5, month);
   Expect(text, 7, '-');
   ReadTwoDigits(text, 8, day);
   Expect(text, 10, 'T');
   ReadTwoDigits(text, 11, hour);
   Expect(text, 13, ':');
   ReadTwoDigits(text, 14, minute);
   Expect(text, 16, ':');
   ReadTwoDigits(text, 17, second);

   size_t at = 19;
   millisecond = 0;
   microsecond = 0;
   if (at < text.size() && text[at] == '.') {
      ++at;
      // Six positions; a position without a digit counts 0 and reads nothing.
      int32_t fraction[2] = {0, 0};
      for (int position = 0; position < 6; ++position) {
         int32_t digit = 0;
         if (at < text.size() && IsDigit(text[at])) {
            digit = text[at++] - '0';
         }
         fraction[position / 3] = fraction[position / 3] * 10 + digit;
      }
      millisecond = fraction[0];
      microsecond = fraction[1];
      while (at < text.size() && IsDigit(text[at])) {
         ++at;
      }
   }
   offsetMinutes = 0;
   isDst = false;

   if (at == text.size()) {
      offsetMinutes = LocalOffsetAt(*this);
   } else if (text[at] == 'Z' && at + 1 == text.size()) {
      offsetMinutes = 0;
   } else if ((text[at] == '+' || text[at] == '-') && text.size() - at == 6) {
      int32_t hours;
      int32_t minutes;
      ReadTwoDigits(text, at + 1, hours);
      Expect(text, at + 3, ':');
      ReadTwoDigits(text, at + 4, minutes);
      int32_t magnitude = hours * 60 + minutes;
      offsetMinutes = text[at] == '+' ? -magnitude : magnitude;
   } else {
      throw DateTimeFormatException();
   }
   weekday = DateTime(century * 100 + yearOfCentury, month, day, 0, 0, 0.0, 0).weekday;
}

}  // namespace Fundix::System
