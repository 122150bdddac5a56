/*
 * Runs commits against a small test database and compares result codes, log lines and stored
 * tuples with the expected ones. Lists come either from a context's transaction, committed by
 * Ardb_EndTransaction, or from Updates through Commit, where a test picks action, number and
 * connection freely. Connections are records filled in by hand and no peer takes part; their kind,
 * flags and pipe steer the commit. The fixture leaves /a/b/ at number 1 and the tests count on
 * from there, so an extra write shifts the numbers expected after it. The last test needs no
 * database and checks the records on a counting heap.
 */
#include "lib/ardb/ardbCommit.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "lib/ardb/ardbCnx.h"
#include "lib/ardb/ardbCtx.h"
#include "lib/ardb/ardbDb.h"
#include "lib/ardb/ardbResult.h"
#include "lib/ardb/ardbDbTesting.h"
#include "lib/ardb/ardbHeapTesting.h"
#include "testing/baseLogCapture.h"

namespace {

using ArdbTesting::Context;
using ArdbTesting::CountingHeap;
using ArdbTesting::Database;
using ArdbTesting::Read;
using ArdbTesting::SchemaEntry;
using ArdbTesting::StoredTuple;
using ArdbTesting::TupleMap;
using ArdbTesting::Tuples;

// The third field is the default that a read returns while no tuple is stored, and the last one
// holds the permission bits tested with the publishing peer. The # stands for a map element, so
// /a/#1/v/ is checked against /a/#/v/.
const std::vector<SchemaEntry> kSchema = {
    {"/a/", ARDB_TYPE_NODE},
    {"/a/b/", ARDB_TYPE_TEXT},
    {"/a/n/", ARDB_TYPE_INTEGER, "0"},
    {"/a/#/", ARDB_TYPE_NODE},
    {"/a/#/v/", ARDB_TYPE_TEXT},
    {"/ro/", ARDB_TYPE_TEXT, nullptr, nullptr, 1},
    {"/rs/", ARDB_TYPE_TEXT, nullptr, nullptr, 3},
    {"/m1/", ARDB_TYPE_NODE},
    {"/m1/x/", ARDB_TYPE_TEXT},
    {"/m2/", ARDB_TYPE_NODE},
    {"/m2/x/", ARDB_TYPE_TEXT},
};

// An update list made by hand, freed at the end.
class Updates {
public:
   // Keeps only a pointer to the database's heap, so the list must go out of scope before the
   // database does.
   explicit Updates(ArdbDb* db) : _heap(&db->heap) {}
   ~Updates() {
      // A commit leaves the records to its caller, whether it succeeds or fails, so they are freed
      // here and nowhere else.
      for (ArdbUpdate* update : _updates) {
         ArdbDbFreeUpdate(_heap, update);
      }
   }
   Updates& Add(int32_t action, const char* path, const char* value, uint64_t seq) {
      ArdbUpdate* update = ArdbDbNewUpdate(_heap, action, path, value, seq, 0, 0);
      // Links by heap offset, the way ArdbUpdate_Next walks a list; nextAddress stays null. The
      // last record keeps the 0 of its zeroed memory, which ends the list.
      if (!_updates.empty()) {
         _updates.back()->next = ArdbHeap_Offset(_heap, update);
      }
      _updates.push_back(update);
      return *this;
   }
   ArdbUpdate* First() const { return _updates.empty() ? nullptr : _updates.front(); }

private:
   ArdbHeap* _heap;
   std::vector<ArdbUpdate*> _updates;
};

// A connection record as the connection layer lays it out, made by hand.
ArdbCnx* NewConnection(ArdbDb* db, int32_t kind, uint32_t flags, const char* path) {
   // The record and its path come from the database's own heap because both are referred to by
   // offset: the path from the record, the record from the subscription tree.
   auto* cnx = static_cast<ArdbCnx*>(db->heap.Calloc(&db->heap, 1, sizeof(ArdbCnx)));
   cnx->kind = kind;
   cnx->flags = flags;
   cnx->path = ArdbHeap_Offset(&db->heap, ArdbDbStrDup(&db->heap, path));
   cnx->pipe = reinterpret_cast<IArdbPipe2*>(0x1);  // connected; never called here
   cnx->refCount = 1;  // as the connection tree holds one
   return cnx;
}

void FreeConnection(ArdbDb* db, ArdbCnx* cnx) {
   // The path goes first, since its offset is stored in the record.
   db->heap.Free(&db->heap, ArdbHeap_Ptr(&db->heap, cnx->path));
   db->heap.Free(&db->heap, cnx);
}

// Enters a mounted path with its connection into the subscription tree.
void Mount(ArdbDb* db, const char* path, ArdbCnx* cnx) {
   // The tree is changed under the database lock. Its value is the connection's offset, and no
   // reference is counted here: the refCount of 1 from NewConnection already stands for the
   // tree's.
   ArdbDbLock(db);
   ArdbTreeView view;
   ArdbDb_SubscriptionsView(db, &view);
   ASSERT_NE(ArdbPrefixTree_Insert(&view, nullptr, path, ArdbHeap_Offset(&db->heap, cnx)), nullptr);
   ArdbDbUnlock(db);
}

int32_t Commit(ArdbDb* db, const Updates& updates, ArdbCtx* context, ArdbCnx* cnx,
               bool* applied = nullptr) {
   // Starts as false, so a commit refused by a check is reported as not applied.
   bool local = false;
   int32_t result = ArdbDbCommitUpdates(db, updates.First(), context, cnx, false, &local);
   if (applied != nullptr) {
      *applied = local;
   }
   return result;
}

// Members are destroyed in reverse order, so the context goes before the database it belongs to.
class ArdbCommit : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_EQ(Ardb_Set(context, "/a/b/", "current"), ARDB_OK);  // number 1
      ASSERT_EQ(Ardb_Set(context, "/a/#1/v/", "one"), ARDB_OK);
   }

   Database db{kSchema};
   Context context{db};
   TrevaloTesting::BaseLogCapture log;
};

