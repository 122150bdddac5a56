#include "trevalo/serverApp.h"

#include "trevalo/morvikTypesPlaceholder.h"

namespace Trevalo {

void ServerApp::FinalizeTypes() { Morvik::FinalizeTypes(); }

void ServerApp::RequestShutdown(bool) { _shutdownRequested.store(1); }

}  // namespace Trevalo

Qord::ServerAppIf* GetServerApp() {
   // Made once, even should two threads ask first at the same time, and
   // never released: the tool ends without static destructors.
   static Trevalo::ServerApp* const app = new Trevalo::ServerApp();
   return app;
}

void RequestServerAppShutdown(bool immediate) { GetServerApp()->RequestShutdown(immediate); }
