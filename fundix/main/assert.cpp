#include "fundix/main/assert.h"

#include "fundix/system/panic.h"

namespace Fundix {

const char assertPrefix[] = "Assert Failed:";
const char notImplementedPrefix[] = "Not Implemented:";
const char notReachedPrefix[] = "Not Reached:";

std::string FormatSourceLocation(const char* prefix, const char* expr, const char* file,
                                 int line) {
   // PLACEHOLDER(Core runtime: print formatter) fills "%1%2@ %3:%4" by hand
   // until the print formatter exists; the text is the same.
   std::string text = prefix != nullptr ? prefix : "";
   if (expr != nullptr) {
      text += " \"";
      text += expr;
      text += "\" ";
   } else {
      text += " ";
   }
   text += "@ ";
   text += file != nullptr ? file : "";
   text += ":";
   text += std::to_string(line);
   return text;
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
