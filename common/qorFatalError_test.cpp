#include "common/qorFatalError.h"

#include <gtest/gtest.h>

#include <string>

#include "fundix/main/exception.h"
#include "testing/deathTest.h"
#include "testing/logCapture.h"
#include "testing/testApp.h"

namespace {

// A database-family error: unrecoverable.
class DatabaseError : public TamRootError {
public:
   DatabaseError() : TamRootError(-3, "connection lost", "db trace") {}
   std::string GetClassName() const override { return "DatabaseError"; }
   bool IsKdbError() const override { return true; }
};

TEST(FatalError, RecoverableErrorsAreLoggedAndTheThreadGoesOn) {
   auto root = TrevaloTesting::TestAppRoot();
   for (const char* crashOnError : {static_cast<const char*>(nullptr), "false"}) {
      if (crashOnError != nullptr) {
         root->Set("debug/crashOnError", crashOnError);
      }
      TrevaloTesting::LogCapture capture;
      Qord_HandleTamRootError(TamRootError(7, "boom", "the detail"), 42);
      EXPECT_EQ(capture.Records(),
                "[error] [QordThread] Thread <42> Unhandled exception <Error[TamRootError] (7) "
                "boom>\n"
                "[verbose] [QordThread] Backtrace: \n--> the detail\n");
   }
}

TEST(FatalErrorDeathTest, CrashOnErrorPanicsForEveryError) {
   EXPECT_DEATH(
       {
          TrevaloTesting::TestAppRoot()->Set("debug/crashOnError", "true");
          Qord_HandleTamRootError(TamRootError(7, "boom", ""), 1);
       },
       TrevaloTesting::Literal("PANIC qor/common/qorCommon:322"));
}

TEST(FatalErrorDeathTest, DatabaseErrorsStopTheProcessWithTheEvent) {
   EXPECT_DEATH(
       {
          TrevaloTesting::TestAppRoot()->Set("debug/crashOnError", "false");
          TrevaloTesting::LogToStandardError();
          Qord_HandleTamRootError(DatabaseError(), 1);
       },
       TrevaloTesting::Literal(
           "An unrecoverable problem has occurred, stopping the Tamsic Plenarch "
           "service. Error: Error[DatabaseError] (-3) connection lost") +
           "(.|\n)*" + TrevaloTesting::Literal("Unrecoverable TamRootError. Panic!"));
}

}  // namespace
