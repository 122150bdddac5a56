// Virtual disks of a Kopi transfer (file types 2 to 6), over the
// virtual-disk library: whole disks (dskFileOps: types 2, 4 and 6) travel
// as metadata and run-length encoded sectors, delta disks
// (deltaDskFileOps: types 3 and 5) as metadata and allocated chunks.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/file/file.h"
#include "lib/keyLocator/keySafe.h"
#include "lib/kopilib/kopiDiskInternal.h"
#include "lib/misc/hostinfo.h"
#include "lib/misc/util.h"

namespace {

// A destination name taken tries at most this many counters.
constexpr int maxNameCounter = 1000;

KopiDiskFile* Disk(void* file) { return static_cast<KopiDiskFile*>(file); }

const char* Text(DiskLibResult result) { return Kopi_DiskLib_Err2String(result); }

void FreeDiskFile(KopiDiskFile* file) {
   if (file == nullptr) {
      return;
   }
   KopiFreeBuffer(file->buffer,
                  file->buffer != nullptr ? file->bufferSectors * KOPI_DISK_SECTOR_SIZE : 0);
   if (file->record != nullptr) {
      SectorChunkMap_Free(file->record->map);
      free(file->record);
   }
   free(file);
}

bool FileExists(DiskLibResult result) {
   uint32_t type = Kopi_DiskLib_GetErrorType(result);
   return (type == DISKLIB_ERR_FILEIO &&
           Kopi_DiskLib_ExtractFileIOErr(result) == DISKLIB_FILEIO_EXISTS) ||
          (type == DISKLIB_ERR_SYSTEM && Kopi_DiskLib_ExtractSystemErr(result) == 17) ||
          type == DISKLIB_ERR_PATH_EXISTS;
}

// "disk.vmdk" with counter 1 is "disk_1.vmdk".
std::string WithCounter(const std::string& path, int counter) {
   size_t slash = path.rfind('/');
   size_t dot = path.rfind('.');
   if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
      dot = path.size();
   }
   return path.substr(0, dot) + "_" + std::to_string(counter) + path.substr(dot);
}

// Creates the destination disk, under another name when the flags allow
// it and the name is taken; the name used, or a Kopi code.
int32_t CreateDestination(KopiDiskFile* file, const char* path, const KopiFileOptions* options,
                          std::string* created) {
   uint32_t flags = options->flags;
   if ((flags & KOPI_FLAG_OVERWRITE) && File_Exists(path)) {
      KopiLogDebug("Overwrite flag is set, deleting existing file %s\n", path);
      DiskLibResult removed = Kopi_DiskLib_Unlink(path);
      if (!Kopi_DiskLib_IsSuccess(removed)) {
         KopiLogError("Failed to delete the existing file %s\n", path);
         file->lastResult = removed;
         return Kopi_DiskLib_ToKopiCode(removed);
      }
   }
   std::string name = path;
   int counter = -1;
   while (true) {
      DiskLibResult result = Kopi_DiskLib_Create(name.c_str(), options, nullptr, nullptr);
      file->lastResult = result;
      if (Kopi_DiskLib_IsSuccess(result)) {
         break;
      }
      bool exists = FileExists(result);
      if (exists && (flags & KOPI_DISK_RENAME_ON_CONFLICT) && counter + 1 < maxNameCounter) {
         name = WithCounter(path, ++counter);
         continue;
      }
      if (exists && !(flags & KOPI_DISK_RENAME_ON_CONFLICT) && (flags & KOPI_FLAG_OVERWRITE)) {
         KopiLogError("Failed to create the file with overwrite flag set.");
      }
      KopiLogError("Failed to create disk %s: %s (%d).\n", name.c_str(), Text(result),
                   static_cast<int>(result));
      return counter >= 0 ? KOPI_WOULD_OVERWRITE : Kopi_DiskLib_ToKopiCode(result);
   }
   file->created = true;
   file->skipZero = (flags & (KOPI_DISK_FLAT | KOPI_DISK_EAGER_ZERO)) != KOPI_DISK_FLAT;
   *created = name;
   return KOPI_SUCCESS;
}

