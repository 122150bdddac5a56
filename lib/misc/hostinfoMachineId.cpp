// The host name and the machine identity: a hash of the host name and the
// hardware address of the first Ethernet interface.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "lib/err/err.h"
#include "lib/log/log.h"
#include "lib/misc/atomicFence.h"
#include "lib/misc/hostinfo.h"
#include "lib/misc/hostinfoInternal.h"
#include "lib/misc/util.h"
#include "lib/string/str.h"
#include "lib/unicode/unicode.h"

namespace {

// Each part is computed once; a thread that loses the race frees its copy.
std::atomic<uint32_t*> hostNameHash{nullptr};
std::atomic<uint64_t*> hardwareId{nullptr};

template <typename T>
T Publish(std::atomic<T*>& slot, T value) {
   T* mine = (T*)UTIL_SAFE_MALLOC(sizeof(T));
   *mine = value;
   T* expected = nullptr;
   bool won = slot.compare_exchange_strong(expected, mine, std::memory_order_acq_rel);
   AtomicEpilogue();
   if (won) {
      return value;
   }
   free(mine);
   return *expected;
}

uint32_t ComputeHostNameHash(void) {
   char* name = Hostinfo_HostName();
   if (name == nullptr) {
      Warning("%s Hostinfo_HostName failure; providing default.\n", "Hostinfo_MachineID");
      return 0;
   }
   uint32_t hash = HostinfoHostNameHash(name);
   free(name);
   return hash;
}

uint64_t ComputeHardwareId(void) {
   for (unsigned i = 0; i < 8; i++) {
      int error = 0;
      int sock = socket(AF_INET, SOCK_DGRAM, 0);
      struct ifreq request;
      if (sock < 0) {
         error = errno;
      } else {
         memset(&request, 0, sizeof request);
         Str_Sprintf(request.ifr_name, sizeof request.ifr_name, "eth%u", i);
         if (ioctl(sock, SIOCGIFHWADDR, &request) != 0) {
            error = errno;
         }
         close(sock);
      }
      if (error == 0) {
         uint64_t id = 0;
         for (int b = 0; b < 6; b++) {
            id |= (uint64_t)(uint8_t)request.ifr_hwaddr.sa_data[b] << (8 * b);
         }
         return id;
      }
      if (error != ENODEV) {
         Warning("%s unexpected failure: %d.\n", "ObtainHardwareID", error);
         Warning("%s ObtainHardwareID failure (%s); providing default.\n", "Hostinfo_MachineID",
                 Err_Errno2String(error));
         return 0;
      }
   }
   return 0;
}

}  // namespace

uint32_t HostinfoHostNameHash(const char* name) {
   uint32_t hash = 5381;
   for (const unsigned char* p = (const unsigned char*)name; *p != '\0'; p++) {
      hash = hash * 33 + *p;
   }
   return hash;
}

char* Hostinfo_HostName(void) {
   struct utsname uts;
   if (uname(&uts) < 0 || uts.nodename[0] == '\0') {
      return nullptr;
   }
   const char* name = uts.nodename;
   struct hostent entry;
   struct hostent* result = nullptr;
   char work[1024];
   int hostError = 0;
   if (gethostbyname_r(uts.nodename, &entry, work, sizeof work, &result, &hostError) == 0 &&
       result != nullptr && result->h_name != nullptr) {
      name = result->h_name;
   }
   // Host names are US-ASCII; a name that is not would only come out cut.
   if (!Unicode_IsBufferValid(name, -1, STRING_ENCODING_US_ASCII)) {
      Warning("%s: the host name is not US-ASCII\n", "Hostinfo_HostName");
      return nullptr;
   }
   return Unicode_AllocWithLength(name, -1, STRING_ENCODING_US_ASCII);
}

void Hostinfo_MachineID(uint32_t* hostNameHashOut, uint64_t* hostHardwareIdOut) {
   uint32_t* hash = hostNameHash.load(std::memory_order_acquire);
   *hostNameHashOut = hash != nullptr ? *hash : Publish(hostNameHash, ComputeHostNameHash());
   uint64_t* id = hardwareId.load(std::memory_order_acquire);
   *hostHardwareIdOut = id != nullptr ? *id : Publish(hardwareId, ComputeHardwareId());
}
