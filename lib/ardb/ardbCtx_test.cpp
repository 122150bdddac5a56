#include "lib/ardb/ardbCtx.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lib/ardb/ardbCb.h"
#include "lib/ardb/ardbCtxValue.h"
#include "lib/ardb/ardbDb.h"
#include "lib/ardb/ardbPath.h"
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
using ArdbTesting::SetPaths;

const std::vector<SchemaEntry> kSchema = {
    {"/a/", ARDB_TYPE_NODE},   {"/a/b/", ARDB_TYPE_TEXT},
    {"/a/c/", ARDB_TYPE_TEXT}, {"/a/x/", ARDB_TYPE_TEXT},
    {"/a/#/", ARDB_TYPE_NODE}, {"/a/#/v/", ARDB_TYPE_TEXT},
    {"/r/", ARDB_TYPE_NODE},   {"/r/ref/", ARDB_TYPE_XREF, nullptr, "/a/"},
};

std::string CurrentPath(ArdbCtx* context) {
   char path[ARDB_PATH_BUFFER_SIZE];
   EXPECT_EQ(Ardb_GetCurrentPath(context, path), ARDB_OK);
   return path;
}

// Records the context events of a database handle.
struct Events {
   std::vector<std::pair<int32_t, ArdbCtx*>> seen;

   explicit Events(ArdbDb* db) {
      db->contextEvent = [](int32_t code, ArdbCtx* context, void* data) {
         static_cast<Events*>(data)->seen.emplace_back(code, context);
      };
      db->contextEventData = this;
   }
   std::vector<int32_t> Codes() const {
      std::vector<int32_t> codes;
      for (const auto& event : seen) {
         codes.push_back(event.first);
      }
      return codes;
   }
};

// Hooks that record each update list handed to the commit and answer as
// told.
struct RecordingHooks {
   ArdbDbHooks table{};
   std::vector<std::vector<std::string>> lists;
   int32_t batchAnswer = ARDB_OK;
   int32_t singleAnswer = ARDB_OK;
   std::vector<std::string> asked;

   RecordingHooks() {
      table.AuthorizeUpdates = [](ArdbDbHooks* hooks, const char*, uint64_t*,
                                  ArdbUpdate* first) -> int32_t {
         auto* self = reinterpret_cast<RecordingHooks*>(hooks);
         std::vector<std::string> list;
         for (ArdbUpdate* update = first; update != nullptr; update = update->nextAddress) {
            list.push_back(std::to_string(update->action) + " " + update->pathAddress);
         }
         self->lists.push_back(list);
         return self->batchAnswer;
      };
      table.AuthorizeUpdate = [](ArdbDbHooks* hooks, const char*, const char* path, int32_t action,
                                 const char*, uint64_t*, uint64_t) -> int32_t {
         auto* self = reinterpret_cast<RecordingHooks*>(hooks);
         self->asked.push_back(std::to_string(action) + " " + path);
         return self->singleAnswer;
      };
   }
};
static_assert(offsetof(RecordingHooks, table) == 0);