// Opens (a destination: creates first) the disk both tables share.
int32_t KopiFileDskOpenDisk(const char* path, const char* keyText, KopiFileOptions* options,
                            uint32_t baseFlags, KopiDiskFile** outFile, char** outCreatedPath) {
   const char* self = "KopiFileDskOpenDisk";
   *outFile = nullptr;
   KopiDiskFile* file = static_cast<KopiDiskFile*>(UTIL_SAFE_CALLOC(1, sizeof(KopiDiskFile)));
   file->flags = options->flags;
   file->isSource = options->isSource != 0;
   uint32_t openFlags = baseFlags | (options->isSource ? DISKLIB_OPEN_READ_ONLY : 0) |
                        (options->diskFlagA ? DISKLIB_OPEN_UNBUFFERED : 0) |
                        (options->openOverride == nullptr ? DISKLIB_OPEN_NO_LOCK : 0);
   std::string name = path;
   if (!options->isSource && options->size != 0) {
      int32_t code = CreateDestination(file, path, options, &name);
      if (code != KOPI_SUCCESS) {
         FreeDiskFile(file);
         return code;
      }
   }
   // A disk this open made goes again when the open fails.
   auto fail = [&](int32_t code) {
      if (file->opened) {
         Kopi_DiskLib_Close(file->disk);
      }
      if (file->created) {
         Kopi_DiskLib_Unlink(name.c_str());
      }
      FreeDiskFile(file);
      return code;
   };

   KeySafeUserRing* ring = nullptr;
   if (keyText != nullptr) {
      if (KeySafeUserRing_Create(&ring) != KEYSAFE_ERROR_SUCCESS ||
          CryptoSecretList_Add(ring, keyText, "AES-128") != KEYSAFE_ERROR_SUCCESS) {
         CryptoSecretList_Free(ring);
         return fail(KOPI_NO_MEMORY);
      }
   }
   file->lastResult = Kopi_DiskLib_Open(name.c_str(), openFlags, ring, &file->disk);
   CryptoSecretList_Free(ring);
   if (!Kopi_DiskLib_IsSuccess(file->lastResult)) {
      KopiLogError("%s: Failed to open '%s': %s (%d).\n", self, name.c_str(),
                   Text(file->lastResult), static_cast<int>(file->lastResult));
      return fail(Kopi_DiskLib_ToKopiCode(file->lastResult));
   }
   file->opened = true;

   KopiDiskRecord* record = static_cast<KopiDiskRecord*>(UTIL_SAFE_CALLOC(1, sizeof(KopiDiskRecord)));
   file->record = record;
   record->contentId = KOPI_DISK_NO_ID;
   record->parentContentId = KOPI_DISK_NO_ID;
   record->hardwareVersion = -1;
   file->lastResult = Kopi_DiskLib_GetSize(file->disk, &record->capacity, &record->spaceUsed);
   if (!Kopi_DiskLib_IsSuccess(file->lastResult)) {
      KopiLogError("%s: Failed to get size info for disk '%s': %s (%d).\n", self, name.c_str(),
                   Text(file->lastResult), static_cast<int>(file->lastResult));
      return fail(Kopi_DiskLib_ToKopiCode(file->lastResult));
   }
   if (options->isSource) {
      DiskLibResult result = Kopi_DiskLib_GetContentID(file->disk, &record->contentId);
      if (!Kopi_DiskLib_IsSuccess(result)) {
         KopiLogError("%s: Failed to get content ID for disk '%s': %s (%d)\n", self, name.c_str(),
                      Text(result), static_cast<int>(result));
         record->contentId = KOPI_DISK_NO_ID;
      }
   }
   uint32_t bufferSize = 0;
   file->buffer = static_cast<uint8_t*>(
       KopiAllocBuffer(KOPI_DISK_BUFFER_SECTORS * KOPI_DISK_SECTOR_SIZE, &bufferSize));
   if (file->buffer == nullptr) {
      return fail(KOPI_NO_MEMORY);
   }
   file->bufferSectors = KOPI_DISK_BUFFER_SECTORS;
   file->lastProgressNs = Hostinfo_SystemTimerNS();
   KopiLogDebug("%s: Succesfully opened disk %s, capacity = %lu\n", self, name.c_str(),
                static_cast<unsigned long>(record->capacity));
   if (file->created) {
      *outCreatedPath = UTIL_SAFE_STRDUP(name.c_str());
   }
   *outFile = file;
   return KOPI_SUCCESS;
}

