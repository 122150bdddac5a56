// The disk data blocks of Kopi disk transfers. Each block starts with
// {0x87654321, metadata flag, 3 bytes}; the first carries the disk's
// metadata entries, the later ones its sectors: runs of zero or data
// sectors for whole disks, chunk records for delta disks.
//
// Everything a peer sends is checked before it is used: an entry, run or
// record that does not lie inside the block, would pass the sector buffer
// or the disk's end fails the write.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/kopilib/kopiDiskInternal.h"
#include "lib/misc/hostinfo.h"
#include "lib/misc/util.h"

namespace {

constexpr uint64_t budgetNs = 15ull * 1000 * 1000 * 1000;
// The most chunks one allocation map is asked for.
constexpr uint64_t mapRangeChunks = 33554432;
// Below this many free bytes a delta block carries nothing.
constexpr size_t deltaMinimumRoom = 537;

void PutU16(uint8_t* at, uint16_t value) {
   at[0] = static_cast<uint8_t>(value);
   at[1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(uint8_t* at, uint32_t value) {
   for (int i = 0; i < 4; i++) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutU64(uint8_t* at, uint64_t value) {
   for (int i = 0; i < 8; i++) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t GetU16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

uint32_t GetU32(const uint8_t* at) {
   uint32_t value = 0;
   for (int i = 3; i >= 0; i--) value = value << 8 | at[i];
   return value;
}

uint64_t GetU64(const uint8_t* at) {
   uint64_t value = 0;
   for (int i = 7; i >= 0; i--) value = value << 8 | at[i];
   return value;
}

void PutBlockHeader(uint8_t* block, bool metadata) {
   PutU32(block, KOPI_DISK_BLOCK_MAGIC);
   block[4] = metadata ? 1 : 0;
   block[5] = block[6] = block[7] = 0;
}

bool IsZero(const uint8_t* sector) {
   static const uint8_t zero[KOPI_DISK_SECTOR_SIZE] = {};
   return memcmp(sector, zero, sizeof zero) == 0;
}

uint64_t Now() { return Hostinfo_SystemTimerNS(); }

const char* Text(DiskLibResult result) { return Kopi_DiskLib_Err2String(result); }

// Calls progress at most every 15 seconds; false when it cancels.
bool ReportProgress(KopiDiskFile* file, KopiProgressFunc progress, void* progressData) {
   uint64_t now = Now();
   if (progress == nullptr || now - file->lastProgressNs < budgetNs) {
      return true;
   }
   file->lastProgressNs = now;
   uint64_t capacity = file->record->capacity;
   int percent = capacity == 0 ? 100 : static_cast<int>(file->currentSector * 100 / capacity);
   return progress(progressData, percent);
}

// The metadata entries of the disk, ended by an empty entry; the length of
// the body, or -1 when the entries do not fit.
ssize_t ReadMetaData(KopiDiskFile* file, uint8_t* body, size_t room) {
   const char* self = "KopiFileDskReadMetaData";
   size_t at = 0;
   bool fits = true;
   auto add = [&](const char* name, const char* value) {
      size_t nameLength = strlen(name) + 1;
      size_t valueLength = strlen(value) + 1;
      size_t need = KOPI_DISK_META_HEADER_SIZE + nameLength + valueLength;
      // Room stays for the end entry.
      if (need > room - at || room - at - need < KOPI_DISK_META_HEADER_SIZE) {
         fits = false;
         return;
      }
      PutU32(body + at, KOPI_DISK_META_MAGIC);
      PutU32(body + at + 4, static_cast<uint32_t>(nameLength));
      PutU32(body + at + 8, static_cast<uint32_t>(valueLength));
      memcpy(body + at + KOPI_DISK_META_HEADER_SIZE, name, nameLength);
      memcpy(body + at + KOPI_DISK_META_HEADER_SIZE + nameLength, value, valueLength);
      at += need;
   };
   if (room < KOPI_DISK_META_HEADER_SIZE) {
      return -1;
   }
   char** names = Kopi_DiskLib_DBEnum(file->disk);
   bool complete = true;
   if (names == nullptr) {
      KopiLogDebug("%s: Failed to get and DD entries\n", self);
      complete = false;
   } else {
      for (char** name = names; *name != nullptr; name++) {
         if (complete && fits && strcmp(*name, "kopiSourceCID") != 0) {
            char* value = nullptr;
            file->lastResult = Kopi_DiskLib_DBGet(file->disk, *name, &value);
            if (!Kopi_DiskLib_IsSuccess(file->lastResult) || value == nullptr) {
               KopiLogDebug("%s: Failed to get DB entry\n", self);
               complete = false;
            } else {
               add(*name, value);
            }
            free(value);
         }
         free(*name);
      }
      free(names);
   }
   char id[16];
   if (complete && file->record->contentId != KOPI_DISK_NO_ID) {
      snprintf(id, sizeof id, "%x", file->record->contentId);
      add("kopiSourceCID", id);
   }
   if (complete && file->record->parentContentId != KOPI_DISK_NO_ID) {
      snprintf(id, sizeof id, "%x", file->record->parentContentId);
      add("kopiSourceParentCID", id);
   }
   if (!fits) {
      KopiLogError("%s: the metadata does not fit in one block of %zu bytes\n", self, room);
      return -1;
   }
   PutU32(body + at, KOPI_DISK_META_MAGIC);
   PutU32(body + at + 4, 0);
   PutU32(body + at + 8, 0);
   at += KOPI_DISK_META_HEADER_SIZE;
   KopiLogDebug("Read %zd bytes of metaData\n", static_cast<ssize_t>(at));
   return static_cast<ssize_t>(at);
}

// The first block a source sends: the disk's metadata.
ssize_t ReadMetaDataBlock(KopiDiskFile* file, uint8_t* block, size_t size) {
   PutBlockHeader(block, true);
   ssize_t length =
       ReadMetaData(file, block + KOPI_DISK_BLOCK_HEADER_SIZE, size - KOPI_DISK_BLOCK_HEADER_SIZE);
   if (length < 0) {
      return -1;
   }
   file->metadataSent = true;
   return KOPI_DISK_BLOCK_HEADER_SIZE + length;
}

bool ReadHexId(const char* text, uint32_t* id) {
   char* end = nullptr;
   errno = 0;
   unsigned long value = strtoul(text, &end, 16);
   if (end == text || *end != '\0' || errno != 0 || value > UINT32_MAX || text[0] == '-' ||
       text[0] == '+' || text[0] == ' ') {
      return false;
   }
   *id = static_cast<uint32_t>(value);
   return true;
}

// Whether the metadata entry of that name is applied to the disk.
bool Applies(const KopiDiskFile* file, const char* name) {
   uint32_t flags = file->flags;
   if (strcmp(name, "adapterType") == 0) {
      return (flags & (KOPI_DISK_ADAPTER_A | KOPI_DISK_ADAPTER_B)) !=
             (KOPI_DISK_ADAPTER_A | KOPI_DISK_ADAPTER_B);
   }
   if (strcmp(name, "virtualHWVersion") == 0) {
      return (flags & KOPI_DISK_KEEP_HW_VERSION) == 0;
   }
   if (strcmp(name, "grain") == 0) {
      return (flags & KOPI_FLAG_GRAIN) == 0;
   }
   return strcmp(name, "deletable") != 0 && strcmp(name, "thinProvisioned") != 0 &&
          strcmp(name, "nativeParentHint") != 0;
}

// Applies the metadata entries of a block body; false when one is
// malformed or cannot be set.
bool WriteMetaData(KopiDiskFile* file, const uint8_t* body, size_t length) {
   const char* self = "KopiFileDskWriteMetaData";
   size_t at = 0;
   while (at < length) {
      if (length - at < KOPI_DISK_META_HEADER_SIZE || GetU32(body + at) != KOPI_DISK_META_MAGIC) {
         KopiLogError("%s: malformed metadata entry at %zu\n", self, at);
         return false;
      }
      uint32_t nameLength = GetU32(body + at + 4);
      uint32_t valueLength = GetU32(body + at + 8);
      at += KOPI_DISK_META_HEADER_SIZE;
      if (nameLength == 0 && valueLength == 0) {
         break;
      }
      const char* name = reinterpret_cast<const char*>(body + at);
      const char* value = name + nameLength;
      // Both texts lie inside the block and their lengths count exactly
      // their characters and one zero.
      if (nameLength == 0 || valueLength == 0 || nameLength > length - at ||
          valueLength > length - at - nameLength ||
          strnlen(name, nameLength) != nameLength - 1 ||
          strnlen(value, valueLength) != valueLength - 1) {
         KopiLogError("%s: malformed metadata entry at %zu\n", self,
                      at - KOPI_DISK_META_HEADER_SIZE);
         return false;
      }
      at += nameLength + valueLength;
      if (strcmp(name, "kopiSourceCID") == 0) {
         KopiLogDebug("%s: Skipping DBSet('%s', '%s')\n", self, name, value);
         if (!ReadHexId(value, &file->record->contentId)) {
            KopiLogError("%s: Failed to decode source CID ('%s')\n", self, value);
         }
      } else if (strcmp(name, "kopiSourceParentCID") == 0) {
         KopiLogDebug("%s: Skipping DDSet('%s', '%s')\n", self, name, value);
         if (!ReadHexId(value, &file->record->parentContentId)) {
            KopiLogError("%s: Failed to decode source parentCID ('%s')\n", self, value);
         }
      } else if (!Applies(file, name)) {
         KopiLogDebug("%s: Skipping DBSet('%s', '%s')\n", self, name, value);
      } else {
         KopiLogDebug("%s: DBSet('%s', '%s')\n", self, name, value);
         file->lastResult = Kopi_DiskLib_DBSet(file->disk, name, value);
         if (!Kopi_DiskLib_IsSuccess(file->lastResult)) {
            KopiLogError("%s: DBSet('%s') failed: %s (%d)\n", self, name, Text(file->lastResult),
                         static_cast<int>(file->lastResult));
            return false;
         }
      }
   }
   KopiLogDebug("Wrote %zd bytes of metaData\n", static_cast<ssize_t>(at));
   return true;
}

bool WriteSectors(KopiDiskFile* file, uint64_t first, uint64_t count, const uint8_t* data) {
   KopiLogDebug("Writing %d sectors, @ %ld\n", static_cast<int>(count), static_cast<long>(first));
   file->lastResult = Kopi_DiskLib_Write(file->disk, first, count, data, nullptr, nullptr);
   if (Kopi_DiskLib_IsSuccess(file->lastResult)) {
      return true;
   }
   KopiLogError("Write failed curSector = %ld, numSectors = %d :%s (%d)\n",
                static_cast<long>(first), static_cast<int>(count), Text(file->lastResult),
                static_cast<int>(file->lastResult));
   KopiLogError("%s: Write failed curSector = %ld,numSectors = %lu : %s (%d)\n",
                "KopiFileDskWriteDataHelper", static_cast<long>(first),
                static_cast<unsigned long>(count), Text(file->lastResult),
                static_cast<int>(file->lastResult));
   return false;
}

// Whether the zero sectors at the end of the buffer are left unwritten: on
// a disk that skips zeros, a long stretch, or one with nothing before it.
bool SkipsZeroTail(const KopiDiskFile* file) {
   return file->skipZero && file->zeroTail > 0 &&
          (file->zeroTail >= KOPI_DISK_ZERO_RUN_MAX || file->bufferFill == file->zeroTail);
}

// A data run into the buffer, writing out what it holds first when the
// run does not fit or follows a zero stretch that is skipped.
bool PlaceData(KopiDiskFile* file, const uint8_t* data, uint32_t count) {
   if ((file->bufferFill + count > file->bufferSectors || SkipsZeroTail(file)) &&
       !KopiFileDskFlush(file)) {
      return false;
   }
   memcpy(file->buffer + static_cast<size_t>(file->bufferFill) * KOPI_DISK_SECTOR_SIZE, data,
          static_cast<size_t>(count) * KOPI_DISK_SECTOR_SIZE);
   file->bufferFill += count;
   file->zeroTail = 0;
   return true;
}

bool PlaceZeros(KopiDiskFile* file, uint32_t count) {
   while (count > 0) {
      if (file->bufferFill == file->bufferSectors && !KopiFileDskFlush(file)) {
         return false;
      }
      uint32_t step = std::min(count, file->bufferSectors - file->bufferFill);
      memset(file->buffer + static_cast<size_t>(file->bufferFill) * KOPI_DISK_SECTOR_SIZE, 0,
             static_cast<size_t>(step) * KOPI_DISK_SECTOR_SIZE);
      file->bufferFill += step;
      file->zeroTail += step;
      count -= step;
   }
   return true;
}

// The body of a sector block. A metadata block is applied here: then false,
// with the write's answer in *answer.
bool SectorBody(KopiDiskFile* file, const uint8_t* block, size_t length, const char* self,
                const uint8_t** body, size_t* size, ssize_t* answer) {
   if (length < KOPI_DISK_BLOCK_HEADER_SIZE || GetU32(block) != KOPI_DISK_BLOCK_MAGIC) {
      KopiLogError("%s: not a disk data block (%zu bytes)\n", self, length);
      *answer = -1;
      return false;
   }
   *body = block + KOPI_DISK_BLOCK_HEADER_SIZE;
   *size = length - KOPI_DISK_BLOCK_HEADER_SIZE;
   if (block[4] != 0) {
      *answer = WriteMetaData(file, *body, *size) ? static_cast<ssize_t>(length) : -1;
      return false;
   }
   return true;
}

}  // namespace

bool KopiFileDskFlush(KopiDiskFile* file) {
   if (file->bufferFill == 0) {
      return true;
   }
   uint32_t nonZero = file->bufferFill - file->zeroTail;
   bool skip = SkipsZeroTail(file);
   uint32_t count = skip ? nonZero : file->bufferFill;
   if (count > 0 && !WriteSectors(file, file->currentSector, count, file->buffer)) {
      return false;
   }
   if (skip) {
      KopiLogDebug("Skipping zero write of %d sectors @%ld (%d nz remaining)\n",
                   static_cast<int>(file->zeroTail),
                   static_cast<long>(file->currentSector + nonZero), static_cast<int>(nonZero));
   }
   file->currentSector += file->bufferFill;
   file->bufferFill = 0;
   file->zeroTail = 0;
   return true;
}

ssize_t KopiFileDskReadData(KopiDiskFile* file, uint8_t* block, size_t size) {
   if (size < KOPI_DISK_BLOCK_HEADER_SIZE) {
      return -1;
   }
   if (!file->metadataSent) {
      return ReadMetaDataBlock(file, block, size);
   }
   uint8_t* body = block + KOPI_DISK_BLOCK_HEADER_SIZE;
   size_t room = size - KOPI_DISK_BLOCK_HEADER_SIZE;
   uint64_t capacity = file->record->capacity;
   if ((file->flags & KOPI_DISK_METADATA_ONLY) != 0 ||
       (file->currentSector >= capacity && file->bufferPos == file->bufferFill)) {
      return 0;
   }
   PutBlockHeader(block, false);
   uint64_t start = Now();
   size_t at = 0;
   uint8_t* run = nullptr;  // the open run's header
   bool runZero = false;
   uint32_t runCount = 0;
   while (room - at >= KOPI_DISK_RUN_HEADER_SIZE + KOPI_DISK_SECTOR_SIZE) {
      if (file->bufferPos == file->bufferFill) {
         if (file->currentSector >= capacity || Now() - start > budgetNs) {
            break;
         }
         uint64_t count = std::min<uint64_t>(file->bufferSectors, capacity - file->currentSector);
         KopiLogDebug("Reading %zd sectors, @ %ld\n", static_cast<ssize_t>(count),
                      static_cast<long>(file->currentSector));
         file->lastResult =
             Kopi_DiskLib_Read(file->disk, file->currentSector, count, file->buffer, nullptr,
                               nullptr);
         if (!Kopi_DiskLib_IsSuccess(file->lastResult)) {
            KopiLogError("Read failed curSector = %ld, nSectors = %zd :%s (%d).\n",
                         static_cast<long>(file->currentSector), static_cast<ssize_t>(count),
                         Text(file->lastResult), static_cast<int>(file->lastResult));
            return -1;
         }
         file->bufferFill = static_cast<uint32_t>(count);
         file->bufferPos = 0;
      }
      const uint8_t* sector =
          file->buffer + static_cast<size_t>(file->bufferPos) * KOPI_DISK_SECTOR_SIZE;
      bool zero = IsZero(sector);
      bool extend = run != nullptr && runZero == zero &&
                    runCount < (zero ? KOPI_DISK_ZERO_RUN_MAX : KOPI_DISK_RUN_COUNT_MAX);
      if (!extend) {
         run = body + at;
         PutU32(run, KOPI_DISK_RUN_MAGIC);
         PutU16(run + 6, 0);
         runZero = zero;
         runCount = 0;
         at += KOPI_DISK_RUN_HEADER_SIZE;
      }
      if (!zero) {
         memcpy(body + at, sector, KOPI_DISK_SECTOR_SIZE);
         at += KOPI_DISK_SECTOR_SIZE;
      }
      runCount++;
      PutU16(run + 4, static_cast<uint16_t>(runCount | (zero ? 0 : KOPI_DISK_DATA_RUN)));
      file->bufferPos++;
      file->currentSector++;
   }
   return static_cast<ssize_t>(KOPI_DISK_BLOCK_HEADER_SIZE + at);
}

ssize_t KopiFileDskWriteData(KopiDiskFile* file, const uint8_t* block, size_t length,
                             KopiProgressFunc progress, void* progressData) {
   const char* self = "KopiFileDskWriteData";
   const uint8_t* body = nullptr;
   size_t size = 0;
   ssize_t answer = 0;
   if (!SectorBody(file, block, length, self, &body, &size, &answer)) {
      return answer;
   }
   uint64_t capacity = file->record->capacity;
   size_t at = 0;
   while (at < size) {
      if (size - at < KOPI_DISK_RUN_HEADER_SIZE || GetU32(body + at) != KOPI_DISK_RUN_MAGIC) {
         KopiLogError("%s: malformed run at %zu\n", self, at);
         return -1;
      }
      uint16_t countField = GetU16(body + at + 4);
      uint32_t count = countField & KOPI_DISK_RUN_COUNT_MAX;
      bool data = (countField & KOPI_DISK_DATA_RUN) != 0;
      at += KOPI_DISK_RUN_HEADER_SIZE;
      uint64_t end = file->currentSector + file->bufferFill;
      size_t bytes = data ? static_cast<size_t>(count) * KOPI_DISK_SECTOR_SIZE : 0;
      if (count > file->bufferSectors || end > capacity || count > capacity - end ||
          bytes > size - at) {
         KopiLogError("%s: a run of %u sectors at sector %lu does not fit\n", self, count,
                      static_cast<unsigned long>(end));
         return -1;
      }
      if (!(data ? PlaceData(file, body + at, count) : PlaceZeros(file, count))) {
         return -1;
      }
      at += bytes;
      if (file->currentSector + file->bufferFill == capacity && !KopiFileDskFlush(file)) {
         return -1;
      }
   }
   if (!ReportProgress(file, progress, progressData)) {
      return -1;
   }
   return static_cast<ssize_t>(length);
}

ssize_t KopiFileDeltaDskReadData(KopiDiskFile* file, uint8_t* block, size_t size) {
   const char* self = "KopiFileDeltaDskReadData";
   if (size < KOPI_DISK_BLOCK_HEADER_SIZE) {
      return -1;
   }
   if (!file->metadataSent) {
      return ReadMetaDataBlock(file, block, size);
   }
   uint8_t* body = block + KOPI_DISK_BLOCK_HEADER_SIZE;
   size_t room = size - KOPI_DISK_BLOCK_HEADER_SIZE;
   if ((file->flags & KOPI_DISK_METADATA_ONLY) != 0) {
      return 0;
   }
   KopiDiskRecord* record = file->record;
   uint64_t capacity = record->capacity;
   // Smaller chunks when one does not fit the block.
   while (KOPI_DISK_CHUNK_HEADER_SIZE + record->chunkSize * KOPI_DISK_SECTOR_SIZE > room &&
          record->chunkSize > 510) {
      record->chunkSize /= 2;
      SectorChunkMap_Free(record->map);
      record->map = nullptr;
      record->mapChunks = 0;
   }
   uint64_t chunk = record->chunkSize;
   KopiLogDebug("Entered KopiFileDeltaDskReadData.capacity = %lu chunk size = %lu buffer size = %zu\n",
                static_cast<unsigned long>(capacity), static_cast<unsigned long>(chunk), size);
   if (room < deltaMinimumRoom || file->currentSector >= capacity) {
      return 0;
   }
   if (chunk == 0 || KOPI_DISK_CHUNK_HEADER_SIZE + chunk * KOPI_DISK_SECTOR_SIZE > room) {
      KopiLogError("%s: chunks of %lu sectors do not fit a block of %zu bytes\n", self,
                   static_cast<unsigned long>(chunk), size);
      return -1;
   }
   PutBlockHeader(block, false);
   uint64_t start = Now();
   uint64_t first = file->currentSector;
   uint64_t placed = 0;
   while (file->currentSector < capacity && Now() - start <= budgetNs) {
      uint64_t index = file->currentSector / chunk;
      if (record->map == nullptr || index < record->mapFirstChunk ||
          index >= record->mapFirstChunk + record->mapChunks) {
         SectorChunkMap_Free(record->map);
         record->map = nullptr;
         uint64_t count = std::min(mapRangeChunks, (capacity - index * chunk + chunk - 1) / chunk);
         file->lastResult = Kopi_DiskLib_GetAllocatedSectorChunksInRange(file->disk, chunk, index,
                                                                         &count, &record->map);
         if (!Kopi_DiskLib_IsSuccess(file->lastResult) || record->map == nullptr || count == 0) {
            KopiLogError("%s: Failed to get allocated sector chunks from %lu in range %lu\n", self,
                         static_cast<unsigned long>(index), static_cast<unsigned long>(count));
            return -1;
         }
         record->mapFirstChunk = index;
         record->mapChunks = count;
      }
      uint64_t sectors = std::min(chunk, capacity - index * chunk);
      if (!DiskLibChunkMap_IsAllocated(record->map, index - record->mapFirstChunk)) {
         if (placed > 0) {
            break;
         }
         KopiLogDebug("%s: Skipping unallocated chunk %lu", self, static_cast<unsigned long>(index));
         file->currentSector = index * chunk + sectors;
         first = file->currentSector;
         continue;
      }
      if (KOPI_DISK_CHUNK_HEADER_SIZE + (placed + sectors) * KOPI_DISK_SECTOR_SIZE > room) {
         break;
      }
      placed += sectors;
      file->currentSector = index * chunk + sectors;
   }
   if (placed == 0 && file->currentSector >= capacity) {
      return 0;
   }
   if (placed > 0) {
      file->lastResult = Kopi_DiskLib_Read(file->disk, first, placed,
                                           body + KOPI_DISK_CHUNK_HEADER_SIZE, nullptr, nullptr);
      if (!Kopi_DiskLib_IsSuccess(file->lastResult)) {
         KopiLogError("Read failed curSector = %lu, numSectorsToRead = %lu : %s (%d).\n",
                      static_cast<unsigned long>(first), static_cast<unsigned long>(placed),
                      Text(file->lastResult), static_cast<int>(file->lastResult));
         return -1;
      }
   }
   // With nothing placed in time, an empty record tells the peer the
   // sender is alive.
   PutU32(body, KOPI_DISK_CHUNK_MAGIC);
   PutU32(body + 4, 0);
   PutU64(body + 8, first);
   PutU64(body + 16, placed);
   return static_cast<ssize_t>(KOPI_DISK_BLOCK_HEADER_SIZE + KOPI_DISK_CHUNK_HEADER_SIZE +
                               placed * KOPI_DISK_SECTOR_SIZE);
}

ssize_t KopiFileDeltaDskWriteData(KopiDiskFile* file, const uint8_t* block, size_t length,
                                  KopiProgressFunc progress, void* progressData) {
   const char* self = "KopiFileDeltaDskWriteData";
   const uint8_t* body = nullptr;
   size_t size = 0;
   ssize_t answer = 0;
   if (!SectorBody(file, block, length, self, &body, &size, &answer)) {
      return answer;
   }
   uint64_t capacity = file->record->capacity;
   size_t at = 0;
   while (at < size) {
      if (size - at < KOPI_DISK_CHUNK_HEADER_SIZE || GetU32(body + at) != KOPI_DISK_CHUNK_MAGIC) {
         KopiLogError("%s: malformed chunk record at %zu\n", self, at);
         return -1;
      }
      uint64_t first = GetU64(body + at + 8);
      uint64_t count = GetU64(body + at + 16);
      at += KOPI_DISK_CHUNK_HEADER_SIZE;
      if (count == 0) {
         KopiLogDebug("%s: Getting a KopiFileDeltaDiskHdr with 0 sectors. Skipping.\n", self);
         continue;
      }
      if (count > (size - at) / KOPI_DISK_SECTOR_SIZE || first > capacity ||
          count > capacity - first) {
         KopiLogError("%s: a record of %lu sectors at sector %lu does not fit\n", self,
                      static_cast<unsigned long>(count), static_cast<unsigned long>(first));
         return -1;
      }
      file->lastResult = Kopi_DiskLib_Write(file->disk, first, count, body + at, nullptr, nullptr);
      if (!Kopi_DiskLib_IsSuccess(file->lastResult)) {
         KopiLogError("Write failed curSector = %lu, numSectors = %lu : %s (%d)\n",
                      static_cast<unsigned long>(first), static_cast<unsigned long>(count),
                      Text(file->lastResult), static_cast<int>(file->lastResult));
         return -1;
      }
      at += count * KOPI_DISK_SECTOR_SIZE;
      file->currentSector = first + count;
   }
   if (!ReportProgress(file, progress, progressData)) {
      return -1;
   }
   return static_cast<ssize_t>(length);
}
