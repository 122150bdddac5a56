#include "trevalo/serverApp.h"

#include "fundix/main/noDestructor.h"

namespace Trevalo {

// PLACEHOLDER(Managed-object type system: package registration) stands for
// Morvik::FinalizeTypes, which resolves the registered API types. No package
// registers its versions and types in the tool yet, and the type map cannot
// be made before the versions it names are registered, so there is nothing
// to finalize.
void ServerApp::FinalizeTypes() {}

void ServerApp::RequestShutdown(bool) { _shutdownRequested.store(1); }

}  // namespace Trevalo

Qord::ServerAppIf* GetServerApp() {
   // Made once, even should two threads ask first at the same time.
   static Fundix::NoDestructor<Trevalo::ServerApp> app;
   return app.Get();
}

void RequestServerAppShutdown(bool immediate) { GetServerApp()->RequestShutdown(immediate); }
