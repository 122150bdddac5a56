/*
 * Collects fields and body first and builds the request line and header block only at the first
 * Read, when the body's length is known. Read then drains the header buffer, drops it and goes on
 * to the body buffer, and Write is refused meanwhile. Reset makes a new header buffer and lets
 * Write through again; the next Read builds the block from the fields and the process-wide
 * settings as they are then.
 */
#include "fundix/http/clientRequestImpl.h"

#include <atomic>

#include "fundix/http/lineBreaks.h"
#include "fundix/main/exception.h"
#include "fundix/main/printFormatter.h"

namespace Fundix::Http {

namespace {

constexpr const char* kDefaultUserAgent = "User-Agent: Tamsic-client/5.1.0\r\n";
constexpr const char* kDefaultVersion = "HTTP/1.1";

// Set at start-up, read by every request; atomic so a late change is at
// least a clean one.
std::atomic<const char*> userAgentLine{kDefaultUserAgent};
std::atomic<const char*> httpVersion{kDefaultVersion};

const char* RequestLineFormat(int32_t method) {
   switch (method) {
      case HTTP_GET:
         return "GET %1 %2\r\n";
      case HTTP_POST:
         return "POST %1 %2\r\n";
      case HTTP_PUT:
         return "PUT %1 %2\r\n";
      case HTTP_DELETE:
         return "DELETE %1 %2\r\n";
      case HTTP_CONNECT:
         return "CONNECT %1 %2\r\n";
      default:
         throw NotSupportedException();
   }
}

}  // namespace

ClientRequestImpl::ClientRequestImpl(int32_t method, const std::string& path)
   : _method(method), _path(path) {
   CreateWriteReadBuffer(_headerBuffer);
   CreateWriteReadBuffer(_bodyBuffer);
}

void ClientRequestImpl::SetHeader(const std::string& name, const std::string& value) {
   if (HoldsLineBreakOrNul(name) || HoldsLineBreakOrNul(value)) {
      throw InvalidArgumentException("header field holds CR, LF or NUL");
   }
   _headers[name] = value;
}

void ClientRequestImpl::Write(const char* data, int32_t length) {
   // The header block was built from the body length so far, so bytes added now would not be
   // counted in it.
   if (_headerWritten) {
      throw IOException();
   }
   _bodyBuffer->Write(data, length);
   // Counted after the buffer has taken the bytes, so a write that throws leaves the length
   // unchanged.
   _bodyLength += length;
}

void ClientRequestImpl::WriteRequestHeader() {
   std::string block = Format2(RequestLineFormat(_method), _path, httpVersion.load());
   block += userAgentLine.load();
   if (_bodyLength > 0) {
      block += "Content-Length: " + std::to_string(_bodyLength) + "\r\n";
   }
   for (const auto& [name, value] : _headers) {
      block += name;
      block += ": ";
      block += value;
      block += "\r\n";
   }
   block += "\r\n";
   _headerBuffer->Write(block.data(), static_cast<int32_t>(block.size()));
}

int32_t ClientRequestImpl::Read(void* buffer, int32_t length) {
   if (!_headerWritten) {
      // The flag is set only after this succeeds. An unknown method throws here, and the next Read
      // tries again and throws again.
      WriteRequestHeader();
      _headerWritten = true;
   }
   // A call returns header bytes or body bytes, never both.
   if (_headerBuffer) {
      int32_t n = _headerBuffer->Read(buffer, length);
      // At the header's end the same call goes on to the body, so the caller sees no -1 between
      // the two.
      if (n != -1) {
         return n;
      }
      _headerBuffer = nullptr;
   }
   _bodyReadStarted = true;
   return _bodyBuffer->Read(buffer, length);
}

void ClientRequestImpl::Reset() {
   // The new header buffer also discards what a half-read header left behind. In that case the
   // body has not been touched and needs no rewind.
   _headerWritten = false;
   CreateWriteReadBuffer(_headerBuffer);
   if (_bodyReadStarted) {
      _bodyBuffer->Rewind();
      _bodyReadStarted = false;
   }
}

// The set of forbidden characters is built with its length, 5, because a plain literal would end
// at its NUL and leave that out. The check comes before out is assigned, so a refused path leaves
// out as it was.
void CreateClientRequest(int32_t method, const std::string& path, Ref<ClientRequest>& out) {
   // The path goes into the request line unchanged: a blank would split
   // it, a line break would end it.
   if (path.find_first_of(std::string(" \t\r\n\0", 5)) != std::string::npos) {
      throw InvalidArgumentException("request path holds a blank, CR, LF or NUL");
   }
   out = new ClientRequestImpl(method, path);
}

void SetUserAgentHeader(const char* line) {
   userAgentLine.store(line != nullptr ? line : kDefaultUserAgent);
}

void SetHttpVersion(const char* text) { httpVersion.store(text != nullptr ? text : kDefaultVersion); }

}  // namespace Fundix::Http
