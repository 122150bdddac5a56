// Thread-local keys of the runtime's own: per-thread objects live in each
// thread object's table (see thread.h), indexed by the key's index and
// checked against its version, so a key whose index is handed out again
// never sees an object stored under the old one.
#pragma once

#include <atomic>
#include <cstdint>

#include "fundix/system/thread.h"

namespace Fundix::System {

constexpr uint32_t TLS_INDEX_BITS = 17;
constexpr uint32_t INVALID_INDEX = 0x1ffff;  // end of the free list
constexpr uint32_t MAX_INDEX = 131070;       // indices 0 .. MAX_INDEX - 1 are handed out

inline uint32_t TlsKeyIndex(TlsKey key) { return key & 0x1ffff; }
inline uint32_t TlsKeyVersion(TlsKey key) { return key >> TLS_INDEX_BITS; }
inline bool TlsKeyHasVersion(TlsKey key) { return key > 0x1ffff; }

// A new key (never 0). Running out of indices is a fatal assertion.
TlsKey AllocateTlsIndex();
// Returns a live key's index to the free list. Objects that threads stored
// under it stay in their tables until replaced or until the thread ends.
// Freeing a key twice, or one never allocated, is a fatal assertion.
void FreeTlsIndex(TlsKey key);

// A key published once: allocated on first use, stored with compare-and-swap;
// a thread that loses the race frees its own key and uses the winner's.
TlsKey GetOrAllocateTlsKey(std::atomic<TlsKey>& slot);

// The key of one kind of per-thread object, T. Its owner defines it at
// namespace scope so the key is allocated during static initialisation; the
// key is freed when the holder is destroyed at process exit.
template <class T>
class TlsRef {
public:
   TlsRef() { GetOrAllocateTlsKey(_key); }
   ~TlsRef() {
      TlsKey key = _key.exchange(0);
      if (key != 0) {
         FreeTlsIndex(key);
      }
   }
   TlsRef(const TlsRef&) = delete;
   TlsRef& operator=(const TlsRef&) = delete;

   TlsKey GetKey() { return GetOrAllocateTlsKey(_key); }

   // The calling thread's object, or null.
   T* Get() { return dynamic_cast<T*>(CurrentThread()->GetTlsObject(GetKey())); }
   // Stores object for the calling thread (null empties the slot).
   void Set(T* object) { CurrentThread()->SetTlsObject(GetKey(), object); }

private:
   std::atomic<TlsKey> _key{0};
};

}  // namespace Fundix::System
