#include "fundix/system/panic.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "fundix/system/systemFactory.h"

namespace Fundix {

void Panic(const std::string& message) {
   // PLACEHOLDER(System layer: process exit and panic) writes to standard
   // error only; the full panic also logs through the loggers, dumps the
   // in-memory log and runs the exit handler. Standard error keeps the
   // reason either way, so a dying process always says why.
   std::string text = "\n\nPanic: " + message + "\nBacktrace:\n";
   try {
      Ref<System::Backtrace> backtrace;
      System::GetSystemFactory()->CreateBacktrace(backtrace);
      text += backtrace->ToString();
   } catch (...) {
      text += "<no backtrace>\n";
   }
   std::fflush(nullptr);
   ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
   (void)ignored;
   std::abort();
}

}  // namespace Fundix
