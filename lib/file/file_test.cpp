/*
 * Runs the File_ functions against the real file system: rotation, copying and moving, deletion
 * through links, replacement, path splitting, temporary files and the private temporary directory.
 * The tests create their inputs with Write inside a TempDir, then check both the returned values
 * and what is left on disk through Names and ReadAll. Resetting the message list after failed
 * copies and replacements keeps one check's messages out of the next. The last two tests need root
 * and point TMPDIR at their own directory through SafeTmpDirIn; one of them forks so that the call
 * runs as another user.
 */
#include "lib/file/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/file/fileIO.h"
#include "lib/misc/msg.h"
#include "testing/tempDir.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, just like an empty file, so a match with
// non-empty text also proves that the file exists.
std::string ReadAll(const std::string& path) {
   std::ifstream in(path, std::ios::binary);
   std::stringstream text;
   text << in.rdbuf();
   return text.str();
}

// The temporary stream is closed at the end of the statement, so the text has left the stream's
// buffer before the next call looks at the file. An existing file is truncated.
void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Bare names of the direct entries, subdirectories included. The set makes comparisons independent
// of the order in which the directory is read.
std::set<std::string> Names(const std::string& directory) {
   std::set<std::string> names;
   for (const auto& entry : fs::directory_iterator(directory)) {
      names.insert(entry.path().filename().string());
   }
   return names;
}

TEST(File, RotateByRenameKeepsNumberedCopies) {
   TrevaloTesting::TempDir dir;
   std::string path = dir / "x.log";
   Write(path, "current");
   Write(dir / "x-0.log", "zero");
   Write(dir / "x-1.log", "one");
   char* newName = nullptr;
   // With two copies to keep, 1 is the highest number: "one" is dropped, "zero" moves from x-0 to
   // x-1 and the current file becomes x-0. The new name is the caller's to free.
   File_Rotate(path.c_str(), 2, false, &newName);
   ASSERT_NE(nullptr, newName);
   EXPECT_EQ(dir / "x-0.log", newName);
   free(newName);
   EXPECT_EQ((std::set<std::string>{"x-0.log", "x-1.log"}), Names(dir.Path()));
   EXPECT_EQ("current", ReadAll(dir / "x-0.log"));
   EXPECT_EQ("zero", ReadAll(dir / "x-1.log"));

   // Nothing to rotate: no new name.
   File_Rotate(path.c_str(), 2, false, &newName);
   // The pointer still held the freed name from the first rotation, so this also checks that the
   // call writes null instead of leaving the argument alone.
   EXPECT_EQ(nullptr, newName);
   EXPECT_EQ("current", ReadAll(dir / "x-1.log"));

   // A dot in a directory name is not an extension.
   fs::create_directory(dir / "logs.d");
   Write(dir / "logs.d/app", "a");
   File_Rotate((dir / "logs.d/app").c_str(), 3, false, nullptr);
   // Splitting at the last dot of the whole path would have put the number into the directory
   // name. Without an extension it goes to the end of the file name.
   EXPECT_EQ((std::set<std::string>{"app-0"}), Names(dir / "logs.d"));
}

TEST(File, RotateByRenumberTakesTheNextNumber) {
   TrevaloTesting::TempDir dir;
   std::string path = dir / "x.log";
   Write(path, "current");
   Write(dir / "x-3.log", "three");
   Write(dir / "x-7.log", "seven");
   Write(dir / "x-a.log", "not numbered");
   Write(dir / "y-1.log", "another file");
   char* newName = nullptr;
   // In this mode existing copies keep their numbers and the file takes the highest one plus one:
   // with 3 and 7 present it becomes x-8. Two copies are kept, so x-3 goes while x-7 and x-8 stay.
   File_Rotate(path.c_str(), 2, true, &newName);
   ASSERT_NE(nullptr, newName);
   EXPECT_EQ(dir / "x-8.log", newName);
   free(newName);
   // x-a has no number and y-1 has another base name, so neither counts towards the limit and
   // neither is deleted.
   EXPECT_EQ((std::set<std::string>{"x-7.log", "x-8.log", "x-a.log", "y-1.log"}),
             Names(dir.Path()));
   EXPECT_EQ("current", ReadAll(dir / "x-8.log"));

   std::string fresh = dir / "fresh";
   Write(fresh, "f");
   File_Rotate(fresh.c_str(), 5, true, &newName);
   // Without numbered copies this mode starts at 1, while rotation by rename starts at 0.
   EXPECT_EQ(dir / "fresh-1", newName);
   free(newName);
}

