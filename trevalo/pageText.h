// Pieces shared by the report's pages.
#pragma once

#include <cstring>
#include <string>

#include "fundix/main/writer.h"

namespace Trevalo {

inline constexpr const char kHtmlDocType[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" "
    "\"http://www.w3.org/TR/html4/strict.dtd\">\n";

// A fixed piece without placeholders goes to the page as it is, without a
// trip through the formatter.
inline void PutText(Fundix::Writer* page, const char* text) {
   page->Write(text, static_cast<int32_t>(std::strlen(text)));
}
inline void PutText(Fundix::Writer* page, const std::string& text) {
   page->Write(text.data(), static_cast<int32_t>(text.size()));
}

// A text from outside (a host's name or version) as the pages show it:
// each control character (C0, NUL included, DEL and C1, StrCharacter) as
// "\x" and the two hex digits of its value, one escape per character (a C1
// control in UTF-8 is two bytes), since a browser would show it not at all
// or as a blank, then HTML-escaped. Every other character is kept.
std::string PageTextOf(const std::string& outsideText);

// The key of an error code's catalogue entries: "E" and the code in decimal.
inline std::string ErrorKey(int64_t code) { return "E" + std::to_string(code); }

}  // namespace Trevalo
