#include "fundix/main/printFormatter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fundix/main/datePrintFormatter.h"
#include "fundix/main/exception.h"
#include "fundix/main/object.h"
#include "fundix/main/throwableBacktrace.h"
#include "fundix/system/dateTime.h"

namespace Fundix {
namespace {

// Records each Write call separately; can be told to fail from a given call on.
class RecordingWriter : public Writer, public ObjectImpl {
public:
   void Write(const char* data, int32_t length) override {
      if (static_cast<int>(writes.size()) == failAtWrite) {
         throw IOException();
      }
      writes.emplace_back(data, static_cast<size_t>(length));
   }
   void Close() override {}

   std::string Text() const {
      std::string text;
      for (const std::string& w : writes) text += w;
      return text;
   }

   int failAtWrite = -1;
   std::vector<std::string> writes;
};

class Named : public ObjectImpl {
public:
   std::string ToString() const override { return "named object"; }
};

TEST(PrintFormatterTest, PlaceholdersPercentSignsAndLiteralRuns) {
   struct Case {
      const char* format;
      std::string expected;
   } cases[] = {
      {"%1 %2", "5 x"},
      {"%2%1%2", "x5x"},
      {"no placeholders", "no placeholders"},
      {"", ""},
      {"100%%", "100%"},
      {"%%1", "%1"},
      {"a%qb", "a%qb"},
      {"%0", "%0"},
      {"ends in %", "ends in "},
      {"%10", "50"},   // one digit only: the first value, then "0"
      {"%1%", "5"},
      {"only the second: %2", "only the second: x"},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(c.expected, Format2(c.format, 5, "x")) << c.format;
   }
}

TEST(PrintFormatterTest, LiteralRunsAreWrittenInOneWriteEach) {
   Ref<RecordingWriter> writer = new RecordingWriter();
   Print2(writer.Get(), "abc %1 def%% %2", 7, "x");
   std::vector<std::string> expected = {"abc ", "7", " def", "%", " ", "x"};
   EXPECT_EQ(expected, writer->writes);
}

TEST(PrintFormatterTest, PlaceholderBeyondTheValuesThrowsWithTheFormat) {
   try {
      Format2("%3", 1, 2);
      FAIL() << "no exception";
   } catch (const InvalidFormatStringException& e) {
      EXPECT_STREQ("%3", e.what());
   }
   // Text before the bad placeholder stays written.
   Ref<RecordingWriter> writer = new RecordingWriter();
   const char* format = "value %1, then %2";
   try {
      Print1(writer.Get(), format, 42);
      FAIL() << "no exception";
   } catch (const InvalidFormatStringException& e) {
      EXPECT_STREQ(format, e.what());
   }
   EXPECT_EQ("value 42, then ", writer->Text());
   EXPECT_THROW(PrintFormatter::Print(writer.Get(), "%1", nullptr, 0),
                InvalidFormatStringException);
}

TEST(PrintFormatterTest, TypedValuesWriteTheirDefaultForms) {
   std::string withNul("a\0b", 3);
   Ref<Named> object = new Named();
   const Object* nullObject = nullptr;
   const char* nullText = nullptr;
   struct Case {
      std::string text;
      std::string expected;
   } cases[] = {
      {Format1("%1", -5), "-5"},
      {Format1("%1", INT32_MIN), "-2147483648"},
      {Format1("%1", 4000000000u), "4000000000"},
      {Format1("%1", INT64_MIN), "-9223372036854775808"},
      {Format1("%1", UINT64_MAX), "18446744073709551615"},
      {Format1("%1", -3LL), "-3"},
      {Format1("%1", 3ULL), "3"},
      {Format1("%1", static_cast<const void*>(reinterpret_cast<char*>(16))), "0000000000000010"},
      {Format1("%1", 'q'), "q"},
      {Format1("%1", 1.5f), "1.500000"},
      {Format1("%1", 0.1), "0.1"},
      {Format1("%1", 1e300), "1e+300"},
      {Format1("%1", true), "true"},
      {Format1("%1", false), "false"},
      {Format1("%1", "text"), "text"},
      {Format1("%1", nullText), "(null)"},
      {Format1("%1", withNul), withNul},
      {Format1("%1", object), "named object"},
      {Format1("%1", object.Get()), "named object"},
      {Format1("%1", nullObject), "(null)"},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(c.expected, c.text);
   }
}

TEST(PrintFormatterTest, NumericOptionsReplaceTheDefaultFormat) {
   EXPECT_EQ("07", Format1("%1", FormatValue(7, "%02d")));
   EXPECT_EQ("  ff", Format1("%1", FormatValue(255u, "%4x")));
   EXPECT_EQ("0x10", Format1("%1", FormatValue(16L, "%#lx")));
   EXPECT_EQ("2.50", Format1("%1", FormatValue(2.5, "%.2f")));
   EXPECT_EQ("[q]", Format1("%1", FormatValue('q', "[%c]")));
}

TEST(PrintFormatterTest, NumericTextThatDoesNotFitThrowsWithTheFormatUsed) {
   struct Case {
      FormatValue value;
      const char* format;
   } cases[] = {
      {FormatValue('x', "%5c"), "%5c"},            // 5 characters, buffer 5
      {FormatValue(1e300, "%f"), "%f"},            // 301 digits, buffer 50
      {FormatValue(1, "%30d"), "%30d"},            // buffer 24
      {FormatValue(static_cast<const void*>(nullptr), "%25lx"), "%25lx"},  // buffer 20
   };
   for (const Case& c : cases) {
      try {
         Format1("%1", c.value);
         ADD_FAILURE() << c.format << " did not throw";
      } catch (const InvalidFormatStringException& e) {
         EXPECT_STREQ(c.format, e.what());
      }
   }
   // Four characters still fit the character formatter.
   EXPECT_EQ("   x", Format1("%1", FormatValue('x', "%4c")));
}

TEST(PrintFormatterTest, ExceptionsWriteTheirTypeAndMessage) {
   std::runtime_error plain("plain failure");
   EXPECT_EQ(std::string(typeid(plain).name()) + "(plain failure)", Format1("%1", plain));
   const std::exception* nullException = nullptr;
   EXPECT_EQ("(null)", Format1("%1", nullException));
   InvalidArgumentException bad("k");
   // Through a base reference the dynamic type is named. The backtrace is not
   // written while "exceptionBacktraceLogSize" is 0.
   const Exception& base = bad;
   EXPECT_EQ(std::string(typeid(InvalidArgumentException).name()) + "(Invalid argument : k)",
             Format1("%1", base));
}

TEST(PrintFormatterTest, ThrowableBacktraceStartsAfterTheSharedFrames) {
   Exception e("boom");
   void* const* frames = nullptr;
   int count = 0;
   e.GetBacktrace()->GetFrames(frames, count);
   ASSERT_GE(count, 5);

   Ref<RecordingWriter> none = new RecordingWriter();
   Detail::WriteThrowableBacktrace(none.Get(), e, 0, {});
   EXPECT_EQ("", none->Text());

   // The first three frames are those every exception shares; a foreign
   // address in the list stops the skipping.
   std::vector<void*> shared(frames, frames + 3);
   shared.push_back(nullptr);
   Ref<RecordingWriter> writer = new RecordingWriter();
   Detail::WriteThrowableBacktrace(writer.Get(), e, 2, shared);
   std::string expected =
      "\n" + e.GetBacktrace()->Format(System::Backtrace::SymbolMode::AsConfigured, 3, 2);
   EXPECT_EQ(expected, writer->Text());
   EXPECT_EQ(0u, writer->Text().find("\nbacktrace[03] rip "));
}

TEST(PrintFormatterTest, AllArityHelpersFillTheirPlaceholders) {
   EXPECT_EQ("a", Format1("%1", "a"));
   EXPECT_EQ("ba", Format2("%2%1", "a", "b"));
   EXPECT_EQ("cba", Format3("%3%2%1", "a", "b", "c"));
   EXPECT_EQ("dcba", Format4("%4%3%2%1", "a", "b", "c", "d"));
   EXPECT_EQ("edcba", Format5("%5%4%3%2%1", "a", "b", "c", "d", "e"));
   EXPECT_EQ("fedcba", Format6("%6%5%4%3%2%1", "a", "b", "c", "d", "e", "f"));
   EXPECT_EQ("gfedcba", Format7("%7%6%5%4%3%2%1", "a", "b", "c", "d", "e", "f", "g"));
   EXPECT_EQ("hgfedcba",
             Format8("%8%7%6%5%4%3%2%1", "a", "b", "c", "d", "e", "f", "g", "h"));
   EXPECT_EQ("ihgfedcba",
             Format9("%9%8%7%6%5%4%3%2%1", "a", "b", "c", "d", "e", "f", "g", "h", "i"));

   Ref<RecordingWriter> writer = new RecordingWriter();
   Print9(writer.Get(), "%1%2%3%4%5%6%7%8%9", 1, 2, 3, 4, 5, 6, 7, 8, 9);
   EXPECT_EQ("123456789", writer->Text());
}

TEST(PrintFormatterTest, WriterFailuresPropagate) {
   Ref<RecordingWriter> writer = new RecordingWriter();
   writer->failAtWrite = 1;
   EXPECT_THROW(Print2(writer.Get(), "a%1b", 1, 2), IOException);
   EXPECT_EQ("a", writer->Text());
}

void FormatPoint(Writer* writer, const FormatValue& value, const char* options) {
   const int* xy = static_cast<const int*>(value.value.p);
   writer->Write("(", 1);
   FormatValue(xy[0], options).Invoke(writer);
   writer->Write(",", 1);
   FormatValue(xy[1], options).Invoke(writer);
   writer->Write(")", 1);
}

TEST(PrintFormatterTest, CallersAddFormattersForTheirOwnTypes) {
   int point[2] = {3, 4};
   FormatValue::Value value;
   value.p = point;
   FormatValue formatted(value, "%02d", FormatPoint);
   EXPECT_EQ("at (03,04)", Format1("at %1", formatted));
   EXPECT_EQ("(03,04)", formatted.ToString());
   EXPECT_EQ("-12", FormatValue(-12).ToString());
}

TEST(PrintFormatterTest, DateValuesUseTheDisplayAndIsoForms) {
   System::DateTime record(2026, 12, 16, 9, 5, 7.0, -120);
   record.millisecond = 42;
   EXPECT_EQ("at 2026-12-16 09:05:07.042", Format1("at %1", DatePrintFormatter(record)));
   EXPECT_EQ("2026-12-16T09:05:07.042+02:00", Format1("%1", DateTimePrintFormatter(record)));
   int64_t micros = 1781600707042000;
   EXPECT_EQ(System::DateTime(micros, true).ToDisplayString(),
             Format1("%1", DatePrintFormatter(micros)));
}

}  // namespace
}  // namespace Fundix
