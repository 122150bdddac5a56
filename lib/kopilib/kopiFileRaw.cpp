// Plain files of a Kopi transfer (file type 0): byte for byte over the
// library's file I/O.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "lib/file/file.h"
#include "lib/file/fileIO.h"
#include "lib/kopilib/kopiInternal.h"
#include "lib/misc/util.h"

namespace {

// Moves bytes unchanged between buffers and a FileIODescriptor, and offers this to callers as the
// function table rawFileOps. RawOpen allocates a RawFile and passes it out as an opaque pointer;
// the calls on an open file take that pointer back, and RawClose frees it. Reads, writes and
// positioned transfers leave their FileIOResult in lastResult, from which RawErrorText and
// RawToKopi later answer. Sequential transfers also add to done, which RawProgress sets against
// total.
struct RawFile {
   FileIODescriptor fd;  // first: the underlying object
   int32_t lastResult;   // FileIOResult
   uint64_t done;
   uint64_t total;
};

RawFile* Raw(void* file) { return static_cast<RawFile*>(file); }

// What a plain transfer may use: a regular file, and for a destination one
// with no other name, since writing into a hard link writes the file it
// shares with its other names.
bool IsPlainFileToUse(const FileIODescriptor* fd, bool isSource) {
   // Asking the open descriptor rather than the path means the answer is about the very file that
   // will be used, even if the name is changed meanwhile.
   struct stat st;
   if (fstat(fd->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      return false;
   }
   // With a link count of 2, a source passes and a destination is refused. A count of 0, a file
   // whose name is already gone, is refused as a destination too.
   return isSource || st.st_nlink == 1;
}

// Results without a case of their own, FIO_EOF among them, become KOPI_FILE_ERROR.
int32_t ToKopi(int32_t result) {
   switch (result) {
      case FIO_SUCCESS:
         return KOPI_SUCCESS;
      case FIO_EXISTS:
         return KOPI_WOULD_OVERWRITE;
      case FIO_NOT_FOUND:
         return KOPI_FILE_MISSING;
      case FIO_NO_PERMISSION:
         return KOPI_NO_PERMISSION;
      case FIO_NAME_TOO_LONG:
         return KOPI_INVALID_ARGUMENT;
      case FIO_NO_SPACE:
         return KOPI_NO_DISKSPACE;
      default:
         return KOPI_FILE_ERROR;
   }
}

int32_t RawOpen(const char* path, const char*, void** outFile, KopiFileOptions* options,
                char** outCreatedPath) {
   const char* self = "KopiFileRawOpen";
   RawFile* file = static_cast<RawFile*>(calloc(1, sizeof(RawFile)));
   if (file == nullptr) {
      return KOPI_NO_MEMORY;
   }
   // calloc leaves zeroes, and 0 is a valid descriptor number, so the field has to be marked as
   // not open explicitly.
   FileIO_Invalidate(&file->fd);
   uint32_t access;
   uint32_t action;
   const void* openOverride = options->openOverride;
   if (openOverride != nullptr) {
      // The override points to one 64-bit value: the access flags in the low half, the open action
      // in the high half. For example 0x0000000200000001 gives access 1 and action 2. An override
      // also skips the plain-file check and the truncation below, so the caller's choice stands as
      // given.
      uint64_t both = *static_cast<const uint64_t*>(options->openOverride);
      access = static_cast<uint32_t>(both);
      action = static_cast<uint32_t>(both >> 32);
   } else if (options->isSource) {
      // A file sent is never read through a link planted at its name (a
      // root-only key would go to the peer), and a pipe never blocks the
      // open; what opens must then be a regular file.
      action = FIO_OPEN_EXISTING;
      access = FIO_READ | FIO_NOFOLLOW | FIO_NONBLOCK;
      if (options->flags & KOPI_FLAG_LOCK_SOURCE) {
         access |= FIO_LOCK_AUTO;
      }
   } else {
      // A received file is never written through a link planted at its
      // name: the open fails and the link stays as it was. An existing
      // destination is emptied only once it is known to be a regular file
      // with no other name: a hard link to a file elsewhere, or a pipe that
      // would block the writes, is refused as it stands.
      access = FIO_READ | FIO_WRITE | FIO_NOFOLLOW | FIO_NONBLOCK;
      // Without the overwrite flag an existing name makes the open fail, and FIO_EXISTS reaches
      // the caller as KOPI_WOULD_OVERWRITE. With it, the action keeps old contents for now, so
      // that a file refused below is not emptied first.
      action = options->flags & KOPI_FLAG_OVERWRITE ? FIO_OPEN_OR_CREATE : FIO_CREATE_NEW;
   }
   // Mode 0600 lets only the owner read or write a newly created file.
   file->lastResult =
       FileIO_Create(&file->fd, path, access, static_cast<FileIOOpenAction>(action), 0600);
   if (file->lastResult == FIO_SUCCESS && openOverride == nullptr &&
       !IsPlainFileToUse(&file->fd, options->isSource != 0)) {
      KopiLogError("%s: refusing '%s': not a regular file with a single name.\n", self, path);
      // The failure path further down frees the struct but closes nothing, so a descriptor that
      // did open must be closed here.
      FileIO_Close(&file->fd);
      file->lastResult = FIO_NO_PERMISSION;
   }
   // This must stay after the plain-file check. Skipping it would leave the tail of a longer old
   // file behind: 60 new bytes over 100 old ones would still end as 100.
   if (file->lastResult == FIO_SUCCESS && openOverride == nullptr && !options->isSource &&
       (options->flags & KOPI_FLAG_OVERWRITE) && !FileIO_Truncate(&file->fd, 0)) {
      FileIO_Close(&file->fd);
      file->lastResult = FIO_ERROR;
   }
   if (file->lastResult != FIO_SUCCESS) {
      KopiLogDebug("%s: failed to open: %s.\n", self,
                   FileIO_ErrorEnglish(static_cast<FileIOResult>(file->lastResult)));
      // The code is worked out before the free because lastResult lives in the freed struct.
      int32_t code = ToKopi(file->lastResult);
      free(file);
      return code;
   }
   if (options->isSource) {
      // The size is taken once, at open. A negative answer counts as 0, which RawProgress shows as
      // 100 percent.
      int64_t size = FileIO_GetSize(&file->fd);
      file->total = size > 0 ? static_cast<uint64_t>(size) : 0;
   } else {
      // A destination has no useful size yet, so the total is the one given in the options. The
      // path copy is handed out only when the open succeeded.
      file->total = options->size;
      *outCreatedPath = UTIL_SAFE_STRDUP(path);
   }
   *outFile = file;
   return KOPI_SUCCESS;
}

int32_t RawClose(void* opaque) {
   RawFile* file = Raw(opaque);
   if (file == nullptr) {
      return KOPI_SUCCESS;
   }
   int32_t result = KOPI_SUCCESS;
   // A failed close is reported, but the struct is freed all the same, so the pointer must not be
   // used again whatever the result.
   if (FileIO_IsValid(&file->fd) && FileIO_Close(&file->fd) != 0) {
      KopiLogError("KopiFileRawClose: Close error.\n");
      result = KOPI_FILE_ERROR;
   }
   free(file);
   return result;
}

ssize_t RawRead(void* opaque, void* buffer, size_t size) {
   const char* self = "KopiFileRawRead";
   RawFile* file = Raw(opaque);
   size_t count = 0;
   file->lastResult = FileIO_Read(&file->fd, buffer, size, &count);
   // End of file can come with bytes already read: if 30 of 100 requested bytes were left, those
   // 30 are counted and returned. Treating FIO_EOF as an error would lose the end of the file.
   if (file->lastResult == FIO_EOF) {
      file->done += count;
      KopiLogDebug("%s: got eof! bytes left = %zu\n", self,
                   static_cast<size_t>(file->total > file->done ? file->total - file->done : 0));
      return static_cast<ssize_t>(count);
   }
   if (file->lastResult != FIO_SUCCESS) {
      KopiLogDebug("%s: read error %s.\n", self,
                   FileIO_ErrorEnglish(static_cast<FileIOResult>(file->lastResult)));
      return -1;
   }
   file->done += count;
   return static_cast<ssize_t>(count);
}

ssize_t RawWrite(void* opaque, const void* data, size_t length, KopiProgressFunc, void*) {
   RawFile* file = Raw(opaque);
   size_t count = 0;
   file->lastResult = FileIO_Write(&file->fd, data, length, &count);
   if (file->lastResult != FIO_SUCCESS) {
      KopiLogDebug("%s: write error %s.\n", "KopiFileRawWrite",
                   FileIO_ErrorEnglish(static_cast<FileIOResult>(file->lastResult)));
      return -1;
   }
   file->done += count;
   return static_cast<ssize_t>(count);
}

int32_t RawPread(void* opaque, void* buffer, size_t size, uint64_t offset,
                 KopiCompletionFunc completion, void* completionData) {
   RawFile* file = Raw(opaque);
   file->lastResult = FileIO_Pread(&file->fd, buffer, size, offset);
   if (file->lastResult != FIO_SUCCESS) {
      KopiLogDebug("KopiFileRawPread: pread error %s.\n",
                   FileIO_ErrorEnglish(static_cast<FileIOResult>(file->lastResult)));
   }
   // The outcome goes to the completion in both cases, as a Kopi code and the raw FileIOResult,
   // and the completion's own return value becomes this call's. done is not touched here or in
   // RawPwrite.
   return completion(completionData, ToKopi(file->lastResult), file->lastResult);
}

int32_t RawPwrite(void* opaque, const void* data, size_t size, uint64_t offset,
                  KopiCompletionFunc completion, void* completionData) {
   RawFile* file = Raw(opaque);
   file->lastResult = FileIO_Pwrite(&file->fd, data, size, offset);
   if (file->lastResult != FIO_SUCCESS) {
      KopiLogDebug("KopiFileRawPwrite: pwrite error %s.\n",
                   FileIO_ErrorEnglish(static_cast<FileIOResult>(file->lastResult)));
   }
   return completion(completionData, ToKopi(file->lastResult), file->lastResult);
}

int32_t RawStat(void* opaque, uint64_t* outSize, uint64_t* outSpaceUsed) {
   // Asks the file for its present size, while RawInfo repeats the total fixed at open. Space used
   // is simply reported as the same number.
   int64_t size = FileIO_GetSize(&Raw(opaque)->fd);
   if (size < 0) {
      KopiLogDebug("%s: Failed to get file size", "KopiFileRawStat");
      return KOPI_FILE_ERROR;
   }
   *outSize = static_cast<uint64_t>(size);
   *outSpaceUsed = static_cast<uint64_t>(size);
   return KOPI_SUCCESS;
}

int RawProgress(void* opaque) {
   RawFile* file = Raw(opaque);
   if (file->total == 0) {
      return 100;
   }
   // 150 of 200 bytes gives 75. A file that grew past its total, say 250 of 200, gives 125 and is
   // capped at 100.
   uint64_t percent = file->done * 100 / file->total;
   return percent > 100 ? 100 : static_cast<int>(percent);
}

const char* RawErrorText(void* opaque, int32_t* outCode) {
   if (opaque == nullptr) {
      return "File not open";
   }
   // The code handed out is a FileIOResult, not a Kopi code; RawCodeText turns such a number back
   // into text.
   if (outCode != nullptr) {
      *outCode = Raw(opaque)->lastResult;
   }
   return FileIO_ErrorEnglish(static_cast<FileIOResult>(Raw(opaque)->lastResult));
}

int32_t RawDelete(const char* path) {
   if (File_Unlink(path) != 0) {
      KopiLogError("Failed to delete binary file '%s'\n", path);
      return KOPI_FILE_ERROR;
   }
   return KOPI_SUCCESS;
}

int32_t RawInfo(void* opaque, KopiFileInfo* info) {
   info->size = Raw(opaque)->total;
   return KOPI_SUCCESS;
}

int32_t RawClone(void* source, const char* destinationPath, KopiFileOptions* options,
                 KopiProgressFunc progress, void* progressData) {
   return KopiFileCopyLocal(&rawFileOps, source, destinationPath, options, progress, progressData,
                            "KopiFileRawClone", "%s: file open failed\n");
}

// The RawFile pointer also serves as a pointer to its descriptor, which holds only while fd is the
// first field. The descriptor still belongs to the RawFile, and RawClose closes it.
void* RawUnderlying(void* opaque) { return opaque; }

const char* RawCodeText(int32_t code) {
   return FileIO_ErrorEnglish(static_cast<FileIOResult>(code));
}

int32_t RawToKopi(void* opaque) { return ToKopi(Raw(opaque)->lastResult); }

}  // namespace

// Entries are matched by position. RawClose and RawToKopi have the same signature, so the compiler
// would not notice if they were swapped.
const KopiFileOps rawFileOps = {
    RawOpen,     RawClose, RawRead,      RawWrite,  RawPread,
    RawPwrite,   RawStat,  RawProgress,  RawErrorText, RawDelete,
    RawInfo,     RawClone, RawUnderlying, RawCodeText, RawToKopi,
};
