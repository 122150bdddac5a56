// The bounds of one answer of a SOAP server, which is outside input: the
// bytes of its body and of one text value in it (both settings), and the
// reader of the body that keeps the first. The whole call's deadline is the
// adapter's blocking time-out; the body gets what the header left of it
// (ClientResponse::SetBodyDeadline).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fundix/http/clientResponse.h"
#include "fundix/main/exception.h"
#include "fundix/main/object.h"
#include "fundix/main/reader.h"
#include "morvik/ResponseDeserializer.h"

namespace Morvik {

// Bytes, -1 meaning no limit; read where an adapter is made (the text
// bound of the fault reader's parser pool where that pool is first used).
inline constexpr const char* kMaxResponseBytesKey = "morvik/soapStubAdapter/maxResponseBytes";
inline constexpr const char* kMaxTextBytesKey = "morvik/soapStubAdapter/maxTextBytes";
inline constexpr int64_t kDefaultMaxResponseBytes = 64 * 1024 * 1024;
inline constexpr int64_t kDefaultMaxTextBytes = kResponseMaxTextLength;
// The memory one document built from a host's answer (a fault, a
// service-state document) may take, fixed: such documents hold a few
// KiB, and a body of empty elements within the body's bound would
// otherwise build a tree a hundred times its size, once for each host
// checked at once.
inline constexpr int64_t kMaxDocumentBytes = 4 * 1024 * 1024;

// The key's value in the application's configuration; false without an
// application. A value that is not a whole number throws the configuration's
// NumberFormatException.
bool ReadSetting(const char* key, int64_t& value);

// The key's value: absent, the default; 1 or more, that many; -1, no limit
// (the largest count); any other value is logged at error level and the
// default used, as a time-out out of range is. A value that is no number
// throws the configuration's NumberFormatException.
int64_t ResolveLimit(const char* key, int64_t defaultValue);

struct ResponseLimits {
   int64_t maxResponseBytes = kDefaultMaxResponseBytes;
   int64_t maxTextBytes = kDefaultMaxTextBytes;

   // The memory budget of one answer (ResponseMaxBytes): its structure
   // beyond the largest text that the text bound, or the body's, admits.
   int64_t MaxAnswerBytes() const {
      return ResponseMaxBytes(maxTextBytes < maxResponseBytes ? maxTextBytes : maxResponseBytes);
   }
};

ResponseLimits ReadResponseLimits();

// The body of one answer as the readers take it. A body whose declared
// length, or whose bytes on the wire, pass the bound is refused with
// InvalidResponseException naming the bound. Those bytes are the payload
// and, of a chunked body, its framing as it is read and its trailer when
// the body ends (each line held to 8192 bytes): no more than one such line
// and one byte past the bound is ever taken of the body. The failure of a
// bound (that refusal, or the TimeoutException of the body's deadline) is
// kept, so that the caller reports it rather than the parser's account of
// the read that failed.
class BoundedBody : public virtual Fundix::Reader, public Fundix::ObjectImpl {
public:
   // server names the peer in the refusal.
   BoundedBody(Fundix::Http::ClientResponse* response, int64_t maxBytes,
               const std::string& server);

   int32_t Read(void* buffer, int32_t length) override;
   // The response is the caller's to close.
   void Close() override {}

   // Throws the failure of a bound, if one ended the reading.
   void ThrowBoundFailure() const;

private:
   [[noreturn]] void Refuse();
   // The body's bytes read so far: payload, chunked framing and trailer.
   int64_t WireBytes() const;

   Fundix::Http::ClientResponse* const _response;
   const int64_t _maxBytes;
   const std::string _server;
   int64_t _payload = 0;
   bool _lengthChecked = false;
   std::unique_ptr<Fundix::Exception> _boundFailure;
};

// The text of the body deadline's TimeoutException: the call did not end
// within the blocking time-out (microseconds).
std::string BodyDeadlineText(const std::string& server, int64_t blockingTimeout);

}  // namespace Morvik
