#include "fundix/posix/backtracePosix.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace Fundix::System {

namespace {

// "module(mangled+0x12) [0x...]" with the mangled name made readable.
std::string DemangleLine(const char* line) {
   std::string text = line;
   size_t open = text.find('(');
   size_t plus = text.find('+', open == std::string::npos ? 0 : open);
   if (open == std::string::npos || plus == std::string::npos || plus <= open + 1) {
      return text;
   }
   std::string mangled = text.substr(open + 1, plus - open - 1);
   int status = 0;
   std::unique_ptr<char, void (*)(void*)> readable(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), std::free);
   if (status != 0 || !readable) {
      return text;
   }
   return text.substr(0, open + 1) + readable.get() + text.substr(plus);
}

}  // namespace

BacktracePosix::BacktracePosix() { _count = ::backtrace(_frames, kMaxFrames); }

void BacktracePosix::GetFrames(void* const*& frames, int& count) const {
   frames = _frames;
   count = _count;
}

std::string BacktracePosix::Format(SymbolMode mode, int first, int count) const {
   if (first < 0) first = 0;
   if (first > _count) first = _count;
   int last = count < 0 ? _count : std::min(_count, first + count);
   // PLACEHOLDER(System layer: debug options) the configured symbol mode
   // (debug option resolveSymbols) resolves names until the options exist.
   bool resolve = mode != SymbolMode::None;
   std::string text;
   char** symbols = resolve ? ::backtrace_symbols(_frames + first, last - first) : nullptr;
   for (int i = first; i < last; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "[%02d] %p", i, _frames[i]);
      text += line;
      if (symbols != nullptr) {
         text += " ";
         text += DemangleLine(symbols[i - first]);
      }
      text += "\n";
   }
   std::free(symbols);
   return text;
}

std::string BacktracePosix::ToString() const { return Format(SymbolMode::Resolve, 0, -1); }

}  // namespace Fundix::System
