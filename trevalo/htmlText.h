// Texts from outside (host names and versions from the database) on their
// way into the report's HTML.
#pragma once

#include <string>

namespace Trevalo {

// The text as HTML character data or attribute value: "&", "<", ">", '"'
// and "'" become character references, a NUL the replacement character.
std::string EscapeHtml(const std::string& text);

// The text as one segment of a relative URL: every byte but the unreserved
// ones (letters, digits, "-", ".", "_", "~") becomes "%" and two upper-case
// hex digits, so a file name links to itself whatever it holds.
std::string EncodeUrlSegment(const std::string& text);

}  // namespace Trevalo
