// A secret argument (the password of a login) leaves no copy in the
// process's memory once its call has ended: not in its box, the request's
// body or the HTTP exchange's buffers, freed memory included.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "testing/processMemory.h"
#include "testing/soapApi/soapHostTest.h"

namespace {

using Fundix::Ref;
using Morvik::SoapStubAdapter;
using TrevaloTesting::CountSecretCopies;
using TrevaloTesting::SecretPage;
using TrevaloTesting::SoapApi::WidgetStub;

using SecretArgument = TrevaloTesting::SoapApi::SoapHostTest;

// The copies left once the objects of the call are gone; what the pool's
// threads still hold is released shortly after the call returns.
int CopiesLeft(const SecretPage& secret) {
   int copies = CountSecretCopies(secret);
   for (int i = 0; i < 100 && copies != 0; i++) {
      usleep(50'000);
      copies = CountSecretCopies(secret);
   }
   return copies;
}

TEST_F(SecretArgument, LeavesNoCopyOnceItsCallHasEnded) {
#ifdef TREVALO_SANITIZER_BUILD
   GTEST_SKIP() << "the sanitizers reserve terabytes of shadow and heap space, which the search "
                   "of the process's memory cannot read page by page";
#endif
   ASSERT_TRUE(Start());
   // The host's answer, and then a short one, which overwrites little of
   // what the exchange's buffer held of the request; the second secret
   // begins with a byte that is written escaped.
   for (const char* faults : {"{}", R"({"soap:Rename": {"body": "x"}})"}) {
      SCOPED_TRACE(faults);
      sim->SetFaults("h1", faults);
      SecretPage secret(40);
      ASSERT_TRUE(secret.Ok());
      if (faults[1] != '}') {
         secret.MutableData()[2] = '&';
      }
      ASSERT_EQ(0, CountSecretCopies(secret));
      {
         Ref<SoapStubAdapter> adapter = NewAdapter(std::nullopt, TrevaloTesting::SoapApi::kNoPings,
                                                   std::nullopt);
         Ref<WidgetStub> widget = new WidgetStub("widget-1", adapter.Get());
         Morvik::ArgumentList args(2);
         {
            std::string text(secret.Data(), secret.Size());
            // The box a generated stub makes for a secret text.
            args[0] = new Morvik::SecretText(text);
            explicit_bzero(text.data(), text.size());
         }
         std::string outcome = TrevaloTesting::SoapApi::Outcome([&] {
            Ref<Morvik::Any> result;
            adapter->InvokeMethod(
                widget->GetMoRef(),
                TrevaloTesting::SoapApi::WidgetMethod(TrevaloTesting::SoapApi::kRename), args,
                nullptr, result);
            return Fundix::Narrow<Morvik::Primitive<std::string>>(result.Get())->GetValue();
         });
         EXPECT_NE(std::string::npos, outcome.find(faults[1] == '}' ? "ok renamed" : "Invalid"))
             << outcome;
         adapter->CloseNow();
      }
      EXPECT_EQ(0, CopiesLeft(secret));
   }
}

}  // namespace
