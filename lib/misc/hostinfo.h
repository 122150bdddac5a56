// Host information and process services of the host layer: the monotonic
// timer, program paths, bitness, the reset of a forked child, the operating
// system's names and version, the host name, CPUID, the machine identity and
// the host type.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Nanoseconds of a monotonic time base (the wall clock, made monotonic,
// where the monotonic clock does not work).
uint64_t Hostinfo_SystemTimerNS(void);

// New Unicode strings, or null. Privilege 0 reads /proc/self/exe with root
// rights, 1 with the caller's.
char* Hostinfo_GetModulePath(uint32_t privilege);
char* Hostinfo_GetModulePathOfAddress(void* address);
// 64 or 32 from uname's machine field; -1 when uname fails.
int Hostinfo_GetSystemBitness(void);
// Prepares a forked child for exec: timers stopped, default signal actions,
// every descriptor from 3 up closed except those kept, address-space limit
// raised, I/O privilege level 0.
void Hostinfo_ResetProcessState(const int* keepFds, size_t numKeepFds);
// 1 the process exists, 0 it does not, 2 undetermined.
int ProcessExists(pid_t pid);

// The full OS name (new copy), or null when it cannot be determined.
char* Hostinfo_GetOSName(void);
// Determines both OS names and fills the cache below; true on success.
bool HostinfoOSData(void);
// Kernel version numbers: 0 major, 1 minor, 2 patch, 3 build; others 0.
int Hostinfo_OSVersion(unsigned int index);
void HostinfoOSVersionInit(void);

// New Unicode string with the host's (canonical) name, or null.
char* Hostinfo_HostName(void);

enum {
   CPUID_VENDOR_UNKNOWN = 0,
   CPUID_VENDOR_INTEL = 2,
   CPUID_VENDOR_AMD = 3,
};

struct HostinfoCpuIdInfo {
   int32_t vendor;
   uint32_t version;  // EAX of leaf 1
   uint8_t family;
   uint8_t model;
   uint8_t stepping;
   uint8_t type;
   uint32_t features;          // EDX of leaf 1
   uint32_t extendedFeatures;  // ECX of leaf 1
};

// False (after a warning) when the processor reports no CPUID leaves.
bool Hostinfo_GetCpuid(HostinfoCpuIdInfo* info);
// A hash of the host name and the hardware address of the first of eth0 ..
// eth7; 0 for a part that cannot be determined.
void Hostinfo_MachineID(uint32_t* hostNameHash, uint64_t* hostHardwareID);

// 4 "Kelvo64", 3 "UserRealm/Kelvo64", 2 "Kelvo", 1 "UserRealm/Kelvo", 0 none.
int HostType_KelvoType(void);
bool HostType_OSIsPureKelvo(void);
bool HostType_OSIsKelvo(void);

// The OS name cache, exported under these names; written once, under a spin
// lock, and published by the valid flag.
extern "C" {
extern std::atomic<uint8_t> HostinfoOSNameCacheValid;
extern char HostinfoCachedOSName[128];
extern char HostinfoCachedOSFullName[512];
}
