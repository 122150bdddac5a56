/*
 * Creates numbered log files, keeps a window of the newest ones and compresses the older ones. A
 * roll reserves the next number, creates the file exclusively, has the directory tidied and only
 * then makes the number current. Tidying runs in the rolling thread or, for rolls on a pool
 * thread, in the background: a byte in a pipe wakes a one-shot poll, whose handler cleans up and
 * registers itself again. The object's mutex guards the numbers and flags, and is not held during
 * directory work.
 */
#include "fundix/posix/fileRollerImpl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <limits>
#include <typeinfo>

#include "fundix/main/app.h"
#include "fundix/main/exception.h"
#include "fundix/main/logger.h"
#include "fundix/main/numberParse.h"
#include "fundix/main/printFormatter.h"
#include "fundix/main/stringUtil.h"
#include "fundix/posix/fileWriterPosix.h"
#include "fundix/system/file.h"
#include "fundix/system/fileIOException.h"
#include "fundix/system/systemException.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/threadPool.h"

namespace Fundix::System {

namespace {

// 4294967295, the last number a file can get. NextIndex throws there, as one more would wrap to 0,
// which the pattern doesn't recognise.
constexpr uint32_t kMaxIndex = std::numeric_limits<uint32_t>::max();

// Characters that would change what the recognition pattern matches.
const char kMetaCharacters[] = "[|()^$?*+{}\\[\\]\\\\]";

// Such names are refused, not escaped. The dot is not in the set, because file names need it;
// EscapeDots takes care of it.
void CheckNoMetaCharacters(const std::string& text) {
   static const boost::regex meta(kMetaCharacters);
   if (boost::regex_search(text, meta)) {
      throw InvalidArgumentException(
         Format2("'%1' contains unexpected regex meta characters (it matches '%2')", text,
                 kMetaCharacters));
   }
}

// Turns "app.log" into "app\.log", so that "appxlog" doesn't match.
std::string EscapeDots(const std::string& text) {
   std::string out;
   out.reserve(text.size() + 4);
   for (char c : text) {
      if (c == '.') {
         out += '\\';
      }
      out += c;
   }
   return out;
}

// For "app", "." and ".log" the pattern is ^app\.([1-9]\d*)\.log(\.gz)?$. It takes app.12.log and
// app.12.log.gz, but neither app.0.log nor app.012.log, so a number has just one spelling.
boost::regex BuildPattern(const std::string& baseName, const std::string& separator,
                          const std::string& extension) {
   static const std::string gz = ".gz";
   CheckNoMetaCharacters(baseName);
   CheckNoMetaCharacters(separator);
   CheckNoMetaCharacters(extension);
   CheckNoMetaCharacters(gz);
   std::string text = "^" + EscapeDots(baseName) + EscapeDots(separator) + "([1-9]\\d*)" +
                      EscapeDots(extension) + "(" + EscapeDots(gz) + ")?$";
   boost::regex pattern(text);
   // The whole match counts as the first sub-expression.
   unsigned expressions = static_cast<unsigned>(pattern.mark_count()) + 1;
   // The whole match, the number and the optional suffix make three. ParseIndex reads the number
   // as group 1, so another group in front of it would break the numbering.
   if (expressions != 3) {
      throw InvalidArgumentException(
         Format3("Regular expression '%1' contains %2 subexpressions, expected %3 subexpressions.",
                 text, expressions, 3));
   }
   return pattern;
}

// "Failed to roll: ..." at error on the default logger for whatever was
// thrown; the caller is inside a catch clause.
void LogRollFailure() {
   Service::Logger* logger = Service::GetDefaultLogger();
   if (!logger->IsEnabled(Service::Level::Error)) {
      return;
   }
   try {
      // Throws the current exception again so that the clauses below can sort it by type.
      throw;
   } catch (const Exception& e) {
      Service::Log1(logger, Service::Level::Error, "Failed to roll: %1", e);
   } catch (const std::exception& e) {
      Service::Log2(logger, Service::Level::Error, "Failed to roll: %1(%2)", e.what(),
                    typeid(e).name());
   } catch (...) {
      Service::LogText(logger, Service::Level::Error, "Failed to roll: unknown exception");
   }
}

Ref<ThreadPool> GetAppThreadPool() { return Service::GetApp()->GetThreadPool(); }

}  // namespace

FileRollerImpl::FileRollerImpl(const std::string& directory, const std::string& baseName,
                               const std::string& separator, const std::string& extension,
                               const std::string& fileMode, int32_t maxFiles,
                               int32_t compressionLevel, int32_t flags)
   : _directory(directory),
     _baseName(baseName),
     _separator(separator),
     _extension(extension),
     _maxFiles(maxFiles),
     _compressionLevel(compressionLevel),
     _flags(flags),
     _linkPath(Format4("%1%2%3%4", directory, "/", baseName, extension)),
     _pattern(BuildPattern(baseName, separator, extension)),
     _fileMode(fileMode) {
   // -1 means no limit: CleanUp then skips the window and deletes nothing for its number.
   if (maxFiles != -1 && maxFiles <= 0) {
      throw InvalidArgumentException(
         Format1("Invalid value for the maximum number of files: %1", maxFiles));
   }
   Ref<File> dir;
   GetSystemFactory()->CreateFile(directory, dir);
   if (!dir->IsDirectory()) {
      throw InvalidArgumentException("'" + directory + "' is not a directory");
   }
   std::deque<Ref<File>> entries;
   dir->List(entries);
   // Numbering goes on after the highest file found, compressed ones included: with 3, 7 and 9
   // present, the next roll creates 10.
   for (const Ref<File>& entry : entries) {
      uint32_t index = 0;
      if (ParseOwnFile(entry, index) && index > _currentIndex) {
         _currentIndex = index;
      }
   }
   int fds[2];
   if (::pipe2(fds, O_CLOEXEC) != 0) {
      ThrowLastError();
   }
   _wakeReadFd = fds[0];
   _wakeWriteFd = fds[1];
   // The write end must not block, because Wake writes while holding the lock; the read end is
   // read only after the poll has reported data.
   int readFlags = ::fcntl(_wakeReadFd, F_GETFL);
   int writeFlags = ::fcntl(_wakeWriteFd, F_GETFL);
   if (readFlags == -1 || writeFlags == -1 ||
       ::fcntl(_wakeReadFd, F_SETFL, readFlags & ~O_NONBLOCK) == -1 ||
       ::fcntl(_wakeWriteFd, F_SETFL, writeFlags | O_NONBLOCK) == -1) {
      // Saved first, since the closes may overwrite errno.
      int error = errno;
      ::close(_wakeReadFd);
      ::close(_wakeWriteFd);
      _wakeReadFd = _wakeWriteFd = -1;
      ThrowSystemException(error);
   }
}

FileRollerImpl::~FileRollerImpl() { Shutdown(); }

void FileRollerImpl::Shutdown() {
   Ref<ThreadPool> pool;
   try {
      pool = GetAppThreadPool();
   } catch (const NotInitializedException&) {
   }
   if (pool) {
      Locker lock(this);
      if (_armed) {
         _stopping = true;
         Wake(pool.Get());
      }
   }
   // The -1 makes a repeated call harmless, such as the destructor's after an explicit Shutdown:
   // the same number could by then belong to another open file.
   if (_wakeReadFd != -1) {
      ::close(_wakeReadFd);
      _wakeReadFd = -1;
   }
   if (_wakeWriteFd != -1) {
      ::close(_wakeWriteFd);
      _wakeWriteFd = -1;
   }
}

// Must yield names that _pattern accepts, or rolled files would be missed by CleanUp and by the
// next start. Compressed files have ".gz" after this path.
std::string FileRollerImpl::NumberedPath(uint32_t index) const {
   return Format6("%1%2%3%4%5%6", _directory, "/", _baseName, _separator, index, _extension);
}

uint32_t FileRollerImpl::GetCurrentIndex() {
   Locker lock(this);
   return _currentIndex;
}

bool FileRollerImpl::ParseIndex(const std::string& name, uint32_t& index) const {
   boost::smatch match;
   if (!boost::regex_match(name, match, _pattern)) {
      return false;
   }
   try {
      index = ParseUInt32(match[1].str());
   } catch (const NumberFormatException&) {
      return false;  // more than 32 bits
   }
   return true;
}

bool FileRollerImpl::ParseOwnFile(const Ref<File>& entry, uint32_t& index) const {
   if (!ParseIndex(entry->GetName(), index)) {
      return false;
   }
   // Somebody else's entry under one of our names (a link, a directory, a
   // file of theirs) must neither push the numbering to its end nor make
   // the window delete our own files.
   struct stat st;
   // lstat looks at a link itself, where stat would follow it and let a link to a regular file
   // pass. An entry that vanished since the listing fails here and is skipped.
   return ::lstat(entry->GetFullPath().c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          st.st_uid == ::geteuid();
}

// Only reserves: _currentIndex moves when the roll has succeeded, so a failed one gets the same
// number again. _pendingIndex tells a clean-up in another thread about the file being created.
uint32_t FileRollerImpl::NextIndex() {
   Locker lock(this);
   if (_currentIndex == kMaxIndex) {
      throw FullException(Format1("Reached maximum index: %1", kMaxIndex));
   }
   _pendingIndex = _currentIndex + 1;
   return _pendingIndex;
}

// Steps over a number whose name is taken. If 8 exists already, the roll fails, but the next one
// tries 9 instead of failing on 8 again. The number is never lowered.
void FileRollerImpl::SkipIndex(uint32_t index) {
   Locker lock(this);
   if (index > _currentIndex) {
      _currentIndex = index;
   }
}

void FileRollerImpl::RollToWriter(Ref<Writer>& writer) {
   uint32_t index = NextIndex();
   std::string path = NumberedPath(index);
   // A new file of our own: never an existing entry, never through a link
   // somebody placed under the name.
   Ref<FileWriterPosix> file = new FileWriterPosix();
   try {
      file->Open(path, _fileMode, false, O_EXCL | O_NOFOLLOW | O_CLOEXEC);
   } catch (const FileIOAlreadyExistsException&) {
      SkipIndex(index);
      throw;
   }
   writer = file;
   Ref<ThreadPool> pool;
   // Background work needs a pool thread as caller and the inline flag unset; any other roll
   // tidies the directory before it returns.
   if ((_flags & RollCleanUpInline) == 0 && IsThreadPoolThread()) {
      try {
         pool = GetAppThreadPool();
      } catch (const NotInitializedException&) {
         // A pool of its own but no application's: tidy up here.
      }
   }
   if (pool) {
      Locker lock(this);
      // A clean-up that is already running checks this count after its pass and goes round again,
      // so it needs no wake.
      ++_cleanupRequests;
      if (!_cleanupRunning) {
         Wake(pool.Get());
      }
   } else {
      try {
         CleanUp();
      } catch (...) {
         // The roll failed: its file goes again (it is new, empty and ours),
         // so the next roll, which reserves the same number, can create it.
         writer->Close();
         ::unlink(path.c_str());
         throw;
      }
   }
   // Comes after the inline clean-up, whose failure deletes the new file and would leave the link
   // dangling.
   if ((_flags & RollLink) != 0) {
      Ref<File> target;
      GetSystemFactory()->CreateFile(path, target);
      target->CreateSymLink(_linkPath, true);
   }
   Locker lock(this);
   _currentIndex = index;
}

// Unlike RollToWriter, this cleans up in the calling thread whatever the flags, sets no link and
// creates the file with mode 0600 instead of _fileMode. fd is assigned last, so a failed roll
// leaves the caller's value alone.
void FileRollerImpl::RollToDescriptor(int32_t& fd) {
   uint32_t index = NextIndex();
   std::string path = NumberedPath(index);
   int opened = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
   if (opened == -1) {
      int error = errno;
      if (error == EEXIST) {
         SkipIndex(index);
      }
      ThrowFileIOExceptionForErrno(path, error);
   }
   try {
      CleanUp();
   } catch (...) {
      // As in RollToWriter: the number stays free for the next roll.
      ::close(opened);
      ::unlink(path.c_str());
      throw;
   }
   {
      Locker lock(this);
      _currentIndex = index;
   }
   fd = opened;
}

void FileRollerImpl::CleanUp() {
   Ref<File> dir;
   GetSystemFactory()->CreateFile(_directory, dir);
   std::deque<Ref<File>> entries;
   dir->List(entries);
   for (const Ref<File>& entry : entries) {
      uint32_t index = 0;
      if (!ParseOwnFile(entry, index)) {
         continue;
      }
      std::string name = entry->GetName();
      // Read afresh for each entry, because compressing can take long and a roll may move the
      // numbers meanwhile. The larger of the two covers a file that is created but not yet
      // current: with 7 current and 8 pending, 8 is the newest.
      uint32_t newest;
      {
         Locker lock(this);
         newest = std::max(_pendingIndex, _currentIndex);
      }
      std::string path = entry->GetFullPath();
      if (_maxFiles != -1) {
         uint32_t maxFiles = static_cast<uint32_t>(_maxFiles);
         // With newest 10 and a limit of 3, low is 8 and files 8 to 10 stay. The first branch
         // keeps the unsigned subtraction from wrapping when there are fewer numbers than allowed,
         // as with newest 2 and a limit of 5.
         uint32_t low = maxFiles >= newest ? 1 : newest + 1 - maxFiles;
         if (index < low || index > newest) {
            // unlink removes the entry itself, never a link's target; a
            // file already gone counts as deleted.
            ::unlink(path.c_str());
            continue;
         }
      }
      // The newest file is the one being written, so it is left as it is; names ending in ".gz"
      // are done already.
      if ((_flags & RollCompress) != 0 && index != newest && !EndsWith(name, ".gz")) {
         CompressFile(path, path + ".gz", _compressionLevel);
      }
   }
}

// Lets one thread clean at a time. A second caller leaves at once, and the requests counted during
// a pass, however many, lead to one further pass.
void FileRollerImpl::RunCleanUp() {
   {
      Locker lock(this);
      if (_cleanupRunning) {
         return;
      }
      _cleanupRequests = 0;
      _cleanupRunning = true;
   }
   for (;;) {
      try {
         CleanUp();
      } catch (...) {
         // Logged and not passed on, so that the loop still reaches the point where
         // _cleanupRunning is reset; otherwise no later clean-up could start.
         LogRollFailure();
      }
      Locker lock(this);
      // Checked under the same lock as the reset of the flag: a roll is either counted in time or
      // finds nothing running and sends a wake. No request falls in between.
      if (_cleanupRequests == 0) {
         _cleanupRunning = false;
         return;
      }
      _cleanupRequests = 0;
   }
}

// The caller holds the lock. The poll is armed first if none is waiting, then the pipe is made
// readable.
void FileRollerImpl::Wake(ThreadPool* pool) {
   if (pool != nullptr && !_armed) {
      SchedulePollable(pool);
   }
   static const char zeros[4] = {0, 0, 0, 0};
   // The bytes carry no meaning. A write refused because the pipe is full loses nothing, as the
   // pipe is readable anyway.
   ssize_t ignored = ::write(_wakeWriteFd, zeros, sizeof zeros);
   (void)ignored;
}

// Entered and left with the lock held, but releases it while registering, so callers must not rely
// on guarded values read before the call.
void FileRollerImpl::SchedulePollable(ThreadPool* pool) {
   if (_scheduling) {
      // The registration in progress may already have fired; it is made
      // again before the scheduler lets go.
      _rearmWanted = true;
      return;
   }
   _scheduling = true;
   // The poll may fire before registration returns. OnReadable then clears _armed, cleans up and
   // calls this method again, which finds _scheduling set and only leaves _rearmWanted; this loop
   // sees that and registers once more.
   do {
      _rearmWanted = false;
      // Set before the lock is released: set afterwards, it could overwrite the false that an
      // early OnReadable has stored, and no one would arm the poll again.
      _armed = true;
      Unlock();
      Ref<ScheduledItem> item;
      bool registered = false;
      try {
         pool->AddReadPollable(Functor<void>(Ref<FileRollerImpl>(this), &FileRollerImpl::OnReadable),
                               _wakeReadFd, item);
         registered = true;
      } catch (const Exception& e) {
         Service::Logger* logger = Service::GetDefaultLogger();
         if (logger->IsEnabled(Service::Level::Error)) {
            Service::Log1(logger, Service::Level::Error, "Failed to SchedulePollable: %1", e);
         }
      }
      Lock();
      if (!registered) {
         // Back to unarmed, so the next Wake tries to register again.
         _armed = false;
         break;
      }
      if (_armed) {
         _pollable = item;  // still waiting for the pipe
      }
   } while (_rearmWanted && !_armed && !_stopping);
   _scheduling = false;
}

// Runs on a pool thread when the pipe has data. It disarms, empties the pipe, cleans up and arms
// again, in that order.
void FileRollerImpl::OnReadable() {
   {
      Locker lock(this);
      _armed = false;
      _pollable = nullptr;  // one-shot: it has fired
      // A wake sent by Shutdown: the handler ends here, without cleaning or registering again.
      if (_stopping) {
         _stopping = false;
         return;
      }
   }
   Ref<ThreadPool> pool;
   try {
      pool = GetAppThreadPool();
   } catch (const Exception&) {
      return;
   }
   char discard[400];
   // Emptied before the clean-up, so a wake written during it stays in the pipe and fires the next
   // poll. One read takes up to 100 wakes of four bytes; any rest fires again too.
   ssize_t ignored = ::read(_wakeReadFd, discard, sizeof discard);
   (void)ignored;
   RunCleanUp();
   Locker lock(this);
   // A stop that arrived during the clean-up ends the cycle; otherwise the one-shot poll is
   // renewed for the next roll.
   if (_stopping) {
      _stopping = false;
   } else {
      SchedulePollable(pool.Get());
   }
}

}  // namespace Fundix::System
