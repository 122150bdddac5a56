// Loading the virtual-disk library, its entry points looked up on first
// use, what stands in for missing optional entries, the mapping of its
// results to Kopi codes, and creating and cloning disks.
#include "lib/kopilib/kopiDiskLib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "lib/kopilib/kopiDiskInternal.h"
#include "lib/kopilib/kopiInternal.h"
#include "lib/misc/util.h"
#include "lib/public/posix.h"

namespace {

enum Entry {
   INIT, OPEN, CLOSE, GET_SIZE, READ, WRITE, UNLINK, DB_ENUM, DB_GET, DB_SET,
   GET_CONTENT_ID, SET_CONTENT_ID, GET_PARENT_CONTENT_ID, GET_DISK_TYPE, GET_SPARSE_DISK_INFO,
   GET_SECTOR_CHUNK_SIZE, GET_ALLOCATED_SECTOR_CHUNKS, GET_ALLOCATED_SECTOR_CHUNKS_IN_RANGE,
   IS_SUCCESS, GET_ERROR_TYPE, EXTRACT_FILEIO_ERR, EXTRACT_SYSTEM_ERR, ERR2STRING,
   CREATE_STREAM_OPTIMIZED, CREATE_TWOGB_FLAT, CREATE_TWOGB_SPARSE, CREATE_MONO_FLAT,
   CREATE_MONO_SPARSE, CREATE_RDM, CREATE_CHILD_EXT, CREATE_CHILD, CREATE_SESPARSE,
   CREATE_QUENFS_CLONE, CREATE_QUENFS, CLONE_TWOGB_FLAT, CLONE_TWOGB_SPARSE, CLONE_QUENFS_EX2,
   CLONE_QUENFS_EXT, CLONE_QUENFS, CLONE_CHILD_QUENFS_EXT, CLONE_CHILD_QUENFS,
   ENTRY_COUNT,
};

const char* const entryNames[ENTRY_COUNT] = {
    "DiskLibWrap_Init", "DiskLibWrap_Open", "DiskLibWrap_Close", "DiskLibWrap_GetSize",
    "DiskLibWrap_Read", "DiskLibWrap_Write", "DiskLibWrap_Unlink", "DiskLibWrap_DBEnum",
    "DiskLibWrap_DBGet", "DiskLibWrap_DBSet", "DiskLibWrap_GetContentID",
    "DiskLibWrap_SetContentID", "DiskLibWrap_GetParentContentID", "DiskLibWrap_GetDiskType",
    "DiskLibWrap_GetSparseDiskInfo", "DiskLibWrap_GetSectorChunkSize",
    "DiskLibWrap_GetAllocatedSectorChunks", "DiskLibWrap_GetAllocatedSectorChunksInRange",
    "DiskLibWrap_IsSuccess", "DiskLibWrap_GetErrorType", "DiskLibWrap_ExtractFileIOErr",
    "DiskLibWrap_ExtractSystemErr", "DiskLibWrap_Err2String",
    "DiskLibWrap_CreateStreamOptimized", "DiskLibWrap_CreateTwoGBFlat",
    "DiskLibWrap_CreateTwoGBSparse", "DiskLibWrap_CreateMonoFlat", "DiskLibWrap_CreateMonoSparse",
    "DiskLibWrap_CreateRDM", "DiskLibWrap_CreateChildExt", "DiskLibWrap_CreateChild",
    "DiskLibWrap_CreateSESparse", "DiskLibWrap_CreateQUENFSClone", "DiskLibWrap_CreateQUENFS",
    "DiskLibWrap_CloneTwoGBFlat", "DiskLibWrap_CloneTwoGBSparse", "DiskLibWrap_CloneQUENFSEx2",
    "DiskLibWrap_CloneQUENFSExt", "DiskLibWrap_CloneQUENFS", "DiskLibWrap_CloneChildQUENFSExt",
    "DiskLibWrap_CloneChildQUENFS",
};

// Without these the disk operations cannot work at all.
const Entry requiredEntries[] = {INIT,   OPEN,    CLOSE,  GET_SIZE,   READ,          WRITE,
                                 DB_ENUM, DB_GET, DB_SET, IS_SUCCESS, GET_ERROR_TYPE};

constexpr uintptr_t notLookedUp = 0;
constexpr uintptr_t missing = 1;

// The loaded library and its entries: each slot is not looked up yet,
// missing, or the entry's address. Threads that look an entry up at once
// store the same value.
std::atomic<void*> g_library{nullptr};
std::atomic<uintptr_t> g_entries[ENTRY_COUNT];
std::atomic<uint32_t> g_extraOpenFlags{0};
std::atomic<int32_t> g_lastClonePercent{-1};

void* Lookup(Entry entry) {
   uintptr_t value = g_entries[entry].load(std::memory_order_acquire);
   if (value == notLookedUp) {
      void* library = g_library.load(std::memory_order_acquire);
      if (library == nullptr) {
         return nullptr;
      }
      void* address = dlsym(library, entryNames[entry]);
      value = address != nullptr ? reinterpret_cast<uintptr_t>(address) : missing;
      g_entries[entry].store(value, std::memory_order_release);
   }
   return value == missing ? nullptr : reinterpret_cast<void*>(value);
}

template <typename Function>
Function Get(Entry entry) {
   return reinterpret_cast<Function>(Lookup(entry));
}

void DropLibrary() {
   for (std::atomic<uintptr_t>& slot : g_entries) {
      slot.store(notLookedUp);
   }
   void* library = g_library.exchange(nullptr);
   if (library != nullptr) {
      dlclose(library);
   }
}

int32_t AdapterKind(uint32_t flags) {
   if (flags & KOPI_DISK_ADAPTER_A) return 3;
   if (flags & KOPI_DISK_ADAPTER_B) return 1;
   return 2;
}

uint32_t Bit(uint32_t flags, uint32_t bit) { return (flags & bit) != 0 ? 1 : 0; }

DiskLibResult CreateChildDisk(const char* self, const char* path, const KopiFileOptions* options,
                              DiskLibProgressFunc progress, void* record) {
   uint32_t flags = options->flags;
   DiskLibDisk* parent = nullptr;
   DiskLibResult result = Kopi_DiskLib_Open(options->parentPath, 521, nullptr, &parent);
   if (!Kopi_DiskLib_IsSuccess(result)) {
      KopiLogError("%s: Failed to open parent disk %s (errno=%d)\n", self, options->parentPath,
                   static_cast<int>(Kopi_DiskLib_ExtractSystemErr(result)));
      return result;
   }
   KopiLogDebug("%s: Creating child disk (%s) with parent path (%s)\n", self, path,
                options->parentPath);
   int32_t kind = AdapterKind(flags);
   if (auto createExt = Get<DiskLibWrapCreateChildExtFunc>(CREATE_CHILD_EXT)) {
      DiskLibCreateParams params = {flags, (flags & KOPI_FLAG_GRAIN) ? options->grainSize : 0};
      result = createExt(parent, kind, 0, path, flags, &params, progress, record);
   } else if (auto create = Get<DiskLibWrapCreateChildFunc>(CREATE_CHILD)) {
      result = create(parent, kind, 0, path, progress, record);
   } else {
      KopiLogError("%s: Failed to load DiskLibWrap_CreateChild for creating child disk (%s).\n",
                   self, path);
      result = DISKLIB_ERR_NOT_SUPPORTED;
   }
   if (!Kopi_DiskLib_IsSuccess(result)) {
      KopiLogError("%s: Failed to create child disk %s (errno=%d)\n", self, path,
                   static_cast<int>(Kopi_DiskLib_ExtractSystemErr(result)));
   } else if (flags & 0x40000) {
      DiskLibResult set = Kopi_DiskLib_DBSet(parent, "deletable", "false");
      if (!Kopi_DiskLib_IsSuccess(set)) {
         KopiLogError("%s: Failed to set deletable flag for disk %s (errno=%d)\n", self,
                      options->parentPath,
                      static_cast<int>(Kopi_DiskLib_ExtractSystemErr(set)));
      }
   }
   Kopi_DiskLib_Close(parent);
   return result;
}

}  // namespace

