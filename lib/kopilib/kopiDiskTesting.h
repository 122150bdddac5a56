// For the tests, fuzz target and benchmark of the disk file types: the
// virtual-disk library's stand-in (testing/diskLib) loaded by path, its
// controls, and local disks made and read through it.
#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lib/kopilib/kopiDiskLib.h"
#include "lib/kopilib/kopiInternal.h"

namespace KopiDiskTesting {

// "" is the full stand-in; "bare", "minimal", "initFails" and "noDBSet"
// leave entries out.
inline std::string StandInPath(const std::string& directory, const std::string& variant = "") {
   return directory + "/testing/diskLib/diskLibWrapper" + (variant.empty() ? "" : "-" + variant) +
          ".so";
}

// The stand-in's allocation grain until a test sets another.
constexpr uint64_t kStandInGrainSectors = 128;

// Loads a stand-in as the process's disk library and reaches its controls.
// The stand-in stays loaded for the rest of the process; its grain goes
// back to the default with this object, so later tests find it as it was.
class StandIn {
public:
   explicit StandIn(const std::string& path) {
      _loaded = DiskLibWrap_Init(path.c_str(), 4);
      _handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
   }
   ~StandIn() {
      if (_grainChanged) SetGrainSectors(kStandInGrainSectors);
      if (_handle != nullptr) dlclose(_handle);
   }
   StandIn(const StandIn&) = delete;
   StandIn& operator=(const StandIn&) = delete;

   bool Loaded() const { return _loaded && _handle != nullptr; }
   // The next call of the entry (its name after "DiskLibWrap_") gives result.
   void FailNext(const char* entry, DiskLibResult result) {
      Call<void (*)(const char*, DiskLibResult)>("DiskLibStandIn_FailNext")(entry, result);
   }
   // The allocation grain of disks made from now on.
   void SetGrainSectors(uint64_t sectors) {
      Call<void (*)(uint64_t)>("DiskLibStandIn_SetGrainSectors")(sectors);
      _grainChanged = true;
   }
   // The last open's flags and whether it had a key ring; the opens so far.
   int LastOpen(uint32_t* flags, bool* hadRing) {
      return Call<int (*)(uint32_t*, bool*)>("DiskLibStandIn_LastOpen")(flags, hadRing);
   }

private:
   template <typename Function>
   Function Call(const char* name) {
      return reinterpret_cast<Function>(dlsym(_handle, name));
   }

   bool _loaded = false;
   void* _handle = nullptr;
   bool _grainChanged = false;
};

// A stand-in result: error type, file I/O result, system error.
inline DiskLibResult StandInResult(uint32_t type, uint32_t fileIo = 0, uint32_t system = 0) {
   return type | fileIo << 8 | system << 16;
}

// A disk of its own (a two-gigabyte sparse one unless the options say
// otherwise) with the given sectors (first sector and bytes, a multiple of
// 512) and metadata entries.
inline bool MakeDisk(const std::string& path, uint64_t capacitySectors,
                     const std::map<uint64_t, std::string>& sectors,
                     const std::vector<std::pair<std::string, std::string>>& metadata = {},
                     KopiFileOptions* options = nullptr) {
   KopiFileOptions plain = {};
   if (options == nullptr) options = &plain;
   options->size = capacitySectors * 512;
   if (!Kopi_DiskLib_IsSuccess(Kopi_DiskLib_Create(path.c_str(), options, nullptr, nullptr))) {
      return false;
   }
   DiskLibDisk* disk = nullptr;
   if (!Kopi_DiskLib_IsSuccess(Kopi_DiskLib_Open(path.c_str(), 0, nullptr, &disk))) {
      return false;
   }
   bool ok = true;
   for (const auto& [first, bytes] : sectors) {
      ok = ok && Kopi_DiskLib_IsSuccess(Kopi_DiskLib_Write(
                     disk, first, bytes.size() / 512,
                     reinterpret_cast<const uint8_t*>(bytes.data()), nullptr, nullptr));
   }
   for (const auto& [name, value] : metadata) {
      ok = ok && Kopi_DiskLib_IsSuccess(Kopi_DiskLib_DBSet(disk, name.c_str(), value.c_str()));
   }
   return Kopi_DiskLib_IsSuccess(Kopi_DiskLib_Close(disk)) && ok;
}

// What a disk holds, read through the library.
struct DiskContent {
   bool ok = false;
   std::string sectors;
   std::vector<std::pair<std::string, std::string>> metadata;
   uint32_t contentId = 0;
   uint32_t parentContentId = 0;
};

inline DiskContent ReadDisk(const std::string& path) {
   DiskContent content;
   DiskLibDisk* disk = nullptr;
   if (!Kopi_DiskLib_IsSuccess(Kopi_DiskLib_Open(path.c_str(), DISKLIB_OPEN_READ_ONLY, nullptr,
                                                 &disk))) {
      return content;
   }
   uint64_t capacity = 0;
   uint64_t used = 0;
   content.ok = Kopi_DiskLib_IsSuccess(Kopi_DiskLib_GetSize(disk, &capacity, &used));
   content.sectors.resize(capacity * 512);
   content.ok = content.ok &&
                Kopi_DiskLib_IsSuccess(Kopi_DiskLib_Read(
                    disk, 0, capacity, reinterpret_cast<uint8_t*>(content.sectors.data()),
                    nullptr, nullptr));
   if (char** names = Kopi_DiskLib_DBEnum(disk)) {
      for (char** name = names; *name != nullptr; name++) {
         char* value = nullptr;
         Kopi_DiskLib_DBGet(disk, *name, &value);
         content.metadata.emplace_back(*name, value != nullptr ? value : "");
         free(value);
         free(*name);
      }
      free(names);
   }
   Kopi_DiskLib_GetContentID(disk, &content.contentId);
   Kopi_DiskLib_GetParentContentID(disk, &content.parentContentId);
   Kopi_DiskLib_Close(disk);
   return content;
}

// A line "key=value" of the stand-in's descriptor.
inline std::string DescriptorValue(const std::string& path, const std::string& key) {
   std::ifstream in(path);
   std::string line;
   while (std::getline(in, line)) {
      if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
   }
   return "";
}

inline std::string Sectors(uint64_t count, char fill) { return std::string(count * 512, fill); }

}  // namespace KopiDiskTesting
