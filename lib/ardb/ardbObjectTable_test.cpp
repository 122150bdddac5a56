#include "lib/ardb/ardbObjectTable.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

TEST(ArdbObjectTable, IdsAreIssuedInTurnAndFound) {
   int before = RankLock_CountByName("objectTableLock");
   ArdbObjectTable* table = ArdbObjectTable_Create();
   ASSERT_NE(table, nullptr);
   EXPECT_EQ(RankLock_CountByName("objectTableLock"), before + 1);
   int objects[3];
   uint32_t ids[3];
   ArdbObjectTable_Lock(table);
   for (int i = 0; i < 3; i++) {
      ASSERT_TRUE(ArdbObjectTable_Add(table, &objects[i], &ids[i]));
      EXPECT_EQ(ids[i], static_cast<uint32_t>(i + 1));
   }
   EXPECT_EQ(ArdbObjectTable_Find(table, 2), &objects[1]);
   EXPECT_TRUE(ArdbObjectTable_Remove(table, 2));
   EXPECT_FALSE(ArdbObjectTable_Remove(table, 2));
   EXPECT_EQ(ArdbObjectTable_Find(table, 2), nullptr);
   EXPECT_EQ(ArdbObjectTable_Find(table, 0), nullptr);
   // A freed id is not reused before the counter comes round again.
   uint32_t id;
   ASSERT_TRUE(ArdbObjectTable_Add(table, &objects[1], &id));
   EXPECT_EQ(id, 4u);
   ArdbObjectTable_Unlock(table);
   ArdbObjectTable_Destroy(table);
   EXPECT_EQ(RankLock_CountByName("objectTableLock"), before);
   EXPECT_EQ(ArdbObjectTable_Find(nullptr, 1), nullptr);
}

TEST(ArdbObjectTable, IdsWrapPastZeroAndSkipThoseInUse) {
   ArdbObjectTable* table = ArdbObjectTable_Create();
   ASSERT_NE(table, nullptr);
   int object;
   uint32_t id;
   ArdbObjectTable_Lock(table);
   table->lastId = 0xFFFFFFFE;
   ASSERT_TRUE(ArdbObjectTable_Add(table, &object, &id));
   EXPECT_EQ(id, 0xFFFFFFFFu);
   ASSERT_TRUE(ArdbObjectTable_Add(table, &object, &id));
   EXPECT_EQ(id, 1u);  // 0 is never an id
   ASSERT_TRUE(ArdbObjectTable_Add(table, &object, &id));
   EXPECT_EQ(id, 2u);
   // Round again: 0xFFFFFFFF, 1 and 2 are still in use.
   table->lastId = 0xFFFFFFFE;
   ASSERT_TRUE(ArdbObjectTable_Add(table, &object, &id));
   EXPECT_EQ(id, 3u);
   EXPECT_EQ(ArdbObjectTable_Find(table, 0xFFFFFFFF), &object);
   ArdbObjectTable_Unlock(table);
   ArdbObjectTable_Destroy(table);
}

TEST(ArdbObjectTable, ThreadsTakingTheLockGetDistinctIds) {
   ArdbObjectTable* table = ArdbObjectTable_Create();
   ASSERT_NE(table, nullptr);
   constexpr int kThreads = 4;
   constexpr int kEach = 500;
   std::vector<std::vector<uint32_t>> issued(kThreads);
   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([&, t] {
         for (int i = 0; i < kEach; i++) {
            uint32_t id = 0;
            ArdbObjectTable_Lock(table);
            bool added = ArdbObjectTable_Add(table, &issued[t], &id);
            // Every other id goes again at once, so removals interleave too.
            if (added && i % 2 == 1) {
               ArdbObjectTable_Remove(table, id);
            }
            ArdbObjectTable_Unlock(table);
            if (added) {
               issued[t].push_back(id);
            }
         }
      });
   }
   for (std::thread& thread : threads) {
      thread.join();
   }
   std::set<uint32_t> all;
   for (const auto& ids : issued) {
      ASSERT_EQ(ids.size(), static_cast<size_t>(kEach));
      all.insert(ids.begin(), ids.end());
   }
   EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
   EXPECT_EQ(table->lastId, static_cast<uint32_t>(kThreads * kEach));
   ArdbObjectTable_Destroy(table);
}

}  // namespace
