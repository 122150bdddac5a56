// Subscriptions of connections: the control callback of a connection's
// context (a publisher sends the changes of what it serves; a subscriber
// serves the mount and unmount requests written into its node), the
// subscription tables and the mount-state values that mirror them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/ardb/ardbCb.h"
#include "lib/ardb/ardbCnx.h"
#include "lib/ardb/ardbCnxInternal.h"
#include "lib/ardb/ardbCommit.h"
#include "lib/ardb/ardbCtxValue.h"
#include "lib/ardb/ardbDb.h"
#include "lib/ardb/ardbFatal.h"
#include "lib/ardb/ardbResult.h"
#include "lib/ardb/ardbText.h"
#include "lib/log/log.h"
#include "lib/misc/util.h"

namespace {

// Taken as microseconds, as the suffix says, 1,200,000,000 is 1,200 seconds or 20 minutes. It
// bounds the asynchronous subscribe; the synchronous one passes kArdbCnxBlockingMs to each pipe
// call instead.
constexpr int64_t kSubscribeTimeoutUs = 1200000000;

// Joins a relative path to a directory whose text is stored at a heap offset. A join that fails,
// for instance because the result does not fit the buffer, gives an empty string, which
// ArdbCnxControlCb checks for.
std::string Below(ArdbCnx* connection, uint64_t directory, const char* relative) {
   char path[ARDB_PATH_BUFFER_SIZE];
   if (ArdbPathJoinTo(ArdbCnx_Text(connection, directory), relative, path) != ARDB_OK) {
      return std::string();
   }
   return path;
}

// The elements of the wildcard path (absolute), as absolute paths.
std::vector<std::string> Elements(ArdbCtx* context, const std::string& wildcard) {
   std::vector<std::string> elements;
   char current[ARDB_PATH_BUFFER_SIZE];
   char next[ARDB_PATH_BUFFER_SIZE];
   char absolute[ARDB_PATH_BUFFER_SIZE];
   Ardb_GetCurrentPath(context, current);
   // The first step searches with the wildcard, later ones with the absolute path of the element
   // just found. Each name found is relative to the current path, so it is joined before it is
   // stored or searched from. A search or a join that fails ends the list, and what was found so
   // far is returned.
   for (int32_t more = Ardb_GetNextSibling(context, wildcard.c_str(), next);
        more == ARDB_OK && ArdbPathJoinTo(current, next, absolute) == ARDB_OK;
        more = Ardb_GetNextSibling(context, absolute, next)) {
      elements.emplace_back(absolute);
   }
   return elements;
}

// The text at path as an absolute directory path; empty when there is none.
std::string PathValue(ArdbCtx* context, const std::string& path) {
   char value[ARDB_PATH_BUFFER_SIZE];
   char absolute[ARDB_PATH_BUFFER_SIZE];
   if (Ardb_GetWithLength(context, path.c_str(), value, sizeof value) < 0 || value[0] == '\0' ||
       ArdbPathJoinTo("/", value, absolute) != ARDB_OK) {
      return std::string();
   }
   return absolute;
}

// Compares with 0 exactly, so an error from the lookup counts as a missing node, just like an
// unset one.
bool NodeExists(ArdbCnx* connection) {
   return Ardb_IsUnset(connection->ctx, ArdbCnx_Path(connection)) == 0;
}

// Erases the subscription-tree entry of the exact path that belongs to
// the connection (database lock held).
void EraseMount(ArdbDb* db, ArdbCnx* connection, const char* path) {
   ArdbTreeView subscriptions;
   ArdbDb_SubscriptionsView(db, &subscriptions);
   uint64_t offset = ArdbHeap_Offset(&db->heap, connection);
   for (ArdbTreeNode* node = ArdbTree_First(&subscriptions); node != nullptr;
        node = ArdbTree_Next(&subscriptions, node)) {
      // The owner has to match as well as the path, so an entry that another connection made for
      // the same text stays. Owners are compared as heap offsets, the form in which MountAdded
      // stores them.
      if (node->value == offset && strcmp(ArdbTree_Key(&subscriptions, node), path) == 0) {
         // The walk stops right after the erase, because the erased node can't be used to find the
         // next one.
         ArdbTree_Erase(&subscriptions, node);
         return;
      }
   }
}

// Whether a mounted path lies at, above or below the path (lock held).
bool Covered(ArdbDb* db, const char* path) {
   ArdbTreeView subscriptions;
   ArdbDb_SubscriptionsView(db, &subscriptions);
   for (ArdbTreeNode* node = ArdbTree_First(&subscriptions); node != nullptr;
        node = ArdbTree_Next(&subscriptions, node)) {
      const char* mounted = ArdbTree_Key(&subscriptions, node);
      // The test runs both ways: with "/a/b/" mounted, both "/a/" and "/a/b/c/" are covered, while
      // "/x/" is not.
      if (ArdbHasPrefix(mounted, path) || ArdbHasPrefix(path, mounted)) {
         return true;
      }
   }
   return false;
}

// The part of a subscription done under the database lock: no added path may be
// covered by a mount; each one's local data keeps its values at number 0
// and it enters the subscription tree. On failure the entries made go.
int32_t MountAdded(ArdbCnx* connection, ArdbTreeView* added) {
   ArdbDb* db = ArdbCnx_Db(connection);
   ArdbHeap* heap = ArdbCnx_Heap(connection);
   uint64_t self = ArdbHeap_Offset(heap, connection);
   std::vector<std::string> entered;
   int32_t result = ARDB_OK;
   ArdbDbLock(db);
   for (ArdbTreeNode* node = ArdbTree_First(added); result == ARDB_OK && node != nullptr;
        node = ArdbTree_Next(added, node)) {
      const char* path = ArdbTree_Key(added, node);
      // Paths entered earlier in this loop are already in the tree, so overlaps inside one request
      // are caught too. If a request adds "/a/" and then "/a/b/", the second is refused and the
      // rollback takes "/a/" out again.
      if (Covered(db, path)) {
         result = ARDB_E_ALREADY_SUBSCRIBED;
         break;
      }
      ArdbUpdate* reset = ArdbDbNewUpdate(heap, ARDB_ACTION_UNSET, path, nullptr, 0, 0, 0);
      if (reset == nullptr) {
         result = ARDB_E_NO_MEMORY;
         break;
      }
      result = ArdbDbApplyUpdates(db, reset, ArdbHeap_Offset(heap, ArdbCtx_State(connection->ctx)));
      ArdbDbFreeUpdate(heap, reset);
      ArdbTreeView subscriptions;
      ArdbDb_SubscriptionsView(db, &subscriptions);
      // The path enters the tree only after its reset was applied, and it is noted in entered only
      // once the insert worked. The rollback therefore erases just the entries this call made.
      if (result == ARDB_OK && ArdbPrefixTree_Insert(&subscriptions, nullptr, path, self) == nullptr) {
         result = ARDB_E_NO_MEMORY;
      }
      if (result == ARDB_OK) {
         entered.emplace_back(path);
      }
   }
   // The rollback runs under the same lock as the inserts, so no other holder of the lock sees
   // half a subscription.
   if (result < 0) {
      for (const std::string& path : entered) {
         EraseMount(db, connection, path.c_str());
      }
   }
   ArdbDbUnlock(db);
   return result;
}

// Writes a section as a name line, one line for each path and an empty line as the end mark:
// "SUBSCRIBE", "/a/", "/b/", "". The first failing write stops the rest. A positive result of a
// write is turned into ARDB_OK, so callers can compare with that value.
int32_t WritePathSection(IArdbPipe2* pipe, const char* name,
                         const std::vector<const char*>& paths) {
   int32_t result = pipe->WriteStr(pipe, name);
   if (result >= 0) {
      result = pipe->WriteStr(pipe, "\n");
   }
   for (const char* path : paths) {
      if (result >= 0) {
         result = pipe->WriteStr(pipe, path);
      }
      if (result >= 0) {
         result = pipe->WriteStr(pipe, "\n");
      }
   }
   if (result >= 0) {
      result = pipe->WriteStr(pipe, "\n");
   }
   return result < 0 ? result : ARDB_OK;
}

// Collects the second path of each entry, which for a subscriber is the path on the peer. The
// vector holds bare pointers, so the set must stay alive and unchanged while it is used.
std::vector<const char*> Seconds(const ArdbTreeView* set) {
   std::vector<const char*> paths;
   for (ArdbTreeNode* node = ArdbTree_First(set); node != nullptr; node = ArdbTree_Next(set, node)) {
      paths.push_back(ArdbCnx_SetSecond(set, node));
   }
   return paths;
}

// Ends the pending subscribe request, which must exist. The request leaves the connection before
// its callback runs, so whoever looks at subscribeRequest from then on sees none pending; the read
// loop of ArdbCnxSubscribeSync stops on that.
void EndSubscribe(ArdbCnx* connection, int32_t code, bool asynchronous) {
   auto* request = static_cast<ArdbCnxRequest*>(connection->subscribeRequest);
   connection->subscribeRequest = nullptr;
   IArdbPoll* poll = connection->poll;
   // On ARDB_E_TIMEOUT the timer is not unregistered, as that code stands for the timer having run
   // out. In the other cases it has to go, or it could fire for a request that has already ended.
   if (asynchronous && code != ARDB_E_TIMEOUT && poll->UnregisterTimer != nullptr) {
      poll->UnregisterTimer(poll, ArdbAsyncSubscribeTimeoutHandler,
                            ArdbCnx_IndexArgument(connection));
   }
   // The callback takes over request->data and frees it; only the request itself is freed here.
   request->callback(nullptr, request->data, nullptr, code);
   free(request);
}

// This and the next function give EndSubscribe the two-argument form that the done member of a
// request takes.
void EndSubscribeSync(ArdbCnx* connection, int32_t code) { EndSubscribe(connection, code, false); }

void EndSubscribeAsync(ArdbCnx* connection, int32_t code) { EndSubscribe(connection, code, true); }

// Serves a mount request: subscribes to what it adds and ends what it
// removes, then reports through the request's end.
void ServeMountRequest(ArdbCnx* connection) {
   auto* data = static_cast<ArdbCnxMountRequest*>(UTIL_SAFE_CALLOC(1, sizeof(ArdbCnxMountRequest)));
   // The request carries the connection's index and not its address, because the connection may be
   // gone when the request ends; ArdbCnxControlCbCb looks it up again.
   data->index = connection->index;
   auto* request = static_cast<ArdbCnxRequest*>(UTIL_SAFE_CALLOC(1, sizeof(ArdbCnxRequest)));
   request->callback = ArdbCnxControlCbCb;
   request->data = data;
   // The request must be in place before ArdbCnxSubscribe runs, since the answer can arrive and
   // end it inside that call.
   connection->subscribeRequest = request;
   IArdbPoll* poll = connection->poll;
   int32_t result;
   // Without timers in the poll interface there is no way to bound a wait in the background, so
   // the request is served to its end right here.
   if (poll->RegisterTimer == nullptr) {
      request->done = EndSubscribeSync;
      result = ArdbCnxSubscribe(connection, ArdbCnxSubscribeSync, &data->added);
      // Zero means there was nothing to wait for, a negative value is an error, and both end the
      // request here. A positive value means that the completion has taken charge of it.
      if (result <= 0) {
         ArdbCnx_EndRequest(connection, &connection->subscribeRequest, result);
      }
      return;
   }
   request->done = EndSubscribeAsync;
   // The timer starts before the send, so an end that comes during the send finds a timer to
   // unregister.
   poll->RegisterTimer(poll, ArdbAsyncSubscribeTimeoutHandler, ArdbCnx_IndexArgument(connection),
                       kSubscribeTimeoutUs);
   result = ArdbCnxSubscribe(connection, SubscribeAsyncSendRecv, &data->added);
   if (result <= 0) {
      ArdbCnx_EndRequest(connection, &connection->subscribeRequest, result);
   } else {
      Log("%s: registered SUBSCRIBE completion callback, cnx = %s\n", "ArdbCnxControlCb",
          ArdbCnx_Path(connection));
   }
}

}  // namespace

