// Ardb connections: the record that joins the local database to a peer
// database through a pipe and a poll.
//
// A subscriber connection (kind 0) mounts subtrees of the peer into the
// local database; a publisher connection (kind 1) serves local subtrees to a
// subscribing peer. Every connection owns a node /db/connection/#n/ in the
// database and a context through which it reads and writes the database;
// the database record's connection tree maps each connection path to its
// record, and the process-wide connection table maps each connection's
// number to it, so that callbacks carry the number and find the record only
// while it lives.
//
// Locking: each record has a recursive lock that the pump, every
// completion function and every call through ArdbCnxCall hold; the call
// lock serialises calls from committing threads. The connection lock comes
// before the database lock, never after it, and the last reference of a
// record is never dropped under the database lock. Reference counts change
// atomically.
//
// Everything a peer sends is outside input: a section that does not parse,
// or that names paths the connection may not touch, ends the connection
// with its code in the node's lastError and leaves the database unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/ardb/ardbHeap.h"
#include "lib/ardb/ardbTree.h"

struct ArdbCtx;
struct ArdbDb;
struct ArdbUpdate;
struct IArdbPipe2;
struct IArdbPoll;
struct RankLockExclLock;
struct RankLockRecLock;

enum ArdbCnxKind : int32_t {
   ARDB_CNX_SUBSCRIBER = 0,
   ARDB_CNX_PUBLISHER = 1,
};

// Connection flags.
enum : uint32_t {
   // Received schema entries are only verified, and commits tolerate paths
   // without schema entry.
   ARDB_CNX_VERIFY_SCHEMA = 1,
};

// The connection record, in the database heap. Texts and arrays are heap
// blocks linked by offsets; locks, pipe, poll, context and requests live in
// process memory.
struct ArdbCnx {
   uint32_t index;  // number in the process-wide connection table
   int32_t handleId;
   RankLockRecLock* lock;  // "ardbCnxLock"
   uint64_t path;
   uint64_t schemaQueue;  // exact-string tree of schema paths not yet sent (publishers)
   uint64_t user;
   uint32_t flags;
   uint32_t registered;  // in the database record's connection tree
   int32_t kind;
   RankLockExclLock* barrierLock;  // "ardbCnxRpcBarrierLock"
   RankLockExclLock* callLock;     // "ardbCnxRpcLock"
   uint64_t waiter;                // the work-queue waiter of the deferred call
   int32_t callType;
   uint64_t callArgs[3];
   int32_t callResult;
   int32_t refCount;  // atomic access only
   uint8_t destroyPending;
   uint64_t mapPrefix;  // the connection's number and '_'
   uint64_t typePath;   // the connection path joined with type/pub or type/sub
   IArdbPipe2* pipe;    // null after disconnection; cleared under the database lock too
   IArdbPoll* poll;
   uint64_t remote;  // array of path offsets, parallel to local (subscribers)
   uint64_t local;   // array of path offsets: mount paths or served paths
   uint64_t count;   // number of subscriptions
   ArdbCtx* ctx;
   int32_t timerCount;
   ArdbHeap heap;
   int32_t peerMajor;
   int32_t peerMinor;
   void* asyncRing;  // the oldest pending asynchronous transaction
   uint8_t asyncInFlight;
   uint8_t delivering;
   void* versionRequest;
   void* subscribeRequest;
};
static_assert(sizeof(ArdbCnx) == 288 && offsetof(ArdbCnx, schemaQueue) == 24 &&
              offsetof(ArdbCnx, kind) == 48 && offsetof(ArdbCnx, callArgs) == 88 &&
              offsetof(ArdbCnx, refCount) == 116 && offsetof(ArdbCnx, local) == 168 &&
              offsetof(ArdbCnx, heap) == 200 && offsetof(ArdbCnx, subscribeRequest) == 280);

// Section names as bits: the sections a receive allows, and the section a
// receive read.
enum : uint32_t {
   ARDB_SECTION_PUBLISH = 1,
   ARDB_SECTION_SUBSCRIBE = 2,
   ARDB_SECTION_SCHEMA = 4,
   ARDB_SECTION_TUPLES = 8,
   ARDB_SECTION_STATUS = 16,
   ARDB_SECTION_END = 32,
   ARDB_SECTION_VERSION = 128,
};

