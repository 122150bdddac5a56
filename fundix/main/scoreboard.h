// The object-type scoreboard: how many objects of each class are alive, in a
// fixed lock-free table that the first-reference and last-release hooks of
// every object update. A class is keyed by the address of its type-name
// string in the run-time type information, which is unique per class.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "fundix/perfCounter/lwStatsBuilder.h"

namespace Fundix {

class Scoreboard : public PerfCounter::LwStatsProvider {
public:
   virtual ~Scoreboard() = default;

   // Publishes, under "ObjectTypes", each class as Class='<name>' with its
   // "Count", then "TotalCount" and "OtherCount".
   void CollectStats(PerfCounter::LwStatsBuilder& builder) override = 0;
   virtual void Increment(const void* typeKey) = 0;
   virtual void Decrement(const void* typeKey) = 0;
   // Appends one line a used slot and the totals; returns out.
   virtual std::string& DumpToString(std::string& out) = 0;
};

class ScoreboardHash2D final : public Scoreboard {
public:
   static constexpr int32_t kRows = 2003;
   static constexpr int32_t kSlots = 8;

   ScoreboardHash2D();
   ScoreboardHash2D(const ScoreboardHash2D&) = delete;
   ScoreboardHash2D& operator=(const ScoreboardHash2D&) = delete;

   void CollectStats(PerfCounter::LwStatsBuilder& builder) override;
   void Increment(const void* typeKey) override { Add(typeKey, 1); }
   void Decrement(const void* typeKey) override { Add(typeKey, -1); }
   std::string& DumpToString(std::string& out) override;

   // The row of a key: Thomas Wang's 64-bit mix, the magnitude of its low
   // 32 bits as a signed number, modulo the row count.
   static int32_t RowOf(const void* typeKey);

private:
   struct Slot {
      // Set once, by the compare-and-swap that claimed the slot.
      std::atomic<const void*> key{nullptr};
      std::atomic<int32_t> count{0};
   };

   void Add(const void* typeKey, int32_t delta);
   // The counter of the class: its slot, claimed on first use, or the
   // shared one of the classes whose row is full.
   std::atomic<int32_t>* CounterOf(const void* typeKey);

   std::atomic<int32_t> _rowFill[kRows] = {};  // slots claimed per row
   Slot _slots[kRows][kSlots];
   std::atomic<int32_t> _otherCount{0};
   const uint64_t _id;
};

// The process's scoreboard; null until the first object got its first
// reference.
Scoreboard* GetObjectTypeScoreboard();

// Appends the scoreboard's dump and, when tracking is on, the reference
// tracker's.
void DumpObjectTypes(std::string& out);

namespace Detail {
// The process's scoreboard, made by the first caller.
Scoreboard* GetOrCreateObjectTypeScoreboard();
}  // namespace Detail

}  // namespace Fundix
