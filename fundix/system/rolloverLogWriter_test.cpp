/*
 * Drives the rollover writer with a roller that hands out files in memory, so the tests can see
 * exactly which bytes landed in which file and whether it was closed. Body checks and strips the
 * section header, and the Write helper sends a whole string as one record. With the limit at 100
 * bytes, the cases cover rotation, splitting, a failed roll and use after Close. The last test
 * goes through the system factory and real files in a temporary directory instead.
 */
#include "fundix/system/rolloverLogWriterImpl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/main/writer.h"
#include "fundix/system/systemFactory.h"
#include "testing/tempDir.h"

namespace Fundix::System {
namespace {

// A file in memory that keeps its text after Close.
class MemoryFile final : public Writer, public ObjectImpl {
public:
   // Appends even after Close, so text missing after a close was dropped by the rollover writer,
   // not by this file.
   void Write(const char* data, int32_t length) override { text.append(data, length); }
   void Close() override { closed = true; }

   std::string text;
   bool closed = false;
};

// Hands out memory files and keeps them; told to, it fails instead.
class FakeRoller : public FileRoller, public ObjectImpl {
public:
   void RollToDescriptor(int32_t&) override { throw NotSupportedException(); }
   // With fail set it throws before touching the list or the argument, so files counts only
   // successful rolls. The list's own references keep the files readable after the rollover writer
   // has let go of them.
   void RollToWriter(Ref<Writer>& writer) override {
      if (fail) {
         throw FullException("Reached maximum index: 4294967295");
      }
      Ref<MemoryFile> file = new MemoryFile();
      files.push_back(file);
      writer = file;
   }

