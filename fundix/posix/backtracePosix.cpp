#include "fundix/posix/backtracePosix.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fundix/main/assert.h"
#include "fundix/main/debugOptions.h"
#include "fundix/main/printFormatter.h"
#include "fundix/main/writer.h"
#include "fundix/posix/debugSymbolsPosix.h"

namespace Fundix::System {

int CaptureBacktraceFrames(void** frames, int maxFrames) { return ::backtrace(frames, maxFrames); }

BacktraceImpl::BacktraceImpl() { _count = CaptureBacktraceFrames(_frames, kMaxFrames); }

void BacktraceImpl::GetFrames(void* const*& frames, int& count) const {
   frames = _frames;
   count = _count;
}

std::string BacktraceImpl::Format(SymbolMode mode, int first, int count) const {
   first = std::max(first, 0);
   int end = count < 0 ? _count : first + count;
   if (end > _count) {
      end = _count;
   }
   if (first >= end) {
      return std::string();
   }
   bool symbols = false;
   switch (mode) {
      case SymbolMode::None:
         break;
      case SymbolMode::Resolve:
         symbols = true;
         break;
      case SymbolMode::AsConfigured:
         symbols = Service::GetDebugOptions().resolveSymbols.load(std::memory_order_relaxed);
         break;
      default:
         FUNDIX_NOT_REACHED();
   }
   Ref<StringWriter> writer;
   CreateStringWriter(writer);
   if (symbols && GetDebugSymbols()->PrefetchSymbols()) {
      BacktraceSymbolTable table(_frames + first, end - first);
      for (int i = first; i < end; ++i) {
         std::string symbol = table.GetSymbolText(i - first);
         Print3(writer.Get(), "backtrace[%1] rip %2 %3\n", FormatValue(i, "%02d"),
                FormatValue(static_cast<const void*>(_frames[i])), symbol);
      }
   } else {
      for (int i = first; i < end; ++i) {
         Print2(writer.Get(), "backtrace[%1] rip %2\n", FormatValue(i, "%02d"),
                FormatValue(static_cast<const void*>(_frames[i])));
      }
   }
   return writer->GetString();
}

std::string BacktraceImpl::ToString() const { return Format(SymbolMode::Resolve, 0, _count); }

BacktraceSymbolTable::BacktraceSymbolTable(void* const* frames, int count)
   : _symbols(count > 0 ? ::backtrace_symbols(frames, count) : nullptr) {}

BacktraceSymbolTable::~BacktraceSymbolTable() { std::free(_symbols); }

std::string BacktraceSymbolTable::GetSymbolText(int index) const {
   if (_symbols == nullptr || _symbols[index] == nullptr) {
      return std::string();
   }
   return SymbolTextOfEntry(_symbols[index]);
}

std::string BacktraceSymbolTable::SymbolTextOfEntry(const char* entry) {
   const char* open = std::strchr(entry, '(');
   const char* plus = open != nullptr ? std::strchr(open, '+') : nullptr;
   if (plus == nullptr) {
      return entry;
   }
   std::string mangled(open + 1, plus);
   int status = 0;
   char* name = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
   if (status != 0 || name == nullptr) {
      std::free(name);
      return entry;
   }
   std::string text = name;
   std::free(name);
   return text;
}

}  // namespace Fundix::System
