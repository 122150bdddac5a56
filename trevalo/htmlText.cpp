#include "trevalo/htmlText.h"

namespace Trevalo {

std::string EscapeHtml(const std::string& text) {
   std::string out;
   out.reserve(text.size());
   for (char c : text) {
      switch (c) {
         case '&':
            out += "&amp;";
            break;
         case '<':
            out += "&lt;";
            break;
         case '>':
            out += "&gt;";
            break;
         case '"':
            out += "&quot;";
            break;
         case '\'':
            out += "&#39;";
            break;
         case '\0':
            out += "&#xFFFD;";
            break;
         default:
            out += c;
      }
   }
   return out;
}

std::string EncodeUrlSegment(const std::string& text) {
   static const char kHex[] = "0123456789ABCDEF";
   std::string out;
   out.reserve(text.size());
   for (char c : text) {
      unsigned char byte = static_cast<unsigned char>(c);
      bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                        (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                        byte == '~';
      if (unreserved) {
         out += c;
      } else {
         out += '%';
         out += kHex[byte >> 4];
         out += kHex[byte & 15];
      }
   }
   return out;
}

}  // namespace Trevalo
