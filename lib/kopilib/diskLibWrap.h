// The entry points of the virtual-disk library, as the Kopi client calls
// them. The library is not part of this system: the client loads it at run
// time (kopiDiskLib.h) and looks each entry up by its "DiskLibWrap_" name.
// This header gives the types every entry is called with.
//
// Results: a DiskLibResult is 0 for success; otherwise its low byte is the
// error type (DiskLibErrorType), and the library's own entries tell the
// rest apart (file I/O result, system error number). A result that is only
// an error type (24, 57) carries nothing more.
#pragma once

#include <cstddef>
#include <cstdint>

struct DiskLibDisk;  // a disk the library has opened
struct KeySafeUserRing;

typedef uint32_t DiskLibResult;

// The error types the client tells apart.
enum DiskLibErrorType : uint32_t {
   DISKLIB_ERR_SUCCESS = 0,
   DISKLIB_ERR_FAILED = 1,
   DISKLIB_ERR_ASYNC = 3,  // the operation completes later, through its completion
   DISKLIB_ERR_FILEIO = 8,  // the file I/O result tells more
   DISKLIB_ERR_SYSTEM = 9,  // the system error number tells more
   DISKLIB_ERR_FULL = 12,
   DISKLIB_ERR_NO_SPACE = 13,
   DISKLIB_ERR_NOT_VDISK = 15,
   DISKLIB_ERR_NO_PERMISSION = 16,
   DISKLIB_ERR_LOCKED = 23,
   DISKLIB_ERR_NOT_SUPPORTED = 24,
   DISKLIB_ERR_NOT_FOUND = 25,
   DISKLIB_ERR_CANCELLED = 33,
   DISKLIB_ERR_BAD_FORMAT = 35,
   DISKLIB_ERR_READ_ONLY = 38,
   DISKLIB_ERR_PATH_EXISTS = 39,
   DISKLIB_ERR_TOO_MANY_FILES = 40,
   DISKLIB_ERR_NO_DISK_TYPE = 57,
};

// File I/O results of DiskLibWrap_ExtractFileIOErr (those of the base
// library's file I/O).
constexpr uint32_t DISKLIB_FILEIO_EXISTS = 3;
constexpr uint32_t DISKLIB_FILEIO_LOCK_FAILED = 4;

// Open flags.
constexpr uint32_t DISKLIB_OPEN_UNBUFFERED = 0x1;
constexpr uint32_t DISKLIB_OPEN_READ_ONLY = 0x4;
constexpr uint32_t DISKLIB_OPEN_NO_LOCK = 0x10;

// Disk types of DiskLibWrap_GetDiskType.
constexpr int32_t DISKLIB_TYPE_SPLIT_SPARSE = 2;
constexpr int32_t DISKLIB_TYPE_SPLIT_FLAT = 3;
constexpr int32_t DISKLIB_TYPE_QUENFS_SPARSE = 8;
constexpr int32_t DISKLIB_TYPE_QUENFS_FLAT = 9;

// What a space-efficient sparse disk reports.
struct DiskLibSparseInfo {
   uint32_t grainSectors;
   uint32_t version;
};

// Extra creation and clone parameters: the transfer flags and, with flag
// 0x4000, the grain size.
struct DiskLibCreateParams {
   uint32_t flags;
   uint32_t grainSize;
};

// An allocated-chunk map: a header of two 32-bit words (the number of
// chunks it covers, then zero) and one bit per chunk, bit (n mod 32) of word
// n / 32 for chunk n counted from the map's first chunk. Maps are freed
// with SectorChunkMap_Free.
enum { DISKLIB_CHUNK_MAP_HEADER_WORDS = 2 };

inline uint32_t DiskLibChunkMap_Count(const uint32_t* map) { return map[0]; }
inline bool DiskLibChunkMap_IsAllocated(const uint32_t* map, uint64_t chunk) {
   return (map[DISKLIB_CHUNK_MAP_HEADER_WORDS + chunk / 32] >> (chunk % 32) & 1) != 0;
}

