// The operating system's names and kernel version.
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/utsname.h>

#include "lib/err/err.h"
#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/atomicFence.h"
#include "lib/misc/hostinfo.h"
#include "lib/misc/hostinfoInternal.h"
#include "lib/misc/util.h"
#include "lib/string/str.h"

extern "C" {
std::atomic<uint8_t> HostinfoOSNameCacheValid{0};
char HostinfoCachedOSName[128];
char HostinfoCachedOSFullName[512];
}

namespace {

struct OSVersionRecord {
   HostinfoOSVersion version;
   char* release;
};

std::atomic<OSVersionRecord*> osVersion{nullptr};

// Guards the one write of the OS name cache.
std::atomic<int> osNameCacheLock{0};

const char* const lsbReleaseProgram = "/usr/bin/lsb_release";

const char* const distroFiles[] = {
   "/etc/redhat-release",     "/etc/redhat_version",       "/etc/sun-release",
   "/etc/SuSE-release",       "/etc/novell-release",       "/etc/sles-release",
   "/etc/debian_version",     "/etc/debian_release",       "/etc/mandrake-release",
   "/etc/mandriva-release",   "/etc/mandrakelinux-release", "/etc/turbolinux-release",
   "/etc/fedora-release",     "/etc/gentoo-release",       "/etc/nld-release",
   "/etc/lsb-release",        "/etc/annvix-release",       "/etc/arch-release",
   "/etc/arklinux-release",   "/etc/aurox-release",        "/etc/blackcat-release",
   "/etc/cobalt-release",     "/etc/conectiva-release",    "/etc/immunix-release",
   "/etc/knoppix_version",    "/etc/lfs-release",          "/etc/linuxppc-release",
   "/etc/mklinux-release",    "/etc/pld-release",          "/etc/slackware-version",
   "/etc/slackware-release",  "/etc/e-smith-release",      "/etc/release",
   "/etc/tinysofa-release",   "/etc/ultrapenguin-release", "/etc/UnitedLinux-release",
   "/etc/va-release",         "/etc/yellowdog-release",
};

// The distribution's description, from lsb_release or a distribution file.
bool LinuxDescription(char* description, size_t capacity) {
   if (HostinfoLsbDescription(lsbReleaseProgram, description, capacity)) {
      return true;
   }
   char text[255];
   for (const char* path : distroFiles) {
      if (HostinfoReadDistroFile(path, text, sizeof text)) {
         HostinfoParseDistroText(text, description, capacity);
         return true;
      }
   }
   Warning("%s: Error: no distro file found\n", "HostinfoOSData");
   return false;
}

void FillCache(const char* shortName, const char* fullName) {
   while (osNameCacheLock.exchange(1, std::memory_order_acquire) != 0) {
   }
   AtomicEpilogue();
   if (HostinfoOSNameCacheValid.load(std::memory_order_relaxed) == 0) {
      Str_Strcpy(HostinfoCachedOSName, shortName, sizeof HostinfoCachedOSName);
      Str_Strcpy(HostinfoCachedOSFullName, fullName, sizeof HostinfoCachedOSFullName);
      HostinfoOSNameCacheValid.store(1, std::memory_order_release);
   }
   osNameCacheLock.store(0, std::memory_order_release);
}

}  // namespace

bool HostinfoParseOSVersion(const char* release, HostinfoOSVersion* version) {
   memset(version, 0, sizeof *version);
   char rest[256] = "";
   if (sscanf(release, "%d.%d.%d%255s", &version->numbers[0], &version->numbers[1],
              &version->numbers[2], rest) < 1) {
      return false;
   }
   const char* digit = rest;
   while (*digit != '\0' && !isdigit((unsigned char)*digit)) {
      digit++;
   }
   if (*digit != '\0') {
      sscanf(digit, "%d", &version->numbers[3]);
   }
   return true;
}

