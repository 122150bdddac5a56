#include "fundix/main/loggerTlsState.h"

#include "fundix/main/logOutputImpl.h"
#include "fundix/main/tlsBufferedLogWriter.h"
#include "fundix/system/tls.h"

namespace Fundix::Service {

namespace {

// The key lives for the whole process. Freeing it at exit would let a late
// log call (a static destructor, a thread still running) find its old state
// under a reused index, which the TLS layer treats as a fatal error.
System::TlsRef<LoggerTlsState>& TlsSlot() {
   static auto* slot = new System::TlsRef<LoggerTlsState>();
   return *slot;
}

// Allocated during static initialisation, before the first log call.
[[maybe_unused]] const System::TlsKey g_loggerTlsKey = TlsSlot().GetKey();

}  // namespace

LoggerTlsState::LoggerTlsState() { recordStack.push_back(new TlsBufferedLogWriter()); }

LoggerTlsState::~LoggerTlsState() = default;

LoggerTlsState* LoggerTlsState::Get() { return TlsSlot().Get(); }

LoggerTlsState* LoggerTlsState::GetOrCreate() {
   System::TlsRef<LoggerTlsState>& slot = TlsSlot();
   LoggerTlsState* state = slot.Get();
   if (state == nullptr) {
      Ref<LoggerTlsState> made = new LoggerTlsState();
      slot.Set(made.Get());  // the thread's slot holds it from now on
      state = made.Get();
   }
   return state;
}

}  // namespace Fundix::Service
