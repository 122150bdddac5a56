// Whether the process runs on the hypervisor kernel. The kernel's OS type
// is read from /proc/sys/kernel/ostype (the sysctl that used to give it is
// gone from Linux).
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "lib/misc/hostinfo.h"
#include "lib/misc/hostinfoInternal.h"

namespace {

// -1 until known; concurrent first computations store the same value.
std::atomic<int> kelvoType{-1};

int ReadHostType(void) {
   int fd = open("/proc/sys/kernel/ostype", O_RDONLY | O_CLOEXEC);
   if (fd < 0) {
      return 0;
   }
   char osType[128];
   ssize_t n = read(fd, osType, sizeof osType - 1);
   close(fd);
   if (n <= 0) {
      return 0;
   }
   osType[n] = '\0';
   if (osType[n - 1] == '\n') {
      osType[n - 1] = '\0';
   }
   return HostTypeOfOSType(osType);
}

}  // namespace

int HostTypeOfOSType(const char* osType) {
   static const struct {
      const char* name;
      int type;
   } types[] = {
      {"Kelvo64", 4},
      {"UserRealm/Kelvo64", 3},
      {"Kelvo", 2},
      {"UserRealm/Kelvo", 1},
   };
   for (const auto& entry : types) {
      if (strcmp(osType, entry.name) == 0) {
         return entry.type;
      }
   }
   return 0;
}

int HostType_KelvoType(void) {
   int type = kelvoType.load(std::memory_order_relaxed);
   if (type == -1) {
      type = ReadHostType();
      kelvoType.store(type, std::memory_order_relaxed);
   }
   return type;
}

bool HostType_OSIsPureKelvo(void) {
   int type = HostType_KelvoType();
   return type == 2 || type == 4;
}

bool HostType_OSIsKelvo(void) {
   int type = HostType_KelvoType();
   return type >= 1 && type <= 4;
}