void HostinfoOSVersionInit(void) {
   if (osVersion.load(std::memory_order_acquire) != nullptr) {
      return;
   }
   struct utsname name;
   if (uname(&name) < 0) {
      Warning("%s: unable to get host OS version (uname): %s\n", "HostinfoOSVersionInit",
              Err_Errno2String(errno));
      BASE_NOT_IMPLEMENTED();
   }
   OSVersionRecord* mine = (OSVersionRecord*)UTIL_SAFE_MALLOC(sizeof(OSVersionRecord));
   if (!HostinfoParseOSVersion(name.release, &mine->version)) {
      Warning("%s: unable to parse host OS version string: %s\n", "HostinfoOSVersionInit",
              name.release);
      BASE_NOT_IMPLEMENTED();
   }
   mine->release = UTIL_SAFE_STRNDUP(name.release, 65);
   OSVersionRecord* expected = nullptr;
   bool won = osVersion.compare_exchange_strong(expected, mine, std::memory_order_acq_rel);
   AtomicEpilogue();
   if (!won) {
      free(mine->release);
      free(mine);
   }
}

int Hostinfo_OSVersion(unsigned int index) {
   HostinfoOSVersionInit();
   return index < 4 ? osVersion.load(std::memory_order_acquire)->version.numbers[index] : 0;
}

void HostinfoDefaultLinuxNames(int major, int minor, const char** description,
                               const char** shortName) {
   if (major < 2 || (major == 2 && minor < 4)) {
      *description = "Other Linux";
      *shortName = "otherlinux";
   } else if (major == 2 && (minor == 4 || minor == 5)) {
      *description = "Other Linux 2.4.x kernel";
      *shortName = "other24xlinux";
   } else {
      *description = "Other Linux 2.6.x kernel";
      *shortName = "other26xlinux";
   }
}

bool HostinfoOSData(void) {
   struct utsname name;
   if (uname(&name) < 0) {
      Warning("%s: uname failed %d\n", "HostinfoOSData", errno);
      return false;
   }
   char fullName[512];
   char shortName[128] = "";
   if (strlen(name.sysname) + strlen(name.release) + 3 > sizeof fullName) {
      Warning("%s: Error: buffer too small\n", "HostinfoOSData");
      return false;
   }
   Str_Sprintf(fullName, sizeof fullName, "%s %s", name.sysname, name.release);

   if (strstr(fullName, "Linux") != nullptr) {
      const char* defaultDescription;
      const char* defaultShortName;
      HostinfoDefaultLinuxNames(Hostinfo_OSVersion(0), Hostinfo_OSVersion(1), &defaultDescription,
                                &defaultShortName);
      char description[255];
      Str_Strcpy(description, defaultDescription, sizeof description);
      if (!LinuxDescription(description, sizeof description)) {
         return false;
      }
      char distroShortName[255];
      HostinfoGetOSShortName(description, defaultShortName, distroShortName,
                             sizeof distroShortName);
      if (strlen(fullName) + strlen(description) + 2 > sizeof fullName ||
          strlen(distroShortName) + 1 > sizeof shortName) {
         Warning("%s: Error: buffer too small\n", "HostinfoOSData");
         return false;
      }
      Str_Strcat(fullName, " ", sizeof fullName);
      Str_Strcat(fullName, description, sizeof fullName);
      Str_Strcpy(shortName, distroShortName, sizeof shortName);
   } else if (strstr(fullName, "FreeBSD") != nullptr) {
      Str_Strcpy(shortName, "FreeBSD", sizeof shortName);
   } else if (strstr(fullName, "SunOS") != nullptr) {
      char digits[3];
      if (sscanf(name.release, "5.%2[0-9]", digits) == 1) {
         Str_Sprintf(shortName, sizeof shortName, "solaris%s", digits);
      } else {
         Str_Strcpy(shortName, "solaris", sizeof shortName);
      }
   }

   if (Hostinfo_GetSystemBitness() == 64) {
      if (strlen(shortName) + 4 > sizeof shortName) {
         Warning("%s: Error: buffer too small\n", "HostinfoOSData");
         return false;
      }
      Str_Strcat(shortName, "-64", sizeof shortName);
   }
   size_t length = strlen(fullName);
   if (length > 0 && fullName[length - 1] == '\n') {
      fullName[length - 1] = '\0';
   }
   FillCache(shortName, fullName);
   return true;
}

char* Hostinfo_GetOSName(void) {
   if (HostinfoOSNameCacheValid.load(std::memory_order_acquire) == 0 && !HostinfoOSData()) {
      return nullptr;
   }
   return UTIL_SAFE_STRDUP(HostinfoCachedOSFullName);
}
