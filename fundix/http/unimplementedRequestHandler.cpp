/*
 * Answers GET, HEAD, POST, PUT and DELETE alike: every handler passes its method name to Refuse,
 * which drains the body, sets the status and logs. The method name serves only the log text.
 */
#include "fundix/http/unimplementedRequestHandler.h"

namespace Fundix::Http {

UnimplementedRequestHandler::UnimplementedRequestHandler(Service::Logger* logger)
   : _logger(logger) {}

void UnimplementedRequestHandler::HandleGet(ServerRequest* request, ServerResponse* response) {
   Refuse("GET", request, response);
}

void UnimplementedRequestHandler::HandleHead(ServerRequest* request, ServerResponse* response) {
   Refuse("HEAD", request, response);
}

void UnimplementedRequestHandler::HandlePost(ServerRequest* request, ServerResponse* response) {
   Refuse("POST", request, response);
}

void UnimplementedRequestHandler::HandlePut(ServerRequest* request, ServerResponse* response) {
   Refuse("PUT", request, response);
}

void UnimplementedRequestHandler::HandleDelete(ServerRequest* request,
                                               ServerResponse* response) {
   Refuse("DELETE", request, response);
}

void UnimplementedRequestHandler::Refuse(const char* method, ServerRequest* request,
                                         ServerResponse* response) {
   // The body is consumed first so the connection stays usable for the
   // client's next request.
   if (!request->IsBodyRead()) {
      Reader* body = request->GetBodyReader();
      // Overwritten by every read and never looked at, so a long body needs no more memory than a
      // short one.
      char scratch[1024];
      // A result of -1 ends the loop; a read of 0 bytes leads to another read.
      while (body->Read(scratch, sizeof scratch) != -1) {
      }
   }
   response->SetStatus(ResponseCode::BadRequest);
   // A null logger turns the logging off. The level is asked first, so the URI string is not built
   // for nothing.
   if (_logger && _logger->IsEnabled(Service::Level::Warning)) {
      Service::Log3(_logger.Get(), Service::Level::Warning,
                    "%1: HTTP method %2 not supported for URI %3",
                    "UnimplementedRequestHandler", method, request->GetUri());
   }
}

}  // namespace Fundix::Http