TEST(File, CopyMoveAndTreeDeletion) {
   TrevaloTesting::TempDir dir;
   std::string source = dir / "source";
   Write(source, std::string(20000, 'c'));  // more than one copy block
   std::string copy = dir / "copy";
   EXPECT_TRUE(File_Copy(source.c_str(), copy.c_str(), false));
   EXPECT_EQ(ReadAll(source), ReadAll(copy));
   // Without overwrite an existing destination stays as it is.
   Write(copy, "mine");
   EXPECT_FALSE(File_Copy(source.c_str(), copy.c_str(), false));
   EXPECT_EQ("mine", ReadAll(copy));
   // The refused copy left its text in the message list. The localized string is freed here, and
   // the list is reset so that later checks don't see it.
   char* messages = Msg_LocalizeList(Msg_GetMsgList());
   EXPECT_EQ("Unable to create a new '" + copy + "' file: The file already exists.\n\n",
             std::string(messages));
   free(messages);
   Msg_Reset(false);
   EXPECT_TRUE(File_Copy(source.c_str(), copy.c_str(), true));
   EXPECT_EQ(20000u, ReadAll(copy).size());
   EXPECT_FALSE(File_Copy((dir / "none").c_str(), copy.c_str(), true));
   Msg_Reset(false);

   bool renamed = false;
   std::string moved = dir / "moved";
   // Both names lie in the same directory, so a rename is enough, and the flag reports it. Success
   // is also expected to leave errno at 0.
   EXPECT_TRUE(File_Move(copy.c_str(), moved.c_str(), &renamed));
   EXPECT_TRUE(renamed);
   EXPECT_EQ(0, errno);
   EXPECT_FALSE(File_Exists(copy.c_str()));

   // Across file systems a move copies and deletes.
   if (access("/dev/shm", W_OK) == 0) {
      // /dev/shm is usually a mount of its own, where a rename from elsewhere fails. The process
      // id keeps parallel runs apart, and the file is unlinked by hand because it lies outside the
      // TempDir.
      std::string shm = "/dev/shm/trevalo-move-" + std::to_string(getpid());
      EXPECT_TRUE(File_Move(moved.c_str(), shm.c_str(), &renamed));
      EXPECT_FALSE(renamed);
      EXPECT_FALSE(File_Exists(moved.c_str()));
      EXPECT_EQ(20000u, ReadAll(shm).size());
      unlink(shm.c_str());
   }

   std::string tree = dir / "tree";
   char* topmost = nullptr;
   EXPECT_TRUE(File_CreateDirectoryHierarchy((tree + "/a/b/c").c_str(), &topmost));
   // The topmost name is the first directory that had to be created. Neither tree nor anything
   // below it existed, so it is tree and not its parent.
   EXPECT_EQ(tree, topmost);
   free(topmost);
   Write(tree + "/a/file", "f");
   Write(tree + "/a/b/c/deep", "d");
   std::string outside = dir / "outside";
   Write(outside, "keep");
   ASSERT_EQ(0, symlink(outside.c_str(), (tree + "/a/b/link").c_str()));
   EXPECT_TRUE(File_DeleteDirectoryTree(tree.c_str()));
   EXPECT_FALSE(File_Exists(tree.c_str()));
   EXPECT_EQ("keep", ReadAll(outside));  // a link in the tree goes, its target stays
   EXPECT_TRUE(File_DeleteDirectoryTree(tree.c_str()));  // missing: deleted already
}

