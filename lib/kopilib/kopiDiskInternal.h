// The local side of virtual-disk transfers: the disk file object shared by
// the operation tables (kopiFileDsk.cpp) and the disk data blocks they read
// and write (kopiDiskData.cpp).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "lib/kopilib/kopiDiskLib.h"
#include "lib/kopilib/kopiInternal.h"

// The disk data block: an 8-byte header, then metadata entries, runs of
// sectors (whole disks) or chunk records (delta disks).
constexpr uint32_t KOPI_DISK_BLOCK_MAGIC = 0x87654321;
constexpr uint32_t KOPI_DISK_META_MAGIC = 0xdeadbeef;
constexpr uint32_t KOPI_DISK_RUN_MAGIC = 0x12345678;
constexpr uint32_t KOPI_DISK_CHUNK_MAGIC = 0x24681357;
constexpr uint32_t KOPI_DISK_BLOCK_HEADER_SIZE = 8;
constexpr uint32_t KOPI_DISK_META_HEADER_SIZE = 12;
constexpr uint32_t KOPI_DISK_RUN_HEADER_SIZE = 8;
constexpr uint32_t KOPI_DISK_CHUNK_HEADER_SIZE = 24;
constexpr uint32_t KOPI_DISK_SECTOR_SIZE = 512;
constexpr uint32_t KOPI_DISK_BUFFER_SECTORS = 512;
constexpr uint32_t KOPI_DISK_ZERO_RUN_MAX = 64;
constexpr uint32_t KOPI_DISK_DATA_RUN = 0x8000;
constexpr uint32_t KOPI_DISK_RUN_COUNT_MAX = 0x7fff;
constexpr uint32_t KOPI_DISK_NO_ID = 0xffffffff;

// Transfer flags the disk operations read.
constexpr uint32_t KOPI_DISK_QUENFS = 0x8;
constexpr uint32_t KOPI_DISK_RENAME_ON_CONFLICT = 0x20;
constexpr uint32_t KOPI_DISK_FLAT = 0x40;
constexpr uint32_t KOPI_DISK_EAGER_ZERO = 0x80;
constexpr uint32_t KOPI_DISK_ADAPTER_A = 0x100;
constexpr uint32_t KOPI_DISK_KEEP_HW_VERSION = 0x200;
constexpr uint32_t KOPI_DISK_ADAPTER_B = 0x2000;
constexpr uint32_t KOPI_DISK_RAW_DEVICE = 0x8000;
constexpr uint32_t KOPI_DISK_METADATA_ONLY = 0x80000000;

struct KopiDiskRecord {
   uint64_t capacity;   // sectors
   uint64_t spaceUsed;  // bytes
   int32_t hardwareVersion;
   uint32_t contentId;        // KOPI_DISK_NO_ID when none
   uint32_t parentContentId;  // KOPI_DISK_NO_ID when none
   uint64_t chunkSize;        // sectors, delta disks
   uint32_t* map;             // allocated chunks from mapFirstChunk
   uint64_t mapFirstChunk;
   uint64_t mapChunks;
};

struct KopiDiskFile {
   DiskLibDisk* disk;
   KopiDiskRecord* record;
   DiskLibResult lastResult;
   bool opened;
   bool created;
   uint64_t currentSector;
   uint8_t* buffer;  // bufferSectors sectors
   uint32_t bufferFill;
   uint32_t flags;
   bool skipZero;
   uint32_t bufferSectors;
   bool isSource;      // the disk is read and sent, not written
   bool metadataSent;  // reading: the first block went out
   uint32_t bufferPos;  // reading: the next buffered sector to encode
   uint32_t zeroTail;   // writing: zero sectors at the end of the buffer
   uint64_t lastProgressNs;
};

// Reads and writes of the disk data blocks; -1 on failure.
ssize_t KopiFileDskReadData(KopiDiskFile* file, uint8_t* block, size_t size);
ssize_t KopiFileDskWriteData(KopiDiskFile* file, const uint8_t* block, size_t length,
                             KopiProgressFunc progress, void* progressData);
ssize_t KopiFileDeltaDskReadData(KopiDiskFile* file, uint8_t* block, size_t size);
ssize_t KopiFileDeltaDskWriteData(KopiDiskFile* file, const uint8_t* block, size_t length,
                                  KopiProgressFunc progress, void* progressData);
// Writes what the sector buffer still holds; false on failure.
bool KopiFileDskFlush(KopiDiskFile* file);

extern const KopiFileOps dskFileOps;
extern const KopiFileOps deltaDskFileOps;
