#include "lib/ardb/ardbCb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib/ardb/ardbCommit.h"
#include "lib/ardb/ardbCtx.h"
#include "lib/ardb/ardbCtxValue.h"
#include "lib/ardb/ardbDb.h"
#include "lib/ardb/ardbResult.h"
#include "lib/ardb/ardbDbTesting.h"
#include "lib/ardb/ardbHeapTesting.h"
#include "testing/ardb/pollLoop.h"
#include "testing/baseLogCapture.h"

namespace {

using ArdbTesting::Context;
using ArdbTesting::CountingHeap;
using ArdbTesting::Database;
using ArdbTesting::PollLoop;
using ArdbTesting::SchemaEntry;

const std::vector<SchemaEntry> kSchema = {
    {"/a/", ARDB_TYPE_NODE},    {"/a/b/", ARDB_TYPE_TEXT},    {"/a/c/", ARDB_TYPE_TEXT},
    {"/a/##/", ARDB_TYPE_NODE}, {"/a/##/v/", ARDB_TYPE_TEXT},
};

// One call of an update callback: its registration data and the changes
// it received ("(notification)" when it got none).
struct Call {
   uint64_t data;
   std::vector<std::string> changes;
   bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Call& call) {
   out << call.data << ":";
   for (const std::string& change : call.changes) {
      out << " [" << change << "]";
   }
   return out;
}

// Records the calls of a context's update callback and runs an action
// inside each one.
struct Recorder {
   std::vector<Call> calls;
   std::function<void(ArdbCtx*, uint64_t)> during;

   explicit Recorder(ArdbCtx* context) {
      Ardb_SetCtxParam(context, ARDB_PARAM_UPDATE_FN, reinterpret_cast<uintptr_t>(&Callback));
      Ardb_SetCtxParam(context, ARDB_PARAM_CLIENT_DATA, reinterpret_cast<uintptr_t>(this));
   }

