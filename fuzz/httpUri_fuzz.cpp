// Fuzzes the URI and text utilities: nothing throws but the documented
// exceptions, the authority matcher agrees with the authority pattern where
// the pattern can decide, and encoding then decoding gives the text back.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "fundix/http/httpUtil.h"
#include "fundix/main/exception.h"
#include "testing/http/uriPatterns.h"

namespace {

// Texts of any length get the two overload checks; only those of at most 48 bytes are also
// compared with the pattern.
void CheckAuthority(const std::string& text) {
   // The byte 1 marks each output as unwritten, so a miss that stored even an empty string is
   // noticed.
   std::string userInfo = "\x01", host = "\x01", port = "\x01";
   bool matched = Fundix::Http::ParseUriAuthority(text, userInfo, host, port);
   if (!matched && (userInfo != "\x01" || host != "\x01" || port != "\x01")) {
      abort();  // a miss leaves the outputs
   }
   // Only the verdict of this overload is compared; its four outputs are not looked at.
   std::string user, password, host2, port2;
   if (Fundix::Http::ParseUriAuthority(text, user, password, host2, port2) != matched) {
      abort();
   }
   if (text.size() > 48) {
      return;  // the pattern's backtracking grows too fast beyond this
   }
   std::string ui, h, p;
   TrevaloTesting::PatternResult byPattern = TrevaloTesting::AuthorityByPattern(text, ui, h, p);
   if (byPattern == TrevaloTesting::PatternResult::Error) {
      return;
   }
   if (matched != (byPattern == TrevaloTesting::PatternResult::Match)) {
      abort();
   }
   // The pattern gives user info and host still percent-encoded, so they are decoded before
   // comparing: a raw host "a%41" must match "aA". The port is compared as it stands.
   if (matched && (userInfo != Fundix::Http::PercentDecode(ui) ||
                   host != Fundix::Http::PercentDecode(h) || port != p)) {
      abort();
   }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   std::string text(reinterpret_cast<const char*>(data), size);
   std::string scheme, authority, path, query, fragment;
   if (!Fundix::Http::ParseUri(text, scheme, authority, path, query, fragment)) {
      abort();
   }
   if (scheme.size() + authority.size() + path.size() + query.size() + fragment.size() >
       text.size()) {
      abort();
   }
   // The whole text goes in, not the authority split off above, so the matcher also meets slashes
   // and other stray characters.
   CheckAuthority(text);

   bool secure;
   std::string host;
   int32_t port;
   try {
      // The outputs are read only when the call returns; secure and port have no value before it.
      Fundix::Http::SplitUrl(text, secure, host, port, path);
      if (port < 0 || port > 65535 || path.empty()) abort();
   } catch (const Fundix::InvalidArgumentException&) {
   }

   // Decoding may shorten, as "%41" becomes "A", but never lengthen.
   if (Fundix::Http::PercentDecode(text).size() > text.size() ||
       Fundix::Http::UrlDecode(text).size() > text.size()) {
      abort();
   }
   try {
      Fundix::Http::FormDecode(text);
   } catch (const Fundix::NumberFormatException&) {
   }
   // The encoders must escape the percent sign itself: "%41" left as it is would decode to "A".
   if (Fundix::Http::PercentDecode(Fundix::Http::EscapeNonAlnum(text)) != text ||
       Fundix::Http::UrlDecode(Fundix::Http::UrlEncodePath(text)) != text) {
      abort();
   }
   std::map<std::string, std::string> pairs;
   try {
      Fundix::Http::ParseQueryString(text, pairs);
   } catch (const Fundix::NumberFormatException&) {
   }
   Fundix::Http::HtmlEscapeMultiline(text);
   return 0;
}