// Serves two kinds of registration. Registration data that is not null is the heap offset of a
// published path's text, and the updates go to the peer. Null stands for the connection's own
// node: its removal drops the connection, and other changes may carry a mount request.
void ArdbCnxControlCb(void* clientData, void* registrationData, ArdbUpdate* updates, ArdbCtx*) {
   auto* connection = static_cast<ArdbCnx*>(clientData);
   if (registrationData != nullptr) {
      const char* path = ArdbCnx_Text(
          connection, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(registrationData)));
      ArdbCnxPublish(connection, path, updates);
      return;
   }
   {
      ArdbCnxHooksBypassed bypass(connection->ctx);
      if (!NodeExists(connection)) {
         ArdbDbRemoveCnx(ArdbCnx_Db(connection), ArdbCnx_Path(connection));
         return;
      }
   }
   std::string newRequest = Below(connection, connection->typePath, "mountState/new");
   char* request = nullptr;
   // A request is served only if its node has text and no earlier one is still pending, as the
   // connection has a single slot for it.
   if (newRequest.empty() ||
       Ardb_Get(connection->ctx, nullptr, newRequest.c_str(), &request) < 0 || request == nullptr ||
       request[0] == '\0' || connection->subscribeRequest != nullptr) {
      free(request);
      return;
   }
   free(request);
   ServeMountRequest(connection);
}

