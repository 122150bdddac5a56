/*
 * Keeps a fixed set of message slots per thread and lets other threads copy it without stopping
 * the owner. Push and Pop run on the owning thread through its thread-local state and bracket each
 * shared change with BeginWrite and EndWrite. Read copies everything and keeps the copy only if
 * the two counters show that no change overlapped it. DumpThreadStates finds the states through a
 * locked registry of weak links, which a state joins when it gets its first reference.
 */
#include "fundix/system/threadState.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <utility>

#include "fundix/main/assert.h"
#include "fundix/main/lockableImpl.h"
#include "fundix/main/noDestructor.h"
#include "fundix/system/thread.h"
#include "fundix/system/threadId.h"
#include "fundix/system/tls.h"

namespace Fundix::System {

const char THREAD_STATE_OVERFLOW_TOKEN[] = "Overflow";
const char THREAD_STATE_READFAILED_TOKEN[] = "Failed to read thread state";

namespace {

constexpr uint32_t kAllSlotsFree = (1u << THREAD_STATE_MAXIMUM_MESSAGES) - 1;

// The threads that have published a state, by thread id and link address.
class ThreadStateRegistry : public LockableObjectImpl {
public:
   using Entry = std::pair<pthread_t, Ref<WeakLink>>;

   void Add(pthread_t thread, const Ref<WeakLink>& link) {
      Locker lock(this);
      _entries.emplace(thread, link);
   }

   void Remove(const Entry& entry) {
      Locker lock(this);
      _entries.erase(entry);
   }