// Called once when an asynchronous read or write ends.
typedef void (*DiskLibCompletionFunc)(void* data, DiskLibResult result);
// Clone and create progress; false cancels.
typedef bool (*DiskLibProgressFunc)(void* record, int32_t current, int32_t maximum);

// The entries, by name "DiskLibWrap_" and the part after "DiskLibWrap".
typedef bool (*DiskLibWrapInitFunc)(void);
typedef DiskLibResult (*DiskLibWrapOpenFunc)(const char* path, uint32_t openFlags,
                                             KeySafeUserRing* ring, DiskLibDisk** disk);
typedef DiskLibResult (*DiskLibWrapCloseFunc)(DiskLibDisk* disk);
typedef DiskLibResult (*DiskLibWrapGetSizeFunc)(DiskLibDisk* disk, uint64_t* capacitySectors,
                                                uint64_t* spaceUsedBytes);
// Without a completion the transfer is done when the call returns. With
// one, the completion is called exactly once with the outcome (possibly
// before the call returns), and the call returns DISKLIB_ERR_ASYNC.
typedef DiskLibResult (*DiskLibWrapReadFunc)(DiskLibDisk* disk, uint64_t firstSector,
                                             uint64_t sectors, uint8_t* buffer,
                                             DiskLibCompletionFunc completion, void* data);
typedef DiskLibResult (*DiskLibWrapWriteFunc)(DiskLibDisk* disk, uint64_t firstSector,
                                              uint64_t sectors, const uint8_t* buffer,
                                              DiskLibCompletionFunc completion, void* data);
typedef DiskLibResult (*DiskLibWrapUnlinkFunc)(const char* path, uint32_t flags);
// A null-terminated array of names; the caller frees the names and the array.
typedef char** (*DiskLibWrapDBEnumFunc)(DiskLibDisk* disk);
// *value is a new text the caller frees.
typedef DiskLibResult (*DiskLibWrapDBGetFunc)(DiskLibDisk* disk, const char* name, char** value);
typedef DiskLibResult (*DiskLibWrapDBSetFunc)(DiskLibDisk* disk, const char* name,
                                              const char* value);
typedef DiskLibResult (*DiskLibWrapGetContentIDFunc)(DiskLibDisk* disk, uint32_t* contentId);
typedef DiskLibResult (*DiskLibWrapSetContentIDFunc)(DiskLibDisk* disk, uint32_t contentId);
typedef DiskLibResult (*DiskLibWrapGetDiskTypeFunc)(DiskLibDisk* disk, int32_t* type);
typedef DiskLibResult (*DiskLibWrapGetSparseDiskInfoFunc)(DiskLibDisk* disk, bool* seSparse,
                                                          DiskLibSparseInfo* info,
                                                          uint32_t* grainSize);
typedef DiskLibResult (*DiskLibWrapGetSectorChunkSizeFunc)(DiskLibDisk* disk, uint32_t reserved,
                                                           uint32_t version,
                                                           uint64_t* chunkSectors);
// *chunkSectors 0 asks for the disk's own chunk size, which is handed back.
typedef DiskLibResult (*DiskLibWrapGetAllocatedSectorChunksFunc)(DiskLibDisk* disk,
                                                                 uint32_t reserved,
                                                                 uint32_t version,
                                                                 uint64_t* chunkSectors,
                                                                 uint32_t** map);
// *chunkCount: the chunks asked for from firstChunk, and the chunks the map
// covers (fewer at the end of the disk).
typedef DiskLibResult (*DiskLibWrapGetAllocatedSectorChunksInRangeFunc)(
    DiskLibDisk* disk, uint32_t reserved, uint32_t version, uint64_t chunkSectors,
    uint64_t firstChunk, uint64_t* chunkCount, uint32_t** map);
