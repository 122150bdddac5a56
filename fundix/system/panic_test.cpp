#include "fundix/system/panic.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fundix/main/exception.h"
#include "fundix/main/logger.h"
#include "fundix/system/systemFactory.h"
#include "testing/deathTest.h"
#include "testing/forkedChild.h"
#include "testing/tempDir.h"

namespace Fundix {
namespace {

using TrevaloTesting::Literal;

std::string ReadFile(const std::string& path) {
   std::ifstream in(path);
   std::stringstream text;
   text << in.rdbuf();
   return text.str();
}

// The default logger also writes to the file, at info and above; the
// in-memory log keeps verbose lines that the file does not get.
void LogToFile(const std::string& path) {
   Service::Logger* logger = Service::GetDefaultLogger();
   Ref<Writer> file;
   System::GetSystemFactory()->CreateFileWriter(path, false, file);
   Ref<Service::LogWriter> writer;
   Service::CreateLogWriter("trivia", file.Get(), "continue", writer);
   logger->GetOutput()->AddWriter("file", writer.Get());
   logger->SetLevelByName("info");
   logger->SetMemoryLevelByName("verbose");
}

TEST(PanicDeathTest, StandardErrorAlwaysGetsTheReasonAndBacktrace) {
   EXPECT_DEATH(Panic("boom"), Literal("\n\nPanic: boom\nBacktrace:\nbacktrace[00] rip "));
   EXPECT_DEATH(PanicWithException(InvalidArgumentException("bad")),
                Literal("\n\nException: Invalid argument : bad\nType: " +
                        std::string(typeid(InvalidArgumentException).name()) +
                        "\nBacktrace:\nbacktrace[00] rip "));
}

TEST(PanicTest, ChildLogsThePanicAndTheInMemoryLogWhileTheProcessAborts) {
   struct Case {
      bool withMemory;
   };
   for (Case c : {Case{true}, Case{false}}) {
      TrevaloTesting::TempDir dir;
      std::string path = dir / "panic.log";
      TrevaloTesting::ChildResult child = TrevaloTesting::RunInChild([&] {
         LogToFile(path);
         Service::Logger* logger = Service::GetDefaultLogger();
         Service::LogText(logger, Service::Level::Verbose, "remembered line");
         if (!c.withMemory) {
            Ref<Service::LogWriter> memory;
            logger->GetOutput()->RemoveWriter("memory", memory);
         }
         Panic("boom");
      });
      EXPECT_TRUE(child.KilledBy(SIGABRT)) << child.status;
      // The pipes were read until the logging child had let go of them too,
      // so its log is complete.
      std::string log = ReadFile(path);
      EXPECT_NE(std::string::npos, log.find("Panic: boom\n--> Backtrace:\n--> backtrace[00] rip "))
         << log;
      EXPECT_EQ(c.withMemory, log.find("In-memory logs start") != std::string::npos) << log;
      EXPECT_EQ(c.withMemory, log.find("remembered line") != std::string::npos) << log;
   }
}

TEST(PanicTest, UncaughtExceptionIsLoggedByItsOwnRecord) {
   TrevaloTesting::TempDir dir;
   std::string path = dir / "exception.log";
   TrevaloTesting::ChildResult child = TrevaloTesting::RunInChild([&] {
      LogToFile(path);
      PanicWithException(NotFoundException("thing"));
   });
   EXPECT_TRUE(child.KilledBy(SIGABRT)) << child.status;
   std::string log = ReadFile(path);
   EXPECT_NE(std::string::npos, log.find("Exception: Object not found: thing\n--> Type: ")) << log;
}

}  // namespace
}  // namespace Fundix