   bool fail = false;
   std::vector<Ref<MemoryFile>> files;
};

const std::regex kHeader("Section for [^\n]*, option=Release\n");

// The file's text without its section header.
std::string Body(MemoryFile* file) {
   std::smatch match;
   const std::string& text = file->text;
   // regex_search accepts a match anywhere, so the position check pins the header to the start. A
   // miss is reported but Body goes on: the match length is then 0 and the whole text comes back.
   EXPECT_TRUE(std::regex_search(text, match, kHeader) && match.position(0) == 0) << text;
   return text.substr(match.length(0));
}

void Write(Writer* writer, const std::string& text) {
   writer->Write(text.data(), static_cast<int32_t>(text.size()));
}

TEST(RolloverLogWriterTest, ARecordThatDoesNotFitStartsTheNextFile) {
   Ref<FakeRoller> roller = new FakeRoller();
   Ref<RolloverLogWriterImpl> writer = new RolloverLogWriterImpl(100, roller.Get());
   Write(writer.Get(), std::string(60, 'a'));
   // 40 of the 100 bytes are left and 60 do not fit, so the record moves whole to a second file.
   // Neither the header nor the closing note counts towards the limit.
   Write(writer.Get(), std::string(60, 'b'));
   ASSERT_EQ(2u, roller->files.size());
   EXPECT_EQ(std::string(60, 'a') + "Writer rotated...", Body(roller->files[0].Get()));
   EXPECT_EQ(std::string(60, 'b'), Body(roller->files[1].Get()));
   EXPECT_TRUE(roller->files[0]->closed);
   EXPECT_FALSE(roller->files[1]->closed);
}

TEST(RolloverLogWriterTest, OnlyARecordLongerThanAFileIsSplit) {
   Ref<FakeRoller> roller = new FakeRoller();
   Ref<RolloverLogWriterImpl> writer = new RolloverLogWriterImpl(100, roller.Get());
   std::string record;
   for (int i = 0; i < 250; ++i) record += static_cast<char>('a' + i % 26);
   Write(writer.Get(), record);
   ASSERT_EQ(4u, roller->files.size());
   // 250 exceeds the 100 bytes left, so the writer rotates before the first byte although file 0
   // holds no record yet. The record then splits into 100, 100 and 50 over three more files.
   EXPECT_EQ("Writer rotated...", Body(roller->files[0].Get()));
   EXPECT_EQ(record.substr(0, 100) + "Writer rotated...", Body(roller->files[1].Get()));
   EXPECT_EQ(record.substr(100, 100) + "Writer rotated...", Body(roller->files[2].Get()));
   EXPECT_EQ(record.substr(200), Body(roller->files[3].Get()));
}

TEST(RolloverLogWriterTest, AFailedRotationKeepsLoggingToTheOldFile) {
   Ref<FakeRoller> roller = new FakeRoller();
   Ref<RolloverLogWriterImpl> writer = new RolloverLogWriterImpl(100, roller.Get());
   Write(writer.Get(), std::string(90, 'a'));
   // 10 bytes are left, so the next 20 call for a roll. Its failure still resets the allowance to
   // 100, which the b and c records bring down to 30.
   roller->fail = true;
   // The record is written, then the failure reported to the log writer.
   EXPECT_THROW(Write(writer.Get(), std::string(20, 'b')), FullException);
   Write(writer.Get(), std::string(50, 'c'));
   ASSERT_EQ(1u, roller->files.size());
   // The note stands before the b text because the roll is tried before the record is written.
   EXPECT_EQ(std::string(90, 'a') +
                "Failed to roll: N6Fundix13FullExceptionE(Container full: Reached maximum index: "
                "4294967295)" +
                std::string(20, 'b') + std::string(50, 'c'),
             Body(roller->files[0].Get()));
   // The next attempt comes after another full file of bytes.
   roller->fail = false;
   // 40 exceeds the remaining 30, so the writer asks the roller again and this time gets a file.
   Write(writer.Get(), std::string(40, 'd'));
   ASSERT_EQ(2u, roller->files.size());
   EXPECT_EQ(std::string(40, 'd'), Body(roller->files[1].Get()));
   EXPECT_NE(std::string::npos, roller->files[0]->text.find("Writer rotated..."));
}

TEST(RolloverLogWriterTest, WritesAfterCloseAreDropped) {
   Ref<FakeRoller> roller = new FakeRoller();
   Ref<RolloverLogWriterImpl> writer = new RolloverLogWriterImpl(100, roller.Get());
   Write(writer.Get(), "x");
   writer->Close();
   // The writer gave up its file reference on Close, so this write and the second Close return at
   // once.
   Write(writer.Get(), "y");
   writer->Close();
   EXPECT_EQ("x", Body(roller->files[0].Get()));
}

TEST(RolloverLogWriterTest, TheFactoryRefusesTooFewFilesAndNoSize) {
   TrevaloTesting::TempDir dir;
   struct Case {
      int64_t size;
      int32_t files;
      const char* message;
   } cases[] = {
      {100, 1, "Invalid argument : At least two log files required. 1 specified"},
      {100, 0, "Invalid argument : At least two log files required. 0 specified"},
      {100, -2, "Invalid argument : At least two log files required. -2 specified"},
      {0, 2, "Invalid argument : Invalid value for the maximum log file size: 0"},
      {-5, 2, "Invalid argument : Invalid value for the maximum log file size: -5"},
   };
   for (const Case& c : cases) {
      Ref<Writer> writer;
      try {
         GetSystemFactory()->CreateRolloverLogWriter(dir.Path(), "app", c.size, c.files, "",
                                                     false, -1, writer);
         ADD_FAILURE() << c.message;
      } catch (const InvalidArgumentException& e) {
         EXPECT_STREQ(c.message, e.what());
      }
   }
   // A refused call must leave neither a log file nor a link behind.
   EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
   // No limit on the number of files is accepted; the first file is opened
   // with its header and the link at once.
   Ref<Writer> writer;
   GetSystemFactory()->CreateRolloverLogWriter(dir.Path(), "app", 100, -1, "0600", true, -1,
                                               writer);
   EXPECT_TRUE(std::filesystem::is_symlink(dir / "app.log"));
   EXPECT_EQ(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
             std::filesystem::status(dir / "app-1.log").permissions());
}

}  // namespace
}  // namespace Fundix::System
