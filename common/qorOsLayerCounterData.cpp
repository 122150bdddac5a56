#include "common/qorOsLayerCounterData.h"

#include "common/qorMutex.h"
#include "common/qordOsLayerStatsTesting.h"
#include "fundix/main/noDestructor.h"
#include "fundix/perfCounter/lwMeterAccumulator.h"
#include "fundix/system/lockStripe.h"

namespace {

// Both are touched only under the statistics mutex; the slot that holds the
// mutex is read and replaced under its lock stripe.
Fundix::NoDestructor<QorOsLayer::CounterMap> counterStore;
Fundix::NoDestructor<Fundix::Ref<QorMutex>> statsMutex;

}  // namespace

namespace QorOsLayer {

void SetCounterDataMutex(const Fundix::Ref<QorMutex>& mutex) {
   Fundix::System::LockStripe::ReplaceSlot(*statsMutex, mutex);
}

Fundix::Ref<QorMutex> GetCounterDataMutex() { return Fundix::System::LockStripe::ReadSlot(*statsMutex); }

void SetCounterData(const CounterMap& map) {
   Fundix::Ref<QorMutex> mutex = GetCounterDataMutex();
   if (mutex.IsNull()) {
      return;
   }
   QorMutexLock lock(mutex.Get(), "QorOsLayer::SetCounterData");
   if (map.empty()) {
      counterStore->clear();
   }
   for (const auto& [name, accumulator] : map) {
      Fundix::Ref<Fundix::PerfCounter::LwAccumulator>& stored = (*counterStore)[name];
      if (stored.IsNull()) {
         stored = accumulator;
      } else if (accumulator) {
         stored->Merge(accumulator.Get());
      }
   }
}

void ClearCounterData() {
   Fundix::Ref<QorMutex> mutex = GetCounterDataMutex();
   if (mutex.IsNull()) {
      return;
   }
   QorMutexLock lock(mutex.Get(), "QorOsLayer::ClearCounterData");
   counterStore->clear();
}

}  // namespace QorOsLayer

namespace QordOsLayerStatsTesting {

std::map<std::string, MeterValues> StoreSnapshot() {
   std::map<std::string, MeterValues> out;
   Fundix::Ref<QorMutex> mutex = QorOsLayer::GetCounterDataMutex();
   if (mutex.IsNull()) {
      return out;
   }
   QorMutexLock lock(mutex.Get());
   return Snapshot(*counterStore);
}

std::map<std::string, MeterValues> Snapshot(const QorOsLayer::CounterMap& map) {
   std::map<std::string, MeterValues> out;
   for (const auto& [name, accumulator] : map) {
      auto* meter = dynamic_cast<const Fundix::PerfCounter::LwMeterAccumulator*>(accumulator.Get());
      if (meter != nullptr) {
         out[name] = MeterValues{meter->GetName(), meter->GetTotal(), meter->GetNumSamples(),
                                 meter->GetMin(), meter->GetMax(), meter->GetMean()};
      }
   }
   return out;
}

void ForgetCounterData() {
   Fundix::Ref<QorMutex> mutex = QorOsLayer::GetCounterDataMutex();
   if (mutex) {
      QorMutexLock lock(mutex.Get());
      counterStore->clear();
   }
   QorOsLayer::SetCounterDataMutex(Fundix::Ref<QorMutex>());
}

}  // namespace QordOsLayerStatsTesting
