// Dates in the RFC 1123 form of HTTP.
#include "fundix/http/httpUtil.h"
#include "fundix/system/dateTime.h"

namespace Fundix::Http {

namespace {

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

HttpDate::HttpDate(int64_t micros) : FormatValue(Value{.i = micros}, nullptr, &FormatHttpDate) {}

void FormatHttpDate(Writer* writer, const PrintFormatter::FormatValue& value, const char*) {
   System::DateTime utc(value.value.i, false);
   Print7(writer, "%1, %2 %3 %4 %5:%6:%7 GMT", kWeekdays[utc.weekday], utc.day,
          kMonths[utc.month - 1], utc.century * 100 + utc.yearOfCentury,
          FormatValue(utc.hour, "%02d"), FormatValue(utc.minute, "%02d"),
          FormatValue(utc.second, "%02d"));
}

}  // namespace Fundix::Http
