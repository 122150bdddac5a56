// The virtual-disk library the Kopi client loads at run time for the disk
// file types, and the client's calls into it.
//
// Each "DiskLibWrap_" entry is looked up by name on its first use and kept.
// The calls below stand in for missing optional entries as the disk
// operations expect (a text of their own, a narrower query, or result 24,
// not supported); without a loaded library every call gives 24.
#pragma once

#include <cstdint>

#include "lib/kopilib/diskLibWrap.h"
#include "lib/kopilib/kopi.h"

struct KopiFileOptions;

// Loads the library (the given path, else "diskLibWrapper.so") and starts
// it; false when it cannot be used. A library already loaded is replaced.
bool DiskLibWrap_Init(const char* libraryPath, int32_t logLevel);

// The process-wide open flags added to every open that does not carry
// DISKLIB_OPEN_NO_LOCK (0 unless set).
void KopiDiskLib_SetExtraOpenFlags(uint32_t flags);

DiskLibResult Kopi_DiskLib_Open(const char* path, uint32_t openFlags, KeySafeUserRing* ring,
                                DiskLibDisk** disk);
DiskLibResult Kopi_DiskLib_Close(DiskLibDisk* disk);
DiskLibResult Kopi_DiskLib_GetSize(DiskLibDisk* disk, uint64_t* capacitySectors,
                                   uint64_t* spaceUsedBytes);
DiskLibResult Kopi_DiskLib_Read(DiskLibDisk* disk, uint64_t firstSector, uint64_t sectors,
                                uint8_t* buffer, DiskLibCompletionFunc completion, void* data);
DiskLibResult Kopi_DiskLib_Write(DiskLibDisk* disk, uint64_t firstSector, uint64_t sectors,
                                 const uint8_t* buffer, DiskLibCompletionFunc completion,
                                 void* data);
DiskLibResult Kopi_DiskLib_Unlink(const char* path);
char** Kopi_DiskLib_DBEnum(DiskLibDisk* disk);
DiskLibResult Kopi_DiskLib_DBGet(DiskLibDisk* disk, const char* name, char** value);
DiskLibResult Kopi_DiskLib_DBSet(DiskLibDisk* disk, const char* name, const char* value);
DiskLibResult Kopi_DiskLib_GetContentID(DiskLibDisk* disk, uint32_t* contentId);
DiskLibResult Kopi_DiskLib_SetContentID(DiskLibDisk* disk, uint32_t contentId);
DiskLibResult Kopi_DiskLib_GetParentContentID(DiskLibDisk* disk, uint32_t* contentId);
DiskLibResult Kopi_DiskLib_GetDiskType(DiskLibDisk* disk, int32_t* type);
DiskLibResult Kopi_DiskLib_GetSparseDiskInfo(DiskLibDisk* disk, bool* seSparse,
                                             DiskLibSparseInfo* info, uint32_t* grainSize);
DiskLibResult Kopi_DiskLib_GetSectorChunkSize(DiskLibDisk* disk, uint64_t* chunkSectors);
DiskLibResult Kopi_DiskLib_GetAllocatedSectorChunksInRange(DiskLibDisk* disk,
                                                           uint64_t chunkSectors,
                                                           uint64_t firstChunk,
                                                           uint64_t* chunkCount, uint32_t** map);
bool Kopi_DiskLib_IsSuccess(DiskLibResult result);
uint32_t Kopi_DiskLib_GetErrorType(DiskLibResult result);
uint32_t Kopi_DiskLib_ExtractFileIOErr(DiskLibResult result);
uint32_t Kopi_DiskLib_ExtractSystemErr(DiskLibResult result);
const char* Kopi_DiskLib_Err2String(DiskLibResult result);

// The Kopi code of a library result (by its error type), and of a close's
// result (by its low byte).
int32_t Kopi_DiskLib_ToKopiCode(DiskLibResult result);
int32_t Kopi_DiskLib_CloseToKopiCode(DiskLibResult result);

// Creates the disk the options describe (size, flags, parent or raw
// device, grain, storage policy) at the path.
DiskLibResult Kopi_DiskLib_Create(const char* path, const KopiFileOptions* options,
                                  DiskLibProgressFunc progress, void* record);

// What a clone entry is given besides the disks.
struct KopiDiskCloneRequest {
   DiskLibDisk* source;
   const char* path;
   uint64_t capacitySectors;
   uint32_t flags;
   uint32_t grainSize;
   const DiskLibSparseInfo* sparseInfo;
   const char* storagePolicy;
   DiskLibProgressFunc progress;
   void* record;
};
DiskLibResult Kopi_DiskLib_CloneWhole(const KopiDiskCloneRequest* request);
DiskLibResult Kopi_DiskLib_CloneChild(const KopiDiskCloneRequest* request);

// The clone entries' progress callback; record is a KopiDiskProgressRecord.
struct KopiDiskProgressRecord {
   KopiProgressFunc progress;
   void* data;
};
bool KopiFileDskProgressCb(void* record, int32_t current, int32_t maximum);
