// What the parts of the connection layer (records, protocol,
// subscriptions) share; not for use outside lib/ardb/ardbCnx*.
#pragma once

#include <cstdint>

#include "lib/ardb/ardbCnx.h"
#include "lib/ardb/ardbCtx.h"
#include "lib/ardb/ardbPath.h"
#include "lib/ardb/ardbPipe.h"
#include "lib/ardb/ardbPoll.h"
#include "lib/ardb/ardbTree.h"

// Blocking sends and receives wait this long.
constexpr uint32_t kArdbCnxBlockingMs = 180000;

inline ArdbHeap* ArdbCnx_Heap(ArdbCnx* connection) { return &connection->heap; }
inline ArdbDb* ArdbCnx_Db(ArdbCnx* connection) { return Ardb_GetDb(connection->ctx); }
inline const char* ArdbCnx_Text(ArdbCnx* connection, uint64_t offset) {
   return ArdbHeap_At<const char>(&connection->heap, offset);
}
inline const char* ArdbCnx_Path(ArdbCnx* connection) {
   return ArdbCnx_Text(connection, connection->path);
}
inline void* ArdbCnx_IndexArgument(ArdbCnx* connection) {
   return reinterpret_cast<void*>(static_cast<uintptr_t>(connection->index));
}
inline uint32_t ArdbCnx_IndexOf(void* argument) {
   return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
}
inline uint32_t ArdbCnx_Flags(IArdbPipe2* pipe) { return pipe == nullptr ? 0 : pipe->GetFlags(pipe); }

// The local (or remote) path of subscription i.
const char* ArdbCnx_Local(ArdbCnx* connection, uint64_t i);
const char* ArdbCnx_Remote(ArdbCnx* connection, uint64_t i);
// Whether the local path is one of the connection's subscriptions.
bool ArdbCnx_Subscribed(ArdbCnx* connection, const char* path);
// Keeps in the set only the paths that are subscribed (keep) or only those
// that are not.
void ArdbCnx_KeepSubscribed(ArdbCnx* connection, ArdbTreeView* set, bool keep);

// The connection lock.
void ArdbCnx_Lock(ArdbCnx* connection);
void ArdbCnx_Unlock(ArdbCnx* connection);

// Delivers the context's callbacks unless a delivery of this connection
// is already under way further up the stack.
void ArdbCnx_Deliver(ArdbCnx* connection);

// True when the poll takes the call over to run it later.
bool ArdbCnx_RunOnMainLoop(ArdbCnx* connection, ArdbPollFn function);

// Holds parameter 6 (the hooks bypassed) on a context for a scope.
class ArdbCnxHooksBypassed {
public:
   explicit ArdbCnxHooksBypassed(ArdbCtx* context);
   ~ArdbCnxHooksBypassed();
   ArdbCnxHooksBypassed(const ArdbCnxHooksBypassed&) = delete;
   ArdbCnxHooksBypassed& operator=(const ArdbCnxHooksBypassed&) = delete;

private:
   ArdbCtx* _context;
   uint64_t _before = 0;
};

// Path sets: exact-string trees over process memory from a path to an
// optional second path (the remote path of a local one), freed with
// ArdbTree_Destroy.
ArdbTreeView* ArdbCnx_NewSet();
// False when the entry cannot be made; an entry already there is kept.
bool ArdbCnx_SetAdd(ArdbTreeView* set, const char* path, const char* second);
const char* ArdbCnx_SetSecond(const ArdbTreeView* set, const ArdbTreeNode* node);
bool ArdbCnx_SetHas(const ArdbTreeView* set, const char* path);
void ArdbCnx_FreeSet(ArdbTreeView* set);

// Requests awaiting the peer's answer: ends the one in the slot (version
// or subscribe) with the code, when there is one.
void ArdbCnx_EndRequest(ArdbCnx* connection, void** slot, int32_t code);

// The receive of a section as the protocol's receivers need it: *section
// is the section read (0 when the header did not parse), and a STATUS
// sets *peerStatus to the code it carried.
int32_t ArdbCnx_RecvSection(ArdbCnx* connection, uint32_t allowed, uint32_t* section,
                            int32_t* peerStatus);

// The sections a connection of the kind receives from its peer.
uint32_t ArdbCnx_Allowed(ArdbCnx* connection);

// Frees the copies of updates an asynchronous transaction holds.
void ArdbCnx_FreeUpdates(ArdbHeap* heap, ArdbUpdate* first);
// Takes the oldest asynchronous transaction out of the ring and frees it.
void ArdbCnx_DropOldestAsync(ArdbCnx* connection);
