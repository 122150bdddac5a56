// The server application as the database front end sees it. Every program
// that links the front end supplies the process's one object through
// GetServerApp: the server daemon its own, the check tool a small one with
// fixed answers.
#pragma once

#include <cstdint>

namespace Qord {

// Not reference counted: the one object lives until the process ends.
class ServerAppIf {
public:
   virtual bool QueryA() = 0;
   virtual bool QueryB() = 0;
   virtual int32_t QueryC() = 0;
   virtual int32_t QueryD() = 0;
   virtual int32_t QueryE() = 0;
   virtual int32_t QueryF() = 0;
   // The one-time resolution of the registered API types.
   virtual void FinalizeTypes() = 0;
   virtual void RequestShutdown(bool immediate) = 0;
   virtual void NotifyA() = 0;
   virtual void NotifyB() = 0;
   virtual void NotifyC() = 0;
   // Asked by the front end while it connects and from its begin-write hook.
   virtual bool IsInstanceFlagSet() = 0;
   virtual bool IsShutdownRequested() = 0;
   virtual bool QueryG() = 0;
   virtual void NotifyD() = 0;

protected:
   // Never destroyed through the interface.
   ~ServerAppIf() = default;
};

}  // namespace Qord

// The process's server application, created on the first call; never null.
Qord::ServerAppIf* GetServerApp();