// The grain of a space-efficient sparse disk, else 0, into the options.
void ReadGrain(KopiDiskFile* file, const char* self, const char* path, KopiFileOptions* options) {
   bool seSparse = false;
   DiskLibSparseInfo info = {};
   uint32_t grain = 0;
   DiskLibResult result = Kopi_DiskLib_GetSparseDiskInfo(file->disk, &seSparse, &info, &grain);
   if (!Kopi_DiskLib_IsSuccess(result)) {
      KopiLogDebug("%s: Failed to get grain size for disk '%s': %s (%d)\n", self, path,
                   Text(result), static_cast<int>(result));
   }
   options->grainSize = Kopi_DiskLib_IsSuccess(result) && seSparse ? grain : 0;
}

int32_t DskOpen(const char* path, const char* keyText, void** outFile, KopiFileOptions* options,
                char** outCreatedPath) {
   const char* self = "KopiFileDskOpen";
   uint32_t base = options->openOverride != nullptr
                       ? *static_cast<const uint32_t*>(options->openOverride)
                       : 522;
   KopiDiskFile* file = nullptr;
   int32_t code = KopiFileDskOpenDisk(path, keyText, options, base, &file, outCreatedPath);
   if (code != KOPI_SUCCESS) {
      return code;
   }
   char* version = nullptr;
   DiskLibResult result = Kopi_DiskLib_DBGet(file->disk, "virtualHWVersion", &version);
   char* end = nullptr;
   long value = version != nullptr ? strtol(version, &end, 10) : 0;
   if (!Kopi_DiskLib_IsSuccess(result) || version == nullptr || end == version || *end != '\0' ||
       value < 0 || value > INT32_MAX) {
      KopiLogError("%s: Failed to get hardware version for disk '%s': %s (%d)\n", self, path,
                   Text(result), static_cast<int>(result));
   } else {
      file->record->hardwareVersion = static_cast<int32_t>(value);
   }
   free(version);
   ReadGrain(file, self, path, options);
   *outFile = file;
   return KOPI_SUCCESS;
}

int32_t DeltaOpen(const char* path, const char* keyText, void** outFile, KopiFileOptions* options,
                  char** outCreatedPath) {
   const char* self = "KopiFileDeltaDskOpen";
   uint32_t base = options->openOverride != nullptr
                       ? *static_cast<const uint32_t*>(options->openOverride)
                       : (options->diskFlagB ? 522 : 520);
   KopiDiskFile* file = nullptr;
   int32_t code = KopiFileDskOpenDisk(path, keyText, options, base, &file, outCreatedPath);
   if (code != KOPI_SUCCESS) {
      return code;
   }
   if (!options->diskFlagA) {
      KopiDiskRecord* record = file->record;
      file->lastResult = Kopi_DiskLib_GetParentContentID(file->disk, &record->parentContentId);
      if (!Kopi_DiskLib_IsSuccess(file->lastResult)) {
         KopiLogError("%s: Failed to get parent content ID for disk '%s': %s (%d)\n", self, path,
                      Text(file->lastResult), static_cast<int>(file->lastResult));
         code = Kopi_DiskLib_ToKopiCode(file->lastResult);
         Kopi_DiskLib_Close(file->disk);
         if (file->created && *outCreatedPath != nullptr) {
            Kopi_DiskLib_Unlink(*outCreatedPath);
            free(*outCreatedPath);
            *outCreatedPath = nullptr;
         }
         FreeDiskFile(file);
         return code;
      }
      DiskLibResult result = Kopi_DiskLib_GetSectorChunkSize(file->disk, &record->chunkSize);
      if (!Kopi_DiskLib_IsSuccess(result)) {
         KopiLogDebug("%s: Failed to get chunk size for disk '%s': %s (%d)\n", self, path,
                      Text(result), static_cast<int>(result));
         record->chunkSize = 0;
         options->grainSize = 0;
      } else {
         ReadGrain(file, self, path, options);
      }
      KopiLogDebug("%s: ParentCID is %x, Chunk size is %lu\n", self, record->parentContentId,
                   static_cast<unsigned long>(record->chunkSize));
   }
   *outFile = file;
   return KOPI_SUCCESS;
}

