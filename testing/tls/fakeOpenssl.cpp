// A stand-in for libcrypto.so.3 or libssl.so.3 that exports the symbols the
// loader looks up in it (every present row of sslFunctions.def for that
// library), each an alias of one function that answers FAKE_VERSION. It
// is only ever asked for its version; everything else must merely exist.
// FAKE_HIDE names one symbol that is defined but not exported.
// FAKE_CONSTRUCTOR_EXIT makes a library that ends the process with that
// status as soon as it is loaded: one planted where no program may load it.

#ifdef FAKE_CONSTRUCTOR_EXIT
#include <unistd.h>

__attribute__((constructor)) static void FakePlantedLibraryLoaded() {
   _exit(FAKE_CONSTRUCTOR_EXIT);
}
#endif

extern "C" __attribute__((used)) unsigned long FakeOpensslVersion() { return FAKE_VERSION; }

#define FAKE_EXPORT(symbol) \
   asm(".globl " #symbol    \
       "\n\t"               \
       ".type " #symbol     \
       ", @function\n\t"    \
       ".set " #symbol ", FakeOpensslVersion");
#define FAKE_SKIP(symbol)
#if defined(FAKE_LIBRARY_crypto)
#define FAKE_IN_CRYPTO FAKE_EXPORT
#define FAKE_IN_SSL FAKE_SKIP
#else
#define FAKE_IN_CRYPTO FAKE_SKIP
#define FAKE_IN_SSL FAKE_EXPORT
#endif

#define SSL_ROW_AS(lib, name, symbol) FAKE_IN_##lib(symbol)
#define SSL_ROW(lib, name) FAKE_IN_##lib(name)
#define SSL_ENTRY_AS(lib, name, symbol) FAKE_IN_##lib(symbol)
#define SSL_ENTRY(lib, name) FAKE_IN_##lib(name)
#define SSL_ABSENT(lib, name)
#include "lib/ssl/sslFunctions.def"

#ifdef FAKE_HIDE
#define FAKE_STRING2(symbol) #symbol
#define FAKE_STRING(symbol) FAKE_STRING2(symbol)
asm(".hidden " FAKE_STRING(FAKE_HIDE));
#endif
