// What the check keeps of the host's answers for its later steps.
#include "trevalo/hostApi.h"

#include <gtest/gtest.h>

#include <string>

#include "idlex/jex/types.h"
#include "public/morvik/array.h"

namespace Trevalo {
namespace {

// The file-service ticket is kept to the check's end: of the host's answer
// it keeps the session id and nothing of what else the host put into it
// (here a dynamic property of 1 MiB).
TEST(HostApiTest, TheTicketKeptHoldsTheSessionIdAlone) {
   Fundix::Ref<Jex::HostServiceTicket> answer = new Jex::HostServiceTicket("session-1");
   Fundix::Ref<Morvik::DataArray<Morvik::DynamicProperty>> extra =
      new Morvik::DataArray<Morvik::DynamicProperty>();
   extra->Append(new Morvik::DynamicProperty(
      "p", new Morvik::Primitive<std::string>(std::string(1 << 20, 'x'))));
   answer->SetDynamicProperty(extra.Get());

   Fundix::Ref<Jex::HostServiceTicket> kept = TicketToKeep(*answer);
   EXPECT_EQ("session-1", kept->GetSessionId());
   EXPECT_TRUE(kept->GetDynamicProperty() == nullptr ||
               kept->GetDynamicProperty()->GetLength() == 0);
   EXPECT_NE(answer.Get(), kept.Get());
}

}  // namespace
}  // namespace Trevalo