TEST(File, DeletionThroughLinks) {
   TrevaloTesting::TempDir dir;
   std::string target = dir / "target";
   Write(target, "t");
   fs::create_directory(dir / "sub");
   std::string link = dir / "sub/link";
   // A relative target is relative to the link, not to the working directory.
   ASSERT_EQ(0, symlink("../target", link.c_str()));
   // Seen from sub, ../target is the target file in dir. File_Unlink follows the link and removes
   // both the file and the link.
   EXPECT_EQ(0, File_Unlink(link.c_str()));
   EXPECT_FALSE(File_IsSymLink(link.c_str()));
   EXPECT_FALSE(File_Exists(target.c_str()));

   ASSERT_EQ(0, symlink((dir / "gone").c_str(), link.c_str()));
   EXPECT_EQ(0, FileDeletion(link.c_str(), true));  // dangling: the link goes
   EXPECT_FALSE(File_IsSymLink(link.c_str()));

   Write(target, "t");
   ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
   // With false only the link is removed, and the file it points to survives.
   EXPECT_EQ(0, FileDeletion(link.c_str(), false));
   EXPECT_TRUE(File_Exists(target.c_str()));

   // The error conventions differ: File_Unlink returns -1 and sets errno, File_UnlinkIfExists
   // counts a missing file as success, and FileDeletion returns the error code itself.
   EXPECT_EQ(-1, File_Unlink((dir / "none").c_str()));
   EXPECT_EQ(ENOENT, errno);
   EXPECT_EQ(0, File_UnlinkIfExists((dir / "none").c_str()));
   EXPECT_EQ(EFAULT, FileDeletion(nullptr, true));
}

TEST(File, ReplaceCarriesThePermissions) {
   TrevaloTesting::TempDir dir;
   std::string old = dir / "config";
   std::string fresh = dir / "config.tmp";
   Write(old, "old");
   ASSERT_EQ(0, chmod(old.c_str(), 0600));
   Write(fresh, "new");
   ASSERT_EQ(0, chmod(fresh.c_str(), 0644));
   // The new content takes over the old name but also the old mode: 0600 wins over the 0644 of
   // config.tmp, so replacing a private file does not open it to other users.
   EXPECT_TRUE(File_Replace(old.c_str(), fresh.c_str()));
   EXPECT_EQ(0, errno);
   EXPECT_EQ("new", ReadAll(old));
   struct stat st;
   ASSERT_EQ(0, stat(old.c_str(), &st));
   EXPECT_EQ(0600u, st.st_mode & 0777);
   EXPECT_FALSE(File_Exists(fresh.c_str()));

   EXPECT_FALSE(File_Replace(old.c_str(), fresh.c_str()));  // nothing to rename
   char* messages = Msg_LocalizeList(Msg_GetMsgList());
   // The missing new file is noticed while the permissions are carried over, so the message speaks
   // of them and not of a rename. A position of 0 means that the text starts with these words.
   EXPECT_EQ(0u, std::string(messages).find("Failed to duplicate file permissions from"));
   free(messages);
   Msg_Reset(false);
   EXPECT_FALSE(File_Replace(nullptr, fresh.c_str()));
   EXPECT_EQ(EFAULT, errno);
}

