// PLACEHOLDER(Server common library: crypto wrappers) stands for
// QorCrypt_Init, which makes OpenSSL's algorithm tables and error texts
// available and is not built yet.
#pragma once

// Always true.
bool QorCrypt_Init();