bool DiskLibWrap_Init(const char* libraryPath, int32_t) {
   DropLibrary();
   void* library =
       Posix_Dlopen(libraryPath != nullptr ? libraryPath : "diskLibWrapper.so", RTLD_NOW);
   if (library == nullptr) {
      const char* reason = dlerror();
      KopiLogError("Unable to load the diskLib library: %s", reason != nullptr ? reason : "");
      return false;
   }
   KopiLogDebug("Successfully loaded the diskLib library");
   g_library.store(library, std::memory_order_release);
   for (Entry entry : requiredEntries) {
      if (Lookup(entry) == nullptr) {
         KopiLogError("The diskLib library lacks the entry point %s\n", entryNames[entry]);
         KopiLogError("Unable to initialize the diskLib library");
         DropLibrary();
         return false;
      }
   }
   if (!Get<DiskLibWrapInitFunc>(INIT)()) {
      KopiLogError("Unable to initialize the diskLib library");
      DropLibrary();
      return false;
   }
   return true;
}

void KopiDiskLib_SetExtraOpenFlags(uint32_t flags) { g_extraOpenFlags.store(flags); }

DiskLibResult Kopi_DiskLib_Open(const char* path, uint32_t openFlags, KeySafeUserRing* ring,
                                DiskLibDisk** disk) {
   *disk = nullptr;
   auto open = Get<DiskLibWrapOpenFunc>(OPEN);
   if (open == nullptr) {
      return DISKLIB_ERR_NOT_SUPPORTED;
   }
   uint32_t extra = g_extraOpenFlags.load();
   if (extra != 0 && (openFlags & DISKLIB_OPEN_NO_LOCK) == 0) {
      KopiLogDebug("Added force-direct flag (%#x) to open flags (%#x)", extra, openFlags);
      openFlags |= extra;
   }
   return open(path, openFlags, ring, disk);
}