// Ends a mount request, whether it worked, failed or timed out: a failure takes the added
// subscriptions back, then the outcome and the new mount state are written. It owns data and the
// added set, and frees both on each path.
void ArdbCnxControlCbCb(void*, void* data, void*, int32_t code) {
   auto* mount = static_cast<ArdbCnxMountRequest*>(data);
   uint32_t index = mount->index;
   ArdbTreeView* added = mount->added;
   free(mount);
   // The lookup takes a reference, which the release at the end gives back.
   ArdbCnx* connection = ArdbCnxFindRef(index);
   if (connection == nullptr) {
      Warning("%s: connection %u is gone\n", "ArdbCnxControlCbCb", index);
      ArdbCnx_FreeSet(added);
      return;
   }
   // Fetched now because the release at the end needs the database as an argument of its own.
   ArdbDb* db = ArdbCnx_Db(connection);
   ArdbCnx_Lock(connection);
   if (code < 0) {
      ArdbCnxRemoveSubscriptions(connection, added, true);
   }
   // The set can go only now, since the removal above still reads its paths.
   ArdbCnx_FreeSet(added);
   {
      ArdbCtx* context = connection->ctx;
      // These writes land in the connection's own nodes; with hooks active they could call
      // ArdbCnxControlCb again.
      ArdbCnxHooksBypassed bypass(context);
      // The transaction is ended below only if it was begun here. If it can't be begun, the writes
      // are still tried one by one.
      bool own = Ardb_BeginTransaction(context) == ARDB_OK;
      std::string status = Below(connection, connection->typePath, "mountState/new/status");
      if (code < 0) {
         Ardb_Set(context, status.c_str(), "error");
         Ardb_SetInt(context, (status + "error").c_str(), code);
      } else {
         Ardb_Set(context, status.c_str(), "done");
      }
      Ardb_Unset(context, Below(connection, connection->typePath, "mountState/new").c_str());
      ArdbCnxUpdateMountStateVal(connection);
      if (own) {
         Ardb_EndTransaction(context, 1);
      }
   }
   // The pipe is checked last, so the outcome is on record before the connection is taken down.
   if ((ArdbCnx_Flags(connection->pipe) & ARDB_PIPE_PIPE_ERROR) != 0) {
      ArdbCnxDisconnect(connection, code);
   }
   ArdbCnx_Unlock(connection);
   ArdbCnxRelease(connection, db);
}

