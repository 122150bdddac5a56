// The Kopi library without a host: set-up, memory accounting, log
// channels, the wire forms of put and get over a transport in memory, and
// the transport over a socket pair.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/kopilib/kopiNetTesting.h"
#include "lib/kopilib/kopiTesting.h"
#include "lib/ssl/sslSettingsTesting.h"
#include "testing/baseLogCapture.h"
#include "testing/tempDir.h"

namespace {

using KopiTesting::Answer;
using KopiTesting::Block;
using KopiTesting::MemoryNet;
using KopiTesting::Message;

// Checks the library from the peer's side, comparing the exact bytes it sends, the result codes,
// the last error text and the files left on disk. Tests of the wire forms queue the peer's whole
// answer in a MemoryNet before the call and inspect its recorded output afterwards. Tests of
// time-outs, closed peers and broken transfers use a real socket pair, with the test or a thread
// as the peer. The fixture runs Kopi_Init before each test, which puts back the time-outs, the log
// level and the memory counters that the tests change.
const int32_t kToolTimeouts[7] = {-1, -1, -1, -1, 0, 0, 0};

using KopiTesting::ReadFile;
using KopiTesting::WriteFile;

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The buffer has the size of the session's own lastErrorText, so a full text fits.
std::string LastErrorText(KopiSession* session) {
   char text[256];
   KopiGetLastError(session, text, sizeof text);
   return text;
}

class Kopi : public ::testing::Test {
protected:
   // Level 3 logs errors but no debug lines, and no disk library is loaded. The -1 entries keep
   // the defaults, and the 0 for the pings falls back to 1.
   void SetUp() override { ASSERT_TRUE(Kopi_Init(3, nullptr, false, nullptr, kToolTimeouts)); }
};

// The first row keeps all defaults. The second shows the send poll's division, 600000 / 100 =
// 6000, with the other entries stored as given. The third shows that 0 is a real value for the
// first three, that 99 / 100 is cut to 0, and that -1 falls back to 0 for the spare entries and to
// 1 for the pings.
TEST_F(Kopi, InitTimeouts) {
   const struct {
      int32_t given[7];
      int32_t expected[7];
   } cases[] = {
       {{-1, -1, -1, -1, 0, 0, 0}, {180000, 180000, 60000, 6000, 0, 0, 1}},
       {{1, 2, 3, 600000, 5, 6, 7}, {1, 2, 3, 6000, 5, 6, 7}},
       {{0, 0, 0, 99, -1, -1, -1}, {0, 0, 0, 0, 0, 0, 1}},
   };
   for (const auto& c : cases) {
      ASSERT_TRUE(Kopi_Init(3, nullptr, false, nullptr, c.given));
      for (int i = 0; i < 7; i++) {
         EXPECT_EQ(KopiTimeout(static_cast<KopiTimeoutEntry>(i)), c.expected[i])
             << "entry " << i + 1;
      }
   }
}

// Samples both ends of the table and the first codes outside it: 26 is the last known code, so 27
// and -1 must not reach the array. Code 16 in the middle would show an entry put in or taken out
// before it.
TEST_F(Kopi, CodeNames) {
   EXPECT_STREQ(Kopi_ErrCodeToName(0), "KOPI_SUCCESS");
   EXPECT_STREQ(Kopi_ErrCodeToName(16), "KOPI_FILE_MISSING");
   EXPECT_STREQ(Kopi_ErrCodeToName(26), "KOPI_CHECKSUM_ERROR");
   EXPECT_STREQ(Kopi_ErrCodeToName(27), "UNKNOWN");
   EXPECT_STREQ(Kopi_ErrCodeToName(-1), "UNKNOWN");
   EXPECT_STREQ(Kopi_ErrCodeToText(10), "XXX DiskLib error should follow");
}

// The rows sit on the thresholds: 0 silences both channels, 3 is the highest level without debug
// lines and 4 the lowest with them.
TEST_F(Kopi, LogLevelsChooseTheChannels) {
   const struct {
      int32_t level;
      bool error;
      bool debug;
   } cases[] = {{0, false, false}, {3, true, false}, {4, true, true}};
   for (const auto& c : cases) {
      ASSERT_TRUE(Kopi_Init(c.level, nullptr, false, nullptr, kToolTimeouts));
      TrevaloTesting::BaseLogCapture log;
      KopiLogError("%s: error line %d\n", "Test", c.level);
      KopiLogDebug("%s: debug line %d\n", "Test", c.level);
      EXPECT_EQ(log.Contains("[KOPI ERROR] Test: error line"), c.error) << c.level;
      EXPECT_EQ(log.Contains("[KOPI DEBUG] Test: debug line"), c.debug) << c.level;
   }
   // A long message is cut to the channel's line.
   ASSERT_TRUE(Kopi_Init(3, nullptr, false, nullptr, kToolTimeouts));
   // Made after Kopi_Init, so that the count below covers the long message alone.
   TrevaloTesting::BaseLogCapture log;
   KopiLogError("%s", std::string(5000, 'x').c_str());
   ASSERT_EQ(log.Lines().size(), 1u);
   // The line buffer holds 1024 bytes with its zero, so at most 1023 characters can arrive: the 13
   // of the prefix and 1010 of the 5000.
   EXPECT_LT(log.Lines()[0].size(), 1024u);
}

TEST_F(Kopi, MemoryLimits) {
   TrevaloTesting::BaseLogCapture log;
   // One byte over the 32 MiB total, 33554433, is refused by the first check, before the counter
   // is touched; hence the zero expected below.
   EXPECT_EQ(KopiReserveStreamMem(KOPI_MEMORY_LIMIT + 1), KOPI_NO_MEMORY);
   EXPECT_TRUE(log.Contains("Cannot allocate memory of size 33554433 because it will increase"));
   EXPECT_EQ(gKopiMemoryInUse.load(), 0u);

   uint32_t size = 0;
   // Size 0 asks for the default block, and the size that comes back, not the 0, must go to
   // KopiFreeBuffer for the counters to return to zero.
   void* buffer = KopiAllocBuffer(0, &size);
   ASSERT_NE(buffer, nullptr);
   EXPECT_EQ(size, 0x40000u);
   EXPECT_EQ(gKopiStreamMemoryInUse.load(), 0x40000u);
   KopiFreeBuffer(buffer, size);
   EXPECT_EQ(gKopiStreamMemoryInUse.load(), 0u);
   EXPECT_EQ(gKopiMemoryInUse.load(), 0u);
}

TEST_F(Kopi, TheFortyFirstStreamReservationFailsAndLeavesTheCounters) {
   // Sixteen threads, 48 reservations of a transfer buffer each racing for
   // the 10 MiB of stream memory: exactly 40 fit.
   std::atomic<int> granted{0};
   std::atomic<int> refused{0};
   std::vector<std::thread> threads;
   for (int t = 0; t < 16; t++) {
      threads.emplace_back([&] {
         for (int i = 0; i < 3; i++) {
            (KopiReserveStreamMem(0x40000) == KOPI_SUCCESS ? granted : refused)++;
         }
      });
   }
   // Joined before the counts are read, and before the variables the threads hold by reference go
   // out of scope.
   for (std::thread& thread : threads) {
      thread.join();
   }
   // 40 * 262144 is exactly 10485760 bytes, the stream limit. All claims have one size, so one is
   // refused only when 40 others already fill the limit; the split is therefore the same in
   // whatever order the threads run.
   EXPECT_EQ(granted.load(), 40);
   EXPECT_EQ(refused.load(), 8);
   EXPECT_EQ(gKopiStreamMemoryInUse.load(), 40u * 0x40000u);
   // The total has room for 128 such blocks, so the eight refusals came from the stream limit. An
   // equal count here shows that each refused claim also returned its part of the total.
   EXPECT_EQ(gKopiMemoryInUse.load(), 40u * 0x40000u);
   for (int i = 0; i < 40; i++) {
      KopiUnreserveStreamMem(0x40000);
   }
   EXPECT_EQ(gKopiStreamMemoryInUse.load(), 0u);
   EXPECT_EQ(gKopiMemoryInUse.load(), 0u);
}

TEST_F(Kopi, PutSendsTheWireForms) {
   TrevaloTesting::TempDir dir;
   std::string local = dir / "local";
   WriteFile(local, "content");
   MemoryNet net;
   // The peer's answer is queued before the put starts; the put reads it after its data is sent.
   net.input = Message(KOPI_PUTFILE_DONE, {});
   KopiSession* session = KopiTesting::MemorySession(&net);
   KopiPutOptions options = {};
   options.flags = KOPI_FLAG_OVERWRITE;
   options.storagePolicy = "p";
   ASSERT_EQ(Kopi_PutFileEx(session, local.c_str(), "/dst/file", &options, nullptr, nullptr), 0);

   KopiMessage put;
   memcpy(put.bytes, net.output.data(), KOPI_MESSAGE_SIZE);
   EXPECT_EQ(KopiMsg_GetU32(&put, KOPI_MSG_TYPE), KOPI_PUT_FILE);
   EXPECT_EQ(KopiMsg_GetU32(&put, KOPI_PUT_FLAGS), KOPI_FLAG_OVERWRITE);
   // Lengths on the wire include the closing zero: nine characters of "/dst/file" and one more
   // make 10.
   EXPECT_EQ(KopiMsg_GetU32(&put, KOPI_PUT_PATH_LENGTH), 10u);
   EXPECT_EQ(KopiMsg_GetU64(&put, KOPI_PUT_SIZE), 7u);
   EXPECT_EQ(KopiMsg_GetU64(&put, KOPI_PUT_SPACE_USED), 7u);
   // The policy's length, with its zero, sits unaligned at +41.
   EXPECT_EQ(net.output.substr(41, 4), std::string("\x02\0\0\0", 4));
   // The header's fields were checked one by one, so its bytes are taken from the output itself.
   // The rest is compared exactly: path, policy, one data block, then the empty block that ends
   // the data, with nothing after it.
   std::string expected = net.output.substr(0, KOPI_MESSAGE_SIZE) + std::string("/dst/file\0", 10) +
                          std::string("p\0", 2) + Block("content") + Block("");
   EXPECT_EQ(net.output, expected);
   Kopi_FreeSession(session);
}

TEST_F(Kopi, PutEndings) {
   TrevaloTesting::TempDir dir;
   std::string empty = dir / "empty";
   WriteFile(empty, "");
   // The first three rows send the file and differ in the answer: anything but the done message
   // gives 3, even an error message carrying code 14. The last three are refused with 19,
   // KOPI_INVALID_ARGUMENT, before a byte is sent.
   const struct {
      const char* name;
      std::string answer;
      uint32_t fileType;
      int32_t result;
      bool sent;
   } cases[] = {
       // An empty file is one empty block.
       {"done", Message(KOPI_PUTFILE_DONE, {}), 0, 0, true},
       {"error instead of done", Message(KOPI_ERROR, {{KOPI_ERROR_CODE, 14}}), 0, 3, true},
       {"nothing", "", 0, 3, true},
       {"delta disk without parent", "", KOPI_FILE_DELTA_DISK, 19, false},
       {"raw device without name", "", KOPI_FILE_RAW_DEVICE, 19, false},
       {"unknown type", "", 7, 19, false},
   };
   for (const auto& c : cases) {
      MemoryNet net;
      net.input = c.answer;
      KopiSession* session = KopiTesting::MemorySession(&net);
      EXPECT_EQ(Kopi_PutFile(session, empty.c_str(), "/e", c.fileType, 0, nullptr, nullptr),
                c.result)
          << c.name;
      if (c.sent) {
         // The 3 are "/e" with its zero, so the empty block directly follows the path and is the
         // last thing sent.
         EXPECT_EQ(net.output.substr(KOPI_MESSAGE_SIZE + 3), Block("")) << c.name;
      } else {
         EXPECT_EQ(net.output, "") << c.name;
      }
      Kopi_FreeSession(session);
   }
   // A put must leave its source in place, however it ended.
   EXPECT_TRUE(Exists(empty));
}

TEST_F(Kopi, PutWithGrainSendsItsText) {
   TrevaloTesting::TempDir dir;
   std::string local = dir / "f";
   WriteFile(local, "x");
   // A grain of 4096 travels as the text "0", while 512 travels as its own digits.
   for (const auto& [grain, text] : {std::pair<uint32_t, std::string>{4096, "0"}, {512, "512"}}) {
      MemoryNet net;
      net.input = Message(KOPI_PUTFILE_DONE, {});
      KopiSession* session = KopiTesting::MemorySession(&net);
      KopiPutOptions options = {};
      options.flags = KOPI_FLAG_GRAIN;
      options.grainSize = grain;
      ASSERT_EQ(Kopi_PutFileEx(session, local.c_str(), "/f", &options, nullptr, nullptr), 0);
      std::string field = text;
      // The field has a fixed width of 32 bytes, the text padded with zeros, and stands between
      // the path and the data.
      field.resize(KOPI_GRAIN_TEXT_SIZE, '\0');
      EXPECT_EQ(net.output.substr(KOPI_MESSAGE_SIZE + 3, KOPI_GRAIN_TEXT_SIZE), field);
      Kopi_FreeSession(session);
   }
}

TEST_F(Kopi, GetAnswersFromThePeer) {
   TrevaloTesting::TempDir dir;
   // Longer than one block of 262144 bytes, so the good answer needs more than one.
   std::string content(300000, 'c');
   std::string good = Answer(content);
   // The peer's error code is passed on, as with 16, unless it claims success: code 0 in an error
   // message becomes 2, so a failed get cannot look like a finished one. An error text of 2000
   // bytes exceeds KOPI_ERRMSG_MAX and is refused as well. Answers that break off give 3, and a
   // session end in place of data gives 7.
   const struct {
      const char* name;
      std::string answer;
      int32_t result;
      std::string errorText;  // in the session's last error, or logged
   } cases[] = {
       {"file", good, 0, ""},
       {"missing", Message(KOPI_ERROR, {{KOPI_ERROR_CODE, 16}, {KOPI_ERROR_TEXT_LENGTH, 4}}) + "gone",
        16, "KOPI_FILE_MISSING: gone"},
       {"error claiming success", Message(KOPI_ERROR, {{KOPI_ERROR_TEXT_LENGTH, 2}}) + "ok", 2,
        "KOPI_INVALID_REQUEST: ok"},
       {"error text too long", Message(KOPI_ERROR, {{KOPI_ERROR_CODE, 9}, {KOPI_ERROR_TEXT_LENGTH, 2000}}) +
                                   std::string(2000, 'e'),
        2, ""},
       {"bad magic", Message(KOPI_PUT_FILE, {}) + Block("data", 0xABCDEFAA), 2,
        "File header magic mismatch"},
       {"block too big", Message(KOPI_PUT_FILE, {}) + Block(std::string(KOPI_BLOCK_SIZE + 1, 'b')),
        2, "file data block too big"},
       {"session end", Message(KOPI_PUT_FILE, {}) + Message(KOPI_SESSION_END, {}), 7,
        "Server canceled receive"},
       {"ping instead of data", Message(KOPI_PUT_FILE, {}) + Message(KOPI_PING, {}), 2,
        "Unexpected message"},
       {"cut in a message", good.substr(0, 300), 3, ""},
       {"cut in a block", good.substr(0, 1000), 3, ""},
       {"done instead of put", Message(KOPI_PUTFILE_DONE, {}), 3, ""},
   };
   for (const auto& c : cases) {
      std::string local = dir / "got";
      MemoryNet net;
      net.input = c.answer;
      KopiSession* session = KopiTesting::MemorySession(&net);
      TrevaloTesting::BaseLogCapture log;
      EXPECT_EQ(Kopi_GetFile(session, "/tmp/r", local.c_str(), 0, KOPI_FLAG_OVERWRITE, nullptr,
                             nullptr, nullptr, nullptr),
                c.result)
          << c.name;
      // Some texts reach the session's last error and others just the log, so both are searched
      // together. A row with an empty text matches anything and so checks the result alone.
      std::string said = LastErrorText(session);
      for (const std::string& line : log.Lines()) {
         said += "\n" + line;
      }
      EXPECT_NE(said.find(c.errorText), std::string::npos) << c.name << ": " << said;
      // A failed get must remove what it had begun to write. This also keeps the rows apart, as
      // they share one path and the successful row deletes its file itself.
      EXPECT_EQ(Exists(local), c.result == 0) << c.name;
      if (c.result == 0) {
         EXPECT_EQ(ReadFile(local), content);
         unlink(local.c_str());
      }
      KopiMessage get;
      memcpy(get.bytes, net.output.data(), KOPI_MESSAGE_SIZE);
      EXPECT_EQ(KopiMsg_GetU32(&get, KOPI_MSG_TYPE), KOPI_GET_FILE);
      EXPECT_EQ(KopiMsg_GetU32(&get, KOPI_GET_PATH_LENGTH), 7u);
      EXPECT_EQ(KopiMsg_GetU32(&get, KOPI_GET_FLAGS), KOPI_FLAG_OVERWRITE);
      // Compared to the end of the output: after the 264-byte request and the seven bytes of the
      // path, a get sends nothing more, even when it fails.
      EXPECT_EQ(net.output.substr(KOPI_MESSAGE_SIZE), std::string("/tmp/r\0", 7));
      Kopi_FreeSession(session);
   }
}

TEST_F(Kopi, GetCancelledByTheStartCallbackLeavesNoFile) {
   TrevaloTesting::TempDir dir;
   std::string local = dir / "got";
   MemoryNet net;
   net.input = Answer("abc");
   KopiSession* session = KopiTesting::MemorySession(&net);
   std::string seen;
   // It captures nothing, so that it converts to the plain function pointer the library takes; the
   // string travels through the data argument instead.
   auto refuse = [](const char* created, void* data) {
      *static_cast<std::string*>(data) = created;
      return false;
   };
   // A callback returning false gives 7, KOPI_CANCELLED. By then the local file has been created,
   // so the get has to delete it again.
   EXPECT_EQ(Kopi_GetFile(session, "/r", local.c_str(), 0, 0, refuse, &seen, nullptr, nullptr), 7);
   EXPECT_EQ(seen, local);
   EXPECT_FALSE(Exists(local));
   Kopi_FreeSession(session);
}

// Plain files: how the open answers.
TEST_F(Kopi, PlainFileOpenCodes) {
   TrevaloTesting::TempDir dir;
   std::string existing = dir / "existing";
   WriteFile(existing, "old content");
   // Opens through the plain-file table, writes "new" into a destination and gives back the open's
   // code. The name hides the system call in this test, which is why that one is written ::open
   // further down.
   auto open = [](const std::string& path, bool source, uint32_t flags) {
      KopiFileOptions options = {};
      options.isSource = source;
      options.flags = flags;
      void* file = nullptr;
      char* created = nullptr;
      int32_t result = rawFileOps.open(path.c_str(), nullptr, &file, &options, &created);
      if (result == KOPI_SUCCESS) {
         if (!source) {
            rawFileOps.write(file, "new", 3, nullptr, nullptr);
            EXPECT_EQ(rawFileOps.progress(file), 100);  // nothing announced
         }
         rawFileOps.close(file);
      }
      free(created);
      return result;
   };
   EXPECT_EQ(open(existing, false, 0), KOPI_WOULD_OVERWRITE);
   EXPECT_EQ(ReadFile(existing), "old content");
   EXPECT_EQ(open(existing, false, KOPI_FLAG_OVERWRITE), KOPI_SUCCESS);
   // The new text is shorter than the old, so a file that was not truncated would show the rest of
   // "old content".
   EXPECT_EQ(ReadFile(existing), "new");
   EXPECT_EQ(open(dir / "missing", true, 0), KOPI_FILE_MISSING);
   // A missing parent folder is reported like a missing file, also for a destination.
   EXPECT_EQ(open(dir / "no-such-dir/file", false, 0), KOPI_FILE_MISSING);

   // Entries planted at a name: nothing is read through them and nothing
   // written into them, whatever the flags; the open never blocks.
   std::string victim = dir / "victim";
   WriteFile(victim, "root-only secret");
   std::string link = dir / "link";
   ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
   std::string hardLink = dir / "hard-link";
   ASSERT_EQ(::link(victim.c_str(), hardLink.c_str()), 0);
   std::string pipe = dir / "pipe";
   ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
   // A writer is kept on the pipe, so that an open for reading returns.
   int writer = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
   ASSERT_GE(writer, 0);
   std::string folder = dir / "folder";
   ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
   for (const std::string& planted : {link, hardLink, pipe, folder}) {
      SCOPED_TRACE(planted);
      // A hard link is a regular file: it may be sent, never written into.
      if (planted != hardLink) {
         EXPECT_NE(open(planted, true, 0), KOPI_SUCCESS);
         EXPECT_NE(open(planted, true, KOPI_FLAG_LOCK_SOURCE), KOPI_SUCCESS);
      }
      // Tried with and without the overwrite flag, since the flag must not open a way through a
      // link, a second name, a pipe or a folder.
      EXPECT_NE(open(planted, false, KOPI_FLAG_OVERWRITE), KOPI_SUCCESS);
      EXPECT_NE(open(planted, false, 0), KOPI_SUCCESS);
   }
   EXPECT_EQ(ReadFile(victim), "root-only secret");
   char byte;
   // The descriptor does not block and is itself a writer, so an empty pipe gives -1 here rather
   // than a wait or an end of file. A single byte written by the opens above would be returned
   // instead.
   EXPECT_EQ(read(writer, &byte, 1), -1);  // nothing went into the pipe
   close(writer);

   // A folder without write permission, for a user other than root.
   std::string locked = dir / "locked";
   ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
   // Done in a child process, because root ignores the folder's permission bits and a user id
   // given up with setresuid could not be taken back for the remaining tests.
   pid_t child = fork();
   if (child == 0) {
      // Status 2 marks a failed change of user, 1 a wrong code from the open. _exit ends the child
      // at once, without the exit handlers it shares with the test program.
      if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) _exit(2);
      _exit(open(locked + "/file", false, 0) == KOPI_NO_PERMISSION ? 0 : 1);
   }
   int status = 0;
   waitpid(child, &status, 0);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(Kopi, TextFilesTravelAsLines) {
   TrevaloTesting::TempDir dir;
   std::string source = dir / "source.txt";
   WriteFile(source, "one\r\ntwo\n\nlast");
   KopiFileOptions options = {};
   options.isSource = 1;
   void* file = nullptr;
   char* created = nullptr;
   ASSERT_EQ(txtFileOps.open(source.c_str(), nullptr, &file, &options, &created), 0);
   std::vector<std::string> blocks;
   std::vector<char> buffer(KOPI_BLOCK_SIZE);
   ssize_t count;
   // Each read gives one line, with CR LF reduced to LF and a line end added to a last line that
   // had none. The loop also stops on -1, so the check after it makes sure that the file ended
   // normally.
   while ((count = txtFileOps.read(file, buffer.data(), buffer.size())) > 0) {
      blocks.emplace_back(buffer.data(), static_cast<size_t>(count));
   }
   EXPECT_EQ(count, 0);
   EXPECT_EQ(blocks, (std::vector<std::string>{"one\n", "two\n", "\n", "last\n"}));
   txtFileOps.close(file);

   // The windows flag writes CR LF after each line.
   std::string destination = dir / "destination.txt";
   KopiFileOptions out = {};
   out.flags = KOPI_FLAG_TEXT_WINDOWS;
   ASSERT_EQ(txtFileOps.open(destination.c_str(), nullptr, &file, &out, &created), 0);
   EXPECT_EQ(std::string(created), destination);
   free(created);
   for (const std::string& block : blocks) {
      // The result counts the bytes handed in, not those stored: "one\n" gives 4, although the
      // windows form puts five in the file.
      EXPECT_EQ(txtFileOps.write(file, block.data(), block.size(), nullptr, nullptr),
                static_cast<ssize_t>(block.size()));
   }
   txtFileOps.close(file);
   EXPECT_EQ(ReadFile(destination), "one\r\ntwo\r\n\r\nlast\r\n");
}

TEST_F(Kopi, ATextLineMustFitTheTransferBuffer) {
   TrevaloTesting::TempDir dir;
   // The line and its line end must stay below the buffer's 262144 bytes. 262142 characters give
   // 262143 and pass; one character more would fill the buffer exactly and is already refused with
   // -1, not cut or split.
   for (const auto& [length, expected] :
        {std::pair<size_t, ssize_t>{262142, 262143}, {262143, -1}, {300000, -1}}) {
      std::string path = dir / "long.txt";
      WriteFile(path, std::string(length, 'l') + "\n");
      KopiFileOptions options = {};
      options.isSource = 1;
      void* file = nullptr;
      char* created = nullptr;
      ASSERT_EQ(txtFileOps.open(path.c_str(), nullptr, &file, &options, &created), 0);
      std::vector<char> buffer(KOPI_BLOCK_SIZE);
      EXPECT_EQ(txtFileOps.read(file, buffer.data(), buffer.size()), expected) << length;
      txtFileOps.close(file);
   }
}

// A session over one end of a socket pair; the test is the peer.
class KopiSocketPair : public Kopi {
protected:
   // The base set-up runs first, so the session is made with the library ready. _pair[0] then
   // belongs to the session's transport handle, which is why TearDown closes the peer's end alone.
   void SetUp() override {
      Kopi::SetUp();
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, _pair), 0);
      ASSERT_EQ(KopiSessionFromSocket(&_session, false, false, _pair[0], nullptr, nullptr), 0);
   }
   void TearDown() override {
      if (_session != nullptr) {
         _session->connected = false;
         Kopi_FreeSession(_session);
      }
      close(_pair[1]);
   }
   // A stream may deliver fewer bytes than asked for, so it reads on until count is reached. At
   // the end of the stream or on an error it returns what it has, which lets a test ask for more
   // than it expects.
   std::string PeerRead(size_t count) {
      std::string data(count, '\0');
      size_t done = 0;
      while (done < count) {
         ssize_t got = read(_pair[1], data.data() + done, count - done);
         if (got <= 0) break;
         done += static_cast<size_t>(got);
      }
      return data.substr(0, done);
   }
   // Writes in one call, usually while nobody reads yet, so the data must fit the socket's buffer
   // or the test would block here.
   void PeerWrite(const std::string& data) {
      ASSERT_EQ(write(_pair[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
   }

   int _pair[2] = {-1, -1};
   KopiSession* _session = nullptr;
};

TEST_F(KopiSocketPair, ASilentPeerGetsOnePingThenTheReceiveFails) {
   // A receive poll of 200 ms keeps the test short, and the 0 for the pings means one. The first
   // silent poll sends the ping, the second ends the get with 3.
   const int32_t quick[7] = {-1, -1, 200, -1, 0, 0, 0};
   ASSERT_TRUE(Kopi_Init(3, nullptr, false, nullptr, quick));
   TrevaloTesting::TempDir dir;
   std::string local = dir / "got";
   EXPECT_EQ(Kopi_GetFile(_session, "/r", local.c_str(), 0, 0, nullptr, nullptr, nullptr,
                          nullptr),
             3);
   EXPECT_FALSE(Exists(local));
   // Closes the sending side, so that PeerRead meets the end of the stream instead of waiting for
   // bytes that will not come.
   shutdown(_pair[0], SHUT_WR);
   std::string sent = PeerRead(10 * KOPI_MESSAGE_SIZE);
   // The request takes 264 bytes, "/r" with its zero 3 and the single ping 264, together 531.
   // PeerRead asked for far more, so a second ping would show.
   ASSERT_EQ(sent.size(), 2 * KOPI_MESSAGE_SIZE + 3);
   EXPECT_EQ(sent.substr(KOPI_MESSAGE_SIZE + 3), Message(KOPI_PING, {}));
}

TEST_F(KopiSocketPair, BytesBeforeATimeOutAreKept) {
   const int32_t quick[7] = {-1, -1, 200, -1, 0, 0, 0};
   ASSERT_TRUE(Kopi_Init(3, nullptr, false, nullptr, quick));
   std::string answer = Answer("kept");
   // Sends 100 bytes of the 264-byte first message and holds back the rest until the ping proves
   // that a poll has timed out. Had the receive dropped those 100 bytes and started over, the
   // remainder would be read from the wrong place and the get would fail.
   std::thread peer([&] {
      PeerRead(KOPI_MESSAGE_SIZE + 3);
      PeerWrite(answer.substr(0, 100));
      // The rest only after the ping.
      EXPECT_EQ(PeerRead(KOPI_MESSAGE_SIZE), Message(KOPI_PING, {}));
      PeerWrite(answer.substr(100));
   });
   TrevaloTesting::TempDir dir;
   std::string local = dir / "got";
   EXPECT_EQ(Kopi_GetFile(_session, "/r", local.c_str(), 0, 0, nullptr, nullptr, nullptr,
                          nullptr),
             0);
   peer.join();
   EXPECT_EQ(ReadFile(local), "kept");
}

TEST_F(KopiSocketPair, APeerThatClosesMidMessage) {
   PeerWrite(Message(KOPI_PUT_FILE, {}).substr(0, 100));
   close(_pair[1]);
   // Keeps TearDown from closing a descriptor number that may have been given to something else by
   // then.
   _pair[1] = -1;
   KopiMessage message;
   // A stream that ends 100 bytes into a message is a network error, not a short message.
   EXPECT_EQ(KopiGetMessage(_session, &message), 3);
   EXPECT_NE(LastErrorText(_session).find("Unexpected EOF"), std::string::npos)
       << LastErrorText(_session);
}

// A session over one end of a socket pair (pair[0]) whose peer, the other
// end (pair[1]), has written answer.
void PairedSession(const std::string& answer, int pair[2], KopiSession*& session) {
   // The ASSERT macros need a function that returns nothing, so the results go out through the
   // arguments. They leave this function alone, which is why callers wrap it in
   // ASSERT_NO_FATAL_FAILURE.
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
   session = nullptr;
   ASSERT_EQ(KopiSessionFromSocket(&session, false, false, pair[0], nullptr, nullptr), 0);
   ASSERT_EQ(write(pair[1], answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
}

// A session ends with its end message, carrying its last error, after
// transfers that ran to their end, refused ones included; after one that
// broke off (a read that failed, a deadline that passed) it is closed
// without it. The test is the peer of each session over a socket pair.
TEST_F(Kopi, ASessionEndsWithItsEndMessageUnlessATransferBrokeOff) {
   int32_t timeouts[KOPI_TIMEOUT_COUNT] = {-1, -1, -1, -1, 0, 0, 0};
   // Gives the put without an answer a short deadline of 300 ms; the other time-outs keep their
   // defaults.
   timeouts[KOPI_TIMEOUT_PUT] = 300;
   ASSERT_TRUE(Kopi_Init(3, nullptr, false, nullptr, timeouts));
   TrevaloTesting::TempDir dir;
   const std::string local = dir / "file";
   const struct {
      const char* name;
      std::string answer;
      bool put;
      bool peerEnds;  // the peer's side ends after its answer
      int32_t result;
      bool endMessage;
   } cases[] = {
       {"a get that came whole", Answer("whole"), false, false, 0, true},
       {"a get the peer refused",
        Message(KOPI_ERROR, {{KOPI_ERROR_CODE, 16}, {KOPI_ERROR_TEXT_LENGTH, 4}}) + "gone", false,
        false, 16, true},
       {"a get whose answer ends in a message", Message(KOPI_PUT_FILE, {}).substr(0, 100), false,
        true, 3, false},
       {"a put whose answer does not come by its deadline", "", true, false, 9, false},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      int pair[2];
      KopiSession* session = nullptr;
      ASSERT_NO_FATAL_FAILURE(PairedSession(c.answer, pair, session));
      if (c.peerEnds) {
         // Ends the peer's sending side only: the session reads an end of stream after the 100
         // bytes, while the test can still collect what the session sends.
         shutdown(pair[1], SHUT_WR);
      }
      if (c.put) {
         WriteFile(local, "put");
         EXPECT_EQ(Kopi_PutFile(session, local.c_str(), "/p", 0, 0x10, nullptr, nullptr), c.result);
      } else {
         EXPECT_EQ(Kopi_GetFile(session, "/r", local.c_str(), 0, 0x10, nullptr, nullptr, nullptr,
                                nullptr),
                   c.result);
      }
      // Freed before the peer reads, since the closing of the session's end is what finishes the
      // read loop below.
      Kopi_FreeSession(session);
      // All the session sent, up to its close.
      std::string sent;
      char buffer[4096];
      ssize_t got;
      while ((got = read(pair[1], buffer, sizeof buffer)) > 0) {
         sent.append(buffer, static_cast<size_t>(got));
      }
      close(pair[1]);
      // The end message carries the transfer's result as the last error: 0 after the whole get, 16
      // after the refused one.
      const std::string end =
          Message(KOPI_SESSION_END, {{KOPI_END_LAST_ERROR, static_cast<uint32_t>(c.result)}});
      // The size is compared first, because the subtraction would wrap if less than one message
      // had been sent. It also demands that something, the request, came before the end message.
      EXPECT_EQ(sent.size() > end.size() && sent.substr(sent.size() - end.size()) == end,
                c.endMessage)
          << sent.size() << " bytes";
      unlink(local.c_str());
   }
}

// After a transfer broke off (a read or a write failed, the deadline
// passed) the stream is out of step: a put or a get on the session fails at
// once with KOPI_SESSION_ERROR, sends nothing and reads nothing of what the
// peer sent since (here a whole answer, as a late one would be). The test is
// the peer of each session over a socket pair.
TEST_F(Kopi, ATransferAfterOneThatBrokeOffFailsAtOnce) {
   int32_t timeouts[KOPI_TIMEOUT_COUNT] = {-1, -1, -1, -1, 0, 0, 0};
   // With 300 ms for a put, the last row fails quickly by its deadline, with 9. The other two fail
   // with 3 through a closed direction.
   timeouts[KOPI_TIMEOUT_PUT] = 300;
   ASSERT_TRUE(Kopi_Init(3, nullptr, false, nullptr, timeouts));
   TrevaloTesting::TempDir dir;
   const std::string local = dir / "file";
   const std::string got = dir / "got";
   WriteFile(local, "put");
   const std::string late = Answer("late");
   const struct {
      const char* name;
      bool put;
      std::string answer;
      int peerShuts;  // the direction the peer shuts first, or -1
      int32_t result;
   } cases[] = {
       {"a read that failed", false, Message(KOPI_PUT_FILE, {}).substr(0, 100), SHUT_WR, 3},
       {"a write that failed", true, "", SHUT_RD, 3},
       {"the deadline", true, "", -1, 9},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      int pair[2];
      KopiSession* session = nullptr;
      ASSERT_NO_FATAL_FAILURE(PairedSession(c.answer, pair, session));
      if (c.peerShuts >= 0) {
         shutdown(pair[1], c.peerShuts);
      }
      EXPECT_EQ(c.put ? Kopi_PutFile(session, local.c_str(), "/p", 0, 0x10, nullptr, nullptr)
                      : Kopi_GetFile(session, "/r", got.c_str(), 0, 0x10, nullptr, nullptr,
                                     nullptr, nullptr),
                c.result);
      // A peer that has shut its sending side cannot write the late answer, so the first row goes
      // without it.
      const bool peerWrites = c.peerShuts != SHUT_WR;
      if (peerWrites) {
         ASSERT_EQ(write(pair[1], late.data(), late.size()), static_cast<ssize_t>(late.size()));
      }
      // Both counters are noted after the transfer that broke off, so that the comparison below
      // covers just the two calls that must do nothing.
      const uint64_t sends = KopiTestSeam_Sends();
      const uint64_t waits = KopiTestSeam_TransportWaits();
      // Both directions are tried after each kind of failure, as the mark on the session holds for
      // puts and gets alike.
      EXPECT_EQ(Kopi_PutFile(session, local.c_str(), "/p", 0, 0x10, nullptr, nullptr),
                KOPI_SESSION_ERROR);
      EXPECT_EQ(
          Kopi_GetFile(session, "/r", got.c_str(), 0, 0x10, nullptr, nullptr, nullptr, nullptr),
          KOPI_SESSION_ERROR);
      EXPECT_NE(LastErrorText(session).find(
                    "KOPI_SESSION_ERROR: Kopi_GetFile called after a transfer on the session "
                    "broke off"),
                std::string::npos)
          << LastErrorText(session);
      EXPECT_EQ(KopiTestSeam_Sends(), sends);
      EXPECT_EQ(KopiTestSeam_TransportWaits(), waits);
      EXPECT_FALSE(Exists(got));
      int unread = -1;
      ASSERT_EQ(ioctl(pair[0], FIONREAD, &unread), 0);
      // FIONREAD gives the bytes still waiting at the session's end. The late answer must lie
      // there whole; in the first row the failed get had already taken the 100 bytes, so none
      // remain.
      EXPECT_EQ(unread, peerWrites ? static_cast<int>(late.size()) : 0);
      Kopi_FreeSession(session);
      close(pair[1]);
   }
}

// Under the deadline of a get or a put, a read or write of bytes that are
// there waits only in the transport's own poll, never a second time in the
// socket record's.
TEST_F(KopiSocketPair, UnderTheirDeadlinesGetsAndPutsWaitOnlyInTheTransportsPoll) {
   TrevaloTesting::TempDir dir;
   const std::string content(100 * 1024, 'g');
   PeerWrite(Answer(content));
   // Noted once the answer is in the socket, so no read of the get has a reason to wait for the
   // peer.
   const uint64_t before = SSLTestSeam_ReadinessWaits();
   std::string local = dir / "got";
   ASSERT_EQ(
       Kopi_GetFile(_session, "/r", local.c_str(), 0, 0x10, nullptr, nullptr, nullptr, nullptr), 0);
   EXPECT_EQ(ReadFile(local), content);
   EXPECT_EQ(SSLTestSeam_ReadinessWaits(), before);

   // The put's bytes fit the connection, and the answer is there already.
   PeerRead(KOPI_MESSAGE_SIZE + 3);
   PeerWrite(Message(KOPI_PUTFILE_DONE, {}));
   WriteFile(local, "put");
   ASSERT_EQ(Kopi_PutFile(_session, local.c_str(), "/p", 0, 0x10, nullptr, nullptr), 0);
   EXPECT_EQ(SSLTestSeam_ReadinessWaits(), before);
   // Compares the first four bytes, the message type, because the fields behind it depend on the
   // file.
   EXPECT_EQ(PeerRead(KOPI_MESSAGE_SIZE + 3).substr(0, 4), Message(KOPI_PUT_FILE, {}).substr(0, 4));
}

TEST_F(KopiSocketPair, ASendThatTimesOutFails) {
   // Send polls of 0 ms: the allowed hundred time-outs pass at once.
   const int32_t quick[7] = {-1, -1, -1, 0, 0, 0, 0};
   ASSERT_TRUE(Kopi_Init(3, nullptr, false, nullptr, quick));
   int flags = fcntl(_pair[0], F_GETFL);
   // The peer reads nothing, so writing until the call fails fills the connection. Without
   // O_NONBLOCK the last of these writes would hang; the old flags are put back before the library
   // sends.
   fcntl(_pair[0], F_SETFL, flags | O_NONBLOCK);
   std::string fill(65536, 'f');
   while (write(_pair[0], fill.data(), fill.size()) > 0) {
   }
   fcntl(_pair[0], F_SETFL, flags);
   // Gives 3 and not KOPI_TIMEOUT, since no transfer deadline is set here: it is the send polls
   // that ran out.
   EXPECT_EQ(KopiNet_Send(_session, "8 bytes!", 8), 3);
   EXPECT_EQ(_session->lastError, 3);
   // The limit is off: nothing was sampled and nothing slept.
   EXPECT_FALSE(_session->bandwidth.started);
   EXPECT_EQ(_session->bandwidth.window, 0u);
}

TEST(KopiBandwidth, RateAndLimit) {
   KopiBandwidth bandwidth = {};
   // A single sample spans no time, so the rate stays 0 until there is a second one. Times are in
   // microseconds.
   KopiBandwidthRecord(&bandwidth, 0, 1000000);
   EXPECT_EQ(KopiBandwidthRate(&bandwidth), 0u);
   // 1250000 bytes are 10000000 bits, sent in the second between the two samples.
   KopiBandwidthRecord(&bandwidth, 1250000, 2000000);
   // 10 megabits over one second.
   EXPECT_EQ(KopiBandwidthRate(&bandwidth), 10u);
   // Sixteen samples fill the whole ring and push out the one with 1250000 bytes. The window, the
   // sum over the samples held, must drop to 0 with it, and so must the rate.
   for (int i = 0; i < 16; i++) {
      KopiBandwidthRecord(&bandwidth, 0, 3000000 + i);
   }
   EXPECT_EQ(bandwidth.window, 0u);
   EXPECT_EQ(KopiBandwidthRate(&bandwidth), 0u);

   // useLimitB decides between the two limits, not which is lower or set: 50 applies until the
   // switch, then 20, even with limitA at 0. A session in the KOPI_ROLE_AUTHD role gets 0 although
   // limitB is still 20.
   KopiSession session = {};
   session.bandwidth.limitA = 50;
   session.bandwidth.limitB = 20;
   EXPECT_EQ(KopiBandwidthLimit(&session), 50u);
   session.bandwidth.useLimitB = true;
   EXPECT_EQ(KopiBandwidthLimit(&session), 20u);
   session.bandwidth.limitA = 0;
   EXPECT_EQ(KopiBandwidthLimit(&session), 20u);
   session.role = KOPI_ROLE_AUTHD;
   EXPECT_EQ(KopiBandwidthLimit(&session), 0u);
}

}  // namespace
