#include "fundix/system/systemFactory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/main/reader.h"
#include "fundix/main/writer.h"
#include "fundix/posix/systemFactoryImpl.h"
#include "fundix/system/fileIOException.h"
#include "fundix/system/systemException.h"
#include "testing/forkedChild.h"
#include "testing/tempDir.h"

namespace Fundix::System {
namespace {

using TrevaloTesting::CurrentUmask;
using TrevaloTesting::TempDir;

TEST(SystemFactoryTest, RacingFirstCallsShareOneFactory) {
   SetSystemFactory(nullptr);
   constexpr int kThreads = 16;
   std::vector<SystemFactory*> seen(kThreads);
   std::atomic<int> ready{0};
   std::vector<std::thread> threads;
   for (int i = 0; i < kThreads; i++) {
      threads.emplace_back([&, i] {
         ready++;
         while (ready.load() < kThreads) {
         }
         seen[i] = GetSystemFactory().Get();
      });
   }
   for (std::thread& t : threads) t.join();
   ASSERT_NE(nullptr, seen[0]);
   for (SystemFactory* f : seen) EXPECT_EQ(seen[0], f);
   EXPECT_EQ(seen[0], GetSystemFactory());
   // The global holds the only reference.
   EXPECT_EQ(1, seen[0]->GetRefCount());
}

TEST(SystemFactoryTest, SetSystemFactoryReplacesTheGlobal) {
   Ref<SystemFactory> mine(new SystemFactoryImpl());
   SetSystemFactory(mine.Get());
   EXPECT_EQ(mine.Get(), GetSystemFactory());
   EXPECT_EQ(2, mine->GetRefCount());
   SetSystemFactory(nullptr);
   EXPECT_EQ(1, mine->GetRefCount());
   EXPECT_NE(mine.Get(), GetSystemFactory());

   // A factory handed out stays alive for its holder when it is replaced.
   SetSystemFactory(new SystemFactoryImpl());
   Ref<SystemFactory> held = GetSystemFactory();
   EXPECT_EQ(2, held->GetRefCount());
   SetSystemFactory(nullptr);
   EXPECT_EQ(1, held->GetRefCount());
   Ref<Mutex> mutex;
   held->CreateMutex(mutex);
   EXPECT_FALSE(mutex.IsNull());
}

TEST(SystemFactoryTest, FileWriterModes) {
   TempDir temp;
   ASSERT_FALSE(temp.Path().empty());
   struct Case {
      const char* mode;
      unsigned permissions;
   } cases[] = {{"600", 0600}, {"", 0644}, {"640", 0640}, {"  0755 and more", 0755}, {"0", 0}};
   int i = 0;
   for (const Case& c : cases) {
      SCOPED_TRACE(c.mode);
      std::string path = temp / ("w" + std::to_string(i++));
      Ref<Writer> writer;
      GetSystemFactory()->CreateFileWriter(path, c.mode, false, writer);
      ASSERT_TRUE(writer);
      struct stat st;
      ASSERT_EQ(0, stat(path.c_str(), &st));
      EXPECT_EQ(c.permissions & ~CurrentUmask(), st.st_mode & 07777);
   }

   // Refusals leave the caller's reference as it was.
   Ref<Writer> previous;
   GetSystemFactory()->CreateConsoleWriter(previous);
   Ref<Writer> out = previous;
   for (const char* bad : {"8", "x600", "-1", " "}) {
      SCOPED_TRACE(bad);
      try {
         GetSystemFactory()->CreateFileWriter(temp / "bad", bad, false, out);
         ADD_FAILURE() << "no exception";
      } catch (const InvalidArgumentException& e) {
         EXPECT_EQ(std::string("Invalid argument : Failed to parse log file mode '") + bad +
                      "' (must contain only octal digits)",
                   e.what());
      }
      EXPECT_EQ(previous.Get(), out.Get());
   }
   EXPECT_NE(0, access((temp / "bad").c_str(), F_OK));

   try {
      GetSystemFactory()->CreateFileWriter(temp.Path(), false, out);
      ADD_FAILURE() << "no exception";
   } catch (const SystemException& e) {
      EXPECT_EQ(EISDIR, e.GetErrorCode());
   }
   EXPECT_THROW(GetSystemFactory()->CreateFileWriter(temp / "no/dir/file", true, out),
                FileIONotFoundException);
   EXPECT_EQ(previous.Get(), out.Get());
}

TEST(SystemFactoryTest, FileReaderOpenFailuresByErrno) {
   TempDir temp;
   ASSERT_FALSE(temp.Path().empty());
   Ref<Reader> out;
   try {
      GetSystemFactory()->CreateFileReader(temp / "missing", out);
      ADD_FAILURE() << "no exception";
   } catch (const FileIONotFoundException& e) {
      EXPECT_EQ(temp / "missing", e.GetPath());
      EXPECT_EQ("FileIO error: Could not find file  : " + (temp / "missing"), e.what());
   }
   EXPECT_FALSE(out);
}

// Run in a child that is not the super-user (it drops to nobody when the
// tests run as root), so the file's mode binds it.
TEST(SystemFactoryTest, FileReaderPermissionDenied) {
   TempDir temp;
   ASSERT_FALSE(temp.Path().empty());
   ASSERT_EQ(0, chmod(temp.Path().c_str(), 0755));
   const std::string secret = temp / "secret";
   int fd = open(secret.c_str(), O_CREAT | O_WRONLY, 0200);
   ASSERT_GE(fd, 0);
   close(fd);
   TrevaloTesting::ChildResult child = TrevaloTesting::RunInChild([&] {
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
      Ref<Reader> out;
      try {
         GetSystemFactory()->CreateFileReader(secret, out);
      } catch (const FileIOPermissionDeniedException& e) {
         _exit(e.GetPath() == secret && !out ? 0 : 3);
      } catch (...) {
         _exit(4);
      }
      _exit(5);
   });
   EXPECT_TRUE(child.Exited(0)) << child.status;
}

TEST(SystemFactoryTest, LocksBacktracesAndPoolLookups) {
   Ref<SystemFactory> factory = GetSystemFactory();
   Ref<Mutex> mutex;
   factory->CreateMutex(mutex);
   mutex->Lock();
   EXPECT_TRUE(mutex->IsLocked());
   mutex->Unlock();
   Ref<Condition> condition;
   factory->CreateCondition(condition);
   EXPECT_TRUE(condition);
   Ref<RWLock> lock;
   factory->CreateRWLock(1, lock);
   EXPECT_TRUE(lock);
   Ref<Backtrace> backtrace;
   factory->CreateExceptionBacktrace(backtrace);
   ASSERT_TRUE(backtrace);
   void* const* frames = nullptr;
   int count = 0;
   backtrace->GetFrames(frames, count);
   EXPECT_GT(count, 0);

   // No pool has enlisted this thread.
   EXPECT_FALSE(IsThreadPoolThread());
   try {
      GetThreadPool();
      ADD_FAILURE() << "no exception";
   } catch (const WrongThreadException& e) {
      EXPECT_STREQ("Wrong Thread", e.what());
   }
}

}  // namespace
}  // namespace Fundix::System
