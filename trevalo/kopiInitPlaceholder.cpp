#include "trevalo/kopiInitPlaceholder.h"

// PLACEHOLDER(Host file-copy client: Kopi_Init): no library state to set up
// yet; without the disk library the real call cannot fail either.
bool Kopi_Init(int32_t, const KopiFilePathCallbacks*, bool, const char*, const int32_t[7]) {
   return true;
}
