// Fuzzes the response header parser with whole header blocks as a server
// could send them: every block parses or throws one of the parser's
// exceptions, and what parses is consistent.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>

#include "fundix/http/header.h"
#include "fundix/http/httpException.h"
#include "fundix/main/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   std::string text(reinterpret_cast<const char*>(data), size);
   Fundix::Ref<Fundix::Http::ClientResponseHeader> header =
      new Fundix::Http::ClientResponseHeader();
   try {
      header->Parse(text);
   } catch (const Fundix::Http::MalformedHeaderException&) {
      return 0;
   } catch (const Fundix::NumberFormatException&) {
      return 0;  // a code or length that is no number (range errors included)
   } catch (const Fundix::NotFoundException&) {
      return 0;  // a code outside the table
   }
   if (Fundix::Http::GetResponseCodeInfo(header->GetStatusCode()).reason != header->GetReason() ||
       header->GetContentLength() < -1) {
      abort();
   }
   // Cookies a client keeps never carry a line break into its next request.
   std::deque<Fundix::Ref<Fundix::Http::Cookie>> cookies;
   header->GetCookies(cookies);
   for (const auto& cookie : cookies) {
      if (cookie->ToString().find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
         abort();
      }
   }
   header->IsChunked();
   header->IsKeepAlive();
   return 0;
}
