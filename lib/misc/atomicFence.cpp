#include "lib/misc/atomicFence.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

extern "C" {
std::atomic<uint8_t> AtomicUseFence{0};
std::atomic<uint8_t> atomicFenceInitialized{0};
}

namespace {

bool ProcessorNeedsFence() {
#if defined(__x86_64__) || defined(__i386__)
   unsigned int eax, ebx, ecx, edx;
   __cpuid(0, eax, ebx, ecx, edx);
   if (eax == 0) {
      return false;
   }
   char vendor[12];
   memcpy(vendor, &ebx, 4);
   memcpy(vendor + 4, &edx, 4);
   memcpy(vendor + 8, &ecx, 4);
   if (memcmp(vendor, "AuthenticAMD", 12) != 0) {
      return false;
   }
   __cpuid(1, eax, ebx, ecx, edx);
   unsigned int family = (eax >> 8) & 0xF;
   unsigned int extendedFamily = (eax >> 20) & 0xFF;
   unsigned int model = ((eax >> 16) & 0xF) * 16 + ((eax >> 4) & 0xF);
   return family == 0xF && extendedFamily == 0 && model <= 0x3F;
#else
   return false;
#endif
}

}  // namespace

void AtomicInitFence(void) {
   AtomicUseFence.store(ProcessorNeedsFence() ? 1 : 0, std::memory_order_relaxed);
   atomicFenceInitialized.store(1, std::memory_order_release);
}
