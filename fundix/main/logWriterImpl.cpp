/*
 * Puts a level mask and a failure action around a Writer. The two factory functions turn the
 * configured names into these values, and Write then passes on a record only if one of its level
 * bits is in the mask. An exception from the wrapped writer is answered with the configured action
 * and does not reach the logging code.
 */
#include "fundix/main/logWriterImpl.h"

#include <csignal>

#include "fundix/main/exception.h"
#include "fundix/main/logLevel.h"
#include "fundix/system/debugger.h"
#include "fundix/system/processExit.h"
#include "fundix/system/systemFactory.h"

namespace Fundix::Service {

namespace {

int32_t ParseFailureAction(const std::string& text) {
   if (text == "continue") return LogWriterImpl::Continue;
   if (text == "abort") return LogWriterImpl::Abort;
   if (text == "break") return LogWriterImpl::Break;
   throw InvalidArgumentException("Bad failure action string");
}

uint32_t ParseLevel(const std::string& levelName) {
   uint32_t mask = 0;
   if (!LookupLevelMask(levelName, mask)) {
      throw InvalidArgumentException("Bad log level in configuration.");
   }
   return mask;
}

}  // namespace

void CreateLogWriter(const std::string& levelName, Writer* writer,
                     const std::string& failureAction, Ref<LogWriter>& out) {
   // Both names are parsed before anything is made, so an unknown one throws and leaves out as it
   // was.
   int32_t action = ParseFailureAction(failureAction);
   uint32_t mask = ParseLevel(levelName);
   out = new LogWriterImpl(action, writer, mask);
}

void CreateMemoryLogWriter(const std::string& levelName, Writer* writer,
                           const std::string& failureAction, Ref<LogWriter>& out) {
   int32_t action = ParseFailureAction(failureAction);
   uint32_t mask = ParseLevel(levelName);
   // The shift moves the levels into the memory half: 0x3F becomes 0x3F0000. Such a writer ignores
   // ordinary level bits, and ToString recognises it by this half.
   out = new LogWriterImpl(action, writer, mask << 16);
}

LogWriterImpl::LogWriterImpl(int32_t failureAction, Writer* writer, uint32_t levelMask)
   : _failureAction(failureAction), _writer(writer), _levelMask(levelMask) {
   System::GetSystemFactory()->CreateMutex(_mutex);
}

std::string LogWriterImpl::ToString() const {
   if ((_levelMask & 0xFFFF0000u) != 0 && _writer) {
      return _writer->ToString();
   }
   return std::string();
}

void LogWriterImpl::Write(uint32_t levelBits, const char* data, int32_t length) {
   if (!IsEnabled(levelBits)) {
      return;
   }
   try {
      _writer->Write(data, length);
   } catch (...) {
      HandleFailure();
   }
}

void LogWriterImpl::HandleFailure() {
   switch (_failureAction) {
      case Break:
         // A stop for the debugger that is watching; without one the
         // trap would kill the process, so the failure is only swallowed.
         if (System::IsDebuggerAttached()) {
            std::raise(SIGTRAP);
         }
         break;
      case Abort:
         // Closing comes before the abort because nothing can be closed afterwards; an exception
         // from Close is dropped so that the abort still happens.
         try {
            _writer->Close();
         } catch (...) {
         }
         System::AbortProcess();
      // Continue: this writer loses the record and logging goes on.
      default:
         break;
   }
}

void LogWriterImpl::Close() { _writer->Close(); }

void LogWriterImpl::Lock() {
   if (!_mutex->IsLocked()) {
      _mutex->Lock();
   }
   ++_lockDepth;
}

void LogWriterImpl::Unlock() {
   if (--_lockDepth == 0) {
      _mutex->Unlock();
   }
}

}  // namespace Fundix::Service