TEST(ArdbCtx, NewContextEventsAndParameters) {
   Database db;
   Events events(db);
   ArdbCtx* context = reinterpret_cast<ArdbCtx*>(1);
   EXPECT_EQ(Ardb_AllocCtx(nullptr, 0, nullptr, &context), ARDB_E_INVALID_ARGUMENT);
   EXPECT_EQ(context, nullptr);

   ASSERT_EQ(Ardb_AllocCtx(db, 0, "someone", &context), ARDB_OK);
   EXPECT_EQ(CurrentPath(context), "/");
   EXPECT_EQ(db.References(), 2);
   EXPECT_EQ(Ardb_GetDb(context), db.Get());
   EXPECT_EQ(db->record->contextStates, ArdbHeap_Offset(&db->heap, context->state));

   int marker = 0;
   const struct {
      int32_t type;
      uint64_t set;
      uint64_t read;
   } cases[] = {
       {ARDB_PARAM_UPDATE_FN, 0x1234, 0x1234},
       {ARDB_PARAM_CLIENT_DATA, reinterpret_cast<uintptr_t>(&marker),
        reinterpret_cast<uintptr_t>(&marker)},
       {ARDB_PARAM_IGNORE_OWN_COMMITS, 0x101, 1},  // taken as an 8-bit value
       {ARDB_PARAM_WAIT_FN, 0x5678, 0x5678},
       {ARDB_PARAM_HOOK_BYPASS, 42, 1},
       {ARDB_PARAM_HOOK_BYPASS, 0, 0},
   };
   for (const auto& c : cases) {
      EXPECT_EQ(Ardb_SetCtxParam(context, c.type, c.set), ARDB_OK) << c.type;
      uint64_t value = 0;
      EXPECT_EQ(Ardb_GetCtxParam(context, c.type, &value), ARDB_OK) << c.type;
      EXPECT_EQ(value, c.read) << c.type;
   }

   // The description is a heap copy; null clears it.
   std::string text = "first";
   ASSERT_EQ(
       Ardb_SetCtxParam(context, ARDB_PARAM_DESCRIPTION, reinterpret_cast<uintptr_t>(text.c_str())),
       ARDB_OK);
   text = "changed";
   uint64_t description = 0;
   EXPECT_EQ(Ardb_GetCtxParam(context, ARDB_PARAM_DESCRIPTION, &description), ARDB_OK);
   EXPECT_STREQ(reinterpret_cast<const char*>(description), "first");
   EXPECT_EQ(Ardb_SetCtxParam(context, ARDB_PARAM_DESCRIPTION, 0), ARDB_OK);
   EXPECT_EQ(Ardb_GetCtxParam(context, ARDB_PARAM_DESCRIPTION, &description), ARDB_OK);
   EXPECT_EQ(description, 0u);

   // Parameter 7 is stored but not readable; unknown types change nothing
   // and still send the event.
   EXPECT_EQ(Ardb_SetCtxParam(context, ARDB_PARAM_SECOND_CALLBACK, 7), ARDB_OK);
   EXPECT_EQ(context->secondCallback, reinterpret_cast<void*>(7));
   uint64_t value = 99;
   EXPECT_EQ(Ardb_GetCtxParam(context, 7, &value), ARDB_E_INVALID_ARGUMENT);
   EXPECT_EQ(Ardb_GetCtxParam(context, 0, &value), ARDB_E_INVALID_ARGUMENT);
   size_t before = events.seen.size();
   EXPECT_EQ(Ardb_SetCtxParam(context, 8, 1), ARDB_E_INVALID_ARGUMENT);
   ASSERT_EQ(events.seen.size(), before + 1);
   EXPECT_EQ(events.seen.back(), std::make_pair(int32_t{ARDB_CTX_PARAMS_CHANGED}, context));

   Ardb_FreeCtx(context);
   Ardb_FreeCtx(nullptr);
   EXPECT_EQ(db.References(), 1);
   EXPECT_EQ(db->record->contextStates, 0u);
   std::vector<int32_t> codes = events.Codes();
   ASSERT_GE(codes.size(), 2u);
   EXPECT_EQ(codes.front(), ARDB_CTX_CREATED);
   EXPECT_EQ(codes.back(), ARDB_CTX_FREEING);
   db->contextEvent = nullptr;
}

TEST(ArdbCtx, ContextsAreListedAndUnlinkedInAnyOrder) {
   Database db;
   ArdbCtx* contexts[3];
   for (ArdbCtx*& context : contexts) {
      ASSERT_EQ(Ardb_AllocCtx(db, 0, nullptr, &context), ARDB_OK);
   }
   auto listed = [&] {
      std::vector<ArdbCtxState*> states;
      for (uint64_t at = db->record->contextStates; at != 0;
           at = ArdbHeap_At<ArdbCtxState>(&db->heap, at)->next) {
         states.push_back(ArdbHeap_At<ArdbCtxState>(&db->heap, at));
      }
      return states;
   };
   // Newest first.
   EXPECT_EQ(listed(), (std::vector<ArdbCtxState*>{contexts[2]->state, contexts[1]->state,
                                                   contexts[0]->state}));
   ArdbCtxState* last = contexts[2]->state;
   ArdbCtxState* first = contexts[0]->state;
   Ardb_FreeCtx(contexts[1]);
   EXPECT_EQ(listed(), (std::vector<ArdbCtxState*>{last, first}));
   Ardb_FreeCtx(contexts[2]);
   EXPECT_EQ(listed(), (std::vector<ArdbCtxState*>{first}));
   Ardb_FreeCtx(contexts[0]);
   EXPECT_TRUE(listed().empty());
}

