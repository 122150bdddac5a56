/*
 * Exercises the database layer through its C-style calls, from creation and teardown to handles,
 * hooks, the tuple store and schema walks. Apply writes one tuple under the database lock, while
 * Snapshot and SchemaPaths read the stores back through ArdbDbEnumerate, so a test can compare
 * whole contents before and after a call. Tests of ownership and of failed allocations draw from a
 * CountingHeap, whose Live count shows what is still held and whose FailAfter sets how many
 * allocations succeed. Further handles are built on a record's heap offset rather than its
 * address, which is how threads and a moved heap reach the same data.
 */
#include "lib/ardb/ardbDb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "lib/ardb/ardbCtx.h"
#include "lib/ardb/ardbDbSchema.h"
#include "lib/ardb/ardbPathIndex.h"
#include "lib/ardb/ardbResult.h"
#include "lib/ardb/ardbDbTesting.h"
#include "lib/ardb/ardbHeapTesting.h"
#include "lib/ardb/wqpool.h"
#include "lib/lock/rankLock.h"
#include "lib/log/log.h"
#include "testing/deathTest.h"

namespace {

using ArdbTesting::CountingHeap;

using Stored = ArdbTesting::StoredTuple;
using Tuples = ArdbTesting::TupleMap;

Tuples Snapshot(ArdbDb* db, const char* directory = "/") { return ArdbTesting::Tuples(db, directory); }

// Keeps the paths in visiting order, which the enumeration test compares directly.
std::vector<std::string> SchemaPaths(ArdbDb* db, const char* directory) {
   std::vector<std::string> paths;
   ArdbDbEnumerate(
       db, directory, ARDB_STORE_SCHEMA,
       [](void* argument, const char*, const char* path, void*) -> int32_t {
          // The callback captures nothing, so the vector reaches it through the untyped argument.
          static_cast<std::vector<std::string>*>(argument)->push_back(path);
          // Zero continues the walk; the enumeration test returns -1 to end one early.
          return 0;
       },
       &paths);
   return paths;
}

// Holds the lock for the whole update. Code that already has it, like the thread test, calls
// ArdbDbApplyUpdate itself.
int32_t Apply(ArdbDb* db, int32_t action, const char* path, uint64_t seq, const char* value) {
   ArdbDbLock(db);
   int32_t result = ArdbDbApplyUpdate(db, action, path, seq, value);
   ArdbDbUnlock(db);
   return result;
}

TEST(ArdbDb, NewDatabaseHasRootSchemaDeclaredTreeAndNothingElse) {
   // Counts are taken first and compared as differences, so locks of the same name that already
   // exist do not disturb the result.
   int locks = RankLock_CountByName("ardbDbLock");
   int poolLocks = RankLock_CountByName("ardbWqpoolLock");
   ArdbDb* db = nullptr;
   ASSERT_EQ(Ardb_AllocDb(&db), ARDB_OK);
   ASSERT_NE(db, nullptr);
   ArdbDbRecord* record = db->record;
   EXPECT_EQ(record->refCount, 1);
   EXPECT_EQ(record->commitMode, 1);
   EXPECT_EQ(db->handleId, 0);
   // The new handle took id 0 from this counter, so the next handle gets 1.
   EXPECT_EQ(record->nextHandleId, 1u);
   EXPECT_EQ(db->owned, 1);
   EXPECT_EQ(ArdbDbGetHooks(db), nullptr);
   EXPECT_EQ(record->name, 0u);
   EXPECT_EQ(record->traceLevel, 0);
   EXPECT_EQ(record->contextStates, 0u);
   EXPECT_EQ(RankLock_CountByName("ardbDbLock"), locks + 1);
   EXPECT_EQ(RankLock_CountByName("ardbWqpoolLock"), poolLocks + 1);

   EXPECT_TRUE(Snapshot(db).empty());
   std::vector<std::string> schema = SchemaPaths(db, "/");
   // The count includes the root entry, so 100 entries lie below "/".
   ASSERT_EQ(schema.size(), 101u);
   EXPECT_EQ(schema.front(), "/");
   ArdbSchemaInfo root;
   ASSERT_EQ(Ardb_GetSchemaInfo(db, "/", &root), ARDB_OK);
   EXPECT_EQ(root.permissions, 1u);
   EXPECT_EQ(root.type, ARDB_TYPE_NODE);
   Ardb_FreeSchemaInfo(db, &root);

   // The callback index: '/' separated, no default value, child arrays of
   // 10 growing by 10, only its root.
   auto* index = ArdbHeap_At<ArdbPathIndexDesc>(&db->heap, record->callbackIndex);
   ASSERT_NE(index, nullptr);
   EXPECT_EQ(index->separator, '/');
   EXPECT_EQ(index->defaultValue, 0u);
   EXPECT_EQ(index->initialCapacity, 10u);
   EXPECT_EQ(index->step, 10u);
   EXPECT_EQ(index->nodeCount, 1u);
   EXPECT_NE(record->wqpool, 0u);
   for (uint64_t tree : {record->tuples, record->schema, record->xrefs, record->subscriptions,
                         record->connections}) {
      // Offset 0 means no block, so each container must have been allocated by now.
      EXPECT_NE(tree, 0u);
   }

   EXPECT_EQ(ArdbDbRelease(db), 0);
   EXPECT_EQ(RankLock_CountByName("ardbDbLock"), locks);
   EXPECT_EQ(RankLock_CountByName("ardbWqpoolLock"), poolLocks);
}

TEST(ArdbDb, ReleaseDestroysOnlyWithTheLastReference) {
   CountingHeap heap;
   ArdbDb* db = nullptr;
   ASSERT_EQ(ArdbDbAlloc(heap.Heap(), "config", &db), ARDB_OK);
   EXPECT_STREQ(ArdbHeap_At<const char>(&db->heap, db->record->name), "config");
   auto* pool = ArdbHeap_At<ArdbWqpool>(&db->heap, db->record->wqpool);
   EXPECT_STREQ(ArdbHeap_At<const char>(&db->heap, pool->name), "config");
   ASSERT_EQ(Apply(db, ARDB_ACTION_SET, "/db/connection/#1/tag/", 1, "t"), ARDB_OK);
   // Taken after the tuple is stored, so the later comparison would also notice a tuple freed too
   // early.
   long blocks = heap.Live();

   EXPECT_EQ(ArdbDbAddRef(db), 2);
   EXPECT_EQ(ArdbDbRelease(db), 1);
   EXPECT_EQ(heap.Live(), blocks);
   EXPECT_EQ(SchemaPaths(db, "/").size(), 101u);
   EXPECT_EQ(Snapshot(db).size(), 1u);

   // The last one frees everything, the owned handle included.
   EXPECT_EQ(ArdbDbRelease(db), 0);
   EXPECT_EQ(heap.Live(), 0);
}

TEST(ArdbDb, FailedCreationLeavesNothing) {
   // Every allocation of the creation fails in turn; each failure is
   // reported with its code and frees what was made.
   CountingHeap heap;
   std::vector<std::string> lines;
   // The log callback captures nothing and can reach the local vector only through a static
   // pointer.
   static std::vector<std::string>* collected;
   collected = &lines;
   Log_SetOutputFunction([](int, const char* line) { collected->emplace_back(line); });
   int locks = RankLock_CountByName("ardbDbLock");
   // Raises the number of permitted allocations by one each round. If creation needs N, rounds 0
   // to N-1 fail at successive places and round N succeeds and ends the loop.
   for (long allowed = 0;; allowed++) {
      heap.FailAfter(allowed);
      // Starts as a non-null dummy, so the null check below proves that a failed creation writes
      // the output itself.
      ArdbDb* db = reinterpret_cast<ArdbDb*>(1);
      int32_t result = ArdbDbAlloc(heap.Heap(), "n", &db);
      // Lifts the limit before anything else runs, so only the creation meets failures.
      heap.FailAfter(-1);
      if (result == ARDB_OK) {
         EXPECT_EQ(ArdbDbRelease(db), 0);
         break;
      }
      ASSERT_EQ(result, ARDB_E_NO_MEMORY) << allowed;
      ASSERT_EQ(db, nullptr);
      ASSERT_EQ(heap.Live(), 0) << allowed;
      ASSERT_EQ(RankLock_CountByName("ardbDbLock"), locks);
   }
   // Detaches the collector before the vector it points to goes out of scope.
   Log_SetOutputFunction(nullptr);
   EXPECT_EQ(heap.Live(), 0);
   // A failure inside the declaration names its source position.
   bool declarationError = false;
   for (const std::string& line : lines) {
      // A result of 0 from find ties the name to the start of the line. The source line number
      // between the two parts is left open.
      declarationError |= line.find("lib/ardb/ardbDbDeclSchema:") == 0 &&
                          line.find(": Schema declaration error: -7, Not enough memory\n") !=
                              std::string::npos;
   }
   EXPECT_TRUE(declarationError);
}

// Hooks that record their calls.
struct RecordingHooks {
   // Must stay the first member: Of casts the table's address straight back to the whole object.
   ArdbDbHooks table{};
   std::vector<std::string> calls;

