/*
 * Hands out thread-local keys made of a 17-bit index and a 15-bit version, and takes them back.
 * Freed indices form a last-in, first-out list inside _keys, while one version counter serves all
 * indices and advances with every allocation. GetOrAllocateTlsKey builds on this to publish a
 * single key in a slot that several threads share.
 */
#include "fundix/system/tls.h"

#include <vector>

#include "fundix/main/assert.h"
#include "fundix/main/noDestructor.h"
#include "fundix/system/nativeMutex.h"

namespace Fundix::System {

namespace {

// Free indices are threaded through _keys: an index in use holds the full
// key last issued for it, a free one the next free index.
class KeyAllocator {
public:
   TlsKey Allocate() {
      _mutex.Lock();
      ++_version;
      // Version 0 is skipped, which keeps every key nonzero: GetOrAllocateTlsKey reads 0 as an
      // empty slot.
      if ((_version & 0x7fff) == 0) {
         ++_version;
      }
      uint32_t version = _version & 0x7fff;
      uint32_t index;
      TlsKey key;
      if (_firstFreeIndex == INVALID_INDEX) {
         index = static_cast<uint32_t>(_keys.size());
         FUNDIX_ASSERT(_keys.size() < MAX_INDEX);
         FUNDIX_ASSERT(index <= MAX_INDEX);
         // Index 5 with version 3 gives 3 * 131072 + 5 = 393221.
         key = index | version << TLS_INDEX_BITS;
         _keys.push_back(key);
      } else {
         index = _firstFreeIndex;
         _firstFreeIndex = _keys[index];
         FUNDIX_ASSERT(_firstFreeIndex == INVALID_INDEX || _firstFreeIndex < _keys.size());
         key = index | version << TLS_INDEX_BITS;
         _keys[index] = key;
      }
      _mutex.Unlock();
      return key;
   }

   void Free(TlsKey key) {
      uint32_t index = TlsKeyIndex(key);
      _mutex.Lock();
      // A free entry holds a bare index without version bits, so it cannot equal an issued key,
      // and a second Free of the same key is caught here.
      if (index >= _keys.size() || key != static_cast<TlsKey>(_keys[index])) {
         _mutex.Unlock();
         ::Fundix::AssertFailed("key == (TlsKey)_keys[index]", __FILE__, __LINE__);
      }
      _keys[index] = _firstFreeIndex;
      _firstFreeIndex = index;
      _mutex.Unlock();
   }

private:
   NativeMutex _mutex;
   uint32_t _firstFreeIndex = INVALID_INDEX;
   std::vector<uint32_t> _keys;
   uint32_t _version = 0;
};

KeyAllocator& Allocator() {
   static NoDestructor<KeyAllocator> allocator;
   return *allocator;
}

// Made during static initialisation, before any thread asks for a key.
[[maybe_unused]] KeyAllocator& eagerAllocator = Allocator();

}  // namespace

TlsKey AllocateTlsIndex() { return Allocator().Allocate(); }

void FreeTlsIndex(TlsKey key) { Allocator().Free(key); }

TlsKey GetOrAllocateTlsKey(std::atomic<TlsKey>& slot) {
   TlsKey key = slot.load(std::memory_order_acquire);
   if (key != 0) {
      return key;
   }
   TlsKey mine = AllocateTlsIndex();
   TlsKey expected = 0;
   if (slot.compare_exchange_strong(expected, mine, std::memory_order_acq_rel)) {
      return mine;
   }
   // The failed exchange has put the winner's key into expected.
   FreeTlsIndex(mine);
   return expected;
}

}  // namespace Fundix::System