// Each refusal ends in [stored->update]: the number now stored and the one the update would have
// given. An update fits when its number is the stored one plus 1. Here /a/b/ goes 1, 2 (theirs), 3
// (unset), 4 (empty text), each step made by the other context, since the refused transactions
// change nothing.
TEST_F(ArdbCommit, StaleDataIsRefusedWithItsLines) {
   Context other(db);
   // A transaction that read a value which changed since.
   ASSERT_EQ(Ardb_BeginTransaction(context), ARDB_OK);
   // The read joins the transaction's list with the number it saw plus 1, so 2. The other
   // context's set then takes 2 itself, and the commit finds 2 stored where it needs 1. Without
   // this read the transaction would hold only /a/n/ and would pass.
   EXPECT_EQ(Read(context, "/a/b/"), "current");
   ASSERT_EQ(Ardb_Set(context, "/a/n/", "5"), ARDB_OK);
   ASSERT_EQ(Ardb_Set(other, "/a/b/", "theirs"), ARDB_OK);
   EXPECT_EQ(Ardb_EndTransaction(context, 1), ARDB_E_STALE_DATA);
   EXPECT_TRUE(
       log.Contains("[Ardb_Get] Stale data for path: /a/b/ (current value 'theirs' -> "
                    "new value 'current') [2->2]"));
   // The 0 is the schema default, so no tuple was stored for /a/n/.
   EXPECT_EQ(Read(context, "/a/n/"), "0");  // nothing of the list applied

   // A set that another commit overtook.
   ASSERT_EQ(Ardb_BeginTransaction(context), ARDB_OK);
   ASSERT_EQ(Ardb_Set(context, "/a/b/", "mine"), ARDB_OK);
   // Unsetting a plain value keeps its tuple and counts it up from 2 to 3, which is why the line
   // shows 3 and not 0 as the stored number.
   ASSERT_EQ(Ardb_Unset(other, "/a/b/"), ARDB_OK);
   EXPECT_EQ(Ardb_EndTransaction(context, 1), ARDB_E_STALE_DATA);
   EXPECT_TRUE(
       log.Contains("[Ardb_Set] Stale data for path: /a/b/ (current value '_UNSET_' -> "
                    "new value 'mine') [3->3]"));

   // A path whose tuple went: every update is listed first.
   log.Clear();
   ASSERT_EQ(Ardb_BeginTransaction(context), ARDB_OK);
   ASSERT_EQ(Ardb_Unset(context, "/a/#1/v/"), ARDB_OK);
   ASSERT_EQ(Ardb_Set(context, "/a/b/", "again"), ARDB_OK);
   // Unsetting the map element removes the tuple of /a/#1/v/ altogether, so the stored number
   // reads as 0 while the update carries 1 + 1 = 2.
   ASSERT_EQ(Ardb_Unset(other, "/a/#1/"), ARDB_OK);
   EXPECT_EQ(Ardb_EndTransaction(context, 1), ARDB_E_STALE_DATA);
   // The listing shows action, path, value and number of each update. Comparing the whole log also
   // fixes the order, which is why it was cleared before.
   EXPECT_EQ(log.Lines(),
             (std::vector<std::string>{
                 "2 /a/#1/v/ = (null) [2]\n",
                 "1 /a/b/ = again [4]\n",
                 "[Ardb_Unset] Stale data for path: /a/#1/v/ (current value unset) [0->2]\n",
             }));

   // A set tuple without text is shown as the empty text.
   ASSERT_EQ(Ardb_BeginTransaction(context), ARDB_OK);
   ASSERT_EQ(Ardb_Set(context, "/a/b/", "mine"), ARDB_OK);
   ASSERT_EQ(Ardb_Set(other, "/a/b/", ""), ARDB_OK);
   EXPECT_EQ(Ardb_EndTransaction(context, 1), ARDB_E_STALE_DATA);
   EXPECT_TRUE(
       log.Contains("[Ardb_Set] Stale data for path: /a/b/ (current value '' -> new "
                    "value 'mine') [4->4]"));
}