int32_t DskClose(void* opaque) {
   const char* self = "KopiFileDskClose";
   KopiDiskFile* file = Disk(opaque);
   if (file == nullptr) {
      return KOPI_SUCCESS;
   }
   int32_t code = KOPI_SUCCESS;
   if (file->opened) {
      KopiDiskRecord* record = file->record;
      // What a destination's sector buffer still holds goes into the disk.
      if (!file->isSource && !KopiFileDskFlush(file)) {
         code = KOPI_DISKLIB_ERROR;
      }
      if (file->created && record->contentId != KOPI_DISK_NO_ID &&
          !Kopi_DiskLib_IsSuccess(Kopi_DiskLib_SetContentID(file->disk, record->contentId))) {
         KopiLogError("Failed to set disk content ID\n");
      }
      if (record->parentContentId != KOPI_DISK_NO_ID) {
         uint32_t parent = KOPI_DISK_NO_ID;
         if (!Kopi_DiskLib_IsSuccess(Kopi_DiskLib_GetParentContentID(file->disk, &parent))) {
            KopiLogError("%s: Failed to get disk parent content ID\n", self);
         } else if (parent != record->parentContentId) {
            KopiLogError("%s: Parent CID mismatch.\n", self);
         }
      }
      DiskLibResult closed = Kopi_DiskLib_Close(file->disk);
      if (code == KOPI_SUCCESS) {
         code = Kopi_DiskLib_CloseToKopiCode(closed);
      }
   }
   FreeDiskFile(file);
   return code;
}

ssize_t DskRead(void* file, void* buffer, size_t size) {
   return KopiFileDskReadData(Disk(file), static_cast<uint8_t*>(buffer), size);
}

ssize_t DskWrite(void* file, const void* data, size_t length, KopiProgressFunc progress,
                 void* progressData) {
   return KopiFileDskWriteData(Disk(file), static_cast<const uint8_t*>(data), length, progress,
                               progressData);
}

ssize_t DeltaRead(void* file, void* buffer, size_t size) {
   return KopiFileDeltaDskReadData(Disk(file), static_cast<uint8_t*>(buffer), size);
}

ssize_t DeltaWrite(void* file, const void* data, size_t length, KopiProgressFunc progress,
                   void* progressData) {
   return KopiFileDeltaDskWriteData(Disk(file), static_cast<const uint8_t*>(data), length,
                                    progress, progressData);
}

// One positional transfer and what its completion reports to the caller.
struct PositionalIo {
   KopiCompletionFunc completion;
   void* data;
   const char* operation;
   uint64_t sector;
   uint64_t sectors;
};

void KopiFileDskPIOCB(void* context, DiskLibResult result) {
   PositionalIo* io = static_cast<PositionalIo*>(context);
   bool ok = Kopi_DiskLib_IsSuccess(result);
   if (!ok) {
      KopiLogDebug("%s: %s failed curSector = %ld, nSectors = %ld :%s (%d)\n", "KopiFileDskPIOCB",
                   io->operation, static_cast<long>(io->sector), static_cast<long>(io->sectors),
                   Text(result), static_cast<int>(result));
   }
   io->completion(io->data, ok ? KOPI_SUCCESS : KOPI_DISKLIB_ERROR, static_cast<int32_t>(result));
   delete io;
}

int32_t StartPositional(KopiDiskFile* file, bool write, void* buffer, size_t size,
                        uint64_t offset, KopiCompletionFunc completion, void* completionData) {
   const char* self = write ? "KopiFileDskPwrite" : "KopiFileDskPread";
   if (offset % KOPI_DISK_SECTOR_SIZE != 0) {
      KopiLogError("%s: offset %ld is not sector aligned\n", self, static_cast<long>(offset));
      return completion(completionData, KOPI_INVALID_ARGUMENT, 0);
   }
   if (size % KOPI_DISK_SECTOR_SIZE != 0) {
      KopiLogError("%s: size %d is not sector aligned\n", self, static_cast<int>(size));
      return completion(completionData, KOPI_INVALID_ARGUMENT, 0);
   }
   PositionalIo* io = new PositionalIo{completion, completionData, write ? "Pwrite" : "Pread",
                                       offset / KOPI_DISK_SECTOR_SIZE,
                                       size / KOPI_DISK_SECTOR_SIZE};
   uint64_t sector = io->sector;
   uint64_t sectors = io->sectors;
   // The completion runs exactly once and releases the record.
   DiskLibResult started =
       write ? Kopi_DiskLib_Write(file->disk, sector, sectors, static_cast<const uint8_t*>(buffer),
                                  KopiFileDskPIOCB, io)
             : Kopi_DiskLib_Read(file->disk, sector, sectors, static_cast<uint8_t*>(buffer),
                                 KopiFileDskPIOCB, io);
   file->lastResult = started;
   if (Kopi_DiskLib_IsSuccess(started) ||
       Kopi_DiskLib_GetErrorType(started) == DISKLIB_ERR_ASYNC) {
      return KOPI_SUCCESS;
   }
   return Kopi_DiskLib_ToKopiCode(started);
}

