// The client stub of "soaptest.Widget", written by hand on the stub base as
// the generator writes stubs: each method packs its arguments, calls the
// method object of its number and narrows the result.
#pragma once

#include <string>

#include "morvik/client.h"
#include "testing/soapApi/soapApi.h"

namespace TrevaloTesting::SoapApi {

class WidgetStub : public Morvik::StubImpl {
public:
   WidgetStub(const std::string& id, Morvik::StubAdapter* adapter,
              Morvik::RequestContext* context = nullptr)
      : StubImpl(id, adapter, context) {}

   Morvik::ManagedObjectType* GetType() const override { return WidgetType(); }

   void Reset() {
      Fundix::Ref<Morvik::Any> result;
      InvokeMethod(WidgetMethod(kReset), {}, result);
   }

   std::string Rename(const std::string& name) {
      Fundix::Ref<Morvik::Any> result;
      InvokeMethod(WidgetMethod(kRename), {Box(name), nullptr}, result);
      return Narrow<Morvik::Primitive<std::string>>(result.Get())->GetValue();
   }

   // The scheduled form of Rename.
   void RenameScheduled(const std::string& name, const Morvik::ScheduledCallCompletion& completion,
                        Fundix::Ref<Fundix::System::ScheduledItem>& item) {
      InvokeMethodScheduled(WidgetMethod(kRename), {Box(name), nullptr}, completion, item);
   }
};

}  // namespace TrevaloTesting::SoapApi
