#include "common/ardbServicePlaceholder.h"

namespace Fundix::Ardb {

namespace {

// PLACEHOLDER(Ardb configuration database: the core runtime's Ardb service):
// no database behind it, nothing to watch.
class CallbackCtxImpl : public CallbackCtx, public ObjectImpl {};

class ArdbSvcImpl : public ArdbSvc, public ObjectImpl {
public:
   ArdbDb* GetDb() override { return nullptr; }
   void CreateCallbackCtx(Ref<CallbackCtx>& out) override { out = new CallbackCtxImpl(); }
   void WatchLastError() override {}
};

}  // namespace

void CreateArdbSvc(Service::Logger*, ArdbDb*, Ref<ArdbSvc>& out) { out = new ArdbSvcImpl(); }

}  // namespace Fundix::Ardb
