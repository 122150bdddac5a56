// One managed host as the management server's database describes it, and
// the host lists that the tool's steps hand to each other.
#pragma once

#include <list>
#include <string>

#include "fundix/main/object.h"

namespace Trevalo {

// Filled once by the host query and read-only afterwards, so the main thread
// and the pool threads share it without a lock. Every text is empty when its
// column was NULL or not read.
class HostInfo : public Fundix::ObjectImpl {
public:
   std::string id;
   std::string name;
   std::string dnsName;
   std::string ipAddress;
   std::string userName;
   // The protected form from the database; never logged or shown.
   std::string password;
   std::string expectedSslThumbprint;
   std::string productFullName;
   std::string soapPort;   // empty means 443
   std::string authdPort;  // empty means 902
};

// Lists keep the order in which the database returned the hosts.
using HostList = std::list<Fundix::Ref<HostInfo>>;

}  // namespace Trevalo
