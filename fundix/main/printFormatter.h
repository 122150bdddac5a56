// Messages of the class layers, log lines above all, are a format text with
// the placeholders "%1".."%9" filled from typed values. Each value travels as
// a FormatValue that carries the value, the function that writes it and
// optional printf options, so the formatter knows no types and callers can
// add formatters of their own. Output goes to any Writer; the Format helpers
// collect it in a string.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "fundix/main/writer.h"
#include "public/fundix/common.h"

namespace Fundix {

class Throwable;

class PrintFormatter {
public:
   struct FormatValue;

   // Writes value's text to writer. Options are the value's own (null for the
   // default); the numeric formatters take them as a printf format.
   using Formatter = void (*)(Writer* writer, const FormatValue& value, const char* options);

   // Built on the caller's stack; it does not own what it points to, so the
   // pointed-to value must live until the printing is done (a temporary of
   // the same full expression does).
   struct FormatValue {
      // The value itself for numbers, characters and Booleans, a pointer to it
      // for strings, objects, exceptions and date-times.
      union Value {
         int64_t i;
         uint64_t u;
         double d;
         const void* p;
      };

      FormatValue(int v, const char* opts = nullptr);
      FormatValue(unsigned v, const char* opts = nullptr);
      FormatValue(long v, const char* opts = nullptr);
      FormatValue(unsigned long v, const char* opts = nullptr);
      FormatValue(long long v, const char* opts = nullptr);
      FormatValue(unsigned long long v, const char* opts = nullptr);
      FormatValue(const void* v, const char* opts = nullptr);
      FormatValue(char v, const char* opts = nullptr);
      FormatValue(float v, const char* opts = nullptr);
      FormatValue(double v, const char* opts = nullptr);
      FormatValue(bool v);
      FormatValue(const char* v);
      FormatValue(const std::string& v);
      FormatValue(const Object* v);
      template <class T>
      FormatValue(const Ref<T>& v) : FormatValue(static_cast<const Object*>(v.Get())) {}
      FormatValue(const std::exception* v);
      FormatValue(const std::exception& v) : FormatValue(&v) {}
      FormatValue(const Throwable* v);
      FormatValue(const Throwable& v) : FormatValue(&v) {}
      // A value with a formatter of the caller's own.
      FormatValue(Value v, const char* opts, Formatter f) : value(v), options(opts), formatter(f) {}

      void Invoke(Writer* writer) const { formatter(writer, *this, options); }
      // The value alone.
      std::string ToString() const;

      Value value;
      const char* options;
      Formatter formatter;
   };

   // Writes format with "%1".."%9" replaced by values[0..8]; "%%" is one
   // percent sign, a percent sign before any other byte is copied with it, and
   // a lone percent sign at the end is dropped. A placeholder beyond count
   // throws InvalidFormatStringException with the whole format as message;
   // what was written before it stays written.
   static void Print(Writer* writer, const char* format, const FormatValue* const* values,
                     uint32_t count);

   // printf formatters (default formats "%d", "%u", "%ld", "%lu", "%016lx",
   // "%c", "%f", "%g"); a format error or a text longer than the formatter's
   // buffer throws InvalidFormatStringException with the format used.
   static void FormatInt(Writer* writer, const FormatValue& value, const char* options);
   static void FormatUInt(Writer* writer, const FormatValue& value, const char* options);
   static void FormatLong(Writer* writer, const FormatValue& value, const char* options);
   static void FormatULong(Writer* writer, const FormatValue& value, const char* options);
   static void FormatPtr(Writer* writer, const FormatValue& value, const char* options);
   static void FormatChar(Writer* writer, const FormatValue& value, const char* options);
   static void FormatFloat(Writer* writer, const FormatValue& value, const char* options);
   static void FormatDouble(Writer* writer, const FormatValue& value, const char* options);