TEST_F(ArdbCommit, ListsByHand) {
   TupleMap before = Tuples(db);
   // The number is checked before the schema: /nope/ has nothing stored, so number 1 fits and the
   // schema refuses it, while number 2 is already stale. To reach a later check a row therefore
   // needs a fitting number, such as 1 for /a/n/ or 2 for a read of /a/b/.
   const struct {
      const char* name;
      std::vector<std::tuple<int32_t, const char*, const char*, uint64_t>> updates;
      int32_t result;
      const char* line;
   } cases[] = {
       {"an unknown path",
        {{1, "/nope/", "v", 1}},
        ARDB_E_NO_SCHEMA_PATH,
        "[Ardb_Set] Setting unknown path: /nope/ to v"},
       {"an unknown unset",
        {{2, "/nope/", nullptr, 1}},
        ARDB_E_NO_SCHEMA_PATH,
        "[Ardb_Unset] Unsetting unknown path: /nope/"},
       {"an unknown read",
        {{0, "/nope/", nullptr, 1}},
        ARDB_E_NO_SCHEMA_PATH,
        "[Ardb_Get] Reading unknown path: /nope/"},
       {"an unknown path with a later number",
        {{1, "/nope/", "v", 2}},
        ARDB_E_STALE_DATA,
        "[Ardb_Set] Stale data for path: /nope/ (current value is unset -> new value 'v') [0->2]"},
       {"a read whose value went",
        {{0, "/a/n/", nullptr, 2}},
        ARDB_E_STALE_DATA,
        "[Ardb_Get] Stale data for path: /a/n/ (current value is unset -> new value '') [0->2]"},
       {"a value of the wrong type",
        {{1, "/a/n/", "x", 1}},
        ARDB_E_TYPE_MISMATCH,
        "ArdbDbCheckDataType failed for path=/a/n/ and value=x"},
       {"a read changes nothing",
        {{0, "/a/b/", nullptr, 2}, {0, "/a/n/", nullptr, 1}},
        ARDB_OK,
        nullptr},
   };
   for (const auto& c : cases) {
      // Clearing keeps a line logged by an earlier row from satisfying this one.
      log.Clear();
      Updates updates(db);
      for (const auto& [action, path, value, seq] : c.updates) {
         updates.Add(action, path, value, seq);
      }
      bool applied = false;
      EXPECT_EQ(Commit(db, updates, context, nullptr, &applied), c.result) << c.name;
      EXPECT_EQ(applied, c.result == ARDB_OK) << c.name;
      if (c.line != nullptr) {
         EXPECT_TRUE(log.Contains(c.line)) << c.name;
      }
      EXPECT_EQ(Tuples(db), before) << c.name;
   }
}

