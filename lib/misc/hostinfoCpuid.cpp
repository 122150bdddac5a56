// The processor's CPUID identity.
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "lib/log/log.h"
#include "lib/misc/hostinfo.h"

bool Hostinfo_GetCpuid(HostinfoCpuIdInfo* info) {
#if defined(__x86_64__) || defined(__i386__)
   unsigned int eax, ebx, ecx, edx;
   __cpuid(0, eax, ebx, ecx, edx);
   if (eax == 0) {
      Warning("HOSTINFO: No CPUID information available.\n");
      return false;
   }
   char vendor[13];
   memcpy(vendor, &ebx, 4);
   memcpy(vendor + 4, &edx, 4);
   memcpy(vendor + 8, &ecx, 4);
   vendor[12] = '\0';
   if (strcmp(vendor, "GenuineIntel") == 0) {
      info->vendor = CPUID_VENDOR_INTEL;
   } else if (strcmp(vendor, "AuthenticAMD") == 0) {
      info->vendor = CPUID_VENDOR_AMD;
   } else {
      info->vendor = CPUID_VENDOR_UNKNOWN;
   }
   __cpuid(1, eax, ebx, ecx, edx);
   info->version = eax;
   info->family = (uint8_t)((eax >> 8) & 0xF);
   info->model = (uint8_t)((eax >> 4) & 0xF);
   info->stepping = (uint8_t)(eax & 0xF);
   info->type = (uint8_t)((eax >> 12) & 0x3);
   info->features = edx;
   info->extendedFeatures = ecx;
   return true;
#else
   (void)info;
   Warning("HOSTINFO: No CPUID information available.\n");
   return false;
#endif
}
