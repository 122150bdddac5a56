// The encoding table behind the Unicode layer's encoding numbers and names.
#pragma once

enum {
   UNICODE_ENCODING_ROWS = 325,
   UNICODE_MAX_ALIASES = 21,
};

struct UnicodeEncodingRow {
   int mibEnum;          // IANA MIBenum, -1 when none
   int windowsCodePage;  // -1 when none
   int encoding;         // the Unicode layer's encoding number
   bool supported;       // as designed; see UnicodeRowIsUsable for this host
   int preferredIndex;   // index of the preferred name in names
   const char* names[UNICODE_MAX_ALIASES + 1];  // null-terminated
};

extern const UnicodeEncodingRow unicodeEncodingTable[UNICODE_ENCODING_ROWS];
