// Lock-directory locks with Lamport's bakery algorithm. A locker announces
// itself with an entry directory while it chooses its ticket (one above
// every ticket it sees), publishes a member file by renaming its entry file,
// and waits until every conflicting member with a smaller ticket (ties
// broken by name) has gone. Only mkdir and rename need to be atomic.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "lib/err/err.h"
#include "lib/file/file.h"
#include "lib/file/fileLock.h"
#include "lib/file/fileLockInternal.h"
#include "lib/log/log.h"
#include "lib/misc/hostinfo.h"
#include "lib/misc/msgList.h"
#include "lib/misc/util.h"
#include "lib/public/posix.h"
#include "lib/string/str.h"
#include "lib/unicode/unicode.h"

namespace {

// Lock and entry directories are not world-writable: only their owner's
// processes (and root) may add members. The umask may narrow this further.
const mode_t lockDirectoryMode = 0755;
// Competing lockers of other users must be able to read the ticket, while only the owner may write
// the file.
const mode_t memberFileMode = 0644;
const int maxTokens = 16;
// Both the pause between scans and the step by which a choosing locker ages.
const uint32_t scanPauseMs = 200;
const uint32_t choosingStaleMs = 8000;

// Stands in for a member path when no file exists. It is recognized by its address and not by its
// text, and must never be passed to free.
char implicitMarker[] = "implicit";

// A locker seen choosing (its "D" entry directory) by the scanner.
struct Choosing {
   std::string name;
   // Milliseconds counted in scan pauses since this locker was first seen, not clock time.
   uint32_t age;
   // Cleared before each listing and set again when the name turns up, so entries that have gone
   // can be dropped.
   bool seen;
};

// Returns 0 to go on to the next member; another value stops the scan and becomes its result. For
// the caller's own member both value arguments are the same object.
typedef int ScanCallback(const char* lockDir, const char* fileName,
                         FileLockMemberInfo* memberValues, FileLockMemberInfo* myValues);

// Accepts one kind letter, five digits and the suffix: "M01234.lck" passes, "M1234.lck" is too
// short. The length test comes first, so the digits can be read without running past the end.
bool ValidLockName(const char* name) {
   size_t length = strlen(name);
   if (length < 6 + 4 || strchr("MDE", name[0]) == nullptr || name[0] == '\0') {
      return false;
   }
   for (int i = 1; i <= 5; i++) {
      if (name[i] < '0' || name[i] > '9') {
         return false;
      }
   }
   return strcmp(name + length - 4, ".lck") == 0;
}

std::string Join(const char* directory, const char* name) {
   return std::string(directory) + "/" + name;
}

// Deletes a file of the lock directory without following links; a missing
// one is fine.
int RemoveLockingFile(const char* lockDir, const char* fileName) {
   std::string path = Join(lockDir, fileName);
   int error = FileDeletion(path.c_str(), false);
   // Deleting a directory as a file fails with EISDIR on Linux and EPERM on other systems, so a
   // directory gets a second try by the proper call.
   if (error == EISDIR || error == EPERM) {
      error = FileRemoveDirectory(path.c_str());
   }
   // Several lockers clean up the same directory, so another one may have been faster.
   if (error == ENOENT) {
      return 0;
   }
   if (error != 0) {
      Warning("FILE: %s of '%s' failed: %s\n", "FileLockRemoveLockingFile", path.c_str(),
              Err_Errno2String(error));
   }
   return error;
}

// The strings belong to the structure. Zeroing it afterwards makes a second call harmless and
// leaves no dangling pointers.
void FreeMemberValues(FileLockMemberInfo* values) {
   free(values->machineID);
   free(values->executionID);
   free(values->lockType);
   free(values->locationChecksum);
   free(values->memberName);
   memset(values, 0, sizeof *values);
}

// Reads a member file into values. ENOENT when it is gone or was removed as
// problematic; 0 on success; another errno value on failure.
int ReadMember(const char* lockDir, const char* fileName, FileLockMemberInfo* values) {
   static const char name[] = "FileLockMemberValues";
   std::string path = Join(lockDir, fileName);
   FileIODescriptor file;
   FileIOResult opened = FileIO_Open(&file, path.c_str(), FIO_READ | FIO_NOFOLLOW,
                                     FIO_OPEN_EXISTING);
   if (opened != FIO_SUCCESS) {
      int error = errno;
      if (error != ENOENT) {
         Warning("FILE: %s open failure on '%s': %s\n", name, path.c_str(),
                 Err_Errno2String(error));
      }
      return error;
   }
   char buffer[FILELOCK_DATA_SIZE + 1];
   bool problematic = false;
   int error = 0;
   int64_t size = FileIO_GetSize(&file);
   if (size < 0) {
      error = errno;
      Warning("FILE: %s file size failure on '%s': %s\n", name, path.c_str(),
              Err_Errno2String(error));
      FileIO_Close(&file);
      return error;
   }
   // Writers always write the full padded size before they publish the file, so another size marks
   // it as malformed.
   if (size != FILELOCK_DATA_SIZE) {
      Warning("FILE: %s file '%s': size %lu, required size %zd\n", name, path.c_str(),
              (unsigned long)size, (ssize_t)FILELOCK_DATA_SIZE);
      problematic = true;
   } else {
      size_t got = 0;
      FileIOResult read = FileIO_Read(&file, buffer, FILELOCK_DATA_SIZE, &got);
      if (read != FIO_SUCCESS && read != FIO_EOF) {
         error = errno;
         Warning("FILE: %s read failure on '%s': %s\n", name, path.c_str(),
                 Err_Errno2String(error));
      } else if (got != FILELOCK_DATA_SIZE) {
         Warning("FILE: %s read length issue on '%s': %zd and %zd\n", name, path.c_str(),
                 (ssize_t)got, (ssize_t)FILELOCK_DATA_SIZE);
         error = EIO;
      }
   }
   FileIO_Close(&file);
   if (error != 0) {
      return error;
   }

   char* argv[maxTokens + 1];
   int argc = 0;
   if (!problematic) {
      // The read fills the buffer completely, so the terminator needs the extra byte.
      buffer[FILELOCK_DATA_SIZE] = '\0';
      char rewritten[FILELOCK_DATA_SIZE + 1];
      // The second pass runs only after the older layout was rewritten: strtok_r has put
      // terminators into the text and the tokens have moved.
      for (int pass = 0; pass < 2; pass++) {
         argc = 0;
         char* save = nullptr;
         for (char* token = strtok_r(buffer, " ", &save); token != nullptr;
              token = strtok_r(nullptr, " ", &save)) {
            // argv has 17 places, one more than is allowed. A further token only raises the count,
            // which the range check below rejects.
            if (argc == maxTokens + 1) {
               argc++;
               break;
            }
            argv[argc++] = token;
         }
         // Older layout: the process id alone in place of the execution id.
         if (pass == 0 && argc == 6 && strpbrk(argv[1], "-()") == nullptr) {
            // "host 123 7 X 456 lc=9" becomes "host 123-456 7 X 456 lc=9". The tokens point into
            // buffer, so the new text is built elsewhere and copied back.
            Str_Snprintf(rewritten, sizeof rewritten, "%s %s-%s %s %s %s %s", argv[0], argv[1],
                         argv[4], argv[2], argv[3], argv[4], argv[5]);
            memcpy(buffer, rewritten, sizeof rewritten);
            continue;
         }
         break;
      }
      if (argc < 5 || argc > maxTokens) {
         problematic = true;
      }
      char* checksum = nullptr;
      // Fields from the sixth on need a name before '='. Unknown names are accepted, and only
      // "lc=" is kept.
      for (int i = 5; i < argc && !problematic; i++) {
         char* equals = strchr(argv[i], '=');
         if (equals == nullptr || equals == argv[i]) {
            problematic = true;
         } else if (strncmp(argv[i], "lc=", 3) == 0) {
            checksum = equals + 1;
         }
      }
      unsigned int ticket = 0;
      char extra;
      // The extra character catches trailing text: "12" converts one item and passes, "12x"
      // converts two and "x" none.
      if (!problematic && sscanf(argv[2], "%u%c", &ticket, &extra) != 1) {
         problematic = true;
      }
      if (!problematic && strcmp(argv[3], "S") != 0 && strcmp(argv[3], "X") != 0) {
         problematic = true;
      }
      if (!problematic) {
         values->machineID = UTIL_SAFE_STRDUP(argv[0]);
         values->executionID = UTIL_SAFE_STRDUP(argv[1]);
         values->lamportNumber = ticket;
         values->lockType = UTIL_SAFE_STRDUP(argv[3]);
         values->locationChecksum = checksum != nullptr ? UTIL_SAFE_STRDUP(checksum) : nullptr;
         values->memberName = UTIL_SAFE_STRDUP(fileName);
         values->exclusive = strcmp(argv[3], "X") == 0;
         return 0;
      }
   }

   Warning("FILE: %s removing problematic lock file '%s'\n", name, path.c_str());
   if (argc > 0) {
      Log("FILE: %s '%s' contents are:\n", name, path.c_str());
      for (int i = 0; i < argc && i < maxTokens; i++) {
         Log("FILE: %s %s argv[%u]: '%s'\n", name, fileName, (unsigned)i, argv[i]);
      }
   }
   error = RemoveLockingFile(lockDir, fileName);
   // To the caller a deleted malformed member is the same as one that went away by itself, so the
   // scan goes on.
   return error == 0 ? ENOENT : error;
}

// One scan. With cleanUp, choosing lockers are recorded in choosing and
// the scan stops early (0) while there are any.
int ScanDirectory(const char* lockDir, ScanCallback* callback, FileLockMemberInfo* myValues,
                  std::vector<Choosing>* choosing) {
   char** names = nullptr;
   int count = File_ListDirectory(lockDir, &names);
   if (count < 0) {
      Log("FILE: %s: Could not read the directory '%s': %d\n", "FileLockScanDirectory", lockDir,
          errno);
      return EDOM;
   }
   int error = 0;
   std::vector<char*> members;
   if (choosing != nullptr) {
      for (Choosing& entry : *choosing) {
         entry.seen = false;
      }
   }
   for (int i = 0; i < count && error == 0; i++) {
      // A foreign name is deleted, as it would keep the lock directory from ever being removed.
      if (!ValidLockName(names[i])) {
         Log("FILE: %s discarding %s from %s'; invalid file name.\n", "FileLockScanDirectory",
             names[i], lockDir);
         error = RemoveLockingFile(lockDir, names[i]);
         continue;
      }
      if (names[i][0] == 'D') {
         if (choosing != nullptr) {
            bool known = false;
            for (Choosing& entry : *choosing) {
               if (entry.name == names[i]) {
                  entry.seen = true;
                  known = true;
               }
            }
            if (!known) {
               // First sight starts at age 0; the age of a known locker is left alone, so it adds
               // up over the scans.
               choosing->push_back(Choosing{names[i], 0, true});
            }
         }
      } else if (names[i][0] == 'M') {
         members.push_back(names[i]);
      }
   }
   if (choosing != nullptr) {
      std::vector<Choosing> kept;
      for (Choosing& entry : *choosing) {
         if (entry.seen) {
            kept.push_back(entry);
         }
      }
      // Lockers that have finished choosing drop out here, so an empty list means that the last
      // listing showed none.
      choosing->swap(kept);
   }
   if (error == 0 && (choosing == nullptr || choosing->empty())) {
      for (char* member : members) {
         if (strcmp(member, myValues->memberName) == 0) {
            // The own values are already in memory, so the own file is not read or judged.
            error = callback(lockDir, member, myValues, myValues);
         } else {
            FileLockMemberInfo values = {};
            error = ReadMember(lockDir, member, &values);
            // The member left between listing and reading, or was removed as malformed: either way
            // it no longer competes.
            if (error == ENOENT) {
               error = 0;
               continue;
            }
            if (error != 0) {
               break;
            }
            const char* stale = nullptr;
            // Whether a process still exists can only be judged on its own machine; members of
            // other machines are left alone.
            if (OldMachineIDMatch(myValues->machineID, values.machineID)) {
               if (!FileLockValidExecutionID(values.executionID)) {
                  stale = "invalid executionID.";
               } else if (strcmp(values.executionID, myValues->executionID) == 0 &&
                          values.locationChecksum != nullptr &&
                          strcmp(values.locationChecksum, myValues->locationChecksum) != 0) {
                  // The member names this very process but was written for another location, so it
                  // came along when the directory was moved or copied.
                  stale = "lock file has been moved.";
               }
            }
            if (stale != nullptr) {
               Log("FILE: %s discarding %s from %s': %s\n", "FileLockScanDirectory", member,
                   lockDir, stale);
               error = RemoveLockingFile(lockDir, member);
            } else {
               error = callback(lockDir, member, &values, myValues);
            }
            FreeMemberValues(&values);
         }
         if (error != 0) {
            break;
         }
      }
   }
   Unicode_FreeList(names, count);
   return error;
}

// Scans until no locker is choosing; lockers choosing for more than 8 s are
// stale and removed.
int Scanner(const char* lockDir, ScanCallback* callback, FileLockMemberInfo* myValues,
            bool cleanUp) {
   std::vector<Choosing> choosing;
   for (;;) {
      // Without cleanUp the list stays empty, so a single scan decides and the loop ends at once.
      int error = ScanDirectory(lockDir, callback, myValues, cleanUp ? &choosing : nullptr);
      if (error != 0 || choosing.empty()) {
         return error;
      }
      for (Choosing& entry : choosing) {
         // Ages grow by 200 per scan, so a locker is removed at its 41st sighting, with 8200
         // against the limit of 8000.
         entry.age += scanPauseMs;
         if (entry.age > choosingStaleMs) {
            Log("FILE: %s discarding %s data from '%s'.\n", "FileLockScanner",
                entry.name.c_str(), lockDir);
            // The three names of a locker share their digits. It may have died before or after the
            // rename, so both file names are tried, and the directory goes last.
            std::string member = entry.name;
            member[0] = 'M';
            RemoveLockingFile(lockDir, member.c_str());
            member[0] = 'E';
            RemoveLockingFile(lockDir, member.c_str());
            FileRemoveDirectory(Join(lockDir, entry.name.c_str()).c_str());
         }
      }
      FileSleeper(scanPauseMs, scanPauseMs);
   }
}

// Leaves the highest ticket seen in myValues, which starts at 0; the caller adds one. With tickets
// 3 and 7 present the new one is 8, in an empty directory it is 1.
int MaxTicket(const char*, const char*, FileLockMemberInfo* memberValues,
              FileLockMemberInfo* myValues) {
   if (memberValues->lamportNumber > myValues->lamportNumber) {
      myValues->lamportNumber = memberValues->lamportNumber;
   }
   return 0;
}

// EAGAIN once the wait is over, else sleeps the next step.
int Backoff(FileLockMemberInfo* myValues, uint32_t* loopCount) {
   // A limit of 0 means a single try. The comparison is strict and is made before sleeping, so the
   // total may pass the limit by up to one step.
   if (myValues->msecMaxWaitTime == 0 ||
       (myValues->msecMaxWaitTime != FILELOCK_WAIT_FOREVER &&
        myValues->waitTime > myValues->msecMaxWaitTime)) {
      return EAGAIN;
   }
   uint32_t sleepMs;
   // Steps: 21 times 100 ms, then 200, 300 and so on up to 2000, where it stays. With a limit of
   // 2500 the sum runs 2100, 2300, 2600, and the next call gives up.
   if (*loopCount < 21) {
      sleepMs = 100;
      (*loopCount)++;
   } else if (*loopCount < 40) {
      sleepMs = *loopCount * 100 - 1900;
      (*loopCount)++;
   } else {
      sleepMs = 2000;
   }
   // Counts the sleep that was asked for, not the time that passed.
   myValues->waitTime += sleepMs;
   while (sleepMs > 0) {
      // A long step is cut into sleeps of at most 900 ms: 2000 becomes 900, 900 and 200.
      uint32_t slice = sleepMs > 900 ? 900 : sleepMs;
      FileSleeper(slice, slice);
      sleepMs -= slice;
   }
   return 0;
}

int WaitForPossession(const char* lockDir, const char* fileName,
                      FileLockMemberInfo* memberValues, FileLockMemberInfo* myValues) {
   // Lower tickets go first. With equal tickets the member name decides, so two lockers cannot
   // each wait for the other; the own member compares equal and is skipped.
   if (memberValues->lamportNumber > myValues->lamportNumber ||
       (memberValues->lamportNumber == myValues->lamportNumber &&
        strcmp(memberValues->memberName, myValues->memberName) >= 0)) {
      return 0;
   }
   // Two shared locks do not conflict, whichever came first.
   if (!memberValues->exclusive && !myValues->exclusive) {
      return 0;
   }
   bool thisMachine = OldMachineIDMatch(myValues->machineID, memberValues->machineID);
   std::string path = Join(lockDir, fileName);
   // The step size starts over with each member, but the time waited is kept in myValues, so the
   // limit covers all members together.
   uint32_t loopCount = 0;
   for (;;) {
      int error = Backoff(myValues, &loopCount);
      if (error == EAGAIN) {
         // A caller that asked not to wait expects a busy lock, so nothing is logged for it.
         if (myValues->msecMaxWaitTime != 0) {
            if (thisMachine) {
               Log("FILE: %s timeout on '%s' due to a local process '%s'\n",
                   "FileLockWaitForPossession", path.c_str(), memberValues->executionID);
            } else {
               Log("FILE: %s timeout on '%s' due to another machine '%s'\n",
                   "FileLockWaitForPossession", path.c_str(), memberValues->machineID);
            }
         }
         return EAGAIN;
      }
      struct stat st;
      // Possession ends when the member file disappears; its contents are not read again.
      if (Posix_Lstat(path.c_str(), &st) != 0) {
         return errno == ENOENT ? 0 : errno;
      }
      // Checked in every round, so a holder that dies without dropping its lock does not block
      // this machine's lockers until they time out.
      if (thisMachine && !FileLockValidExecutionID(memberValues->executionID)) {
         Warning("FILE: %s discarding file '%s'; invalid executionID.\n",
                 "FileLockWaitForPossession", path.c_str());
         return RemoveLockingFile(lockDir, fileName);
      }
   }
}

// Creates the lock directory unless it is there. 0, or an errno value.
int EnsureLockDirectory(const char* lockDir) {
   static const char name[] = "FileLockCreateEntryDirectory";
   for (;;) {
      struct stat st;
      // lstat: a symbolic link in the lock's place must not steer where
      // member files go.
      if (Posix_Lstat(lockDir, &st) == 0) {
         if (S_ISDIR(st.st_mode)) {
            return 0;
         }
         if (S_ISREG(st.st_mode)) {
            Log("FILE: %s: '%s' exists; an old style lock file?\n", name, lockDir);
            // A regular file may be a lock of the older kind, so it is left alone and reported as
            // busy.
            return EBUSY;
         }
         // Links and other special files are deleted, and the loop then tries to create the
         // directory.
         if (FileDeletion(lockDir, false) != 0) {
            Warning("FILE: %s: '%s' exists and is not a directory.\n", name, lockDir);
            return ENOTDIR;
         }
         continue;
      }
      if (errno != ENOENT) {
         int error = errno;
         Warning("FILE: %s stat failure on '%s': %s\n", name, lockDir, Err_Errno2String(error));
         return error;
      }
      if (Posix_Mkdir(lockDir, lockDirectoryMode) != 0 && errno != EEXIST) {
         int error = errno;
         Warning("FILE: %s creation failure on '%s': %s\n", name, lockDir,
                 Err_Errno2String(error));
         return error;
      }
   }
}

// Writes the member text into the entry file and renames it to the member
// file. 0, or an errno value (the entry file is then deleted).
int CreateMemberFile(FileIODescriptor* entry, const char* entryPath, const char* memberPath,
                     FileLockMemberInfo* myValues) {
   static const char name[] = "FileLockCreateMemberFile";
   char buffer[FILELOCK_DATA_SIZE];
   memset(buffer, 0, sizeof buffer);
   const char* dash = strchr(myValues->executionID, '-');
   // The start time is the part of the execution id behind the dash: "123-456" gives 456, an id
   // without a dash gives 0.
   unsigned long start = dash != nullptr ? strtoul(dash + 1, nullptr, 10) : 0;
   Str_Snprintf(buffer, sizeof buffer, "%s %s %u %s %lu lc=%s", myValues->machineID,
                myValues->executionID, myValues->lamportNumber, myValues->lockType, start,
                myValues->locationChecksum);
   size_t written = 0;
   int error = 0;
   // Writes the whole zero-padded buffer, because ReadMember insists on exactly this size.
   FileIOResult result = FileIO_Write(entry, buffer, sizeof buffer, &written);
   if (result != FIO_SUCCESS) {
      error = errno;
      Warning("FILE: %s write of '%s' failed: %s\n", name, entryPath, Err_Errno2String(error));
      FileIO_Close(entry);
   } else if (written != sizeof buffer) {
      Warning("FILE: %s write length issue on '%s': %zd and %zd\n", name, entryPath,
              (ssize_t)written, (ssize_t)sizeof buffer);
      FileIO_Close(entry);
      error = EIO;
   } else if (FileIO_Close(entry) != 0) {
      error = errno;
      Warning("FILE: %s close of '%s' failed: %s\n", name, entryPath, Err_Errno2String(error));
   } else {
      // The rename makes the complete text visible in one step under the "M" name. It comes after
      // the close, so a write error that shows up only there keeps the member from being
      // published.
      error = FileRename(entryPath, memberPath);
      if (error != 0) {
         Warning("FILE: %s FileRename of '%s' to '%s' failed: %s\n", name, entryPath,
                 memberPath, Err_Errno2String(error));
      }
   }
   if (error != 0) {
      FileDeletion(entryPath, false);
   }
   return error;
}

// Used for a shared lock when the lock directory cannot be created for lack of rights. The token
// has no file behind it, so it keeps nobody out.
FileLockToken* ImplicitSharedLock(const char* path) {
   Warning("FILE: %s implicit %s lock succeeded on '%s'.\n", "FileLockIntrinsicPortable", "S",
           path);
   FileLockToken* token = (FileLockToken*)UTIL_SAFE_CALLOC(1, sizeof(FileLockToken));
   token->signature = FILELOCK_SIGNATURE;
   token->portable = true;
   token->pathName = UTIL_SAFE_STRDUP(path);
   token->u.lockFilePath = FileLockImplicitMember();
   return token;
}

// Returns a token that the caller must drop, or null with *error set. The order is fixed:
// announce, scan for the highest ticket, publish, withdraw the announcement, wait.
FileLockToken* AcquirePortable(const char* path, bool exclusive, uint32_t msecMaxWaitTime,
                               int* error) {
   std::string lockDir = std::string(path) + ".lck";
   FileLockMemberInfo myValues = {};
   myValues.machineID = UTIL_SAFE_STRDUP(FileLockGetMachineID());
   myValues.executionID = FileLockProcessStamp(getpid());
   if (myValues.executionID == nullptr) {
      // Without a process stamp, 0 takes the place of the start time, which keeps the id in the
      // form that members are written in.
      myValues.executionID = Str_SafeAsprintf(nullptr, "%d-0", (int)getpid());
   }
   // Ties the member to this directory, so that ScanDirectory can tell a moved or copied lock file
   // from a real one.
   myValues.locationChecksum = FileLockLocationChecksum(lockDir.c_str());
   myValues.lockType = UTIL_SAFE_STRDUP(exclusive ? "X" : "S");
   myValues.exclusive = exclusive;
   myValues.msecMaxWaitTime = msecMaxWaitTime;

   FileLockToken* token = nullptr;
   std::string entryDir;
   std::string entryPath;
   std::string memberPath;
   int err;
   bool directoryPhase = true;  // checking or creating the lock or entry directory
   FileIODescriptor entry;
   for (;;) {
      err = EnsureLockDirectory(lockDir.c_str());
      if (err != 0) {
         goto done;
      }
      // At most 65535, so five digits always suffice and the names pass ValidLockName.
      unsigned random = (FileSimpleRandom() >> 8) & 0xffff;
      char names[3][16];
      Str_Sprintf(names[0], sizeof names[0], "D%05u%s", random, ".lck");
      Str_Sprintf(names[1], sizeof names[1], "E%05u%s", random, ".lck");
      Str_Sprintf(names[2], sizeof names[2], "M%05u%s", random, ".lck");
      entryDir = Join(lockDir.c_str(), names[0]);
      entryPath = Join(lockDir.c_str(), names[1]);
      memberPath = Join(lockDir.c_str(), names[2]);
      free(myValues.memberName);
      myValues.memberName = UTIL_SAFE_STRDUP(names[2]);
      if (Posix_Mkdir(entryDir.c_str(), lockDirectoryMode) != 0) {
         err = errno;
         // ENOENT: the last holder removed the lock directory in between. EEXIST: the number is
         // taken. Both call for a fresh start, the first to make the directory again.
         if (err == ENOENT || err == EEXIST) {
            continue;
         }
         Warning("FILE: %s creation failure on '%s': %s\n", "FileLockCreateEntryDirectory",
                 entryDir.c_str(), Err_Errno2String(err));
         goto done;
      }
      struct stat st;
      // The number must be free as a member too, since the later rename would replace another
      // locker's file.
      if (Posix_Lstat(memberPath.c_str(), &st) == 0 || errno != ENOENT) {
         FileRemoveDirectory(entryDir.c_str());
         continue;
      }
      break;
   }
   directoryPhase = false;

   // From here on a failure leaves no entry behind.
   if (FileIO_Create(&entry, entryPath.c_str(), FIO_WRITE | FIO_NOFOLLOW, FIO_CREATE_NEW,
                     memberFileMode) != FIO_SUCCESS) {
      err = errno;
      FileRemoveDirectory(entryDir.c_str());
      goto cleanup;
   }
   // Passes false, as the own "D" directory still exists: a scan that waited for choosing lockers
   // would wait for itself.
   err = Scanner(lockDir.c_str(), MaxTicket, &myValues, false);
   if (err != 0) {
      FileIO_Close(&entry);
      FileDeletion(entryPath.c_str(), false);
      FileRemoveDirectory(entryDir.c_str());
      goto cleanup;
   }
   myValues.lamportNumber++;
   err = CreateMemberFile(&entry, entryPath.c_str(), memberPath.c_str(), &myValues);
   // Goes only after the member is in place. Removed earlier, it would let others finish their
   // scan without seeing a ticket that is about to appear.
   FileRemoveDirectory(entryDir.c_str());
   if (err != 0) {
      goto cleanup;
   }

   // Passes true, because a locker still choosing may yet publish a ticket that comes before ours.
   err = Scanner(lockDir.c_str(), WaitForPossession, &myValues, true);
   if (err == 0) {
      token = (FileLockToken*)UTIL_SAFE_CALLOC(1, sizeof(FileLockToken));
      token->signature = FILELOCK_SIGNATURE;
      token->portable = true;
      token->pathName = UTIL_SAFE_STRDUP(path);
      token->u.lockFilePath = UTIL_SAFE_STRDUP(memberPath.c_str());
      goto done;
   }
   // A failed wait leaves nothing behind that would block others.
   FileDeletion(memberPath.c_str(), false);

cleanup:
   // Succeeds only on an empty directory, so the members of other lockers keep it in place.
   FileRemoveDirectory(lockDir.c_str());
done:
   // Readers may go on where nothing can be written. Only failures while making the directories
   // count, and an exclusive request still fails.
   if (token == nullptr && (err == EACCES || err == EROFS) && directoryPhase && !exclusive) {
      token = ImplicitSharedLock(path);
      err = 0;
   }
   FreeMemberValues(&myValues);
   *error = err;
   return token;
}

// The lock is the open ".lck" file itself, so there are no tickets: whoever opens it first wins,
// and the others retry with the same back-off until their limit.
FileLockToken* AcquireMandatory(const char* path, bool exclusive, uint32_t msecMaxWaitTime,
                                int* error) {
   std::string lockPath = std::string(path) + ".lck";
   FileLockMemberInfo myValues = {};
   myValues.msecMaxWaitTime = msecMaxWaitTime;
   uint32_t loopCount = 0;
   FileIODescriptor lockFd;
   for (;;) {
      FileIOResult result =
         FileIO_Create(&lockFd, lockPath.c_str(),
                       FIO_LOCK_MANDATORY_ALIAS | (exclusive ? FIO_WRITE : FIO_READ),
                       FIO_OPEN_OR_CREATE, 0600);
      if (result == FIO_SUCCESS) {
         break;
      }
      // Only a refused lock is worth a retry; other failures, such as a missing directory, are
      // returned at once.
      if (result != FIO_LOCK_FAILED) {
         *error = errno;
         return nullptr;
      }
      if (Backoff(&myValues, &loopCount) == EAGAIN) {
         *error = EAGAIN;
         return nullptr;
      }
   }
   FileLockToken* token = (FileLockToken*)UTIL_SAFE_CALLOC(1, sizeof(FileLockToken));
   token->signature = FILELOCK_SIGNATURE;
   token->portable = false;
   token->pathName = UTIL_SAFE_STRDUP(path);
   // The descriptor moves into the token, which from here on is responsible for closing it.
   token->u.lockFd = lockFd;
   *error = 0;
   return token;
}

// The locked file's path with its directory made absolute.
char* NormalizePath(const char* path) {
   char* directory = nullptr;
   char* base = nullptr;
   File_SplitName(path, nullptr, &directory, &base);
   char* fullDirectory = File_FullPath(directory[0] != '\0' ? directory : nullptr);
   char* result = nullptr;
   if (fullDirectory != nullptr) {
      size_t length = strlen(fullDirectory);
      // The root directory already ends in a slash: "/" and "data" must give "/data", not
      // "//data".
      bool slash = length > 0 && fullDirectory[length - 1] == '/';
      result = Unicode_Join(fullDirectory, slash ? "" : "/", base, nullptr);
   }
   free(fullDirectory);
   free(directory);
   free(base);
   return result;
}

}  // namespace

