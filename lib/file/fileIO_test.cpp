/*
 * Exercises the file layer against real files in temporary directories, checking results, errno,
 * log lines and what is left on disk. Most cases go through a FileIODescriptor that is opened,
 * used and closed, then look at the path by other means such as stat or a stream. Log lines reach
 * the shared vector through Collect, so a test that reads them installs the collector, clears the
 * vector and removes the collector again. Tests that depend on settings or pool state fixed once
 * per process run their body in a fresh process.
 */
#include "lib/file/fileIO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "lib/config/preference.h"
#include "lib/dict/dictionary.h"
#include "lib/file/fileIOInternal.h"
#include "lib/log/log.h"
#include "testing/deathTest.h"
#include "testing/tempDir.h"

namespace {

std::vector<std::string> logged;
// Drops the first argument and keeps the text with its newline, which is why the expected lines
// end in one.
void Collect(int, const char* line) { logged.emplace_back(line); }

// Reads through a standard stream, so the check does not depend on the layer under test. A missing
// file gives an empty string.
std::string ReadAll(const std::string& path) {
   std::ifstream in(path, std::ios::binary);
   std::stringstream text;
   text << in.rdbuf();
   return text.str();
}

TEST(FileIO, ResultCodesAndMessages) {
   struct Row {
      FileIOResult code;
      int error;  // an errno that maps to it, 0 for none
      const char* message;
   };
   const Row table[] = {
      {FIO_SUCCESS, 0, "@&!*@*@(msg.fileio.success)Success"},
      {FIO_CANCELLED, 0, "@&!*@*@(msg.fileio.cancel)The operation was canceled by the user"},
      {FIO_ERROR, EIO, "@&!*@*@(msg.fileio.generic)Error"},
      {FIO_EXISTS, EEXIST, "@&!*@*@(msg.fileio.exists)The file already exists"},
      {FIO_LOCK_FAILED, 0, "@&!*@*@(msg.fileio.lock)Failed to lock the file"},
      {FIO_EOF, 0, "@&!*@*@(msg.fileio.eof)Tried to read beyond the end of the file"},
      {FIO_NOT_FOUND, ENOENT, "@&!*@*@(msg.fileio.notfound)Could not find the file"},
      {FIO_NO_PERMISSION, EACCES,
       "@&!*@*@(msg.fileio.noPerm)Insufficient permission to access the file"},
      {FIO_NAME_TOO_LONG, ENAMETOOLONG, "@&!*@*@(msg.fileio.namelong)The file name is too long"},
      {FIO_FILE_TOO_LARGE, EFBIG, "@&!*@*@(msg.fileio.fBig)The file is too large"},
      {FIO_NO_SPACE, ENOSPC, "@&!*@*@(msg.fileio.noSpc)There is no space left on the device"},
      {FIO_QUOTA, EDQUOT, "@&!*@*@(msg.fileio.dQuot)There is no space left on the device"},
   };
   Log_SetOutputFunction(Collect);
   for (const Row& row : table) {
      EXPECT_STREQ(row.message, FileIO_MsgError(row.code));
      // The first ')' ends the message id, so the expected English text is found without a second
      // table.
      EXPECT_STREQ(strchr(row.message, ')') + 1, FileIO_ErrorEnglish(row.code));
      if (row.error != 0) {
         EXPECT_EQ(row.code, FileIOErrno2Result(row.error)) << row.error;
      }
   }
   // The EIO row above has already logged an unexpected errno, which would otherwise take the
   // place of logged[0].
   logged.clear();
   // 13 lies just above the end marker and -1 below the first code, so both sides of the range
   // check are met.
   EXPECT_STREQ("@&!*@*@(msg.fileio.unknown)Unknown error", FileIO_MsgError((FileIOResult)13));
   EXPECT_STREQ("Unknown error", FileIO_ErrorEnglish((FileIOResult)-1));
   ASSERT_FALSE(logged.empty());
   EXPECT_EQ("FileIO_MsgError: bad code 13\n", logged[0]);
   logged.clear();
   FileIOErrno2Result(EIO);
   // Comparing the whole vector also proves that one call logs exactly one line.
   EXPECT_EQ((std::vector<std::string>{"FileIOErrno2Result: Unexpected errno=5, " +
                                       std::string(strerror(EIO)) + "\n"}),
             logged);
   Log_SetOutputFunction(nullptr);
}

TEST(FileIODeathTest, TheEndMarkerHasNoMessage) {
   // The call ends the process, so it runs in a child; the pattern ties the message to the source
   // file that raised it.
   EXPECT_DEATH(FileIO_MsgError(FIO_RESULT_LIMIT), "NOT_IMPLEMENTED .*fileIOResult.cpp");
}

TEST(FileIO, OpenReadWriteAndFailedOpens) {
   TrevaloTesting::TempDir dir;
   std::string path = dir / "data";
   FileIODescriptor file;
   ASSERT_EQ(FIO_SUCCESS, FileIO_Create(&file, path.c_str(), FIO_READ | FIO_WRITE,
                                        FIO_CREATE_NEW, 0640));
   EXPECT_STREQ(path.c_str(), FileIO_Filename(&file));
   size_t moved = 0;
   EXPECT_EQ(FIO_SUCCESS, FileIO_Write(&file, "hello world", 11, &moved));
   EXPECT_EQ(11u, moved);
   EXPECT_EQ(11, FileIO_GetSize(&file));
   EXPECT_EQ(6, FileIO_Seek(&file, 6, FIO_SEEK_BEGIN));
   char buffer[16] = {};
   // Ten bytes are asked for at offset 6 of 11, so five arrive. The short read is reported as
   // FIO_EOF, yet the count and the data are valid; the zeroed buffer supplies the terminator for
   // the comparison.
   EXPECT_EQ(FIO_EOF, FileIO_Read(&file, buffer, 10, &moved));
   EXPECT_EQ(5u, moved);
   EXPECT_STREQ("world", buffer);
   EXPECT_TRUE(FileIO_Truncate(&file, 5));
   EXPECT_EQ(0, FileIO_Sync(&file));
   EXPECT_EQ(0, FileIO_Close(&file));
   EXPECT_FALSE(FileIO_IsValid(&file));
   EXPECT_EQ("hello", ReadAll(path));
   struct stat st;
   ASSERT_EQ(0, stat(path.c_str(), &st));
   // The requested mode passes through the process umask, so the expected value must be masked as
   // well.
   EXPECT_EQ(0640u & ~TrevaloTesting::CurrentUmask(), st.st_mode & 0777);

   // Creating what exists fails and leaves the record closed.
   EXPECT_EQ(FIO_EXISTS,
             FileIO_Open(&file, path.c_str(), FIO_READ | FIO_WRITE, FIO_CREATE_NEW));
   EXPECT_EQ(-1, file.fd);
   EXPECT_EQ(nullptr, file.name);
   EXPECT_EQ(FIO_NOT_FOUND,
             FileIO_Open(&file, (dir / "missing").c_str(), FIO_READ, FIO_OPEN_EXISTING));
   // The result code alone is coarse, so errno must still hold the cause after the failed open has
   // tidied up.
   EXPECT_EQ(ENOENT, errno);
   EXPECT_EQ(FIO_ERROR, FileIO_Open(&file, nullptr, FIO_READ, FIO_OPEN_EXISTING));
   EXPECT_EQ(EFAULT, errno);

   // No following of a link with FIO_NOFOLLOW.
   std::string link = dir / "link";
   ASSERT_EQ(0, symlink(path.c_str(), link.c_str()));
   EXPECT_EQ(FIO_ERROR, FileIO_Open(&file, link.c_str(), FIO_READ | FIO_NOFOLLOW,
                                    FIO_OPEN_EXISTING));
   // ELOOP has no result code of its own and arrives as FIO_ERROR; errno is what tells it from
   // other failures.
   EXPECT_EQ(ELOOP, errno);

   // Deleted right after the open, readable through the descriptor.
   ASSERT_EQ(FIO_SUCCESS, FileIO_Open(&file, path.c_str(), FIO_READ | FIO_UNLINK_AFTER_OPEN,
                                      FIO_OPEN_EXISTING));
   // The name is already gone while the descriptor is open; on POSIX systems the data lives until
   // the last descriptor closes.
   EXPECT_NE(0, access(path.c_str(), F_OK));
   EXPECT_EQ(FIO_SUCCESS, FileIO_Read(&file, buffer, 5, &moved));
   EXPECT_EQ(0, FileIO_Close(&file));
}

TEST(FileIO, CloseReportsAFailedClose) {
   TrevaloTesting::TempDir dir;
   std::string path = dir / "locked";
   FileIODescriptor file;
   ASSERT_EQ(FIO_SUCCESS, FileIO_Open(&file, path.c_str(), FIO_READ | FIO_WRITE | FIO_LOCK_AUTO,
                                      FIO_OPEN_OR_CREATE));
   EXPECT_TRUE(std::ifstream(path + ".lck").good() || access((path + ".lck").c_str(), F_OK) == 0);
   close(file.fd);  // the descriptor is gone behind the layer's back
   // Close returns 1 on failure, and EBADF must survive the unlocking that goes with it. The
   // record ends up closed and without a lock token even so.
   EXPECT_EQ(1, FileIO_Close(&file));
   EXPECT_EQ(EBADF, errno);
   EXPECT_FALSE(FileIO_IsValid(&file));
   EXPECT_EQ(nullptr, file.lockToken);
   EXPECT_NE(0, access((path + ".lck").c_str(), F_OK));  // the lock went anyway

   // CloseAndUnlink deletes only after a clean close.
   ASSERT_EQ(FIO_SUCCESS, FileIO_Open(&file, path.c_str(), FIO_WRITE, FIO_OPEN_EXISTING));
   // False means success here: the return value tells whether something failed.
   EXPECT_FALSE(FileIO_CloseAndUnlink(&file));
   EXPECT_NE(0, access(path.c_str(), F_OK));
   std::ofstream(path) << "x";
   ASSERT_EQ(FIO_SUCCESS, FileIO_Open(&file, path.c_str(), FIO_WRITE, FIO_OPEN_EXISTING));
   close(file.fd);
   // With the descriptor already closed the close fails, so the file must still be there
   // afterwards.
   EXPECT_TRUE(FileIO_CloseAndUnlink(&file));
   EXPECT_EQ(0, access(path.c_str(), F_OK));
}

TEST(FileIO, WriteToAFullDeviceEnds) {
   FileIODescriptor file;
   ASSERT_EQ(FIO_SUCCESS, FileIO_Open(&file, "/dev/full", FIO_WRITE, FIO_OPEN_EXISTING));
   // A start value that no correct call leaves behind: the failed write has to set the count to 0
   // itself.
   size_t moved = 99;
   EXPECT_EQ(FIO_NO_SPACE, FileIO_Write(&file, "abc", 3, &moved));
   EXPECT_EQ(0u, moved);
   EXPECT_EQ(0, FileIO_Close(&file));
}

TEST(FileIO, LockBitsOnThisPlatform) {
   TrevaloTesting::TempDir dir;
   std::string path = dir / "file";
   // The automatic choice becomes advisory locking, and the unrelated FIO_READ bit has to come
   // through unchanged.
   EXPECT_EQ(FIO_LOCK_ADVISORY | FIO_READ, FileIOResolveLockBits(FIO_LOCK_AUTO | FIO_READ));
   EXPECT_EQ(FIO_LOCK_MANDATORY, FileIOResolveLockBits(FIO_LOCK_MANDATORY_ALIAS));
   FileIODescriptor file;
   // Mandatory locking does not exist here: the open takes no lock, a lock
   // request for it fails.
   ASSERT_EQ(FIO_SUCCESS, FileIO_Open(&file, path.c_str(), FIO_WRITE | FIO_LOCK_MANDATORY,
                                      FIO_OPEN_OR_CREATE));
   EXPECT_NE(0, access((path + ".lck").c_str(), F_OK));
   EXPECT_EQ(FIO_LOCK_FAILED, FileIO_Lock(&file, FIO_LOCK_MANDATORY));
   EXPECT_EQ(0, FileIO_Close(&file));

   // Two exclusive opens: the second gives up after 2.5 s.
   FileIODescriptor first;
   ASSERT_EQ(FIO_SUCCESS, FileIO_Open(&first, path.c_str(), FIO_WRITE | FIO_LOCK_AUTO,
                                      FIO_OPEN_EXISTING));
   Log_SetOutputFunction(Collect);
   logged.clear();
   auto start = std::chrono::steady_clock::now();
   FileIODescriptor second;
   // Both opens come from one process. The lock belongs to the open file and not to the process,
   // so the second one has to wait and fail.
   EXPECT_EQ(FIO_LOCK_FAILED, FileIO_Open(&second, path.c_str(), FIO_WRITE | FIO_LOCK_AUTO,
                                          FIO_OPEN_EXISTING));
   double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
   // Only a lower bound is checked, so a slow machine cannot fail the test.
   EXPECT_GE(seconds, 2.4);
   EXPECT_FALSE(FileIO_IsValid(&second));
   EXPECT_EQ(nullptr, second.name);
   bool warned = false;
   // Other messages may be collected during the wait, so the expected line is searched for instead
   // of taken by position.
   for (const std::string& line : logged) {
      warned |= line == "FILE: FileIO_Lock on '" + path + "' failed: Lock timed out\n";
   }
   EXPECT_TRUE(warned);
   Log_SetOutputFunction(nullptr);
   EXPECT_EQ(0, FileIO_Close(&first));
   EXPECT_NE(0, access((path + ".lck").c_str(), F_OK));
}

// Writes bytes through count vectors of the given length at an offset and
// reads them back through differently cut vectors.
void RoundTrip(FileIODescriptor* file, size_t count, size_t length, uint64_t offset) {
   std::vector<std::string> pieces(count);
   std::vector<struct iovec> out(count);
   std::string all;
   for (size_t i = 0; i < count; i++) {
      pieces[i].assign(length, (char)('a' + (i % 26)));
      // The digit marks where a piece starts and the letter which piece it is, so swapped or
      // shifted pieces show up in the comparison.
      pieces[i][0] = (char)('0' + (i % 10));
      out[i] = {pieces[i].data(), length};
      all += pieces[i];
   }
   ASSERT_EQ(FIO_SUCCESS, FileIO_Pwritev(file, out.data(), (int)count, offset, all.size()));
   std::string back(all.size(), '\0');
   // Cuts away from the borders of the written pieces: 2 pieces of 10 bytes are read back as 6, 1
   // and 13 bytes.
   size_t cut = all.size() / 3;
   struct iovec in[3] = {{back.data(), cut},
                         {back.data() + cut, 1},
                         {back.data() + cut + 1, all.size() - cut - 1}};
   ASSERT_EQ(FIO_SUCCESS, FileIO_Preadv(file, in, 3, offset, all.size()));
   EXPECT_EQ(all, back) << count << " x " << length;
}

TEST(FileIO, VectoredTransfersRoundTripAcrossTheCoalescingThreshold) {
   TrevaloTesting::TempDir dir;
   std::string path = dir / "vectors";
   FileIODescriptor file;
   ASSERT_EQ(FIO_SUCCESS, FileIO_Create(&file, path.c_str(), FIO_READ | FIO_WRITE,
                                        FIO_CREATE_NEW, 0600));
   RoundTrip(&file, 1, 100, 0);       // one vector: direct
   RoundTrip(&file, 2, 10, 7);        // few and small
   RoundTrip(&file, 5, 100, 300);     // at the count threshold
   RoundTrip(&file, 6, 100, 1000);    // above it
   RoundTrip(&file, 6, 16384, 5000);  // average at the size threshold
   RoundTrip(&file, 40, 16383, 0);    // many, just below it
   // A read past the end reports the end of the file.
   char buffer[8];
   struct iovec tail[2] = {{buffer, 4}, {buffer + 4, 4}};
   int64_t size = FileIO_GetSize(&file);
   // Three bytes are left where eight are asked for, so the transfer ends in the middle of the
   // first vector.
   EXPECT_EQ(FIO_EOF, FileIO_Preadv(&file, tail, 2, (uint64_t)size - 3, 8));
   EXPECT_EQ(FIO_SUCCESS, FileIO_Pwrite(&file, "xyz", 3, 2));
   EXPECT_EQ(FIO_SUCCESS, FileIO_Pread(&file, buffer, 3, 2));
   // Pread adds no terminator, hence the explicit length.
   EXPECT_EQ("xyz", std::string(buffer, 3));
   EXPECT_EQ(0, FileIO_Close(&file));
}

// The coalescing settings are read once per process, at the first transfer.
TEST(FileIO, AlignedCoalescingTakesBuffersFromThePool) {
   TrevaloTesting::InFreshProcess([] {
      Dictionary* preferences = Dictionary_Create();
      bool yes = true;
      Dictionary_Set(preferences, &yes, DICT_BOOL, "filePosix.coalesce.aligned");
      PreferenceState state = {true, {preferences, nullptr, nullptr, nullptr, nullptr, nullptr}};
      // Has to come before the first vectored transfer, which fixes the settings for the rest of
      // the process.
      Preference_SetState(&state);
      TrevaloTesting::TempDir dir;
      std::string path = dir / "aligned";
      FileIODescriptor file;
      ASSERT_EQ(FIO_SUCCESS, FileIO_Create(&file, path.c_str(), FIO_READ | FIO_WRITE,
                                           FIO_CREATE_NEW, 0600));
      // The 15000 bytes fit one pool buffer. The write takes and returns it, the read takes the
      // same one again, hence one allocated and none busy below.
      RoundTrip(&file, 3, 5000, 0);
      int allocated = 0;
      int busy = 0;
      FileIOAligned_PoolCounts(&allocated, &busy);
      EXPECT_EQ(1, allocated);
      EXPECT_EQ(0, busy);
      EXPECT_EQ(0, FileIO_Close(&file));
      // Detached before the dictionary is freed, so that no later lookup goes through freed
      // memory.
      Preference_SetState(nullptr);
      Dictionary_Free(preferences);
   });
}

// Before its set-up the pool has no lock yet: that needs a process whose
// pool nothing has set up.
TEST(FileIO, AlignedPoolHoldsThirtyBuffers) {
   TrevaloTesting::InFreshProcess([] {
      EXPECT_EQ(nullptr, FileIOAligned_PoolMalloc(100));  // no lock yet
      FileIOAligned_PoolInit();
      std::vector<void*> buffers;
      for (int i = 0; i < FILEIO_ALIGNED_POOL_SLOTS; i++) {
         void* buffer = FileIOAligned_PoolMalloc(4096);
         ASSERT_NE(nullptr, buffer);
         // Each buffer must start on a 4096 byte boundary, even though the request itself says
         // nothing of alignment.
         EXPECT_EQ(0u, (uintptr_t)buffer % 4096);
         buffers.push_back(buffer);
      }
      // With all slots busy the pool refuses instead of growing; FileIOCoalesce then allocates a
      // buffer of its own.
      EXPECT_EQ(nullptr, FileIOAligned_PoolMalloc(4096));
      EXPECT_EQ(nullptr, FileIOAligned_PoolMalloc(1024 * 1024 + 1));
      int outside = 0;
      // A refused address is not freed by the pool; here it is a local variable.
      EXPECT_FALSE(FileIOAligned_PoolFree(&outside));
      for (void* buffer : buffers) {
         EXPECT_TRUE(FileIOAligned_PoolFree(buffer));
      }
      int allocated = 0;
      int busy = 0;
      FileIOAligned_PoolCounts(&allocated, &busy);
      EXPECT_EQ(30, allocated);  // idle buffers are kept for a second
      EXPECT_EQ(0, busy);
      void* again = FileIOAligned_PoolMalloc(10);
      EXPECT_TRUE(std::find(buffers.begin(), buffers.end(), again) != buffers.end());
      usleep(1100 * 1000);
      // Idle buffers are trimmed by a release and not by time alone. After 1.1 seconds this call
      // drops the 29 others and keeps the one it just took back.
      EXPECT_TRUE(FileIOAligned_PoolFree(again));
      FileIOAligned_PoolCounts(&allocated, &busy);
      EXPECT_EQ(1, allocated);  // the buffer just released is not yet idle long enough
   });
}

TEST(FileIO, AtomicUpdateReplacesTheFile) {
   TrevaloTesting::TempDir dir;
   std::string path = dir / "config";
   std::ofstream(path) << "old contents";
   ASSERT_EQ(0, chmod(path.c_str(), 0640));
   FileIODescriptor current;
   ASSERT_EQ(FIO_SUCCESS, FileIO_Open(&current, path.c_str(), FIO_READ | FIO_WRITE | FIO_LOCK_AUTO,
                                      FIO_OPEN_EXISTING));
   char* tempPath = FileIO_AtomicTempPath(path.c_str());
   EXPECT_EQ(path + "~", tempPath);
   free(tempPath);

   // A leftover from an interrupted update must not leak into the new file, hence the check for
   // size 0 below.
   std::ofstream(path + "~") << "stale temporary file";
   FileIODescriptor temp;
   ASSERT_EQ(FIO_SUCCESS, FileIO_AtomicTempFile(&current, &temp));
   struct stat st;
   ASSERT_EQ(0, fstat(temp.fd, &st));
   // The temporary file takes over the mode of the file it will replace, so the update does not
   // change the permissions.
   EXPECT_EQ(0640u, st.st_mode & 0777);
   EXPECT_EQ(0, st.st_size);
   EXPECT_EQ(FIO_SUCCESS, FileIO_Write(&temp, "new contents", 12, nullptr));
   // Here true means success. The temporary record is used up, while the current one goes on with
   // the new contents.
   EXPECT_TRUE(FileIO_AtomicUpdate(&temp, &current));
   EXPECT_FALSE(FileIO_IsValid(&temp));
   EXPECT_TRUE(FileIO_IsValid(&current));
   EXPECT_NE(nullptr, current.lockToken);  // the lock stayed with the file
   EXPECT_EQ("new contents", ReadAll(path));
   EXPECT_NE(0, access((path + "~").c_str(), F_OK));
   char buffer[12];
   // All 12 bytes can be read, so the reopened descriptor stands at the start of the new file.
   EXPECT_EQ(FIO_SUCCESS, FileIO_Read(&current, buffer, 12, nullptr));
   EXPECT_EQ(0, FileIO_Close(&current));
}

TEST(FileIO, AtomicUpdateWhoseReopenFailsIsAnError) {
   TrevaloTesting::TempDir dir;
   std::string path = dir / "config";
   std::ofstream(path) << "old";
   FileIODescriptor current;
   ASSERT_EQ(FIO_SUCCESS, FileIO_Open(&current, path.c_str(), FIO_READ, FIO_OPEN_EXISTING));
   FileIODescriptor temp;
   ASSERT_EQ(FIO_SUCCESS, FileIO_AtomicTempFile(&current, &temp));
   // The replacement cannot be read back: as root the mode does not stop
   // the reopen, so it fails by being a directory instead.
   EXPECT_EQ(0, FileIO_Close(&temp));
   ASSERT_EQ(0, unlink((path + "~").c_str()));
   ASSERT_EQ(0, mkdir((path + "~").c_str(), 0700));
   ASSERT_EQ(0, unlink(path.c_str()));
   ASSERT_EQ(0, mkdir(path.c_str(), 0700));
   // Renaming one directory over an empty one works, so the update gets past the rename and fails
   // at the reopen.
   ASSERT_EQ(FIO_SUCCESS, FileIO_Open(&temp, (path + "~").c_str(), FIO_READ, FIO_OPEN_EXISTING));
   current.access = FIO_READ | FIO_WRITE;  // a directory cannot be opened for writing
   Log_SetOutputFunction(Collect);
   logged.clear();
   EXPECT_FALSE(FileIO_AtomicUpdate(&temp, &current));
   EXPECT_EQ(EISDIR, errno);
   EXPECT_EQ(-1, current.fd);
   ASSERT_FALSE(logged.empty());
   EXPECT_EQ(0u, logged.back().find("Failed to reopen dictionary after renaming"));
   Log_SetOutputFunction(nullptr);
   // No descriptor is left in the record, so closing it reports a failure.
   EXPECT_EQ(1, FileIO_Close(&current));
}

TEST(FileIO, SizesAccessAndStreams) {
   TrevaloTesting::TempDir dir;
   std::string path = dir / "sized";
   std::ofstream(path) << std::string(5000, 's');
   EXPECT_EQ(5000, FileIO_GetSizeByPath(path.c_str()));
   uint64_t size = 0;
   uint64_t allocated = 0;
   EXPECT_EQ(FIO_SUCCESS, FileIO_GetAllocSizeByPath(path.c_str(), &size, &allocated));
   EXPECT_EQ(5000u, size);
   // The allocated size depends on the file system, so the test only asks for whole 512 byte
   // blocks.
   EXPECT_EQ(0u, allocated % 512);
   EXPECT_EQ(FIO_NOT_FOUND, FileIO_GetAllocSizeByPath((dir / "none").c_str(), nullptr, nullptr));
   EXPECT_EQ(FIO_SUCCESS, FileIO_Access(path.c_str(), FIO_ACCESS_EXISTS | FIO_ACCESS_READ));
   // A missing file is a plain FIO_ERROR here, unlike the FIO_NOT_FOUND of the size query above.
   EXPECT_EQ(FIO_ERROR, FileIO_Access((dir / "none").c_str(), FIO_ACCESS_EXISTS));
   EXPECT_EQ(FIO_ERROR, FileIO_Access(nullptr, FIO_ACCESS_EXISTS));

   FileIODescriptor file;
   ASSERT_EQ(FIO_SUCCESS, FileIO_Open(&file, path.c_str(), FIO_READ, FIO_OPEN_EXISTING));
   FILE* stream = FileIO_ToStdioStream(&file);
   ASSERT_NE(nullptr, stream);
   EXPECT_EQ('s', fgetc(stream));
   fclose(stream);
   // Closing the stream must leave the record's descriptor open; the clean close that follows
   // proves it.
   EXPECT_TRUE(FileIO_IsValid(&file));
   EXPECT_EQ(0, FileIO_Close(&file));

   int fd = FileIO_PrivilegedOpen(path.c_str(), O_RDONLY);
   EXPECT_GE(fd, 0);
   close(fd);
   EXPECT_EQ(-1, FileIO_PrivilegedOpen(nullptr, O_RDONLY));
   EXPECT_EQ(EFAULT, errno);
}

}  // namespace
