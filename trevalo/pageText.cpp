#include "trevalo/pageText.h"

#include <cstdio>

#include "fundix/http/httpUtil.h"

namespace Trevalo {

std::string PageTextOf(const std::string& outsideText) {
   std::string shown;
   shown.reserve(outsideText.size());
   for (char c : outsideText) {
      const unsigned char byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F) {
         char escape[5];
         std::snprintf(escape, sizeof escape, "\\x%02X", byte);
         shown += escape;
      } else {
         shown += c;
      }
   }
   return Fundix::Http::HtmlEscapeStrict(shown);
}

}  // namespace Trevalo
