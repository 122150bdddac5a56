#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "lib/misc/msg.h"
#include "lib/user/userUtil.h"
#include "testing/forkedChild.h"
#include "testing/localErrorText.h"
#include "testing/tempDir.h"

namespace {

// The pending messages of this thread as "id: text", oldest first; the list
// is emptied.
std::vector<std::string> TakeMessages() {
   std::vector<std::string> out;
   MsgList* list = Msg_GetMsgListAndReset();
   for (MsgList* m = list; m != nullptr; m = m->next) {
      // One message at a time: the list is cut behind it for the moment.
      MsgList* next = m->next;
      m->next = nullptr;
      char* text = Msg_LocalizeList(m);
      m->next = next;
      out.push_back(std::string(m->id) + ": " + (text != nullptr ? text : "<null>"));
      free(text);
   }
   MsgList_Free(list);
   return out;
}

TEST(UtilEnsureAccessibleDir, CreatesOrAcceptsADirectory) {
   TrevaloTesting::TempDir dir;
   std::string fresh = dir / "fresh";
   EXPECT_TRUE(Util_EnsureAccessibleDir(fresh.c_str(), 0750));
   struct stat record;
   ASSERT_EQ(0, stat(fresh.c_str(), &record));
   EXPECT_TRUE(S_ISDIR(record.st_mode));
   EXPECT_EQ(0750u & ~TrevaloTesting::CurrentUmask(), record.st_mode & 0777);
   // Already there: fine as it is.
   EXPECT_TRUE(Util_EnsureAccessibleDir(fresh.c_str(), 0700));
   // Environment references are expanded first.
   setenv("TREVALO_TEST_DIR", dir.Path().c_str(), 1);
   EXPECT_TRUE(Util_EnsureAccessibleDir("$TREVALO_TEST_DIR/expanded", 0700));
   EXPECT_EQ(0, stat((dir / "expanded").c_str(), &record));
   unsetenv("TREVALO_TEST_DIR");
   EXPECT_EQ(std::vector<std::string>{}, TakeMessages());
}

TEST(UtilEnsureAccessibleDir, SaysWhyNot) {
   TrevaloTesting::TempDir dir;
   std::string missingParent = dir / "none/child";
   EXPECT_FALSE(Util_EnsureAccessibleDir(missingParent.c_str(), 0700));
   std::string file = dir / "file";
   std::ofstream(file) << "x";
   EXPECT_FALSE(Util_EnsureAccessibleDir(file.c_str(), 0700));
   EXPECT_EQ((std::vector<std::string>{
                "msg.util.msde.mkdir: Cannot create directory \"" + missingParent + "\": " +
                   TrevaloTesting::LocalErrorText(ENOENT) + ".\n",
                "msg.util.msde.notDir: The path \"" + file +
                   "\" exists, but it is not a directory.\n"}),
             TakeMessages());
}

TEST(UtilEnsureAccessibleDir, SaysWhenNotAccessible) {
   struct passwd* nobody = getpwnam("nobody");
   if (geteuid() != 0 || nobody == nullptr) {
      GTEST_SKIP() << "needs root and a user nobody to look at a directory as someone else";
   }
   uid_t uid = nobody->pw_uid;
   gid_t gid = nobody->pw_gid;
   TrevaloTesting::TempDir dir;
   ASSERT_EQ(0, chmod(dir.Path().c_str(), 0755));
   std::string closed = dir / "closed";
   ASSERT_EQ(0, mkdir(closed.c_str(), 0700));
   TrevaloTesting::ChildResult child = TrevaloTesting::RunInChild([&] {
      if (setgid(gid) != 0 || setuid(uid) != 0) {
         _exit(3);
      }
      bool ok = Util_EnsureAccessibleDir(closed.c_str(), 0700);
      for (const std::string& message : TakeMessages()) {
         printf("%s", message.c_str());
      }
      fflush(stdout);
      _exit(ok ? 1 : 0);
   });
   EXPECT_TRUE(child.Exited(0)) << child.status << child.err;
   EXPECT_EQ("msg.util.msde.noAccess: Directory \"" + closed + "\" is not accessible: " +
                TrevaloTesting::LocalErrorText(EACCES) + ".\n",
             child.out);
}

TEST(UtilExit, NormallyRunsTheExitHandlersImmediatelyDoesNot) {
   for (bool normally : {true, false}) {
      TrevaloTesting::ChildResult child = TrevaloTesting::RunInChild([&] {
         atexit([] {
            ssize_t ignored = write(STDOUT_FILENO, "handler", 7);
            (void)ignored;
         });
         if (normally) {
            Util_ExitNormally(3);
         }
         Util_ExitImmediately(4);
      });
      EXPECT_TRUE(child.Exited(normally ? 3 : 4)) << child.status;
      EXPECT_EQ(normally ? "handler" : "", child.out);
   }
   EXPECT_EQ(geteuid() == 0, Util_RunningAsRoot());
   EXPECT_TRUE(Util_ConstantTrue());
}

}  // namespace
