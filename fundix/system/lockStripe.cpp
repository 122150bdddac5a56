#include "fundix/system/lockStripe.h"

#include <new>

#include "fundix/main/noDestructor.h"

namespace Fundix::System {

LockStripe::Entry* LockStripe::GetTable() {
   // One block for the life of the process; a function-local static makes
   // concurrent first calls wait for the one that creates it.
   struct Table {
      Entry entries[kStripeCount];
   };
   static NoDestructor<Table> table;
   return table->entries;
}

unsigned LockStripe::IndexOf(const void* address) {
   uint64_t a = (reinterpret_cast<uint64_t>(address) >> 3) * 48271u;
   uint64_t h = (a >> 16) ^ (a & 0xFFFFu);
   return static_cast<unsigned>(h % kStripeCount);
}

unsigned LockStripe::Lock(const void* address) {
   unsigned index = IndexOf(address);
   GetTable()[index].mutex.Lock();
   return index;
}

void LockStripe::Unlock(unsigned index) { GetTable()[index].mutex.Unlock(); }

namespace {
// The table exists before main starts; later calls only read the pointer.
[[maybe_unused]] LockStripe::Entry* const eagerTable = LockStripe::GetTable();
}  // namespace

}  // namespace Fundix::System