TEST_F(ArdbCommit, SubscriptionsAndConnections) {
   ArdbCnx* first = NewConnection(db, ARDB_CNX_SUBSCRIBER, 0, "/db/connection/#1/");
   // Flag 1 is what sets this connection apart from the first: it makes a commit skip unknown
   // paths.
   ArdbCnx* second = NewConnection(db, ARDB_CNX_SUBSCRIBER, 1, "/db/connection/#2/");
   ArdbCnx* publisher = NewConnection(db, ARDB_CNX_PUBLISHER, 0, "/db/connection/#3/");
   Mount(db, "/m1/", first);
   Mount(db, "/m2/", second);
   TupleMap before = Tuples(db);

   // Below two subscriptions, or one and a local path.
   {
      Updates updates(db);
      // The numbers fit the stored state, so only the mix of destinations can cause the refusal.
      // The line names the two paths that disagree.
      updates.Add(1, "/m1/x/", "1", 1).Add(1, "/m2/x/", "2", 1);
      EXPECT_EQ(Commit(db, updates, context, nullptr), ARDB_E_DISTRIBUTED_COMMIT);
      EXPECT_TRUE(log.Contains("Distributed commit between /m1/x/ and /m2/x/"));
   }
   {
      Updates updates(db);
      updates.Add(1, "/m1/x/", "1", 1).Add(1, "/a/b/", "2", 2);
      EXPECT_EQ(Commit(db, updates, context, nullptr), ARDB_E_DISTRIBUTED_COMMIT);
      EXPECT_TRUE(log.Contains("Distributed commit between /m1/x/ and /a/b/"));
   }
   // Below one subscription, the list goes to its connection, which holds a
   // reference meanwhile; nothing is applied here. (A connection without a
   // pipe answers at once; the exchange with a peer is the connections'
   // own test.)
   {
      Updates updates(db);
      updates.Add(1, "/m1/x/", "1", 1);
      bool applied = true;
      first->pipe = nullptr;
      EXPECT_EQ(Commit(db, updates, context, nullptr, &applied), ARDB_E_PIPE_BROKEN);
      // Set back because a commit on behalf of this connection follows, and a null pipe would make
      // it fail with ARDB_E_PIPE_BROKEN.
      first->pipe = reinterpret_cast<IArdbPipe2*>(0x1);
      EXPECT_EQ(first->refCount, 1);
   }
   // A connection that is not connected commits nothing.
   {
      Updates updates(db);
      updates.Add(1, "/a/b/", "x", 2);
      second->pipe = nullptr;
      EXPECT_EQ(Commit(db, updates, context, second), ARDB_E_PIPE_BROKEN);
      second->pipe = reinterpret_cast<IArdbPipe2*>(0x1);
   }
   EXPECT_EQ(Tuples(db), before);

   // From the subscription's own peer: applied here, whatever the numbers.
   {
      // The same path without a connection was forwarded above; naming the connection it is
      // mounted from makes the commit local. Nothing is stored yet, so 1 would be the next number,
      // but the peer's 7 is taken over as it is.
      Updates updates(db);
      updates.Add(1, "/m1/x/", "peer", 7);
      bool applied = false;
      EXPECT_EQ(Commit(db, updates, context, first, &applied), ARDB_OK);
      EXPECT_TRUE(applied);
      EXPECT_EQ(Tuples(db, "/m1/"), (TupleMap{{"/m1/x/", StoredTuple{"peer", 7, true}}}));
   }
   // A connection that tolerates unknown paths skips them.
   {
      // The first update would fail a commit without a connection with ARDB_E_NO_SCHEMA_PATH. The
      // second is still applied, and its 9 is stored although /a/b/ stands at 1.
      Updates updates(db);
      updates.Add(1, "/nope/", "v", 1).Add(1, "/a/b/", "kept", 9);
      EXPECT_EQ(Commit(db, updates, context, second), ARDB_OK);
      EXPECT_EQ(Tuples(db, "/a/b/"), (TupleMap{{"/a/b/", StoredTuple{"kept", 9, true}}}));
      EXPECT_TRUE(Tuples(db, "/nope/").empty());
   }
   // A publishing peer needs the permission bits: 2 to set, 4 to unset.
   const struct {
      // /ro/ has permission value 1, with neither bit, so it can be read but not set. /rs/ has 3,
      // which is 1 + 2: it can be set but not unset. The rows run in order, and the unset of /rs/
      // finds the value set just before.
      int32_t action;
      const char* path;
      int32_t result;
   } permissions[] = {
       {1, "/ro/", ARDB_E_NO_PERMISSION}, {0, "/ro/", ARDB_OK},  {1, "/rs/", ARDB_OK},
       {2, "/rs/", ARDB_E_NO_PERMISSION}, {2, "/a/b/", ARDB_OK},
   };
   for (const auto& p : permissions) {
      log.Clear();
      Updates updates(db);
      TupleMap now = Tuples(db, p.path);
      // The number must fit or the row would end as stale data before its permission counts. It is
      // read afresh because earlier commits moved it: /a/b/ stands at 9 by now and needs 10, a
      // path without a tuple needs 1.
      uint64_t seq = now.count(p.path) != 0 ? now[p.path].seq + 1 : 1;
      updates.Add(p.action, p.path, p.action == 1 ? "v" : nullptr, seq);
      EXPECT_EQ(Commit(db, updates, context, publisher), p.result) << p.action << p.path;
      if (p.result == ARDB_E_NO_PERMISSION) {
         EXPECT_TRUE(
             log.Contains(std::string("Attempt to violate field protection bit: ") + p.path));
      }
   }
   // The subscription tree does not own its connections.
   FreeConnection(db, first);
   FreeConnection(db, second);
   FreeConnection(db, publisher);
}

