#include "fundix/main/scoreboard.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "lib/string/str.h"

namespace Fundix {

namespace {

std::atomic<Scoreboard*> g_scoreboard{nullptr};
// Scoreboards are numbered from 1, so a thread's remembered counters never
// belong to a board that another one has since replaced at the same address.
std::atomic<uint64_t> g_nextBoardId{1};

// The demangled class name, or the encoded one when it does not demangle.
std::string ClassName(const void* typeKey) {
   const char* encoded = static_cast<const char*>(typeKey);
   int status = 0;
   std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(encoded, nullptr, nullptr, &status), std::free);
   return status == 0 && name ? std::string(name.get()) : std::string(encoded);
}

void RemoveAll(std::string& text, const std::string& part) {
   for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
      text.erase(at, part.size());
   }
}

// "%d\n" of value, or "error".
void AppendNumberLine(std::string& out, int32_t value) {
   char buffer[32];
   int length = Str_Snprintf(buffer, sizeof buffer, "%d\n", value);
   out += length > 0 ? buffer : "error";
}

}  // namespace

ScoreboardHash2D::ScoreboardHash2D() : _id(g_nextBoardId.fetch_add(1)) {}

int32_t ScoreboardHash2D::RowOf(const void* typeKey) {
   uint64_t k = reinterpret_cast<uintptr_t>(typeKey);
   k += ~(k << 32);
   k ^= k >> 22;
   k += ~(k << 13);
   k ^= k >> 8;
   k += k << 3;
   k ^= k >> 15;
   k += ~(k << 27);
   k ^= k >> 31;
   int32_t low = static_cast<int32_t>(static_cast<uint32_t>(k));
   uint32_t magnitude = low < 0 ? 0u - static_cast<uint32_t>(low) : static_cast<uint32_t>(low);
   return static_cast<int32_t>(magnitude % kRows);
}

// Slots are claimed in order by a compare-and-swap of their key, so two
// threads that meet a class for the first time at once end up on one slot:
// claiming by a counter first and storing the key afterwards could give a
// class two slots (one with -1, one with 1) while neither was yet stored.
void ScoreboardHash2D::Add(const void* typeKey, int32_t delta) {
   // The counter a class was given never changes, so each thread remembers
   // the counters of the classes it met last: most calls are a look in that
   // small table and the one atomic addition.
   struct Remembered {
      uint64_t board;
      const void* key;
      std::atomic<int32_t>* count;
   };
   static thread_local Remembered remembered[16];
   Remembered& entry = remembered[(reinterpret_cast<uintptr_t>(typeKey) >> 4) & 15];
   if (entry.key == typeKey && entry.board == _id) {
      entry.count->fetch_add(delta, std::memory_order_relaxed);
      return;
   }
   std::atomic<int32_t>* count = CounterOf(typeKey);
   entry = Remembered{_id, typeKey, count};
   count->fetch_add(delta, std::memory_order_relaxed);
}

std::atomic<int32_t>* ScoreboardHash2D::CounterOf(const void* typeKey) {
   int32_t row = RowOf(typeKey);
   Slot* slots = _slots[row];
   for (int32_t i = 0; i < kSlots; ++i) {
      const void* key = slots[i].key.load(std::memory_order_acquire);
      if (key == nullptr) {
         if (slots[i].key.compare_exchange_strong(key, typeKey, std::memory_order_acq_rel)) {
            _rowFill[row].fetch_add(1, std::memory_order_acq_rel);
            return &slots[i].count;
         }
         // key is now the class that took the slot first.
      }
      if (key == typeKey) {
         return &slots[i].count;
      }
   }
   return &_otherCount;
}

std::string& ScoreboardHash2D::DumpToString(std::string& out) {
   int32_t total = 0;
   int32_t slotTotals[kSlots] = {};
   for (int32_t row = 0; row < kRows; ++row) {
      for (int32_t slot = 0; slot < kSlots; ++slot) {
         const void* key = _slots[row][slot].key.load(std::memory_order_acquire);
         if (key == nullptr) {
            continue;
         }
         int32_t count = _slots[row][slot].count.load(std::memory_order_relaxed);
         char line[512];
         int length = Str_Snprintf(line, sizeof line, "(%d,%d) => %s - %d", row, slot,
                                   ClassName(key).c_str(), count);
         out += length > 0 ? line : "error in obtaining bucket value, or typename too long";
         out += "\n";
         total += count;
         slotTotals[slot] += count;
      }
   }
   out += "Total count: ";
   AppendNumberLine(out, total);
   out += "Bucket counts:\n";
   for (int32_t slot = 0; slot < kSlots; ++slot) {
      char line[64];
      int length = Str_Snprintf(line, sizeof line, "  %d - %d\n", slot, slotTotals[slot]);
      out += length > 0 ? line : "error";
   }
   out += "Other objects: ";
   AppendNumberLine(out, _otherCount.load(std::memory_order_relaxed));
   return out;
}

namespace {

// Pops the scope it pushed, also when what follows throws.
class ScopePush {
public:
   ScopePush(PerfCounter::LwStatsBuilder& builder, std::string_view name) : _builder(builder) {
      _builder.PushScope(name);
   }
   ScopePush(PerfCounter::LwStatsBuilder& builder, std::string_view key, std::string_view value)
      : _builder(builder) {
      _builder.PushScope(key, value);
   }
   ~ScopePush() { _builder.PopScope(); }
   ScopePush(const ScopePush&) = delete;
   ScopePush& operator=(const ScopePush&) = delete;

private:
   PerfCounter::LwStatsBuilder& _builder;
};

}  // namespace

void ScoreboardHash2D::CollectStats(PerfCounter::LwStatsBuilder& builder) {
   ScopePush objectTypes(builder, "ObjectTypes");
   int64_t total = 0;
   for (int32_t row = 0; row < kRows; ++row) {
      for (int32_t slot = 0; slot < kSlots; ++slot) {
         const void* key = _slots[row][slot].key.load(std::memory_order_acquire);
         if (key == nullptr) {
            continue;
         }
         int32_t count = _slots[row][slot].count.load(std::memory_order_relaxed);
         std::string name = ClassName(key);
         RemoveAll(name, "class ");
         ScopePush className(builder, "Class", name);
         builder.Accumulate("Count", count);
         total += count;
      }
   }
   builder.Accumulate("TotalCount", total);
   builder.Accumulate("OtherCount", _otherCount.load(std::memory_order_relaxed));
}

Scoreboard* GetObjectTypeScoreboard() { return g_scoreboard.load(std::memory_order_acquire); }

namespace Detail {

Scoreboard* GetOrCreateObjectTypeScoreboard() {
   Scoreboard* scoreboard = g_scoreboard.load(std::memory_order_acquire);
   if (scoreboard != nullptr) {
      return scoreboard;
   }
   // Threads racing on the first object each make one; the first stored
   // stays for the rest of the process and the others are dropped.
   auto* made = new ScoreboardHash2D();
   if (g_scoreboard.compare_exchange_strong(scoreboard, made, std::memory_order_acq_rel)) {
      return made;
   }
   delete made;
   return scoreboard;
}

}  // namespace Detail

}  // namespace Fundix