   // Returns a snapshot, so a dump can remove entries while it walks them and can retry reads
   // without holding the registry's lock.
   std::set<Entry> Copy() {
      Locker lock(this);
      return _entries;
   }

private:
   std::set<Entry> _entries;
};

ThreadStateRegistry& Registry() {
   static NoDestructor<Ref<ThreadStateRegistry>> registry(new ThreadStateRegistry());
   return **registry;
}

// Allocated during static initialisation and kept for the process.
NoDestructor<TlsRef<ThreadState>> threadStateKey;

}  // namespace

ThreadState::ThreadState() : _freePointers(kAllSlotsFree) {}

void ThreadState::OnFirstRef(const std::type_info& type) {
   WeakLinkableImpl<ObjectImpl>::OnFirstRef(type);
   // The registry gets a weak link only, so being registered does not keep an ended thread's state
   // alive.
   Ref<WeakLink> link;
   GetWeakLink(link);
   Registry().Add(GetCurrentThreadId(), link);
}

// A change is bracketed by the two counters: the begin counter moves first,
// the end counter follows when the change is complete. The slot stores are
// release stores, so a reader that sees any part of a change also sees the
// begin counter that announced it.
void ThreadState::BeginWrite() {
   _writeBegin.store(_writeBegin.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void ThreadState::EndWrite() {
   _writeEnd.store(_writeBegin.load(std::memory_order_relaxed), std::memory_order_release);
}

size_t ThreadState::Push(const char* text) {
   if (_freePointers == 0) {
      uint64_t overflow = _overflow.load(std::memory_order_relaxed);
      FUNDIX_ASSERT(overflow != std::numeric_limits<unsigned int>::max());
      BeginWrite();
      _overflow.store(overflow + 1, std::memory_order_release);
      EndWrite();
      return THREAD_STATE_MAXIMUM_MESSAGES;
   }
   // The lowest set bit is the smallest free slot: with 0xFFF8, slots 0 to 2 are taken, the index
   // is 3 and 0xFFF0 remains. The mask is not 0 here, for which __builtin_ctz would be undefined.
   size_t index = static_cast<size_t>(__builtin_ctz(_freePointers));
   _freePointers &= ~(1u << index);

   // Up to 255 characters and the NUL, packed into the slot's words; only
   // the words up to the NUL are written.
   uint64_t words[kTextWords] = {};
   size_t length = strnlen(text, kTextSize - 1);
   std::memcpy(words, text, length);
   // Counts the word that holds the NUL: 7 characters need 1 word, 8 need 2 and 255 need all 32.
   // Older text may remain behind the NUL, where Read does not look.
   size_t used = length / sizeof(uint64_t) + 1;

   BeginWrite();
   Slot& slot = _memory[index];
   slot.order.store(++_orderCounter, std::memory_order_release);
   for (size_t i = 0; i < used; ++i) {
      slot.text[i].store(words[i], std::memory_order_release);
   }
   EndWrite();
   return index;
}

void ThreadState::Pop(size_t index) {
   FUNDIX_ASSERT(index <= THREAD_STATE_MAXIMUM_MESSAGES);
   if (index == THREAD_STATE_MAXIMUM_MESSAGES) {
      uint64_t overflow = _overflow.load(std::memory_order_relaxed);
      FUNDIX_ASSERT(overflow);
      BeginWrite();
      _overflow.store(overflow - 1, std::memory_order_release);
      EndWrite();
      return;
   }
   // A slot that was never pushed or is already popped has order 0 and fails here, before the free
   // mask is touched.
   FUNDIX_ASSERT(index == THREAD_STATE_MAXIMUM_MESSAGES ||
                 _memory[index].order.load(std::memory_order_relaxed) != 0);
   FUNDIX_ASSERT(index == THREAD_STATE_MAXIMUM_MESSAGES ||
                 (_freePointers & (1u << index)) == 0);
   _freePointers |= 1u << index;
   if (_freePointers == kAllSlotsFree) {
      // No taken slot is left to be sorted against, so the numbering can restart and the next push
      // gets 1.
      _orderCounter = 0;
   }
   BeginWrite();
   // Clearing the order is enough to hide the message; its text stays until the slot is reused.
   _memory[index].order.store(0, std::memory_order_release);
   EndWrite();
}

bool ThreadState::Read(unsigned attempts, std::vector<std::string>& messages,
                       uint64_t& overflow) const {
   struct Copy {
      uint64_t order;
      uint64_t text[kTextWords];
   };
   for (unsigned attempt = 0; attempt < attempts; ++attempt) {
      if (attempt > 0) {
         CurrentThread()->Sleep(1);
      }
      Copy copy[THREAD_STATE_MAXIMUM_MESSAGES];
      // The end counter is read before the copy and the begin counter after it, the reverse of the
      // order in which the owner moves them. If a change takes begin from 4 to 5 during the copy,
      // end was read as 4 and the copy is thrown away.
      uint32_t end = _writeEnd.load(std::memory_order_acquire);
      for (size_t i = 0; i < THREAD_STATE_MAXIMUM_MESSAGES; ++i) {
         copy[i].order = _memory[i].order.load(std::memory_order_acquire);
         for (size_t w = 0; w < kTextWords; ++w) {
            copy[i].text[w] = _memory[i].text[w].load(std::memory_order_acquire);
         }
      }
      uint64_t copiedOverflow = _overflow.load(std::memory_order_acquire);
      if (_writeBegin.load(std::memory_order_relaxed) != end) {
         continue;
      }
      // The outputs are touched only past this point, so a failed Read leaves messages and
      // overflow as they were.
      std::vector<const Copy*> used;
      for (const Copy& c : copy) {
         if (c.order != 0) {
            used.push_back(&c);
         }
      }
      std::sort(used.begin(), used.end(),
                [](const Copy* a, const Copy* b) { return a->order < b->order; });
      messages.clear();
      for (const Copy* c : used) {
         const char* text = reinterpret_cast<const char*>(c->text);
         messages.emplace_back(text, strnlen(text, kTextSize - 1));
      }
      overflow = copiedOverflow;
      return true;
   }
   return false;
}

ThreadState* GetThreadState() {
   ThreadState* state = threadStateKey->Get();
   if (state != nullptr) {
      return state;
   }
   state = new ThreadState();
   // The slot's reference is the first one: the state registers itself under
   // this thread's id.
   threadStateKey->Set(state);
   return state;
}

size_t PushThreadStateMessage(const char* text) { return GetThreadState()->Push(text); }

// Must run on the thread that pushed, because the slot number is looked up in the caller's own
// state.
void PopThreadStateMessage(size_t slot) { GetThreadState()->Pop(slot); }

void DumpThreadStates(std::map<pthread_t, std::vector<std::string>>& out, unsigned attempts) {
   for (const ThreadStateRegistry::Entry& entry : Registry().Copy()) {
      // Holding this reference keeps the state alive for the read even if its thread ends
      // meanwhile.
      Ref<Object> object;
      if (entry.second.IsNull() || !entry.second->Get(object)) {
         Registry().Remove(entry);
         continue;
      }
      ThreadState* state = dynamic_cast<ThreadState*>(object.Get());
      FUNDIX_ASSERT(state != nullptr);
      std::vector<std::string> messages;
      uint64_t overflow = 0;
      // Creates the list even for a live thread without messages, so such a thread shows up with
      // an empty one.
      std::vector<std::string>& list = out[entry.first];
      if (!state->Read(attempts, messages, overflow)) {
         list.emplace_back(THREAD_STATE_READFAILED_TOKEN);
         continue;
      }
      for (std::string& message : messages) {
         list.push_back(std::move(message));
      }
      if (overflow != 0) {
         list.emplace_back(THREAD_STATE_OVERFLOW_TOKEN);
      }
   }
}

}  // namespace Fundix::System
