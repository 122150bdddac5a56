// Starting a child: a command made by the system factory, Invoke of
// /bin/echo and its output read to the end, against posix_spawn of the same
// program with a pipe for its output, read to the end (and collected). The
// soft descriptor limit is raised to the hard one first, as servers run:
// closing every inherited descriptor one by one would then cost a call per
// possible descriptor. The ratio printed at the end compares the times
// (goal: at most 3).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/recordingReporter.h"
#include "fundix/system/sysCommand.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/threadPool.h"

extern "C" char** environ;

namespace {

constexpr const char kEcho[] = "/bin/echo";

void BM_SysCommandInvoke(benchmark::State& state) {
   Fundix::System::SysCommandSpec spec;
   spec.command = kEcho;
   spec.arguments = {"hello"};
   size_t bytes = 0;
   for (auto _ : state) {
      Fundix::Ref<Fundix::System::SysCommand> command;
      Fundix::System::GetSystemFactory()->CreateSysCommand(spec, command);
      if (!command->Invoke(false)) {
         state.SkipWithError(command->GetLastError().c_str());
         break;
      }
      while (!command->IsEof(1)) {
         bytes += command->Read(1, 4096, true).size();
      }
      // The reaper collects the child; the command goes with it.
   }
   benchmark::DoNotOptimize(bytes);
   state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SysCommandInvoke)->UseRealTime()->Repetitions(5);

void BM_PosixSpawn(benchmark::State& state) {
   char program[] = "/bin/echo";
   char word[] = "hello";
   char* arguments[] = {program, word, nullptr};
   char buffer[4096];
   size_t bytes = 0;
   for (auto _ : state) {
      int output[2];
      if (pipe2(output, O_CLOEXEC) != 0) {
         state.SkipWithError("pipe2");
         break;
      }
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
      pid_t pid = 0;
      int error = posix_spawn(&pid, kEcho, &actions, nullptr, arguments, environ);
      posix_spawn_file_actions_destroy(&actions);
      close(output[1]);
      if (error != 0) {
         close(output[0]);
         state.SkipWithError("posix_spawn");
         break;
      }
      for (ssize_t got; (got = read(output[0], buffer, sizeof buffer)) > 0;) {
         bytes += static_cast<size_t>(got);
      }
      close(output[0]);
      waitpid(pid, nullptr, 0);
   }
   benchmark::DoNotOptimize(bytes);
   state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_PosixSpawn)->UseRealTime()->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
   if (!TrevaloBench::InitInterleavedBenchmarks(argc, argv)) {
      return 1;
   }
   struct rlimit limit;
   if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_NOFILE, &limit);
      std::printf("descriptor limit: %llu\n", static_cast<unsigned long long>(limit.rlim_cur));
   }
   Fundix::Ref<Fundix::System::ThreadPool> pool;
   Fundix::System::GetSystemFactory()->CreateThreadPool(nullptr, pool);
   pool->EnlistThread();  // the pipe streams live on this thread's pool

   TrevaloBench::RecordingReporter reporter;
   TrevaloBench::RunBenchmarks(reporter);

   double command = reporter.MedianReal("BM_SysCommandInvoke/repeats:5/real_time");
   double spawn = reporter.MedianReal("BM_PosixSpawn/repeats:5/real_time");
   if (command > 0 && spawn > 0) {
      std::printf("echo to the end of its output, Invoke / posix_spawn = %.2f (goal <= 3)\n",
                  command / spawn);
   }
   pool->DelistThread();
   pool->Shutdown();
   pool->WaitForShutdown(10000000);
   return 0;
}
