// The helpers that write one record, the dump of the in-memory log, the
// per-thread log context and the fast-path switch.
#include <atomic>

#include "fundix/main/logOutputImpl.h"
#include "fundix/main/logSectionHeader.h"
#include "fundix/main/logger.h"
#include "fundix/main/loggerTlsState.h"
#include "fundix/main/printFormatter.h"
#include "public/fundix/scopeGuard.h"

namespace Fundix::Service {

namespace {

// Relaxed order is enough for this flag: it is a lone switch, and no other data is published
// through it.
std::atomic<bool> g_fastPath{false};

// Begin, body, End; End also runs when the body throws, and nothing leaves.
template <class Body>
void Record(Logger* logger, uint32_t level, Body body) {
   if (logger == nullptr || !logger->IsEnabled(level)) {
      return;
   }
   try {
      // If Begin throws, neither the body nor End runs. Once it has returned, the inner catch
      // keeps a failing body from skipping End, so the record is closed.
      logger->Begin(level);
      try {
         body();
      } catch (...) {
      }
      logger->End();
   } catch (...) {
   }
}

// Every line of text prefixed with "mem> "; each keeps its newline.
void WriteMemoryLines(LogOutput* output, uint32_t level, const std::string& text) {
   static const char prefix[] = "mem> ";
   size_t start = 0;
   // The caller must hold the output's write lock, as Write requires. "a\nb" goes out as "mem>
   // a\n" and "mem> b": a last line without a newline gets none added. next is always past start,
   // so the loop ends.
   while (start < text.size()) {
      size_t end = text.find('\n', start);
      size_t next = end == std::string::npos ? text.size() : end + 1;
      output->Write(level, prefix, sizeof prefix - 1);
      output->Write(level, text.data() + start, static_cast<int32_t>(next - start));
      start = next;
   }
}

// x reduced to its highest set bit.
uint32_t TopBit(uint32_t x) {
   // x & (x - 1) clears the lowest set bit: 0x1F goes through 0x1E, 0x1C and 0x18 to 0x10. Zero
   // comes back as zero.
   while ((x & (x - 1)) != 0) {
      x &= x - 1;
   }
   return x;
}

}  // namespace

// The text is written as it stands; the numbered variants below hand a format to their Print
// function instead. The body may capture by reference because Record runs it before returning.
void LogText(Logger* logger, uint32_t level, const char* text) {
   Record(logger, level, [&] { logger->Write(text); });
}

void Log1(Logger* logger, uint32_t level, const char* format, const FormatValue& a1) {
   Record(logger, level, [&] { Print1(logger, format, a1); });
}

void Log2(Logger* logger, uint32_t level, const char* format, const FormatValue& a1,
          const FormatValue& a2) {
   Record(logger, level, [&] { Print2(logger, format, a1, a2); });
}

void Log3(Logger* logger, uint32_t level, const char* format, const FormatValue& a1,
          const FormatValue& a2, const FormatValue& a3) {
   Record(logger, level, [&] { Print3(logger, format, a1, a2, a3); });
}

void Log4(Logger* logger, uint32_t level, const char* format, const FormatValue& a1,
          const FormatValue& a2, const FormatValue& a3, const FormatValue& a4) {
   Record(logger, level, [&] { Print4(logger, format, a1, a2, a3, a4); });
}

void Log5(Logger* logger, uint32_t level, const char* format, const FormatValue& a1,
          const FormatValue& a2, const FormatValue& a3, const FormatValue& a4,
          const FormatValue& a5) {
   Record(logger, level, [&] { Print5(logger, format, a1, a2, a3, a4, a5); });
}

void Log6(Logger* logger, uint32_t level, const char* format, const FormatValue& a1,
          const FormatValue& a2, const FormatValue& a3, const FormatValue& a4,
          const FormatValue& a5, const FormatValue& a6) {
   Record(logger, level, [&] { Print6(logger, format, a1, a2, a3, a4, a5, a6); });
}

void Log7(Logger* logger, uint32_t level, const char* format, const FormatValue& a1,
          const FormatValue& a2, const FormatValue& a3, const FormatValue& a4,
          const FormatValue& a5, const FormatValue& a6, const FormatValue& a7) {
   Record(logger, level, [&] { Print7(logger, format, a1, a2, a3, a4, a5, a6, a7); });
}

void Log8(Logger* logger, uint32_t level, const char* format, const FormatValue& a1,
          const FormatValue& a2, const FormatValue& a3, const FormatValue& a4,
          const FormatValue& a5, const FormatValue& a6, const FormatValue& a7,
          const FormatValue& a8) {
   Record(logger, level, [&] { Print8(logger, format, a1, a2, a3, a4, a5, a6, a7, a8); });
}

void Log9(Logger* logger, uint32_t level, const char* format, const FormatValue& a1,
          const FormatValue& a2, const FormatValue& a3, const FormatValue& a4,
          const FormatValue& a5, const FormatValue& a6, const FormatValue& a7,
          const FormatValue& a8, const FormatValue& a9) {
   Record(logger, level,
          [&] { Print9(logger, format, a1, a2, a3, a4, a5, a6, a7, a8, a9); });
}

void LogThenDumpMemoryLog(Logger* logger, uint32_t level, const std::string& message) {
   if (logger == nullptr) {
      return;
   }
   uint32_t mask = logger->GetLevelMask();
   uint32_t logTop = TopBit(mask & 0xFFFF);
   uint32_t memoryTop = TopBit(mask >> 16);
   // Mask 0x3F001F gives 0x10 for the log and 0x20 for memory, so the dump goes ahead. With
   // 0x7F007F both give 0x40 and nothing is written, the message included.
   if (logTop >= memoryTop) {
      // The ordinary writers already got everything the memory log holds.
      return;
   }
   try {
      Ref<LogOutput> output = logger->GetOutput();
      // Held to the end so that no other thread's record falls into the dump; it is recursive, so
      // the calls below may take it again. Its place between output and the guard on End matters:
      // it is released after End has run and while the output is still referenced.
      LogOutputWriteLock lock(output.Get());
      logger->Begin(level);
      ScopeGuard end([logger] { logger->End(); });
      WriteSectionHeader(logger);
      if (!message.empty()) {
         LogText(logger, level, message.c_str());
      }
      Ref<LogWriter> memory;
      // The memory writer is out of the output while its text is written, so the dump does not go
      // back into it. The guard returns it under the same name before the lock is let go; the raw
      // pointer it captures stays valid because memory, declared earlier, outlives the guard.
      if (output->RemoveWriter("memory", memory)) {
         ScopeGuard putBack(
             [output = output.Get(), memory = memory.Get()] { output->AddWriter("memory", memory); });
         std::string text = memory->ToString();
         if (!text.empty()) {
            static const char start[] = "\n------ In-memory logs start --------\n";
            static const char end[] = "\n------ In-memory logs end   --------\n";
            output->Write(level, start, sizeof start - 1);
            WriteMemoryLines(output.Get(), level, text);
            output->Write(level, end, sizeof end - 1);
         }
      }
   } catch (...) {
   }
}

void LogInternalFault(Logger* logger, const char* text) {
   if (logger == nullptr) {
      return;
   }
   try {
      LogOutput* output = logger->GetOutput();
      LogOutputWriteLock lock(output);
      Ref<LogWriter> memory;
      // The text goes straight to the wrapped writer, past the level mask and the failure action,
      // and to no other destination. Without a memory writer nothing is written. The inner catch
      // lets the writer be put back even when printing fails.
      if (output->RemoveWriter("memory", memory)) {
         try {
            Ref<Writer> writer;
            memory->GetWriter(writer);
            Print1(writer.Get(), "--> XXX: LogInternal Fault %1\n", text);
         } catch (...) {
         }
         output->AddWriter("memory", memory.Get());
      }
   } catch (...) {
   }
}

std::string SetLogContext(const std::string& key, const std::string& value) {
   std::map<std::string, std::string>& context = LoggerTlsState::GetOrCreate()->logContext;
   auto it = context.find(key);
   std::string previous;
   if (it != context.end()) {
      // Copied before the entry is overwritten or erased. A caller can pass the returned value
      // back in to restore the key: for a key that was not set it is empty, which erases the entry
      // again.
      previous = it->second;
   }
   if (value.empty()) {
      if (it != context.end()) {
         context.erase(it);
      }
   } else if (it != context.end()) {
      it->second = value;
   } else {
      context.emplace(key, value);
   }
   return previous;
}

std::string GetLogContext(const std::string& key) {
   // Get instead of GetOrCreate, so a mere lookup makes no state for a thread that has none.
   LoggerTlsState* state = LoggerTlsState::Get();
   if (state == nullptr) {
      return std::string();
   }
   auto it = state->logContext.find(key);
   return it == state->logContext.end() ? std::string() : it->second;
}

void GetLogContext(std::map<std::string, std::string>& out) {
   // Cleared first, so a thread without state yields an empty map and not the caller's old
   // entries.
   out.clear();
   LoggerTlsState* state = LoggerTlsState::Get();
   if (state != nullptr) {
      out = state->logContext;
   }
}

void SetLogFastPath(bool enabled) { g_fastPath.store(enabled, std::memory_order_relaxed); }

bool GetLogFastPath() { return g_fastPath.load(std::memory_order_relaxed); }

}  // namespace Fundix::Service
