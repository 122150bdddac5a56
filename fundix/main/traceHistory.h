// A fixed ring of (thread, instruction address) pairs that code fills
// cheaply while it runs and that is dumped into a log when something goes
// wrong. Every log output owns one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "fundix/main/lockableImpl.h"
#include "fundix/main/writer.h"

namespace Fundix::Service {

class TraceHistory : public System::LockableObjectImpl {
public:
   struct Entry {
      uint64_t thread;
      uint64_t address;
   };

   explicit TraceHistory(int32_t capacity);

   // A zero address records nothing. The slot after the newest entry is
   // always zero: it marks the oldest end.
   void Record(uintptr_t thread, uintptr_t address);
   // Newest first, up to the zero marker.
   void Dump(Writer* writer);
   // A header, then every slot in storage order; takes no lock, so it also
   // works while the process is dying with the lock held.
   void DumpAll(Writer* writer);

private:
   // Relaxed atomics: DumpAll reads while another thread may record.
   struct Slot {
      std::atomic<uint64_t> thread{0};
      std::atomic<uint64_t> address{0};
   };

   Entry Load(int32_t index) const;
   void Store(int32_t index, uint64_t thread, uint64_t address);

   std::unique_ptr<Slot[]> _entries;
   int32_t _capacity;
   int32_t _next = 0;
};

}  // namespace Fundix::Service
