// HTML escaping and unquoting of header values.
#include <stdexcept>

#include "fundix/http/httpUtil.h"
#include "fundix/main/stringUtil.h"

namespace Fundix::Http {

void AppendHtmlEscaped(char c, std::string& out) {
   switch (c) {
      case '"':
         out += "&quot;";
         break;
      case '&':
         out += "&amp;";
         break;
      case '<':
         out += "&lt;";
         break;
      case '>':
         out += "&gt;";
         break;
      default:
         out += c;
   }
}

std::string HtmlEscape(const std::string& text) {
   std::string out;
   out.reserve(text.size());
   for (char c : text) {
      AppendHtmlEscaped(c, out);
   }
   return out;
}

std::string HtmlEscapeMultiline(const std::string& text) {
   std::string out;
   out.reserve(text.size());
   for (size_t i = 0; i < text.size(); i++) {
      char c = text[i];
      if (c == '\r') {
         out += "<br />";
         if (i + 1 < text.size() && text[i + 1] == '\n') {
            i++;  // CR LF is one line end
         }
      } else if (c == '\n') {
         out += "<br />";
      } else {
         AppendHtmlEscaped(c, out);
      }
   }
   return out;
}

std::string Unquote(const std::string& text) {
   std::string trimmed = Trim(text);
   if (trimmed.empty()) {
      throw std::out_of_range("Unquote of an empty text");
   }
   if (trimmed.front() == '"' && trimmed.back() == '"') {
      // A lone quote is both ends of an empty text.
      return trimmed.size() >= 2 ? trimmed.substr(1, trimmed.size() - 2) : std::string();
   }
   return text;
}

}  // namespace Fundix::Http