TEST(ArdbCtx, CloneCopiesWhatItsFlagsSay) {
   Database db(kSchema);
   Events events(db);
   Context source(db, 0, "owner");
   ASSERT_EQ(Ardb_SetCurrentPath(source, "/a/"), ARDB_OK);
   Ardb_SetCtxParam(source, ARDB_PARAM_UPDATE_FN, 0x10);
   Ardb_SetCtxParam(source, ARDB_PARAM_CLIENT_DATA, 0x20);
   Ardb_SetCtxParam(source, ARDB_PARAM_WAIT_FN, 0x30);
   Ardb_SetCtxParam(source, ARDB_PARAM_IGNORE_OWN_COMMITS, 1);
   Ardb_SetCtxParam(source, ARDB_PARAM_HOOK_BYPASS, 1);

   const struct {
      uint32_t flags;
      const char* user;
      uint64_t updateFn;
      uint64_t waitFn;
      const char* path;
   } cases[] = {
       {0, nullptr, 0, 0, "/"},
       {ARDB_CLONE_USER, "owner", 0, 0, "/"},
       {ARDB_CLONE_PARAMS, nullptr, 0x10, 0x30, "/"},
       {ARDB_CLONE_PATH, nullptr, 0, 0, "/a/"},
       {ARDB_CLONE_POLL, nullptr, 0, 0x30, "/"},
       {15, "owner", 0x10, 0x30, "/a/"},
   };
   for (const auto& c : cases) {
      events.seen.clear();
      ArdbCtx* clone = nullptr;
      ASSERT_EQ(Ardb_CloneCtx(source, c.flags, &clone), ARDB_OK) << c.flags;
      const char* user = ArdbHeap_At<const char>(&db->heap, clone->state->user);
      EXPECT_STREQ(user, c.user) << c.flags;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(clone->updateFn), c.updateFn) << c.flags;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(clone->waitFn), c.waitFn) << c.flags;
      EXPECT_EQ(CurrentPath(clone), c.path) << c.flags;
      bool params = (c.flags & ARDB_CLONE_PARAMS) != 0;
      EXPECT_EQ(clone->clientData, params ? reinterpret_cast<void*>(0x20) : nullptr);
      EXPECT_EQ(clone->state->ignoreOwnCommits, params ? 1 : 0);
      EXPECT_EQ(clone->state->hookBypass, params ? 1u : 0u);
      // Created, then (with the parameters) copying and copied for the
      // source, then changed for the clone.
      std::vector<std::pair<int32_t, ArdbCtx*>> expected = {{ARDB_CTX_CREATED, clone}};
      if (params) {
         expected.emplace_back(ARDB_CTX_PARAMS_COPYING, source.Get());
         expected.emplace_back(ARDB_CTX_PARAMS_CHANGED, source.Get());
      }
      expected.emplace_back(ARDB_CTX_PARAMS_CHANGED, clone);
      EXPECT_EQ(events.seen, expected) << c.flags;
      Ardb_FreeCtx(clone);
   }
   db->contextEvent = nullptr;
}

TEST(ArdbCtx, AllocationFailuresLeaveNothing) {
   CountingHeap heap;
   ArdbDb* db = nullptr;
   ASSERT_EQ(ArdbDbAlloc(heap.Heap(), nullptr, &db), ARDB_OK);
   long baseline = heap.Live();
   bool succeeded = false;
   for (long allowed = 0; !succeeded; allowed++) {
      heap.FailAfter(allowed);
      ArdbCtx* context = reinterpret_cast<ArdbCtx*>(1);
      int32_t result = Ardb_AllocCtx(db, 0, "user", &context);
      heap.FailAfter(-1);
      if (result == ARDB_OK) {
         succeeded = true;
         Ardb_FreeCtx(context);
      } else {
         EXPECT_EQ(result, ARDB_E_NO_MEMORY) << allowed;
         EXPECT_EQ(context, nullptr);
      }
      EXPECT_EQ(heap.Live(), baseline) << allowed;
      EXPECT_EQ(db->record->refCount, 1) << allowed;
      EXPECT_EQ(db->record->contextStates, 0u) << allowed;
   }
   ArdbDbRelease(db);
   EXPECT_EQ(heap.Live(), 0);
}

