// For tests only: the work the reader spends on namespace prefixes, and
// the elements of its document.
#pragma once

#include <cstdint>

namespace Morvik {

class SAXLiteParser;

// How many times parser compared two prefixes since it was made: in its
// books of the declarations in force and in every lookup of a prefix.
uint64_t SAXLiteParserTestSeam_PrefixComparisons(const SAXLiteParser& parser);

// The elements of the current (or last) document that parser began.
int64_t SAXLiteParserTestSeam_Elements(const SAXLiteParser& parser);

}  // namespace Morvik
