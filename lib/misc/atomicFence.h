// The process-wide decision whether a load fence must follow every locked
// read-modify-write. Some early 64-bit AMD processors can reorder a later
// load before a locked instruction; on them every procedural module issues
// an LFENCE after its atomics. Both flags are exported bytes with fixed names
// that the runtime reads too.
#pragma once

#include <atomic>
#include <cstdint>

extern "C" {
extern std::atomic<uint8_t> AtomicUseFence;
extern std::atomic<uint8_t> atomicFenceInitialized;
}

// Examines the processor and sets both flags.
void AtomicInitFence(void);

// Called by code that starts using atomics, before its first one.
inline void AtomicEnsureFenceInitialized(void) {
   if (atomicFenceInitialized.load(std::memory_order_acquire) == 0) {
      AtomicInitFence();
   }
}

// Follows every locked read-modify-write.
inline void AtomicEpilogue(void) {
#if defined(__x86_64__) || defined(__i386__)
   if (AtomicUseFence.load(std::memory_order_relaxed) != 0) {
      __builtin_ia32_lfence();
   }
#endif
}