char* FileLockImplicitMember(void) { return implicitMarker; }

FileLockToken* FileLockAcquireInternal(const char* path, bool exclusive, uint32_t msecMaxWaitTime,
                                       int* error) {
   if (File_HasMandatoryLocking(path)) {
      return AcquireMandatory(path, exclusive, msecMaxWaitTime, error);
   }
   return AcquirePortable(path, exclusive, msecMaxWaitTime, error);
}

// Frees the token in every case, also when an error is returned, so it must not be used or dropped
// again.
int FileLockDropInternal(FileLockToken* token) {
   int error = 0;
   if (token->portable) {
      // An implicit lock has neither a file to delete nor a path to free.
      if (token->u.lockFilePath != FileLockImplicitMember()) {
         // The member goes first: it ends the wait of others, and the directory can be removed
         // only when it is empty.
         error = FileDeletion(token->u.lockFilePath, false);
         char* lockDir = Unicode_Join(token->pathName, ".lck", nullptr);
         FileRemoveDirectory(lockDir);  // fails harmlessly while others are members
         free(lockDir);
         free(token->u.lockFilePath);
      }
   } else {
      // Copied before the close, as the name is read from the descriptor that is closed next.
      char* lockPath = UTIL_SAFE_STRDUP(FileIO_Filename(&token->u.lockFd));
      FileIO_Close(&token->u.lockFd);
      error = FileDeletion(lockPath, false);
      // A lock file that is busy again does not count as a failed release.
      if (error == EBUSY) {
         error = 0;
      }
      free(lockPath);
   }
   token->signature = 0;
   free(token->pathName);
   free(token);
   return error;
}

