/*
 * Formats printf-style events into one text for the default logger and, for Qord_LogEvent, for the
 * OS layer's event report as well. The variadic entry points all end in QordLogEvent, which maps
 * the type to a level, drops the event when that level is off, and only then lets Write format it.
 * Write tries a stack buffer first and turns to the heap when that fails and an estimate asks for
 * more room. The log directory is separate state behind its own mutex.
 */
#include "common/qordLogEvent.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/qordOsLayer.h"
#include "fundix/main/exception.h"
#include "fundix/main/logger.h"
#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/string/str.h"

namespace {

constexpr size_t kFixedBufferSize = 8192;

std::mutex gDirectoryLock;
std::string gLogDirectory;

uint32_t LevelOfEvent(int32_t type) {
   switch (type) {
      case QORD_EVENT_INFO:
         return Fundix::Service::Level::Info;
      case QORD_EVENT_WARNING:
         return Fundix::Service::Level::Warning;
      case QORD_EVENT_ERROR:
         return Fundix::Service::Level::Error;
      case QORD_EVENT_VERBOSE:
         return Fundix::Service::Level::Verbose;
      case QORD_EVENT_TRIVIA:
         return Fundix::Service::Level::Trivia;
      default:
         // The death test matches the text made from these two arguments, so a change to either
         // breaks it.
         Panic("NOT_REACHED %s:%d\n", "qor/public/qorLog", 65);
   }
}

// The size the formatted text needs, from the format and its arguments;
// 0 when a conversion it does not know (a length modifier among them) or a
// null string stops the estimate.
size_t EstimateLength(const char* format, va_list args) {
   // Counts the whole format, conversions included, so %% needs nothing extra: "trivia %4.1f%%"
   // has 14 characters and comes to 14 + 30 = 44.
   size_t length = std::strlen(format);
   for (const char* p = format; *p != '\0'; ++p) {
      if (*p != '%') {
         continue;
      }
      ++p;
      while ((*p >= '0' && *p <= '9') || *p == '+' || *p == '-' || *p == '.') {
         ++p;
      }
      // A % that ends the format leaves p on the terminator; the default case then returns before
      // the loop can step past it.
      switch (*p) {
         case '%':
            break;
         case 'e':
         case 'E':
         case 'f':
         case 'g':
         case 'G':
            (void)va_arg(args, double);
            length += 30;
            break;
         // A char is promoted to int in a variadic call, so it is read like the integers. Each
         // argument must be taken with its promoted type, or the following ones are misread.
         case 'c':
         case 'd':
         case 'i':
         case 'o':
         case 'u':
         case 'x':
         case 'X':
            (void)va_arg(args, int);
            length += 30;
            break;
         case 'p':
            (void)va_arg(args, void*);
            length += 10;
            break;
         case 's': {
            const char* text = va_arg(args, const char*);
            if (text == nullptr) {
               return 0;
            }
            length += std::strlen(text) + 1;
            break;
         }
         default:
            return 0;
      }
   }
   return length;
}

void Write(Fundix::Service::Logger* logger, uint32_t level, int32_t type, bool report,
           const char* format, va_list args) {
   char fixed[kFixedBufferSize];
   const char* text = fixed;
   char* allocated = nullptr;
   va_list formatArgs;
   // Formatting uses up a va_list, so each pass takes its own copy and args stays fresh for the
   // estimate and the second attempt.
   va_copy(formatArgs, args);
   int written = Str_Vsnprintf(fixed, sizeof fixed, format, formatArgs);
   va_end(formatArgs);
   if (written < 0) {
      va_list estimateArgs;
      va_copy(estimateArgs, args);
      size_t needed = EstimateLength(format, estimateArgs);
      va_end(estimateArgs);
      // An estimate of 0, one that is no larger than the stack buffer, or a failed malloc all keep
      // the text of the first attempt.
      if (needed > kFixedBufferSize) {
         allocated = static_cast<char*>(std::malloc(needed));
         if (allocated != nullptr) {
            va_copy(formatArgs, args);
            if (Str_Vsnprintf(allocated, needed, format, formatArgs) < 0) {
               Warning("QordLogEvent: Failed to format message. Message possibly too long.\n");
            }
            va_end(formatArgs);
            text = allocated;
         }
      }
   }
   Fundix::Service::LogText(logger, level, text);
   if (report) {
      QordOsLayer::ReportEvent(type, text);
   }
   // Freed only after both the logger and the report have used the text; still null, and so a
   // no-op, when the stack buffer served.
   std::free(allocated);
}

}  // namespace

void QordLogEvent(int32_t type, bool report, const char* format, va_list args) {
   // Mapped before the level check, so an unknown type is fatal even when little is being logged.
   uint32_t level = LevelOfEvent(type);
   Fundix::Service::Logger* logger;
   try {
      logger = Fundix::Service::GetDefaultLogger();
   } catch (const Fundix::Exception&) {
      return;
   }
   if (logger == nullptr || !logger->IsEnabled(level)) {
      return;
   }
   Write(logger, level, type, report, format, args);
}

void Qord_LogEvent(int32_t type, const char* format, ...) {
   va_list args;
   va_start(args, format);
   QordLogEvent(type, true, format, args);
   va_end(args);
}

void Qord_LogEventIf(bool condition, int32_t type, const char* format, ...) {
   if (!condition) {
      return;
   }
   va_list args;
   va_start(args, format);
   // Passes false for report: the event reaches the logger but not the OS event report.
   QordLogEvent(type, false, format, args);
   va_end(args);
}

void Qord_LogMessage(int32_t type, const char* format, ...) {
   va_list args;
   va_start(args, format);
   QordLogEvent(type, false, format, args);
   va_end(args);
}

std::string QordLog_GetLogDirectory() {
   std::lock_guard<std::mutex> guard(gDirectoryLock);
   // The copy is made while the lock is held, so a later change of directory cannot touch the
   // caller's string.
   return gLogDirectory;
}

void QordLog_SetLogDirectory(const std::string& directory) {
   std::lock_guard<std::mutex> guard(gDirectoryLock);
   gLogDirectory = directory;
}
