// The host's UUID: the system UUID of the SMBIOS table, else the host id,
// else the UUID of the machine identity. Computed once per process.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "lib/err/err.h"
#include "lib/file/fileIO.h"
#include "lib/lock/rankLock.h"
#include "lib/log/log.h"
#include "lib/misc/util.h"
#include "lib/string/str.h"
#include "lib/uuid/uuid.h"
#include "lib/uuid/uuidInternal.h"

namespace {

constexpr uint64_t biosAreaStart = 0xF0000;
constexpr uint64_t biosAreaEnd = 0x100000;
constexpr size_t entryPointLength = 15;

// The host UUID text, made once under the lock and never changed.
RankLockExclLock* hostUUIDLock = nullptr;
char* hostUUIDText = nullptr;

uint16_t ReadU16(const uint8_t* p) {
   return (uint16_t)(p[0] | (p[1] << 8));
}

uint32_t ReadU32(const uint8_t* p) {
   return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
          ((uint32_t)p[3] << 24);
}

bool IsEntryPoint(const uint8_t* p) {
   if (memcmp(p, "_DMI_", 5) != 0) {
      return false;
   }
   uint8_t sum = 0;
   for (size_t i = 0; i < entryPointLength; i++) {
      sum = (uint8_t)(sum + p[i]);
   }
   return sum == 0;
}

bool AllBytesEqual(const uint8_t* p, size_t length) {
   for (size_t i = 1; i < length; i++) {
      if (p[i] != p[0]) {
         return false;
      }
   }
   return true;
}

// Walks the structures; every bound is checked, the table comes from the
// firmware.
bool FindSystemUUID(const uint8_t* table, size_t length, unsigned count, uint8_t uuid[16]) {
   bool found = false;
   size_t at = 0;
   for (unsigned i = 0; i < count && at + 4 <= length; i++) {
      uint8_t type = table[at];
      uint8_t formatted = table[at + 1];
      if (formatted < 4 || at + formatted > length) {
         break;
      }
      if (type == 1 && formatted >= 24 && !AllBytesEqual(table + at + 8, 16)) {
         memcpy(uuid, table + at + 8, 16);
         found = true;
      }
      // The string set after the formatted area ends with two NUL bytes.
      size_t next = at + formatted;
      while (next + 1 < length && (table[next] != 0 || table[next + 1] != 0)) {
         next++;
      }
      at = next + 2;
   }
   return found;
}

struct DevMem {
   int fd;
   size_t pageSize;
};

const uint8_t* DevMemMap(void* context, uint64_t address, size_t length) {
   DevMem* mem = (DevMem*)context;
   uint64_t pageStart = address - address % mem->pageSize;
   size_t slack = (size_t)(address - pageStart);
   void* view = mmap(nullptr, length + slack, PROT_READ, MAP_PRIVATE, mem->fd, (off_t)pageStart);
   return view == MAP_FAILED ? nullptr : (const uint8_t*)view + slack;
}

void DevMemUnmap(void* context, const uint8_t* view, size_t length) {
   DevMem* mem = (DevMem*)context;
   size_t slack = (size_t)((uintptr_t)view % mem->pageSize);
   munmap((void*)(view - slack), length + slack);
}

bool SmbiosUUIDFromDevMem(uint8_t uuid[16]) {
   int fd = FileIO_PrivilegedOpen("/dev/mem", O_RDONLY);
   if (fd < 0) {
      Log("UUID: Unable to open /dev/mem: %s\n", Err_Errno2String(errno));
      return false;
   }
   DevMem mem = {fd, (size_t)sysconf(_SC_PAGESIZE)};
   UUIDMemorySource source = {DevMemMap, DevMemUnmap, &mem};
   bool found = UUIDFindSmbiosUUID(&source, true, uuid);
   close(fd);
   return found;
}

bool IsValidHostId(uint32_t id) {
   return id != 0 && id != 0x7F0100 && id != 0x7F0101 && id != 0xFFFFFFFF;
}

}  // namespace

bool UUIDFindSmbiosUUID(const UUIDMemorySource* source, bool logErrors, uint8_t uuid[16]) {
   const uint8_t* low = source->map(source->context, 0, biosAreaEnd);
   if (low == nullptr) {
      if (logErrors) {
         Log("UUID: mmap #1 of /dev/mem failed: %s\n", Err_Errno2String(errno));
      }
      return false;
   }
   const uint8_t* entry = nullptr;
   for (uint64_t at = biosAreaStart; at + entryPointLength <= biosAreaEnd; at += 16) {
      if (IsEntryPoint(low + at)) {
         entry = low + at;
         break;
      }
   }
   if (entry == nullptr) {
      source->unmap(source->context, low, biosAreaEnd);
      return false;
   }
   uint16_t tableLength = ReadU16(entry + 6);
   uint32_t tableAddress = ReadU32(entry + 8);
   uint16_t count = ReadU16(entry + 12);
   source->unmap(source->context, low, biosAreaEnd);
   if ((int32_t)tableAddress < 0 || tableLength == 0) {
      return false;
   }
   const uint8_t* table = source->map(source->context, tableAddress, tableLength);
   if (table == nullptr) {
      if (logErrors) {
         Log("UUID: mmap #2 of /dev/mem failed: %s\n", Err_Errno2String(errno));
      }
      return false;
   }
   bool found = FindSystemUUID(table, tableLength, count, uuid);
   source->unmap(source->context, table, tableLength);
   return found;
}

char* UUIDComputeHostUUID(const UUIDMemorySource* source, int kind) {
   uint8_t uuid[16];
   bool found = source != nullptr ? UUIDFindSmbiosUUID(source, true, uuid)
                                  : SmbiosUUIDFromDevMem(uuid);
   if (found) {
      char* text = UUID_ToText(uuid);
      Log("UUID: SMBIOS UUID is reported as '%s'.\n", text);
      return text;
   }
   Log("UUID: SMBIOS UUID could not be located.\n");
   uint32_t hostId = (uint32_t)gethostid();
   bool valid = IsValidHostId(hostId);
   Log("UUID: %s gethostid routine. Value = %lX.\n", valid ? "Valid" : "Invalid",
       (unsigned long)hostId);
   if (kind < 2 || valid) {
      return Str_SafeAsprintf(nullptr, "%08lx", (unsigned long)hostId);
   }
   return UUID_GetHostUUID();
}

// The host UUID text for the life of the process. Concurrent first callers
// wait for the one that computes it; nobody overwrites it.
const char* UUIDGetSMBIOSUUID(void) {
   RankLockExclLock* lock =
      RankLock_CreateSingletonExclLock(&hostUUIDLock, "uuidHostLock", 0xff000000);
   RankLock_AcquireExclLock(lock);
   if (hostUUIDText == nullptr) {
      hostUUIDText = UUIDComputeHostUUID(nullptr, 3);
   }
   const char* text = hostUUIDText;
   RankLock_ReleaseExclLock(lock);
   return text;
}
