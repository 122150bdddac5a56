// Shared parts of the Unicode module.
#pragma once

#include "lib/misc/codeset.h"
#include "lib/unicode/unicodeTable.h"

// The simple case folding of a UTF-16 unit.
utf16_t UnicodeFoldCase(utf16_t unit);

// The first row of an encoding number (-1 resolved), or null.
const UnicodeEncodingRow* UnicodeRowOfEncoding(int encoding);
// Whether this host's iconv converts between the row's encoding and UTF-8
// under any name of the row (probed once; the module then stays loaded).
bool UnicodeRowIsAvailable(const UnicodeEncodingRow* row);
// The name of the row that this host's iconv converts with (the preferred
// one when it has none).
const char* UnicodeConverterName(const UnicodeEncodingRow* row);
// A supported row that is available.
bool UnicodeRowIsUsable(const UnicodeEncodingRow* row);
// Letters and digits only, lower-cased (new string).
char* UnicodeNormalizeEncodingName(const char* name);