   // "true" or "false".
   static void FormatBoolean(Writer* writer, const FormatValue& value, const char* options);
   // The text; "(null)" for null.
   static void FormatString(Writer* writer, const FormatValue& value, const char* options);
   static void FormatSTLString(Writer* writer, const FormatValue& value, const char* options);
   // The object's ToString; "(null)" for null.
   static void FormatObject(Writer* writer, const FormatValue& value, const char* options);
   // The encoded name of the dynamic type, "(", what(), ")"; "(null)" for null.
   static void FormatException(Writer* writer, const FormatValue& value, const char* options);
   // As FormatException, then the backtrace when the debug option
   // "exceptionBacktraceLogSize" asks for it.
   static void FormatThrowable(Writer* writer, const FormatValue& value, const char* options);
};

using FormatValue = PrintFormatter::FormatValue;

void Print1(Writer* writer, const char* format, const FormatValue& a1);
void Print2(Writer* writer, const char* format, const FormatValue& a1, const FormatValue& a2);
void Print3(Writer* writer, const char* format, const FormatValue& a1, const FormatValue& a2,
            const FormatValue& a3);
void Print4(Writer* writer, const char* format, const FormatValue& a1, const FormatValue& a2,
            const FormatValue& a3, const FormatValue& a4);
void Print5(Writer* writer, const char* format, const FormatValue& a1, const FormatValue& a2,
            const FormatValue& a3, const FormatValue& a4, const FormatValue& a5);
void Print6(Writer* writer, const char* format, const FormatValue& a1, const FormatValue& a2,
            const FormatValue& a3, const FormatValue& a4, const FormatValue& a5,
            const FormatValue& a6);
void Print7(Writer* writer, const char* format, const FormatValue& a1, const FormatValue& a2,
            const FormatValue& a3, const FormatValue& a4, const FormatValue& a5,
            const FormatValue& a6, const FormatValue& a7);
void Print8(Writer* writer, const char* format, const FormatValue& a1, const FormatValue& a2,
            const FormatValue& a3, const FormatValue& a4, const FormatValue& a5,
            const FormatValue& a6, const FormatValue& a7, const FormatValue& a8);
void Print9(Writer* writer, const char* format, const FormatValue& a1, const FormatValue& a2,
            const FormatValue& a3, const FormatValue& a4, const FormatValue& a5,
            const FormatValue& a6, const FormatValue& a7, const FormatValue& a8,
            const FormatValue& a9);

std::string Format1(const char* format, const FormatValue& a1);
std::string Format2(const char* format, const FormatValue& a1, const FormatValue& a2);
std::string Format3(const char* format, const FormatValue& a1, const FormatValue& a2,
                    const FormatValue& a3);
std::string Format4(const char* format, const FormatValue& a1, const FormatValue& a2,
                    const FormatValue& a3, const FormatValue& a4);
std::string Format5(const char* format, const FormatValue& a1, const FormatValue& a2,
                    const FormatValue& a3, const FormatValue& a4, const FormatValue& a5);
std::string Format6(const char* format, const FormatValue& a1, const FormatValue& a2,
                    const FormatValue& a3, const FormatValue& a4, const FormatValue& a5,
                    const FormatValue& a6);
std::string Format7(const char* format, const FormatValue& a1, const FormatValue& a2,
                    const FormatValue& a3, const FormatValue& a4, const FormatValue& a5,
                    const FormatValue& a6, const FormatValue& a7);
std::string Format8(const char* format, const FormatValue& a1, const FormatValue& a2,
                    const FormatValue& a3, const FormatValue& a4, const FormatValue& a5,
                    const FormatValue& a6, const FormatValue& a7, const FormatValue& a8);
std::string Format9(const char* format, const FormatValue& a1, const FormatValue& a2,
                    const FormatValue& a3, const FormatValue& a4, const FormatValue& a5,
                    const FormatValue& a6, const FormatValue& a7, const FormatValue& a8,
                    const FormatValue& a9);

}  // namespace Fundix
