#include "trevalo/pageText.h"

#include <cstdio>

#include "fundix/http/httpUtil.h"
#include "lib/string/str.h"

namespace Trevalo {

std::string PageTextOf(const std::string& outsideText) {
   std::string shown;
   shown.reserve(outsideText.size());
   for (char c : outsideText) {
      if (Str_IsControlCharacter(c)) {
         char escape[5];
         std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(c));
         shown += escape;
      } else {
         shown += c;
      }
   }
   return Fundix::Http::HtmlEscapeStrict(shown);
}

}  // namespace Trevalo
