#include "fundix/perfCounter/tlsAccumulatorScope.h"

#include "fundix/main/exception.h"
#include "fundix/main/noDestructor.h"
#include "fundix/perfCounter/perfLog.h"
#include "fundix/system/tls.h"

namespace Fundix::PerfCounter {

namespace {

// Allocated during static initialisation and kept for the process.
NoDestructor<System::TlsRef<TlsMapObj>> tlsMapObjKey;

}  // namespace

TlsMapObj* TlsMapObj::Current() { return tlsMapObjKey->Get(); }

TlsAccumulatorScope::TlsAccumulatorScope() {
   TlsMapObj* tlsMapObj = tlsMapObjKey->Get();
   if (tlsMapObj == nullptr) {
      Ref<TlsMapObj> made(new TlsMapObj());
      tlsMapObjKey->Set(made.Get());  // the thread's slot holds it from now on
      tlsMapObj = made.Get();
   }
   ++tlsMapObj->nesting;
}

TlsAccumulatorScope::~TlsAccumulatorScope() noexcept(false) {
   TlsMapObj* tlsMapObj = tlsMapObjKey->Get();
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
