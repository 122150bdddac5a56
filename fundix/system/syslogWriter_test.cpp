#include "fundix/system/syslogWriter.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/configDir/privateEntries.h"
#include "testing/syslog/syslogReceiver.h"
#include "testing/tempDir.h"

namespace Fundix {
namespace {

using TrevaloTesting::SyslogReceiver;
using TrevaloTesting::TempDir;

struct Line {
   std::string priority;  // "<PRI>"
   std::string text;      // after the time stamp: "ident: message"
};

// A datagram as the C library and logger write it: "<PRI>", a time stamp of
// 15 characters and a blank, then the tag and the message.
Line Parse(const std::string& datagram) {
   size_t close = datagram.find('>');
   if (close == std::string::npos || datagram.size() < close + 17) {
      return {"?", datagram};
   }
   return {datagram.substr(0, close + 1), datagram.substr(close + 17)};
}

std::vector<std::string> Describe(const std::vector<std::string>& datagrams) {
   std::vector<std::string> lines;
   for (const std::string& datagram : datagrams) {
      Line line = Parse(datagram);
      lines.push_back(line.priority + line.text);
   }
   return lines;
}

// Tests that run again in a private mount namespace whose /dev/log is the
// socket of a receiver that the outer run starts.
class SyslogWriterTest : public ::testing::Test {
protected:
   void SetUp() override {
      if (TrevaloTesting::InsidePrivateEntries()) {
         return;
      }
      std::filesystem::create_directory(_dir / "dev");
      _receiver = std::make_unique<SyslogReceiver>(_dir / "dev/log");
      ASSERT_TRUE(_receiver->Ready());
   }

