// A path with questions and actions about it. Nothing is opened when a file
// object is made; a relative path is fixed against the working directory of
// that moment.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "fundix/system/dateTime.h"
#include "public/fundix/common.h"

namespace Fundix::System {

class File : public virtual Object {
public:
   // Flag bits of Find.
   static constexpr int32_t FindRecursive = 2;       // descend into subdirectories
   static constexpr int32_t FindCaseSensitive = 4;   // else matching ignores case
   static constexpr int32_t FindSorted = 8;          // directories first, then existing files
   static constexpr int32_t FindDirectoriesOnly = 16;

   virtual bool Exists() = 0;
   virtual bool IsDirectory() = 0;
   // The entry itself, not its target.
   virtual bool IsSymLink() = 0;
   // -1 when the size cannot be read.
   virtual int64_t GetSize() = 0;
   // Local time; 1970-01-01 UTC when it cannot be read.
   virtual DateTime GetModificationTime() = 0;
   // The owning user's name, or its id in decimal when it has no name.
   virtual std::string GetOwnerName() = 0;
   // Deletes a file (for a symbolic link also its target);
   // InvalidArgumentException for a directory.
   virtual bool Delete() = 0;
   virtual std::string GetFullPath() = 0;
   // Whether the path given at construction was absolute.
   virtual bool IsAbsolute() = 0;
   // SystemException when the path cannot be resolved.
   virtual std::string GetCanonicalPath() = 0;
   virtual std::string GetName() = 0;
   // The text after the last "." of the last component; empty for a
   // directory.
   virtual std::string GetExtension() = 0;
   // Appends one object per entry; nothing for a non-directory.
   virtual void List(std::deque<Ref<File>>& out) = 0;
   virtual bool CreateDirectory(bool recursive) = 0;
   // One level with mode 0700.
   virtual bool CreatePrivateDirectory() = 0;
   virtual bool DeleteEmptyDirectory() = 0;
   virtual bool DeleteDirectoryTree() = 0;
   // The full path without its last component and trailing "/".
   virtual std::string GetDirectoryName() = 0;
   // The object of full path + "/" + name.
   virtual void GetChild(const std::string& name, Ref<File>& out) = 0;
   // A new empty file (mode 0600) beside this path, named after it with a
   // number appended.
   virtual void CreateTempFile(Ref<File>& out) = 0;
   // Renames (or copies and deletes); afterwards the object stands for the
   // new path.
   virtual bool Rename(const std::string& newPath) = 0;
   // A symbolic link at linkPath pointing to this path; replace deletes an
   // existing entry there first.
   virtual bool CreateSymLink(const std::string& linkPath, bool replace) = 0;
   // Bytes of the file system holding the path; SystemException on failure.
   virtual int64_t GetCapacity() = 0;
   // Bytes free for ordinary users there; SystemException on failure.
   virtual int64_t GetFreeSpace() = 0;
   // Appends the entries whose names match one of the shell patterns
   // (Find flags above). InvalidArgumentException when this is no
   // directory, or a pattern is empty or missing.
   virtual void Find(const std::vector<std::string>& patterns, int32_t flags,
                     std::vector<Ref<File>>& out) = 0;
};

}  // namespace Fundix::System
