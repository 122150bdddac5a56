#include "fundix/asio/fdStream.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "fundix/asio/socketTesting.h"
#include "fundix/main/exception.h"
#include "fundix/system/systemException.h"
#include "fundix/system/timeoutTicker.h"
#include "public/fundix/scopeGuard.h"
#include "testing/tempDir.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CLOSE_INTERPOSED 0
#else
#define CLOSE_INTERPOSED 1
#endif

#if CLOSE_INTERPOSED
namespace {
std::atomic<int> closeFailsFor{-1};
std::atomic<int> closeCalls{0};
}  // namespace

// The program's close(2): it counts the calls for one descriptor and makes
// them report EAGAIN, after closing it as Linux does. (Left out of the
// sanitizer builds, whose runtimes watch close themselves.)
extern "C" int close(int descriptor) {
   long result = syscall(SYS_close, descriptor);
   if (descriptor == closeFailsFor.load()) {
      closeCalls++;
      errno = EAGAIN;
      return -1;
   }
   return static_cast<int>(result);
}
#endif

namespace Fundix::System {
namespace {

class FdStreamTest : public TrevaloTesting::PoolThreadTest {};

TEST_F(FdStreamTest, PipesToCatRoundTripAndEndAtEndOfFile) {
   int toCat[2];
   int fromCat[2];
   ASSERT_EQ(0, pipe2(toCat, O_CLOEXEC));
   ASSERT_EQ(0, pipe2(fromCat, O_CLOEXEC));
   pid_t child = fork();
   if (child == 0) {
      dup2(toCat[0], STDIN_FILENO);
      dup2(fromCat[1], STDOUT_FILENO);
      execlp("cat", "cat", static_cast<char*>(nullptr));
      _exit(127);
   }
   ::close(toCat[0]);
   ::close(fromCat[1]);
   Ref<Stream> input(new FdStreamAsio(toCat[1]));
   Ref<Stream> output(new FdStreamAsio(fromCat[0]));

   const std::string line = "through cat and back\n";
   input->Write(line.data(), line.size());
   EXPECT_EQ(line, TrevaloTesting::ReadExactly(output.Get(), line.size()));
   std::promise<std::pair<bool, int32_t>> more;
   char buffer[64];
   output->AsyncRead(buffer, sizeof buffer, [&](Stream*, Exception* e, int32_t bytes) {
      more.set_value({e == nullptr, bytes});
   });
   input->Close();  // cat reads the end of its input and ends
   EXPECT_EQ(std::make_pair(true, 0), more.get_future().get());
   EXPECT_EQ(0, output->Read(buffer, sizeof buffer));
   int status = 0;
   ASSERT_EQ(child, waitpid(child, &status, 0));
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

   // Both ends are the one descriptor.
   Ref<BindingInfo> local;
   Ref<BindingInfo> remote;
   output->GetBindingInfo(typeid(AnonPipeBindingInfo), local, remote);
   ASSERT_FALSE(local.IsNull());
   EXPECT_EQ(local.Get(), remote.Get());
   EXPECT_EQ("<fd " + std::to_string(fromCat[0]) + ">", local->ToString());
   EXPECT_EQ(fromCat[0], dynamic_cast<AnonPipeBindingInfo*>(local.Get())->GetFd());
   output->GetBindingInfo(typeid(TCPBindingInfo), local, remote);
   EXPECT_TRUE(local.IsNull());
   EXPECT_TRUE(remote.IsNull());
   EXPECT_EQ("<io_obj p:0x", output->ToString().substr(0, 12));
   EXPECT_NE(std::string::npos, output->ToString().find(", <fd " + std::to_string(fromCat[0]) +
                                                        ">, <fd "));
}

TEST_F(FdStreamTest, RegularFilesOnlyUnderThePollReactor) {
   TrevaloTesting::TempDir dir;
   std::string path = dir / "plain";
   {
      FILE* file = fopen(path.c_str(), "w");
      fputs("plain file", file);
      fclose(file);
   }
   int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
   try {
      FdStreamAsio refused(fd);
      ADD_FAILURE() << "epoll took a regular file";
   } catch (const boost::system::system_error& e) {
      EXPECT_EQ(EPERM, e.code().value());
      EXPECT_EQ(0, std::string(e.what()).rfind("assign: ", 0)) << e.what();
   }
   // Still the caller's descriptor.
   EXPECT_NE(-1, fcntl(fd, F_GETFD));

   TrevaloTesting::PoolScope pollPool({{"forcePollReactor", "true"}});
   std::promise<std::string> read;
   pollPool->QueueWork([&] {
      try {
         Ref<Stream> stream(new FdStreamAsio(fd));
         read.set_value(TrevaloTesting::ReadExactly(stream.Get(), 64));
      } catch (const std::exception& e) {
         read.set_value(std::string("failed: ") + e.what());
      }
   });
   EXPECT_EQ("plain file", read.get_future().get());
}

// True once the thread tid waits in the kernel for a descriptor to read.
bool WaitsToRead(pid_t tid) {
   std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
   long number = -1;
   file >> number;
   return number == SYS_poll || number == SYS_ppoll || number == SYS_read || number == SYS_readv;
}

// A blocking read of a pipe waits for the writer; Close from another thread
// ends it canceled, and the ticker's close at its read time-out ends it
// timed out. Nothing that is written afterwards reaches it.
TEST_F(FdStreamTest, CloseAndTheReadTimeOutEndABlockingRead) {
   struct Case {
      const char* name;
      bool byTicker;
      std::string outcome;
   } cases[] = {
       {"Close", false, "Operation was canceled"},
       {"time-out", true, "Operation timed out"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      int ends[2];
      ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
      Ref<Stream> stream(new FdStreamAsio(ends[0]));
      TimeoutTicker::SetTickPeriodForTesting(c.byTicker ? 20000 : 3600LL * 1000000);
      ScopeGuard realTicks(Functor<void>([] { TimeoutTicker::SetTickPeriodForTesting(0); }));
      if (c.byTicker) {
         stream->SetReadTimeout(0, 64, nullptr);
      }
      std::atomic<pid_t> reader{0};
      std::promise<std::string> outcome;
      std::thread thread([&] {
         reader = static_cast<pid_t>(syscall(SYS_gettid));
         char buffer[16];
         try {
            outcome.set_value("read " + std::to_string(stream->Read(buffer, sizeof buffer)));
         } catch (const Exception& e) {
            outcome.set_value(e.what());
         }
      });
      std::future<std::string> result = outcome.get_future();
      if (!c.byTicker) {
         EXPECT_TRUE(TrevaloTesting::WaitFor(
             [&] { return reader.load() != 0 && WaitsToRead(reader.load()); }));
         stream->Close();
      }
      const bool ended = result.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
      // Lets a read that was not ended go on (the pipe may be closed by now).
      (void)!write(ends[1], "x", 1);
      thread.join();
      ASSERT_TRUE(ended);
      EXPECT_EQ(c.outcome, result.get());
      ::close(ends[1]);
   }
}

TEST_F(FdStreamTest, OnlyOnAPoolThread) {
   int ends[2];
   ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
   std::thread([&] { EXPECT_THROW(FdStreamAsio stream(ends[0]), WrongThreadException); }).join();
   ::close(ends[0]);
   ::close(ends[1]);
}

// close(2) frees the descriptor whatever it answers; the stream never
// closes it a second time (the number may belong to another file by then).
TEST_F(FdStreamTest, DescriptorIsClosedOnce) {
   if (!CLOSE_INTERPOSED) {
      GTEST_SKIP() << "close(2) is the sanitizer's here";
   }
   int ends[2];
   ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
   Ref<Stream> stream(new FdStreamAsio(ends[0]));
#if CLOSE_INTERPOSED
   closeFailsFor = ends[0];
   try {
      stream->Close();
      ADD_FAILURE();
   } catch (const SystemException& e) {
      EXPECT_EQ(EAGAIN, e.GetErrorCode());
   }
   closeFailsFor = -1;
   EXPECT_EQ(1, closeCalls.load());
   stream->Close();  // closed already: nothing

   // Released without Close: the same, once.
   int more[2];
   ASSERT_EQ(0, pipe2(more, O_CLOEXEC));
   closeCalls = 0;
   Ref<Stream> dropped(new FdStreamAsio(more[1]));
   closeFailsFor = more[1];
   dropped = nullptr;
   closeFailsFor = -1;
   EXPECT_EQ(1, closeCalls.load());
   ::close(more[0]);
#endif
   ::close(ends[1]);
}

}  // namespace
}  // namespace Fundix::System