DiskLibResult Kopi_DiskLib_Close(DiskLibDisk* disk) {
   auto close = Get<DiskLibWrapCloseFunc>(CLOSE);
   return close != nullptr ? close(disk) : DISKLIB_ERR_NOT_SUPPORTED;
}

DiskLibResult Kopi_DiskLib_GetSize(DiskLibDisk* disk, uint64_t* capacitySectors,
                                   uint64_t* spaceUsedBytes) {
   auto getSize = Get<DiskLibWrapGetSizeFunc>(GET_SIZE);
   return getSize != nullptr ? getSize(disk, capacitySectors, spaceUsedBytes)
                             : DISKLIB_ERR_NOT_SUPPORTED;
}

DiskLibResult Kopi_DiskLib_Read(DiskLibDisk* disk, uint64_t firstSector, uint64_t sectors,
                                uint8_t* buffer, DiskLibCompletionFunc completion, void* data) {
   auto read = Get<DiskLibWrapReadFunc>(READ);
   return read != nullptr ? read(disk, firstSector, sectors, buffer, completion, data)
                          : DISKLIB_ERR_NOT_SUPPORTED;
}

DiskLibResult Kopi_DiskLib_Write(DiskLibDisk* disk, uint64_t firstSector, uint64_t sectors,
                                 const uint8_t* buffer, DiskLibCompletionFunc completion,
                                 void* data) {
   auto write = Get<DiskLibWrapWriteFunc>(WRITE);
   return write != nullptr ? write(disk, firstSector, sectors, buffer, completion, data)
                           : DISKLIB_ERR_NOT_SUPPORTED;
}

DiskLibResult Kopi_DiskLib_Unlink(const char* path) {
   auto unlink = Get<DiskLibWrapUnlinkFunc>(UNLINK);
   return unlink != nullptr ? unlink(path, 0) : DISKLIB_ERR_NOT_SUPPORTED;
}

char** Kopi_DiskLib_DBEnum(DiskLibDisk* disk) {
   auto dbEnum = Get<DiskLibWrapDBEnumFunc>(DB_ENUM);
   return dbEnum != nullptr ? dbEnum(disk) : nullptr;
}