int32_t DskPread(void* file, void* buffer, size_t size, uint64_t offset,
                 KopiCompletionFunc completion, void* completionData) {
   return StartPositional(Disk(file), false, buffer, size, offset, completion, completionData);
}

int32_t DskPwrite(void* file, const void* data, size_t size, uint64_t offset,
                  KopiCompletionFunc completion, void* completionData) {
   return StartPositional(Disk(file), true, const_cast<void*>(data), size, offset, completion,
                          completionData);
}

int32_t DskStat(void* opaque, uint64_t* outSize, uint64_t* outSpaceUsed) {
   const KopiDiskRecord* record = Disk(opaque)->record;
   *outSize = record->capacity * KOPI_DISK_SECTOR_SIZE;
   *outSpaceUsed = record->spaceUsed;
   return KOPI_SUCCESS;
}

int DskProgress(void* opaque) {
   const KopiDiskFile* file = Disk(opaque);
   uint64_t capacity = file->record->capacity;
   if (capacity == 0) {
      return 100;
   }
   uint64_t percent = file->currentSector * 100 / capacity;
   return percent > 100 ? 100 : static_cast<int>(percent);
}

const char* DskErrorText(void* opaque, int32_t* outCode) {
   if (opaque == nullptr) {
      return "File not open";
   }
   if (outCode != nullptr) {
      *outCode = static_cast<int32_t>(Disk(opaque)->lastResult);
   }
   return Text(Disk(opaque)->lastResult);
}

int32_t DskDelete(const char* path) {
   return Kopi_DiskLib_ToKopiCode(Kopi_DiskLib_Unlink(path));
}

int32_t DskInfo(void* opaque, KopiFileInfo* info) {
   KopiDiskFile* file = Disk(opaque);
   int32_t type = 0;
   file->lastResult = Kopi_DiskLib_GetDiskType(file->disk, &type);
   bool ok = Kopi_DiskLib_IsSuccess(file->lastResult);
   switch (ok ? type : -1) {
      case DISKLIB_TYPE_SPLIT_SPARSE:
         info->kind = 2;
         break;
      case DISKLIB_TYPE_SPLIT_FLAT:
         info->kind = 3;
         break;
      case DISKLIB_TYPE_QUENFS_SPARSE:
         info->kind = 0;
         break;
      case DISKLIB_TYPE_QUENFS_FLAT:
         info->kind = 1;
         break;
      default:
         info->kind = 4;
         break;
   }
   info->size = file->record->capacity * KOPI_DISK_SECTOR_SIZE;
   info->spaceUsed = file->record->spaceUsed;
   info->hardwareVersion = file->record->hardwareVersion;
   return ok ? KOPI_SUCCESS : Kopi_DiskLib_ToKopiCode(file->lastResult);
}

