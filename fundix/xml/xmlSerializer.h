// How nodes are written as XML text. Text goes out byte for byte; whatever
// encoding a document names, nothing is converted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fundix/main/writer.h"

namespace Fundix::Xml {

// Writes two spaces per level and returns the children's level; a negative
// level (compact output) writes nothing and returns -1.
int32_t WriteIndent(Writer* out, int32_t level);

// The text with the five markup characters as entity references and control
// bytes other than tab, line feed and carriage return as "%" and two
// lower-case hex digits; every other byte is written unchanged.
void EscapeText(Writer* out, std::string_view text);

}  // namespace Fundix::Xml