TEST_F(ArdbCommit, WaitingOnAMountedPathWatchesItsConnection) {
   ArdbCnx* cnx = NewConnection(db, ARDB_CNX_SUBSCRIBER, 0, "/db/connection/#7/");
   Mount(db, "/m1/", cnx);
   // Static so that the step function can count without a capture; a lambda that captures does not
   // convert to the plain function pointer the parameter takes.
   static int waits;
   waits = 0;
   auto step = [](uint32_t* remaining) -> uint32_t {
      waits++;
      // Takes at most 10 off the remaining time without really sleeping, so a wait of 30 ends
      // after exactly three steps.
      uint32_t waited = *remaining < 10 ? *remaining : 10;
      *remaining -= waited;
      return waited;
   };
   Ardb_SetCtxParam(context, ARDB_PARAM_WAIT_FN, reinterpret_cast<uintptr_t>(+step));
   Context writer(db);
   // Nobody sets /m1/x/ to the awaited text, so the connection's lastError decides: a missing node
   // or a nonzero error ends the wait after one step, 0 lets it run through 30, 20 and 10. The row
   // without a node must stay first, since the later ones create it.
   const struct {
      const char* lastError;  // null: the connection node does not exist
      int32_t result;
      int waits;
   } cases[] = {
       {nullptr, ARDB_E_PIPE_BROKEN, 1},
       {"-31", ARDB_E_PIPE_BROKEN, 1},
       {"0", ARDB_FALSE, 3},  // the time runs out
   };
   for (const auto& c : cases) {
      if (c.lastError != nullptr) {
         ASSERT_EQ(Ardb_Set(writer, "/db/connection/#7/lastError/", c.lastError), ARDB_OK);
      }
      waits = 0;
      EXPECT_EQ(Ardb_WaitForValue(context, "/m1/x/", "never", 1, 30), c.result) << c.lastError;
      EXPECT_EQ(waits, c.waits) << c.lastError;
   }
   FreeConnection(db, cnx);
}