typedef bool (*DiskLibWrapIsSuccessFunc)(DiskLibResult result);
typedef uint32_t (*DiskLibWrapGetErrorTypeFunc)(DiskLibResult result);
typedef uint32_t (*DiskLibWrapExtractFileIOErrFunc)(DiskLibResult result);
typedef uint32_t (*DiskLibWrapExtractSystemErrFunc)(DiskLibResult result);
// A constant text.
typedef const char* (*DiskLibWrapErr2StringFunc)(DiskLibResult result);

// Creation: adapter kind, 0, path, capacity in sectors, a fourth value
// (grain in sectors, or whether to fill with zeroes), progress, record.
typedef DiskLibResult (*DiskLibWrapCreateFunc)(int32_t adapter, int32_t reserved,
                                               const char* path, uint64_t capacitySectors,
                                               uint32_t extra, DiskLibProgressFunc progress,
                                               void* record);
typedef DiskLibResult (*DiskLibWrapCreateQuenfsFunc)(int32_t adapter, int32_t reserved,
                                                     const char* path, uint64_t capacitySectors,
                                                     uint32_t extra, DiskLibProgressFunc progress,
                                                     void* record, const char* storagePolicy);
typedef DiskLibResult (*DiskLibWrapCreateRDMFunc)(int32_t adapter, int32_t reserved,
                                                  const char* path, uint64_t capacitySectors,
                                                  DiskLibProgressFunc progress, void* record,
                                                  uint8_t rawDeviceFlag,
                                                  const char* rawDevicePath);
typedef DiskLibResult (*DiskLibWrapCreateChildExtFunc)(DiskLibDisk* parent, int32_t adapter,
                                                       int32_t reserved, const char* path,
                                                       uint32_t flags,
                                                       const DiskLibCreateParams* params,
                                                       DiskLibProgressFunc progress,
                                                       void* record);
typedef DiskLibResult (*DiskLibWrapCreateChildFunc)(DiskLibDisk* parent, int32_t adapter,
                                                    int32_t reserved, const char* path,
                                                    DiskLibProgressFunc progress, void* record);

// Cloning: source, adapter kind, 0, destination path, capacity in sectors,
// then what each kind needs.
typedef DiskLibResult (*DiskLibWrapCloneFunc)(DiskLibDisk* source, int32_t adapter,
                                              int32_t reserved, const char* path,
                                              uint64_t capacitySectors, uint32_t extra,
                                              DiskLibProgressFunc progress, void* record);
typedef DiskLibResult (*DiskLibWrapCloneQuenfsEx2Func)(
    DiskLibDisk* source, int32_t adapter, int32_t reserved, const char* path,
    uint64_t capacitySectors, int32_t kind, const DiskLibCreateParams* params,
    const DiskLibSparseInfo* sparseInfo, DiskLibProgressFunc progress, void* record,
    const char* storagePolicy);
typedef DiskLibResult (*DiskLibWrapCloneQuenfsExtFunc)(DiskLibDisk* source, int32_t adapter,
                                                       int32_t reserved, const char* path,
                                                       uint64_t capacitySectors, uint32_t extra,
                                                       DiskLibProgressFunc progress,
                                                       void* record, const char* storagePolicy);
typedef DiskLibResult (*DiskLibWrapCloneQuenfsFunc)(DiskLibDisk* source, int32_t adapter,
                                                    int32_t reserved, const char* path,
                                                    uint64_t capacitySectors,
                                                    DiskLibProgressFunc progress, void* record,
                                                    const char* storagePolicy);
typedef DiskLibResult (*DiskLibWrapCloneChildQuenfsExtFunc)(
    DiskLibDisk* source, int32_t adapter, int32_t reserved, const char* path,
    uint64_t capacitySectors, uint32_t flags, const DiskLibCreateParams* params,
    DiskLibProgressFunc progress, void* record, const char* storagePolicy);
