// Per-thread stacks of short messages that say what each thread is doing, for
// diagnostic dumps taken from other threads. The owner publishes without a
// lock; readers copy a state under a sequence check and never show a
// half-written one.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fundix/main/object.h"
#include "public/fundix/weak.h"

namespace Fundix::System {

constexpr size_t THREAD_STATE_MAXIMUM_MESSAGES = 16;  // also the overflow slot number
extern const char THREAD_STATE_OVERFLOW_TOKEN[];      // "Overflow"
extern const char THREAD_STATE_READFAILED_TOKEN[];    // "Failed to read thread state"

class ThreadState : public WeakLinkableImpl<ObjectImpl> {
public:
   static constexpr size_t kTextSize = 256;  // 255 characters and a NUL

   ThreadState();

   // Owner thread only. The smallest free slot (0..15), or 16 when all are
   // taken and the message only counts as overflow.
   size_t Push(const char* text);
   // Owner thread only; frees what the matching Push returned.
   void Pop(size_t index);

   // A consistent copy of the messages (oldest first) and the overflow count,
   // from any thread; false when every one of attempts reads overlapped a
   // change.
   bool Read(unsigned attempts, std::vector<std::string>& messages, uint64_t& overflow) const;

   // Registers the state under the calling thread's id on its first
   // reference.
   void OnFirstRef(const std::type_info& type) override;

private:
   static constexpr size_t kTextWords = kTextSize / sizeof(uint64_t);

   // Every field that readers copy is atomic: the owner writes without a
   // lock, and the counters tell the reader whether its copy overlapped.
   struct Slot {
      std::atomic<uint64_t> order{0};  // sequence number; 0 when free
      std::atomic<uint64_t> text[kTextWords] = {};
   };

   void BeginWrite();
   void EndWrite();

   std::atomic<uint32_t> _writeBegin{0};
   std::atomic<uint32_t> _writeEnd{0};
   Slot _memory[THREAD_STATE_MAXIMUM_MESSAGES];
   std::atomic<uint64_t> _overflow{0};
   // Owner thread only.
   uint64_t _orderCounter = 0;
   uint32_t _freePointers;  // bit i set: slot i is free
};

// The calling thread's state, made on first use and kept in its thread-local
// slot.
ThreadState* GetThreadState();

size_t PushThreadStateMessage(const char* text);
void PopThreadStateMessage(size_t slot);

// For every registered thread that still lives, appends its messages (oldest
// first, then "Overflow" when messages overflowed) to out[thread id], or
// "Failed to read thread state" when no read of attempts was consistent.
// Pairs of threads that have ended are dropped from the registry.
void DumpThreadStates(std::map<pthread_t, std::vector<std::string>>& out, unsigned attempts);

}  // namespace Fundix::System
