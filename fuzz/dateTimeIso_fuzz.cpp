// Feeds arbitrary text to the ISO 8601 DateTime reader and writes every
// record it accepts: the written form must read back and write the same text
// again. The first bytes also fill a record's fields directly, so the writers
// meet every value an int32 field can hold.
//   build-fuzz/fuzz/dateTimeIso_fuzz -max_total_time=60 <corpus>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fundix/main/exception.h"
#include "fundix/system/dateTime.h"

using Fundix::System::DateTime;

namespace {

void WriteEveryForm(const DateTime& d) {
   d.ToDisplayString();
   d.ZoneToString();
   std::string iso = d.ToIso8601String();
   char date[11];
   try {
      d.FormatDate(date, sizeof date);
      if (std::strlen(date) != 10) std::abort();
   } catch (const Fundix::DateTimeFormatException&) {
      // A year of more than four digits or a negative one does not fit.
   }
   char time[13];
   d.FormatTime(time, sizeof time);
   if (std::strlen(time) != 12) std::abort();
   try {
      d.ToMicros();
   } catch (const Fundix::InvalidArgumentException&) {
   }
}

DateTime FromRawFields(const uint8_t* data, size_t size) {
   int32_t fields[11] = {};
   std::memcpy(fields, data, size < sizeof fields ? size : sizeof fields);
   DateTime d;
   d.century = fields[0];
   d.yearOfCentury = fields[1];
   d.month = fields[2];
   d.day = fields[3];
   d.weekday = fields[4];
   d.hour = fields[5];
   d.minute = fields[6];
   d.second = fields[7];
   d.millisecond = fields[8];
   d.microsecond = fields[9];
   d.offsetMinutes = fields[10];
   return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   WriteEveryForm(FromRawFields(data, size));

   std::string text(reinterpret_cast<const char*>(data), size);
   DateTime parsed;
   try {
      parsed.Parse(text);
   } catch (const Fundix::DateTimeFormatException&) {
      return 0;
   }
   WriteEveryForm(parsed);
   // What the writer makes of a parsed record is a fixed point of reading
   // and writing.
   std::string written = parsed.ToIso8601String();
   DateTime again;
   try {
      again.Parse(written);
   } catch (const Fundix::DateTimeFormatException&) {
      std::abort();
   }
   if (again.ToIso8601String() != written) std::abort();
   return 0;
}