// Rebuilds the list of mounted paths from the connection's tables. It works on a clone of the
// context, so the hook bypass set there needs no undoing and goes away with the clone. Nothing is
// written when the connection's node no longer exists.
void ArdbCnxUpdateMountStateVal(ArdbCnx* connection) {
   ArdbCtx* clone = nullptr;
   if (Ardb_CloneCtx(connection->ctx, ARDB_CLONE_USER | ARDB_CLONE_PARAMS, &clone) < 0) {
      ARDB_NOT_IMPLEMENTED();
   }
   Ardb_SetCtxParam(clone, ARDB_PARAM_HOOK_BYPASS, 1);
   int32_t result = Ardb_BeginTransaction(clone);
   bool began = result == ARDB_OK;
   if (began && Ardb_IsUnset(clone, ArdbCnx_Path(connection)) == 0) {
      std::string paths = Below(connection, connection->typePath, "mountState/val/path");
      // The old list goes first; otherwise elements beyond the new count would remain after a
      // removal.
      result = Ardb_Unset(clone, paths.c_str());
      for (uint64_t i = 0; result >= 0 && i < connection->count; i++) {
         char element[32];
         // Elements are numbered from 1 in hexadecimal: index 0 becomes "#1/", index 9 "#a/" and
         // index 15 "#10/".
         snprintf(element, sizeof element, "#%lx/", static_cast<unsigned long>(i + 1));
         result = Ardb_Set(clone, (paths + element + "local").c_str(), ArdbCnx_Local(connection, i));
         // A publisher keeps no table of remote paths, so its elements have just the local one.
         if (result >= 0 && connection->kind != ARDB_CNX_PUBLISHER) {
            result = Ardb_Set(clone, (paths + element + "remote").c_str(),
                              ArdbCnx_Remote(connection, i));
         }
      }
   }
   if (began) {
      // A failed write abandons the whole rebuild, which leaves the previous list in place. The
      // result of the commit counts only if the writes worked, so that the first error is the one
      // reported.
      int32_t ended = Ardb_EndTransaction(clone, result >= 0 ? 1 : 0);
      if (result >= 0) {
         result = ended;
      }
   }
   if (result < 0 && result != ARDB_E_DISTRIBUTED_COMMIT) {
      Warning("%s failed: %s\n", "ArdbCnxUpdateMountStateVal", Ardb_GetErrorText(result));
   }
   Ardb_FreeCtx(clone);
}

