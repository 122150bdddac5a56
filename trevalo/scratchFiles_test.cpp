// The registry of the run's scratch files and its out-of-memory removal.
#include "trevalo/scratchFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "testing/forkedChild.h"
#include "testing/outsideCommand.h"
#include "testing/tempDir.h"
#include "trevalo/outputFiles.h"
#include "trevalo/scratchFilesTesting.h"

namespace Trevalo {
namespace {

namespace fs = std::filesystem;
using TrevaloTesting::ReadWholeFile;
using TrevaloTesting::TempDir;
using TrevaloTesting::WriteWholeFile;

bool Exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

// Makes path new and registers it, as the fetch and the pages do.
void MakeRegistered(const std::string& path) {
   ScratchFileEntry entry(path);
   OwnNewFile made = CreateOwnNewFile(path, 0600);
   entry.Register(made.device, made.inode);
}

// What may have become of a registered name before the tool runs out of
// memory, and whether the entry there is removed then. Another entry is
// made before it takes the name, so it never reuses the inode of the file
// made.
TEST(ScratchFiles, OnlyRegisteredFilesThatAreStillTheOnesMadeAreRemoved) {
   TrevaloTesting::ScratchFilesForgottenAtEnd forget;
   TempDir dir;
   const std::string victim = dir / "victim";
   WriteWholeFile(victim, "keep\n");
   const struct {
      const char* what;
      std::function<void(const std::string& path)> meanwhile;
      bool removed;
   } cases[] = {
       {"still the file made", [](const std::string&) {}, true},
       {"forgotten", [](const std::string& path) { ForgetScratchFile(path); }, false},
       {"replaced by another file",
        [&](const std::string& path) {
           WriteWholeFile(dir / "other", "other\n");
           fs::rename(dir / "other", path);
        },
        false},
       {"replaced by a link",
        [&](const std::string& path) {
           fs::create_symlink(victim, dir / "link");
           fs::rename(dir / "link", path);
        },
        false},
   };
   WriteWholeFile(dir / "unregistered", "not the run's\n");
   for (const auto& c : cases) {
      const std::string path = dir / c.what;
      MakeRegistered(path);
      c.meanwhile(path);
   }
   RemoveScratchFiles();
   for (const auto& c : cases) {
      EXPECT_EQ(c.removed, !Exists(dir / c.what)) << c.what;
   }
   EXPECT_EQ("keep\n", ReadWholeFile(victim));
   EXPECT_EQ("not the run's\n", ReadWholeFile(dir / "unregistered"));
}

// The thread that runs out may find the registry held by another: it
// neither waits nor removes anything, and a later try removes the files.
TEST(ScratchFiles, TheRemovalGivesUpWhileTheRegistryIsHeld) {
   TrevaloTesting::ScratchFilesForgottenAtEnd forget;
   TempDir dir;
   const std::string path = dir / "fetched";
   MakeRegistered(path);
   std::promise<void> held;
   std::promise<void> release;
   std::thread holder([&] {
      std::lock_guard<std::mutex> lock(TrevaloTesting::ScratchFilesTestSeam_RegistryLock());
      held.set_value();
      release.get_future().wait();
   });
   held.get_future().wait();
   RemoveScratchFiles();
   EXPECT_TRUE(Exists(path));
   release.set_value();
   holder.join();
   RemoveScratchFiles();
   EXPECT_FALSE(Exists(path));
}

// Stands for the runtime's handler, which reports and ends the process.
void StandInRuntimeHandler() {
   std::fputs("runtime handler\n", stdout);
   std::fflush(stdout);
   _exit(7);
}

// An allocation that fails removes the scratch files, then hands over to the
// handler that was installed before. Without one nothing is installed, and
// installing twice does not make the handler call itself.
TEST(ScratchFiles, AFailedAllocationRemovesThemBeforeTheRuntimesHandlerRuns) {
   TempDir dir;
   const std::string fetched = dir / "fetched";
   const std::string other = dir / "other";
   TrevaloTesting::ChildResult child = TrevaloTesting::RunInChild([&] {
      // A handler that called itself would loop for ever.
      alarm(60);
      std::set_new_handler(nullptr);
      RemoveScratchFilesWhenOutOfMemory();
      if (std::get_new_handler() != nullptr) {
         std::fputs("installed without a handler to wrap\n", stdout);
      }
      std::set_new_handler(&StandInRuntimeHandler);
      RemoveScratchFilesWhenOutOfMemory();
      RemoveScratchFilesWhenOutOfMemory();
      MakeRegistered(fetched);
      WriteWholeFile(other, "not the run's\n");
#ifdef TREVALO_SANITIZER_BUILD
      // Their allocators report a failed allocation themselves, without the
      // new-handler: it is called as operator new would.
      std::get_new_handler()();
#else
      void* volatile block = ::operator new(size_t(1) << 62);
      (void)block;
#endif
      std::fputs("allocated\n", stdout);
   });
   EXPECT_TRUE(child.Exited(7)) << child.status << child.err;
   EXPECT_EQ("runtime handler\n", child.out);
   EXPECT_FALSE(Exists(fetched));
   EXPECT_EQ("not the run's\n", ReadWholeFile(other));
}

// Workers register and forget their files while another thread removes
// what is registered, as a thread that runs out of memory would (under
// --tsan: without a race). Each worker's last file is still registered
// at the end, and goes.
TEST(ScratchFiles, ThreadsRegisterAndForgetWhileTheFilesAreRemoved) {
   TrevaloTesting::ScratchFilesForgottenAtEnd forget;
   TempDir dir;
   constexpr int kWorkers = 4;
   constexpr int kFiles = 50;
   std::atomic<int> working{kWorkers};
   std::vector<std::thread> workers;
   for (int w = 0; w < kWorkers; w++) {
      workers.emplace_back([&, w] {
         for (int i = 0; i < kFiles; i++) {
            const std::string path = dir / (std::to_string(w) + "-" + std::to_string(i));
            ScratchFileEntry entry(path);
            OwnNewFile made = CreateOwnNewFile(path, 0600);
            entry.Register(made.device, made.inode);
            if (i + 1 < kFiles) {
               RemoveOwnNewFile(path, made);
               ForgetScratchFile(path);
            }
         }
         working--;
      });
   }
   std::thread remover([&] {
      while (working.load() > 0) {
         RemoveScratchFiles();
      }
   });
   for (std::thread& worker : workers) {
      worker.join();
   }
   remover.join();
   RemoveScratchFiles();
   EXPECT_EQ(fs::directory_iterator(dir.Path()), fs::directory_iterator());
}

}  // namespace
}  // namespace Trevalo
