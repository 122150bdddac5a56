// HTML escaping and unquoting of header values.
#include <stdexcept>

#include "fundix/http/httpUtil.h"
#include "fundix/main/stringUtil.h"

namespace Fundix::Http {

namespace {

// The reference written for c, or null for a character written as it is.
// The strict form also takes the apostrophe and NUL.
const char* ReferenceOf(char c, bool strict) {
   switch (c) {
      case '"':
         return "&quot;";
      case '&':
         return "&amp;";
      case '<':
         return "&lt;";
      case '>':
         return "&gt;";
      case '\'':
         return strict ? "&#39;" : nullptr;
      case '\0':
         return strict ? "&#xFFFD;" : nullptr;
      default:
         return nullptr;
   }
}

void AppendEscaped(char c, bool strict, std::string& out) {
   const char* reference = ReferenceOf(c, strict);
   if (reference != nullptr) {
      out += reference;
   } else {
      out += c;
   }
}

std::string Escape(const std::string& text, bool strict) {
   std::string out;
   out.reserve(text.size());
   for (char c : text) {
      AppendEscaped(c, strict, out);
   }
   return out;
}

}  // namespace

void AppendHtmlEscaped(char c, std::string& out) { AppendEscaped(c, false, out); }

std::string HtmlEscape(const std::string& text) { return Escape(text, false); }

std::string HtmlEscapeStrict(const std::string& text) { return Escape(text, true); }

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
