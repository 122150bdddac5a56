// The client side of HTTP/1.1: a user agent talks to one server, described
// by a connection specification, keeps its cookies and takes connections
// from a pool. Every request becomes one asynchronous exchange that gets a
// connection, writes the request, reads the response header block and ends
// with the response or an error; SendRequest is an exchange and a wait.
#pragma once

#include <cstdint>
#include <typeinfo>

#include "fundix/http/clientRequest.h"
#include "fundix/http/clientResponse.h"
#include "fundix/http/connectionSpec.h"
#include "fundix/http/cookie.h"
#include "fundix/http/httpClientPool.h"
#include "fundix/http/pendingRequestItem.h"
#include "public/fundix/functor.h"

namespace Fundix::Http {

// Any thread may use a user agent, for any number of exchanges at once.
class UserAgent : public virtual Object {
public:
   // Called once when an exchange ends: the error (the exchange keeps it)
   // or the response, and the exchange. Never under the exchange's lock.
   using ResponseCallback = Functor<void, Exception*, ClientResponse*, PendingRequestItem*>;

   // Sends and waits without time-out; the exchange's error is thrown.
   virtual void SendRequest(ClientRequest* request, Ref<ClientResponse>& response) = 0;
   // Starts an exchange ("Host" and, when the store has cookies, "Cookie"
   // set on the request) and returns at once with pending set to it.
   virtual void AsyncSendRequest(ClientRequest* request, const ResponseCallback& callback,
                                 Ref<PendingRequestItem>& pending) = 0;
   virtual void WaitForResponse(PendingRequestItem* pending, Ref<ClientResponse>& response) = 0;
   // timeoutMicros -1 waits without limit, 0 or more that long; at the
   // time-out the exchange ends with TimeoutException. Another negative
   // value or a foreign pending: InvalidArgumentException.
   virtual void WaitForResponse(PendingRequestItem* pending, int64_t timeoutMicros,
                                Ref<ClientResponse>& response) = 0;
   virtual void CloseIdleConnections() = 0;
   virtual HttpConnectionPool* GetConnectionPool() = 0;
   virtual ConnectionSpec* GetConnectionSpec() = 0;
   virtual CookieStore* GetCookieStore() = 0;
   // The pool's binding information of the last connection to the server.
   virtual void GetBindingInfo(const std::type_info& type, Ref<System::BindingInfo>& first,
                               Ref<System::BindingInfo>& second) = 0;
};

// A null pool means the process-wide default pool.
void CreateUserAgent(ConnectionSpec* spec, CookieStore* store, HttpConnectionPool* pool,
                     Ref<UserAgent>& out);
void CreateUserAgent(ConnectionSpec* spec, CookieStore* store, Ref<UserAgent>& out);
// With a new, empty cookie store of its own and the default pool.
void CreateDefaultUserAgent(ConnectionSpec* spec, Ref<UserAgent>& out);

// The read time-out (microseconds, negative: none) of response reads, for
// the whole process. Until set, the first user agent reads it from
// "fundix/http/defaultClientReadTimeoutSeconds" (below 1: none; absent: 300).
void SetDefaultClientReadTimeout(int64_t micros);

}  // namespace Fundix::Http
