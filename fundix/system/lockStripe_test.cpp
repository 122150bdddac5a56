/*
 * Checks the lock stripes from the address hash up to the slot helpers built on it. The hash and
 * the table's layout are tested as plain values, Lock and Unlock through the table's own mutexes,
 * and GetOrCreateSlot by eight threads racing for one empty slot. The last test needs a process of
 * its own, since it ends in an abort.
 */
#include "fundix/system/lockStripe.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "fundix/main/object.h"

namespace Fundix::System {
namespace {

const void* Address(uintptr_t value) { return reinterpret_cast<const void*>(value); }

TEST(LockStripeTest, StripeOfKnownAddresses) {
   struct Case {
      uintptr_t address;
      // For 0x1000, 512 * 48271 = 24714752, whose high part 377 xor low 16 bits 7680 gives 8057,
      // and 8057 % 41 = 21.
      unsigned stripe;
   } cases[] = {{0x1000, 21}, {0x1008, 17}, {0, 0}};
   for (const Case& c : cases) {
      EXPECT_EQ(c.stripe, LockStripe::IndexOf(Address(c.address))) << std::hex << c.address;
   }
}

TEST(LockStripeTest, SameAddressSameStripeAndAllStripesInRange) {
   for (uintptr_t a = 0; a < 0x100000; a += 8) {
      unsigned index = LockStripe::IndexOf(Address(a));
      ASSERT_LT(index, LockStripe::kStripeCount);
      ASSERT_EQ(index, LockStripe::IndexOf(Address(a)));
   }
}

TEST(LockStripeTest, TableIsOneBlockOf64ByteSlots) {
   LockStripe::Entry* table = LockStripe::GetTable();
   EXPECT_EQ(table, LockStripe::GetTable());
   EXPECT_EQ(64u, sizeof(LockStripe::Entry));
   EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(table) % 64);
}

TEST(LockStripeTest, LockReturnsTheStripeAndHoldsIt) {
   int slot = 0;
   unsigned index = LockStripe::Lock(&slot);
   EXPECT_EQ(LockStripe::IndexOf(&slot), index);
   EXPECT_TRUE(LockStripe::GetTable()[index].mutex.IsLocked());
   LockStripe::Unlock(index);
   EXPECT_FALSE(LockStripe::GetTable()[index].mutex.IsLocked());
}

class Thing : public ObjectImpl {
public:
   explicit Thing(std::atomic<int>& made) { ++made; }
};

TEST(LockStripeTest, GetOrCreateSlotKeepsTheFirstStoredObject) {
   for (int round = 0; round < 100; ++round) {
      Ref<Thing> slot;
      std::atomic<int> made{0};
      std::vector<Ref<Thing>> seen(8);
      std::vector<std::thread> threads;
      // Each thread writes only its own element, and the vector is never resized, so the results
      // need no lock.
      for (auto& s : seen) {
         threads.emplace_back([&] {
            s = LockStripe::GetOrCreateSlot(slot, [&] { return Ref<Thing>(new Thing(made)); });
         });
      }
      for (auto& t : threads) t.join();
      for (auto& s : seen) {
         ASSERT_EQ(slot.Get(), s.Get());
      }
      // More than one may be made: threads that all find the slot empty each create a Thing, and
      // the losers drop theirs.
      EXPECT_GE(made, 1);
   }
}

TEST(LockStripeDeathTest, LockingAHeldStripeAgainAborts) {
   EXPECT_DEATH(
      {
         int slot = 0;
         LockStripe::Lock(&slot);
         LockStripe::Lock(&slot);
      },
      "!IsLocked\\(\\)");
}

}  // namespace
}  // namespace Fundix::System
