// The HTTP connection pool: it hands out connections per connection
// specification through a completion (or blockingly), limits the open
// connections per server, keeps returned connections idle for reuse and
// watches them while they lie idle, and remembers the binding information
// of the last connection made for each specification.
#pragma once

#include <cstdint>
#include <typeinfo>

#include "fundix/http/connectionSpec.h"
#include "fundix/http/pendingRequestItem.h"
#include "fundix/perfCounter/lwStatsBuilder.h"
#include "fundix/system/stream.h"
#include "public/fundix/functor.h"

namespace Fundix::Http {

class HttpConnectionPool : public virtual Object, public virtual PerfCounter::LwStatsProvider {
public:
   // Exactly one of the two is given; both are valid during the call.
   using ConnectionCompletion = Functor<void, System::Stream*, Exception*>;

   // Blocks until a connection (or the failure, thrown) is there.
   virtual void WaitForConnection(ConnectionSpec* spec, Ref<System::Stream>& out) = 0;
   // Queues a request and returns at once; the completion is called later,
   // once, on a pool thread, never inside this call. pending is the
   // request's cancel handle.
   virtual void GetConnection(ConnectionSpec* spec, const ConnectionCompletion& completion,
                              Ref<PendingRequestItem>& pending) = 0;
   // Gives back a connection of this pool whose last response was read to
   // its end. Null: InvalidArgumentException; a stream the pool did not hand
   // out: TypeMismatchException.
   virtual void ReturnConnection(System::Stream* stream) = 0;
   // Closes the idle connections of spec, or all of them for null; those in
   // use are untouched.
   virtual void CloseIdleConnections(ConnectionSpec* spec) = 0;
   // The two ends of the kind asked for (TCP, named pipe or TLS binding
   // information) of the last connection made for spec; two nulls when none
   // is known or for another kind.
   virtual void GetBindingInfo(ConnectionSpec* spec, const std::type_info& type,
                               Ref<System::BindingInfo>& first,
                               Ref<System::BindingInfo>& second) = 0;
   // Read time-out (microseconds, negative: none) of connections parked
   // from now on; an idle connection is closed when it passes.
   virtual void SetIdleTimeout(int64_t micros) = 0;
};

// maxPoolConnections idle connections kept (0 or less: none);
// maxOpenConnections open connections per specification (0: the setting
// "fundix/http/defaultClientPoolConnectionsPerServer", else 20; negative: no
// limit).
void CreateHttpConnectionPool(int32_t maxPoolConnections, int64_t idleTimeout,
                              int32_t maxOpenConnections, Ref<HttpConnectionPool>& out);

// The process-wide pool of user agents made without one (borrowed; it lives
// until the process ends).
HttpConnectionPool* GetDefaultConnectionPool();

}  // namespace Fundix::Http