TEST(File, PathNamesAndListing) {
   struct Case {
      const char* path;
      const char* directory;
      const char* base;
   };
   // A trailing slash leaves the base empty. A name directly under the root gives an empty
   // directory, the same as a bare name, so the result does not tell the two apart.
   const Case cases[] = {
      {"/a/b/", "/a/b", ""}, {"name", "", "name"}, {"/name", "", "name"}, {"a//b", "a", "b"},
   };
   for (const Case& c : cases) {
      char* directory = nullptr;
      char* base = nullptr;
      File_GetPathName(c.path, &directory, &base);
      EXPECT_STREQ(c.directory, directory) << c.path;
      EXPECT_STREQ(c.base, base) << c.path;
      free(directory);
      free(base);
   }
   char* collapsed = FileCollapseSlashes("//a///b/");
   EXPECT_STREQ("/a/b/", collapsed);
   free(collapsed);
   // For a path that does not exist only the repeated slash goes; the ".." stays unresolved.
   char* full = File_FullPath("/no/such//dir/../x");
   EXPECT_STREQ("/no/such/dir/../x", full);
   free(full);
   char* stripped = strdup("/top");
   EXPECT_EQ(0, FileStripLastComponent(&stripped));
   EXPECT_STREQ("/", stripped);
   // The root has no component left to strip, so the second call reports failure, and the string
   // still has to be freed.
   EXPECT_NE(0, FileStripLastComponent(&stripped));
   free(stripped);

   TrevaloTesting::TempDir dir;
   char** names = nullptr;
   EXPECT_EQ(0, File_ListDirectory(dir.Path().c_str(), &names));
   // An empty directory gives a count of 0 but still an array, which the caller frees. A null
   // list, as below, asks for the count alone.
   ASSERT_NE(nullptr, names);
   free(names);
   Write(dir / "one", "1");
   EXPECT_EQ(1, File_ListDirectory(dir.Path().c_str(), nullptr));
   EXPECT_EQ(-1, File_ListDirectory((dir / "none").c_str(), nullptr));
   EXPECT_EQ(ENOENT, errno);
   // Capacity is answered even for a path that does not exist, while the free space of a missing
   // path is -1.
   EXPECT_GT(File_GetCapacity((dir / "no/such/file").c_str()), 0);
   EXPECT_GT(File_GetFreeSpace(dir.Path().c_str(), true), 0);
   EXPECT_EQ(-1, File_GetFreeSpace((dir / "no/such").c_str(), true));
   FileData data;
   EXPECT_EQ(0, FileAttributes((dir / "one").c_str(), &data));
   EXPECT_EQ(FILE_TYPE_REGULAR, data.fileType);
   EXPECT_EQ(1, data.fileSize);
}

TEST(File, TemporaryFilesHaveOddNumbers) {
   TrevaloTesting::TempDir dir;
   char* path = nullptr;
   int fd = File_MakeTempEx(dir.Path().c_str(), "pre", &path);
   ASSERT_GE(fd, 0);
   close(fd);
   std::string name = fs::path(path).filename().string();
   EXPECT_EQ(0u, name.find("pre"));
   // The three letters of the prefix are skipped and the rest is read as a number: pre41 would
   // give 41, and 41 % 2 is 1.
   EXPECT_EQ(1, std::stoul(name.substr(3)) % 2);
   struct stat st;
   ASSERT_EQ(0, stat(path, &st));
   EXPECT_EQ(0600u, st.st_mode & 0777);
   free(path);

   fd = File_MakeTemp((dir / "tag").c_str(), &path);
   ASSERT_GE(fd, 0);
   close(fd);
   // The directory part of the argument decides where the file goes.
   EXPECT_EQ(dir.Path(), fs::path(path).parent_path().string());
   free(path);
   EXPECT_EQ(-1, FileMakeTempEx2(nullptr, true, nullptr, nullptr, &path));
   EXPECT_EQ(EFAULT, errno);
}

// The private temporary directory of the effective user under base, with
// the checks run in a child (so a child may drop to another user).
std::string SafeTmpDirIn(const std::string& base) {
   const char* saved = getenv("TMPDIR");
   // Copied because setenv may invalidate the string getenv returned. Afterwards saved is only
   // tested for null, which tells an unset variable from an empty one.
   std::string previous = saved != nullptr ? saved : "";
   setenv("TMPDIR", base.c_str(), 1);
   char* found = File_GetSafeTmpDir(false);
   if (saved != nullptr) {
      setenv("TMPDIR", previous.c_str(), 1);
   } else {
      unsetenv("TMPDIR");
   }
   std::string out = found != nullptr ? found : "";
   free(found);
   return out;
}

// Uses lstat so that a link to a proper directory does not pass. The mask 07777 takes in the
// setuid, setgid and sticky bits, which must be clear too. A failed ASSERT leaves only this
// helper, not the calling test.
void ExpectPrivate(const std::string& path, uid_t owner) {
   struct stat st;
   ASSERT_EQ(0, lstat(path.c_str(), &st)) << path;
   EXPECT_TRUE(S_ISDIR(st.st_mode));
   EXPECT_EQ(owner, st.st_uid);
   EXPECT_EQ(0700u, st.st_mode & 07777);
}

