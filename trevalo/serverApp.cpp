#include "trevalo/serverApp.h"

#include "fundix/main/noDestructor.h"
#include "morvik/typeMap.h"

namespace Trevalo {

// The packages registered their types before main (trevalo/program/main.cpp).
void ServerApp::FinalizeTypes() { Morvik::FinalizeTypes(); }

void ServerApp::RequestShutdown(bool) { _shutdownRequested.store(1); }

}  // namespace Trevalo

Qord::ServerAppIf* GetServerApp() {
   // Made once, even should two threads ask first at the same time.
   static Fundix::NoDestructor<Trevalo::ServerApp> app;
   return app.Get();
}

void RequestServerAppShutdown(bool immediate) { GetServerApp()->RequestShutdown(immediate); }
