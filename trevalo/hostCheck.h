// The check of one host as the check runner sees it: the per-host worker
// implements it, tests put a fake behind it.
#pragma once

#include <memory>
#include <string>

#include "fundix/main/logger.h"
#include "public/fundix/functor.h"
#include "trevalo/hostInfo.h"

namespace Trevalo {

// Made for one host on the pool thread that checks it, run once, destroyed.
class HostCheck {
public:
   virtual ~HostCheck() = default;
   // Runs every step of the host's check; the first failure leaves as an
   // exception (a Fundix::Exception from the worker).
   virtual void Check() = 0;
   // Full local path of the fetched agent result file, once Check returned.
   virtual const std::string& GetResultPath() const = 0;
};

// Makes the check of a host from the tool's logger, the host, the output
// directory and the base name of the host's files in it. The base name is
// the host's name unless that is no safe file name or another selected host
// shares it (see hostFileNames.h): the fetched result file must be
// "<outputDir>/<fileName>-sondrel-results", never a path made from the name
// the database holds.
using HostCheckFactory =
    Fundix::Functor<std::unique_ptr<HostCheck>, const Fundix::Ref<Fundix::Service::Logger>&,
                    const Fundix::Ref<HostInfo>&, const std::string&, const std::string&>;

// The per-host worker's check (log in, upload and run the agent, fetch its
// result file into outputDir under fileName).
std::unique_ptr<HostCheck> CreateHostChecker(const Fundix::Ref<Fundix::Service::Logger>& logger,
                                             const Fundix::Ref<HostInfo>& host,
                                             const std::string& outputDir,
                                             const std::string& fileName);

}  // namespace Trevalo
