// The server side's answer to requests nobody serves: the body is read and
// dropped, the status set to 400 and the refusal logged. The server's
// request and response objects are not part of this system; the handler
// works on the two small interfaces below, which a server adapts to.
#pragma once

#include <cstdint>
#include <string>

#include "fundix/http/responseCode.h"
#include "fundix/main/logger.h"
#include "fundix/main/object.h"
#include "fundix/main/reader.h"

namespace Fundix::Http {

// What the handler needs of a server-side request.
class ServerRequest : public virtual Object {
public:
   // Whether the body has been read to its end.
   virtual bool IsBodyRead() = 0;
   // The body; its Read returns -1 at the end. No reference is added.
   virtual Reader* GetBodyReader() = 0;
   virtual std::string GetUri() = 0;
};

// What the handler needs of a server-side response.
class ServerResponse : public virtual Object {
public:
   virtual void SetStatus(const ResponseCode& status) = 0;
};

class UnimplementedRequestHandler : public ObjectImpl {
public:
   explicit UnimplementedRequestHandler(Service::Logger* logger);

   void HandleGet(ServerRequest* request, ServerResponse* response);
   void HandleHead(ServerRequest* request, ServerResponse* response);
   void HandlePost(ServerRequest* request, ServerResponse* response);
   void HandlePut(ServerRequest* request, ServerResponse* response);
   void HandleDelete(ServerRequest* request, ServerResponse* response);

private:
   void Refuse(const char* method, ServerRequest* request, ServerResponse* response);

   Ref<Service::Logger> _logger;
};

}  // namespace Fundix::Http