DiskLibResult Kopi_DiskLib_DBGet(DiskLibDisk* disk, const char* name, char** value) {
   *value = nullptr;
   auto dbGet = Get<DiskLibWrapDBGetFunc>(DB_GET);
   return dbGet != nullptr ? dbGet(disk, name, value) : DISKLIB_ERR_NOT_SUPPORTED;
}

DiskLibResult Kopi_DiskLib_DBSet(DiskLibDisk* disk, const char* name, const char* value) {
   auto dbSet = Get<DiskLibWrapDBSetFunc>(DB_SET);
   return dbSet != nullptr ? dbSet(disk, name, value) : DISKLIB_ERR_NOT_SUPPORTED;
}

DiskLibResult Kopi_DiskLib_GetContentID(DiskLibDisk* disk, uint32_t* contentId) {
   auto get = Get<DiskLibWrapGetContentIDFunc>(GET_CONTENT_ID);
   return get != nullptr ? get(disk, contentId) : DISKLIB_ERR_NOT_SUPPORTED;
}

DiskLibResult Kopi_DiskLib_SetContentID(DiskLibDisk* disk, uint32_t contentId) {
   auto set = Get<DiskLibWrapSetContentIDFunc>(SET_CONTENT_ID);
   return set != nullptr ? set(disk, contentId) : DISKLIB_ERR_NOT_SUPPORTED;
}

DiskLibResult Kopi_DiskLib_GetParentContentID(DiskLibDisk* disk, uint32_t* contentId) {
   auto get = Get<DiskLibWrapGetContentIDFunc>(GET_PARENT_CONTENT_ID);
   return get != nullptr ? get(disk, contentId) : DISKLIB_ERR_NOT_SUPPORTED;
}

DiskLibResult Kopi_DiskLib_GetDiskType(DiskLibDisk* disk, int32_t* type) {
   auto get = Get<DiskLibWrapGetDiskTypeFunc>(GET_DISK_TYPE);
   return get != nullptr ? get(disk, type) : DISKLIB_ERR_NO_DISK_TYPE;
}

DiskLibResult Kopi_DiskLib_GetSparseDiskInfo(DiskLibDisk* disk, bool* seSparse,
                                             DiskLibSparseInfo* info, uint32_t* grainSize) {
   auto get = Get<DiskLibWrapGetSparseDiskInfoFunc>(GET_SPARSE_DISK_INFO);
   if (get == nullptr) {
      KopiLogDebug("%s: Could not load DiskLibWrap_GetSparseDiskInfo.\n",
                   "Kopi_DiskLib_GetSparseDiskInfo");
      return DISKLIB_ERR_NOT_SUPPORTED;
   }
   return get(disk, seSparse, info, grainSize);
}

DiskLibResult Kopi_DiskLib_GetSectorChunkSize(DiskLibDisk* disk, uint64_t* chunkSectors) {
   if (auto get = Get<DiskLibWrapGetSectorChunkSizeFunc>(GET_SECTOR_CHUNK_SIZE)) {
      return get(disk, 0, 1, chunkSectors);
   }
   // The whole map tells the disk's chunk size too.
   auto getMap = Get<DiskLibWrapGetAllocatedSectorChunksFunc>(GET_ALLOCATED_SECTOR_CHUNKS);
   if (getMap == nullptr) {
      return DISKLIB_ERR_NOT_SUPPORTED;
   }
   uint32_t* map = nullptr;
   *chunkSectors = 0;
   DiskLibResult result = getMap(disk, 0, 1, chunkSectors, &map);
   SectorChunkMap_Free(map);
   return result;
}