// Types of calls run through ArdbCnxCall.
enum : int32_t {
   ARDB_CNX_CALL_COMMIT = 1,
   ARDB_CNX_CALL_DESTROY = 2,
   ARDB_CNX_CALL_COMMIT_ASYNC = 4,
};

// Called when a connection is added, after its first exchange is composed:
// the connection, then the two arguments given to the add.
typedef int32_t (*ArdbCnxCompletionFn)(ArdbCnx* connection, void* argument1, void* argument2);
// The last step of a subscription: sends the SUBSCRIBE and waits for, or
// arranges for, the answer.
typedef int32_t (*ArdbCnxSubscribeFn)(ArdbCnx* connection);

// A request awaiting the peer's answer, in process memory: done ends it
// with a code; callback and data are the requester's.
struct ArdbCnxRequest {
   void (*done)(ArdbCnx* connection, int32_t code);
   void (*callback)(void* unused, void* data, void* unused2, int32_t code);
   void* data;
};
static_assert(sizeof(ArdbCnxRequest) == 24);

// What a subscribe request carries, in process memory: the connection's
// number and the paths being added (local path to remote path).
struct ArdbCnxMountRequest {
   uint32_t index;
   ArdbTreeView* added;
};
static_assert(sizeof(ArdbCnxMountRequest) == 16);

// One asynchronous commit waiting for its answer, in process memory, in a
// ring whose first member is the oldest.
struct ArdbCnxAsync {
   ArdbCnxAsync* previous;
   ArdbCnxAsync* next;
   uint64_t localPath;   // string offset: the mounted path
   uint64_t callerWord;
   uint64_t updates;     // the first of the copied updates
};
static_assert(sizeof(ArdbCnxAsync) == 40);

