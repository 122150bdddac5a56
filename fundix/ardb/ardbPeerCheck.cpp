#include "fundix/ardb/ardbPeerCheck.h"

#include <mutex>

#include "fundix/main/noDestructor.h"

namespace Fundix::Ardb {

namespace {

struct TestCheck {
   std::mutex mutex;
   std::function<bool(System::Stream*)> check;
};

TestCheck& GetTestCheck() {
   static NoDestructor<TestCheck> check;
   return *check;
}

}  // namespace

bool IsAuthenticatedArdbPeer(System::Stream* stream) {
   std::function<bool(System::Stream*)> check;
   {
      TestCheck& test = GetTestCheck();
      std::lock_guard<std::mutex> lock(test.mutex);
      check = test.check;
   }
   if (check) {
      return check(stream);
   }
   // PLACEHOLDER(Sockets and TLS: the UNIX-domain peer's user id and the TLS
   // binding information of a verified peer) stands for the two checks of
   // the binding information that the UNIX-domain and TLS streams report;
   // until they exist no peer counts as authenticated, so every accepted
   // stream is refused.
   return false;
}

void SetArdbPeerCheckForTesting(std::function<bool(System::Stream*)> check) {
   TestCheck& test = GetTestCheck();
   std::lock_guard<std::mutex> lock(test.mutex);
   test.check = std::move(check);
}

}  // namespace Fundix::Ardb
