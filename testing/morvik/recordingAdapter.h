// A stub adapter that only records: each call's target, method, arguments,
// request context, form (NoTask or not) and kind (synchronous or scheduled),
// and answers with a chosen result or throws a chosen exception. For the
// tests of what stubs hand their adapter.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/system/threadPool.h"
#include "morvik/stubAdapter.h"
#include "public/morvik/any.h"

namespace TrevaloTesting {

class RecordingAdapter : public Morvik::StubAdapter, public Fundix::ObjectImpl {
public:
   struct Call {
      Fundix::Ref<Morvik::MoRef> moRef;
      Morvik::ManagedMethod* method = nullptr;
      Arguments arguments;
      Fundix::Ref<Morvik::RequestContext> context;
      bool asTask = false;
      bool scheduled = false;
   };

   // What every synchronous call answers; a set failure is thrown instead.
   Fundix::Ref<Morvik::Any> answer;
   std::unique_ptr<Fundix::Exception> failure;

   std::vector<Call> Calls() {
      std::lock_guard<std::mutex> hold(_lock);
      return _calls;
   }

   void InvokeMethodNoTask(Morvik::MoRef* moRef, Morvik::ManagedMethod* method,
                           const Arguments& arguments, Morvik::RequestContext* context,
                           Fundix::Ref<Morvik::Any>& result) override {
      Record(moRef, method, arguments, context, false, false);
      Answer(result);
   }
   void InvokeMethod(Morvik::MoRef* moRef, Morvik::ManagedMethod* method,
                     const Arguments& arguments, Morvik::RequestContext* context,
                     Fundix::Ref<Morvik::Any>& result) override {
      Record(moRef, method, arguments, context, true, false);
      Answer(result);
   }
   void InvokeMethodScheduledNoTask(Morvik::MoRef* moRef, Morvik::ManagedMethod* method,
                                    const Arguments& arguments, Morvik::RequestContext* context,
                                    const Morvik::ScheduledCallCompletion&,
                                    Fundix::Ref<Fundix::System::ScheduledItem>&) override {
      Record(moRef, method, arguments, context, false, true);
   }
   void InvokeMethodScheduled(Morvik::MoRef* moRef, Morvik::ManagedMethod* method,
                              const Arguments& arguments, Morvik::RequestContext* context,
                              const Morvik::ScheduledCallCompletion&,
                              Fundix::Ref<Fundix::System::ScheduledItem>&) override {
      Record(moRef, method, arguments, context, true, true);
   }
   void CloseNow() override {}
   void GetBindingInfo(const std::type_info&, Fundix::Ref<Fundix::System::BindingInfo>&,
                       Fundix::Ref<Fundix::System::BindingInfo>&) override {}
   void GetUserAgent(Fundix::Ref<Fundix::Http::UserAgent>& out) override { out = nullptr; }

private:
   void Record(Morvik::MoRef* moRef, Morvik::ManagedMethod* method, const Arguments& arguments,
               Morvik::RequestContext* context, bool asTask, bool scheduled) {
      std::lock_guard<std::mutex> hold(_lock);
      _calls.push_back({moRef, method, arguments, context, asTask, scheduled});
   }
   void Answer(Fundix::Ref<Morvik::Any>& result) {
      if (failure) failure->Throw();
      result = answer;
   }

   std::mutex _lock;
   std::vector<Call> _calls;
};

}  // namespace TrevaloTesting