// Sends one delivery to the peer: queued schema entries, then the changed values. An error in any
// step disconnects the connection and is also returned.
int32_t ArdbCnxPublish(ArdbCnx* connection, const char* path, ArdbUpdate* updates) {
   ArdbDb* db = ArdbCnx_Db(connection);
   ArdbHeap* heap = ArdbCnx_Heap(connection);
   // The schema entries added since the last delivery go first, so that
   // the peer knows the paths of the changes.
   ArdbTreeView fresh;
   ArdbTreeView_Init(&fresh, heap, 0);
   if (!ArdbTree_Init(&fresh, nullptr)) {
      ARDB_NOT_IMPLEMENTED();
   }
   ArdbDbLock(db);
   ArdbTreeView queued;
   // The queue is exchanged for an empty one under the lock and sent after the unlock. Entries
   // that arrive during the send collect in the new queue and go with the next delivery.
   ArdbTreeView_Init(&queued, heap, connection->schemaQueue);
   connection->schemaQueue = ArdbTreeView_HeaderOffset(&fresh);
   ArdbDbUnlock(db);
   int32_t result = ArdbCnxSendSchema(connection, &queued);
   ArdbTree_Destroy(&queued);
   if (result >= 0) {
      result = ArdbCnxSendTuples(connection, path, updates);
   }
   const char* user = ArdbCnx_Text(connection, connection->user);
   if (result >= 0 && user != nullptr) {
      ArdbCnxHooksBypassed bypass(connection->ctx);
      // The node may have been removed meanwhile; writing the user below it would bring it back.
      if (NodeExists(connection)) {
         std::string userPath = Below(connection, connection->path, "user");
         result = Ardb_SetIfModified(connection->ctx, userPath.c_str(), user, nullptr);
      }
   }
   if (result < 0) {
      ArdbCnxDisconnect(connection, result);
   }
   return result;
}

