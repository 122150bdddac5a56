/*
 * Exercises the table through its public functions: bucket folding, key comparison, value release,
 * key copies, iteration and the lock-free paths. Small numbers cast to pointers often serve as
 * keys and values, and RecordFree notes which values the table releases. The threaded tests join
 * their threads before they check the totals and free the table.
 */
#include "lib/misc/hashTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Released values in the order of their release. It is shared by the whole process, so a test that
// uses it clears it first.
std::vector<void*> freed;

void RecordFree(void* value) {
   freed.push_back(value);
}

// The result is only compared, never dereferenced, so a table holding such values must not use
// free as its release function.
void* Value(uintptr_t n) {
   return (void*)n;
}

// The call runs in a child process, because the panic is expected to end it; the text is matched
// against the child's error output.
TEST(HashTableDeathTest, RefusesCountsThatAreNotPowersOfTwo) {
   EXPECT_DEATH(HashTable_Alloc(100, HT_KEY_STRING, nullptr),
                "HashTable_Alloc only takes powers of 2 \n");
}

TEST(HashTable, FoldsEveryBitIntoTheIndex) {
   // Two buckets leave one index bit, so the fold has to run many times and must still end below
   // 2.
   HashTable* table = HashTable_Alloc(2, HT_KEY_STRING, nullptr);
   for (const char* key : {"a", "b", "hello", "a much longer key with many bytes"}) {
      EXPECT_LT(HashTable_BucketOf(table, key), 2u);
   }
   EXPECT_EQ(0u, HashTable_BucketOf(table, ""));
   HashTable_Free(table);

   // "a" hashes to rotl(0x61, 5) = 0xC20, folded into 256 buckets.
   table = HashTable_Alloc(256, HT_KEY_STRING, nullptr);
   // 0x20 ^ 0x0C = 0x2C is already below 256, so a single fold is enough.
   EXPECT_EQ((0xC20u & 0xFF) ^ (0xC20u >> 8), HashTable_BucketOf(table, "a"));
   HashTable_Free(table);
}

TEST(HashTable, CaseRulesOfTheKeyTypes) {
   HashTable* exact = HashTable_Alloc(16, HT_KEY_STRING, nullptr);
   HashTable* blind = HashTable_Alloc(16, HT_KEY_STRING_NOCASE, nullptr);
   EXPECT_TRUE(HashTable_Insert(exact, "ABC", Value(1)));
   EXPECT_TRUE(HashTable_Insert(exact, "abc", Value(2)));
   EXPECT_TRUE(HashTable_Insert(blind, "ABC", Value(1)));
   // The refused insertion leaves the first value in place, which the lookup with a third spelling
   // confirms.
   EXPECT_FALSE(HashTable_Insert(blind, "abc", Value(2)));
   void* value = nullptr;
   EXPECT_TRUE(HashTable_Lookup(blind, "aBc", &value));
   EXPECT_EQ(Value(1), value);
   EXPECT_EQ(2u, HashTable_GetNumElements(exact));
   HashTable_Free(exact);
   HashTable_Free(blind);
}

