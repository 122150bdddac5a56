// Ardb contexts: the handle through which one user of a database reads and
// writes values. A context carries a current path against which relative
// paths are resolved, its callback parameters, its state in the database
// heap and an optional transaction that collects changes until they are
// committed together.
//
// A context is used by one thread at a time. Everything it reaches in the
// database is guarded by the database lock, which the context takes through
// ArdbCtxLock (unless it was created with ARDB_CTX_NO_LOCK). Only the
// delivery bookkeeping (dispatchState, notifyPending, woken) is also changed
// by other threads, always by atomic exchange and compare-and-swap, so that
// a free and a delivery running elsewhere agree on who finishes the free.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/ardb/ardbCommit.h"
#include "lib/ardb/ardbHandles.h"

struct ArdbDb;  // the database handle; it begins with its heap table
struct ArdbCtx;

// The update callback (parameter 1): called with the client data, the
// registration's data, the first changed record (null for a notification
// registration) and the context.
typedef void (*ArdbUpdateFn)(void* clientData, void* registrationData, ArdbUpdateInfo* first,
                             ArdbCtx* context);
// The wait function (parameter 4): waits a little and lowers the remaining
// time, in milliseconds, by what it waited.
typedef uint32_t (*ArdbWaitFn)(uint32_t* remainingMs);

// The context record, in the memory of the creating heap.
struct ArdbCtx {
   ArdbDb* db;
   void* updateFn;        // parameter 1, an ArdbUpdateFn
   void* secondCallback;  // parameter 7, stored only
   void* clientData;      // parameter 2
   void* waitFn;          // parameter 4, an ArdbWaitFn
   void* reserved[2];     // cleared when the context leaves its work-queue pool
   uint8_t ownsRecord;    // Ardb_AllocCtx made the record; Ardb_FreeCtx frees it
   struct ArdbCtxState* state;
};
static_assert(sizeof(ArdbCtx) == 72);

// The context's state in the database heap; every link is a heap offset.
struct ArdbCtxState {
   uint64_t description;  // text of parameter 5
   uint64_t currentPath;  // absolute, ends with '/', "/" at creation
   uint32_t reserved0;
   int32_t callbackNesting;
   int32_t dispatchState;  // ArdbDispatchState; atomic updates only
   uint8_t notifyPending;  // the pool entry was signalled and not yet served; atomic
   uint64_t next;          // the next state in the database's context list
   uint8_t inTransaction;
   // Kept where the layout has a reserved byte: a free found the context's
   // own notification waiting in a running pool entry, whose pending call
   // then finishes the free.
   uint8_t poolOwesCall;
   uint8_t hasPending;
   uint64_t pending;        // exact-string tree: path to pending record
   uint64_t registrations;  // the first callback registration
   uint8_t ignoreOwnCommits;
   uint8_t waiting;     // Ardb_WaitForValue runs; any commit wakes the context
   uint8_t woken;       // a wake-up is outstanding; atomic
   uint64_t poolEntry;  // the context's work-queue waiter, 0 for none
   uint32_t creationFlags;
   uint32_t hookBypass;
   uint8_t callbacksQueued;
   uint64_t hookData;
   uint64_t user;
};
static_assert(sizeof(ArdbCtxState) == 112 && offsetof(ArdbCtxState, next) == 32 &&
              offsetof(ArdbCtxState, pending) == 48 && offsetof(ArdbCtxState, poolEntry) == 72 &&
              offsetof(ArdbCtxState, hookData) == 96);

enum ArdbDispatchState : int32_t {
   ARDB_DISPATCH_IDLE = 0,
   ARDB_DISPATCH_DELIVERING = 1,
   ARDB_DISPATCH_FREEING = 2,
};

// One path touched by the open transaction of a context, in the heap.
struct ArdbPending {
   uint32_t action;  // 0 read, 1 set, 2 unset
   uint64_t value;   // string offset, 0 for none
   uint64_t seq;     // the number the tuple is expected to reach
   uint8_t isSet;
   uint8_t reserved;
   uint8_t readFirst;  // read first, then set or unset
};
static_assert(sizeof(ArdbPending) == 32 && offsetof(ArdbPending, value) == 8 &&
              offsetof(ArdbPending, isSet) == 24 && offsetof(ArdbPending, readFirst) == 26);

enum : uint32_t {
   // Creation flag: the context never takes the database lock and is never
   // asked the hooks' AuthorizeUpdate; its user serialises it.
   ARDB_CTX_NO_LOCK = 1,
};

// Ardb_CloneCtx flags.
enum : uint32_t {
   ARDB_CLONE_USER = 1,
   ARDB_CLONE_PARAMS = 2,
   ARDB_CLONE_PATH = 4,
   ARDB_CLONE_POLL = 8,  // the wait function and the work-queue registration
};

