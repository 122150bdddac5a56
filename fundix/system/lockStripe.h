// A fixed table of 41 native mutexes, one chosen by hashing an address. It
// guards process-wide reference slots that have no lock of their own: read a
// slot under its stripe, replace it under its stripe, release the old object
// outside. Two addresses may share a stripe, so never hold two at once.
#pragma once

#include <cstdint>

#include "fundix/system/nativeMutex.h"
#include "public/fundix/common.h"

namespace Fundix::System {

class LockStripe {
public:
   static constexpr unsigned kStripeCount = 41;

   struct alignas(64) Entry {
      NativeMutex mutex;
   };

   // The table, made once per process on first use and never freed.
   static Entry* GetTable();

   // The stripe an address falls on (0..40).
   static unsigned IndexOf(const void* address);

   // Locks the stripe of the address; pass the result back to Unlock.
   static unsigned Lock(const void* address);
   static void Unlock(unsigned index);

   // A copy of a process-wide slot, read under the slot's stripe.
   template <class T>
   static Ref<T> ReadSlot(const Ref<T>& slot) {
      unsigned stripe = Lock(&slot);
      Ref<T> copy = slot;
      Unlock(stripe);
      return copy;
   }

   // Stores value in the slot; the old object is released outside the stripe.
   template <class T>
   static void ReplaceSlot(Ref<T>& slot, Ref<T> value) {
      unsigned stripe = Lock(&slot);
      slot.Swap(value);
      Unlock(stripe);
   }

   // The object in the slot, made by create() when the slot is empty. The
   // object is made outside the stripe; when another thread stored one
   // first, the new one is dropped and the stored one returned.
   template <class T, class Create>
   static Ref<T> GetOrCreateSlot(Ref<T>& slot, Create create) {
      Ref<T> current = ReadSlot(slot);
      if (current) {
         return current;
      }
      Ref<T> made = create();
      unsigned stripe = Lock(&slot);
      if (slot.IsNull()) {
         slot = made;
      }
      current = slot;
      Unlock(stripe);
      return current;
   }
};

}  // namespace Fundix::System
