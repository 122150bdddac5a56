/*
 * Checks the path, process, password and environment wrappers against the real system, in a
 * temporary directory where files are involved. Files are often made or inspected with the plain
 * system calls, so that a wrapper's conversion is compared with the bytes actually on disk. Most
 * tests run with UTF-8 names, where conversion leaves valid text unchanged and rejects invalid
 * text with EINVAL. One test starts this program again under Latin-1 and judges it by its exit
 * status and by the file it leaves behind.
 */
#include "lib/public/posix.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "testing/tempDir.h"

namespace {

class PosixTest : public testing::Test {
protected:
   void SetUp() override { ASSERT_FALSE(_dir.empty()); }
   std::string Path(const std::string& name) const { return _dir + "/" + name; }

   // Must stay ahead of _dir, whose initialiser reads it; members are initialised in the order
   // they are declared.
   TrevaloTesting::TempDir _temp;
   std::string _dir = _temp.Path();
};

// Uses lstat directly, so it takes raw bytes that the wrappers would refuse, and a symbolic link
// counts even when its target is gone.
bool Exists(const std::string& path) {
   struct stat st;
   return lstat(path.c_str(), &st) == 0;
}

TEST_F(PosixTest, NamesThatAreNotUnicodeNeverReachTheSystem) {
   // A file whose name is not valid UTF-8, made behind the wrappers' back.
   std::string bad = Path("bad\xFF");
   int fd = open(bad.c_str(), O_CREAT | O_WRONLY, 0600);
   ASSERT_GE(fd, 0);
   close(fd);

   // Cleared before the call, so that the EINVAL below can only come from the wrapper.
   errno = 0;
   EXPECT_EQ(-1, Posix_Unlink(bad.c_str()));
   EXPECT_EQ(EINVAL, errno);
   EXPECT_TRUE(Exists(bad));

   std::string good = Path("good");
   errno = 0;
   EXPECT_EQ(-1, Posix_Rename(bad.c_str(), good.c_str()));
   EXPECT_EQ(EINVAL, errno);
   errno = 0;
   // The good name is first this time, which shows that the second argument is checked too. That
   // file was never created, so reaching the system would have given ENOENT instead.
   EXPECT_EQ(-1, Posix_Rename(good.c_str(), bad.c_str()));
   EXPECT_EQ(EINVAL, errno);
   errno = 0;
   EXPECT_EQ(nullptr, Posix_Fopen(bad.c_str(), "r"));
   EXPECT_EQ(EINVAL, errno);
   EXPECT_EQ(-1, Posix_Open(bad.c_str(), O_RDONLY, 0));
   EXPECT_EQ(nullptr, Posix_OpenDir(bad.c_str()));
   EXPECT_EQ(nullptr, Posix_ReadLink(bad.c_str()));
   // C0 80 is an overlong encoding of the null character and not valid UTF-8.
   EXPECT_EQ(nullptr, Posix_Getpwnam("r\xC0\x80t"));
   EXPECT_EQ(EINVAL, errno);
   EXPECT_TRUE(Exists(bad));
}

TEST_F(PosixTest, ErrnoIsTheCallersUntilTheSystemSetsIt) {
   std::string file = Path("caf\xC3\xA9");
   int fd = Posix_Open(file.c_str(), O_CREAT | O_WRONLY, 0600);
   ASSERT_GE(fd, 0);
   close(fd);
   struct stat st;
   // An unlikely value for a call that succeeds: if it is still there afterwards, the wrapper's
   // conversion left errno alone.
   errno = ENOENT;
   EXPECT_EQ(0, Posix_Stat(file.c_str(), &st));
   EXPECT_EQ(ENOENT, errno);
   errno = 0;
   EXPECT_EQ(-1, Posix_Stat(Path("missing").c_str(), &st));
   EXPECT_EQ(ENOENT, errno);
}

TEST_F(PosixTest, OpenPassesTheModeOnlyWhenCreating) {
   mode_t mask = 022;
   // The umask is read from /proc because umask() can only report it by changing it. If the line
   // is not found, the guess of 022 stands.
   FILE* status = fopen("/proc/self/status", "r");
   char line[256];
   while (status != nullptr && fgets(line, sizeof line, status) != nullptr) {
      sscanf(line, "Umask: %o", &mask);
   }
   if (status != nullptr) {
      fclose(status);
   }
   std::string created = Path("created");
   int fd = Posix_Open(created.c_str(), O_CREAT | O_WRONLY, 0640);
   ASSERT_GE(fd, 0);
   close(fd);
   struct stat st;
   ASSERT_EQ(0, Posix_Lstat(created.c_str(), &st));
   // With a umask of 022, 0640 stays 0640; with 077 it would be 0600.
   EXPECT_EQ(0640u & ~mask, st.st_mode & 0777);
   // The file exists and O_CREAT is absent, so the 0777 must leave its permissions as they were.
   fd = Posix_Open(created.c_str(), O_RDONLY, 0777);
   ASSERT_GE(fd, 0);
   close(fd);
   ASSERT_EQ(0, Posix_Stat(created.c_str(), &st));
   EXPECT_EQ(0640u & ~mask, st.st_mode & 0777);
}

TEST_F(PosixTest, FileSystemWrappers) {
   std::string dir = Path("d\xC3\xA9");
   ASSERT_EQ(0, Posix_Mkdir(dir.c_str(), 0700));
   EXPECT_EQ(0, Posix_Access(dir.c_str(), W_OK));
   EXPECT_EQ(0, Posix_EuidAccess(dir.c_str(), R_OK));
   DIR* listing = Posix_OpenDir(dir.c_str());
   ASSERT_NE(nullptr, listing);
   closedir(listing);
   struct statfs fs;
   EXPECT_EQ(0, Posix_Statfs(dir.c_str(), &fs));

   std::string file = dir + "/f";
   FILE* stream = Posix_Fopen(file.c_str(), "w");
   ASSERT_NE(nullptr, stream);
   // Seven bytes, not six characters: the accented letter takes two in UTF-8.
   EXPECT_EQ(7, Posix_Fprintf(stream, "%s=%d\n", "n\xC3\xA9", 42));
   fclose(stream);
   stream = Posix_Fopen(file.c_str(), "r");
   char line[32] = "";
   ASSERT_NE(nullptr, fgets(line, sizeof line, stream));
   fclose(stream);
   EXPECT_STREQ("n\xC3\xA9=42\n", line);

   EXPECT_EQ(0, Posix_Chmod(file.c_str(), 0600));
   std::string renamed = dir + "/g";
   EXPECT_EQ(0, Posix_Rename(file.c_str(), renamed.c_str()));
   std::string fifo = dir + "/pipe";
   EXPECT_EQ(0, Posix_Mkfifo(fifo.c_str(), 0600));
   struct stat st;
   ASSERT_EQ(0, Posix_Lstat(fifo.c_str(), &st));
   EXPECT_TRUE(S_ISFIFO(st.st_mode));

   std::string link = Path("link");
   ASSERT_EQ(0, symlink(renamed.c_str(), link.c_str()));
   char* target = Posix_ReadLink(link.c_str());
   // The link is read as it was written, while Posix_RealPath below follows it to the file.
   EXPECT_EQ(renamed, target);
   free(target);
   char* real = Posix_RealPath(link.c_str());
   char* expected = realpath(renamed.c_str(), nullptr);
   EXPECT_STREQ(expected, real);
   free(real);
   free(expected);
   EXPECT_EQ(nullptr, Posix_RealPath(Path("missing").c_str()));

   EXPECT_EQ(0, Posix_Unlink(renamed.c_str()));
   EXPECT_EQ(0, Posix_Unlink(fifo.c_str()));
   EXPECT_EQ(0, Posix_Rmdir(dir.c_str()));
   EXPECT_FALSE(Exists(dir));
}

TEST_F(PosixTest, ReadLinkReturnsTheLongestTargetWhole) {
   // 4095 bytes is the longest target Linux accepts, as its limit of 4096 includes the terminator.
   std::string target(4095, 'x');
   // A slash at every 200th position keeps each path component well below the usual limit of 255
   // bytes.
   for (size_t i = 200; i < target.size(); i += 200) {
      target[i] = '/';
   }
   std::string link = Path("long");
   ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
   char* read = Posix_ReadLink(link.c_str());
   ASSERT_NE(nullptr, read);
   EXPECT_EQ(target, read);
   free(read);
}

TEST(Posix, CommandsRun) {
   FILE* pipe = Posix_Popen("echo h\xC3\xA9llo", "r");
   ASSERT_NE(nullptr, pipe);
   char line[32] = "";
   ASSERT_NE(nullptr, fgets(line, sizeof line, pipe));
   EXPECT_EQ(0, pclose(pipe));
   EXPECT_STREQ("h\xC3\xA9llo\n", line);

   pid_t child = fork();
   if (child == 0) {
      char program[] = "sh";
      char option[] = "-c";
      char script[] = "exit 7";
      char* args[] = {program, option, script, nullptr};
      Posix_Execvp(program, args);
      // Reached only if the exec failed. It ends the child at once, so that it does not go on to
      // run the remaining tests, and 1 cannot be mistaken for the script's 7.
      _exit(1);
   }
   int status = 0;
   waitpid(child, &status, 0);
   EXPECT_EQ(7, WEXITSTATUS(status));

   char missing[] = "/nonexistent/program";
   char* args[] = {missing, nullptr};
   errno = 0;
   EXPECT_EQ(-1, Posix_Execvp(missing, args));
   EXPECT_EQ(ENOENT, errno);
   char bad[] = "ok\xFF";
   char* badArgs[] = {missing, bad, nullptr};
   // The program does not exist either, so EINVAL instead of ENOENT shows that the arguments are
   // converted before execvp is tried.
   EXPECT_EQ(-1, Posix_Execvp(missing, badArgs));
   EXPECT_EQ(EINVAL, errno);

   char** converted = nullptr;
   EXPECT_TRUE(PosixConvertToCurrentList(nullptr, &converted));
   EXPECT_EQ(nullptr, converted);
}

TEST(Posix, PasswordEntries) {
   struct passwd* root = Posix_Getpwuid(0);
   ASSERT_NE(nullptr, root);
   EXPECT_STREQ("root", root->pw_name);
   EXPECT_EQ(0u, root->pw_gid);
   // Reuses the variable on purpose: this call overwrites the record the earlier pointer referred
   // to.
   root = Posix_Getpwnam("root");
   ASSERT_NE(nullptr, root);
   EXPECT_EQ(0u, root->pw_uid);
   EXPECT_STREQ("/root", root->pw_dir);
   EXPECT_EQ(nullptr, Posix_Getpwnam("no-such-user-here"));
   EXPECT_EQ(nullptr, Posix_Getpwuid(0x7FFFFFF0));
}

TEST(Posix, GetenvKeepsItsValuesAlive) {
   setenv("TREVALO_POSIX_TEST", "one", 1);
   const char* first = Posix_Getenv("TREVALO_POSIX_TEST");
   ASSERT_NE(nullptr, first);
   EXPECT_STREQ("one", first);
   EXPECT_EQ(first, Posix_Getenv("TREVALO_POSIX_TEST"));  // unchanged: the same pointer

   setenv("TREVALO_POSIX_TEST", "two", 1);
   const char* second = Posix_Getenv("TREVALO_POSIX_TEST");
   EXPECT_STREQ("two", second);
   EXPECT_STREQ("one", first);  // still readable after one change
   EXPECT_NE(first, second);

   unsetenv("TREVALO_POSIX_TEST_UNSET");
   EXPECT_EQ(nullptr, Posix_Getenv("TREVALO_POSIX_TEST_UNSET"));
   // The earlier miss must not have been remembered, so a variable set afterwards is found.
   setenv("TREVALO_POSIX_TEST_UNSET", "now", 1);
   EXPECT_STREQ("now", Posix_Getenv("TREVALO_POSIX_TEST_UNSET"));
   errno = 0;
   EXPECT_EQ(nullptr, Posix_Getenv("bad\xFF"));
   EXPECT_EQ(EINVAL, errno);
}

TEST(Posix, GetenvFromManyThreads) {
   setenv("TREVALO_POSIX_SHARED", "value", 1);
   std::vector<std::thread> threads;
   // One slot for each thread, sized beforehand, so the threads write without a lock and the
   // elements never move.
   std::vector<const char*> seen(8);
   for (int t = 0; t < 8; t++) {
      threads.emplace_back([t, &seen] {
         for (int i = 0; i < 200; i++) {
            seen[t] = Posix_Getenv("TREVALO_POSIX_SHARED");
         }
      });
   }
   for (auto& thread : threads) {
      thread.join();
   }
   for (const char* value : seen) {
      // Pointers are compared, not texts: whichever thread stored the value first, all the others
      // must have been given that same copy.
      EXPECT_EQ(seen[0], value);
   }
   EXPECT_STREQ("value", seen[0]);
}

// With a current code set other than UTF-8, names are converted both ways.
// The code set is fixed once a process has looked at it, so this runs in a
// fresh copy of the test program.
TEST(PosixChild, Latin1Names) {
   const char* dir = getenv("TREVALO_POSIX_CHILD_DIR");
   if (dir == nullptr) {
      GTEST_SKIP() << "run by NamesFollowTheCurrentCodeSet";
   }
   std::string base(dir);
   std::string name = base + "/caf\xC3\xA9";
   int fd = Posix_Open(name.c_str(), O_CREAT | O_WRONLY, 0600);
   ASSERT_GE(fd, 0);
   close(fd);
   EXPECT_TRUE(Exists(base + "/caf\xE9"));  // the Latin-1 byte on disk
   // The target is written as a raw Latin-1 byte, so reading it back tests the conversion towards
   // UTF-8.
   ASSERT_EQ(0, symlink("caf\xE9", (base + "/link").c_str()));
   char* target = Posix_ReadLink((base + "/link").c_str());
   EXPECT_STREQ("caf\xC3\xA9", target);
   free(target);
   errno = 0;
   EXPECT_EQ(-1, Posix_Open((base + "/\xE2\x82\xAC").c_str(), O_CREAT | O_WRONLY, 0600));
   EXPECT_EQ(EINVAL, errno);  // no euro sign in Latin-1
}

TEST_F(PosixTest, NamesFollowTheCurrentCodeSet) {
   pid_t child = fork();
   if (child == 0) {
      // Set before the exec so that the new program finds it at its first look at the code set. A
      // fork alone would inherit whatever this process had already settled.
      setenv("G_FILENAME_ENCODING", "ISO-8859-1", 1);
      setenv("TREVALO_POSIX_CHILD_DIR", _dir.c_str(), 1);
      execl("/proc/self/exe", "test", "--gtest_filter=PosixChild.Latin1Names", (char*)nullptr);
      // Reached only when the exec fails; the parent then sees a status other than 0.
      _exit(127);
   }
   int status = 0;
   waitpid(child, &status, 0);
   ASSERT_TRUE(WIFEXITED(status));
   EXPECT_EQ(0, WEXITSTATUS(status));
   // The exit status is not enough, because a skipped test also ends with 0. The file with the
   // Latin-1 name proves that the child really ran.
   EXPECT_TRUE(Exists(Path("caf\xE9")));
}

}  // namespace
