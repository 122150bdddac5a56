// The files of a check run that exist only on the way to its report: each
// fetched result file until the report has read and removed it, and each
// page's temporary file until the page is renamed into place. A run that
// runs out of memory ends in the runtime's new-handler, which reports and
// aborts without unwinding, so no destructor or scope guard removes them;
// the new-handler of RemoveScratchFilesWhenOutOfMemory does, first.
//
// That handler runs on whichever thread ran out, maybe one that holds any
// lock of the tool, and may not allocate. So nothing is allocated or freed
// while the registry's lock is held (an entry is made before its file and
// freed after it is forgotten, both outside the lock), and the removal only
// tries the lock a few times, never waits for it. It removes only what was
// registered, each entry only while it is still the very file the tool made
// (same device and inode), with unlink: never a link's target, never what
// somebody else put at the name since.
//
// Lock order: the registry's lock is a leaf; nothing is taken under it.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace Trevalo {

// The file a registered name stood for when it was made.
struct ScratchFileIdentity {
   dev_t device = 0;
   ino_t inode = 0;
};

using ScratchFileMap = std::map<std::string, ScratchFileIdentity>;

// A file's entry in the registry, made before the file: registering the file
// right after it was made then allocates nothing, so a file that exists is
// known to the out-of-memory path at once. An entry that was never
// registered is freed with the object.
class ScratchFileEntry {
public:
   explicit ScratchFileEntry(const std::string& path);
   ~ScratchFileEntry() = default;
   ScratchFileEntry(const ScratchFileEntry&) = delete;
   ScratchFileEntry& operator=(const ScratchFileEntry&) = delete;

   // The file at the path was made as device and inode: from now until
   // ForgetScratchFile the out-of-memory path removes it. Once; a name that
   // is registered already now stands for this file.
   void Register(dev_t device, ino_t inode) noexcept;

private:
   // Empty once it is in the registry.
   ScratchFileMap::node_type _node;
};

// The file at path is no longer the run's to remove (it was removed, or
// renamed into place): the out-of-memory path leaves the name alone from
// now on. Nothing when the name is not registered.
void ForgetScratchFile(const std::string& path) noexcept;

// Removes every registered file that is still the one made. Allocates
// nothing and never waits: when the registry stays held through a few tries
// it gives up and removes nothing. For the out-of-memory path.
void RemoveScratchFiles() noexcept;

// Puts a new-handler before the one installed (the runtime's, which reports
// the failure and ends the process): it removes the scratch files, then
// calls that one. Nothing when no handler is installed (an allocation that
// fails then throws, and unwinding removes the files) or when it is in
// place already. Main thread, before the first scratch file is made.
void RemoveScratchFilesWhenOutOfMemory();

}  // namespace Trevalo
