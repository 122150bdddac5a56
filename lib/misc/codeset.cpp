// PLACEHOLDER(Base library: code sets) the current code set is the C
// library's nl_langinfo(CODESET), without the G_FILENAME_ENCODING rules.
#include "lib/misc/codeset.h"

#include <langinfo.h>

const char* CodeSet_GetCurrentCodeSet(void) {
   return nl_langinfo(CODESET);
}
