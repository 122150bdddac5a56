// Assertions of the class layers. A failed assertion, a not-implemented or a
// not-reached call ends the process through the runtime's panic with a text
// that names the source location; nothing is thrown and nothing is cleaned up.
#pragma once

#include <string>

namespace Fundix {

extern const char assertPrefix[];         // "Assert Failed:"
extern const char notImplementedPrefix[]; // "Not Implemented:"
extern const char notReachedPrefix[];     // "Not Reached:"

// "<prefix> \"<expr>\" @ <file>:<line>", or "<prefix> @ <file>:<line>" without
// an expression.
std::string FormatSourceLocation(const char* prefix, const char* expr, const char* file,
                                 int line);

[[noreturn]] void PanicAt(const char* prefix, const char* expr, const char* file, int line);
[[noreturn]] void AssertFailed(const char* expr, const char* file, int line);
[[noreturn]] void NotImplemented(const char* file, int line);
[[noreturn]] void NotReached(const char* file, int line);

}  // namespace Fundix

#define FUNDIX_ASSERT(cond)                                                  \
   do {                                                                      \
      if (__builtin_expect(!(cond), 0)) {                                    \
         ::Fundix::AssertFailed(#cond, __FILE__, __LINE__);                  \
      }                                                                      \
   } while (0)

#define FUNDIX_NOT_IMPLEMENTED() ::Fundix::NotImplemented(__FILE__, __LINE__)
#define FUNDIX_NOT_REACHED() ::Fundix::NotReached(__FILE__, __LINE__)