// A raw-device mapping is copied as a new mapping with the source's
// content id and uuid; the source disk is closed first.
int32_t CloneRawDevice(KopiDiskFile* source, const char* path, const KopiFileOptions* options,
                       KopiDiskProgressRecord* progress) {
   uint32_t contentId = 0;
   DiskLibResult result = Kopi_DiskLib_GetContentID(source->disk, &contentId);
   if (!Kopi_DiskLib_IsSuccess(result)) {
      KopiLogError("Failed to get CID for source disk.\n");
      return Kopi_DiskLib_ToKopiCode(result);
   }
   char* uuid = nullptr;
   result = Kopi_DiskLib_DBGet(source->disk, "uuid", &uuid);
   if (!Kopi_DiskLib_IsSuccess(result) || uuid == nullptr) {
      KopiLogError("Failed to get UUID for source disk.\n");
      free(uuid);
      return Kopi_DiskLib_ToKopiCode(result);
   }
   // The source object stays, without its disk: its own close does not
   // close the disk again.
   Kopi_DiskLib_Close(source->disk);
   source->disk = nullptr;
   source->opened = false;
   KopiFileOptions create = *options;
   create.size = source->record->capacity * KOPI_DISK_SECTOR_SIZE;
   int32_t code = KOPI_SUCCESS;
   DiskLibDisk* destination = nullptr;
   result = Kopi_DiskLib_Create(path, &create, KopiFileDskProgressCb, progress);
   if (!Kopi_DiskLib_IsSuccess(result)) {
      KopiLogError("Failed to create Destination Disk %s.\n", path);
      code = Kopi_DiskLib_ToKopiCode(result);
   } else if (!Kopi_DiskLib_IsSuccess(result = Kopi_DiskLib_Open(path, 9, nullptr, &destination))) {
      KopiLogError("Failed to open Destination Disk %s.\n", path);
      code = Kopi_DiskLib_ToKopiCode(result);
   } else {
      if (!Kopi_DiskLib_IsSuccess(result = Kopi_DiskLib_SetContentID(destination, contentId))) {
         KopiLogError("Failed to set disk content ID\n");
         code = Kopi_DiskLib_ToKopiCode(result);
      } else if (!Kopi_DiskLib_IsSuccess(result = Kopi_DiskLib_DBSet(destination, "uuid", uuid))) {
         KopiLogError("Failed to set disk UUID\n");
         code = Kopi_DiskLib_ToKopiCode(result);
      }
      Kopi_DiskLib_Close(destination);
   }
   free(uuid);
   return code;
}

int32_t CloneWith(KopiDiskFile* file, const char* path, const KopiFileOptions* options,
                  KopiProgressFunc progress, void* progressData, bool child) {
   KopiDiskProgressRecord record = {progress, progressData};
   if (!child && (options->flags & KOPI_DISK_RAW_DEVICE) && options->rawDevicePath != nullptr) {
      return CloneRawDevice(file, path, options, &record);
   }
   bool seSparse = false;
   DiskLibSparseInfo info = {};
   uint32_t grain = 0;
   Kopi_DiskLib_GetSparseDiskInfo(file->disk, &seSparse, &info, &grain);
   KopiDiskCloneRequest request = {file->disk,          path,          file->record->capacity,
                                   options->flags,      options->grainSize, &info,
                                   options->storagePolicy, KopiFileDskProgressCb, &record};
   file->lastResult =
       child ? Kopi_DiskLib_CloneChild(&request) : Kopi_DiskLib_CloneWhole(&request);
   if (!Kopi_DiskLib_IsSuccess(file->lastResult)) {
      KopiLogError("%s: Failed to clone disk to %s: %s (%d)\n", "KopiFileDskClone", path,
                   Text(file->lastResult), static_cast<int>(file->lastResult));
   }
   return Kopi_DiskLib_ToKopiCode(file->lastResult);
}

int32_t DskClone(void* source, const char* path, KopiFileOptions* options,
                 KopiProgressFunc progress, void* progressData) {
   return CloneWith(Disk(source), path, options, progress, progressData, false);
}

int32_t DeltaClone(void* source, const char* path, KopiFileOptions* options,
                   KopiProgressFunc progress, void* progressData) {
   return CloneWith(Disk(source), path, options, progress, progressData, true);
}

void* DskUnderlying(void* opaque) { return Disk(opaque)->disk; }

const char* DskCodeText(int32_t code) { return Text(static_cast<DiskLibResult>(code)); }

int32_t DskToKopi(void* opaque) { return Kopi_DiskLib_ToKopiCode(Disk(opaque)->lastResult); }

}  // namespace

const KopiFileOps dskFileOps = {
    DskOpen, DskClose, DskRead,      DskWrite,  DskPread,      DskPwrite,   DskStat,   DskProgress,
    DskErrorText, DskDelete, DskInfo, DskClone, DskUnderlying, DskCodeText, DskToKopi,
};

const KopiFileOps deltaDskFileOps = {
    DeltaOpen, DskClose, DeltaRead, DeltaWrite, DskPread,   DskPwrite,     DskStat, DskProgress,
    DskErrorText, DskDelete, DskInfo, DeltaClone, DskUnderlying, nullptr, nullptr,
};
