#include "fundix/main/assert.h"

#include "fundix/main/printFormatter.h"
#include "fundix/system/panic.h"

namespace Fundix {

const char assertPrefix[] = "Assert Failed:";
const char notImplementedPrefix[] = "Not Implemented:";
const char notReachedPrefix[] = "Not Reached:";

std::string FormatSourceLocation(const char* prefix, const char* expr, const char* file,
                                 int line) {
   std::string quoted;
   if (expr != nullptr) {
      quoted.reserve(std::char_traits<char>::length(expr) + 4);
      quoted += " \"";
      quoted += expr;
      quoted += "\" ";
   } else {
      quoted = " ";
   }
   return Format4("%1%2@ %3:%4", prefix, quoted, file, line);
}

void PanicAt(const char* prefix, const char* expr, const char* file, int line) {
   Panic(FormatSourceLocation(prefix, expr, file, line));
}

void AssertFailed(const char* expr, const char* file, int line) {
   PanicAt(assertPrefix, expr, file, line);
}

void NotImplemented(const char* file, int line) {
   PanicAt(notImplementedPrefix, nullptr, file, line);
}

void NotReached(const char* file, int line) { PanicAt(notReachedPrefix, nullptr, file, line); }

}  // namespace Fundix
