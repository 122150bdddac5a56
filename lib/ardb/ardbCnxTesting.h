// Databases joined by connections, for the connection layer's tests: a
// side is one database with the poll loop that serves its connections and
// a context whose wait function really waits.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/ardb/ardbCb.h"
#include "lib/ardb/ardbCnx.h"
#include "lib/ardb/ardbCtx.h"
#include "lib/ardb/ardbCtxValue.h"
#include "lib/ardb/ardbDb.h"
#include "lib/ardb/ardbMount.h"
#include "lib/ardb/ardbPath.h"
#include "lib/ardb/ardbResult.h"
#include "lib/ardb/ardbDbTesting.h"
#include "testing/ardb/pollLoop.h"
#include "testing/ardb/testPipes.h"

namespace ArdbTesting {

// The wait function of the tests' contexts: 1 ms a step.
inline uint32_t WaitStep(uint32_t* remaining) {
   std::this_thread::sleep_for(std::chrono::milliseconds(1));
   uint32_t waited = *remaining < 1 ? *remaining : 1;
   *remaining -= waited;
   return waited;
}

struct Side {
   explicit Side(const std::vector<SchemaEntry>& schema) : db(schema) {
      EXPECT_EQ(Ardb_AllocCtx(db, 0, nullptr, &ctx), ARDB_OK);
      Ardb_SetCtxParam(ctx, ARDB_PARAM_WAIT_FN, reinterpret_cast<uintptr_t>(&WaitStep));
   }
   ~Side() { Ardb_FreeCtx(ctx); }

   PollLoop loop;
   Database db;
   ArdbCtx* ctx = nullptr;
};

// Adds a connection of the kind over the pipe, as the runtime's service
// does (the pipe and the poll keep the connection's own references): the
// connection path, and the add's result in *result.
inline std::string AddConnection(Side& side, PipeBase& pipe, int32_t kind, int32_t* result,
                                 const char* user = nullptr, uint32_t flags = 0,
                                 ArdbCnxCompletionFn completion = ArdbCnxVersionSync) {
   char path[ARDB_PATH_BUFFER_SIZE];
   IArdbPipe2* record = pipe.Pipe();
   IArdbPoll* poll = side.loop.Poll();
   record->AddRef(record);
   poll->AddRef(poll);
   *result = ArdbAddConnection(side.db, kind, record, poll, user, flags, nullptr, path, completion,
                               nullptr, nullptr);
   poll->Release(poll);
   record->Release(record);
   return path;
}

// The record of a connection path, or null.
inline ArdbCnx* Record(ArdbDb* db, const std::string& path) {
   ArdbDbLock(db);
   ArdbTreeView connections;
   ArdbDb_ConnectionsView(db, &connections);
   ArdbTreeNode* node = ArdbTree_Find(&connections, path.c_str());
   ArdbCnx* found = node == nullptr ? nullptr : ArdbHeap_At<ArdbCnx>(&db->heap, node->value);
   ArdbDbUnlock(db);
   return found;
}

inline int32_t Connections(ArdbDb* db) {
   ArdbDbLock(db);
   ArdbTreeView connections;
   ArdbDb_ConnectionsView(db, &connections);
   int32_t count = ArdbTree_Count(&connections);
   ArdbDbUnlock(db);
   return count;
}

// Removes every connection of the side and waits until the records and
// their references are gone.
inline void Disconnect(Side& side) {
   ArdbDbRemoveCnx(side.db, nullptr);
   EXPECT_TRUE(side.loop.WaitFor([&] { return Connections(side.db) == 0; }));
}

// How often a string occurs among the strings of the bytes.
inline long Count(const std::vector<std::string>& strings, const std::string& text) {
   return std::count(strings.begin(), strings.end(), text);
}

}  // namespace ArdbTesting