TEST(ArdbCtx, AllocationFailuresInACommitLeaveNothing) {
   CountingHeap heap;
   ArdbDb* db = nullptr;
   ASSERT_EQ(ArdbDbAlloc(heap.Heap(), nullptr, &db), ARDB_OK);
   ArdbTesting::AddSchema(db, kSchema);
   ArdbCtx* context = nullptr;
   ASSERT_EQ(Ardb_AllocCtx(db, 0, nullptr, &context), ARDB_OK);
   ASSERT_EQ(Ardb_RegisterCallback(context, "/a/", ARDB_CB_BELOW | ARDB_CB_COLLECT, 1), ARDB_OK);
   ASSERT_EQ(Ardb_Set(context, "/a/b/", "old"), ARDB_OK);
   ASSERT_EQ(Ardb_ProcessCallbacks(context), 1);
   long baseline = heap.Live();
   bool succeeded = false;
   for (long allowed = 0; !succeeded; allowed++) {
      heap.FailAfter(allowed);
      int32_t result = Ardb_Set(context, "/a/b/", "new");
      heap.FailAfter(-1);
      succeeded = result == ARDB_OK;
      if (!succeeded) {
         EXPECT_EQ(result, ARDB_E_NO_MEMORY) << allowed;
         EXPECT_TRUE(ArdbCtxNotInTransaction(context));
         // The value and its number stay.
         EXPECT_EQ(ArdbTesting::Tuples(db, "/a/b/"),
                   (ArdbTesting::TupleMap{{"/a/b/", ArdbTesting::StoredTuple{"old", 1, true}}}))
             << allowed;
         EXPECT_EQ(heap.Live(), baseline) << allowed;
      }
   }
   Ardb_ProcessCallbacks(context);
   Ardb_FreeCtx(context);
   ArdbDbRelease(db);
   EXPECT_EQ(heap.Live(), 0);
}

TEST(ArdbCtx, CurrentPath) {
   Database db(kSchema);
   Context context(db);
   TrevaloTesting::BaseLogCapture log;
   const struct {
      const char* path;
      int32_t result;
      const char* current;  // afterwards
   } cases[] = {
       {"a", ARDB_OK, "/a/"},
       {"#3/", ARDB_OK, "/a/#3/"},
       {"../..", ARDB_OK, "/"},
       {"/db/connection/#1/type/sub/", ARDB_OK, "/db/connection/#1/type/sub/"},
       {"nothing/", ARDB_E_NO_SCHEMA_PATH, "/db/connection/#1/type/sub/"},
       {"/r/ref/", ARDB_OK, "/a/"},  // a cross reference with a stored target
       {"../../../..", ARDB_E_INVALID_PATH, "/a/"},
   };
   for (const auto& c : cases) {
      EXPECT_EQ(Ardb_SetCurrentPath(context, c.path), c.result) << c.path;
      EXPECT_EQ(CurrentPath(context), c.current) << c.path;
   }
   EXPECT_TRUE(log.Contains("Ardb_SetCurrentPath Failed: nothing/ (Schema path not found)"));
   EXPECT_TRUE(log.Contains("Ardb_SetCurrentPath Failed: ../../../.. (Invalid path)"));

   char absolute[ARDB_PATH_BUFFER_SIZE] = "/r/ref/b";
   EXPECT_EQ(Ardb_GetAbsPath(context, absolute, absolute), ARDB_OK);
   EXPECT_STREQ(absolute, "/a/b/");
   EXPECT_EQ(Ardb_GetAbsPath(context, "x", absolute), ARDB_OK);
   EXPECT_STREQ(absolute, "/a/x/");
}

