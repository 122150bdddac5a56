#include "fundix/main/exception.h"
#include "trevalo/hostCheck.h"

namespace Trevalo {

namespace {

// PLACEHOLDER(Per-host worker) stands for the HostChecker, which logs in to
// the host's management API, uploads and runs the check agent over Kopi and
// fetches its result file; it needs the SOAP client and the Kopi library,
// which are not built yet. Until then every host's check fails, so the
// report shows it as not checked rather than as clean.
class HostCheckerStandIn : public HostCheck {
public:
   void Check() override {
      throw Fundix::Exception("The host check is not available in this build.");
   }
   const std::string& GetResultPath() const override { return _resultPath; }

private:
   std::string _resultPath;
};

}  // namespace

std::unique_ptr<HostCheck> CreateHostChecker(const Fundix::Ref<Fundix::Service::Logger>& /*logger*/,
                                             const Fundix::Ref<HostInfo>& /*host*/,
                                             const std::string& /*outputDir*/,
                                             const std::string& /*fileName*/) {
   return std::make_unique<HostCheckerStandIn>();
}

}  // namespace Trevalo
