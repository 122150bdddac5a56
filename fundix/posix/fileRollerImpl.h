// The POSIX file roller. Its lock guards the indices and the state of the
// clean-up hand-off; the names, maxFiles and flags never change after
// construction. The lock is never held across listing, deleting,
// compressing or creating files.
#pragma once

#include <boost/regex.hpp>

#include <cstdint>
#include <string>

#include "fundix/main/lockableImpl.h"
#include "fundix/system/fileRoller.h"

namespace Fundix::System {

class File;
class ScheduledItem;
class ThreadPool;

class FileRollerImpl : public FileRoller, public LockableObjectImpl {
public:
   // InvalidArgumentException for names with regular-expression meta
   // characters, a maxFiles that is neither -1 nor positive, or a directory
   // that is not one; SystemException when the wake-up pipe fails.
   FileRollerImpl(const std::string& directory, const std::string& baseName,
                  const std::string& separator, const std::string& extension,
                  const std::string& fileMode, int32_t maxFiles, int32_t compressionLevel,
                  int32_t flags);
   ~FileRollerImpl() override;

   void RollToDescriptor(int32_t& fd) override;
   void RollToWriter(Ref<Writer>& writer) override;

   // For tests and the clean-up: the numbered file of an index.
   std::string NumberedPath(uint32_t index) const;
   const std::string& GetLinkPath() const { return _linkPath; }
   uint32_t GetCurrentIndex();

   // One pass over the directory: deletes what is outside the window and
   // compresses what should be compressed. Only the roller's own files take
   // part: regular files of the running user whose names match; a link, a
   // directory or another user's file never numbers, is never deleted and
   // never compressed. Virtual so that a test can make the pass fail.
   virtual void CleanUp();

private:
   // Reserves the next index; FullException when none is left.
   uint32_t NextIndex();
   // The index of a directory entry's name; false when it is not ours.
   bool ParseIndex(const std::string& name, uint32_t& index) const;
   // The index of a directory entry that is one of the roller's files (see
   // CleanUp); false for any other entry.
   bool ParseOwnFile(const Ref<File>& entry, uint32_t& index) const;
   // After a failed creation because the file exists: roll past it next time.
   void SkipIndex(uint32_t index);

   // The asynchronous clean-up on the thread pool.
   void RunCleanUp();
   void Wake(ThreadPool* pool);
   void SchedulePollable(ThreadPool* pool);
   void OnReadable();
   void Shutdown();

   std::string _directory;
   std::string _baseName;
   std::string _separator;
   std::string _extension;
   int32_t _maxFiles;
   int32_t _compressionLevel;
   int32_t _flags;
   uint32_t _currentIndex = 0;
   uint32_t _pendingIndex = 0;
   std::string _linkPath;
   boost::regex _pattern;
   int32_t _cleanupRequests = 0;
   bool _cleanupRunning = false;
   Ref<ScheduledItem> _pollable;
   // A read pollable is registered and has not fired yet.
   bool _armed = false;
   bool _stopping = false;
   bool _scheduling = false;
   // A re-arm was asked for while a registration was in progress.
   bool _rearmWanted = false;
   int32_t _wakeReadFd = -1;
   int32_t _wakeWriteFd = -1;
   std::string _fileMode;
};

}  // namespace Fundix::System
