// Parts of the UUID module that tests reach directly.
#pragma once

#include <cstddef>
#include <cstdint>

// Where SMBIOS tables are read from: physical memory through /dev/mem, or
// an image of it in a test.
struct UUIDMemorySource {
   // Read-only view of length bytes at a physical address; null (errno
   // set) when it cannot be made.
   const uint8_t* (*map)(void* context, uint64_t address, size_t length);
   void (*unmap)(void* context, const uint8_t* view, size_t length);
   void* context;
};

// The last type-1 (system information) UUID of the SMBIOS table, found
// through the legacy DMI entry point in 0xF0000..0xFFFFF; false when there
// is none. Mapping failures are logged when logErrors is set.
bool UUIDFindSmbiosUUID(const UUIDMemorySource* source, bool logErrors, uint8_t uuid[16]);

// The host UUID text (new), computed from a memory source (null: /dev/mem)
// with the host id and the machine identity as fall-backs.
char* UUIDComputeHostUUID(const UUIDMemorySource* source, int kind);

// The host UUID text, computed on the first call and kept for the process.
const char* UUIDGetSMBIOSUUID(void);
