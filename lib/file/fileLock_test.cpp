#include "lib/file/fileLock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lib/file/fileLockInternal.h"
#include "lib/log/log.h"
#include "lib/misc/msgList.h"
#include "testing/tempDir.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> logged;
void Collect(int, const char* line) { logged.emplace_back(line); }

bool LoggedContaining(const std::string& text) {
   for (const std::string& line : logged) {
      if (line.find(text) != std::string::npos) return true;
   }
   return false;
}

std::vector<std::string> Members(const std::string& lockDir) {
   std::vector<std::string> names;
   std::error_code ignored;
   for (const auto& entry : fs::directory_iterator(lockDir, ignored)) {
      names.push_back(entry.path().filename().string());
   }
   return names;
}

// A member file as another locker would have left it.
void WriteMember(const std::string& lockDir, const std::string& name, const std::string& text,
                 size_t size = FILELOCK_DATA_SIZE) {
   fs::create_directories(lockDir);
   std::string data = text;
   data.resize(size, '\0');
   std::ofstream(lockDir + "/" + name, std::ios::binary) << data;
}

std::string OwnStamp() {
   char* stamp = FileLockProcessStamp(getpid());
   std::string out = stamp;
   free(stamp);
   return out;
}

TEST(FileLock, LockDirectoryLayout) {
   TrevaloTesting::TempDir dir;
   std::string path = dir / "data";
   std::string lockDir = path + ".lck";
   unsigned umaskBefore = TrevaloTesting::CurrentUmask();
   int error = -1;
   FileLockToken* token = FileLock_Acquire(path.c_str(), false, 0, &error, nullptr);
   ASSERT_NE(nullptr, token);
   EXPECT_EQ(0, error);
   EXPECT_EQ(umaskBefore, TrevaloTesting::CurrentUmask());

   struct stat st;
   ASSERT_EQ(0, lstat(lockDir.c_str(), &st));
   EXPECT_TRUE(S_ISDIR(st.st_mode));
   EXPECT_EQ(0u, st.st_mode & S_IWOTH) << "a lock directory is not world-writable";
   std::vector<std::string> members = Members(lockDir);
   ASSERT_EQ(1u, members.size());
   EXPECT_TRUE(std::regex_match(members[0], std::regex("M[0-9]{5}\\.lck")));

   std::ifstream in(lockDir + "/" + members[0], std::ios::binary);
   std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
   ASSERT_EQ(512u, data.size());
   std::string text = data.substr(0, data.find('\0'));
   EXPECT_EQ(std::string(512 - text.size(), '\0'), data.substr(text.size()));
   std::string stamp = OwnStamp();
   std::string start = stamp.substr(stamp.find('-') + 1);
   start = start.substr(0, start.find('('));
   char* checksum = FileLockLocationChecksum(lockDir.c_str());
   EXPECT_EQ(std::string(FileLockGetMachineID()) + " " + stamp + " 1 X " + start + " lc=" +
                checksum,
             text);
   free(checksum);
   EXPECT_EQ(16u, strlen(FileLockGetMachineID()));
   EXPECT_TRUE(std::regex_match(stamp, std::regex(std::to_string(getpid()) +
                                                  "-[0-9]+\\(test_lib_file\\)")));

   EXPECT_TRUE(FileLock_Drop(token, &error, nullptr));
   EXPECT_EQ(0, error);
   EXPECT_FALSE(fs::exists(lockDir));
}

