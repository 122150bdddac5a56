#include "fundix/main/loggerTlsState.h"

#include "fundix/main/logOutputImpl.h"
#include "fundix/main/noDestructor.h"
#include "fundix/main/tlsBufferedLogWriter.h"
#include "fundix/system/tls.h"

namespace Fundix::Service {

namespace {

// The key lives for the whole process. Freeing it at exit would let a late
// log call (a static destructor, a thread still running) find its old state
// under a reused index, which the TLS layer treats as a fatal error.
System::TlsRef<LoggerTlsState>& TlsSlot() {
   static NoDestructor<System::TlsRef<LoggerTlsState>> slot;
   return *slot;
}

// Allocated during static initialisation, before the first log call.
[[maybe_unused]] const System::TlsKey g_loggerTlsKey = TlsSlot().GetKey();

// The state in the thread's slot, remembered so that each write of a record
// does not look the slot up again. The slot owns the state; the state is
// released on its own thread (when the thread ends), which forgets it here.
thread_local LoggerTlsState* t_state = nullptr;

}  // namespace

LoggerTlsState::LoggerTlsState() { recordStack.push_back(new TlsBufferedLogWriter()); }

LoggerTlsState::~LoggerTlsState() {
   if (t_state == this) {
      t_state = nullptr;
   }
}

LoggerTlsState* LoggerTlsState::Get() {
   if (t_state == nullptr) {
      t_state = TlsSlot().Get();
   }
   return t_state;
}

LoggerTlsState* LoggerTlsState::GetOrCreate() {
   LoggerTlsState* state = Get();
   if (state == nullptr) {
      Ref<LoggerTlsState> made = new LoggerTlsState();
      TlsSlot().Set(made.Get());  // the thread's slot holds it from now on
      state = made.Get();
      t_state = state;
   }
   return state;
}

}  // namespace Fundix::Service
