#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "fundix/main/reader.h"
#include "fundix/main/writer.h"
#include "fundix/posix/fileReaderPosix.h"
#include "fundix/system/systemException.h"
#include "fundix/system/systemFactory.h"
#include "testing/tempDir.h"

namespace Fundix::System {
namespace {

using TrevaloTesting::TempDir;

std::string Slurp(const std::string& path) {
   std::ifstream in(path, std::ios::binary);
   std::stringstream text;
   text << in.rdbuf();
   return text.str();
}

std::string ReadAll(Reader& reader, int32_t piece) {
   std::string text;
   char buffer[64];
   int32_t n;
   while ((n = reader.Read(buffer, piece)) != -1) text.append(buffer, n);
   return text;
}

// Puts another descriptor in place of one of the standard ones for a scope.
class Redirect {
public:
   Redirect(int target, int replacement) : _target(target), _saved(dup(target)) {
      fflush(nullptr);
      if (replacement >= 0) {
         dup2(replacement, target);
      } else {
         close(target);
      }
   }
   ~Redirect() {
      fflush(nullptr);
      dup2(_saved, _target);
      close(_saved);
   }

private:
   int _target;
   int _saved;
};

TEST(FileWriterTest, AppendKeepsTruncateEmpties) {
   TempDir temp;
   ASSERT_FALSE(temp.Path().empty());
   const std::string path = temp / "log";
   Ref<Writer> writer;
   GetSystemFactory()->CreateFileWriter(path, false, writer);
   writer->Write("first\n", 6);
   writer->Write("ignored", 0);
   writer->Flush();
   writer->Close();
   writer->Flush();  // closed: nothing to do
   GetSystemFactory()->CreateFileWriter(path, true, writer);
   writer->Write("second\n", 7);
   writer = nullptr;  // destruction closes
   EXPECT_EQ("first\nsecond\n", Slurp(path));

   GetSystemFactory()->CreateFileWriter(path, "600", false, writer);
   EXPECT_EQ("", Slurp(path));
   writer->Close();
   try {
      writer->Write("x", 1);
      ADD_FAILURE() << "no exception";
   } catch (const SystemException& e) {
      EXPECT_EQ(EBADF, e.GetErrorCode());
   }
}

TEST(FileWriterTest, FlushOfAPipeIsQuiet) {
   TempDir temp;
   ASSERT_FALSE(temp.Path().empty());
   const std::string fifo = temp / "fifo";
   ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
   int readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
   ASSERT_GE(readEnd, 0);
   Ref<Writer> writer;
   GetSystemFactory()->CreateFileWriter(fifo, true, writer);
   writer->Write("through", 7);
   EXPECT_NO_THROW(writer->Flush());
   char buffer[16];
   EXPECT_EQ(7, read(readEnd, buffer, sizeof buffer));
   writer->Close();
   close(readEnd);
}

TEST(FileReaderTest, ReadsToTheEndInPieces) {
   TempDir temp;
   ASSERT_FALSE(temp.Path().empty());
   std::string content;
   for (int i = 0; i < 1000; i++) content += static_cast<char>(i * 7);
   std::ofstream(temp / "data", std::ios::binary) << content;
   for (int32_t piece : {1, 7, 64}) {
      Ref<Reader> reader;
      GetSystemFactory()->CreateFileReader(temp / "data", reader);
      EXPECT_EQ(content, ReadAll(*reader, piece));
      char c;
      EXPECT_EQ(-1, reader->Read(&c, 1));  // and stays at the end
      EXPECT_EQ(0, reader->Read(&c, 0));
      reader->Close();
      try {
         reader->Read(&c, 1);
         ADD_FAILURE() << "no exception";
      } catch (const SystemException& e) {
         EXPECT_EQ(EBADF, e.GetErrorCode());
      }
   }
   // Open again on another path replaces the descriptor.
   std::ofstream(temp / "other") << "other";
   Ref<FileReaderPosix> reader(new FileReaderPosix());
   reader->Open(temp / "data");
   reader->Open(temp / "other");
   EXPECT_EQ("other", ReadAll(*reader, 64));
   reader->Lock();  // the object mutex is there for sharing callers
   EXPECT_TRUE(reader->IsLocked());
   reader->Unlock();
}

TEST(ConsoleTest, ReaderDetachesWithoutClosingStandardInput) {
   int fds[2];
   ASSERT_EQ(0, pipe(fds));
   ASSERT_EQ(6, write(fds[1], "abcdef", 6));
   close(fds[1]);
   {
      Redirect input(STDIN_FILENO, fds[0]);
      Ref<Reader> console;
      GetSystemFactory()->CreateConsoleReader(console);
      char buffer[4];
      EXPECT_EQ(3, console->Read(buffer, 3));
      console->Close();
      console = nullptr;
      EXPECT_EQ(3, read(STDIN_FILENO, buffer, sizeof buffer));
      EXPECT_EQ("def", std::string(buffer, 3));
   }
   close(fds[0]);
}

TEST(ConsoleTest, WritersGoToTheirDescriptorsUnbuffered) {
   for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
      SCOPED_TRACE(fd);
      Ref<Writer> writer;
      if (fd == STDOUT_FILENO) {
         GetSystemFactory()->CreateConsoleWriter(writer);
      } else {
         GetSystemFactory()->CreateErrorWriter(writer);
      }
      int fds[2];
      ASSERT_EQ(0, pipe(fds));
      {
         Redirect output(fd, fds[1]);
         writer->Write("hello", 5);
         writer->Close();  // leaves the descriptor open
         writer->Write("!", 1);
      }
      close(fds[1]);
      char buffer[16];
      EXPECT_EQ(6, read(fds[0], buffer, sizeof buffer));
      EXPECT_EQ("hello!", std::string(buffer, 6));
      close(fds[0]);

      // With the descriptor closed, only a real write reaches the system.
      Redirect closed(fd, -1);
      EXPECT_NO_THROW(writer->Write("", 0));
      int code = 0;
      try {
         writer->Write("x", 1);
      } catch (const SystemException& e) {
         code = e.GetErrorCode();
      }
      EXPECT_EQ(EBADF, code);
   }
}

}  // namespace
}  // namespace Fundix::System
