// The pointer table: one pointer per row of sslFunctions.def, and its
// resolution from the loaded libraries.
#include <dlfcn.h>

#include "lib/log/panic.h"
#include "lib/ssl/sslInternal.h"

// The .def file is expanded twice: here into one null pointer per row, below into the table.
// decltype takes each pointer's type from the OpenSSL header's declaration, so a call with wrong
// arguments does not compile.
#define SSL_ROW_AS(lib, name, symbol) decltype(&::symbol) name##Fn = nullptr;
#define SSL_ROW(lib, name) SSL_ROW_AS(lib, name, name)
#define SSL_ENTRY_AS(lib, name, symbol) SSL_ROW_AS(lib, name, symbol)
#define SSL_ENTRY(lib, name) SSL_ROW_AS(lib, name, name)
#define SSL_ABSENT(lib, name) void (*name##Fn)() = nullptr;
#include "lib/ssl/sslFunctions.def"

void SSLWrapUninitialized(const char* name) {
   Panic("SSL wrapper: invoked uninitialized function %s!\n", name);
}

namespace {

// The lambdas capture nothing and so convert to plain function pointers. That lets a constant
// table set and test pointers of different types through one interface.
#define SSL_ROW_AS(lib, name, symbol)                                                \
   {#name, #symbol, SSLLibrary::lib,                                                 \
    [](void* address) { name##Fn = reinterpret_cast<decltype(name##Fn)>(address); }, \
    [] { return name##Fn != nullptr; }},
#define SSL_ROW(lib, name) SSL_ROW_AS(lib, name, name)
#define SSL_ENTRY_AS(lib, name, symbol) SSL_ROW_AS(lib, name, symbol)
#define SSL_ENTRY(lib, name) SSL_ROW_AS(lib, name, name)
#define SSL_ABSENT(lib, name) {#name, nullptr, SSLLibrary::lib, nullptr, nullptr},
constexpr SSLTableRow kRows[] = {
#include "lib/ssl/sslFunctions.def"
};

}  // namespace

const SSLTableRow* SSLTable_Rows(size_t* count) {
   *count = sizeof kRows / sizeof kRows[0];
   return kRows;
}

void SSLTable_Resolve(void* cryptoHandle, void* sslHandle) {
   for (const SSLTableRow& row : kRows) {
      // SSL_ABSENT rows have neither a symbol nor a store function; their pointers stay null.
      if (row.symbol == nullptr) {
         continue;
      }
      // Clears any earlier error, so that the dlerror call after dlsym reports on this lookup
      // alone.
      dlerror();
      void* address = dlsym(row.library == SSLLibrary::SSL ? sslHandle : cryptoHandle, row.symbol);
      row.store(address);
      const char* error = dlerror();
      if (error != nullptr) {
         Panic("DLSYM: Failed to resolve %s: %s\n", row.name, error);
      }
   }
}
