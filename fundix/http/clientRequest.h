// One HTTP/1.1 request as the client sends it: the caller fills it (header
// fields with SetHeader, the body through its Writer side), the user agent
// reads it back as one byte stream, request line and header block first,
// and may read it again from its first byte after Reset.
#pragma once

#include <cstdint>
#include <string>

#include "fundix/main/reader.h"
#include "fundix/main/writer.h"

namespace Fundix::Http {

// Method codes of CreateClientRequest. Other codes are accepted at creation
// and refused with NotSupportedException "Not Supported" at the first Read.
enum HttpMethod : int32_t {
   HTTP_GET = 1,
   HTTP_POST = 3,
   HTTP_PUT = 4,
   HTTP_DELETE = 5,
   HTTP_CONNECT = 7,
};

class ClientRequest : public virtual Reader, public virtual Writer {
public:
   // One Close serves both sides and does nothing.
   using Writer::Close;

   virtual const std::string& GetPath() const = 0;
   // Sets the field, replacing an earlier value of exactly the same name
   // (names differing in letter case are two fields). A name or value
   // holding CR, LF or NUL would end the header block early or smuggle in
   // a field of its own: InvalidArgumentException. Fields set after the
   // first Read appear only after a Reset.
   virtual void SetHeader(const std::string& name, const std::string& value) = 0;
   // The next Read produces the request from its first byte again.
   virtual void Reset() = 0;
};

// A request with no fields and an empty body. The method is checked at the
// first Read; a path holding a blank, CR, LF or NUL would change the request
// line: InvalidArgumentException.
void CreateClientRequest(int32_t method, const std::string& path, Ref<ClientRequest>& out);

// The User-Agent line of every request, written byte for byte: a whole line
// with its name and closing CR LF. The pointer is kept, not the text, so it
// must stay valid; null restores "User-Agent: Tamsic-client/5.1.0\r\n".
void SetUserAgentHeader(const char* line);
// The protocol text of the request line; null restores "HTTP/1.1". Kept by
// pointer like the User-Agent line.
void SetHttpVersion(const char* text);

}  // namespace Fundix::Http