TEST(FileLock, ForkedProcessesExcludeEachOther) {
   TrevaloTesting::TempDir dir;
   std::string path = dir / "shared";
   std::string journal = dir / "journal";
   const int rounds = 4;
   std::vector<pid_t> children;
   for (int c = 0; c < 2; c++) {
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
         for (int i = 0; i < rounds; i++) {
            int error = 0;
            FileLockToken* token =
               FileLock_Acquire(path.c_str(), false, FILELOCK_WAIT_FOREVER, &error, nullptr);
            if (token == nullptr) _exit(2);
            FILE* out = fopen(journal.c_str(), "a");
            fprintf(out, "%d in\n", c);
            fflush(out);
            usleep(30 * 1000);
            fprintf(out, "%d out\n", c);
            fclose(out);
            if (!FileLock_Drop(token, &error, nullptr)) _exit(3);
         }
         _exit(0);
      }
      children.push_back(child);
   }
   for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(child, waitpid(child, &status, 0));
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(0, WEXITSTATUS(status));
   }
   std::ifstream in(journal);
   std::vector<std::string> lines;
   for (std::string line; std::getline(in, line);) lines.push_back(line);
   ASSERT_EQ(2u * 2 * rounds, lines.size());
   for (size_t i = 0; i < lines.size(); i += 2) {
      // Every "in" is followed by the same locker's "out".
      EXPECT_EQ(lines[i].substr(0, 2) + "in", lines[i]);
      EXPECT_EQ(lines[i].substr(0, 2) + "out", lines[i + 1]);
   }
   EXPECT_FALSE(fs::exists(path + ".lck"));
}

TEST(FileLock, StaleMembersOfThisMachineAreRemoved) {
   TrevaloTesting::TempDir dir;
   std::string path = dir / "file";
   std::string lockDir = path + ".lck";
   // A process that dies holding the lock.
   pid_t child = fork();
   ASSERT_GE(child, 0);
   if (child == 0) {
      int error = 0;
      _exit(FileLock_Acquire(path.c_str(), false, 0, &error, nullptr) != nullptr ? 0 : 1);
   }
   int status = 0;
   ASSERT_EQ(child, waitpid(child, &status, 0));
   ASSERT_EQ(0, WEXITSTATUS(status));
   ASSERT_EQ(1u, Members(lockDir).size());
   std::string dead = Members(lockDir)[0];

   // A living process id with another start time is stale as well.
   std::string stamp = OwnStamp();
   std::string pid = std::to_string(getpid());
   WriteMember(lockDir, "M00001.lck",
               std::string(FileLockGetMachineID()) + " " + pid + "-12345(other) 1 X 12345");

   Log_SetOutputFunction(Collect);
   logged.clear();
   int error = -1;
   FileLockToken* token = FileLock_Acquire(path.c_str(), false, 0, &error, nullptr);
   ASSERT_NE(nullptr, token) << error;
   EXPECT_TRUE(LoggedContaining("discarding " + dead + " from " + lockDir +
                                "': invalid executionID."));
   EXPECT_TRUE(LoggedContaining("discarding M00001.lck from"));
   EXPECT_EQ(1u, Members(lockDir).size());
   Log_SetOutputFunction(nullptr);
   EXPECT_TRUE(FileLock_Drop(token, &error, nullptr));
}

TEST(FileLock, MembersOfOtherMachinesAreWaitedFor) {
   TrevaloTesting::TempDir dir;
   std::string path = dir / "file";
   std::string lockDir = path + ".lck";
   std::string other = "T3RoZXJNYWNoaW5l " + std::to_string(getpid()) + "-1(remote) 1 X 1";
   WriteMember(lockDir, "M00002.lck", other);

   Log_SetOutputFunction(Collect);
   logged.clear();
   int error = -1;
   MsgList* messages = nullptr;
   EXPECT_EQ(nullptr, FileLock_Acquire(path.c_str(), true, 0, &error, &messages));
   EXPECT_EQ(0, error);  // a time-out
   EXPECT_FALSE(LoggedContaining("timeout"));
   ASSERT_NE(nullptr, messages);
   EXPECT_STREQ("msg.fileLock.posix", messages->id);
   MsgList_Free(messages);

   auto begin = std::chrono::steady_clock::now();
   EXPECT_EQ(nullptr, FileLock_Acquire(path.c_str(), false, 300, &error, nullptr));
   double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
   EXPECT_GE(seconds, 0.3);
   EXPECT_EQ(0, error);
   EXPECT_TRUE(LoggedContaining("due to another machine 'T3RoZXJNYWNoaW5l'"));
   // Never removed for its execution identity, and ours is gone again.
   EXPECT_EQ((std::vector<std::string>{"M00002.lck"}), Members(lockDir));
   Log_SetOutputFunction(nullptr);
}

