/*
 * Checks events by comparing the text a LogCapture records with what the calls should produce:
 * level mapping, filtering by level, and both ways a long message can end. An unknown type must
 * kill the process, so that case runs as a death test.
 */
#include "common/qordLogEvent.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/deathTest.h"
#include "testing/logCapture.h"

namespace {

TEST(QordLogEvent, TypesMapToLevels) {
   TrevaloTesting::LogCapture capture;
   Qord_LogEvent(QORD_EVENT_WARNING, "reported %d", 1);
   Qord_LogMessage(QORD_EVENT_WARNING, "only %s", "logged");
   Qord_LogMessage(QORD_EVENT_INFO, "info");
   Qord_LogMessage(QORD_EVENT_ERROR, "error");
   Qord_LogMessage(QORD_EVENT_VERBOSE, "verbose");
   // Width 4 pads 2.5 to " 2.5", hence two spaces in the expected record; %% comes out as a single
   // percent sign.
   Qord_LogMessage(QORD_EVENT_TRIVIA, "trivia %4.1f%%", 2.5);
   Qord_LogEventIf(false, QORD_EVENT_ERROR, "never");
   Qord_LogEventIf(true, QORD_EVENT_ERROR, "when asked");
   EXPECT_EQ(capture.Records(),
             "[warning] reported 1\n"
             "[warning] only logged\n"
             "[info] info\n"
             "[error] error\n"
             "[verbose] verbose\n"
             "[trivia] trivia  2.5%\n"
             "[error] when asked\n");
}

TEST(QordLogEvent, DisabledLevelsLogNothing) {
   TrevaloTesting::LogCapture capture("warning");
   Qord_LogEvent(QORD_EVENT_INFO, "not at warning");
   Qord_LogEvent(QORD_EVENT_WARNING, "at warning");
   EXPECT_EQ(capture.Records(), "[warning] at warning\n");
}

TEST(QordLogEvent, LongMessagesGoThroughAHeapBufferWhenTheirSizeCanBeEstimated) {
   // With the END mark the text has 10003 characters, so the estimate is 4 + 10003 + 1 = 10008,
   // above 8192, and the heap buffer is used. END in the record proves that the tail survived.
   std::string longText(10000, 'x');
   longText += "END";
   {
      TrevaloTesting::LogCapture capture;
      Qord_LogMessage(QORD_EVENT_INFO, "<%s>", longText.c_str());
      EXPECT_EQ(capture.Records(), "[info] <" + longText + ">\n");
   }
   {
      // A length modifier stops the estimate: the text is cut to the fixed
      // buffer.
      std::wstring wide(10000, L'y');
      TrevaloTesting::LogCapture capture;
      Qord_LogMessage(QORD_EVENT_INFO, "<%ls>", wide.c_str());
      std::string records = capture.Records();
      EXPECT_EQ(records.rfind("[info] <yyy", 0), 0u);
      // The "[info] " prefix and the newline add 8 characters to a text that, with its terminator,
      // fits in 8192 bytes.
      EXPECT_LT(records.size(), 8192u + 8);
      EXPECT_GT(records.size(), 8000u);
   }
}

TEST(QordLogEventDeathTest, UnknownTypesAreFatal) {
   // 0 lies in the gap between the negative types and 11, and 14 is just past the last known type.
   for (int32_t type : {0, 14}) {
      EXPECT_DEATH(Qord_LogMessage(type, "x"),
                   TrevaloTesting::Literal("NOT_REACHED qor/public/qorLog:65"))
          << type;
   }
}

}  // namespace