   static void Callback(void* clientData, void* registrationData, ArdbUpdateInfo* first,
                        ArdbCtx* context) {
      auto* self = static_cast<Recorder*>(clientData);
      Call call{reinterpret_cast<uintptr_t>(registrationData), {}};
      if (first == nullptr) {
         call.changes.push_back("(notification)");
      }
      for (ArdbUpdateInfo* update = first; update != nullptr; update = update->nextAddress) {
         call.changes.push_back(
             std::to_string(update->action) + " " + update->pathAddress + " " +
             (update->valueAddress == nullptr ? "(null)" : update->valueAddress));
      }
      self->calls.push_back(call);
      if (self->during) {
         self->during(context, call.data);
      }
   }
};

class ArdbCallbacks : public ::testing::Test {
protected:
   Database db{kSchema};
   Context context{db};
   Recorder recorder{context};
   Context writer{db};
};

TEST_F(ArdbCallbacks, OneCallPerInstanceOfAWildcardRegistration) {
   ASSERT_EQ(
       Ardb_RegisterCallback(context, "/db/connection/#/", ARDB_CB_BELOW | ARDB_CB_COLLECT, 1),
       ARDB_OK);
   ASSERT_EQ(Ardb_BeginTransaction(writer), ARDB_OK);
   ASSERT_EQ(Ardb_Set(writer, "/db/connection/#1/user/", "u1"), ARDB_OK);
   ASSERT_EQ(Ardb_Set(writer, "/db/connection/#2/user/", "u2"), ARDB_OK);
   ASSERT_EQ(Ardb_EndTransaction(writer, 1), ARDB_OK);
   EXPECT_EQ(context.Get()->state->callbacksQueued, 0);  // handed over through the wake-up
   EXPECT_EQ(context.Get()->state->woken, 1);
   EXPECT_EQ(Ardb_ProcessCallbacks(context), 1);
   EXPECT_EQ(recorder.calls, (std::vector<Call>{{1, {"1 /db/connection/#1/user/ u1"}},
                                                {1, {"1 /db/connection/#2/user/ u2"}}}));
   EXPECT_EQ(context.Get()->state->woken, 0);
   // Nothing more to deliver.
   recorder.calls.clear();
   EXPECT_EQ(Ardb_ProcessCallbacks(context), 1);
   EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(ArdbCallbacks, WhatARegistrationReceives) {
   ASSERT_EQ(Ardb_RegisterCallback(context, "/a/", ARDB_CB_COLLECT, 1), ARDB_OK);  // the path only
   ASSERT_EQ(Ardb_RegisterCallback(context, "/a/b/", ARDB_CB_COLLECT, 2), ARDB_OK);
   ASSERT_EQ(Ardb_RegisterCallback(context, "/a/", ARDB_CB_BELOW, 3), ARDB_OK);  // notification
   ASSERT_EQ(Ardb_RegisterCallback(context, "/a/##/", ARDB_CB_BELOW | ARDB_CB_COLLECT, 4), ARDB_OK);
   ASSERT_EQ(Ardb_RegisterCallback(context, "/a/##/",
                                   ARDB_CB_BELOW | ARDB_CB_COLLECT | ARDB_CB_MAP_UNSETS, 5),
             ARDB_OK);

   ASSERT_EQ(Ardb_Set(writer, "/a/b/", "first"), ARDB_OK);
   ASSERT_EQ(Ardb_Set(writer, "/a/b/", "second"), ARDB_OK);  // before any delivery
   ASSERT_EQ(Ardb_Set(writer, "/a/c/", "c"), ARDB_OK);
   ASSERT_EQ(Ardb_Set(writer, "/a/##k/v/", "v"), ARDB_OK);
   EXPECT_EQ(Ardb_ProcessCallbacks(context), 1);
   // Newest registration first; the path index sends a change below /a/ only
   // to registrations that take changes below.
   EXPECT_EQ(recorder.calls, (std::vector<Call>{
                                 {5, {"1 /a/##k/v/ v"}},
                                 {4, {"1 /a/##k/v/ v"}},
                                 {3, {"(notification)"}},
                                 {2, {"1 /a/b/ second"}},
                             }));

   // Unsets of map elements reach only the registration that asks for them.
   recorder.calls.clear();
   ASSERT_EQ(Ardb_Unset(writer, "/a/##k/"), ARDB_OK);
   EXPECT_EQ(Ardb_ProcessCallbacks(context), 1);
   EXPECT_EQ(recorder.calls, (std::vector<Call>{{5, {"2 /a/##k/ (null)", "2 /a/##k/v/ (null)"}}}));

   // A change of the registered path itself, and the context's own commits
   // unless it ignores them.
   recorder.calls.clear();
   ASSERT_EQ(Ardb_Set(context, "/a/", nullptr), ARDB_OK);
   EXPECT_EQ(Ardb_ProcessCallbacks(context), 1);
   EXPECT_EQ(recorder.calls, (std::vector<Call>{{3, {"(notification)"}}, {1, {"1 /a/ (null)"}}}));
   recorder.calls.clear();
   Ardb_SetCtxParam(context, ARDB_PARAM_IGNORE_OWN_COMMITS, 1);
   ASSERT_EQ(Ardb_Set(context, "/a/b/", "own"), ARDB_OK);
   EXPECT_EQ(Ardb_ProcessCallbacks(context), 1);
   EXPECT_TRUE(recorder.calls.empty());
   ASSERT_EQ(Ardb_Set(writer, "/a/b/", "theirs"), ARDB_OK);
   EXPECT_EQ(Ardb_ProcessCallbacks(context), 1);
   EXPECT_EQ(recorder.calls.size(), 2u);
}

TEST_F(ArdbCallbacks, RegisteringAndUnregistering) {
   TrevaloTesting::BaseLogCapture log;
   EXPECT_EQ(Ardb_RegisterCallback(context, "/a/zz/", ARDB_CB_COLLECT, 1), ARDB_E_NO_SCHEMA_PATH);
   EXPECT_TRUE(log.Contains("Ardb_RegisterCallback failed: /a/zz/ (Schema path not found)"));
   EXPECT_EQ(Ardb_RegisterCallback(context, std::string(300, 'x').c_str(), 0, 1),
             ARDB_E_INVALID_PATH);
   EXPECT_EQ(context.Get()->state->registrations, 0u);

   ASSERT_EQ(Ardb_SetCurrentPath(context, "/a/"), ARDB_OK);
   ASSERT_EQ(Ardb_RegisterCallback(context, "b", ARDB_CB_COLLECT, 1), ARDB_OK);
   ASSERT_EQ(Ardb_RegisterCallback(context, "b", ARDB_CB_COLLECT, 2), ARDB_OK);
   EXPECT_EQ(Ardb_UnregisterCallback(context, "b", 3), ARDB_FALSE);   // other data
   EXPECT_EQ(Ardb_UnregisterCallback(context, "c", 1), ARDB_FALSE);   // other path
   EXPECT_EQ(Ardb_UnregisterCallback(context, "/a/b/", 1), ARDB_OK);  // absolute
   ASSERT_EQ(Ardb_Set(writer, "/a/b/", "x"), ARDB_OK);
   EXPECT_EQ(Ardb_ProcessCallbacks(context), 1);
   EXPECT_EQ(recorder.calls, (std::vector<Call>{{2, {"1 /a/b/ x"}}}));
   EXPECT_EQ(Ardb_UnregisterCallback(context, "b", 2), ARDB_OK);
   EXPECT_EQ(Ardb_UnregisterCallback(context, "b", 2), ARDB_FALSE);
   // The index holds nothing any more.
   ArdbPathIndex index;
   ArdbCbIndexContext(db, db->record, &index);
   EXPECT_EQ(ArdbPathIndexNode_Count(ArdbPathIndex_Root(&index)), 0);
}

TEST_F(ArdbCallbacks, UnregisteringInsideTheCallback) {
   ASSERT_EQ(
       Ardb_RegisterCallback(context, "/db/connection/#/", ARDB_CB_BELOW | ARDB_CB_COLLECT, 1),
       ARDB_OK);
   ASSERT_EQ(Ardb_RegisterCallback(context, "/a/b/", ARDB_CB_COLLECT, 2), ARDB_OK);
   recorder.during = [](ArdbCtx* ctx, uint64_t data) {
      if (data == 1) {
         EXPECT_EQ(Ardb_UnregisterCallback(ctx, "/db/connection/#/", 1), ARDB_OK);
         // Still listed while the delivery runs.
         EXPECT_NE(ctx->state->registrations, 0u);
      }
   };
   ASSERT_EQ(Ardb_BeginTransaction(writer), ARDB_OK);
   ASSERT_EQ(Ardb_Set(writer, "/db/connection/#1/user/", "u1"), ARDB_OK);
   ASSERT_EQ(Ardb_Set(writer, "/db/connection/#2/user/", "u2"), ARDB_OK);
   ASSERT_EQ(Ardb_Set(writer, "/a/b/", "b"), ARDB_OK);
   ASSERT_EQ(Ardb_EndTransaction(writer, 1), ARDB_OK);
   EXPECT_EQ(Ardb_ProcessCallbacks(context), 1);
   // The second instance is not delivered once the registration is gone.
   EXPECT_EQ(recorder.calls,
             (std::vector<Call>{{2, {"1 /a/b/ b"}}, {1, {"1 /db/connection/#1/user/ u1"}}}));
   EXPECT_EQ(Ardb_UnregisterCallback(context, "/db/connection/#/", 1), ARDB_FALSE);
   recorder.calls.clear();
   ASSERT_EQ(Ardb_Set(writer, "/db/connection/#1/user/", "again"), ARDB_OK);
   EXPECT_EQ(Ardb_ProcessCallbacks(context), 1);
   EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(ArdbCallbacks, NestedDeliveryAndFreeDuringDelivery) {
   ASSERT_EQ(Ardb_RegisterCallback(context, "/a/b/", ARDB_CB_COLLECT, 1), ARDB_OK);
   ASSERT_EQ(Ardb_RegisterCallback(context, "/a/c/", ARDB_CB_COLLECT, 2), ARDB_OK);
   int32_t nested = -1;
   recorder.during = [&](ArdbCtx* ctx, uint64_t data) {
      if (data == 2) {
         // A commit and a delivery from inside the callback.
         Ardb_Set(ctx, "/a/b/", "inner");
         nested = Ardb_ProcessCallbacks(ctx);
         EXPECT_EQ(ctx->state->callbackNesting, 1);
      }
   };
   ASSERT_EQ(Ardb_Set(writer, "/a/c/", "c"), ARDB_OK);
   EXPECT_EQ(Ardb_ProcessCallbacks(context), 1);
   EXPECT_EQ(nested, 1);
   EXPECT_EQ(recorder.calls, (std::vector<Call>{{2, {"1 /a/c/ c"}}, {1, {"1 /a/b/ inner"}}}));
   EXPECT_EQ(context.Get()->state->dispatchState, ARDB_DISPATCH_IDLE);

   // Freeing the context from its own callback: the free returns at once,
   // the delivery stops and finishes it.
   int32_t references = db.References();
   ArdbCtx* freed = context.Release();
   int calls = 0;
   recorder.during = [&](ArdbCtx* ctx, uint64_t) {
      calls++;
      Ardb_FreeCtx(ctx);
      EXPECT_EQ(ctx->state->dispatchState, ARDB_DISPATCH_FREEING);
      EXPECT_EQ(db.References(), references);
   };
   ASSERT_EQ(Ardb_BeginTransaction(writer), ARDB_OK);
   ASSERT_EQ(Ardb_Set(writer, "/a/b/", "1"), ARDB_OK);
   ASSERT_EQ(Ardb_Set(writer, "/a/c/", "2"), ARDB_OK);
   ASSERT_EQ(Ardb_EndTransaction(writer, 1), ARDB_OK);
   EXPECT_EQ(Ardb_ProcessCallbacks(freed), 0);
   EXPECT_EQ(calls, 1);
   EXPECT_EQ(db.References(), references - 1);
}

TEST_F(ArdbCallbacks, DeliveryThroughThePoll) {
   PollLoop loop;
   ASSERT_EQ(Ardb_RegisterCallback(context, "/a/b/", ARDB_CB_COLLECT, 1), ARDB_OK);
   std::atomic<std::thread::id> thread{};
   std::atomic<int> count{0};
   recorder.during = [&](ArdbCtx*, uint64_t) {
      thread = std::this_thread::get_id();
      count++;
   };
   ASSERT_EQ(Ardb_SetCtxPoll(context, loop.Poll()), ARDB_OK);
   EXPECT_EQ(loop.References(), 1);
   EXPECT_EQ(loop.Registrations(), 1u);
   ASSERT_EQ(Ardb_Set(writer, "/a/b/", "x"), ARDB_OK);
   ASSERT_TRUE(loop.WaitFor([&] { return count.load() == 1; }));
   EXPECT_EQ(thread.load(), loop.ThreadId());
   loop.Run([&] {
      EXPECT_EQ(recorder.calls, (std::vector<Call>{{1, {"1 /a/b/ x"}}}));
      EXPECT_EQ(context.Get()->state->notifyPending, 0);
      EXPECT_EQ(context.Get()->state->woken, 0);
   });

   // A clone that copies the work-queue registration is delivered there too.
   ArdbCtx* clone = nullptr;
   ASSERT_EQ(Ardb_CloneCtx(context, ARDB_CLONE_PARAMS | ARDB_CLONE_POLL, &clone), ARDB_OK);
   ASSERT_EQ(Ardb_RegisterCallback(clone, "/a/c/", ARDB_CB_COLLECT, 2), ARDB_OK);
   EXPECT_EQ(loop.Registrations(), 1u);  // the same entry
   ASSERT_EQ(Ardb_Set(writer, "/a/c/", "y"), ARDB_OK);
   ASSERT_TRUE(loop.WaitFor([&] { return count.load() == 2; }));
   loop.Run([&] { EXPECT_EQ(recorder.calls.back(), (Call{2, {"1 /a/c/ y"}})); });

   // Detaching ends the deliveries; the entry goes with its last waiter.
   EXPECT_EQ(ArdbCtxDetachPool(clone), 1);
   EXPECT_EQ(ArdbCtxDetachPool(clone), 1);
   Ardb_FreeCtx(clone);
   EXPECT_EQ(ArdbCtxDetachPool(context), 1);
   EXPECT_EQ(loop.Registrations(), 0u);
   EXPECT_EQ(loop.References(), 0);
   ASSERT_EQ(Ardb_Set(writer, "/a/b/", "unseen"), ARDB_OK);
   EXPECT_EQ(context.Get()->state->poolEntry, 0u);
}

TEST(ArdbCbRegistrations, AllocationFailuresLeaveNothing) {
   CountingHeap counting;
   ArdbDb* db = nullptr;
   ASSERT_EQ(ArdbDbAlloc(counting.Heap(), nullptr, &db), ARDB_OK);
   ArdbCtx* context = nullptr;
   ASSERT_EQ(Ardb_AllocCtx(db, 0, nullptr, &context), ARDB_OK);
   // An element registered beside a wildcard one: the index clones the
   // wildcard's subtree.
   ASSERT_EQ(Ardb_RegisterCallback(context, "/db/connection/#/", ARDB_CB_BELOW, 1), ARDB_OK);
   uint64_t registrations = context->state->registrations;
   TrevaloTesting::BaseLogCapture log;
   bool succeeded = false;
   for (long allowed = 0; !succeeded; allowed++) {
      counting.FailAfter(allowed);
      int32_t result = Ardb_RegisterCallback(context, "/db/connection/#3/user/", ARDB_CB_COLLECT, 2);
      counting.FailAfter(-1);
      succeeded = result == ARDB_OK;
      if (!succeeded) {
         // No registration is made; the index may keep a copy of the
         // wildcard's subtree for #3, which counts the first registration.
         EXPECT_EQ(result, ARDB_E_NO_MEMORY) << allowed;
         EXPECT_EQ(context->state->registrations, registrations) << allowed;
      }
   }
   EXPECT_TRUE(log.Contains("FAILED : CbtreeInsert for /db/connection/#3/user/"));
   EXPECT_TRUE(
       log.Contains("Ardb_RegisterCallback failed: /db/connection/#3/user/ (Not enough memory)"));
   EXPECT_EQ(Ardb_UnregisterCallback(context, "/db/connection/#3/user/", 2), ARDB_OK);
   EXPECT_EQ(Ardb_UnregisterCallback(context, "/db/connection/#/", 1), ARDB_OK);
   ArdbPathIndex index;
   ArdbCbIndexContext(db, db->record, &index);
   EXPECT_EQ(ArdbPathIndexNode_ChildCount(&index, ArdbPathIndex_Root(&index)), 0u);
   Ardb_FreeCtx(context);
   ArdbDbRelease(db);
   EXPECT_EQ(counting.Live(), 0);
}

TEST(ArdbCbNodeLists, AddRemoveCloneAndFree) {
   CountingHeap counting;
   ArdbHeap* heap = counting.Heap();
   auto entries = [heap](uint64_t list) {
      std::vector<uint64_t> registrations;
      for (; list != 0; list = ArdbHeap_At<ArdbCbEntry>(heap, list)->next) {
         registrations.push_back(ArdbHeap_At<ArdbCbEntry>(heap, list)->registration);
      }
      return registrations;
   };
   uint64_t list = 0;
   ArdbCbEntry a{0xa, 0x1, 0};
   ArdbCbEntry b{0xb, 0x1, 0};
   ASSERT_TRUE(ArdbCbAddCb(heap, list, &a, &list));
   ASSERT_TRUE(ArdbCbAddCb(heap, list, &b, &list));
   EXPECT_EQ(entries(list), (std::vector<uint64_t>{0xb, 0xa}));
   uint64_t same = 0;
   EXPECT_TRUE(ArdbCbAddCb(heap, list, nullptr, &same));
   EXPECT_EQ(same, list);

   uint64_t clone = 0;
   ASSERT_TRUE(ArdbCbCloneCb(heap, list, &clone));
   EXPECT_EQ(entries(clone), (std::vector<uint64_t>{0xa, 0xb}));
   uint64_t empty = 1;
   EXPECT_TRUE(ArdbCbCloneCb(heap, 0, &empty));
   EXPECT_EQ(empty, 0u);
   long live = counting.Live();
   counting.FailAfter(1);
   uint64_t failed = 0;
   EXPECT_FALSE(ArdbCbCloneCb(heap, list, &failed));
   counting.FailAfter(-1);
   EXPECT_EQ(counting.Live(), live);

   EXPECT_TRUE(ArdbCbRemoveCb(heap, clone, 0xb, &clone));
   EXPECT_EQ(entries(clone), (std::vector<uint64_t>{0xa}));
   EXPECT_FALSE(ArdbCbRemoveCb(heap, clone, 0xb, &clone));
   EXPECT_TRUE(ArdbCbRemoveCb(heap, clone, 0xa, &clone));
   EXPECT_EQ(clone, 0u);
   ArdbCbFreeCbNodeList(heap, list);
   EXPECT_EQ(counting.Live(), 0);
}

}  // namespace