TEST(HashTable, InsertPutReplaceAndDelete) {
   freed.clear();
   HashTable* table = HashTable_Alloc(64, HT_KEY_POINTER, RecordFree);
   EXPECT_TRUE(HashTable_Insert(table, Value(7), Value(70)));
   EXPECT_FALSE(HashTable_Insert(table, Value(7), Value(71)));
   // Key 7 exists, so its stored value comes back and 72 is not kept; key 8 is new, so the passed
   // value itself comes back.
   EXPECT_EQ(Value(70), HashTable_LookupOrInsert(table, Value(7), Value(72)));
   EXPECT_EQ(Value(80), HashTable_LookupOrInsert(table, Value(8), Value(80)));

   EXPECT_FALSE(HashTable_Put(table, Value(9), Value(90)));
   EXPECT_TRUE(freed.empty());
   EXPECT_TRUE(HashTable_Put(table, Value(9), Value(91)));
   EXPECT_EQ(std::vector<void*>{Value(90)}, freed);

   // 90 was replaced by 91 above, so the outdated expectation fails and nothing is released.
   EXPECT_FALSE(HashTable_ReplaceIfValue(table, Value(9), Value(90), Value(92)));
   EXPECT_TRUE(HashTable_ReplaceIfValue(table, Value(9), Value(91), Value(92)));
   EXPECT_EQ(Value(91), freed.back());

   void* out = nullptr;
   size_t before = freed.size();
   // The value is handed out through the pointer, so the release function must not see it; the
   // unchanged count of freed values shows this.
   EXPECT_TRUE(HashTableLookupOrDelete(table, Value(9), &out));
   EXPECT_EQ(Value(92), out);
   EXPECT_EQ(before, freed.size());
   EXPECT_TRUE(HashTable_Delete(table, Value(8)));
   EXPECT_EQ(Value(80), freed.back());
   EXPECT_FALSE(HashTable_Delete(table, Value(8)));
   // Keys 7, 8 and 9 were added, and 8 and 9 deleted. Only 7 with its value 70 is left for the
   // clearing below.
   EXPECT_EQ(1u, HashTable_GetNumElements(table));
   HashTable_Clear(table);
   EXPECT_EQ(Value(70), freed.back());
   EXPECT_FALSE(HashTable_Lookup(table, Value(7), nullptr));
   HashTable_Free(table);
}

TEST(HashTable, CopiedKeysBelongToTheTable) {
   HashTable* table = HashTable_Alloc(8, HT_KEY_STRING | HT_COPY_KEY, nullptr);
   char key[] = "name";
   EXPECT_TRUE(HashTable_Insert(table, key, Value(1)));
   // Overwrites the caller's array. The lookup of the old text succeeds only if the table compares
   // with its own copy.
   strcpy(key, "gone");
   EXPECT_TRUE(HashTable_Lookup(table, "name", nullptr));
   EXPECT_TRUE(HashTable_Delete(table, "name"));
   EXPECT_TRUE(HashTable_Insert(table, "other", Value(2)));
   HashTable_Free(table);  // leak checkers see the copies released
}

TEST(HashTable, ForEachStopsAtTheFirstNonzeroResult) {
   HashTable* table = HashTable_Alloc(4, HT_KEY_POINTER, nullptr);
   // Twenty keys in four buckets force chains, so the walk has to follow next pointers as well as
   // buckets.
   for (uintptr_t i = 1; i <= 20; i++) {
      HashTable_Insert(table, Value(i), Value(i * 10));
   }
   int visited = 0;
   auto count = [](const void*, void*, void* data) {
      (*(int*)data)++;
      return 0;
   };
   EXPECT_EQ(0, HashTable_ForEach(table, count, &visited));
   EXPECT_EQ(20, visited);
   auto find = [](const void* key, void* value, void*) {
      return key == (void*)(uintptr_t)13 ? (int)(uintptr_t)value : 0;
   };
   // Key 13 carries 130, and the callback returns that value as its nonzero result, which ends the
   // walk and is passed on.
   EXPECT_EQ(130, HashTable_ForEach(table, find, nullptr));
   HashTable_Free(table);
}

TEST(HashTable, AtomicInsertionsOfOneKeyAgree) {
   // Repeated because the timing of the race differs from round to round.
   for (int round = 0; round < 50; round++) {
      HashTable* table = HashTable_Alloc(64, HT_KEY_STRING | HT_ATOMIC, nullptr);
      std::atomic<int> added{0};
      void* seen[8];
      std::vector<std::thread> threads;
      for (int t = 0; t < 8; t++) {
         threads.emplace_back([&, t] {
            if (HashTable_Insert(table, "shared", Value((uintptr_t)t + 1))) {
               added++;
            }
            // Runs after this thread's own attempt, so the key exists by then whoever won. Each
            // thread offers a different value, so equal results mean that they found the same
            // entry.
            HashTable_Lookup(table, "shared", &seen[t]);
         });
      }
      for (auto& thread : threads) {
         thread.join();
      }
      EXPECT_EQ(1, added.load());
      for (int t = 1; t < 8; t++) {
         EXPECT_EQ(seen[0], seen[t]);
      }
      HashTable_Free(table);
   }
}

