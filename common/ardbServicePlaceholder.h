// PLACEHOLDER(Ardb configuration database: the core runtime's Ardb service)
// stands for Fundix::Ardb::CreateArdbSvc and the service's operations that
// the start-up uses (WatchLastError, GetDb, CreateCallbackCtx), which are not
// built yet. The stand-in serves no database.
#pragma once

#include "fundix/main/logger.h"
#include "fundix/main/object.h"

struct ArdbDb;

namespace Fundix::Ardb {

class CallbackCtx : public virtual Object {};

class ArdbSvc : public virtual Object {
public:
   virtual ArdbDb* GetDb() = 0;
   // A callback context with the default scheduler.
   virtual void CreateCallbackCtx(Ref<CallbackCtx>& out) = 0;
   // Registers the watch of every connection's "lastError".
   virtual void WatchLastError() = 0;
};

// A null database makes the service create its own.
void CreateArdbSvc(Service::Logger* logger, ArdbDb* db, Ref<ArdbSvc>& out);

}  // namespace Fundix::Ardb