// Context parameters.
enum ArdbCtxParam : int32_t {
   ARDB_PARAM_UPDATE_FN = 1,
   ARDB_PARAM_CLIENT_DATA = 2,
   ARDB_PARAM_IGNORE_OWN_COMMITS = 3,
   ARDB_PARAM_WAIT_FN = 4,
   ARDB_PARAM_DESCRIPTION = 5,
   ARDB_PARAM_HOOK_BYPASS = 6,
   ARDB_PARAM_SECOND_CALLBACK = 7,  // stored only, not readable
};

// Context events sent through the handle's context-event function.
enum ArdbCtxEvent : int32_t {
   ARDB_CTX_CREATED = 0,
   ARDB_CTX_FREEING = 1,
   ARDB_CTX_PARAMS_CHANGED = 2,
   ARDB_CTX_PARAMS_COPYING = 3,
};

extern "C" {

// A new context on the database, at "/", holding a database reference.
// *context is null first and the context on success; 0,
// ARDB_E_INVALID_ARGUMENT (null handle) or ARDB_E_NO_MEMORY.
int32_t Ardb_AllocCtx(ArdbDb* db, uint32_t flags, const char* user, ArdbCtx** context);
// Frees a context (null is ignored). A free that meets a delivery of the
// context's callbacks, or a pending work-queue call, leaves the rest of the
// free to it.
void Ardb_FreeCtx(ArdbCtx* context);
// A new context on the same database with what the ARDB_CLONE_* flags
// copy; on failure *clone is null.
int32_t Ardb_CloneCtx(ArdbCtx* context, uint32_t flags, ArdbCtx** clone);

// 0, or ARDB_E_INVALID_ARGUMENT for a type outside 1 to 7 (set) or 1 to 6
// (get). Every set sends the parameter event, even a refused one.
int32_t Ardb_SetCtxParam(ArdbCtx* context, int32_t type, uint64_t value);
int32_t Ardb_GetCtxParam(ArdbCtx* context, int32_t type, uint64_t* value);

// The database handle of a context.
ArdbDb* Ardb_GetDb(ArdbCtx* context);
// True when the context has no open transaction.
bool ArdbCtxNotInTransaction(ArdbCtx* context);

// Copies the current path into a buffer of ARDB_PATH_BUFFER_SIZE bytes;
// returns 0.
int32_t Ardb_GetCurrentPath(ArdbCtx* context, char* buffer);
// Moves the current path (relative or absolute, cross references
// followed); the result must have a schema entry. On failure the current
// path stays and a warning is logged.
int32_t Ardb_SetCurrentPath(ArdbCtx* context, const char* path);
// The absolute path that path denotes after cross references are followed,
// into a buffer of ARDB_PATH_BUFFER_SIZE bytes (which may be path itself).
int32_t Ardb_GetAbsPath(ArdbCtx* context, const char* path, char* buffer);

// 0, or ARDB_E_IN_TRANSACTION.
int32_t Ardb_BeginTransaction(ArdbCtx* context);
// With commit, commits the pending updates and returns the commit's code
// (0 when nothing was changed); without, discards them and returns 0.
// Without an open transaction: ARDB_E_NOT_IN_TRANSACTION with commit, 1
// without.
int32_t Ardb_EndTransaction(ArdbCtx* context, uint8_t commit);

// The database lock, unless the context was made with ARDB_CTX_NO_LOCK.
void ArdbCtxLock(ArdbCtx* context);
void ArdbCtxUnlock(ArdbCtx* context);

// Asks the database hooks about one update (tuple may be null: it is looked
// up) or a list; 0 to allow, or the hooks' answer. Without hooks, or with
// the hooks bypassed, 0.
int32_t ArdbCtxAuthorizeUpdate(ArdbCtx* context, ArdbTuple* tuple, const char* path, int32_t action,
                               const char* value);
// 1 when the hooks answer per update only.
int32_t ArdbCtxAuthorizeUpdates(ArdbCtx* context, ArdbUpdate* first);

}  // extern "C"

// The path relative to (or replacing) the current path, into a buffer of
// ARDB_PATH_BUFFER_SIZE bytes: 0 or ARDB_E_INVALID_PATH.
int32_t ArdbCtx_Join(ArdbCtx* context, const char* path, char* out);
// The state of a context; a context without one ends the process.
ArdbCtxState* ArdbCtx_State(ArdbCtx* context);
// Sends a context event through the database handle's event function.
void ArdbCtx_SendEvent(ArdbCtx* context, int32_t code);
// The pending-update tree of a state (its values released with
// ArdbDbFreePending).
void ArdbCtx_PendingView(ArdbCtx* context, ArdbTreeView* view);
