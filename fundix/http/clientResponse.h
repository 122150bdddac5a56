// A client response: the status and header fields of an HTTP/1.1 response
// and a reader of its body from the connection. The body is delimited by
// "Content-Length", by the chunked transfer coding, or by the server closing
// the connection. Closing the response (or dropping its last reference)
// returns a connection whose body ended at its own framing to the pool and
// closes any other.
#pragma once

#include <cstdint>
#include <string>

#include "fundix/http/cookie.h"
#include "fundix/http/header.h"
#include "fundix/http/httpClientPool.h"
#include "fundix/http/responseCode.h"
#include "fundix/main/reader.h"
#include "fundix/system/stream.h"

namespace Fundix::Http {

// Read by one thread at a time; Cancel may come from any thread.
class ClientResponse : public virtual Reader {
public:
   // Read: up to length (> 0) body bytes, -1 at the end. A close-delimited
   // body returns 0 once when the server closes, then -1.
   virtual const ResponseCode& GetStatus() = 0;
   // Names compared without regard to case; false when absent.
   virtual bool GetHeader(const std::string& name, std::string& value) = 0;
   // Bounds the rest of the body: timeoutUs (0 or more) from now a read
   // still under way is ended by closing the connection, which is never
   // reused then; that read and every later one throw
   // TimeoutException(text). A later call replaces the deadline.
   virtual void SetBodyDeadline(int64_t timeoutUs, const std::string& text) = 0;
   // Ends the body from any thread, also while another one reads it: the
   // connection is closed (never reused), a read under way ends, and it and
   // every later read throw CanceledException. Nothing once closed.
   virtual void Cancel() = 0;
   // The bytes read after a chunked body's last chunk but the CR LF that
   // ends the body (a trailer field and whatever was read behind it), once
   // the body ended; 0 for other bodies. An answer's bound counts them.
   virtual int64_t GetTrailerBytes() = 0;
   // The bytes of a chunked body's framing consumed so far: the chunk-size
   // lines (chunk extensions included), the CR LF after each chunk's data
   // and, once the body ended, the CR LF that ends it; 0 for other bodies.
   // With the data read and the trailer they are all the body's bytes on the
   // wire, which an answer's bound counts: a peer's framing costs the reader
   // as much as its payload.
   virtual int64_t GetFramingBytes() = 0;
};

// The response for header over stream; firstBodyBytes (at most 8192) are the
// body bytes that arrived behind the header. The header's cookies go to
// store. A 204 or 304 response has no body.
void CreateClientResponse(System::Stream* stream, HttpConnectionPool* pool, CookieStore* store,
                          ClientResponseHeader* header, const std::string& firstBodyBytes,
                          Ref<ClientResponse>& out);

// Reads a response header block from a stream the caller owns by blocking
// reads and makes its response. Closing a response whose body ended at its
// own framing leaves the stream open with the caller; otherwise it closes it.
// The connection ends in the header: MalformedHeaderException "Remote server
// closed connection after %1 response bytes read"; a NUL: "Invalid value 0";
// no end within 8192 bytes: "Header was too big".
void ReadResponse(System::Stream* stream, CookieStore* store, Ref<ClientResponse>& out);

}  // namespace Fundix::Http