   RecordingHooks() {
      table.Attach = [](ArdbDbHooks* h) { Of(h)->calls.push_back("attach"); };
      table.Destroy = [](ArdbDbHooks* h) { Of(h)->calls.push_back("destroy"); };
      table.Lock = [](ArdbDbHooks* h, int32_t take) {
         Of(h)->calls.push_back(take ? "lock" : "unlock");
      };
   }
   static RecordingHooks* Of(ArdbDbHooks* h) { return reinterpret_cast<RecordingHooks*>(h); }
};

TEST(ArdbDb, HandlesShareTheRecordAndCallTheirHooksInOrder) {
   ArdbDb* db = nullptr;
   ASSERT_EQ(Ardb_AllocDb(&db), ARDB_OK);
   // A record is named by its heap offset, which a new handle resolves against its own heap table.
   uint64_t record = ArdbHeap_Offset(&db->heap, db->record);

   RecordingHooks hooks;
   ArdbDb second;
   // This handle lives on the stack, unlike the one from Ardb_AllocDb, whose owned flag is 1.
   ArdbDbInitHandle(&second, &db->heap, &hooks.table, record, false);
   EXPECT_EQ(second.record, db->record);
   EXPECT_EQ(second.handleId, 1);
   EXPECT_EQ(db->record->refCount, 2);
   EXPECT_EQ(ArdbDbGetHooks(&second), &hooks.table);

   // The hook lock is taken before and released after the database lock,
   // which is recursive.
   ArdbDbLock(&second);
   ArdbDbLock(&second);
   ArdbDbUnlock(&second);
   ArdbDbUnlock(&second);
   // The hook runs at every level of the recursive lock, not just the outermost, hence two of
   // each.
   EXPECT_EQ(hooks.calls, (std::vector<std::string>{"attach", "lock", "lock", "unlock", "unlock"}));

   // Freeing the handle gives up the hooks once, then its reference.
   hooks.calls.clear();
   ArdbDbFreeHandle(&second);
   EXPECT_EQ(hooks.calls, std::vector<std::string>{"destroy"});
   EXPECT_EQ(db->record->refCount, 1);

   // A last release through a handle with hooks: lock, unlock, destroy.
   RecordingHooks last;
   ArdbDb third;
   ArdbDbInitHandle(&third, &db->heap, &last.table, record, false);
   // Ids are not reused: the second handle had 1 and is already gone, yet this one gets 2.
   EXPECT_EQ(third.handleId, 2);
   EXPECT_EQ(ArdbDbRelease(db), 1);  // the owned handle is now only a handle
   // Drops the "attach" recorded at initialisation, leaving only the calls of the release.
   last.calls.clear();
   EXPECT_EQ(ArdbDbRelease(&third), 0);
   EXPECT_EQ(last.calls, (std::vector<std::string>{"lock", "unlock", "destroy"}));
   EXPECT_EQ(third.record, nullptr);
   EXPECT_EQ(ArdbDbGetHooks(&third), nullptr);
   // The owned handle outlived its record: free it as its creator would.
   ArdbHeap heapTable = db->heap;
   // Free gets a copy of the heap table because the original sits inside the block being freed.
   heapTable.Free(&heapTable, db);
}

TEST(ArdbDbDeathTest, HooksReplacedWhileLockingEndTheProcess) {
   // Static, as the hook below captures nothing and still has to reach both objects.
   static ArdbDbHooks other{};
   static ArdbDb* victim;
   ArdbDbHooks swapping{};
   swapping.Lock = [](ArdbDbHooks*, int32_t take) {
      if (take) {
         // Swaps the table in the middle of ArdbDbLock, which must notice that the hooks it called
         // are no longer the handle's.
         victim->hooks = &other;
      }
   };
   // The statement runs in a child process, so the database is created there and the parent has
   // nothing to release.
   EXPECT_DEATH(
       {
          ArdbDb* db;
          Ardb_AllocDb(&db);
          victim = db;
          db->hooks = &swapping;
          ArdbDbLock(db);
       },
       "NOT_IMPLEMENTED lib/ardb/ardbDb:[0-9]+");
}

TEST(ArdbDb, TupleStoreAppliesUpdates) {
   ArdbDb* db = nullptr;
   ASSERT_EQ(Ardb_AllocDb(&db), ARDB_OK);
   auto fill = [&] {
      // "/a/#30/x/" and "/ab/" are near misses: they share leading characters with "/a/#3/" and
      // "/a/" but lie outside those subtrees.
      for (const char* path : {"/a/", "/a/b/", "/a/b/c/", "/a/#3/", "/a/#3/x/", "/a/#30/x/", "/ab/"}) {
         ASSERT_EQ(Apply(db, ARDB_ACTION_SET, path, 4, "v"), ARDB_OK);
      }
      ASSERT_EQ(Apply(db, ARDB_ACTION_UNSET, "/a/m/", 5, nullptr), ARDB_OK);  // a marker
   };
   const struct {
      const char* name;
      int32_t action;
      const char* path;
      uint64_t seq;
      const char* value;
      int32_t result;
      Tuples changed;  // entries to change (seq 0 with empty value: erased)
   } cases[] = {
       {"unset of an element erases its subtree", ARDB_ACTION_UNSET, "/a/#3/", 7, nullptr, ARDB_OK,
        {{"/a/#3/", {}}, {"/a/#3/x/", {}}}},
       {"unset of a plain path leaves a marker", ARDB_ACTION_UNSET, "/a/b/", 7, nullptr, ARDB_OK,
        {{"/a/b/", {"(none)", 7, false}}}},
       {"unset numbered 0 resets the set tuples and drops markers", ARDB_ACTION_UNSET, "/a/", 0,
        nullptr, ARDB_OK,
        {{"/a/", {"v", 0, true}},
         {"/a/b/", {"v", 0, true}},
         {"/a/b/c/", {"v", 0, true}},
         {"/a/#3/", {"v", 0, true}},
         {"/a/#3/x/", {"v", 0, true}},
         {"/a/#30/x/", {"v", 0, true}},
         {"/a/m/", {}}}},
       {"set with an empty value keeps no text", ARDB_ACTION_SET, "/a/b/", 9, "", ARDB_OK,
        {{"/a/b/", {"(none)", 9, true}}}},
       {"set replaces value and number", ARDB_ACTION_SET, "/a/", 5, "w", ARDB_OK,
        {{"/a/", {"w", 5, true}}}},
       {"set of a marker makes it a value", ARDB_ACTION_SET, "/a/m/", 6, "x", ARDB_OK,
        {{"/a/m/", {"x", 6, true}}}},
       {"set of a new path", ARDB_ACTION_SET, "/n/", 1, "y", ARDB_OK, {{"/n/", {"y", 1, true}}}},
       {"read changes nothing", ARDB_ACTION_READ, "/a/", 9, "z", ARDB_FALSE, {}},
   };
   // Each case starts from the same eight tuples. In the first, unsetting "/a/#3/" removes that
   // path and "/a/#3/x/", so six remain, "/a/#30/x/" among them.
   for (const auto& c : cases) {
      fill();
      Tuples expected = Snapshot(db);
      for (const auto& [path, stored] : c.changed) {
         // No stored tuple looks like this, because a snapshot shows missing text as "(none)". A
         // reset tuple has number 0 but keeps its value "v", so it is not mistaken for an erased
         // one.
         if (stored.seq == 0 && stored.value.empty()) {
            expected.erase(path);
         } else {
            expected[path] = stored;
         }
      }
      EXPECT_EQ(Apply(db, c.action, c.path, c.seq, c.value), c.result) << c.name;
      EXPECT_EQ(Snapshot(db), expected) << c.name;
      ArdbDbLock(db);
      // Removes markers as well as values, so the next fill starts from an empty store.
      ArdbDbUnsetTree(db, "/");
      ArdbDbUnlock(db);
      EXPECT_TRUE(Snapshot(db).empty());
   }
   ArdbDbRelease(db);
}

TEST(ArdbDb, TupleAllocationFailuresChangeNothing) {
   CountingHeap heap;
   ArdbDb* db = nullptr;
   ASSERT_EQ(ArdbDbAlloc(heap.Heap(), nullptr, &db), ARDB_OK);
   ASSERT_EQ(Apply(db, ARDB_ACTION_SET, "/a/", 1, "old"), ARDB_OK);
   Tuples before = Snapshot(db);
   long blocks = heap.Live();
   // Replacing a value needs only its copy.
   heap.FailAfter(0);
   // The copy has to be made before the old value is given up; otherwise the failure would lose
   // "old" or its number 1.
   EXPECT_EQ(Apply(db, ARDB_ACTION_SET, "/a/", 2, "new"), ARDB_E_NO_MEMORY);
   heap.FailAfter(-1);
   EXPECT_EQ(Snapshot(db), before);
   // A new tuple needs the value copy, the record, the key and the node.
   for (long allowed = 0;; allowed++) {
      heap.FailAfter(allowed);
      int32_t result = Apply(db, ARDB_ACTION_SET, "/b/", 1, "new");
      heap.FailAfter(-1);
      if (result == ARDB_OK) {
         // Four blocks are needed, so rounds 0 to 3 fail and round 4 is the first to succeed.
         EXPECT_EQ(allowed, 4);
         break;
      }
      EXPECT_EQ(result, ARDB_E_NO_MEMORY);
      EXPECT_EQ(Snapshot(db), before) << allowed;
      // Catches partial work: in round 3 three blocks were already made, and all of them must be
      // gone again.
      EXPECT_EQ(heap.Live(), blocks) << allowed;
   }
   ArdbDbRelease(db);
   EXPECT_EQ(heap.Live(), 0);
}

TEST(ArdbDb, EnumerationVisitsOneSubtreeInOrderAndStopsWhenAsked) {
   ArdbDb* db = nullptr;
   ASSERT_EQ(Ardb_AllocDb(&db), ARDB_OK);
   EXPECT_EQ(SchemaPaths(db, "/db/connection/#/type/sub/mountState/val/"),
             (std::vector<std::string>{"/db/connection/#/type/sub/mountState/val/",
                                       "/db/connection/#/type/sub/mountState/val/path/",
                                       "/db/connection/#/type/sub/mountState/val/path/#/",
                                       "/db/connection/#/type/sub/mountState/val/path/#/doUnset/",
                                       "/db/connection/#/type/sub/mountState/val/path/#/local/",
                                       "/db/connection/#/type/sub/mountState/val/path/#/present/",
                                       "/db/connection/#/type/sub/mountState/val/path/#/remote/"}));
   // A directory matches only its own subtree, not a longer sibling name.
   for (const char* path : {"/x/", "/x/y/", "/xy/", "/x\xC3/"}) {
      ASSERT_EQ(Apply(db, ARDB_ACTION_SET, path, 1, "v"), ARDB_OK);
   }
   Tuples below = Snapshot(db, "/x/");
   EXPECT_EQ(below.size(), 2u);
   EXPECT_TRUE(below.count("/x/y/"));

   int calls = 0;
   ArdbDbEnumerate(
       db, "/", ARDB_STORE_SCHEMA,
       [](void* argument, const char* directory, const char*, void*) -> int32_t {
          EXPECT_STREQ(directory, "/");
          // Calls one and two return 0 and the third returns -1, so the count stays at 3 although
          // the schema has far more entries.
          return ++*static_cast<int*>(argument) == 3 ? -1 : 0;
       },
       &calls);
   EXPECT_EQ(calls, 3);
   ArdbDbRelease(db);
}

TEST(ArdbDb, PendingRecordFreesItsValue) {
   CountingHeap heap;
   ArdbHeap* table = heap.Heap();
   // Zeroed memory leaves every field but the value set below at 0.
   auto* pending = static_cast<ArdbPending*>(table->Calloc(table, 1, sizeof(ArdbPending)));
   pending->value = ArdbHeap_Offset(table, ArdbDbStrDup(table, "value"));
   ArdbDbFreePending(table, ArdbHeap_Offset(table, pending));
   // A zero offset must be ignored.
   ArdbDbFreePending(table, 0);
   EXPECT_EQ(heap.Live(), 0);
}

TEST(ArdbDb, DatabaseWorksWhereverItsHeapIsMapped) {
   // Made in one arena, used from a copy of its bytes at another address
   // while the original is overwritten: nothing in the heap is an address.
   ArdbTesting::ArenaHeap original(1 << 20);
   ArdbDb* db = nullptr;
   ASSERT_EQ(ArdbDbAlloc(original.Heap(), "moved", &db), ARDB_OK);
   ASSERT_EQ(Apply(db, ARDB_ACTION_SET, "/db/connection/#1/tag/", 3, "t"), ARDB_OK);
   // Read before Poison, because db itself is allocated in the arena that gets overwritten.
   uint64_t record = ArdbHeap_Offset(original.Heap(), db->record);

   ArdbTesting::ArenaHeap copy(original);
   original.Poison();
   ArdbDb moved;
   ArdbDbInitHandle(&moved, copy.Heap(), nullptr, record, false);
   // The copied bytes already hold a count of 1 for the original handle; this handle adds the
   // second.
   EXPECT_EQ(moved.record->refCount, 2);
   EXPECT_STREQ(ArdbHeap_At<const char>(&moved.heap, moved.record->name), "moved");
   EXPECT_EQ(SchemaPaths(&moved, "/").size(), 101u);
   EXPECT_EQ(Snapshot(&moved), (Tuples{{"/db/connection/#1/tag/", {"t", 3, true}}}));
   ASSERT_EQ(Apply(&moved, ARDB_ACTION_SET, "/db/connection/#1/type/", 1, "sub"), ARDB_OK);
   ArdbSchema* selector;
   // The lock spans both the lookup and the use of the schema pointer it returns.
   ArdbDbLock(&moved);
   ASSERT_EQ(ArdbDbFindSchema(&moved, "/db/connection/#1/type/", &selector), ARDB_OK);
   EXPECT_EQ(ArdbDbCheckDataType(&moved, selector, "/db/connection/#1/type/", "pub"), ARDB_OK);
   ArdbDbUnlock(&moved);
   ArdbSchemaInfo info;
   ASSERT_EQ(Ardb_GetSchemaInfo(&moved, "/db/connection/#4/type/sub/mountState/req/#1/val/", &info),
             ARDB_OK);
   // Three steps up from ".../mountState/req/#1/val/" reach ".../mountState/", so the path names
   // ".../mountState/val/".
   EXPECT_STREQ(info.derivationSource, "../../../val/");
   Ardb_FreeSchemaInfo(&moved, &info);
   // The source is relative to the new entry: from "/db/connection/#/x/" it leads to
   // "/db/connection/#/type/pub/", whose entries then appear below "x/".
   ASSERT_EQ(ArdbDbDeriveSchemaTree(&moved, "/db/connection/#/x/", "../type/pub/"), ARDB_OK);
   EXPECT_TRUE(ArdbDbSchemaExists(&moved, "/db/connection/#2/x/mountState/new/"));

   // The copy's record takes down the locks both share.
   EXPECT_EQ(ArdbDbRelease(&moved), 1);
   // Gives up the count that came over with the copied bytes.
   EXPECT_EQ(ArdbDbRelease(&moved), 0);
}

TEST(ArdbDb, ThreadsShareOneDatabase) {
   ArdbDb* db = nullptr;
   ASSERT_EQ(Ardb_AllocDb(&db), ARDB_OK);
   uint64_t record = ArdbHeap_Offset(&db->heap, db->record);
   constexpr int kThreads = 8;
   constexpr int kRounds = 100;
   std::vector<int32_t> ids(kThreads);
   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; t++) {
      // The index is captured by value, since the loop changes it while threads run. Each thread
      // writes only its own slot of ids.
      threads.emplace_back([&, t] {
         ArdbDb handle;
         ArdbDbInitHandle(&handle, &db->heap, nullptr, record, false);
         ids[t] = handle.handleId;
         std::string path = "/t/#" + std::to_string(t) + "/";
         for (int round = 1; round <= kRounds; round++) {
            // The main handle and this one each hold a reference, so the count cannot be 1 here,
            // nor reach 0 in the releases below.
            EXPECT_GT(ArdbDbAddRef(&handle), 1);
            ArdbDbLock(&handle);
            EXPECT_EQ(ArdbDbApplyUpdate(&handle, ARDB_ACTION_SET, path.c_str(), round, "v"), ARDB_OK);
            // Walks the schema with the lock already held, while other threads compete for it.
            EXPECT_EQ(SchemaPaths(&handle, "/db/connection/#/type/pub/").size(), 18u);
            ArdbDbUnlock(&handle);
            EXPECT_GT(ArdbDbRelease(&handle), 0);
         }
         EXPECT_GT(ArdbDbRelease(&handle), 0);
      });
   }
   for (auto& thread : threads) {
      thread.join();
   }
   EXPECT_EQ(std::set<int32_t>(ids.begin(), ids.end()).size(), static_cast<size_t>(kThreads));
   // Id 0 belongs to the main handle, so the threads' ids start at 1.
   EXPECT_EQ(*std::min_element(ids.begin(), ids.end()), 1);
   EXPECT_EQ(db->record->refCount, 1);
   Tuples tuples = Snapshot(db);
   EXPECT_EQ(tuples.size(), static_cast<size_t>(kThreads));
   for (const auto& [path, stored] : tuples) {
      // Each path has a single writer, so its last round, 100, must be the number left.
      EXPECT_EQ(stored.seq, static_cast<uint64_t>(kRounds)) << path;
   }
   EXPECT_EQ(ArdbDbRelease(db), 0);
}

}  // namespace