TEST(File, SafeTemporaryDirectoryAsRoot) {
   if (geteuid() != 0) GTEST_SKIP() << "needs root";
   // The directory found is cached for the process while it stays
   // acceptable, so each case ends by removing its base.
   {
      TrevaloTesting::TempDir dir;
      std::string expected = dir / "tamsic-root";
      EXPECT_EQ(expected, SafeTmpDirIn(dir.Path()));
      ExpectPrivate(expected, 0);
      // The second call must settle on the same directory instead of making another.
      EXPECT_EQ(expected, SafeTmpDirIn(dir.Path()));
   }
   {
      // A file where the plain name should be: a random name is made.
      TrevaloTesting::TempDir dir;
      Write(dir / "tamsic-root", "squatter");
      std::string found = SafeTmpDirIn(dir.Path());
      EXPECT_EQ(0u, found.find(dir / "tamsic-root-")) << found;
      ExpectPrivate(found, 0);
   }
   {
      // A loose directory there: an existing private one with the prefix wins.
      TrevaloTesting::TempDir dir;
      fs::create_directory(dir / "tamsic-root");
      // Set explicitly because the umask affects the mode of a created directory. Root owns this
      // one, but 0755 lets others in, so it is refused.
      chmod((dir / "tamsic-root").c_str(), 0755);
      fs::create_directory(dir / "tamsic-root-77");
      chmod((dir / "tamsic-root-77").c_str(), 0700);
      EXPECT_EQ(dir / "tamsic-root-77", SafeTmpDirIn(dir.Path()));
   }
   {
      // A link in its place is not taken either.
      TrevaloTesting::TempDir dir;
      fs::create_directory(dir / "elsewhere");
      chmod((dir / "elsewhere").c_str(), 0700);
      // The directory behind the link has the right owner and mode, so the link itself is the only
      // ground for refusing it.
      ASSERT_EQ(0, symlink((dir / "elsewhere").c_str(), (dir / "tamsic-root").c_str()));
      std::string found = SafeTmpDirIn(dir.Path());
      EXPECT_EQ(0u, found.find(dir / "tamsic-root-")) << found;
   }
}

TEST(File, SafeTemporaryDirectoryAsNobody) {
   if (geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
   struct passwd* nobody = getpwnam("nobody");
   if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
   uid_t uid = nobody->pw_uid;
   gid_t gid = nobody->pw_gid;
   TrevaloTesting::TempDir dir;
   // The mode usual for /tmp: nobody can create entries here, while the sticky bit keeps it from
   // removing root's.
   ASSERT_EQ(0, chmod(dir.Path().c_str(), 01777));
   // root's directory of the same name pattern is not nobody's.
   fs::create_directory(dir / "tamsic-nobody");
   chmod((dir / "tamsic-nobody").c_str(), 0700);

   int pipeFds[2];
   ASSERT_EQ(0, pipe(pipeFds));
   // A process that gives up root with setuid cannot take it back, so a child does it and sends
   // the path through the pipe.
   pid_t child = fork();
   ASSERT_GE(child, 0);
   if (child == 0) {
      close(pipeFds[0]);
      // The group goes first, since after setuid the process may no longer change it. Leaving by
      // _exit skips destructors and test reporting, so the child does not delete the parent's
      // TempDir. Status 2 means that the switch failed, 3 that the path was not written in full.
      if (setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
      std::string found = SafeTmpDirIn(dir.Path());
      ssize_t written = write(pipeFds[1], found.data(), found.size());
      _exit(written == (ssize_t)found.size() ? 0 : 3);
   }
   // If the parent kept its write end open, the read below would never see the end of the pipe
   // when the child writes nothing.
   close(pipeFds[1]);
   char buffer[4096];
   ssize_t length = read(pipeFds[0], buffer, sizeof buffer);
   close(pipeFds[0]);
   int status = 0;
   waitpid(child, &status, 0);
   ASSERT_TRUE(WIFEXITED(status));
   ASSERT_EQ(0, WEXITSTATUS(status));
   std::string found(buffer, length > 0 ? (size_t)length : 0);
   EXPECT_EQ(0u, found.find(dir / "tamsic-nobody-")) << found;
   ExpectPrivate(found, uid);
}

}  // namespace
