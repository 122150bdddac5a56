#include "trevalo/serverApp.h"

#include "fundix/main/noDestructor.h"
#include "trevalo/morvikTypesPlaceholder.h"

namespace Trevalo {

void ServerApp::FinalizeTypes() { Morvik::FinalizeTypes(); }

void ServerApp::RequestShutdown(bool) { _shutdownRequested.store(1); }

}  // namespace Trevalo

Qord::ServerAppIf* GetServerApp() {
   // Made once, even should two threads ask first at the same time.
   static Fundix::NoDestructor<Trevalo::ServerApp> app;
   return app.Get();
}

void RequestServerAppShutdown(bool immediate) { GetServerApp()->RequestShutdown(immediate); }
