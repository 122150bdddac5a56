// Fuzzes what a server's reply goes through on the client: the header scan
// and parse of ReadResponse and the three body readers (sized,
// close-delimited, chunked), over a scripted stream that delivers the reply
// in pieces of fuzzer-chosen sizes and is read with a fuzzer-chosen length.
//
// Input: two bytes of read length (1..8192), a count n (0..7) and n piece
// sizes (1..256, used in turn); the rest is what the server sends.
//
// Every reply either fails in the header with the header's exceptions, or
// its body reads to an end or to one of the body's exceptions; reads return
// what was asked at most and never more than was sent; a sized body that
// ended at its framing is the bytes behind the header; after a failure the
// response refuses to read; Close returns the stream only from a body that
// ended at its framing of a response that may be kept.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "fundix/http/clientResponse.h"
#include "fundix/http/clientResponseImpl.h"
#include "fundix/http/cookie.h"
#include "fundix/http/httpException.h"
#include "fundix/main/exception.h"
#include "fundix/main/stringUtil.h"
#include "testing/http/scriptedStream.h"

namespace {

using Fundix::Http::ClientResponseBase;

// Where the header block ends (the index of its last LF), scanned the way
// the client scans; npos when it fails or does not end.
size_t HeaderEnd(const std::string& reply) {
   bool lineHasContent = false;
   bool sawContent = false;
   for (size_t i = 0; i < reply.size() && i < 8192; i++) {
      char c = reply[i];
      if (c == '\0') {
         return std::string::npos;
      }
      if (c == '\n') {
         if (!lineHasContent && sawContent) {
            return i;
         }
         lineHasContent = false;
      } else if (c != ' ' && c != '\r') {
         lineHasContent = true;
         sawContent = true;
      }
   }
   return std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   if (size < 3) {
      return 0;
   }
   const int32_t readLength = 1 + static_cast<int32_t>((data[0] | (data[1] << 8)) % 8192);
   size_t pieceCount = data[2] % 8;
   if (size < 3 + pieceCount) {
      return 0;
   }
   std::vector<size_t> pieces;
   for (size_t i = 0; i < pieceCount; i++) {
      pieces.push_back(1 + static_cast<size_t>(data[3 + i]));
   }
   const std::string reply(reinterpret_cast<const char*>(data) + 3 + pieceCount,
                           size - 3 - pieceCount);
   std::deque<std::string> script;
   for (size_t at = 0, i = 0; at < reply.size(); i++) {
      size_t n = pieces.empty() ? reply.size() : pieces[i % pieces.size()];
      script.push_back(reply.substr(at, n));
      at += n;
   }

   Fundix::Ref<TrevaloTesting::ScriptedStream> stream = new TrevaloTesting::ScriptedStream(script);
   Fundix::Ref<Fundix::Http::CookieStore> store;
   Fundix::Http::CreateCookieStore("", store);
   Fundix::Ref<Fundix::Http::ClientResponse> response;
   try {
      Fundix::Http::ReadResponse(stream.Get(), store.Get(), response);
   } catch (const Fundix::Http::MalformedHeaderException&) {
      return 0;
   } catch (const Fundix::NumberFormatException&) {
      return 0;  // a status code or length that is no number
   } catch (const Fundix::NotFoundException&) {
      return 0;  // a status code outside the table
   }
   const size_t headerEnd = HeaderEnd(reply);
   if (headerEnd == std::string::npos) {
      abort();  // a response from a header the scan does not end
   }
   const std::string sent = reply.substr(headerEnd + 1);

   auto* base = dynamic_cast<ClientResponseBase*>(response.Get());
   auto* sized = dynamic_cast<Fundix::Http::ClientResponseWithSizeImpl*>(response.Get());
   auto* closeDelimited = dynamic_cast<Fundix::Http::ClientResponseWithoutSizeImpl*>(response.Get());
   if (base == nullptr) {
      abort();
   }
   std::string body;
   std::vector<char> buffer(static_cast<size_t>(readLength));
   bool failed = false;
   // Each read that returns takes at least one byte of the stream or of the
   // buffer, or ends the body: a bounded number of reads must get there.
   for (size_t reads = 0;; reads++) {
      if (reads > reply.size() + 8) {
         abort();
      }
      int32_t n;
      try {
         n = response->Read(buffer.data(), readLength);
      } catch (const Fundix::Http::TruncatedResponseException&) {
         failed = true;
         break;
      } catch (const Fundix::InvalidStateException&) {
         failed = true;
         break;
      }
      if (n == -1) {
         break;
      }
      if (n < 0 || n > readLength || (n == 0 && closeDelimited == nullptr)) {
         abort();
      }
      body.append(buffer.data(), static_cast<size_t>(n));
   }
   if (body.size() > sent.size()) {
      abort();
   }
   const ClientResponseBase::State state = base->GetState();
   if (failed) {
      if (state != ClientResponseBase::BAD_STREAM) {
         abort();
      }
      try {
         response->Read(buffer.data(), readLength);
         abort();
      } catch (const Fundix::InvalidStateException&) {
      }
   } else {
      if (state != ClientResponseBase::END_OF_RESPONSE &&
          state != ClientResponseBase::END_OF_STREAM) {
         abort();
      }
      if (response->Read(buffer.data(), readLength) != -1) {
         abort();
      }
      // A sized body that ended at its framing is the bytes behind the
      // header, up to the length.
      if (sized != nullptr && state == ClientResponseBase::END_OF_RESPONSE &&
          sent.compare(0, body.size(), body) != 0) {
         abort();
      }
      if (closeDelimited != nullptr && body != sent) {
         abort();
      }
   }
   // Close leaves the stream open (with the caller, the dummy pool ignores
   // it) only when the connection could be kept.
   const int32_t status = response->GetStatus().code;
   std::string connection;
   bool keep = state == ClientResponseBase::END_OF_RESPONSE && (status < 400 || status > 599) &&
               !(response->GetHeader("Connection", connection) &&
                 Fundix::ToLower(connection) == "close");
   response->Close();
   if (stream->closed == keep) {
      abort();
   }
   return 0;
}