DiskLibResult Kopi_DiskLib_GetAllocatedSectorChunksInRange(DiskLibDisk* disk,
                                                           uint64_t chunkSectors,
                                                           uint64_t firstChunk,
                                                           uint64_t* chunkCount, uint32_t** map) {
   *map = nullptr;
   if (auto get = Get<DiskLibWrapGetAllocatedSectorChunksInRangeFunc>(
           GET_ALLOCATED_SECTOR_CHUNKS_IN_RANGE)) {
      return get(disk, 0, 1, chunkSectors, firstChunk, chunkCount, map);
   }
   // The whole map serves a range only from the first chunk.
   auto getMap = Get<DiskLibWrapGetAllocatedSectorChunksFunc>(GET_ALLOCATED_SECTOR_CHUNKS);
   if (getMap == nullptr || firstChunk != 0) {
      return DISKLIB_ERR_NOT_SUPPORTED;
   }
   DiskLibResult result = getMap(disk, 0, 1, &chunkSectors, map);
   if (Kopi_DiskLib_IsSuccess(result) && *map != nullptr) {
      *chunkCount = DiskLibChunkMap_Count(*map);
   }
   return result;
}

bool Kopi_DiskLib_IsSuccess(DiskLibResult result) {
   auto isSuccess = Get<DiskLibWrapIsSuccessFunc>(IS_SUCCESS);
   return isSuccess != nullptr ? isSuccess(result) : result == DISKLIB_ERR_SUCCESS;
}

uint32_t Kopi_DiskLib_GetErrorType(DiskLibResult result) {
   auto get = Get<DiskLibWrapGetErrorTypeFunc>(GET_ERROR_TYPE);
   return get != nullptr ? get(result) : result & 0xff;
}

uint32_t Kopi_DiskLib_ExtractFileIOErr(DiskLibResult result) {
   auto get = Get<DiskLibWrapExtractFileIOErrFunc>(EXTRACT_FILEIO_ERR);
   return get != nullptr ? get(result) : 0;
}

uint32_t Kopi_DiskLib_ExtractSystemErr(DiskLibResult result) {
   auto get = Get<DiskLibWrapExtractSystemErrFunc>(EXTRACT_SYSTEM_ERR);
   return get != nullptr ? get(result) : 0;
}

const char* Kopi_DiskLib_Err2String(DiskLibResult result) {
   if (auto text = Get<DiskLibWrapErr2StringFunc>(ERR2STRING)) {
      const char* string = text(result);
      return string != nullptr ? string : "";
   }
   if (result == DISKLIB_ERR_SUCCESS) {
      return "The operation completed successfully";
   }
   if (result == DISKLIB_ERR_ASYNC) {
      return "The operation will complete asynchronously";
   }
   return "An error was detected";
}

int32_t Kopi_DiskLib_ToKopiCode(DiskLibResult result) {
   switch (Kopi_DiskLib_GetErrorType(result)) {
      case DISKLIB_ERR_SUCCESS:
         return KOPI_SUCCESS;
      case DISKLIB_ERR_FILEIO:
         return Kopi_DiskLib_ExtractFileIOErr(result) == DISKLIB_FILEIO_LOCK_FAILED
                    ? KOPI_FILE_LOCKED
                    : KOPI_DISKLIB_ERROR;
      case DISKLIB_ERR_SYSTEM:
         return Kopi_DiskLib_ExtractSystemErr(result) == 28 ? KOPI_NO_DISKSPACE
                                                            : KOPI_DISKLIB_ERROR;
      case DISKLIB_ERR_NO_SPACE:
         return KOPI_NO_DISKSPACE;
      case DISKLIB_ERR_NOT_VDISK:
         return KOPI_NOT_VDISK;
      case DISKLIB_ERR_NO_PERMISSION:
      case DISKLIB_ERR_READ_ONLY:
         return KOPI_NO_PERMISSION;
      case DISKLIB_ERR_LOCKED:
         return KOPI_FILE_LOCKED;
      case DISKLIB_ERR_NOT_SUPPORTED:
         return KOPI_NOT_SUPPORTED;
      case DISKLIB_ERR_NOT_FOUND:
         return KOPI_FILE_MISSING;
      case DISKLIB_ERR_CANCELLED:
         return KOPI_CANCELLED;
      case DISKLIB_ERR_PATH_EXISTS:
         return KOPI_PATH_EXISTS;
      case DISKLIB_ERR_TOO_MANY_FILES:
         return KOPI_TOOMANY_FILES;
      default:
         return KOPI_DISKLIB_ERROR;
   }
}

