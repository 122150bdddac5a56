// Texts from outside that go into a header line must not end it early.
#pragma once

#include <string>

namespace Fundix::Http {

// True when the text holds CR, LF or NUL.
inline bool HoldsLineBreakOrNul(const std::string& text) {
   return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

}  // namespace Fundix::Http