// Sorts the elements of the request into paths to add, to end with their data, and to end without
// it, then carries them out. Returns a negative error, zero if there is nothing to wait for, or
// the positive result of the completion.
int32_t ArdbCnxSubscribe(ArdbCnx* connection, ArdbCnxSubscribeFn completion,
                         ArdbTreeView** added) {
   ArdbCtx* context = connection->ctx;
   ArdbCnxHooksBypassed bypass(context);
   ArdbTreeView* adding = ArdbCnx_NewSet();
   ArdbTreeView* unsetting = ArdbCnx_NewSet();
   ArdbTreeView* removing = ArdbCnx_NewSet();
   // The added set belongs to the request from now on: its end frees it,
   // which may come before the completion returns.
   *added = adding;
   int32_t result = adding == nullptr || unsetting == nullptr || removing == nullptr
                        ? ARDB_E_NO_MEMORY
                        : ARDB_OK;
   bool subscriber = connection->kind != ARDB_CNX_PUBLISHER;
   std::string elements = Below(connection, connection->typePath, "mountState/new/val/path/#");
   for (const std::string& element : result == ARDB_OK ? Elements(context, elements)
                                                        : std::vector<std::string>()) {
      std::string local = PathValue(context, element + "local");
      std::string remote = subscriber ? PathValue(context, element + "remote") : std::string();
      // Both flags are preset to 1 and the results of their reads are ignored, so a flag that a
      // read leaves alone means "present" or "unset the data".
      uint8_t present = 1;
      uint8_t unset = 1;
      Ardb_GetBool(context, (element + "present").c_str(), &present);
      Ardb_GetBool(context, (element + "doUnset").c_str(), &unset);
      // An element without a usable path is skipped and does not fail the request.
      if (local.empty() || (subscriber && remote.empty())) {
         continue;
      }
      // With present 1 the path is added, whatever doUnset says. With present 0, doUnset 1 ends it
      // and removes the local data, and doUnset 0 ends it but leaves that data.
      ArdbTreeView* into = present ? adding : unset ? unsetting : removing;
      if (!ArdbCnx_SetAdd(into, local.c_str(), subscriber ? remote.c_str() : nullptr)) {
         result = ARDB_E_NO_MEMORY;
         break;
      }
   }
   if (result == ARDB_OK) {
      ArdbCnx_KeepSubscribed(connection, adding, false);
      ArdbCnx_KeepSubscribed(connection, unsetting, true);
      ArdbCnx_KeepSubscribed(connection, removing, true);
   }

   if (result == ARDB_OK && ArdbTree_Count(adding) > 0) {
      IArdbPipe2* pipe = connection->pipe;
      // Only a subscriber can add paths here; a publisher's request may just end some.
      if (!subscriber) {
         result = ARDB_E_INVALID_ARGUMENT;
      } else if (pipe == nullptr) {
         result = ARDB_E_PIPE_BROKEN;
      } else {
         result = MountAdded(connection, adding);
      }
      // The mounts are already in the database's tree at this point. If the connection's own
      // tables can't grow, the mounts must be taken out by hand, because
      // ArdbCnxRemoveSubscriptions finds paths through those tables.
      if (result == ARDB_OK && !ArdbCnxAddSubscriptions(connection, adding)) {
         ArdbDb* db = ArdbCnx_Db(connection);
         ArdbDbLock(db);
         for (ArdbTreeNode* node = ArdbTree_First(adding); node != nullptr;
              node = ArdbTree_Next(adding, node)) {
            EraseMount(db, connection, ArdbTree_Key(adding, node));
         }
         ArdbDbUnlock(db);
         result = ARDB_E_NO_MEMORY;
      } else if (result == ARDB_OK) {
         // The peer is sent its own names for the paths, the second ones of the set.
         result = WritePathSection(pipe, "SUBSCRIBE", Seconds(adding));
         if (result == ARDB_OK) {
            result = completion(connection);
         }
         // Once the request has ended, its end took care of the paths and
         // the set is gone.
         if (result < 0 && connection->subscribeRequest != nullptr) {
            ArdbCnxRemoveSubscriptions(connection, adding, true);
         }
      }
   }

   // Ends are carried out even if the additions above failed, and they do not change the result.
   if (ArdbTree_Count(unsetting) > 0 || ArdbTree_Count(removing) > 0) {
      IArdbPipe2* pipe = connection->pipe;
      // Telling the peer is skipped on a missing or broken pipe, and a failed write is ignored;
      // the local side ends the subscriptions regardless.
      if (pipe != nullptr && (ArdbCnx_Flags(pipe) & ARDB_PIPE_PIPE_ERROR) == 0) {
         // A subscriber names the peer's paths, a publisher its own.
         std::vector<const char*> ended;
         for (ArdbTreeView* set : {unsetting, removing}) {
            for (ArdbTreeNode* node = ArdbTree_First(set); node != nullptr;
                 node = ArdbTree_Next(set, node)) {
               ended.push_back(subscriber ? ArdbCnx_SetSecond(set, node) : ArdbTree_Key(set, node));
            }
         }
         WritePathSection(pipe, "END", ended);
      }
      ArdbCnxRemoveSubscriptions(connection, unsetting, true);
      ArdbCnxRemoveSubscriptions(connection, removing, false);
   }
   ArdbCnx_FreeSet(unsetting);
   ArdbCnx_FreeSet(removing);
   return result;
}

