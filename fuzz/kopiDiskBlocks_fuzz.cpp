// Fuzzes the disk data blocks a peer sends: the whole-disk and delta-disk
// writers of the Kopi disk tables, over the virtual-disk library's stand-in,
// write the fuzzer's blocks into a fresh disk of 2048 sectors. Input: one
// byte of mode (bit 0: delta disk; bit 1: flat, so zero sectors are
// written; bit 2: the first block is metadata we make; bit 3: framed), then
// blocks, each a 16-bit little-endian length and that many bytes. Framed
// blocks describe sector blocks whose magic numbers and sector bytes the
// target writes, so short inputs reach long runs and records: a whole
// disk's run is {u16 count field, fill byte}, a delta disk's record
// {u16 first sector, u16 sector count, fill byte}. Every write takes the
// whole block or fails with -1.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/kopilib/kopiDiskInternal.h"
#include "lib/kopilib/kopiDiskTesting.h"
#include "lib/log/log.h"

namespace {

// The log lines of the current run, shown when the disk cannot be made.
std::string g_log;

void Keep(int, const char* text) {
   if (g_log.size() < 16384) {
      g_log += text;
   }
}

std::string g_path;

void PutLe(std::string& out, uint64_t value, int bytes) {
   for (int i = 0; i < bytes; i++) out += static_cast<char>(value >> (8 * i));
}

// A sector block from a framed description; sectors beyond a few hundred
// kilobytes are left out.
std::string Framed(bool delta, const uint8_t* at, size_t length) {
   constexpr size_t most = 700 * KOPI_DISK_SECTOR_SIZE;
   std::string block;
   PutLe(block, KOPI_DISK_BLOCK_MAGIC, 4);
   PutLe(block, 0, 4);
   size_t step = delta ? 5 : 3;
   for (size_t i = 0; i + step <= length && block.size() < most; i += step) {
      uint64_t sectors = 0;
      if (delta) {
         sectors = at[i + 2] | at[i + 3] << 8;
         PutLe(block, KOPI_DISK_CHUNK_MAGIC, 4);
         PutLe(block, 0, 4);
         PutLe(block, at[i] | at[i + 1] << 8, 8);
         PutLe(block, sectors, 8);
      } else {
         uint16_t count = static_cast<uint16_t>(at[i] | at[i + 1] << 8);
         sectors = (count & KOPI_DISK_DATA_RUN) != 0 ? count & KOPI_DISK_RUN_COUNT_MAX : 0;
         PutLe(block, KOPI_DISK_RUN_MAGIC, 4);
         PutLe(block, count, 2);
         PutLe(block, 0, 2);
      }
      size_t bytes = std::min<size_t>(sectors * KOPI_DISK_SECTOR_SIZE, most - block.size());
      block.append(bytes, static_cast<char>(at[i + step - 1]));
   }
   return block;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
   Log_SetOutputFunction(Keep);
   const int32_t timeouts[7] = {-1, -1, -1, -1, 0, 0, 0};
   // Debug lines too: their formatting reads what the peer sent.
   Kopi_Init(4, nullptr, false, nullptr, timeouts);
   if (!DiskLibWrap_Init(KopiDiskTesting::StandInPath(TREVALO_BINARY_DIR).c_str(), 4)) {
      abort();
   }
   char folder[] = "/tmp/kopiDiskBlocks_fuzz.XXXXXX";
   if (mkdtemp(folder) == nullptr) {
      abort();
   }
   g_path = std::string(folder) + "/fuzzed.vmdk";
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   if (size < 1) {
      return 0;
   }
   uint8_t mode = data[0];
   const KopiFileOps* ops = (mode & 1) != 0 ? &deltaDskFileOps : &dskFileOps;
   KopiFileOptions options = {};
   options.size = 2048 * 512;
   options.flags = KOPI_FLAG_OVERWRITE | ((mode & 2) != 0 ? KOPI_DISK_FLAT : 0);
   void* file = nullptr;
   char* created = nullptr;
   g_log.clear();
   int32_t opened = ops->open(g_path.c_str(), nullptr, &file, &options, &created);
   if (opened != KOPI_SUCCESS) {
      fprintf(stderr, "the disk could not be made (%d):\n%s", static_cast<int>(opened),
              g_log.c_str());
      abort();
   }
   if ((mode & 4) != 0) {
      static const uint8_t metadata[] = {0x21, 0x43, 0x65, 0x87, 1, 0, 0, 0,
                                         0xef, 0xbe, 0xad, 0xde, 2, 0, 0, 0, 2, 0, 0, 0,
                                         'k', 0, 'v', 0, 0xef, 0xbe, 0xad, 0xde,
                                         0, 0, 0, 0, 0, 0, 0, 0};
      if (ops->write(file, metadata, sizeof metadata, nullptr, nullptr) != sizeof metadata) {
         __builtin_trap();
      }
   }
   size_t at = 1;
   while (size - at >= 2) {
      size_t length = data[at] | static_cast<size_t>(data[at + 1]) << 8;
      at += 2;
      if (length > size - at) {
         length = size - at;
      }
      std::string block = (mode & 8) != 0
                              ? Framed((mode & 1) != 0, data + at, length)
                              : std::string(reinterpret_cast<const char*>(data + at), length);
      at += length;
      ssize_t written = ops->write(file, block.data(), block.size(), nullptr, nullptr);
      if (written != -1 && written != static_cast<ssize_t>(block.size())) {
         __builtin_trap();
      }
      if (written == -1) {
         break;
      }
   }
   ops->close(file);
   ops->deleteFile(created);
   free(created);
   return 0;
}