TEST(ArdbCommitRecords, UpdatesAndCallbackSets) {
   CountingHeap counting;
   ArdbHeap* heap = counting.Heap();
   ArdbUpdate* update = ArdbDbNewUpdate(heap, 1, "/a/b/", "v", 5, -3, 77);
   ASSERT_NE(update, nullptr);
   EXPECT_STREQ(update->pathAddress, "/a/b/");
   EXPECT_STREQ(ArdbUpdate_Value(heap, update), "v");
   EXPECT_EQ(update->seq, 5u);
   EXPECT_EQ(update->result, -3);
   EXPECT_EQ(update->callerWord, 77u);
   ArdbUpdate* unset = ArdbDbNewUpdate(heap, 2, "/a/b/", nullptr, 6, 0, 0);
   EXPECT_EQ(unset->value, 0u);

   // A collecting set keeps the latest change of each path.
   ArdbCbUpdateSet* set = ArdbDbNewCbUpdateSet(heap, 9, 1, true);
   ASSERT_NE(set, nullptr);
   // The given flag 1 plus the collect bit 2.
   EXPECT_EQ(set->flags, 3u);
   EXPECT_EQ(ArdbDbAddCbUpdate(heap, set, update), ARDB_OK);
   EXPECT_EQ(ArdbDbAddCbUpdate(heap, set, unset), ARDB_OK);
   EXPECT_EQ(set->hasUpdates, 1);
   ArdbTreeView tree;
   ArdbTreeView_Init(&tree, heap, set->updates);
   // Both changes concern /a/b/, so the unset with number 6 replaces the set with number 5 instead
   // of adding a second entry.
   ASSERT_EQ(ArdbTree_Count(&tree), 1);
   auto* latest = ArdbHeap_At<ArdbCbUpdate>(heap, ArdbTree_First(&tree)->value);
   EXPECT_EQ(latest->action, 2);
   EXPECT_EQ(latest->value, 0u);
   EXPECT_EQ(latest->seq, 6u);

   // A notification set only remembers that something changed.
   ArdbCbUpdateSet* notify = ArdbDbNewCbUpdateSet(heap, 9, 1, false);
   EXPECT_EQ(notify->updates, 0u);
   EXPECT_EQ(ArdbDbAddCbUpdate(heap, notify, update), ARDB_OK);
   EXPECT_EQ(notify->hasUpdates, 1);

   // Allocation failures: nothing made is left.
   long live = counting.Live();
   // A record takes three allocations: itself, its path and its value. Allowing 0, 1 and 2 makes
   // each of them fail once, and the live count shows that the earlier ones were given back.
   // FailAfter(-1) lifts the limit.
   for (long allowed = 0; allowed < 3; allowed++) {
      counting.FailAfter(allowed);
      ArdbUpdate* failed = ArdbDbNewUpdate(heap, 1, "/x/", "y", 1, 0, 0);
      counting.FailAfter(-1);
      EXPECT_EQ(failed, nullptr);
      EXPECT_EQ(counting.Live(), live);
   }
   ArdbUpdate* other = ArdbDbNewUpdate(heap, 1, "/y/", "z", 1, 0, 0);
   // The path is new to the set, so a tree entry would have to be made. Whichever allocation
   // fails, the set must keep its one entry for /a/b/.
   for (long allowed = 0; allowed < 3; allowed++) {
      counting.FailAfter(allowed);
      EXPECT_EQ(ArdbDbAddCbUpdate(heap, set, other), ARDB_E_NO_MEMORY);
      counting.FailAfter(-1);
   }
   ArdbDbFreeUpdate(heap, other);
   ArdbTreeView_Init(&tree, heap, set->updates);
   EXPECT_EQ(ArdbTree_Count(&tree), 1);

   ArdbDbFreeCbUpdateSet(heap, set);
   ArdbDbFreeCbUpdateSet(heap, notify);
   ArdbDbFreeUpdate(heap, update);
   ArdbDbFreeUpdate(heap, unset);
   // Also catches anything the failed additions to the set left behind, which the loop itself does
   // not count.
   EXPECT_EQ(counting.Live(), 0);
}

}  // namespace
