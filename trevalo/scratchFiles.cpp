#include "trevalo/scratchFiles.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <utility>

#include "fundix/main/noDestructor.h"
#include "trevalo/scratchFilesTesting.h"

namespace Trevalo {

namespace {

// Tries of the registry's lock before the out-of-memory path gives up. Its
// holders only link or unlink a node, so a few yields let one finish.
constexpr int kLockTries = 100;

struct Registry {
   std::mutex lock;
   // Guarded by lock; nodes come in and leave as node handles, so that
   // nothing is allocated or freed while it is held.
   ScratchFileMap files;
};

// Made during static initialisation: the out-of-memory path never meets a
// first-use guard.
Fundix::NoDestructor<Registry> gRegistry;

// The handler that was installed before the tool's: the runtime's.
std::atomic<std::new_handler> gRuntimeHandler{nullptr};

void RemoveIfStillMade(const std::string& path, const ScratchFileIdentity& identity) {
   struct stat st;
   if (::lstat(path.c_str(), &st) == 0 && st.st_dev == identity.device &&
       st.st_ino == identity.inode) {
      ::unlink(path.c_str());
   }
}

void RemoveScratchFilesThenReport() {
   RemoveScratchFiles();
   std::new_handler runtime = gRuntimeHandler.load();
   if (runtime == nullptr) {
      throw std::bad_alloc();
   }
   runtime();
}

}  // namespace

ScratchFileEntry::ScratchFileEntry(const std::string& path) {
   ScratchFileMap staging;
   staging.emplace(path, ScratchFileIdentity());
   _node = staging.extract(staging.begin());
}

void ScratchFileEntry::Register(dev_t device, ino_t inode) noexcept {
   std::lock_guard<std::mutex> held(gRegistry->lock);
   if (_node.empty()) {
      return;
   }
   _node.mapped() = ScratchFileIdentity{device, inode};
   ScratchFileMap::insert_return_type inserted = gRegistry->files.insert(std::move(_node));
   if (!inserted.inserted) {
      // The name was registered already: it now stands for this file. The
      // node goes back here, to be freed outside the lock.
      inserted.position->second = ScratchFileIdentity{device, inode};
      _node = std::move(inserted.node);
   }
}

void ForgetScratchFile(const std::string& path) noexcept {
   ScratchFileMap::node_type forgotten;
   {
      std::lock_guard<std::mutex> held(gRegistry->lock);
      forgotten = gRegistry->files.extract(path);
   }
   // Freed here, outside the lock.
}

void RemoveScratchFiles() noexcept {
   for (int attempt = 0; attempt < kLockTries; attempt++) {
      if (gRegistry->lock.try_lock()) {
         // Entries stay: freeing them could wait on the allocator's lock.
         for (const auto& [path, identity] : gRegistry->files) {
            RemoveIfStillMade(path, identity);
         }
         gRegistry->lock.unlock();
         return;
      }
      ::sched_yield();
   }
}

void RemoveScratchFilesWhenOutOfMemory() {
   std::new_handler installed = std::get_new_handler();
   if (installed == nullptr || installed == &RemoveScratchFilesThenReport) {
      return;
   }
   gRuntimeHandler.store(installed);
   std::set_new_handler(&RemoveScratchFilesThenReport);
}

}  // namespace Trevalo

std::mutex& TrevaloTesting::ScratchFilesTestSeam_RegistryLock() { return Trevalo::gRegistry->lock; }

std::vector<std::string> TrevaloTesting::ScratchFilesTestSeam_Names() {
   std::vector<std::string> names;
   std::lock_guard<std::mutex> held(Trevalo::gRegistry->lock);
   for (const auto& entry : Trevalo::gRegistry->files) {
      names.push_back(entry.first);
   }
   return names;
}
