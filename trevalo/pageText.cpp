#include "trevalo/pageText.h"

#include "fundix/http/httpUtil.h"
#include "lib/string/hexDigits.h"
#include "lib/string/str.h"

namespace Trevalo {

std::string PageTextOf(const std::string& outsideText) {
   std::string shown;
   shown.reserve(outsideText.size());
   for (size_t at = 0; at < outsideText.size();) {
      const StrCharacter character =
          Str_FirstCharacter(outsideText.data() + at, outsideText.size() - at);
      if (character.control >= 0) {
         const char escape[] = {'\\', 'x', kHexDigitsUpper[character.control >> 4],
                                kHexDigitsUpper[character.control & 15]};
         shown.append(escape, sizeof escape);
      } else {
         shown.append(outsideText, at, character.length);
      }
      at += character.length;
   }
   return Fundix::Http::HtmlEscapeStrict(shown);
}

}  // namespace Trevalo
