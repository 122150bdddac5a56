#include "fundix/system/systemHelpers.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "fundix/main/exception.h"
#include "fundix/system/systemException.h"
#include "testing/tempDir.h"

namespace Fundix::System {
namespace {

using Info = ThreadPool::ThreadInfo;

TEST(ValidateThreadPoolConfigTest, FirstFailingLimitIsReported) {
   const Info current{1, 8, 1, 4};
   struct Case {
      Info requested;
      const char* message;  // null: accepted
   } cases[] = {
      {{2, 6, 1, 4}, "Invalid argument : Reducing TaskMax from 8 to 6 is not supported."},
      {{9, 8, 1, 4}, "Invalid argument : TaskMin 9 is greater than TaskMax 8"},
      {{1, 8, 1, 3}, "Invalid argument : Reducing IoMax from 4 to 3 is not supported."},
      {{1, 8, 5, 4}, "Invalid argument : IoMin 5 is greater than IoMax 4"},
      // Several fail at once: only the first is named.
      {{9, 6, 5, 3}, "Invalid argument : Reducing TaskMax from 8 to 6 is not supported."},
      {{1, 8, 1, 4}, nullptr},
      {{0, 16, 0, 8}, nullptr},
      {{8, 8, 4, 4}, nullptr},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.requested.taskMin << " " << c.requested.taskMax << " "
                                      << c.requested.ioMin << " " << c.requested.ioMax);
      try {
         ValidateThreadPoolConfig(current, c.requested);
         EXPECT_EQ(nullptr, c.message);
      } catch (const InvalidArgumentException& e) {
         ASSERT_NE(nullptr, c.message) << e.what();
         EXPECT_STREQ(c.message, e.what());
      }
   }
}

TEST(SystemHelpersTest, CanonicalPath) {
   TrevaloTesting::TempDir temp;
   ASSERT_FALSE(temp.Path().empty());
   ASSERT_EQ(0, mkdir((temp / "real").c_str(), 0700));
   ASSERT_EQ(0, symlink((temp / "real").c_str(), (temp / "link").c_str()));
   std::string real = GetCanonicalPath(temp / "real");
   EXPECT_EQ(real, GetCanonicalPath(temp / "link"));
   EXPECT_EQ(real, GetCanonicalPath(temp / "link/../real/."));
   try {
      GetCanonicalPath(temp / "missing");
      ADD_FAILURE() << "no exception";
   } catch (const SystemException& e) {
      EXPECT_EQ(ENOENT, e.GetErrorCode());
   }
}

TEST(SystemHelpersTest, HostName) {
   struct utsname name;
   ASSERT_EQ(0, uname(&name));
   std::string host = GetHostName();
   ASSERT_FALSE(host.empty());
   // The node name, or the canonical name it resolves to.
   EXPECT_TRUE(host.rfind(name.nodename, 0) == 0 || host.find('.') != std::string::npos)
      << host;
   // Empty when the host has none; never fails.
   GetHostUuid();
}

}  // namespace
}  // namespace Fundix::System
