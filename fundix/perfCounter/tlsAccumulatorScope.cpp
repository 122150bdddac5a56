#include "fundix/perfCounter/tlsAccumulatorScope.h"

#include "fundix/main/exception.h"
#include "fundix/main/noDestructor.h"
#include "fundix/perfCounter/perfLog.h"
#include "fundix/system/tls.h"

namespace Fundix::PerfCounter {

namespace {

// Allocated during static initialisation and kept for the process.
NoDestructor<System::TlsRef<TlsMapObj>> tlsMapObjKey;

// The object in the thread's slot, remembered so that the scope every work
// item opens does not look the slot up twice. The slot owns the object; it
// is released on its own thread (when the thread ends), which forgets it
// here.
thread_local TlsMapObj* t_current = nullptr;

}  // namespace

TlsMapObj::~TlsMapObj() {
   if (t_current == this) {
      t_current = nullptr;
   }
}

TlsMapObj* TlsMapObj::Current() {
   if (t_current == nullptr) {
      t_current = tlsMapObjKey->Get();
   }
   return t_current;
}

TlsAccumulatorScope::TlsAccumulatorScope() {
   TlsMapObj* tlsMapObj = TlsMapObj::Current();
   if (tlsMapObj == nullptr) {
      Ref<TlsMapObj> made(new TlsMapObj());
      tlsMapObjKey->Set(made.Get());  // the thread's slot holds it from now on
      tlsMapObj = made.Get();
      t_current = tlsMapObj;
   }
   ++tlsMapObj->nesting;
}

TlsAccumulatorScope::~TlsAccumulatorScope() noexcept(false) {
   TlsMapObj* tlsMapObj = TlsMapObj::Current();
   FUNDIX_ASSERT(tlsMapObj != __null);
   if (tlsMapObj->nesting-- != 1) {
      return;
   }
   // The builders move out first: merging may run code that collects
   // statistics again on this thread.
   TlsMapObj::BuilderTable builders;
   builders.swap(tlsMapObj->builders);
   for (auto& [map, builder] : builders) {
      try {
         map->Merge(builder);
      } catch (const Exception& e) {
         LogDefault(LogLevel::Error, std::string("While merging TLS counters: ") + e.what());
      }
   }
}

}  // namespace Fundix::PerfCounter