// Sends the request and handles incoming sections until the request has ended. Returns 1 on
// success, which tells ServeMountRequest not to end it a second time.
int32_t ArdbCnxSubscribeSync(ArdbCnx* connection) {
   IArdbPipe2* pipe = connection->pipe;
   if (pipe == nullptr) {
      return ARDB_E_PIPE_BROKEN;
   }
   // The extra reference keeps the pipe usable through the loop, even if handling a section makes
   // the connection let go of it.
   pipe->AddRef(pipe);
   int32_t result = pipe->Write(pipe, kArdbCnxBlockingMs);
   // The PUBLISH ends the request; so does a STATUS that refuses it.
   while (result >= 0 && connection->subscribeRequest != nullptr) {
      result = pipe->Read(pipe, kArdbCnxBlockingMs);
      if (result >= 0) {
         // Schema and value sections are accepted as well, since the peer may send them before its
         // answer.
         result = ArdbCnxRecvSection(connection,
                                     ARDB_SECTION_PUBLISH | ARDB_SECTION_SCHEMA |
                                         ARDB_SECTION_TUPLES | ARDB_SECTION_STATUS |
                                         ARDB_SECTION_END,
                                     nullptr);
      }
   }
   pipe->Release(pipe);
   if (result >= 0) {
      result = ArdbCnxPump(connection);
   }
   return result < 0 ? result : 1;
}

// Only starts the send. The 1 it returns leaves the request pending, to be ended later by the
// answer, an error or the timer.
int32_t SubscribeAsyncSendRecv(ArdbCnx* connection) {
   int32_t result = ArdbCnxStartSend(connection);
   if (result < 0) {
      Log("%s: ArdbCnxAsyncSend() failed, cnx = %s, ret = %s\n", "SubscribeAsyncSendRecv",
          ArdbCnx_Path(connection), Ardb_GetErrorText(result));
      return result;
   }
   return 1;
}

// Builds larger tables on the side and swaps them in once they are complete, so a failure leaves
// the connection as it was. With 2 old and 3 new paths, total is 5: the new texts fill slots 2 to
// 4, and slots 0 and 1 are copied under the lock.
bool ArdbCnxAddSubscriptions(ArdbCnx* connection, const ArdbTreeView* paths) {
   ArdbHeap* heap = ArdbCnx_Heap(connection);
   bool subscriber = connection->kind != ARDB_CNX_PUBLISHER;
   uint64_t old = connection->count;
   uint64_t total = old + static_cast<uint64_t>(ArdbTree_Count(paths));
   // The zeroed memory matters: offset 0 marks a slot without text, which the cleanup relies on
   // when it runs over slots not yet filled.
   auto* local = static_cast<uint64_t*>(heap->Calloc(heap, total, sizeof(uint64_t)));
   auto* remote = subscriber ? static_cast<uint64_t*>(heap->Calloc(heap, total, sizeof(uint64_t)))
                             : nullptr;
   bool ok = local != nullptr && (!subscriber || remote != nullptr);
   uint64_t at = old;
   for (ArdbTreeNode* node = ArdbTree_First(paths); ok && node != nullptr;
        node = ArdbTree_Next(paths, node), at++) {
      local[at] = ArdbHeap_Offset(heap, ArdbDbStrDup(heap, ArdbTree_Key(paths, node)));
      ok = local[at] != 0;
      if (ok && subscriber) {
         remote[at] = ArdbHeap_Offset(heap, ArdbDbStrDup(heap, ArdbCnx_SetSecond(paths, node)));
         ok = remote[at] != 0;
      }
   }
   if (!ok) {
      // Starts at old because the slots below it are still empty; the existing texts belong to the
      // current tables and must not be freed.
      for (uint64_t i = old; i < total; i++) {
         heap->Free(heap, ArdbHeap_Ptr(heap, local == nullptr ? 0 : local[i]));
         heap->Free(heap, ArdbHeap_Ptr(heap, remote == nullptr ? 0 : remote[i]));
      }
      heap->Free(heap, local);
      heap->Free(heap, remote);
      return false;
   }
   // The schema queue of the database reads the tables under its lock.
   ArdbDb* db = ArdbCnx_Db(connection);
   ArdbDbLock(db);
   auto* oldLocal = ArdbHeap_At<uint64_t>(heap, connection->local);
   auto* oldRemote = ArdbHeap_At<uint64_t>(heap, connection->remote);
   // Only the offsets are copied. The texts now belong to the new tables, so below just the old
   // arrays are freed.
   for (uint64_t i = 0; i < old; i++) {
      local[i] = oldLocal[i];
      if (subscriber) {
         remote[i] = oldRemote[i];
      }
   }
   connection->local = ArdbHeap_Offset(heap, local);
   connection->remote = ArdbHeap_Offset(heap, remote);
   connection->count = total;
   ArdbDbUnlock(db);
   heap->Free(heap, oldLocal);
   heap->Free(heap, oldRemote);
   return true;
}