int32_t Kopi_DiskLib_CloseToKopiCode(DiskLibResult result) {
   if (Kopi_DiskLib_IsSuccess(result)) {
      return KOPI_SUCCESS;
   }
   switch (result & 0xff) {
      case DISKLIB_ERR_FULL:
      case DISKLIB_ERR_NO_SPACE:
         return KOPI_NO_DISKSPACE;
      case DISKLIB_ERR_NOT_VDISK:
      case DISKLIB_ERR_BAD_FORMAT:
         return KOPI_NOT_VDISK;
      case DISKLIB_ERR_NO_PERMISSION:
      case DISKLIB_ERR_READ_ONLY:
         return KOPI_NO_PERMISSION;
      case DISKLIB_ERR_LOCKED:
         return KOPI_FILE_LOCKED;
      case DISKLIB_ERR_NOT_FOUND:
         return KOPI_FILE_MISSING;
      case DISKLIB_ERR_PATH_EXISTS:
         return KOPI_WOULD_OVERWRITE;
      default:
         return KOPI_DISKLIB_ERROR;
   }
}

DiskLibResult Kopi_DiskLib_Create(const char* path, const KopiFileOptions* options,
                                  DiskLibProgressFunc progress, void* record) {
   const char* self = "Kopi_DiskLib_Create";
   uint32_t flags = options->flags;
   uint64_t sectors = options->size / 512;
   int32_t kind = AdapterKind(flags);
   uint32_t zeroFill = 1 - Bit(flags, KOPI_DISK_EAGER_ZERO);
   auto plain = [&](Entry entry, uint32_t extra) -> DiskLibResult {
      auto create = Get<DiskLibWrapCreateFunc>(entry);
      return create != nullptr ? create(kind, 0, path, sectors, extra, progress, record)
                               : DISKLIB_ERR_NOT_SUPPORTED;
   };
   if ((flags & KOPI_DISK_QUENFS) == 0) {
      if (flags & 0x800) {
         return plain(CREATE_STREAM_OPTIMIZED, 128);
      }
      if ((flags & KOPI_DISK_FLAT) && !(flags & 0x400)) {
         return plain(CREATE_TWOGB_FLAT, zeroFill);
      }
      if (!(flags & KOPI_DISK_FLAT) && !(flags & 0x400)) {
         return plain(CREATE_TWOGB_SPARSE, 128);
      }
      if (flags & KOPI_DISK_FLAT) {
         return plain(CREATE_MONO_FLAT, zeroFill);
      }
      return plain(CREATE_MONO_SPARSE, 128);
   }
   if (options->rawDevicePath != nullptr && (flags & KOPI_DISK_RAW_DEVICE)) {
      auto create = Get<DiskLibWrapCreateRDMFunc>(CREATE_RDM);
      return create != nullptr ? create(kind, 0, path, sectors, progress, record,
                                        options->rawDeviceFlag, options->rawDevicePath)
                               : DISKLIB_ERR_NOT_SUPPORTED;
   }
   if (options->parentPath != nullptr) {
      return CreateChildDisk(self, path, options, progress, record);
   }
   if (flags & KOPI_FLAG_GRAIN) {
      KopiLogDebug("%s: seSparse type is enabled: grainSize=%d\n", self,
                   static_cast<int>(options->grainSize));
      return plain(CREATE_SESPARSE, options->grainSize);
   }
   auto quenfs = [&](Entry entry) -> DiskLibResult {
      auto create = Get<DiskLibWrapCreateQuenfsFunc>(entry);
      return create != nullptr ? create(kind, 0, path, sectors, Bit(flags, KOPI_DISK_EAGER_ZERO),
                                        progress, record, options->storagePolicy)
                               : DISKLIB_ERR_NOT_SUPPORTED;
   };
   if (!(flags & 0x1000) && geteuid() == 0 && (flags & KOPI_DISK_FLAT) &&
       Lookup(CREATE_QUENFS_CLONE) != nullptr) {
      KopiLogDebug("%s: scrubbedPreallocated is disabled\n", self);
      return quenfs(CREATE_QUENFS_CLONE);
   }
   KopiLogDebug("%s: scrubbedPreallocated is enabled\n", self);
   return quenfs(CREATE_QUENFS);
}

