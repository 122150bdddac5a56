#include "common/qorCryptPlaceholder.h"

// PLACEHOLDER(Server common library: crypto wrappers): no OpenSSL tables to
// load yet; the real call cannot fail either.
bool QorCrypt_Init() { return true; }
