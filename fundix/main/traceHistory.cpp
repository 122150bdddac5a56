/*
 * Keeps the latest thread and address pairs in a ring and prints them as fixed-width lines. Record
 * and Dump share the lock, while DumpAll reads the slots without it. A zeroed slot at the write
 * position ends the newest-first walk, so a ring of 4 slots yields at most 3 entries there.
 */
#include "fundix/main/traceHistory.h"

#include <string_view>

#include "lib/string/hexDigits.h"

namespace Fundix::Service {

namespace {

// Fills from the last digit backwards, so the result is zero-padded and has no terminator.
void PutHex16(char* out, uint64_t value) {
   for (int i = 15; i >= 0; --i) {
      out[i] = kHexDigitsLower[value & 15];
      value >>= 4;
   }
}

// "Thread: <16 hex> EIP : <16 hex>\n"
void WriteEntry(Writer* writer, const TraceHistory::Entry& entry) {
   // The terms follow the order of the parts written below, 48 bytes in all; the length goes to
   // the writer, so no terminator is needed.
   char line[8 + 16 + 1 + 6 + 16 + 1];
   char* p = line;
   for (char c : std::string_view("Thread: ")) *p++ = c;
   PutHex16(p, entry.thread);
   p += 16;
   *p++ = ' ';
   for (char c : std::string_view("EIP : ")) *p++ = c;
   PutHex16(p, entry.address);
   p += 16;
   *p++ = '\n';
   writer->Write(line, static_cast<int32_t>(p - line));
}

}  // namespace

TraceHistory::TraceHistory(int32_t capacity)
   : _entries(new Slot[capacity > 0 ? capacity : 1]), _capacity(capacity > 0 ? capacity : 1) {}

TraceHistory::Entry TraceHistory::Load(int32_t index) const {
   return Entry{_entries[index].thread.load(std::memory_order_relaxed),
                _entries[index].address.load(std::memory_order_relaxed)};
}

void TraceHistory::Store(int32_t index, uint64_t thread, uint64_t address) {
   _entries[index].thread.store(thread, std::memory_order_relaxed);
   _entries[index].address.store(address, std::memory_order_relaxed);
}

void TraceHistory::Record(uintptr_t thread, uintptr_t address) {
   if (address == 0) {
      return;
   }
   System::Locker lock(this);
   int32_t n = (_next + 1) % _capacity;
   // Clearing the following slot drops the oldest entry once the ring is full.
   Store(n, 0, 0);
   Store(_next, thread, address);
   _next = n;
}

void TraceHistory::Dump(Writer* writer) {
   if (writer == nullptr) {
      return;
   }
   System::Locker lock(this);
   for (int32_t i = 1; i < _capacity; ++i) {
      // The second modulo keeps the index from going negative: with _next 1, i 2 and capacity 4,
      // -1 becomes 3.
      int32_t index = ((_next - i) % _capacity + _capacity) % _capacity;
      Entry entry = Load(index);
      if (entry.address == 0) {
         break;
      }
      WriteEntry(writer, entry);
   }
}

void TraceHistory::DumpAll(Writer* writer) {
   if (writer == nullptr) {
      return;
   }
   static const char header[] = "\n****** EIP HISTORY ******\n";
   writer->Write(header, sizeof header - 1);
   for (int32_t i = 0; i < _capacity; ++i) {
      WriteEntry(writer, Load(i));
   }
}

}  // namespace Fundix::Service
