#include "fundix/main/printFormatter.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "fundix/main/debugOptions.h"
#include "fundix/main/exception.h"
#include "fundix/main/throwableBacktrace.h"
#include "lib/string/str.h"

namespace Fundix {

namespace {

using Value = PrintFormatter::FormatValue::Value;

Value IntValue(int64_t v) {
   Value value;
   value.i = v;
   return value;
}

Value UIntValue(uint64_t v) {
   Value value;
   value.u = v;
   return value;
}

Value DoubleValue(double v) {
   Value value;
   value.d = v;
   return value;
}

Value PointerValue(const void* v) {
   Value value;
   value.p = v;
   return value;
}

// Writer lengths are int32; longer texts go in pieces.
void WriteBytes(Writer* writer, const char* data, size_t length) {
   while (length > static_cast<size_t>(INT32_MAX)) {
      writer->Write(data, INT32_MAX);
      data += INT32_MAX;
      length -= static_cast<size_t>(INT32_MAX);
   }
   writer->Write(data, static_cast<int32_t>(length));
}

void WriteText(Writer* writer, const char* text) { WriteBytes(writer, text, std::strlen(text)); }

// One printf conversion into a stack buffer of Size bytes; a format error or
// a cut text throws with the format used.
template <size_t Size, class T>
void WritePrintf(Writer* writer, const char* options, const char* defaultFormat, T value) {
   const char* format = options != nullptr ? options : defaultFormat;
   char buffer[Size];
   int length = Str_Snprintf(buffer, sizeof buffer, format, value);
   if (length < 0) {
      throw InvalidFormatStringException(format);
   }
   writer->Write(buffer, length);
}

// The decimal digits of a value, as "%d", "%u", "%ld" and "%lu" write them,
// without a trip through the printf engine: the usual case of the numeric
// formatters, which are given no options.
void WriteDecimal(Writer* writer, uint64_t magnitude, bool negative) {
   char buffer[24];
   char* p = buffer + sizeof buffer;
   do {
      *--p = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
   } while (magnitude != 0);
   if (negative) {
      *--p = '-';
   }
   writer->Write(p, static_cast<int32_t>(buffer + sizeof buffer - p));
}

void WriteSigned(Writer* writer, int64_t value) {
   uint64_t magnitude = value < 0 ? uint64_t{0} - static_cast<uint64_t>(value)
                                  : static_cast<uint64_t>(value);
   WriteDecimal(writer, magnitude, value < 0);
}

template <class... Values>
void PrintAll(Writer* writer, const char* format, const Values&... values) {
   const FormatValue* array[] = {&values...};
   PrintFormatter::Print(writer, format, array, sizeof...(values));
}

template <class... Values>
std::string FormatAll(const char* format, const Values&... values) {
   Ref<StringWriter> writer;
   CreateStringWriter(writer);
   PrintAll(writer.Get(), format, values...);
   return writer->GetString();
}

}  // namespace

PrintFormatter::FormatValue::FormatValue(int v, const char* opts)
   : value(IntValue(v)), options(opts), formatter(FormatInt) {}
PrintFormatter::FormatValue::FormatValue(unsigned v, const char* opts)
   : value(UIntValue(v)), options(opts), formatter(FormatUInt) {}
PrintFormatter::FormatValue::FormatValue(long v, const char* opts)
   : value(IntValue(v)), options(opts), formatter(FormatLong) {}
PrintFormatter::FormatValue::FormatValue(unsigned long v, const char* opts)
   : value(UIntValue(v)), options(opts), formatter(FormatULong) {}
PrintFormatter::FormatValue::FormatValue(long long v, const char* opts)
   : value(IntValue(v)), options(opts), formatter(FormatLong) {}
PrintFormatter::FormatValue::FormatValue(unsigned long long v, const char* opts)
   : value(UIntValue(v)), options(opts), formatter(FormatULong) {}
PrintFormatter::FormatValue::FormatValue(const void* v, const char* opts)
   : value(PointerValue(v)), options(opts), formatter(FormatPtr) {}
PrintFormatter::FormatValue::FormatValue(char v, const char* opts)
   : value(IntValue(v)), options(opts), formatter(FormatChar) {}
PrintFormatter::FormatValue::FormatValue(float v, const char* opts)
   : value(DoubleValue(v)), options(opts), formatter(FormatFloat) {}
PrintFormatter::FormatValue::FormatValue(double v, const char* opts)
   : value(DoubleValue(v)), options(opts), formatter(FormatDouble) {}
PrintFormatter::FormatValue::FormatValue(bool v)
   : value(IntValue(v ? 1 : 0)), options(nullptr), formatter(FormatBoolean) {}
PrintFormatter::FormatValue::FormatValue(const char* v)
   : value(PointerValue(v)), options(nullptr), formatter(FormatString) {}
PrintFormatter::FormatValue::FormatValue(const std::string& v)
   : value(PointerValue(&v)), options(nullptr), formatter(FormatSTLString) {}
PrintFormatter::FormatValue::FormatValue(const Object* v)
   : value(PointerValue(v)), options(nullptr), formatter(FormatObject) {}
PrintFormatter::FormatValue::FormatValue(const std::exception* v)
   : value(PointerValue(v)), options(nullptr), formatter(FormatException) {}
PrintFormatter::FormatValue::FormatValue(const Throwable* v)
   : value(PointerValue(v)), options(nullptr), formatter(FormatThrowable) {}

std::string PrintFormatter::FormatValue::ToString() const {
   Ref<StringWriter> writer;
   CreateStringWriter(writer);
   Invoke(writer.Get());
   return writer->GetString();
}

void PrintFormatter::Print(Writer* writer, const char* format, const FormatValue* const* values,
                           uint32_t count) {
   if (format == nullptr) {
      return;
   }
   const char* p = format;
   for (;;) {
      const char* run = p;
      p = strchrnul(p, '%');
      if (p != run) {
         WriteBytes(writer, run, static_cast<size_t>(p - run));
      }
      if (*p == '\0' || p[1] == '\0') {
         // The end, or a lone "%" as the last byte, which is dropped.
         return;
      }
      char next = p[1];
      if (next >= '1' && next <= '9') {
         uint32_t index = static_cast<uint32_t>(next - '1');
         if (index >= count) {
            throw InvalidFormatStringException(format);
         }
         values[index]->Invoke(writer);
      } else if (next == '%') {
         writer->Write(p, 1);
      } else {
         writer->Write(p, 2);
      }
      p += 2;
   }
}

void PrintFormatter::FormatInt(Writer* writer, const FormatValue& value, const char* options) {
   if (options == nullptr) {
      WriteSigned(writer, static_cast<int32_t>(value.value.i));
      return;
   }
   WritePrintf<24>(writer, options, "%d", static_cast<int32_t>(value.value.i));
}

void PrintFormatter::FormatUInt(Writer* writer, const FormatValue& value, const char* options) {
   if (options == nullptr) {
      WriteDecimal(writer, static_cast<uint32_t>(value.value.u), false);
      return;
   }
   WritePrintf<24>(writer, options, "%u", static_cast<uint32_t>(value.value.u));
}

void PrintFormatter::FormatLong(Writer* writer, const FormatValue& value, const char* options) {
   if (options == nullptr) {
      WriteSigned(writer, static_cast<long>(value.value.i));
      return;
   }
   WritePrintf<50>(writer, options, "%ld", static_cast<long>(value.value.i));
}

void PrintFormatter::FormatULong(Writer* writer, const FormatValue& value, const char* options) {
   if (options == nullptr) {
      WriteDecimal(writer, static_cast<unsigned long>(value.value.u), false);
      return;
   }
   WritePrintf<50>(writer, options, "%lu", static_cast<unsigned long>(value.value.u));
}

void PrintFormatter::FormatPtr(Writer* writer, const FormatValue& value, const char* options) {
   WritePrintf<20>(writer, options, "%016lx",
                   static_cast<unsigned long>(reinterpret_cast<uintptr_t>(value.value.p)));
}

void PrintFormatter::FormatChar(Writer* writer, const FormatValue& value, const char* options) {
   WritePrintf<5>(writer, options, "%c", static_cast<int>(static_cast<char>(value.value.i)));
}

void PrintFormatter::FormatFloat(Writer* writer, const FormatValue& value, const char* options) {
   WritePrintf<50>(writer, options, "%f", value.value.d);
}

void PrintFormatter::FormatDouble(Writer* writer, const FormatValue& value, const char* options) {
   WritePrintf<50>(writer, options, "%g", value.value.d);
}

void PrintFormatter::FormatBoolean(Writer* writer, const FormatValue& value, const char*) {
   if (value.value.i != 0) {
      writer->Write("true", 4);
   } else {
      writer->Write("false", 5);
   }
}

void PrintFormatter::FormatString(Writer* writer, const FormatValue& value, const char*) {
   const char* text = static_cast<const char*>(value.value.p);
   WriteText(writer, text != nullptr ? text : "(null)");
}

void PrintFormatter::FormatSTLString(Writer* writer, const FormatValue& value, const char*) {
   const std::string& text = *static_cast<const std::string*>(value.value.p);
   WriteBytes(writer, text.data(), text.size());
}

void PrintFormatter::FormatObject(Writer* writer, const FormatValue& value, const char*) {
   const Object* object = static_cast<const Object*>(value.value.p);
   if (object == nullptr) {
      WriteText(writer, "(null)");
      return;
   }
   std::string text = object->ToString();
   WriteBytes(writer, text.data(), text.size());
}

void PrintFormatter::FormatException(Writer* writer, const FormatValue& value, const char*) {
   const std::exception* e = static_cast<const std::exception*>(value.value.p);
   if (e == nullptr) {
      WriteText(writer, "(null)");
      return;
   }
   WriteText(writer, typeid(*e).name());
   writer->Write("(", 1);
   WriteText(writer, e->what());
   writer->Write(")", 1);
}

void PrintFormatter::FormatThrowable(Writer* writer, const FormatValue& value,
                                     const char* options) {
   const Throwable* throwable = static_cast<const Throwable*>(value.value.p);
   FormatValue asException(static_cast<const std::exception*>(throwable));
   FormatException(writer, asException, options);
   if (throwable == nullptr) {
      return;
   }
   Service::DebugOptions& debug = Service::GetDebugOptions();
   // The size is stored after the frames are complete.
   int32_t maxFrames = debug.exceptionBacktraceLogSize.load(std::memory_order_acquire);
   if (maxFrames < 1) {
      return;
   }
   Detail::WriteThrowableBacktrace(writer, *throwable, maxFrames, debug.exceptionFrames);
}

namespace Detail {

void WriteThrowableBacktrace(Writer* writer, const Throwable& throwable, int32_t maxFrames,
                             const std::vector<void*>& exceptionFrames) {
   const Ref<System::Backtrace>& backtrace = throwable.GetBacktrace();
   if (maxFrames < 1 || backtrace.IsNull()) {
      return;
   }
   void* const* frames = nullptr;
   int count = 0;
   backtrace->GetFrames(frames, count);
   // Skip the frames of the exception's own construction.
   int first = 0;
   while (first < count && static_cast<size_t>(first) < exceptionFrames.size() &&
          frames[first] == exceptionFrames[static_cast<size_t>(first)]) {
      ++first;
   }
   std::string text = backtrace->Format(System::Backtrace::SymbolMode::AsConfigured, first,
                                        maxFrames);
   writer->Write("\n", 1);
   WriteBytes(writer, text.data(), text.size());
}

}  // namespace Detail

void Print1(Writer* writer, const char* format, const FormatValue& a1) {
   PrintAll(writer, format, a1);
}
void Print2(Writer* writer, const char* format, const FormatValue& a1, const FormatValue& a2) {
   PrintAll(writer, format, a1, a2);
}
void Print3(Writer* writer, const char* format, const FormatValue& a1, const FormatValue& a2,
            const FormatValue& a3) {
   PrintAll(writer, format, a1, a2, a3);
}
void Print4(Writer* writer, const char* format, const FormatValue& a1, const FormatValue& a2,
            const FormatValue& a3, const FormatValue& a4) {
   PrintAll(writer, format, a1, a2, a3, a4);
}
void Print5(Writer* writer, const char* format, const FormatValue& a1, const FormatValue& a2,
            const FormatValue& a3, const FormatValue& a4, const FormatValue& a5) {
   PrintAll(writer, format, a1, a2, a3, a4, a5);
}
void Print6(Writer* writer, const char* format, const FormatValue& a1, const FormatValue& a2,
            const FormatValue& a3, const FormatValue& a4, const FormatValue& a5,
            const FormatValue& a6) {
   PrintAll(writer, format, a1, a2, a3, a4, a5, a6);
}
void Print7(Writer* writer, const char* format, const FormatValue& a1, const FormatValue& a2,
            const FormatValue& a3, const FormatValue& a4, const FormatValue& a5,
            const FormatValue& a6, const FormatValue& a7) {
   PrintAll(writer, format, a1, a2, a3, a4, a5, a6, a7);
}
void Print8(Writer* writer, const char* format, const FormatValue& a1, const FormatValue& a2,
            const FormatValue& a3, const FormatValue& a4, const FormatValue& a5,
            const FormatValue& a6, const FormatValue& a7, const FormatValue& a8) {
   PrintAll(writer, format, a1, a2, a3, a4, a5, a6, a7, a8);
}
void Print9(Writer* writer, const char* format, const FormatValue& a1, const FormatValue& a2,
            const FormatValue& a3, const FormatValue& a4, const FormatValue& a5,
            const FormatValue& a6, const FormatValue& a7, const FormatValue& a8,
            const FormatValue& a9) {
   PrintAll(writer, format, a1, a2, a3, a4, a5, a6, a7, a8, a9);
}

std::string Format1(const char* format, const FormatValue& a1) { return FormatAll(format, a1); }
std::string Format2(const char* format, const FormatValue& a1, const FormatValue& a2) {
   return FormatAll(format, a1, a2);
}
std::string Format3(const char* format, const FormatValue& a1, const FormatValue& a2,
                    const FormatValue& a3) {
   return FormatAll(format, a1, a2, a3);
}
std::string Format4(const char* format, const FormatValue& a1, const FormatValue& a2,
                    const FormatValue& a3, const FormatValue& a4) {
   return FormatAll(format, a1, a2, a3, a4);
}
std::string Format5(const char* format, const FormatValue& a1, const FormatValue& a2,
                    const FormatValue& a3, const FormatValue& a4, const FormatValue& a5) {
   return FormatAll(format, a1, a2, a3, a4, a5);
}
std::string Format6(const char* format, const FormatValue& a1, const FormatValue& a2,
                    const FormatValue& a3, const FormatValue& a4, const FormatValue& a5,
                    const FormatValue& a6) {
   return FormatAll(format, a1, a2, a3, a4, a5, a6);
}
std::string Format7(const char* format, const FormatValue& a1, const FormatValue& a2,
                    const FormatValue& a3, const FormatValue& a4, const FormatValue& a5,
                    const FormatValue& a6, const FormatValue& a7) {
   return FormatAll(format, a1, a2, a3, a4, a5, a6, a7);
}
std::string Format8(const char* format, const FormatValue& a1, const FormatValue& a2,
                    const FormatValue& a3, const FormatValue& a4, const FormatValue& a5,
                    const FormatValue& a6, const FormatValue& a7, const FormatValue& a8) {
   return FormatAll(format, a1, a2, a3, a4, a5, a6, a7, a8);
}
std::string Format9(const char* format, const FormatValue& a1, const FormatValue& a2,
                    const FormatValue& a3, const FormatValue& a4, const FormatValue& a5,
                    const FormatValue& a6, const FormatValue& a7, const FormatValue& a8,
                    const FormatValue& a9) {
   return FormatAll(format, a1, a2, a3, a4, a5, a6, a7, a8, a9);
}

}  // namespace Fundix
