// The server application of test programs that link the database front end
// without a program of their own: the answers of a tool, never an instance
// of the server daemon.
#include "common/serverAppIf.h"
#include "fundix/main/noDestructor.h"

namespace {

class TestServerApp : public Qord::ServerAppIf {
public:
   bool QueryA() override { return false; }
   bool QueryB() override { return false; }
   int32_t QueryC() override { return 0; }
   int32_t QueryD() override { return 0; }
   int32_t QueryE() override { return 0; }
   int32_t QueryF() override { return 0; }
   void FinalizeTypes() override {}
   void RequestShutdown(bool) override {}
   void NotifyA() override {}
   void NotifyB() override {}
   void NotifyC() override {}
   bool IsInstanceFlagSet() override { return false; }
   bool IsShutdownRequested() override { return false; }
   bool QueryG() override { return false; }
   void NotifyD() override {}
};

}  // namespace

Qord::ServerAppIf* GetServerApp() {
   static Fundix::NoDestructor<TestServerApp> app;
   return app.Get();
}