// Removes the given paths from the tables, or all of them when paths is null. The remaining
// entries move down in place: of 3 entries with the middle one removed, entry 2 moves to slot 1
// and the count becomes 2. unsetLocal has an effect only for a subscriber.
void ArdbCnxRemoveSubscriptions(ArdbCnx* connection, const ArdbTreeView* paths, bool unsetLocal) {
   ArdbHeap* heap = ArdbCnx_Heap(connection);
   ArdbDb* db = ArdbCnx_Db(connection);
   bool subscriber = connection->kind != ARDB_CNX_PUBLISHER;
   std::vector<uint64_t> gone;
   ArdbDbLock(db);
   auto* local = ArdbHeap_At<uint64_t>(heap, connection->local);
   auto* remote = ArdbHeap_At<uint64_t>(heap, connection->remote);
   uint64_t kept = 0;
   for (uint64_t i = 0; i < connection->count; i++) {
      const char* path = ArdbCnx_Text(connection, local[i]);
      if (paths != nullptr && !ArdbCnx_SetHas(paths, path)) {
         local[kept] = local[i];
         if (subscriber) {
            remote[kept] = remote[i];
         }
         kept++;
         continue;
      }
      if (subscriber) {
         // Only subscribers have mounts in the database's tree; the lock held here is the one
         // EraseMount requires.
         EraseMount(db, connection, path);
         heap->Free(heap, ArdbHeap_Ptr(heap, remote[i]));
      }
      // The local text is still needed for the steps after the unlock, so its offset is kept and
      // not freed yet.
      gone.push_back(local[i]);
   }
   connection->count = kept;
   if (kept == 0) {
      heap->Free(heap, local);
      heap->Free(heap, remote);
      // Offset 0 stands for no table, so the freed arrays can't be reached through the connection
      // any more.
      connection->local = connection->remote = 0;
   }
   ArdbDbUnlock(db);
   // The tables shrink to what is kept: the removed paths' registrations
   // and local data go, then their texts.
   ArdbCtx* context = connection->ctx;
   ArdbCnxHooksBypassed bypass(context);
   for (uint64_t path : gone) {
      const char* text = ArdbCnx_Text(connection, path);
      if (!subscriber) {
         // The offset of the text is the registration data that ArdbCnxControlCb receives, so path
         // and offset together name the registration to remove. The text may be freed only
         // afterwards.
         Ardb_UnregisterCallback(context, text, path);
      } else if (unsetLocal) {
         Ardb_Unset(context, text);
      }
      heap->Free(heap, ArdbHeap_Ptr(heap, path));
   }
}

// Translates a subscribed path between its local and its remote name. Only whole paths match: with
// local "/a/" and remote "/b/", "/a/" maps to "/b/", but "/a/c" gives null. A publisher has no
// remote names and gets null too. The result points to the table's own text, so it must not be
// used after that subscription is removed.
const char* ArdbCnxMapPath(ArdbCnx* connection, const char* path, bool toRemote) {
   if (connection->kind == ARDB_CNX_PUBLISHER) {
      return nullptr;
   }
   for (uint64_t i = 0; i < connection->count; i++) {
      const char* from = toRemote ? ArdbCnx_Local(connection, i) : ArdbCnx_Remote(connection, i);
      if (strcmp(from, path) == 0) {
         return toRemote ? ArdbCnx_Remote(connection, i) : ArdbCnx_Local(connection, i);
      }
   }
   return nullptr;
}