   TempDir _dir;
   std::unique_ptr<SyslogReceiver> _receiver;
};

TEST(SyslogWriter, TheChainedWriterPrintsEachLineIntoTheNextWriter) {
   Ref<StringWriter> next;
   CreateStringWriter(next);
   Ref<SyslogWriter> writer;
   System::CreateChainedSyslogWriter(next.Get(), writer);
   EXPECT_EQ(LOG_INFO, writer->GetPriority());

   writer->Write("a\nb", 3);
   EXPECT_EQ("a\n", next->GetString());  // a at once, b waits
   writer->Write(nullptr, 4);
   writer->Flush();
   EXPECT_EQ("a\nb\n", next->GetString());
   writer->Flush();  // nothing buffered: an empty line
   EXPECT_EQ("a\nb\n\n", next->GetString());
   writer->Write("c\0d\n", 4);
   EXPECT_EQ(std::string("a\nb\n\nc\x03" "d\n"), next->GetString());
   writer->Write("e", 1);
   writer->Close();
   EXPECT_EQ(std::string("a\nb\n\nc\x03" "d\ne\n"), next->GetString());
}

// Lines reach the system log as they end; an empty flush sends nothing;
// the log is opened once, keeps its ident and facility, and refuses local7.
TEST_F(SyslogWriterTest, LinesReachTheSystemLog) {
   if (!TrevaloTesting::InsidePrivateEntries()) {
      TREVALO_RUN_WITH_PRIVATE_ENTRIES("1", "/dev", _dir / "dev");
      char self[4096] = {};
      ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
      std::string program = std::filesystem::path(self).filename().string();
      EXPECT_EQ((std::vector<std::string>{
                    "<142>trevalo-writer: a",
                    "<142>trevalo-writer: between",
                    "<142>trevalo-writer: b",
                    "<142>trevalo-writer: after an empty flush",
                    "<142>trevalo-writer: c\x03" "d",
                    "<139>trevalo-writer: e",
                    "<14>" + program + ": f",
                }),
                Describe(_receiver->Collect()));
      return;
   }
   ASSERT_TRUE(System::OpenSyslog("trevalo-writer", "local1"));
   EXPECT_FALSE(System::OpenSyslog("second", "local2"));
   Ref<SyslogWriter> writer;
   System::CreateSyslogWriter(writer);
   writer->Write("a\nb", 3);
   ::syslog(LOG_INFO, "%s", "between");
   writer->Flush();
   writer->Flush();
   ::syslog(LOG_INFO, "%s", "after an empty flush");
   writer->Write("c\0d\n", 4);
   writer->SetPriority(LOG_ERR);
   writer->Write("e", 1);
   writer->Close();

   System::CloseSyslog();
   EXPECT_FALSE(System::OpenSyslog("x", "local7"));
   EXPECT_FALSE(System::OpenSyslog("y", "user"));  // opened counts until closed
   System::CloseSyslog();
   ASSERT_TRUE(System::OpenSyslog("", "user"));  // no ident: the program's name
   writer->SetPriority(LOG_INFO);
   writer->Write("f\n", 2);
}

struct FacilityRow {
   const char* name;       // as OpenSyslog takes it
   const char* loggerName; // as logger -p takes it
};

const FacilityRow kFacilities[] = {
    {"authpriv", "authpriv"}, {"kernel", "kern"},     {"local0", "local0"},
    {"local1", "local1"},     {"local2", "local2"},   {"local3", "local3"},
    {"local4", "local4"},     {"local5", "local5"},   {"local6", "local6"},
    {"mail", "mail"},         {"user", "user"},
};
const char* const kLevels[] = {"emerg",   "alert", "crit", "err",
                               "warning", "notice", "info", "debug"};

// Each facility of the table, with a priority of its own, arrives as the
// reference senders send it: logger, and for the kernel facility (which
// logger turns into user) the C library's own syslog through python3.
TEST_F(SyslogWriterTest, EachFacilityArrivesAsTheReferenceSendersSendIt) {
   if (!TrevaloTesting::InsidePrivateEntries()) {
      TREVALO_RUN_WITH_PRIVATE_ENTRIES("1", "/dev", _dir / "dev");
      std::vector<std::string> ours = Describe(_receiver->Collect());

      std::vector<std::string> reference;
      int level = 0;
      for (const FacilityRow& row : kFacilities) {
         std::string ident = std::string("trevalo-") + row.name;
         std::string message = std::string("row ") + row.name;
         TrevaloTesting::ChildResult sent;
         if (std::string(row.name) == "kernel") {
            std::string script = "import syslog; syslog.openlog('" + ident +
                                 "', 0, syslog.LOG_KERN); syslog.syslog(" +
                                 std::to_string(level) + ", '" + message + "')";
            sent = TrevaloTesting::RunProgram(
                {"/bin/sh", TREVALO_SOURCE_DIR "/testing/configDir/withPrivateEntries", "/dev",
                 _dir / "dev", "--", "/usr/bin/env", "python3", "-c", script});
         } else {
            sent = TrevaloTesting::RunProgram(
                {"/usr/bin/logger", "--socket", _dir / "dev/log", "-p",
                 std::string(row.loggerName) + "." + kLevels[level], "-t", ident, message});
         }
         ASSERT_TRUE(sent.Exited(0)) << row.name << ": " << sent.err;
         std::vector<std::string> got = Describe(_receiver->Collect());
         ASSERT_EQ(1u, got.size()) << row.name;
         reference.push_back(got[0]);
         level = (level + 1) % 8;
      }
      EXPECT_EQ(reference, ours);
      return;
   }
   Ref<SyslogWriter> writer;
   System::CreateSyslogWriter(writer);
   int level = 0;
   for (const FacilityRow& row : kFacilities) {
      System::CloseSyslog();
      ASSERT_TRUE(System::OpenSyslog(std::string("trevalo-") + row.name, row.name));
      writer->SetPriority(level);
      std::string line = std::string("row ") + row.name + "\n";
      writer->Write(line.data(), static_cast<int32_t>(line.size()));
      level = (level + 1) % 8;
   }
}

}  // namespace
}  // namespace Fundix
