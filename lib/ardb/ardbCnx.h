// Ardb connections: the record that joins the local database to a peer
// database through a pipe and a poll.
//
// A subscriber connection (kind 0) mounts subtrees of the peer into the
// local database; a publisher connection (kind 1) serves local subtrees to a
// subscribing peer. The database record's connection tree maps each
// connection path (/db/connection/#n/) to its record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/ardb/ardbHeap.h"

struct ArdbCtx;
struct ArdbDb;
struct IArdbPipe2;
struct IArdbPoll;
struct RankLockExclLock;
struct RankLockRecLock;

enum ArdbCnxKind : int32_t {
   ARDB_CNX_SUBSCRIBER = 0,
   ARDB_CNX_PUBLISHER = 1,
};

// The connection record, in the database heap. Texts and arrays are heap
// blocks linked by offsets; locks, pipe, poll and requests live in process
// memory.
struct ArdbCnx {
   uint32_t index;  // number in the process-wide connection table
   int32_t handleId;
   RankLockRecLock* lock;  // "ardbCnxLock"
   uint64_t path;
   uint64_t schemaQueue;  // exact-string tree of schema paths not yet sent (publishers)
   uint64_t user;
   uint32_t flags;  // bit 0: received schema entries are only verified
   uint32_t registered;
   int32_t kind;
   RankLockExclLock* barrierLock;  // "ardbCnxRpcBarrierLock"
   RankLockExclLock* callLock;     // "ardbCnxRpcLock"
   uint64_t waiter;
   int32_t callType;
   uint64_t callArgs[3];
   int32_t callResult;
   int32_t refCount;  // atomic access only
   uint8_t destroyPending;
   uint64_t mapPrefix;
   uint64_t typePath;
   IArdbPipe2* pipe;
   IArdbPoll* poll;
   uint64_t remote;  // array of path offsets, parallel to local (subscribers)
   uint64_t local;   // array of path offsets: mount paths or served paths
   uint64_t count;   // number of subscriptions
   ArdbCtx* ctx;
   int32_t timerCount;
   ArdbHeap heap;
   int32_t peerMajor;
   int32_t peerMinor;
   void* asyncRing;
   uint8_t asyncInFlight;
   uint8_t delivering;
   void* versionRequest;
   void* subscribeRequest;
};
static_assert(sizeof(ArdbCnx) == 288 && offsetof(ArdbCnx, schemaQueue) == 24 &&
              offsetof(ArdbCnx, kind) == 48 && offsetof(ArdbCnx, callArgs) == 88 &&
              offsetof(ArdbCnx, refCount) == 116 && offsetof(ArdbCnx, local) == 168 &&
              offsetof(ArdbCnx, heap) == 200 && offsetof(ArdbCnx, subscribeRequest) == 280);

struct ArdbUpdate;

extern "C" {

// Removes every connection of the database. 0 or a negative code.
int32_t ArdbDbRemoveAllCnx(ArdbDb* db);

// References on a connection, changed atomically; the last release
// destroys it.
void ArdbCnxAddRef(ArdbCnx* connection);
void ArdbCnxRelease(ArdbCnx* connection, ArdbDb* db);
// Commits updates below a path mounted through this connection at the
// peer; the caller word comes back with the peer's answer.
int32_t ArdbCnxCommit(ArdbCnx* connection, ArdbDb* db, const char* path, ArdbUpdate* updates,
                      uint64_t callerWord, bool asynchronous);

}  // extern "C"
