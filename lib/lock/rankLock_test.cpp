/*
 * Checks mutual exclusion, re-entry, naming, singleton creation, rank order and the panics on
 * misuse. EXPECT_DEATH runs its statement in a child process, so a lock taken or damaged there is
 * unchanged in the parent, and the tests go on to use and release it. Where a second thread must
 * hold a lock during such a check, two atomic flags keep it in place.
 */
#include "lib/lock/rankLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "testing/deathTest.h"

using TrevaloTesting::Literal;

namespace {

// The count goes 1, 2, 1, 0, so the destroy finds the lock free; a missing release would make it
// panic. The null destroys must simply return.
TEST(RankLock, ExclusiveLockIsReentrantForItsOwner) {
   RankLockExclLock* lock = RankLock_CreateExclLock("exclTest", 0x100);
   RankLock_AcquireExclLock(lock);
   RankLock_AcquireExclLock(lock);
   RankLock_ReleaseExclLock(lock);
   RankLock_ReleaseExclLock(lock);
   RankLock_DestroyExclLock(lock);
   RankLock_DestroyExclLock(nullptr);
   RankLock_DestroyRecLock(nullptr);
   RankLock_DestroyRWLock(nullptr);
}

TEST(RankLock, ExclusionBetweenThreads) {
   RankLockExclLock* excl = RankLock_CreateExclLock("counterLock", 0x200);
   RankLockRecLock* rec = RankLock_CreateRecLock("recCounterLock", 0x200);
   RankLockRWLock* rw = RankLock_CreateRWLock("rwCounterLock", 0x200);
   // Plain longs on purpose: only the locks protect them, so a gap in the exclusion can show up as
   // a total below 6 * 2000 = 12000.
   long exclCounter = 0, recCounter = 0, rwCounter = 0;
   std::vector<std::thread> threads;
   for (int t = 0; t < 6; t++) {
      threads.emplace_back([&] {
         for (int i = 0; i < 2000; i++) {
            RankLock_AcquireExclLock(excl);
            exclCounter++;
            RankLock_ReleaseExclLock(excl);
            RankLock_AcquireRecLock(rec);
            // The second acquisition re-enters, so the increment runs at count 2 and other threads
            // stay out until the second release.
            RankLock_AcquireRecLock(rec);
            recCounter++;
            RankLock_ReleaseRecLock(rec);
            RankLock_ReleaseRecLock(rec);
            RankLock_AcquireForWrite(rw);
            rwCounter++;
            RankLock_ReleaseRWLock(rw);
            RankLock_AcquireForRead(rw);
            // This thread has already done at least one increment under the write lock, so a
            // reader must see a positive value.
            EXPECT_GT(rwCounter, 0);
            RankLock_ReleaseRWLock(rw);
         }
      });
   }
   for (auto& thread : threads) {
      thread.join();
   }
   EXPECT_EQ(6 * 2000, exclCounter);
   EXPECT_EQ(6 * 2000, recCounter);
   EXPECT_EQ(6 * 2000, rwCounter);
   RankLock_DestroyExclLock(excl);
   RankLock_DestroyRecLock(rec);
   RankLock_DestroyRWLock(rw);
}

// The comma expression takes the read lock inside the child, and the destroy then panics on a
// holderCount of 1. In the parent the lock was never taken, which is why the destroy at the end
// succeeds.
TEST(RankLock, UnnamedLocksAreNamedAfterTheirCreator) {
   RankLockExclLock* excl = RankLock_CreateExclLock(nullptr, 1);
   RankLockRecLock* rec = RankLock_CreateRecLock(nullptr, 1);
   RankLockRWLock* rw = RankLock_CreateRWLock(nullptr, 1);
   // The names carry the creating code address in hexadecimal; a dump shows
   // them.
   EXPECT_DEATH(RankLock_DestroyRWLock((RankLock_AcquireForRead(rw), rw)),
                "\tname RW-[0-9A-F]+\n");
   RankLock_DestroyExclLock(excl);
   RankLock_DestroyRecLock(rec);
   RankLock_DestroyRWLock(rw);
}

TEST(RankLock, SingletonsAreMadeOnceUnderARace) {
   static RankLockExclLock* excl = nullptr;
   static RankLockRecLock* rec = nullptr;
   static RankLockRWLock* rw = nullptr;
   std::vector<std::thread> threads;
   // Eight threads times three kinds. Thread t writes slots t * 3 to t * 3 + 2, so thread 2 fills
   // 6, 7 and 8 and no two threads share a slot.
   std::vector<void*> seen(24);
   std::atomic<int> ready{0};
   for (int t = 0; t < 8; t++) {
      threads.emplace_back([&, t] {
         ready++;
         // Holds the threads back until all 8 have started, to make them meet in the creation
         // race.
         while (ready.load() < 8) {
            std::this_thread::yield();
         }
         seen[t * 3] = RankLock_CreateSingletonExclLock(&excl, "singletonExcl", 0xf0007020);
         seen[t * 3 + 1] = RankLock_CreateSingletonRecLock(&rec, "singletonRec", 0xf0007100);
         seen[t * 3 + 2] = RankLock_CreateSingletonRWLock(&rw, "singletonRW", 0xff000000);
      });
   }
   for (auto& thread : threads) {
      thread.join();
   }
   for (int t = 0; t < 8; t++) {
      EXPECT_EQ(seen[0], seen[t * 3]);
      EXPECT_EQ(seen[1], seen[t * 3 + 1]);
      EXPECT_EQ(seen[2], seen[t * 3 + 2]);
   }
   // Equal pointers alone would not show that the losers cleaned up; a count of 1 proves that
   // their locks have left the list.
   EXPECT_EQ(1, RankLock_CountByName("singletonExcl"));
   EXPECT_EQ(1, RankLock_CountByName("singletonRec"));
   EXPECT_EQ(1, RankLock_CountByName("singletonRW"));
}

// Ranks go 0x10, 0x20, 0x20 and then unranked, so equal ranks pass too. Taking low again while
// 0x20 is held passes only because re-entry returns before the rank check.
TEST(RankLock, AscendingRanksAndUnrankedLocksAreAccepted) {
   RankLockExclLock* low = RankLock_CreateExclLock("low", 0x10);
   RankLockRecLock* high = RankLock_CreateRecLock("high", 0x20);
   RankLockExclLock* unranked = RankLock_CreateExclLock("unranked", 0);
   RankLockRWLock* same = RankLock_CreateRWLock("sameAsHigh", 0x20);
   RankLock_AcquireExclLock(low);
   RankLock_AcquireRecLock(high);
   RankLock_AcquireForRead(same);
   RankLock_AcquireExclLock(unranked);
   RankLock_AcquireExclLock(low);  // re-entry of a held lock is no new acquisition
   RankLock_ReleaseExclLock(low);
   RankLock_ReleaseExclLock(unranked);
   RankLock_ReleaseRWLock(same);
   RankLock_ReleaseRecLock(high);
   RankLock_ReleaseExclLock(low);
   // Released out of order, then taken again in order.
   RankLock_AcquireExclLock(low);
   RankLock_AcquireRecLock(high);
   // Removes the older of two held entries, so the search in RankLockNoteReleased has to go past
   // high and close the gap.
   RankLock_ReleaseExclLock(low);
   RankLock_ReleaseRecLock(high);
   RankLock_DestroyExclLock(low);
   RankLock_DestroyRecLock(high);
   RankLock_DestroyExclLock(unranked);
   RankLock_DestroyRWLock(same);
}

// The high rank has its top bit set, so this also shows that ranks compare as unsigned; as a
// signed number 0xF0000000 would be below 0x1000 and pass.
TEST(RankLockDeathTest, RankOrderViolation) {
   RankLockExclLock* high = RankLock_CreateExclLock("highRank", 0xf0000000);
   RankLockExclLock* low = RankLock_CreateExclLock("lowRank", 0x1000);
   RankLock_AcquireExclLock(high);
   EXPECT_DEATH(RankLock_AcquireExclLock(low),
                "RankLockDumpExclLock: Exclusive lock @ [0-9A-F]+\n(.|\n)*\tname lowRank\n"
                "(.|\n)*" +
                   Literal("RankLockAcquisition: Rank violation: lowRank (rank 0x1000) acquired "
                           "while holding highRank (rank 0xF0000000)\n"));
   RankLockRWLock* rw = RankLock_CreateRWLock("lowRW", 0x2000);
   // With a native lock the check is made by RankLockAcquisition itself and not by the recursor,
   // so the read-write kind is tried separately.
   EXPECT_DEATH(RankLock_AcquireForWrite(rw), "Rank violation: lowRW \\(rank 0x2000\\)");
   RankLock_ReleaseExclLock(high);
}

// The dump must show holderCount 1: the refused attempt panics before it is counted. The second
// check covers the upgrade from read to write, which is refused the same way.
TEST(RankLockDeathTest, ReadAfterReadOnOneThread) {
   RankLockRWLock* rw = RankLock_CreateRWLock("rwTwice", 0x300);
   RankLock_AcquireForRead(rw);
   EXPECT_DEATH(RankLock_AcquireForRead(rw),
                "RankLockDumpRWLock: Read-write lock @ 0x[0-9A-F]+\n(.|\n)*\tholderCount 1\n"
                "(.|\n)*" +
                   Literal("RankLockAcquisition: AcquireForRead after AcquireForRead\n"));
   EXPECT_DEATH(RankLock_AcquireForWrite(rw),
                Literal("RankLockAcquisition: AcquireForWrite after AcquireForRead\n"));
   RankLock_ReleaseRWLock(rw);
}

// In the first check nobody holds the lock, so the text says unacquired. In the second another
// thread reads, holderCount is 1 and the text says acquired, though the caller holds nothing.
TEST(RankLockDeathTest, BadReleasesOfReadWriteLocks) {
   RankLockRWLock* rw = RankLock_CreateRWLock("rwRelease", 0x300);
   EXPECT_DEATH(RankLock_ReleaseRWLock(rw),
                Literal("RankLock_ReleaseRWLock: Non-owner release of an unacquired read-write "
                        "lock\n"));
   std::atomic<bool> held{false}, done{false};
   std::thread holder([&] {
      RankLock_AcquireForRead(rw);
      // Set only after the acquisition has returned, so the main thread cannot run its check too
      // early.
      held = true;
      while (!done.load()) {
         std::this_thread::yield();
      }
      RankLock_ReleaseRWLock(rw);
   });
   while (!held.load()) {
      std::this_thread::yield();
   }
   EXPECT_DEATH(RankLock_ReleaseRWLock(rw),
                Literal("RankLock_ReleaseRWLock: Non-owner release of an acquired read-write "
                        "lock\n"));
   // Lets the holder release from its own thread; the main thread could not do it without a panic.
   done = true;
   holder.join();
}

// Two acquisitions and two releases bring the exclusive lock to 0, so a third release must fail on
// the count. The recursive lock is held by another thread, so there the owner comparison fails
// instead.
TEST(RankLockDeathTest, BadReleasesOfExclusiveAndRecursiveLocks) {
   RankLockExclLock* excl = RankLock_CreateExclLock("exclRelease", 0x400);
   RankLock_AcquireExclLock(excl);
   RankLock_AcquireExclLock(excl);
   RankLock_ReleaseExclLock(excl);
   RankLock_ReleaseExclLock(excl);
   // A release more than it was taken no longer corrupts the lock.
   EXPECT_DEATH(RankLock_ReleaseExclLock(excl),
                "RankLockDumpExclLock(.|\n)*\tcount 0\n(.|\n)*" +
                   Literal("RankLock_ReleaseExclLock: Non-owner release of an unacquired "
                           "exclusive lock\n"));

   RankLockRecLock* rec = RankLock_CreateRecLock("recRelease", 0x400);
   std::atomic<bool> held{false}, done{false};
   std::thread holder([&] {
      RankLock_AcquireRecLock(rec);
      held = true;
      while (!done.load()) {
         std::this_thread::yield();
      }
      RankLock_ReleaseRecLock(rec);
   });
   while (!held.load()) {
      std::this_thread::yield();
   }
   // The dump shows the references while the release is under way: the creator's one plus the
   // temporary one of the call.
   EXPECT_DEATH(RankLock_ReleaseRecLock(rec),
                "RankLockDumpRecLock: Recursive lock @ [0-9A-F]+\n(.|\n)*\treference count "
                "[0-9]+\n(.|\n)*" +
                   Literal("RankLock_ReleaseRecLock: Non-owner release of an acquired recursive "
                           "lock\n"));
   done = true;
   holder.join();
   RankLock_DestroyRecLock(rec);
}

// The three locks are held together at rank 0x500, which the rank check allows.
TEST(RankLockDeathTest, DestroyingAHeldLock) {
   RankLockExclLock* excl = RankLock_CreateExclLock("exclDestroy", 0x500);
   RankLock_AcquireExclLock(excl);
   EXPECT_DEATH(RankLock_DestroyExclLock(excl),
                Literal("RankLock_DestroyExclLock: Destroy of an acquired exclusive lock\n"));
   RankLockRecLock* rec = RankLock_CreateRecLock("recDestroy", 0x500);
   RankLock_AcquireRecLock(rec);
   // In the child the references drop from 1 to 0 and the held check then panics. The parent's
   // count stays at 1, so its release below still works.
   EXPECT_DEATH(RankLock_DestroyRecLock(rec),
                Literal("RankLockCondDestroyRecLock: Destroy of an acquired recursive lock\n"));
   RankLockRWLock* rw = RankLock_CreateRWLock("rwDestroy", 0x500);
   RankLock_AcquireForWrite(rw);
   EXPECT_DEATH(RankLock_DestroyRWLock(rw),
                Literal("RankLock_DestroyRWLock: Destroy on an acquired read-write lock\n"));
   RankLock_ReleaseRWLock(rw);
   RankLock_ReleaseRecLock(rec);
   RankLock_ReleaseExclLock(excl);
}

}  // namespace
