// Print-formatter values for dates and times: a time stamp or a DateTime
// record in the display form, and a record in the ISO 8601 form.
#pragma once

#include <cstdint>

#include "fundix/main/printFormatter.h"
#include "fundix/system/dateTime.h"

namespace Fundix {

class DatePrintFormatter : public PrintFormatter::FormatValue {
public:
   // Microseconds since the epoch, shown as local time.
   explicit DatePrintFormatter(int64_t micros);
   explicit DatePrintFormatter(const System::DateTime& dateTime);

   // "YYYY-MM-DD HH:MM:SS.mmm" of the local time of a time stamp.
   static void FormatLongDate(Writer* writer, const FormatValue& value, const char* options);
   // The same display form of a record.
   static void FormatDate(Writer* writer, const FormatValue& value, const char* options);
};

class DateTimePrintFormatter : public PrintFormatter::FormatValue {
public:
   explicit DateTimePrintFormatter(const System::DateTime& dateTime);

   // The ISO 8601 form with its zone.
   static void FormatDateTime(Writer* writer, const FormatValue& value, const char* options);
};

}  // namespace Fundix
