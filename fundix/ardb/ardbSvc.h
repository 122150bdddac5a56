// The core runtime's Ardb service: it owns one Ardb database, carries Ardb
// connections over the runtime's streams (accepted on listening sockets or
// added over streams the caller made), watches every connection's
// "lastError", mounts remote paths and hands out callback contexts that
// deliver Ardb path callbacks to runtime functors.
#pragma once

#include <cstdint>
#include <string>
#include <typeinfo>

#include "fundix/main/logger.h"
#include "fundix/main/object.h"
#include "fundix/system/stream.h"
#include "fundix/system/tcpSocket.h"
#include "lib/ardb/ardbCommit.h"
#include "lib/ardb/ardbPoll.h"
#include "public/fundix/functor.h"

struct ArdbDb;

namespace Fundix::Ardb {

// Ardb path callbacks bound to functors. A registered functor runs where the
// context's scheduler puts its Dispatch, with the context unlocked; it is
// called with the update record of the change for a registration made with
// flags 2, with null for one made without.
class CallbackCtx : public virtual Object {
public:
   using UpdateFunctor = Functor<void, ArdbUpdateInfo*>;

   // AlreadyExistsException "Already Exists" when the path is registered
   // (the first functor stays); ArdbError for a failure of the library.
   virtual void Register(const std::string& path, int flags, const UpdateFunctor& fn) = 0;
   // A path that is not registered changes nothing.
   virtual void Unregister(const std::string& path) = 0;
   // The connection path named by the "/##<n>_" marker of a path: empty for
   // the local database (n starting with '0'); ArdbError -6 without marker.
   virtual std::string GetConnectionPath(const std::string& path) = 0;
   // Delivers every pending update to the registered functors.
   virtual void Dispatch() = 0;
};

using CallbackScheduler = Functor<void, CallbackCtx*>;

// A callback context on the database whose notifications arrive through
// the poll adapter; the scheduler (never empty) is asked to run Dispatch.
void CreateCallbackCtx(ArdbDb* db, IArdbPoll* poll, const CallbackScheduler& scheduler,
                       Ref<CallbackCtx>& out);

class ArdbSvc : public virtual Object {
public:
   virtual ArdbDb* GetDb() = 0;
   // An outgoing connection over the caller's stream; its connection path.
   // flag becomes the connection's flags word.
   virtual std::string AddConnection(System::Stream* stream, bool flag) = 0;
   virtual void RemoveConnection(const std::string& path) = 0;
   // ArdbError when the connection is broken or reports an error.
   virtual void CheckConnection(const std::string& path) = 0;
   // The binding information of the connection's stream; both null when
   // the service has no such connection.
   virtual void GetBindingInfo(const std::string& path, const std::type_info& type,
                               Ref<System::BindingInfo>& local,
                               Ref<System::BindingInfo>& remote) = 0;
   virtual void Mount(const std::string& connectionPath, const std::string& remotePath,
                      const std::string& localPath) = 0;
   // An empty local path ends every mount of the connection.
   virtual void Unmount(const std::string& connectionPath, const std::string& localPath,
                        int doUnset) = 0;
   // Accepts authenticated peers on the socket until it is closed.
   virtual void Listen(System::ServerSocket* socket) = 0;
   // A callback context with the default scheduler (Dispatch queued on the
   // process thread pool), or with the caller's.
   virtual void CreateCallbackCtx(Ref<CallbackCtx>& out) = 0;
   virtual void CreateCallbackCtx(const CallbackScheduler& scheduler, Ref<CallbackCtx>& out) = 0;
   // Registers the watch of every connection's "lastError".
   virtual void WatchLastError() = 0;
   // Stops accepting and ends the watch; connections stay.
   virtual void Shutdown() = 0;
};

// A null database makes the service create its own; a null poll adapter
// makes it create one.
void CreateArdbSvc(Service::Logger* logger, ArdbDb* db, Ref<ArdbSvc>& out);
void CreateArdbSvc(Service::Logger* logger, ArdbDb* db, IArdbPoll* poll, Ref<ArdbSvc>& out);

}  // namespace Fundix::Ardb