FileLockToken* FileLock_Acquire(const char* path, bool readOnly, uint32_t maxWaitMs, int* error,
                                MsgList** messages) {
   // Stays in place when there is no path or it cannot be made absolute, so that case is reported
   // as EINVAL.
   int err = EINVAL;
   FileLockToken* token = nullptr;
   char* normalized = path != nullptr ? NormalizePath(path) : nullptr;
   if (normalized != nullptr) {
      token = FileLockAcquireInternal(normalized, !readOnly, maxWaitMs, &err);
      free(normalized);
   }
   if (token == nullptr) {
      int shown = err == 0 ? EAGAIN : err;
      MsgList_Append(messages,
                     "@&!*@*@(msg.fileLock.posix)A file locking error (%d) has occurred: %s.",
                     shown, Err_Errno2String(shown));
      if (err == EAGAIN) {
         // Callers tell the cases apart by token and error: null with 0 is a time-out, null with
         // another value a failure. The message still names EAGAIN.
         err = 0;  // a time-out
      }
   }
   if (error != nullptr) {
      *error = err;
   }
   return token;
}

// The token is gone even when false is returned; the error only tells that the lock file may have
// stayed behind.
bool FileLock_Drop(FileLockToken* token, int* error, MsgList** messages) {
   int err = FileLockDropInternal(token);
   if (err != 0) {
      MsgList_Append(messages,
                     "@&!*@*@(msg.fileLock.posix)A file locking error (%d) has occurred: %s.",
                     err, Err_Errno2String(err));
   }
   if (error != nullptr) {
      *error = err;
   }
   return err == 0;
}
