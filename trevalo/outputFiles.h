// The tool's files in folders that other users may share (the output folder
// of -o, often a scratch folder): what it writes there and the fetched
// result files it reads and removes. Someone else may have put a symbolic
// link, a hard link or a file of their own at any of those names, so:
//
// - files are opened without following a link at the last component;
// - an existing entry the tool would write over or read must be a regular
//   file of the running user with no other name (a page, which replaces the
//   entry instead of writing into it, may have more). Anything else is
//   refused before a byte is written or read;
// - an entry is removed with unlink(2), which never touches a link's target.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "fundix/main/writer.h"
#include "fundix/system/fileIOException.h"
#include "fundix/system/scopedHandle.h"

namespace Trevalo {

// The message of every refusal to write over an entry.
inline constexpr const char kNotOwnRegularFile[] =
    "Refusing to write over an entry that is not a regular file of this user";
// The message of the refusal to make a file new where an entry stands.
inline constexpr const char kEntryAlreadyThere[] =
    "Refusing to make a file where an entry already stands";

// An entry at a name was refused (a link, another user's file, anything
// the tool may not write over or read): it costs that one file, never the
// run, unless the file is the report's summary.
class RefusedEntryException : public Fundix::FileIOException {
public:
   RefusedEntryException(const std::string& path, const std::string& prefix)
       : FileIOException(path, prefix) {}
   FUNDIX_EXCEPTION_COPY_OPERATIONS(RefusedEntryException)
};

// A file the tool made new, known by its device and inode, so that only
// that very file is ever removed again by name. It stays open while the
// object lives: its inode cannot go to another file meanwhile.
struct OwnNewFile {
   Fundix::System::ScopedHandle handle;
   dev_t device = 0;
   ino_t inode = 0;
};

// Creates path as a new empty file (mode before the umask). Whatever stands
// at the name already (a file of anybody, a link, a pipe, a folder) is left
// as it is: RefusedEntryException with kEntryAlreadyThere. Other failures
// throw the file exception of their errno.
OwnNewFile CreateOwnNewFile(const std::string& path, int mode);

// Removes path when the entry there is still the file that CreateOwnNewFile
// made; anything else at the name stays.
void RemoveOwnNewFile(const std::string& path, const OwnNewFile& file);

// Opens path for writing from its start: created with the mode (before the
// umask) when absent, emptied only once it is known to be a regular file of
// the running user. A refused entry throws RefusedEntryException with
// kNotOwnRegularFile; other failures the file exception of their errno.
Fundix::System::ScopedHandle OpenOwnFileForRewrite(const std::string& path, int mode);

// A page written under a temporary name in its folder and renamed over its
// own name once it is complete, so a page is either whole or absent and a
// failed report never leaves half a page. The temporary file is removed
// when the page is dropped without Commit, and, as a scratch file
// (scratchFiles.h), when the tool runs out of memory before.
class PageFile {
public:
   // Refuses at once (as OpenOwnFileForRewrite does) when an entry that may
   // not be replaced holds the name, then creates the temporary file (mode
   // 0644 before the umask).
   PageFile(const std::string& directory, const std::string& name);
   ~PageFile();
   PageFile(const PageFile&) = delete;
   PageFile& operator=(const PageFile&) = delete;

   Fundix::Writer* GetWriter() const { return _writer.Get(); }
   // Closes the page and renames it over its name; the entry there is checked
   // once more right before.
   void Commit();

private:
   std::string _path;
   std::string _temporaryPath;
   Fundix::Ref<Fundix::Writer> _writer;
   bool _committed = false;
};

// Opens a fetched file for reading: false, with handle untouched, when
// nothing is at path. A link, anything but a regular file of the running
// user, or a file with more names than this one is refused with
// RefusedEntryException.
bool OpenFetchedFile(const std::string& path, Fundix::System::ScopedHandle& handle);

// Removes the directory entry at path (never the target of a link); false
// when it could not be removed.
bool RemoveEntry(const std::string& path);

}  // namespace Trevalo