TEST(FileLock, SharedLocksCoexistExclusiveOnesWait) {
   TrevaloTesting::TempDir dir;
   std::string path = dir / "file";
   int error = -1;
   FileLockToken* first = FileLock_Acquire(path.c_str(), true, 0, &error, nullptr);
   FileLockToken* second = FileLock_Acquire(path.c_str(), true, 0, &error, nullptr);
   ASSERT_NE(nullptr, first);
   ASSERT_NE(nullptr, second);
   EXPECT_EQ(nullptr, FileLock_Acquire(path.c_str(), false, 0, &error, nullptr));
   EXPECT_EQ(0, error);

   // An exclusive locker in another thread gets the lock once both are gone.
   FileLockToken* exclusive = nullptr;
   std::thread waiter([&] {
      int waitError = -1;
      exclusive = FileLock_Acquire(path.c_str(), false, 5000, &waitError, nullptr);
   });
   usleep(150 * 1000);
   EXPECT_TRUE(FileLock_Drop(first, &error, nullptr));
   usleep(150 * 1000);
   EXPECT_TRUE(FileLock_Drop(second, &error, nullptr));
   waiter.join();
   ASSERT_NE(nullptr, exclusive);
   EXPECT_TRUE(FileLock_Drop(exclusive, &error, nullptr));
}

TEST(FileLock, ProblematicAndForeignEntriesAreCleared) {
   TrevaloTesting::TempDir dir;
   std::string path = dir / "file";
   std::string lockDir = path + ".lck";
   std::string text = std::string(FileLockGetMachineID()) + " " + OwnStamp() + " 1 X 1";
   WriteMember(lockDir, "M00003.lck", text, 511);
   WriteMember(lockDir, "M00004.lck", text, 513);
   WriteMember(lockDir, "M00005.lck", std::string(FileLockGetMachineID()) + " x 1 Q 1");
   WriteMember(lockDir, "junk", "not a lock file");
   Log_SetOutputFunction(Collect);
   int error = -1;
   FileLockToken* token = FileLock_Acquire(path.c_str(), false, 0, &error, nullptr);
   ASSERT_NE(nullptr, token) << error;
   EXPECT_TRUE(LoggedContaining("size 511, required size 512"));
   EXPECT_TRUE(LoggedContaining("removing problematic lock file '" + lockDir + "/M00005.lck'"));
   EXPECT_TRUE(LoggedContaining("discarding junk from"));
   EXPECT_EQ(1u, Members(lockDir).size());
   Log_SetOutputFunction(nullptr);
   EXPECT_TRUE(FileLock_Drop(token, &error, nullptr));

   // A regular file in the lock directory's place is an old-style lock.
   fs::remove_all(lockDir);
   std::ofstream(lockDir) << "old";
   EXPECT_EQ(nullptr, FileLock_Acquire(path.c_str(), false, 0, &error, nullptr));
   EXPECT_EQ(EBUSY, error);
}

TEST(FileLock, IdentityChecks) {
   std::string own = FileLockGetMachineID();
   EXPECT_TRUE(OldMachineIDMatch(own.c_str(), own.c_str()));
   EXPECT_FALSE(OldMachineIDMatch(own.c_str(), "uuid=abc"));
   EXPECT_TRUE(OldMachineIDMatch("uuid=abc", "uuid=abc"));
   EXPECT_FALSE(OldMachineIDMatch("uuid=abc", "uuid=abd"));

   EXPECT_TRUE(FileLockValidExecutionID(OwnStamp().c_str()));
   EXPECT_TRUE(FileLockValidExecutionID(std::to_string(getpid()).c_str()));
   EXPECT_FALSE(FileLockValidExecutionID((std::to_string(getpid()) + "-1(x)").c_str()));
   EXPECT_TRUE(FileLockValidExecutionID("garbage"));  // assumed valid
   EXPECT_EQ(nullptr, FileLockProcessStamp(999999999));

   char* checksum = FileLockLocationChecksum("");
   EXPECT_STREQ("5381", checksum);
   free(checksum);
   checksum = FileLockLocationChecksum("\xff");  // bytes count as signed
   EXPECT_STREQ(std::to_string(5381u * 33u - 1u).c_str(), checksum);
   free(checksum);
}

}  // namespace
