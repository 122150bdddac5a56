// Parts of the host-information module that tests reach directly.
#pragma once

#include <cstddef>
#include <cstdint>

// The wall-clock fallback of the system timer: follows the wall clock,
// never runs backwards, and advances by at least a microsecond after the
// wall clock stepped back.
struct HostinfoFallbackTimer {
   uint64_t base;    // wall-clock microseconds at the last step back
   uint64_t offset;  // microseconds added after that base
   uint64_t last;    // the last value returned, in microseconds
};

// Nanoseconds for a wall-clock reading in microseconds. The caller
// serialises calls on one timer.
uint64_t HostinfoFallbackTimerStep(HostinfoFallbackTimer* timer, uint64_t wallMicros);

struct HostinfoOSVersion {
   int numbers[4];  // major, minor, patch, build
};

// Scans a kernel release such as 2.6.18-194.el5; false when not even the
// major number reads.
bool HostinfoParseOSVersion(const char* release, HostinfoOSVersion* version);

// The description and short name a Linux kernel version gives when no
// distribution says otherwise.
void HostinfoDefaultLinuxNames(int major, int minor, const char** description,
                               const char** shortName);

// First line of the program's output run with "-sd" (lsb_release), without
// a shell, its quotes removed; false when there is none or it does not fit
// capacity.
bool HostinfoLsbDescription(const char* program, char* description, size_t capacity);
// A distribution file shorter than capacity bytes, read whole and ended by
// a NUL; false (with the reason warned) when it is refused.
bool HostinfoReadDistroFile(const char* path, char* text, size_t capacity);
// The description of a distribution file's text: the values of its
// DISTRIB_ keys, or the whole text.
void HostinfoParseDistroText(const char* text, char* description, size_t capacity);
// The guest-style short name of a description, or the default; false (after
// a warning) when it does not fit capacity.
bool HostinfoGetOSShortName(const char* description, const char* defaultName, char* shortName,
                            size_t capacity);

// The djb2 hash (times 33) of a host name.
uint32_t HostinfoHostNameHash(const char* name);

// The host type of an OS type text (the kernel's ostype).
int HostTypeOfOSType(const char* osType);
