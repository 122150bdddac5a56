// The check tool's server application: the database front end consults one
// while it connects, and the tool, not being the server, answers with fixed
// values.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/serverAppIf.h"
#include "fundix/main/object.h"

namespace Trevalo {

class ServerApp : public Fundix::ObjectImpl, public Qord::ServerAppIf {
public:
   bool QueryA() override { return true; }
   bool QueryB() override { return true; }
   int32_t QueryC() override { return 0; }
   int32_t QueryD() override { return 0; }
   int32_t QueryE() override { return 0; }
   int32_t QueryF() override { return 0; }
   void FinalizeTypes() override;
   void RequestShutdown(bool immediate) override;
   void NotifyA() override {}
   void NotifyB() override {}
   void NotifyC() override {}
   bool IsInstanceFlagSet() override { return _instanceFlag.load() != 0; }
   bool IsShutdownRequested() override { return _shutdownRequested.load() != 0; }
   bool QueryG() override { return true; }
   void NotifyD() override {}

private:
   // Pool threads may ask while the main thread answers a request, so both
   // are atomic. Nothing in the tool sets the instance flag.
   std::atomic<int32_t> _instanceFlag{0};
   std::atomic<int32_t> _shutdownRequested{0};
};

}  // namespace Trevalo

// Asks the process's server application to shut down. Nothing in the tool
// calls it.
void RequestServerAppShutdown(bool immediate);