TEST(ArdbCtx, Transactions) {
   Database db(kSchema);
   RecordingHooks hooks;
   db->hooks = &hooks.table;
   Context context(db);
   Context other(db);

   EXPECT_EQ(Ardb_EndTransaction(context, 1), ARDB_E_NOT_IN_TRANSACTION);
   EXPECT_EQ(Ardb_EndTransaction(context, 0), ARDB_FALSE);
   ASSERT_EQ(Ardb_BeginTransaction(context), ARDB_OK);
   EXPECT_EQ(Ardb_BeginTransaction(context), ARDB_E_IN_TRANSACTION);
   EXPECT_FALSE(ArdbCtxNotInTransaction(context));

   // Reads alone commit nothing and never reach the commit.
   EXPECT_EQ(Read(context, "/a/b/"), "(null)");
   EXPECT_EQ(Ardb_EndTransaction(context, 1), ARDB_OK);
   EXPECT_TRUE(ArdbCtxNotInTransaction(context));
   EXPECT_TRUE(hooks.lists.empty());

   // The transaction sees its own values; discarding drops them.
   ASSERT_EQ(Ardb_BeginTransaction(context), ARDB_OK);
   ASSERT_EQ(Ardb_Set(context, "/a/b/", "mine"), ARDB_OK);
   EXPECT_EQ(Read(context, "/a/b/"), "mine");
   EXPECT_EQ(Read(other, "/a/b/"), "(null)");
   EXPECT_EQ(Ardb_EndTransaction(context, 0), ARDB_OK);
   EXPECT_EQ(Read(context, "/a/b/"), "(null)");
   EXPECT_TRUE(hooks.lists.empty());

   // The order the commit gets: unsets of plain paths, unsets of elements,
   // then the sets, each in path order.
   ASSERT_EQ(Ardb_Set(other, "/a/c/", "old"), ARDB_OK);
   hooks.lists.clear();
   ASSERT_EQ(Ardb_BeginTransaction(context), ARDB_OK);
   ASSERT_EQ(Ardb_Set(context, "/a/x/", "1"), ARDB_OK);
   ASSERT_EQ(Ardb_Set(context, "/a/b/", "2"), ARDB_OK);
   ASSERT_EQ(Ardb_Unset(context, "/a/#2/"), ARDB_OK);
   ASSERT_EQ(Ardb_Unset(context, "/a/c/"), ARDB_OK);
   EXPECT_EQ(Ardb_EndTransaction(context, 1), ARDB_OK);
   ASSERT_EQ(hooks.lists.size(), 1u);
   EXPECT_EQ(hooks.lists[0],
             (std::vector<std::string>{"2 /a/c/", "2 /a/#2/", "1 /a/b/", "1 /a/x/"}));
   EXPECT_EQ(SetPaths(db, "/a/"), (std::vector<std::string>{"/a/b/", "/a/x/"}));

   // The hooks refuse: nothing is applied.
   hooks.batchAnswer = ARDB_E_NO_PERMISSION;
   EXPECT_EQ(Ardb_Set(context, "/a/c/", "refused"), ARDB_E_NO_PERMISSION);
   EXPECT_EQ(Read(context, "/a/c/"), "(null)");
   // Per update: every update is asked, and the first refusal counts.
   hooks.batchAnswer = ARDB_FALSE;
   hooks.asked.clear();
   hooks.singleAnswer = ARDB_E_NO_PERMISSION;
   EXPECT_EQ(Ardb_Set(context, "/a/c/", "refused"), ARDB_E_NO_PERMISSION);
   EXPECT_EQ(hooks.asked, (std::vector<std::string>{"1 /a/c/"}));
   hooks.singleAnswer = ARDB_OK;
   EXPECT_EQ(Ardb_Set(context, "/a/c/", "allowed"), ARDB_OK);
   // A context that bypasses the hooks is not asked at all.
   hooks.lists.clear();
   hooks.asked.clear();
   Ardb_SetCtxParam(context, ARDB_PARAM_HOOK_BYPASS, 1);
   hooks.batchAnswer = ARDB_E_NO_PERMISSION;
   EXPECT_EQ(Ardb_Set(context, "/a/c/", "bypassed"), ARDB_OK);
   EXPECT_TRUE(hooks.lists.empty());
   EXPECT_TRUE(hooks.asked.empty());
   EXPECT_EQ(Read(other, "/a/c/"), "bypassed");
   db->hooks = nullptr;
}

}  // namespace
