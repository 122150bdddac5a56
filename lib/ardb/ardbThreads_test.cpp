// Commits and deliveries from several threads on one database, with the
// deliveries on a poll thread of their own.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/ardb/ardbCb.h"
#include "lib/ardb/ardbCtx.h"
#include "lib/ardb/ardbCtxValue.h"
#include "lib/ardb/ardbResult.h"
#include "lib/ardb/ardbDbTesting.h"
#include "testing/ardb/pollLoop.h"

namespace {

using ArdbTesting::Context;
using ArdbTesting::Database;
using ArdbTesting::PollLoop;
using ArdbTesting::SchemaEntry;

// Thread 0 writes "/t/#1/v/", thread 1 "/t/#2/v/" and so on, one writer per path; "/t/shared/" is
// the text they all contend for.
const std::vector<SchemaEntry> kSchema = {
    {"/t/", ARDB_TYPE_NODE},
    {"/t/#/", ARDB_TYPE_NODE},
    {"/t/#/v/", ARDB_TYPE_INTEGER, "0"},
    {"/t/shared/", ARDB_TYPE_TEXT},
};

// The latest value each path reached a context with.
struct Seen {
   // Guards the map: the poll thread writes it in Callback while a test thread reads it through
   // Latest.
   std::mutex mutex;
   std::map<std::string, std::string> latest;

