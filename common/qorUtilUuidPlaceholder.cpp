// PLACEHOLDER(Server common library: version, identifier and number texts)
// stands for QorUtil_ConvertUuidToJexFormat of the utility unit: keeps the
// letters and digits and puts "-" before every kept character at an index
// from 8 to n - 12 that is a multiple of 4; without its log lines.
#include <cctype>

#include "common/qorUtilUuid.h"

std::string QorUtil_ConvertUuidToJexFormat(const std::string& text) {
   std::string kept;
   for (char c : text) {
      if (std::isalnum(static_cast<unsigned char>(c))) {
         kept += c;
      }
   }
   std::string result;
   const size_t n = kept.size();
   for (size_t i = 0; i < n; ++i) {
      if (i >= 8 && i + 12 <= n && i % 4 == 0) {
         result += '-';
      }
      result += kept[i];
   }
   return result;
}
