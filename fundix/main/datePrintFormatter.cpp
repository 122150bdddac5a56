#include "fundix/main/datePrintFormatter.h"

#include <string>

namespace Fundix {

namespace {

FormatValue::Value MicrosValue(int64_t micros) {
   FormatValue::Value value;
   value.i = micros;
   return value;
}

FormatValue::Value RecordValue(const System::DateTime& dateTime) {
   FormatValue::Value value;
   value.p = &dateTime;
   return value;
}

const System::DateTime& RecordOf(const FormatValue& value) {
   return *static_cast<const System::DateTime*>(value.value.p);
}

void WriteString(Writer* writer, const std::string& text) {
   writer->Write(text.data(), static_cast<int32_t>(text.size()));
}

}  // namespace

DatePrintFormatter::DatePrintFormatter(int64_t micros)
   : FormatValue(MicrosValue(micros), nullptr, FormatLongDate) {}

DatePrintFormatter::DatePrintFormatter(const System::DateTime& dateTime)
   : FormatValue(RecordValue(dateTime), nullptr, FormatDate) {}

void DatePrintFormatter::FormatLongDate(Writer* writer, const FormatValue& value, const char*) {
   WriteString(writer, System::DateTime(value.value.i, true).ToDisplayString());
}

void DatePrintFormatter::FormatDate(Writer* writer, const FormatValue& value, const char*) {
   WriteString(writer, RecordOf(value).ToDisplayString());
}

DateTimePrintFormatter::DateTimePrintFormatter(const System::DateTime& dateTime)
   : FormatValue(RecordValue(dateTime), nullptr, FormatDateTime) {}

void DateTimePrintFormatter::FormatDateTime(Writer* writer, const FormatValue& value,
                                            const char*) {
   WriteString(writer, RecordOf(value).ToIso8601String());
}

}  // namespace Fundix