TEST(HashTable, AtomicManyKeysFromManyThreads) {
   HashTable* table = HashTable_Alloc(128, HT_KEY_POINTER | HT_ATOMIC, nullptr);
   std::vector<std::thread> threads;
   for (int t = 0; t < 6; t++) {
      threads.emplace_back([table, t] {
         for (uintptr_t i = 0; i < 2000; i++) {
            // i * 6 + t + 1 gives each thread its own keys, together 1 to 12000 without repeats.
            // With 128 buckets that is about 94 entries per chain, so threads often compete for
            // the same head.
            HashTable_Insert(table, Value(i * 6 + (uintptr_t)t + 1), Value(i));
            void* value = nullptr;
            EXPECT_TRUE(HashTable_Lookup(table, Value(i * 6 + (uintptr_t)t + 1), &value));
         }
      });
   }
   for (auto& thread : threads) {
      thread.join();
   }
   EXPECT_EQ(12000u, HashTable_GetNumElements(table));
   HashTable_Free(table);
}

// A lock-free reader keeps using the value it looked up while another thread
// replaces it; the old value stays alive until the table is freed.
TEST(HashTable, AtomicReplacementKeepsValuesReadersHold) {
   // The values are heap copies released with free, so a value released too early would be read
   // after its memory is gone.
   HashTable* table = HashTable_Alloc(16, HT_KEY_STRING | HT_ATOMIC, free);
   HashTable_Insert(table, "key", strdup("first value"));
   void* held = nullptr;
   ASSERT_TRUE(HashTable_Lookup(table, "key", &held));
   std::thread writer([table] {
      for (int i = 0; i < 100; i++) {
         HashTable_Put(table, "key", strdup("replacement"));
      }
   });
   std::thread reader([table] {
      for (int i = 0; i < 1000; i++) {
         void* value = nullptr;
         HashTable_Lookup(table, "key", &value);
         EXPECT_TRUE(strcmp((char*)value, "first value") == 0 ||
                     strcmp((char*)value, "replacement") == 0);
      }
   });
   writer.join();
   reader.join();
   EXPECT_STREQ("first value", (char*)held);  // still readable after 100 replacements
   void* current = nullptr;
   void* expected = nullptr;
   HashTable_Lookup(table, "key", &expected);
   // The expected pointer is the current value, so the exchange succeeds. The replaced text is
   // only retired, which is why it can still be read on the next line.
   EXPECT_TRUE(HashTable_ReplaceIfValue(table, "key", expected, strdup("last")));
   EXPECT_STREQ("replacement", (char*)expected);
   HashTable_Lookup(table, "key", &current);
   EXPECT_STREQ("last", (char*)current);
   // Releases "last" from its entry and 101 retired texts: the first value and the 100
   // replacements.
   HashTable_Free(table);
}

TEST(HashTable, AllocOnceMakesOneTableUnderARace) {
   static HashTable* shared = nullptr;
   // Sized in advance, so each thread writes its own element and the vector never moves.
   std::vector<HashTable*> results(8);
   std::vector<std::thread> threads;
   for (int t = 0; t < 8; t++) {
      threads.emplace_back([&results, t] {
         results[t] = HashTable_AllocOnce(&shared, 64, HT_KEY_POINTER | HT_ATOMIC, nullptr);
      });
   }
   for (auto& thread : threads) {
      thread.join();
   }
   for (HashTable* table : results) {
      EXPECT_EQ(results[0], table);
   }
   HashTable_Free(shared);
}

}  // namespace
