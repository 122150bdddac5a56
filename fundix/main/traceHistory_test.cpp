/*
 * Checks the ring directly through both dumps, then through a logger that records and prints its
 * own history. Expected lines are built independently with snprintf, so a change in the text
 * layout shows up here.
 */
#include "fundix/main/traceHistory.h"

#include <gtest/gtest.h>

#include <string>

#include "fundix/main/logger.h"
#include "fundix/main/stringWriterImpl.h"

namespace Fundix::Service {
namespace {

std::string Line(uint64_t thread, uint64_t address) {
   char text[64];
   snprintf(text, sizeof text, "Thread: %016lx EIP : %016lx\n", thread, address);
   return text;
}

// A fresh writer per call keeps the dumps apart; the text is returned as a copy because the writer
// goes away with this function.
std::string Dump(TraceHistory* history, bool all) {
   Ref<StringWriter> out;
   CreateStringWriter(out);
   all ? history->DumpAll(out.Get()) : history->Dump(out.Get());
   return out->GetString();
}

TEST(TraceHistoryTest, RingKeepsOneZeroMarker) {
   Ref<TraceHistory> history = new TraceHistory(4);
   EXPECT_EQ("", Dump(history.Get(), false));
   const std::string header = "\n****** EIP HISTORY ******\n";
   EXPECT_EQ(header + Line(0, 0) + Line(0, 0) + Line(0, 0) + Line(0, 0), Dump(history.Get(), true));

   history->Record(1, 0xA);
   history->Record(2, 0);  // nothing
   history->Record(2, 0xB);
   history->Record(3, 0xC);
   // The fourth entry lands in slot 3 and clears slot 0, which held 0xA. Dump therefore walks
   // slots 3, 2 and 1 and stops at 0, while DumpAll starts with the zero slot.
   history->Record(4, 0xD);
   EXPECT_EQ(Line(4, 0xD) + Line(3, 0xC) + Line(2, 0xB), Dump(history.Get(), false));
   EXPECT_EQ(header + Line(0, 0) + Line(2, 0xB) + Line(3, 0xC) + Line(4, 0xD),
             Dump(history.Get(), true));
   history->Dump(nullptr);
   history->DumpAll(nullptr);
}

TEST(TraceHistoryTest, LoggerDumpsWithTheSectionHeader) {
   Ref<StringWriter> sink;
   CreateStringWriter(sink);
   Ref<Logger> logger;
   CreateLogger(sink.Get(), "s", "T", nullptr, logger);
   // Only the address is passed in, so the checks below leave the thread digits open.
   logger->RecordTrace(0x1234);
   Ref<StringWriter> out;
   CreateStringWriter(out);
   logger->DumpTraceHistory(out.Get());
   std::string text = out->GetString();
   EXPECT_EQ(0u, text.find("Section for ")) << text;
   EXPECT_NE(std::string::npos, text.find(", option=Release\nThread: ")) << text;
   EXPECT_NE(std::string::npos, text.find(" EIP : 0000000000001234\n")) << text;
   // Emptied so that the next search sees only the second dump.
   out->Clear();
   logger->DumpEipHistory(out.Get());
   EXPECT_NE(std::string::npos, out->GetString().find("****** EIP HISTORY ******"));
   logger->DumpTraceHistory(nullptr);
}

}  // namespace
}  // namespace Fundix::Service