DiskLibResult Kopi_DiskLib_CloneWhole(const KopiDiskCloneRequest* request) {
   uint32_t flags = request->flags;
   if ((flags & KOPI_DISK_QUENFS) == 0) {
      bool flat = (flags & KOPI_DISK_FLAT) != 0;
      auto clone = Get<DiskLibWrapCloneFunc>(flat ? CLONE_TWOGB_FLAT : CLONE_TWOGB_SPARSE);
      return clone != nullptr
                 ? clone(request->source, 2, 0, request->path, request->capacitySectors,
                         flat ? 1 - Bit(flags, KOPI_DISK_EAGER_ZERO) : 128, request->progress,
                         request->record)
                 : DISKLIB_ERR_NOT_SUPPORTED;
   }
   if (auto clone = Get<DiskLibWrapCloneQuenfsEx2Func>(CLONE_QUENFS_EX2)) {
      int32_t kind = (flags & KOPI_DISK_EAGER_ZERO) ? 1 : (flags & KOPI_DISK_FLAT) ? 4 : 3;
      DiskLibCreateParams params = {flags, (flags & KOPI_FLAG_GRAIN) ? request->grainSize : 0};
      return clone(request->source, 2, 0, request->path, request->capacitySectors, kind, &params,
                   request->sparseInfo, request->progress, request->record,
                   request->storagePolicy);
   }
   if (auto clone = Get<DiskLibWrapCloneQuenfsExtFunc>(CLONE_QUENFS_EXT)) {
      return clone(request->source, 2, 0, request->path, request->capacitySectors,
                   Bit(flags, KOPI_DISK_EAGER_ZERO), request->progress, request->record,
                   request->storagePolicy);
   }
   if (auto clone = Get<DiskLibWrapCloneQuenfsFunc>(CLONE_QUENFS)) {
      return clone(request->source, 2, 0, request->path, request->capacitySectors,
                   request->progress, request->record, request->storagePolicy);
   }
   return DISKLIB_ERR_NOT_SUPPORTED;
}

DiskLibResult Kopi_DiskLib_CloneChild(const KopiDiskCloneRequest* request) {
   uint32_t flags = request->flags;
   if ((flags & KOPI_DISK_QUENFS) == 0) {
      return DISKLIB_ERR_NOT_SUPPORTED;
   }
   if (auto clone = Get<DiskLibWrapCloneChildQuenfsExtFunc>(CLONE_CHILD_QUENFS_EXT)) {
      DiskLibCreateParams params = {flags, (flags & KOPI_FLAG_GRAIN) ? request->grainSize : 0};
      return clone(request->source, 2, 0, request->path, request->capacitySectors, flags, &params,
                   request->progress, request->record, request->storagePolicy);
   }
   if (auto clone = Get<DiskLibWrapCloneQuenfsFunc>(CLONE_CHILD_QUENFS)) {
      return clone(request->source, 2, 0, request->path, request->capacitySectors,
                   request->progress, request->record, request->storagePolicy);
   }
   return DISKLIB_ERR_NOT_SUPPORTED;
}

bool KopiFileDskProgressCb(void* record, int32_t current, int32_t maximum) {
   if (maximum == 0) {
      KopiLogDebug("%s: max is 0!", "KopiFileDskProgressCb");
      return false;
   }
   int32_t percent =
       static_cast<int32_t>(static_cast<int64_t>(current) * 100 / static_cast<int64_t>(maximum));
   if (g_lastClonePercent.exchange(percent) == percent) {
      return true;
   }
   KopiLogDebug("Clone progress cb: Current %d, max %d", static_cast<int>(current),
                static_cast<int>(maximum));
   const KopiDiskProgressRecord* caller = static_cast<const KopiDiskProgressRecord*>(record);
   if (caller != nullptr && caller->progress != nullptr) {
      return caller->progress(caller->data, percent);
   }
   return true;
}