extern "C" {

// Adds a connection of the kind over the pipe and poll (each gets a
// reference), with a context cloned from the given one or made for the
// user, and writes its path into a buffer of ARDB_PATH_BUFFER_SIZE bytes.
// A publisher starts receiving; a subscriber sends VERSION and calls the
// completion. 0 or the completion's positive result on success, a negative
// code on failure (the connection is then gone again).
int32_t ArdbAddConnection(ArdbDb* db, int32_t kind, IArdbPipe2* pipe, IArdbPoll* poll,
                          const char* user, uint32_t flags, ArdbCtx* context, char* path,
                          ArdbCnxCompletionFn completion, void* argument1, void* argument2);
// The same with the synchronous version exchange as the completion.
int32_t ArdbAddConnectionSync(ArdbDb* db, int32_t kind, IArdbPipe2* pipe, IArdbPoll* poll,
                              const char* user, uint32_t flags, ArdbCtx* context, char* path);
// Sends the composed VERSION, waits for the peer's STATUS, then starts
// receiving: 0, the peer's refusal, or the pipe's code.
int32_t ArdbCnxVersionSync(ArdbCnx* connection, void* argument1, void* argument2);

// Removes the connection of the path (null: every connection): 0, or 1
// when there is none. Its record goes with its last reference.
int32_t ArdbDbRemoveCnx(ArdbDb* db, const char* path);
// The same for every connection, at the database's last release.
int32_t ArdbDbRemoveAllCnx(ArdbDb* db);
// The connection path whose subscription covers the path, into a buffer
// of ARDB_PATH_BUFFER_SIZE bytes: 0, or 1 when none does.
int32_t ArdbDbFindMountCnx(ArdbDb* db, const char* path, char* connectionPath);

// Ends the pipe of a connection (nothing when it has none): a negative
// code goes to the node's lastError; a publisher's node is unset; a
// subscriber's pending requests end with the code.
void ArdbCnxDisconnect(ArdbCnx* connection, int32_t code);
// Receives what is held, delivers the context's callbacks, sends what is
// composed and starts a receive: 1 when a receive is under way, 0, or a
// negative code (the connection is then disconnected).
int32_t ArdbCnxPump(ArdbCnx* connection);
// Starts sending the composed message; a failure disconnects.
int32_t ArdbCnxStartSend(ArdbCnx* connection);

// Commits updates below the mounted path at the peer (from the commit of
// the database): synchronously, or handing the update list copy and the
// mounted path (which it then owns) to an asynchronous transaction.
int32_t ArdbCnxCommit(ArdbCnx* connection, ArdbDb* db, const char* path, ArdbUpdate* updates,
                      uint64_t callerWord, bool asynchronous);
// Runs a call of the type with its three argument words under the
// connection lock, serialised with the other calls.
int32_t ArdbCnxCall(ArdbCnx* connection, ArdbDb* db, int32_t type, const uint64_t* arguments);
int32_t ArdbCnxCommitUpdates(ArdbCnx* connection, const char* path, ArdbUpdate* updates,
                             uint64_t callerWord);
int32_t ArdbCnxCommitUpdatesAsync(ArdbCnx* connection, char* path, ArdbUpdate* updates,
                                  uint64_t callerWord);

// The record of a number with one more reference, or null.
ArdbCnx* ArdbCnxFindRef(uint32_t index);
void ArdbCnxAddRef(ArdbCnx* connection);
// Drops a reference; the last one destroys the record.
void ArdbCnxRelease(ArdbCnx* connection, ArdbDb* db);

// Completion functions; each argument is a connection's number.
void ArdbCnxOnWrite(void* index);
void ArdbCnxOnRead(void* index);
void ArdbCnxOnWake(void* index);
void ArdbCnxOnTimer(void* index);
void ArdbAsyncSubscribeTimeoutHandler(void* index);
void ArdbCnxRunDeferred(void* index);

// The protocol. Each send composes through the pipe and returns 0 or the
// pipe's negative code.
int32_t ArdbCnxRecvSection(ArdbCnx* connection, uint32_t allowed, uint32_t* section);
int32_t ArdbCnxSendVersion(ArdbCnx* connection);
int32_t ArdbCnxSendStatus(ArdbCnx* connection, int32_t code);
// A SCHEMA (TUPLES) section for every path of the set, in tree order; a
// null set sends nothing.
int32_t ArdbCnxSendSchema(ArdbCnx* connection, const ArdbTreeView* paths);
int32_t ArdbCnxSendAllTuples(ArdbCnx* connection, const ArdbTreeView* paths);
int32_t ArdbCnxSendSchemaEnumCb(void* argument, const char* directory, const char* path,
                                void* record);
int32_t ArdbCnxSendAllTuplesEnumCb(void* argument, const char* directory, const char* path,
                                   void* record);
// One TUPLES section for a list of changes below the path.
int32_t ArdbCnxSendTuples(ArdbCnx* connection, const char* path, ArdbUpdate* updates);
// A path compressed against the previous one of its section (a buffer of
// ARDB_PATH_BUFFER_SIZE bytes that follows along; null sends it whole).
int32_t ArdbCnxWritePath(IArdbPipe2* pipe, char* previous, const char* path);
int32_t ArdbCnxReadPath(IArdbPipe2* pipe, char* previous, char* path, int32_t size);
// Reads strings up to the end of the line.
int32_t ArdbCnxSkipLine(IArdbPipe2* pipe, ArdbHeap* heap);
// The characters between the first "/##" of the path and the following
// '_' of that element, into a buffer of ARDB_PATH_BUFFER_SIZE bytes: 0, 1
// when the element has no '_', ARDB_E_INVALID_ARGUMENT without "/##".
int32_t ArdbPathMapKeyPrefix(const char* path, char* out);

// Subscriptions.
void ArdbCnxControlCb(void* connection, void* registrationData, ArdbUpdate* updates,
                      ArdbCtx* context);
void ArdbCnxControlCbCb(void* unused, void* data, void* unused2, int32_t code);
void ArdbCnxUpdateMountStateVal(ArdbCnx* connection);
int32_t ArdbCnxPublish(ArdbCnx* connection, const char* path, ArdbUpdate* updates);
int32_t ArdbCnxSubscribe(ArdbCnx* connection, ArdbCnxSubscribeFn completion,
                         ArdbTreeView** added);
int32_t ArdbCnxSubscribeSync(ArdbCnx* connection);
int32_t SubscribeAsyncSendRecv(ArdbCnx* connection);
// Adds the paths of the set (and their remote paths on a subscriber) to
// the tables; false after freeing what it made.
bool ArdbCnxAddSubscriptions(ArdbCnx* connection, const ArdbTreeView* paths);
// Removes the paths of the set (null: all) from the tables, with their
// local data when asked.
void ArdbCnxRemoveSubscriptions(ArdbCnx* connection, const ArdbTreeView* paths, bool unsetLocal);
// The remote path at the position of an equal local path (toRemote), or the
// local path at the position of an equal remote path; null when none.
const char* ArdbCnxMapPath(ArdbCnx* connection, const char* path, bool toRemote);

}  // extern "C"