   // Static so that its address can be passed as a context parameter; the object comes back
   // through clientData. The updates form a list, walked in order, so a later one for the same
   // path wins. A null value is stored as "(null)", since a std::string cannot be built from null.
   static void Callback(void* clientData, void*, ArdbUpdateInfo* first, ArdbCtx*) {
      auto* self = static_cast<Seen*>(clientData);
      std::lock_guard<std::mutex> hold(self->mutex);
      for (ArdbUpdateInfo* update = first; update != nullptr; update = update->nextAddress) {
         self->latest[update->pathAddress] =
             update->valueAddress == nullptr ? "(null)" : update->valueAddress;
      }
   }
   // Returns a copy made under the lock. A path not seen yet gives an empty text, which never
   // equals an awaited number.
   std::string Latest(const std::string& path) {
      std::lock_guard<std::mutex> hold(mutex);
      auto found = latest.find(path);
      return found == latest.end() ? "" : found->second;
   }
};

TEST(ArdbThreads, CommitsAndDeliveriesFromEightThreads) {
   constexpr int kThreads = 8;
   constexpr int kRounds = 200;
   Database db(kSchema);
   PollLoop loop;
   // Sized once before any thread starts: the contexts hold the addresses of the elements, so the
   // vector must not reallocate.
   std::vector<Seen> seen(kThreads);
   std::vector<std::thread> threads;
   std::atomic<int> failures{0};
   std::atomic<int> ready{0};
   for (int i = 0; i < kThreads; i++) {
      // i is captured by value because the loop goes on changing it; the rest is captured by
      // reference and lives until the joins below.
      threads.emplace_back([&, i] {
         Context context(db);
         Ardb_SetCtxParam(context, ARDB_PARAM_UPDATE_FN,
                          reinterpret_cast<uintptr_t>(&Seen::Callback));
         Ardb_SetCtxParam(context, ARDB_PARAM_CLIENT_DATA, reinterpret_cast<uintptr_t>(&seen[i]));
         if (Ardb_RegisterCallback(context, "/t/", ARDB_CB_BELOW | ARDB_CB_COLLECT, i) != 0 ||
             Ardb_SetCtxPoll(context, loop.Poll()) != 0) {
            failures++;
         }
         // Counted even after a failed setup, otherwise the other threads would spin here forever.
         // The wait makes sure that all eight callbacks are registered before the first commit.
         ready++;
         while (ready.load() < kThreads) {
            std::this_thread::yield();
         }
         std::string own = "/t/#" + std::to_string(i + 1) + "/v/";
         for (int round = 1; round <= kRounds; round++) {
            if (Ardb_SetInt(context, own.c_str(), round) != ARDB_OK) {
               failures++;
            }
            // A transaction that reads what it changes may meet another
            // thread's commit: stale data is its answer then.
            Ardb_BeginTransaction(context);
            char value[16];
            // The value read is not used; the read makes the transaction depend on a path the
            // other threads change.
            Ardb_GetWithLength(context, "/t/shared/", value, sizeof value);
            Ardb_Set(context, "/t/shared/", std::to_string(i).c_str());
            int32_t result = Ardb_EndTransaction(context, 1);
            if (result != ARDB_OK && result != ARDB_E_STALE_DATA) {
               failures++;
            }
         }
         // Every context receives the last value of every thread's path.
         for (int j = 1; j <= kThreads; j++) {
            std::string path = "/t/#" + std::to_string(j) + "/v/";
            // Each path has one writer counting up from 1 to 200, so 200 is its final value.
            // Waiting for that alone makes no demand on which earlier values are delivered.
            if (!loop.WaitFor([&] { return seen[i].Latest(path) == std::to_string(kRounds); })) {
               failures++;
            }
         }
         // The context is freed while the loop may still deliver to it.
      });
   }
   for (std::thread& thread : threads) {
      thread.join();
   }
   EXPECT_EQ(failures.load(), 0);
   // Deliveries may still be finishing after the joins, so the counts are awaited rather than
   // checked once. One database reference remains here; the next test expects 2, since its writer
   // context is still alive.
   EXPECT_TRUE(loop.WaitFor([&] {
      return db.References() == 1 && loop.Registrations() == 0 && loop.References() == 0;
   }));
}

TEST(ArdbThreads, AFreeRacingADelivery) {
   constexpr int kRounds = 300;
   Database db(kSchema);
   PollLoop loop;
   Context writer(db);
   std::atomic<int> delivered{0};
   // Declared outside the rounds, so the client data outlives the context of each round.
   struct Data {
      std::atomic<int>* delivered;
   } data{&delivered};
   for (int round = 0; round < kRounds; round++) {
      ArdbCtx* context = nullptr;
      ASSERT_EQ(Ardb_AllocCtx(db, 0, nullptr, &context), ARDB_OK);
      // The unary plus turns the lambda into a plain function pointer, which reinterpret_cast can
      // convert to an integer.
      Ardb_SetCtxParam(
          context, ARDB_PARAM_UPDATE_FN,
          reinterpret_cast<uintptr_t>(+[](void* clientData, void*, ArdbUpdateInfo*, ArdbCtx* ctx) {
             // Works on the context while its owner frees it.
             char value[16];
             Ardb_GetWithLength(ctx, "/t/shared/", value, sizeof value);
             static_cast<Data*>(clientData)->delivered->fetch_add(1);
          }));
      Ardb_SetCtxParam(context, ARDB_PARAM_CLIENT_DATA, reinterpret_cast<uintptr_t>(&data));
      ASSERT_EQ(Ardb_RegisterCallback(context, "/t/shared/", 0, 0), ARDB_OK);
      // Set before the write below, so the delivery happens on the loop's thread and can overlap
      // the free on this one.
      ASSERT_EQ(Ardb_SetCtxPoll(context, loop.Poll()), ARDB_OK);
      ASSERT_EQ(Ardb_Set(writer, "/t/shared/", std::to_string(round).c_str()), ARDB_OK);
      // Giving up the processor in every third round varies the gap between commit and free, so
      // the free can come before, during or after the delivery.
      if (round % 3 == 0) {
         std::this_thread::yield();
      }
      Ardb_FreeCtx(context);
   }
   // Each context was freed once: every reference came back, and no entry
   // is left with the poll.
   EXPECT_TRUE(loop.WaitFor([&] {
      return db.References() == 2 && loop.Registrations() == 0 && loop.References() == 0;
   }));
   // One write per round allows at most one delivery per context; there are fewer when a free
   // comes first, so only the upper limit is checked.
   EXPECT_LE(delivered.load(), kRounds);
}

}  // namespace
