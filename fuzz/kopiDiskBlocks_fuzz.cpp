// Fuzzes the disk data blocks a peer sends: the whole-disk and delta-disk
// writers of the Kopi disk tables, over the virtual-disk library's stand-in,
// write the fuzzer's blocks into a fresh disk of 2048 sectors. Input: one
// byte of mode (bit 0: delta disk; bit 1: flat, so zero sectors are
// written; bit 2: the first block is metadata we make), then blocks, each a
// 16-bit little-endian length and that many bytes. Every write takes the
// whole block or fails with -1.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/kopilib/kopiDiskInternal.h"
#include "lib/kopilib/kopiDiskTesting.h"
#include "lib/log/log.h"

namespace {

void Discard(int, const char*) {}

std::string g_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
   Log_SetOutputFunction(Discard);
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
   if (ops->open(g_path.c_str(), nullptr, &file, &options, &created) != KOPI_SUCCESS) {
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
      std::string block(reinterpret_cast<const char*>(data + at), length);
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
